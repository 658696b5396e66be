#pragma once
// Paths that another process of the same user can redirect: final paths of open
// handles, reparse points on a path, a folder held so that it cannot be swapped, and a
// tree removed without ever following a link inside it.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/win_handle.h"

namespace host {

// The final path of an open file or folder, as the system resolves it (links, 8.3
// names and substituted drives all resolved). Raises a CFileException naming `path`.
std::wstring FinalPathOf(HANDLE handle, const std::wstring& path);

// True when `child` names something below `folder`, compared as text without regard to
// case: for two final paths, or two paths spelt alike up to the folder.
bool FinalPathIsInside(const std::wstring& child, const std::wstring& folder);
bool SameFinalPath(const std::wstring& a, const std::wstring& b);

// What a reparse point at a path stands for. A volume mount point and a junction carry
// the same tag; only the target tells them apart.
enum class ReparseKind { None, Link, MountPoint, Other };
ReparseKind GetReparseKind(const std::wstring& path);
// For a junction or mount point opened as itself: true when it names a volume.
bool MountPointNamesVolume(HANDLE point);

// A file's identity on its volume, to know it again under another name.
struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  bool known = false;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && high == other.high && low == other.low;
  }
};
FileIdentity IdentityOf(HANDLE file);
// The identity of a file that lies on the volume whose serial number is `volume`: only its
// number on that volume is read. Under Wine the volume's serial costs a call to another
// process each time it is asked for, and a replacement compares identities often.
FileIdentity IdentityOnVolume(HANDLE file, DWORD volume);

// Every folder on an absolute path below its root, outermost first: "C:\a\b" gives
// "C:\a" and "C:\a\b"; the server and share of a UNC path count as its root.
std::vector<std::wstring> FoldersOnPath(const std::wstring& path);

// A folder opened for listing and held without delete sharing, so that for as long as
// the object lives it can be neither renamed away nor replaced.
class CHeldFolder {
 public:
  // Takes a folder opened without delete sharing. Raises a CFileException when it is not
  // the folder `expectedFinal` names (a link that the system followed).
  CHeldFolder(UniqueFile folder, const std::wstring& path, const std::wstring& expectedFinal);

  const std::wstring& Path() const { return path_; }
  const std::wstring& FinalPath() const { return final_; }
  // Raises a CFileException (access denied, naming `path`) unless the open file lies
  // inside this folder.
  void CheckInside(HANDLE file, const std::wstring& path) const;
  // Opens `relative` (a path below this folder, already folded) relative to the held
  // handle, and checks that what was opened lies inside. 0 or the system's error code
  // (access denied for what lies outside); `path` names it in messages.
  // With `written`, the identity of the file that this run wrote at `relative` and
  // checked then: what was opened needs no further check when it is that file.
  DWORD OpenInside(const std::wstring& relative, const std::wstring& path, ACCESS_MASK access, DWORD share,
                   UniqueFile& opened, const FileIdentity* written = nullptr) const;
  // Creates the new file `name` (one component, already folded) in this folder itself,
  // relative to the held handle, not shared. Nothing that stands at the name is opened,
  // a link included, so what it gives lies inside. 0 or the system's error code (a name
  // that is taken gives "file exists").
  DWORD CreateNewInside(const std::wstring& name, ACCESS_MASK access, UniqueFile& created) const;
  // The identity of an open file on this folder's volume.
  FileIdentity IdentityInside(HANDLE file) const;
  // Renames the open file to `relative` (a path below this folder, already folded),
  // relative to the held handle, never replacing; then opens that name again relative
  // to the handle, and it must be the file (kMoveLandedElsewhere otherwise, as for a
  // destination folder's move). 0 or the system's error code.
  DWORD MoveInside(HANDLE file, const std::wstring& relative) const;
  // Deletes the file at `relative` (a path below this folder, already folded), if any,
  // as the tree removal deletes a file: opened relative to the held handle as itself, a
  // link deleted as a link or refused, a file that shares its content with another name
  // losing only this name. A folder there fails (access denied). Raises a
  // CFileException naming `path`.
  void RemoveFileInside(const std::wstring& relative, const std::wstring& path) const;

 private:
  UniqueFile handle_;
  std::wstring path_;
  std::wstring final_;
  DWORD volume_ = 0;
};

// Opens a file or folder by its path, for a caller without a held folder. 0 or the
// system's error code.
DWORD OpenByPath(const std::wstring& path, ACCESS_MASK access, DWORD share, UniqueFile& opened);

// The final path of the folder that holds `path` followed by its last component: what
// the final path of `path` is when nothing on the way is a link.
std::wstring ExpectedFinalPath(const std::wstring& path);

// What a tree removal left behind: the item and the system's reason. A folder that
// keeps something of its own is left with ERROR_DIR_NOT_EMPTY.
struct ItemThatStays {
  std::wstring path;
  DWORD error;
  // A folder opened as itself and no link: what lies below it can still be written.
  bool plainFolder = false;
};

// Deletes a folder with everything in it; read-only files lose the bit first. A link
// is deleted as a link, never followed: where the system would follow it (an open
// that resolves it to somewhere else), it is left alone. An item that cannot be
// removed does not stop the walk: every such item comes back, innermost first, the
// folder itself last when it stays too; nothing when the whole tree went. Raises a
// CFileException only when the folder's parent cannot be opened.
std::vector<ItemThatStays> RemoveTreeWithoutFollowingLinks(const std::wstring& path);
// The same walk and the same opens, removing nothing: what the removal would leave
// behind for the tree as it stands (a read-only file counts as removable). `freed`, when
// given, grows by the space that the files the removal would delete take on the drive.
std::vector<ItemThatStays> ItemsThatWouldStay(const std::wstring& path, std::uint64_t* freed = nullptr);

// The same removal from an open folder: `name` in `folder`, whose final path is
// `folderFinal`, each item below opened relative to its parent's handle; `path` names
// it in what stays.
std::vector<ItemThatStays> RemoveTreeBelow(HANDLE folder, const std::wstring& folderFinal, const std::wstring& name,
                                           const std::wstring& path);

// Deletes the file at the path, if any, in the same way: read-only bit cleared first, a
// link deleted as a link or refused. A folder at the path fails (access denied), as
// deleting a file there would.
void RemoveFileWithoutFollowingLinks(const std::wstring& path);

}  // namespace host
