#pragma once
// Carries out one command: the file of that name in the work folder takes the place of
// the file of the same name in the destination folder.

#include "host/destination.h"
#include "host/security.h"
#include "install/run_record.h"
#include "install/setup_host.h"
#include "install/work_folder.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How the old file is kept beside itself, in its own folder, until the new one is in
// place: "~" + its name + "." + a number + this suffix, hidden. A backup that could not
// be put back stays there until a later run puts a new file under that name.
extern const wchar_t kBackupSuffix[];
// A new file copied from another volume is written under "~" + its name + "." + a
// number + this suffix, hidden, and renamed to its name once complete.
extern const wchar_t kCopySuffix[];

// The two paths of one command, for messages: the new file in the work folder, and
// where it goes (the destination folder without its trailing backslashes, one
// backslash, the file name).
struct ReplacementPaths {
  std::wstring source;
  std::wstring destination;
};
ReplacementPaths PathsOfReplacement(const std::wstring& workFolder, const std::wstring& fileName,
                                    const std::wstring& destinationFolder);

// Where a command's file goes once its name is folded below the work folder: the folder
// that holds it (a name with folders of its own adds them below the destination folder),
// ending in a backslash, and its own name in that folder.
struct DestinationPlace {
  std::wstring folder;
  std::wstring name;
};
DestinationPlace PlaceOfDestination(const std::wstring& destinationFolder, const std::wstring& foldedName);

// The move failure items: the move failure item, then the system's text for `error`.
void LogMoveFailure(ISetupHost& host, const std::wstring& sourcePath, const std::wstring& destinationPath,
                    DWORD error);

// True for a hidden file that this program leaves beside `name` (a backup, a copy in
// progress) in the same folder.
bool IsLeftoverOf(const std::wstring& entry, const std::wstring& name);

// Where a run with a record keeps the old files of one destination folder until it has
// committed: a hidden folder of the run's own in that folder (StoreName), cut into
// folders of at most kBackupsPerStorePart backups, so that making a backup looks up a
// missing name among a few entries however many files the product's folder holds, and
// the backups never make that folder larger. The record removes it at the run's end.
inline constexpr unsigned kBackupsPerStorePart = 64;
struct CBackupStore {
  const host::CDestinationFolder* folder = nullptr;  // null: none could be made
  const host::CDestinationFolder* part = nullptr;    // takes the next backup
  unsigned backups = 0;                              // made in it so far
};

// What a run keeps from one command to the next: the destination folders it holds,
// what they hand down, and the leftovers of earlier runs found in them.
struct CReplacementRun {
  host::CDestinationFolders folders;
  host::CFolderRights rights;
  std::map<const host::CDestinationFolder*, std::vector<std::wstring>> leftovers;
  // Every name the folder held when it was listed, upper case.
  std::map<const host::CDestinationFolder*, std::set<std::wstring>> listed;
  // Where each step is noted before it is taken; the backups of replaced files are then
  // the record's to discard once the run has committed. Without one, each backup goes
  // with its command.
  CRunRecord* record = nullptr;
  // The last failed command found its file or folder held by another program (a sharing
  // or lock violation).
  bool heldByOther = false;
  // The backup stores, by the destination folder they serve.
  std::map<const host::CDestinationFolder*, CBackupStore> stores;
  // The volume of the held work folder's files, once a file of it has been asked.
  std::optional<host::FileIdentity> sourceVolume;
  // Folders that an earlier release put aside for a folder command
  // ("~name.N.PatchSetupBackup"), removed as trees after a success.
  std::vector<std::pair<const host::CDestinationFolder*, std::wstring>> foldersAside;
};

// After a success: the folders put aside by an earlier release go, as trees that
// follow no link. What cannot be removed stays for the next run.
void RemoveFoldersAside(CReplacementRun& run);

// Refuses a file name that folds to a path outside the work folder (ERROR_INVALID_NAME),
// a destination reached through a link that is not trusted and a folder standing at the
// destination (the removal failure, access denied; the folder is never removed, whether
// the source is a file or a folder); removes the old file (read-only bit cleared first) and moves the new
// one in, which then takes the rights of its new folder; logs its own status items.
// True when the new file is in place. Every step after the folder's check works
// through the held folder's handle. When the move fails after the old file was
// removed, the old file is put back before the failure is logged. With a work folder,
// the new file is taken through the held work folder. `oldFileGone`, when given, tells
// a failed command's caller whether a file stood at the destination before and none
// stands there now. `run`, when given, keeps what the run has learned of its folders.
bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder,
                            const CWorkFolder* workFolder = nullptr, bool* oldFileGone = nullptr,
                            CReplacementRun* run = nullptr);

// A command whose file this run did not extract: it goes as far as the old file's
// removal, which fails as for any command (held, a folder, a link that is not trusted),
// and then fails as the move would, with `sourceError`; the old file is not removed.
bool FailForSourceNotExtracted(ISetupHost& host, const std::wstring& fileName, const std::wstring& destinationFolder,
                               DWORD sourceError, CReplacementRun& run);
