#pragma once
// The folder that the package is unpacked into, below the user's temporary folder, and
// the system drive of the "*" placeholder: where they lie on this machine, and the work
// folder as the run holds it. The elevated run works in a folder of the user's profile,
// which every unelevated process of that user can write; so the run starts it afresh,
// lets only its own account in, and holds it until the run ends.

#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/links.h"
#include "install/setup_host.h"

// The first two characters of the colour-profile folder; "C:\" when it cannot be read.
std::wstring SystemDriveFrom(const std::optional<std::wstring>& colorDirectory);
// The temporary folder with "PelvaroPatch\" below it; "C:\temp\PelvaroPatch\" when the
// temporary folder cannot be read. Always ends in one backslash.
std::wstring WorkFolderFrom(const std::optional<std::wstring>& tempPath);

std::wstring QuerySystemDrive();
std::wstring QueryWorkFolder();
// Both into the Setup state: what the wizard does when it starts, and the quiet run too,
// so that both install from the same work folder.
void QuerySetupFolders(SetupState& state);

// A leftover of an earlier run that could not be removed: the item named in the error.
struct LeftoverNotRemoved {
  CFileException error;
};

// Step 1 of CWorkFolder::Prepare on its own, for a caller that must not write.
void RefuseWorkFolderReparsePoints(const std::wstring& workFolder);

// What stayed of an earlier run below the work folder (the work folder itself never
// among it), and which names it blocks.
class CLeftBehind {
 public:
  CLeftBehind() = default;
  // `stays` as the tree removal gives it, innermost first, without the work folder.
  CLeftBehind(std::vector<host::ItemThatStays> stays, const std::wstring& workFolder);
  const std::vector<host::ItemThatStays>& Items() const { return items_; }
  // The item that stays in the way of an entry written at `pathKey` (a host::PathKey
  // below the work folder), the innermost: one at that path itself, or above it one
  // that is not a plain folder (a link, a file). A plain folder that merely kept
  // something of its own is no obstacle to an entry below it, nor to a folder entry of
  // its own name, which writes nothing. Null when none is in the way.
  const host::ItemThatStays* InTheWay(const std::wstring& pathKey, bool folderEntry = false) const;

 private:
  std::vector<host::ItemThatStays> items_;
  std::map<std::wstring, std::size_t> byKey_;
  std::wstring workFolderKey_;
};

// The run's own names in the work folder, as path keys (host::PathKey): what the
// extraction wrote and every folder it made on the way. Kept in memory, so that whether
// a name is there is known without asking the file system.
class COwnNames {
 public:
  void Reset(const std::wstring& workFolder);
  // With the identity of the file written there, where it was checked to lie inside.
  void NoteWritten(const std::wstring& pathKey, bool isFolder, const host::FileIdentity& identity = {});
  bool IsFile(const std::wstring& pathKey) const { return files_.count(pathKey) > 0; }
  bool IsFolder(const std::wstring& pathKey) const { return folders_.count(pathKey) > 0; }
  // A path that this run extracted or made, or one inside a folder it extracted or made:
  // nothing else in the work folder is the run's to read or install.
  bool IsOwn(const std::wstring& path) const;
  // The system's code for a file that is not among them, as a move from `path` (below
  // the work folder, folded) would give it with nothing else there: "path not found"
  // where the folder it would lie in is not one of the run's, "file not found" otherwise.
  DWORD MissingFileError(const std::wstring& path) const;
  // The identity noted with the file last written at `pathKey`; null where none was.
  const host::FileIdentity* WrittenIdentity(const std::wstring& pathKey) const;

 private:
  std::wstring key_;  // the work folder's
  std::set<std::wstring> files_, folders_;
  std::map<std::wstring, host::FileIdentity> identities_;
};

class CWorkFolder {
 public:
  // ClearLeftover, then Hold.
  void Prepare(const std::wstring& workFolder);

  // 1. No folder on the path below the temporary folder (every folder of the path, when
  //    it does not lie below it) may be a reparse point: a file error, and nothing has
  //    been deleted or written.
  // 2. What an earlier run left there is removed, links as links, as far as it can be;
  //    what stays is LeftBehind().
  void ClearLeftover(const std::wstring& workFolder);
  // 3. The folder is created anew with the run's DACL and held. Where something of an
  //    earlier run stayed, the folder that still stands is taken over instead (held, the
  //    run's DACL given to it): LeftoverNotRemoved when that cannot be done. A file
  //    error otherwise.
  void Hold();

  // The held folder; null before Hold has succeeded.
  const host::CHeldFolder* Held() const { return held_.get(); }
  // Raises a file error unless the open file lies inside the held folder.
  void CheckInside(HANDLE file, const std::wstring& path) const;

  // What stayed of an earlier run below the work folder, innermost first; the work
  // folder itself is never among them.
  const CLeftBehind& LeftBehind() const { return leftBehind_; }
  // True when Hold took over the folder that stood, rather than making a new one.
  bool TakenOver() const { return folderStays_; }

  COwnNames& Own() { return own_; }
  const COwnNames& Own() const { return own_; }

  // True once every file the extraction wrote was flushed to the disk as it was written:
  // a replacement then has no need to flush it again.
  bool WrittenFilesFlushed() const { return flushed_; }
  void NoteWrittenFilesFlushed() { flushed_ = true; }

 private:
  std::wstring path_;  // without trailing backslashes
  std::wstring key_;   // its path key
  CLeftBehind leftBehind_;
  bool folderStays_ = false;
  COwnNames own_;
  bool flushed_ = false;
  std::unique_ptr<host::CHeldFolder> held_;
};
