#pragma once
// Command lines and the file name and destination folder each one yields, shared by the
// parser's test with known folders and the installer's test with the machine's real ones.

#include <string>
#include <vector>

namespace command_line_cases {

// The folder a destination is built on, as the resolver gives it.
enum class Folder {
  None,  // no placeholder: the destination is the suffix alone
  Install,
  ProgramFiles,
  SystemDrive,
  Fonts,     // shell folder id 20
  Programs,  // shell folder id 2, the default
};

struct Case {
  const wchar_t* line;
  const wchar_t* fileName;
  Folder folder;
  // Appended to the folder without its trailing backslashes.
  const wchar_t* suffix;
  // The name handed to the resolver; null when it must not be called.
  const wchar_t* placeholderName;
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {L"render.dll,<OSKELMAINDIR>\\Bin", L"render.dll", Folder::Install, L"\\Bin\\", L"OSKELMAINDIR"},
      {L"readme.txt,<OSKELMAINDIR>", L"readme.txt", Folder::Install, L"\\", L"OSKELMAINDIR"},
      {L"a.dll,C:\\Tools\\Bin", L"a.dll", Folder::None, L"C:\\Tools\\Bin\\", nullptr},
      {L"a.dll,C:\\Tools\\Bin\\", L"a.dll", Folder::None, L"C:\\Tools\\Bin\\\\", nullptr},
      {L"a.dll, C:\\Tools", L"a.dll", Folder::None, L" C:\\Tools\\", nullptr},
      {L"a.dll,C:\\x,y", L"a.dll", Folder::None, L"C:\\x,y\\", nullptr},
      {L"a.dll,<OSKELMAINDIR>\\\\Bin\\\\", L"a.dll", Folder::Install, L"\\Bin\\", L"OSKELMAINDIR"},
      {L"a.dll,< CSIDL_FONTS >\\Sub", L"a.dll", Folder::Fonts, L"\\Sub\\", L"CSIDL_FONTS"},
      {L"a.dll,<csidl_fonts>", L"a.dll", Folder::Programs, L"\\", L"csidl_fonts"},
      {L"a.dll,<*>\\Temp", L"a.dll", Folder::SystemDrive, L"\\Temp\\", L"*"},
      {L"a.dll,<>", L"a.dll", Folder::Programs, L"\\", L""},
      {L"a.dll,<OSKELMAINDIR>Bin", L"a.dll", Folder::Install, L"\\<OSKELMAINDIR>Bin\\", L"OSKELMAINDIR"},
      {L"a.dll,<OSKELMAINDIR", L"a.dll", Folder::Programs, L"\\<OSKELMAINDIR\\", L""},
      {L"a.dll,X<OSKELMAINDIR>\\Bin", L"a.dll", Folder::Programs, L"\\Bin\\", L"OSKELMAINDIR>"},
      {L"a.dll", L"", Folder::None, L"a.dll\\", nullptr},
      {L",C:\\Tools", L"", Folder::None, L"C:\\Tools\\", nullptr},
      {L"", L"", Folder::None, L"\\", nullptr},
      // Beyond the basic forms: the other registry name, names that only look like one,
      // white space other than blanks, and a relative path of several levels.
      {L"lib\\a.dll,<PROGRAMFILESDIR>\\Quendrel\\Pelvaro\\", L"lib\\a.dll", Folder::ProgramFiles,
       L"\\Quendrel\\Pelvaro\\", L"PROGRAMFILESDIR"},
      {L"a.dll,<ProgramFilesDir>", L"a.dll", Folder::Programs, L"\\", L"ProgramFilesDir"},
      {L"a.dll,<\tOSKELMAINDIR>", L"a.dll", Folder::Programs, L"\\", L"\tOSKELMAINDIR"},
      {L"a.dll,< O S K E L M A I N D I R >\\x\\y", L"a.dll", Folder::Install, L"\\x\\y\\", L"OSKELMAINDIR"},
      {L"a.dll,<OSKELMAINDIR>\\", L"a.dll", Folder::Install, L"\\\\", L"OSKELMAINDIR"},
      {L"a.dll,C:\\a<b", L"a.dll", Folder::Programs, L"\\a<b\\", L""},
  };
  return cases;
}

}  // namespace command_line_cases
