#pragma once
// One command of the command list: "file name,destination", where the destination may
// start with a folder placeholder in angle brackets ("<OSKELMAINDIR>\Bin"). Parsing has
// no failure of its own: every line, empty or malformed, gives a file name and a folder,
// and a bad command shows only when its replacement fails.

#include <array>
#include <functional>
#include <string>
#include <string_view>

struct ParsedCommand {
  std::wstring fileName;           // never trimmed; empty without a comma or before one
  std::wstring destinationFolder;  // always ends with the backslash the parser appends
};

// Turns a placeholder name (brackets and blanks already removed) into its folder.
using FolderResolver = std::function<std::wstring(const std::wstring& name)>;

// Calls `resolve` at most once, and only when the destination holds a "<".
ParsedCommand ParseCommandLine(const std::wstring& line, const FolderResolver& resolve);

// Placeholder names the resolver knows besides the shell folders.
inline constexpr std::wstring_view kSystemDrivePlaceholder = L"*";
inline constexpr std::wstring_view kProgramFilesPlaceholder = L"PROGRAMFILESDIR";
inline constexpr std::wstring_view kInstallFolderPlaceholder = L"OSKELMAINDIR";

// Where the two registry placeholders are read, under HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view kProgramFilesKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr std::wstring_view kProgramFilesValue = L"ProgramFilesDir";
inline constexpr std::wstring_view kInstallFolderKey = L"SOFTWARE\\Quendrel\\Pelvaro";
inline constexpr std::wstring_view kInstallFolderValue = L"INST_DIR";

struct ShellFolderName {
  std::wstring_view name;
  int id;  // the shell's CSIDL number
};

// In the order in which names are compared.
inline constexpr std::array<ShellFolderName, 31> kShellFolders = {{
    {L"CSIDL_ALTSTARTUP", 0x1D},
    {L"CSIDL_APPDATA", 0x1A},
    {L"CSIDL_COMMON_APPDATA", 0x23},
    {L"CSIDL_BITBUCKET", 0x0A},
    {L"CSIDL_COMMON_ALTSTARTUP", 0x1E},
    {L"CSIDL_COMMON_DESKTOPDIRECTORY", 0x19},
    {L"CSIDL_COMMON_FAVORITES", 0x1F},
    {L"CSIDL_COMMON_PROGRAMS", 0x17},
    {L"CSIDL_COMMON_STARTMENU", 0x16},
    {L"CSIDL_COMMON_STARTUP", 0x18},
    {L"CSIDL_CONTROLS", 0x03},
    {L"CSIDL_COOKIES", 0x21},
    {L"CSIDL_DESKTOP", 0x00},
    {L"CSIDL_DESKTOPDIRECTORY", 0x10},
    {L"CSIDL_DRIVES", 0x11},
    {L"CSIDL_FAVORITES", 0x06},
    {L"CSIDL_FONTS", 0x14},
    {L"CSIDL_HISTORY", 0x22},
    {L"CSIDL_INTERNET", 0x01},
    {L"CSIDL_INTERNET_CACHE", 0x20},
    {L"CSIDL_NETHOOD", 0x13},
    {L"CSIDL_NETWORK", 0x12},
    {L"CSIDL_PERSONAL", 0x05},
    {L"CSIDL_PRINTERS", 0x04},
    {L"CSIDL_PRINTHOOD", 0x1B},
    {L"CSIDL_PROGRAMS", 0x02},
    {L"CSIDL_RECENT", 0x08},
    {L"CSIDL_SENDTO", 0x09},
    {L"CSIDL_STARTMENU", 0x0B},
    {L"CSIDL_STARTUP", 0x07},
    {L"CSIDL_TEMPLATES", 0x15},
}};

// Any name outside the table, the empty one included, means the Programs folder.
inline constexpr int kDefaultShellFolderId = 0x02;

// The shell folder id for a name: exact, case-sensitive, whole-string comparison.
int ShellFolderId(std::wstring_view name);

// What a placeholder name stands for; the host reads the folder from that source.
struct PlaceholderSource {
  enum class Kind { SystemDrive, Registry, ShellFolder };
  Kind kind = Kind::ShellFolder;
  std::wstring_view registryKey;    // Registry only
  std::wstring_view registryValue;  // Registry only
  int shellFolderId = kDefaultShellFolderId;  // ShellFolder only
};

PlaceholderSource ClassifyPlaceholder(std::wstring_view name);
