#include "host/file.h"

#include "host/links.h"
#include "host/system.h"
#include "host/win_handle.h"

#include "host/nt_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

CFileException::CFileException(DWORD osError, std::wstring path)
    : osError_(osError), path_(std::move(path)) {}

std::wstring CFileException::ErrorMessage() const {
  std::wstring text;
  if (auto system = host::SystemErrorText(osError_)) {
    text = *system;
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
      text.pop_back();
  } else {
    text = L"Error " + std::to_wstring(osError_) + L".";
  }
  if (!path_.empty()) text += L" (" + path_ + L")";
  if (text.size() > kMaxMessage - 1) text.resize(kMaxMessage - 1);
  return text;
}

bool CFileException::GetErrorMessage(wchar_t* buffer, size_t size) const {
  if (!buffer || size == 0) return false;
  const std::wstring text = ErrorMessage();
  const size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
  return n > 0;
}

void ThrowFileError(DWORD code, const std::wstring& path) {
  throw CFileException(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code, path);
}

bool CFile::GetStatus(const std::wstring& path, CFileStatus& status) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  status.attribute = static_cast<BYTE>(data.dwFileAttributes & 0xFF);
  status.created = data.ftCreationTime;
  status.modified = data.ftLastWriteTime;
  status.accessed = data.ftLastAccessTime;
  status.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

namespace {

host::UniqueFile OpenForAttributes(const std::wstring& path) {
  return host::UniqueFile(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

void SetTimes(const std::wstring& path, const CFileStatus& status) {
  host::UniqueFile file = OpenForAttributes(path);
  if (!file) {
    // Windows grants FILE_WRITE_ATTRIBUTES on a read-only file; some file systems do
    // not, so the bit is lifted for the moment of the change (SetStatus sets the
    // attributes right after).
    const DWORD error = GetLastError();
    const DWORD current = GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || current == INVALID_FILE_ATTRIBUTES || !(current & FILE_ATTRIBUTE_READONLY))
      ThrowFileError(error, path);
    if (!SetFileAttributesW(path.c_str(), current & ~FILE_ATTRIBUTE_READONLY)) ThrowFileError(GetLastError(), path);
    file = OpenForAttributes(path);
    if (!file) {
      const DWORD again = GetLastError();
      SetFileAttributesW(path.c_str(), current);
      ThrowFileError(again, path);
    }
  }
  const FILETIME* created = status.created ? &*status.created : nullptr;
  const FILETIME* accessed = status.accessed ? &*status.accessed : nullptr;
  if (!SetFileTime(file.Get(), created, accessed, &*status.modified)) ThrowFileError(GetLastError(), path);
}

}  // namespace

void CFile::SetStatus(const std::wstring& path, const CFileStatus& status) {
  if (status.modified) SetTimes(path, status);
  const DWORD attributes = status.attribute == 0 ? FILE_ATTRIBUTE_NORMAL : status.attribute;
  if (!SetFileAttributesW(path.c_str(), attributes)) ThrowFileError(GetLastError(), path);
}

void CFile::Remove(const std::wstring& path) {
  if (!DeleteFileW(path.c_str())) ThrowFileError(GetLastError(), path);
}

void RemoveClearingReadOnly(const std::wstring& path) {
  CFileStatus status;
  if (CFile::GetStatus(path, status)) RemoveClearingReadOnly(path, status);
}

void RemoveClearingReadOnly(const std::wstring& path, CFileStatus found) {
  if (found.attribute & FILE_ATTRIBUTE_READONLY) {
    found.attribute &= static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
    CFile::SetStatus(path, found);
  }
  CFile::Remove(path);
}

DWORD RenameOpenFile(HANDLE file, const std::wstring& newPath) {
  // Through ntdll, with the NT form of the path: that is the form the rename takes on
  // every system, where kernel32's wrapper leaves the conversion to the caller on some.
  return host::nt::RenameOrLink(file, nullptr, newPath, false, false);
}

namespace host {

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

bool ReadAll(HANDLE file, std::string& bytes, size_t limit) {
  bytes.clear();
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    if (bytes.size() + got > limit) return false;
    bytes.append(buffer, got);
  }
}

namespace {

// Never created through a name that is there already: a link whose target is missing
// would otherwise create that target. On Windows the flag opens a link itself, not its
// target; where the system follows it all the same, the final path shows it.
UniqueFile OpenOrCreate(const std::wstring& path) {
  constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  UniqueFile file(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr));
  if (file || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
  file.Reset(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr));
  return file;
}

bool IsPlainFileAt(HANDLE file, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A hard link that another account made to a file it may not write itself: emptying
  // "our" file would empty that one.
  if (info.nNumberOfLinks > 1) return false;
  try {
    return SameFinalPath(FinalPathOf(file, path), ExpectedFinalPath(FullPath(path)));
  } catch (const CFileException&) {
    return false;
  }
}

}  // namespace

OwnFileOpen OpenOwnFileForWriting(const std::wstring& path, OwnFileStart start, UniqueFile& opened) {
  opened.Reset();
  UniqueFile file = OpenOrCreate(path);
  if (!file) {
    // Standing there but not to be opened as a file: a dangling link (the creation found
    // the name taken) is refused as a link; a folder or a missing folder cannot be written.
    return GetLastError() == ERROR_FILE_EXISTS ? OwnFileOpen::Link : OwnFileOpen::NotWritable;
  }
  if (!IsPlainFileAt(file.Get(), path)) return OwnFileOpen::Link;
  LARGE_INTEGER zero{};
  if (start == OwnFileStart::Empty) {
    if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
      return OwnFileOpen::NotWritable;
  } else if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END)) {
    return OwnFileOpen::NotWritable;
  }
  opened = std::move(file);
  return OwnFileOpen::Yes;
}

}  // namespace host

PathKind GetPathKind(const std::wstring& path) {
  if (path.empty()) return PathKind::None;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::None;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

ULONGLONG GetFreeSpaceForFolder(const std::wstring& folder) {
  std::wstring path = folder;
  for (;;) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return available.QuadPart;
    const DWORD error = GetLastError();
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    const size_t slash = path.find_last_of(L'\\');
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!missing || slash == std::wstring::npos) ThrowFileError(error, folder);
    path.resize(slash + 1);
  }
}

bool FileExists(const std::wstring& path) {
  host::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return true;
  switch (GetLastError()) {
    // The file, or a folder or drive of its path, is not there, or the path cannot name one.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return false;
    default:
      return true;
  }
}
