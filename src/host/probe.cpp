#include "host/probe.h"

#include "host/win_handle.h"

namespace host {

namespace {

DWORD ProbeOpen(const std::wstring& path, DWORD access, DWORD share) {
  // Backup semantics: a folder at the path answers too, instead of failing for its kind.
  UniqueFile file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

bool IsLink(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

DWORD ProbeDeletion(const std::wstring& path) {
  return ProbeOpen(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

DWORD ProbeExclusiveOpen(const std::wstring& path) { return ProbeOpen(path, GENERIC_READ, 0); }

std::optional<std::wstring> FindFolderLink(const std::wstring& path) {
  // Every prefix that ends before a backslash, then the whole path; a drive ("C:") and
  // the empty prefix of a path from the root are no folders of their own.
  for (std::size_t i = path.find(L'\\'); i != std::wstring::npos; i = path.find(L'\\', i + 1)) {
    const std::wstring part = path.substr(0, i);
    if (part.empty() || part.back() == L':' || part.back() == L'\\') continue;
    if (IsLink(part)) return part;
  }
  if (IsLink(path)) return path;
  return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

std::wstring PathKey(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n < full.size() ? n : 0);
  if (full.empty()) full = path;
  if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

}  // namespace host
