#pragma once
// The folder that a command writes into, held by a handle that was reached one folder
// at a time, each opened relative to the one before it: every later step works relative
// to that handle, so a folder that another process swaps for a link after the check
// changes nothing that the run does.

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/links.h"
#include "host/win_handle.h"

namespace host {

// Whether a link on the way to a destination may be followed. The threat is a link
// that someone without administrator rights planted in a folder the user can write; a
// volume mount point, or a link owned by SYSTEM, Administrators or TrustedInstaller,
// is the machine's own arrangement (an administrator's "mklink /J" relocating the
// product to another disk). A link whose owner cannot be read is not trusted, and
// neither is one of those owners whose own DACL lets another account change it: whoever
// may rewrite, delete or re-permission the link can point it elsewhere, whoever owns it.
enum class LinkKind { Junction, SymbolicLink, MountPoint };
enum class LinkOwner { System, Administrators, TrustedInstaller, User, Unreadable };
enum class LinkDacl { MachineOnly, OthersMayChange, Unreadable };
bool LinkIsTrusted(LinkKind kind, LinkOwner owner, LinkDacl dacl);
// What a link's DACL lets accounts other than SYSTEM, Administrators and
// TrustedInstaller do to the link itself: no DACL at all lets everyone do everything;
// entries that only pass down to children (inherit-only) and denials change nothing;
// an allowed right that writes, deletes or changes the rights or the owner is a change.
LinkDacl ClassifyLinkDacl(bool present, const ACL* dacl);

class CDestinationFolders;

// What a move into a held folder gives when the name, opened again relative to that
// folder, is not the item moved: the move went by the folder's old name to wherever
// that leads now (Wine does, after another process swapped the folder for a link).
inline constexpr DWORD kMoveLandedElsewhere = ERROR_FILE_INVALID;

// Removes the name that `removable` (opened with DELETE) stands for, and nothing else
// of its file. `attributes` is a handle to the same file (it may be the same handle)
// through which the attributes are read and changed. When the file has more names than
// `namesOfOurs`, the others are someone else's: its read-only bit, times and DACL must
// end as they were, so the removal ignores the bit where the system can, and otherwise
// clears it, removes the name and sets it again through the handle before anything else
// happens. A file of ours alone loses the bit first, as any removal of ours does. 0 or
// the system's error code.
DWORD RemoveNameOf(HANDLE attributes, HANDLE removable, ULONG namesOfOurs);

// A file or folder that stands directly in a held folder, by handle.
class CHeldItem {
 public:
  CHeldItem() = default;
  CHeldItem(UniqueFile handle, std::wstring path) : handle_(std::move(handle)), path_(std::move(path)) {}

  bool Valid() const { return handle_.Valid(); }
  HANDLE Get() const { return handle_.Get(); }
  const std::wstring& Path() const { return path_; }
  void Close() { handle_.Reset(); }
  UniqueFile TakeHandle() { return std::move(handle_); }

  // The attribute byte, times and size. Raises a CFileException naming the item.
  CFileStatus Status() const;
  // The attributes (0 becomes normal) and, where given, the times. Raises.
  void SetStatus(const CFileStatus& status) const;
  // Clears the read-only bit, keeping the others. Raises.
  void ClearReadOnly() const;
  // Marks it for deletion; it goes when the last handle to it closes. Raises.
  void Delete() const;
  // How many names its file has, counted through the handle. Raises.
  ULONG LinkCount() const;
  // Removes this name, read-only or not, leaving whatever the file's other names share
  // as it was (RemoveNameOf); `namesOfOurs` counts this name and those of ours beside it
  // (a backup that is a hard link). Raises.
  void RemoveName(ULONG namesOfOurs = 1) const;
  // Writes through what the system still holds of its data (the handle needs write
  // access). 0 or the error code.
  DWORD Flush() const;
  // Cuts the file to `length` bytes (the handle needs write access). 0 or the error code.
  DWORD CutTo(ULONGLONG length) const;
  bool IsFolder() const;

 private:
  UniqueFile handle_;
  std::wstring path_;
};

// One folder of the destination, held for as long as the CDestinationFolders that made
// it lives.
class CDestinationFolder {
 public:
  CDestinationFolder(UniqueFile handle, std::wstring path, std::wstring finalPath);

  HANDLE Handle() const { return handle_.Get(); }
  // The path it was reached by, without a trailing backslash (the root keeps its own).
  const std::wstring& Path() const { return path_; }
  const std::wstring& FinalPath() const { return final_; }
  std::wstring PathOf(const std::wstring& name) const;
  // The identity of an item opened by a name in this folder, or moved or linked into it:
  // a file lies on its folder's volume (a rename or a hard link never leaves a volume).
  // The folder's own volume is asked for once, when it is held, so that threads may share
  // a held folder.
  FileIdentity IdentityHere(HANDLE item) const;

