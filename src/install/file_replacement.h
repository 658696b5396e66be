#pragma once
// Carries out one command: the file of that name in the work folder takes the place of
// the file of the same name in the destination folder.

#include "host/security.h"
#include "install/setup_host.h"
#include "install/work_folder.h"

#include <optional>
#include <string>

// How the old file is kept beside itself, in its own folder, until the new one is in
// place: "~" + its name + "." + a number + this suffix, hidden. A backup that could not
// be put back stays there.
extern const wchar_t kBackupSuffix[];

// The two paths of one command: the new file in the work folder, and where it goes (the
// destination folder without its trailing backslashes, one backslash, the file name).
struct ReplacementPaths {
  std::wstring source;
  std::wstring destination;
};
ReplacementPaths PathsOfReplacement(const std::wstring& workFolder, const std::wstring& fileName,
                                    const std::wstring& destinationFolder);

// The run's refusals before it touches anything, for the run and for the pre-flight.
// A command's file name must stay below the work folder: no ".." component, no root,
// no drive prefix (the move failure, ERROR_INVALID_NAME).
bool NameStaysInWorkFolder(const std::wstring& fileName);
// The first junction or symbolic link (not a volume mount point) among the folders of
// the destination's path: the removal failure, access denied.
std::optional<std::wstring> LinkOnDestinationPath(const std::wstring& destinationPath);
// A source that names the work folder itself fails as a missing file would.
bool IsWorkFolderItself(const std::wstring& sourcePath, const std::wstring& workFolder);

// The move failure items: the move failure item, then the system's text for `error`.
void LogMoveFailure(ISetupHost& host, const std::wstring& sourcePath, const std::wstring& destinationPath,
                    DWORD error);

// Refuses a file name that could leave the work folder and a destination reached
// through a planted link; removes the old file (read-only bit cleared first) and moves
// the new one in, which then takes the rights of its new folder; logs its own status
// items. True when the new file is in place. When the move fails after the old file was
// removed, the old file is put back before the failure is logged. With a work folder,
// the new file is used only when it lies inside that folder. `oldFileGone`, when given,
// tells a failed command's caller whether a file stood at the destination before and
// none stands there now. `rights`, when given, keeps what the destination folders hand
// down from one command of the run to the next.
bool ReplaceDestinationFile(ISetupHost& host, std::wstring fileName, std::wstring destinationFolder,
                            const CWorkFolder* workFolder = nullptr, bool* oldFileGone = nullptr,
                            host::CFolderRights* rights = nullptr);
