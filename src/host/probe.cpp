/*
 * Answers questions about a path by opening it briefly and closing it again, and builds upper-case
 * keys for comparing paths. The opens act on a link itself and not on its target. An answer holds
 * only for the moment of the probe, since no handle is kept.
 */
#include "host/probe.h"

#include "host/system.h"

#include "host/win_handle.h"

namespace host {

namespace {

DWORD ProbeOpen(const std::wstring& path, DWORD access, DWORD share) {
  // Backup semantics: a folder at the path answers too, instead of failing for its kind.
  UniqueFile file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  // Callers read 0 as success, so a failed open must not return it.
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

}  // namespace

DWORD ProbeDeletion(const std::wstring& path) {
  return ProbeOpen(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// Sharing nothing makes the open fail while another handle holds the file open for reading,
// writing or deletion.
DWORD ProbeExclusiveOpen(const std::wstring& path) { return ProbeOpen(path, GENERIC_READ, 0); }

unsigned long CountNames(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // Gives the number of hard links, or 0 when the file cannot be opened or queried.
  return file && GetFileInformationByHandle(file.Get(), &info) ? info.nNumberOfLinks : 0;
}

std::wstring PathKey(const std::wstring& path) {
  std::wstring full = FullPath(path);
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  // A full path "C:\Data\" becomes "C:\DATA".
  return NameKey(std::move(full));
}

std::wstring NameKey(std::wstring name) {
  if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

}  // namespace host
