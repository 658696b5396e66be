#include "host/system.h"

#include <algorithm>

#include "host/library.h"
#include "host/security.h"
#include "host/win_handle.h"
#include "core/version_info.h"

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
  // Looked up at run time: kernel32 has it only from the 2022 updates on.
  using Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const Fn query2 = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  std::vector<wchar_t> buffer(4096, L'\0');
  const DWORD n = (query2 ? query2 : &GetTempPathW)(static_cast<DWORD>(buffer.size()), buffer.data());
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

namespace {

// msi.dll is not a known DLL: it is loaded from the system folder only, once, by
// whichever thread asks first; a second thread that asks meanwhile waits for it.
HMODULE InstallerLibrary() {
  static const HMODULE msi = LoadSystemLibrary(L"msi.dll");
  return msi;
}

DWORD WINAPI LoadInstallerLibrary(void*) {
  InstallerLibrary();
  return 0;
}

}  // namespace

void LoadInstallerLibraryAhead() {
  // Loading it pulls in some twenty libraries and, under Wine, the display driver: a
  // tenth of a second and more that would otherwise fall between the extraction and the
  // version check. Without a thread it is loaded where it is first used, as before.
  if (HANDLE thread = CreateThread(nullptr, 0, &LoadInstallerLibrary, nullptr, 0, nullptr)) CloseHandle(thread);
}

int QueryProductState(const std::wstring& productCode) {
  // The query is exported under ordinal 113.
  const HMODULE msi = InstallerLibrary();
  if (!msi) return -1;  // INSTALLSTATE_UNKNOWN
  using Fn = int(WINAPI*)(LPCWSTR);
  auto query = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(msi, MAKEINTRESOURCEA(113))));
  if (!query) return -1;
  return query(productCode.c_str());
}

std::wstring InstalledProductVersion(const std::wstring& productCode) {
  const HMODULE msi = InstallerLibrary();
  using Fn = UINT(WINAPI*)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD);
  auto info = msi ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiGetProductInfoW"))) : nullptr;
  if (info) {
    wchar_t version[64] = {};
    DWORD size = 64;
    if (info(productCode.c_str(), L"VersionString", version, &size) == ERROR_SUCCESS && version[0]) return version;
  }
  std::wstring version;
  if (ReadHklmValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode, L"DisplayVersion",
                    version) == ERROR_SUCCESS)
    return version;
  return {};
}

bool HasVisibleWindowStation() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // A station that cannot be asked is taken as the visible one, as before this check.
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

MutexResult CreateNamedMutex(const std::wstring& name) {
  // A stale code from earlier calls must not pass for "already exists".
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD lastError = GetLastError();
  return {handle, lastError};
}

namespace {
// Never destroyed: the support log reads it from an exit-time handler, which may run
// after the destructors of statics made later than that handler was registered.
std::vector<GivenSystemText>& Given() {
  static auto* given = new std::vector<GivenSystemText>;
  return *given;
}
}  // namespace

const std::vector<GivenSystemText>& SystemTextsGiven() { return Given(); }

std::optional<std::wstring> SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
      code, 0x400, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  host::UniqueLocal owner(text);
  if (length == 0 || !text) return std::nullopt;
  std::wstring result(text, length);
  std::vector<GivenSystemText>& given = Given();
  if (std::none_of(given.begin(), given.end(), [code](const GivenSystemText& g) { return g.code == code; }))
    given.push_back({code, result});
  return result;
}

namespace {

// A path that a call writes into a buffer it is told the size of, grown until it fits.
template <typename Call>
std::wstring GrowingPath(Call call) {
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size() - 1) return std::wstring(buffer.data(), n);
    if (buffer.size() > 32768) return {};
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

std::wstring TwoDigits(int n) { return (n < 10 ? L"0" : L"") + std::to_wstring(n); }

}  // namespace

std::wstring ExePath() {
  return GrowingPath([](wchar_t* b, DWORD size) { return GetModuleFileNameW(nullptr, b, size); });
}

std::wstring CurrentFolder() {
  return GrowingPath([](wchar_t* b, DWORD size) { return GetCurrentDirectoryW(size, b); });
}

std::wstring FullPath(const std::wstring& path) {
  const std::wstring full =
      GrowingPath([&path](wchar_t* b, DWORD size) { return GetFullPathNameW(path.c_str(), size, b, nullptr); });
  return full.empty() ? path : full;
}

LocalTimeNow LocalTime() {
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  FILETIME u{}, l{};
  SystemTimeToFileTime(&utc, &u);
  SystemTimeToFileTime(&local, &l);
  auto ticks = [](const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Both times are read from the one clock reading, so their difference is the offset.
  const long long minutes = (ticks(l) - ticks(u)) / (10'000'000LL * 60);
  const long long magnitude = minutes < 0 ? -minutes : minutes;
  const std::wstring date = std::to_wstring(local.wYear) + L"-" + TwoDigits(local.wMonth) + L"-" + TwoDigits(local.wDay);
  const std::wstring time = TwoDigits(local.wHour) + L":" + TwoDigits(local.wMinute) + L":" + TwoDigits(local.wSecond);
  LocalTimeNow now;
  now.withOffset = date + L" " + time + L" " + (minutes < 0 ? L"-" : L"+") + TwoDigits(static_cast<int>(magnitude / 60)) +
                   L":" + TwoDigits(static_cast<int>(magnitude % 60));
  now.compact = std::to_wstring(local.wYear) + TwoDigits(local.wMonth) + TwoDigits(local.wDay) + L"-" +
                TwoDigits(local.wHour) + TwoDigits(local.wMinute) + TwoDigits(local.wSecond);
  return now;
}

std::wstring AccountName() {
  std::vector<BYTE> user = ProcessTokenSid(TokenUser);
  if (user.empty()) return {};
  PSID sid = user.data();
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return {};
  return domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

OwnVersion ReadOwnVersion() {
  OwnVersion own;
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!found) return own;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return own;
  const auto info = ParseVersionResource({static_cast<const std::byte*>(bytes), SizeofResource(nullptr, found)});
  if (!info) return own;
  own.fileVersion = info->fileVersion;
  own.patchVersion = info->String(L"PatchVersion");
  return own;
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

std::wstring WidenFromCodePage(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

}  // namespace host