  // Opens what stands at `name` (one component) in this folder, never through a link:
  // a link there is opened as the link where the system allows it, and an open that
  // the system resolved to something outside (Wine does, for every symbolic link)
  // fails with access denied. 0 or the system's error code.
  DWORD Open(const std::wstring& name, ACCESS_MASK access, DWORD share, CHeldItem& item) const;
  // Creates a new file there, failing when anything stands at the name; with a
  // security descriptor where one is given.
  DWORD Create(const std::wstring& name, ACCESS_MASK access, DWORD attributes, CHeldItem& item,
               PSECURITY_DESCRIPTOR descriptor = nullptr) const;
  // Gives the open file (wherever it lies now) the name `name` in this folder; never
  // replaces. 0 or the error code: ERROR_NOT_SAME_DEVICE where the file lies on
  // another volume; kMoveLandedElsewhere when the name, opened again relative to this
  // folder, is not the file: the caller puts it back where it came from.
  DWORD MoveHere(HANDLE file, const std::wstring& name) const;
  // The same rename, onto a name that a file may hold: that file loses the name in the
  // same step, so that the name never stands empty. The system refuses it where the
  // file there is open or read-only. 0 or the error code, kMoveLandedElsewhere as for
  // MoveHere.
  DWORD ReplaceHere(HANDLE file, const std::wstring& name) const;
  // Opens the file `name` for writing at its end, creating it when missing, without
  // sharing; never through a link (as Open). 0 or the system's error code.
  DWORD OpenForAppending(const std::wstring& name, CHeldItem& item) const;
  // A hard link to the open file under `name` in this folder. 0 or the error code;
  // kMoveLandedElsewhere as for MoveHere (where a link went elsewhere, only a name by
  // path would find it, and it is left there).
  DWORD LinkHere(HANDLE file, const std::wstring& name) const;
  // The names of what it holds, read through the handle.
  std::vector<std::wstring> Names() const;
  // Removes the folder `name` in it with everything inside, from this folder's handle
  // down, each item opened relative to its parent and never through a link (links go as
  // links). Best effort, as the tree removal: what stays is returned, innermost first.
  std::vector<ItemThatStays> RemoveTree(const std::wstring& name) const;

 private:
  // Whether `name`, opened relative to this folder, is the open file.
  bool Holds(HANDLE file, const std::wstring& name) const;
  // What was opened as `name`, kept when it is the item of that name directly inside.
  DWORD Checked(UniqueFile opened, const std::wstring& name, CHeldItem& item) const;

  UniqueFile handle_;
  std::wstring path_;
  std::wstring final_;
  // Whether its volume keeps a file's identity across a rename (FAT's moves with the
  // directory entry), asked at the first move.
  mutable std::optional<bool> stableIdentities_;
  FileIdentity own_;
};

// Every destination folder of a run, each opened once: the run's commands mostly write
// into a handful of folders, and a held folder serves them all without a look-up by
// name. Keeping them is safe because no step uses a folder's name again: what a handle
// holds is the folder that was checked, wherever another process moves its name.
class CDestinationFolders {
 public:
  // The folder at `path` (absolute, or relative to the current folder as the system
  // reads it), opened from its drive's root one folder at a time. Raises a
  // CFileException: access denied naming the link for a link that is not trusted, the
  // open's error naming the folder otherwise (a missing folder: path not found).
  const CDestinationFolder& Hold(const std::wstring& path);
  // A new folder `name` in the held folder `parent`, made with `attributes` and
  // `descriptor` and held from its creation on; fails when anything stands at the name.
  // 0 or the system's error code.
  DWORD CreateBelow(const CDestinationFolder& parent, const std::wstring& name, DWORD attributes,
                    PSECURITY_DESCRIPTOR descriptor, const CDestinationFolder*& made);
  // Lets go of the held folder at `path` and of every held folder below it, so that
  // they can be removed. References to them are not to be used after this.
  void Release(const std::wstring& path);

 private:
  std::map<std::wstring, std::unique_ptr<CDestinationFolder>> held_;  // by path key
};

// Opens `name` relative to the open folder `root` (a full path when `root` is null)
// for access that includes FILE_WRITE_ATTRIBUTES where the system grants it. 0 or the
// system's error code.
DWORD OpenForAttributes(HANDLE root, const std::wstring& name, ACCESS_MASK access, DWORD share, ULONG options,
                        UniqueFile& opened);

// The names of what the open folder holds, "." and ".." left out.
std::vector<std::wstring> NamesIn(HANDLE folder);

// Copies the content of `from` into `to` from their current positions, in pieces;
// `eachPiece` is called after each piece written. 0 or the error code of the read or
// write that failed.
DWORD CopyContent(HANDLE from, HANDLE to, const std::function<void()>& eachPiece);

}  // namespace host
