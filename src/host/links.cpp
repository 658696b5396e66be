#include "host/links.h"

#include <winioctl.h>

#include <vector>

#include "host/destination.h"
#include "host/file.h"
#include "host/nt_file.h"

namespace host {

namespace {

// The part of a reparse point's data that a junction or a mount point carries (the
// public headers do not declare it).
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  wchar_t pathBuffer[1];
};

bool HasPrefixIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutTrailingBackslashes(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kDirectoryFile = 0x00000001, kOpenForBackup = 0x00004000, kOpenReparsePoint = 0x00200000;

// Opens what stands at `name` in the open folder itself: a link as the link, where the
// system allows.
UniqueFile OpenItself(HANDLE folder, const std::wstring& name, DWORD access) {
  UniqueFile opened;
  const DWORD error = OpenForAttributes(folder, name, access, kShareAll, kOpenForBackup | kOpenReparsePoint, opened);
  SetLastError(error);
  return opened;
}

bool SameFile(HANDLE a, HANDLE b) { return IdentityOf(a) == IdentityOf(b); }

// A folder of the walk: its handle (the root of the opens below it), its final path and
// the path that names it in what stays.
struct WalkFolder {
  HANDLE handle;
  std::wstring final;
  std::wstring path;
};

// One item `name` of `parent` and, for a folder, everything in it, each opened relative
// to the handle of the folder that holds it. With `remove` false, every check and every
// open is made as for the removal, and nothing is changed: what the removal would fail
// on, it fails on. Each item that cannot be removed is added to `stays` with the reason,
// and the walk goes on with its neighbours; a folder that keeps something is not removed
// either (ERROR_DIR_NOT_EMPTY, without asking). False when the item stays.
bool RemoveItem(const WalkFolder& parent, const std::wstring& name, bool withContents, bool remove,
                std::vector<ItemThatStays>& stays, std::uint64_t* freed = nullptr) {
  const std::wstring path = parent.path + L"\\" + name;
  const std::wstring expectedFinal = parent.final + L"\\" + name;
  bool plainFolder = false;
  const auto stay = [&](DWORD error) {
    stays.push_back({path, error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error, plainFolder});
    return false;
  };
  // Looked at without delete access first: Wine refuses that on a folder while anything
  // inside it is open, and the item that is in use is the one to name.
  UniqueFile item = OpenItself(parent.handle, name, remove ? FILE_WRITE_ATTRIBUTES : 0);
  if (!item) return stay(GetLastError());
  // Where the open resolved a link (Wine does, for every symbolic link), the handle is
  // the link's target: deleting through it would delete what the link points to.
  try {
    if (!SameFinalPath(FinalPathOf(item.Get(), path), expectedFinal)) return stay(ERROR_ACCESS_DENIED);
  } catch (const CFileException& e) {
    return stay(e.OsError());
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(item.Get(), FileBasicInfo, &basic, sizeof basic)) return stay(GetLastError());
  const bool isFolder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool isLink = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (isFolder && !withContents) return stay(ERROR_ACCESS_DENIED);
  plainFolder = isFolder && !isLink;
  if (isFolder && !isLink) {
    UniqueFile listing;
    const DWORD error = nt::OpenRelative(parent.handle, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                         kShareAll, 1 /* open */, kDirectoryFile | kOpenForBackup | kOpenReparsePoint,
                                         0, listing);
    if (error != ERROR_SUCCESS) return stay(error);
    if (!SameFile(item.Get(), listing.Get())) {
      plainFolder = false;  // something else stands there now
      return stay(ERROR_ACCESS_DENIED);
    }
    const WalkFolder folder{listing.Get(), expectedFinal, path};
    bool emptied = true;
    for (const std::wstring& child : NamesIn(listing.Get()))
      emptied = RemoveItem(folder, child, true, remove, stays, freed) && emptied;
    listing.Reset();
    if (!emptied) return stay(ERROR_DIR_NOT_EMPTY);
  }
  UniqueFile removable = OpenItself(parent.handle, name, DELETE);
  if (!removable) return stay(GetLastError());
  if (!SameFile(item.Get(), removable.Get())) {
    plainFolder = false;  // something else stands there now
    return stay(ERROR_ACCESS_DENIED);
  }
  if (!remove) {
    FILE_STANDARD_INFO standard{};
    if (freed && !isFolder && GetFileInformationByHandleEx(item.Get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.NumberOfLinks <= 1)
      *freed += static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    return true;
  }
  // Through the handles that were just checked: by name, a racing swap would change the
  // attributes of whatever the name leads to by then. A file that has a name elsewhere
  // too (a hard link someone made in the folder) keeps its bit for that name.
  if (const DWORD error = RemoveNameOf(item.Get(), removable.Get(), 1)) return stay(error);
  return true;
}

// The folder that holds `path`, opened by its path (the caller's to trust), and the
// last component of `path`.
struct ParentOfPath {
  UniqueFile handle;
  WalkFolder folder;
  std::wstring name;
};
ParentOfPath OpenParentOf(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingBackslashes(path);
  const size_t cut = trimmed.find_last_of(L'\\');
  if (cut == std::wstring::npos) ThrowFileError(ERROR_BAD_PATHNAME, path);
  const std::wstring parent = trimmed.substr(0, cut == 2 && trimmed[1] == L':' ? cut + 1 : cut);
  ParentOfPath opened;
  opened.handle.Reset(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.handle) ThrowFileError(GetLastError(), parent);
  opened.folder = {opened.handle.Get(), WithoutTrailingBackslashes(FinalPathOf(opened.handle.Get(), parent)),
                   trimmed.substr(0, cut)};
  opened.name = trimmed.substr(cut + 1);
  return opened;
}

std::vector<ItemThatStays> WalkTree(const std::wstring& path, bool remove, std::uint64_t* freed) {
  const ParentOfPath parent = OpenParentOf(path);
  std::vector<ItemThatStays> stays;
  RemoveItem(parent.folder, parent.name, true, remove, stays, freed);
  return stays;
}

}  // namespace

bool MountPointNamesVolume(HANDLE point) {
  std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(point, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &got,
                       nullptr) ||
      got < offsetof(MountPointData, pathBuffer))
    return false;
  const auto* mount = reinterpret_cast<const MountPointData*>(data.data());
  const size_t end = offsetof(MountPointData, pathBuffer) + mount->substituteOffset + mount->substituteLength;
  if (end > got) return false;
  const std::wstring target(mount->pathBuffer + mount->substituteOffset / sizeof(wchar_t),
                            mount->substituteLength / sizeof(wchar_t));
  // A volume mount point names a volume; a junction names a folder.
  return HasPrefixIgnoringCase(target, L"\\??\\Volume{");
}

std::wstring FinalPathOf(HANDLE handle, const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) ThrowFileError(GetLastError(), path);
    if (n < buffer.size()) return WithoutTrailingBackslashes(std::wstring(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

bool SameFinalPath(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && HasPrefixIgnoringCase(a, b);
}

bool FinalPathIsInside(const std::wstring& child, const std::wstring& folder) {
  const std::wstring base = WithoutTrailingBackslashes(folder);
  return child.size() > base.size() + 1 && HasPrefixIgnoringCase(child, base) && child[base.size()] == L'\\';
}

ReparseKind GetReparseKind(const std::wstring& path) {
  // The attributes of what stands at the path itself (a link's own, not its target's)
  // come without opening anything, where a search opens the parent folder: a path whose
  // every folder is checked on each command is mostly plain folders. Where they cannot
  // be read, the parent's listing may still show the item.
  const DWORD attributes = GetFileAttributesW(WithoutTrailingBackslashes(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return ReparseKind::None;
  WIN32_FIND_DATAW found{};
  HANDLE raw = FindFirstFileW(WithoutTrailingBackslashes(path).c_str(), &found);
  if (raw == INVALID_HANDLE_VALUE) return ReparseKind::None;
  FindClose(raw);
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return ReparseKind::None;
  const DWORD tag = found.dwReserved0;
  if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    UniqueFile point(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    return point && MountPointNamesVolume(point.Get()) ? ReparseKind::MountPoint : ReparseKind::Link;
  }
  // A tag of 0 is what Wine gives for a symbolic link of its drives.
  if (tag == 0 || IsReparseTagNameSurrogate(tag)) return ReparseKind::Link;
  return ReparseKind::Other;
}

std::vector<std::wstring> FoldersOnPath(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingBackslashes(path);
  size_t start = 0;
  if (trimmed.rfind(L"\\\\", 0) == 0) {
    // \\server\share: the first folder ends after the share's name.
    const size_t server = trimmed.find(L'\\', 2);
    start = server == std::wstring::npos ? trimmed.size() : trimmed.find(L'\\', server + 1);
    if (start == std::wstring::npos) start = trimmed.size();
  } else {
    start = trimmed.find(L'\\');
    if (start == std::wstring::npos) return {};
  }
  std::vector<std::wstring> folders;
  for (size_t at = start; at < trimmed.size();) {
    size_t next = trimmed.find(L'\\', at + 1);
    if (next == std::wstring::npos) next = trimmed.size();
    if (next > at + 1) folders.push_back(trimmed.substr(0, next));
    at = next;
  }
  return folders;
}

std::wstring ExpectedFinalPath(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingBackslashes(path);
  const size_t cut = trimmed.find_last_of(L'\\');
  if (cut == std::wstring::npos) ThrowFileError(ERROR_BAD_PATHNAME, path);
  const std::wstring parent = trimmed.substr(0, cut == 2 && trimmed[1] == L':' ? cut + 1 : cut);
  UniqueFile folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) ThrowFileError(GetLastError(), parent);
  return WithoutTrailingBackslashes(FinalPathOf(folder.Get(), parent)) + L"\\" + trimmed.substr(cut + 1);
}

CHeldFolder::CHeldFolder(UniqueFile folder, const std::wstring& path, const std::wstring& expectedFinal)
    : handle_(std::move(folder)), path_(path) {
  if (!handle_) ThrowFileError(ERROR_INVALID_HANDLE, path);
  final_ = FinalPathOf(handle_.Get(), path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_.Get(), &info)) ThrowFileError(GetLastError(), path);
  if (!SameFinalPath(final_, expectedFinal) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    ThrowFileError(ERROR_ACCESS_DENIED, path);
  volume_ = info.dwVolumeSerialNumber;
}

FileIdentity CHeldFolder::IdentityInside(HANDLE file) const { return IdentityOnVolume(file, volume_); }

void CHeldFolder::CheckInside(HANDLE file, const std::wstring& path) const {
  if (!FinalPathIsInside(FinalPathOf(file, path), final_)) ThrowFileError(ERROR_ACCESS_DENIED, path);
}

DWORD CHeldFolder::OpenInside(const std::wstring& relative, const std::wstring& path, ACCESS_MASK access,
                               DWORD share, UniqueFile& opened, const FileIdentity* written) const {
  constexpr ULONG kOpenForBackup = 0x00004000;
  const DWORD error = OpenForAttributes(handle_.Get(), relative, access, share, kOpenForBackup, opened);
  if (error != ERROR_SUCCESS) return error;
  // Its final path costs more than the open under Wine; a file known by its number is
  // the one that was checked where it was written.
  if (written && IdentityInside(opened.Get()) == *written) return ERROR_SUCCESS;
  try {
    CheckInside(opened.Get(), path);
  } catch (const CFileException& e) {
    opened.Reset();
    return e.OsError();
  }
  return ERROR_SUCCESS;
}

DWORD CHeldFolder::CreateNewInside(const std::wstring& name, ACCESS_MASK access, UniqueFile& created) const {
  constexpr ULONG kCreate = 2, kNonDirectoryFile = 0x00000040;
  return nt::OpenRelative(handle_.Get(), name, access, 0, kCreate, kNonDirectoryFile, FILE_ATTRIBUTE_NORMAL, created);
}

DWORD CHeldFolder::MoveInside(HANDLE file, const std::wstring& relative) const {
  const DWORD error = nt::RenameOrLink(file, handle_.Get(), relative, false, false);
  if (error != ERROR_SUCCESS) return error;
  UniqueFile now = OpenItself(handle_.Get(), relative, 0);
  return now && SameFile(now.Get(), file) ? ERROR_SUCCESS : kMoveLandedElsewhere;
}

void CHeldFolder::RemoveFileInside(const std::wstring& relative, const std::wstring& path) const {
  const size_t cut = relative.find_last_of(L'\\');
  UniqueFile below;
  WalkFolder parent{handle_.Get(), final_, WithoutTrailingBackslashes(path.substr(0, path.find_last_of(L'\\')))};
  if (cut != std::wstring::npos) {
    constexpr ACCESS_MASK kList = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    const DWORD error = OpenInside(relative.substr(0, cut), parent.path, kList, kShareAll, below);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    if (error != ERROR_SUCCESS) ThrowFileError(error, path);
    parent.handle = below.Get();
    parent.final = FinalPathOf(below.Get(), parent.path);
  }
  const std::wstring name = relative.substr(cut == std::wstring::npos ? 0 : cut + 1);
  UniqueFile there = OpenItself(parent.handle, name, 0);
  if (!there) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    ThrowFileError(error, path);
  }
  there.Reset();
  std::vector<ItemThatStays> stays;
  if (!RemoveItem(parent, name, false, true, stays)) ThrowFileError(stays.back().error, path);
}

DWORD OpenByPath(const std::wstring& path, ACCESS_MASK access, DWORD share, UniqueFile& opened) {
  constexpr ULONG kOpenForBackup = 0x00004000;
  return OpenForAttributes(nullptr, path, access, share, kOpenForBackup, opened);
}

std::vector<ItemThatStays> RemoveTreeWithoutFollowingLinks(const std::wstring& path) {
  return WalkTree(path, true, nullptr);
}

std::vector<ItemThatStays> ItemsThatWouldStay(const std::wstring& path, std::uint64_t* freed) {
  return WalkTree(path, false, freed);
}

std::vector<ItemThatStays> RemoveTreeBelow(HANDLE folder, const std::wstring& folderFinal, const std::wstring& name,
                                           const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingBackslashes(path);
  const size_t cut = trimmed.find_last_of(L'\\');
  const WalkFolder parent{folder, WithoutTrailingBackslashes(folderFinal),
                          cut == std::wstring::npos ? std::wstring() : trimmed.substr(0, cut)};
  std::vector<ItemThatStays> stays;
  RemoveItem(parent, name, true, true, stays);
  return stays;
}

void RemoveFileWithoutFollowingLinks(const std::wstring& path) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::None) return;
  if (kind == PathKind::Directory) ThrowFileError(ERROR_ACCESS_DENIED, path);
  const ParentOfPath parent = OpenParentOf(path);
  std::vector<ItemThatStays> stays;
  if (!RemoveItem(parent.folder, parent.name, false, true, stays)) ThrowFileError(stays.back().error, path);
}

}  // namespace host
