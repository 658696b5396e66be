#pragma once
// The operating-system queries the installer makes: registry values, special folders,
// the temporary and colour-profile folders, Windows Installer's product state, the
// named mutex that tells whether the product is running, and the system's error texts.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Size of the buffer a registry value is read into.
constexpr DWORD kRegistryBufferBytes = 20048;

// Reads a value under HKEY_LOCAL_MACHINE with read access in the 32-bit view. Its
// bytes are taken as UTF-16 text up to the first NUL, never beyond the data returned;
// the value's type is not looked at. Returns the Win32 result: 0 on success.
LONG ReadHklmValue(const std::wstring& key, const std::wstring& value, std::wstring& text);

// The path of a shell special folder (CSIDL), never creating it; nullopt when the shell
// has no path for it.
std::optional<std::wstring> GetSpecialFolderPath(int csidl);

// The temporary folder; nullopt when it cannot be read. Where the system has
// GetTempPath2W, that: it gives SYSTEM a folder of its own that only SYSTEM and the
// administrators can enter, where GetTempPathW gives it the folder that every local user
// can write.
std::optional<std::wstring> GetTempFolder();
// The colour-profile folder of the local machine; nullopt when it cannot be read.
std::optional<std::wstring> GetColorDirectory();

// Starts loading Windows Installer's library on a thread of its own, so that the version
// check finds it loaded.
void LoadInstallerLibraryAhead();
// Windows Installer's installation state for a product code (5 = installed).
int QueryProductState(const std::wstring& productCode);
// The version Windows Installer records for an installed product ("5.1.0"), or, where it
// gives none, the product's uninstall entry's DisplayVersion; empty when neither says.
std::wstring InstalledProductVersion(const std::wstring& productCode);

// The named mutex, created without attributes and not owned; the last error is read at
// once after the creation call.
struct MutexResult {
  HANDLE handle;
  DWORD lastError;
};
MutexResult CreateNamedMutex(const std::wstring& name);

// The process's arguments after the program's name, split by the system's own rules for
// quotes and backslashes.
std::vector<std::wstring> CommandLineArguments();

// Text in one of the system's code pages (CP_ACP, CP_OEMCP), as UTF-16.
std::wstring WidenFromCodePage(std::string_view bytes, UINT codePage);

// The full path of this exe, and of the current folder.
std::wstring ExePath();
std::wstring CurrentFolder();
// The full path a relative path has from the current folder; the path itself when the
// system cannot say.
std::wstring FullPath(const std::wstring& path);

// The local time now, "2026-12-19 09:44:06 +09:00", and as a file name's part,
// "20261219-094406".
struct LocalTimeNow {
  std::wstring withOffset;
  std::wstring compact;
};
LocalTimeNow LocalTime();

// False when the process's window station is not the visible one (session 0, a service,
// a station of its own): nobody can see, let alone click, a box there.
bool HasVisibleWindowStation();

// The account the process runs as, "DOMAIN\name" (the name alone when it has no
// domain); empty when the system cannot say.
std::wstring AccountName();

// The exe's own version resource, as it stands in the exe.
struct OwnVersion {
  std::wstring fileVersion;                 // empty when the exe carries none
  std::optional<std::wstring> patchVersion;  // the bound package's patch version line
};
OwnVersion ReadOwnVersion();

// The system's message text for an error code, exactly as the system gives it (with its
// line end); nullopt when the system has none.
std::optional<std::wstring> SystemErrorText(DWORD code);

// Every code that SystemErrorText has given a text for in this process, once each, with
// that text: the support log puts the number beside each text it showed, since on a
// localized Windows the text alone does not tell support which error it was.
struct GivenSystemText {
  DWORD code;
  std::wstring text;
};
const std::vector<GivenSystemText>& SystemTextsGiven();

}  // namespace host
