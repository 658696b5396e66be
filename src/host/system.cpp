#include "host/system.h"

#include "host/library.h"
#include "host/win_handle.h"

#include <shellapi.h>
#include <shlobj.h>

#include <vector>

namespace host {

LONG ReadHklmValue(const std::wstring& key, const std::wstring& value, std::wstring& text) {
  HKEY raw = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &raw);
  if (result != ERROR_SUCCESS) return result;
  UniqueKey opened(raw);
  std::vector<BYTE> buffer(kRegistryBufferBytes, 0);
  DWORD size = kRegistryBufferBytes;
  result = RegQueryValueExW(opened.Get(), value.c_str(), nullptr, nullptr, buffer.data(), &size);
  if (result != ERROR_SUCCESS) return result;
  // Only the bytes returned count, and a value need not end in NUL.
  const size_t units = std::min<size_t>(size, kRegistryBufferBytes) / sizeof(wchar_t);
  const wchar_t* chars = reinterpret_cast<const wchar_t*>(buffer.data());
  size_t length = 0;
  while (length < units && chars[length] != L'\0') ++length;
  text.assign(chars, length);
  return ERROR_SUCCESS;
}

std::optional<std::wstring> GetSpecialFolderPath(int csidl) {
  // The query fails for folders without a file-system path and may leave text behind
  // then, so a failure gives nothing, never that text.
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return std::nullopt;
  buffer[MAX_PATH] = L'\0';
  return buffer;
}

std::optional<std::wstring> GetTempFolder() {
  std::vector<wchar_t> buffer(4096, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return std::wstring(buffer.data(), n);
}

std::optional<std::wstring> GetColorDirectory() {
  // mscms.dll is not a known DLL: load it from the system folder only.
  static HMODULE mscms = LoadSystemLibrary(L"mscms.dll");
  if (!mscms) return std::nullopt;
  using Fn = BOOL(WINAPI*)(PCWSTR, PWSTR, PDWORD);
  auto query = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(mscms, "GetColorDirectoryW")));
  if (!query) return std::nullopt;
  // 4,096 characters of room, of which the query is told 4,096 bytes.
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD size = 4096;
  if (!query(nullptr, buffer.data(), &size)) return std::nullopt;
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

int QueryProductState(const std::wstring& productCode) {
  // msi.dll is not a known DLL: load it from the system folder only. The query is
  // exported under ordinal 113.
  static HMODULE msi = LoadSystemLibrary(L"msi.dll");
  if (!msi) return -1;  // INSTALLSTATE_UNKNOWN
  using Fn = int(WINAPI*)(LPCWSTR);
  auto query = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(msi, MAKEINTRESOURCEA(113))));
  if (!query) return -1;
  return query(productCode.c_str());
}

MutexResult CreateNamedMutex(const std::wstring& name) {
  // A stale code from earlier calls must not pass for "already exists".
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD lastError = GetLastError();
  return {handle, lastError};
}

std::optional<std::wstring> SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
      code, 0x400, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  host::UniqueLocal owner(text);
  if (length == 0 || !text) return std::nullopt;
  return std::wstring(text, length);
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  UniqueLocal argv(reinterpret_cast<HLOCAL>(::CommandLineToArgvW(::GetCommandLineW(), &count)));
  if (!argv) return arguments;
  auto* const* words = static_cast<wchar_t* const*>(argv.Get());
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  return arguments;
}

}  // namespace host
