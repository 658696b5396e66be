/*
 * Checks the command-line parser against the shared table, with a resolver that answers from fixed
 * folders instead of the machine's own. For each row the parser gets the line and a callback; the
 * callback counts its calls, keeps the name it was asked for and turns it into a folder through
 * ClassifyPlaceholder. The expected destination is put together from the row's folder and suffix.
 * Two more tests cover folders that strip down to nothing and the shell folder names themselves.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "command_line_cases.h"
#include "core/text.h"

namespace {

using command_line_cases::Folder;

// Known folders, most with trailing backslashes, which the parser must strip.
std::wstring KnownFolder(Folder folder) {
  switch (folder) {
    case Folder::None: return L"";
    // Two trailing backslashes, so that stripping just one is noticed: the first row would then
    // give "D:\Apps\Pelvaro\\Bin\" instead of "D:\Apps\Pelvaro\Bin\".
    case Folder::Install: return L"D:\\Apps\\Pelvaro\\\\";
    case Folder::ProgramFiles: return L"C:\\Program Files";
    case Folder::SystemDrive: return L"C:\\";
    case Folder::Fonts: return L"C:\\Windows\\Fonts\\";
    case Folder::Programs: return L"C:\\Start Menu\\Programs";
  }
  return L"";
}

// Resolves through the same classification the installer's resolver uses, so that the
// table also pins which name reaches which source.
std::wstring ResolveKnown(const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive: return KnownFolder(Folder::SystemDrive);
    case PlaceholderSource::Kind::Registry:
      if (source.registryKey == L"SOFTWARE\\Quendrel\\Pelvaro" && source.registryValue == L"INST_DIR")
        return KnownFolder(Folder::Install);
      if (source.registryKey == L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion" &&
          source.registryValue == L"ProgramFilesDir")
        return KnownFolder(Folder::ProgramFiles);
      // Not a folder of the table, so a changed key or value name appears as text in the failed
      // destination comparison.
      return L"unexpected registry value";
    case PlaceholderSource::Kind::ShellFolder:
      if (source.shellFolderId == 20) return KnownFolder(Folder::Fonts);
      if (source.shellFolderId == 2) return KnownFolder(Folder::Programs);
      return L"shell folder " + std::to_wstring(source.shellFolderId);
  }
  return L"";
}

TEST(ParseCommandLine, EveryRowOfTheTable) {
  for (const auto& c : command_line_cases::Cases()) {
    int calls = 0;
    std::optional<std::wstring> asked;
    const ParsedCommand parsed = ParseCommandLine(c.line, [&](const std::wstring& name) {
      ++calls;
      asked = name;
      return ResolveKnown(name);
    });
    // For the row "a.dll,<*>\Temp" the folder "C:\" is trimmed to "C:" and the suffix "\Temp\"
    // makes it "C:\Temp\". With Folder::None the suffix stands alone.
    const std::wstring expected = text::TrimRight(KnownFolder(c.folder), L'\\') + c.suffix;
    const std::string where = text::ToUtf8(c.line);
    EXPECT_EQ(parsed.fileName, c.fileName) << where;
    EXPECT_EQ(parsed.destinationFolder, expected) << where;
    // Null and empty differ here: the row "<>" has an empty name and still expects one call, while
    // null means no call at all.
    if (c.placeholderName) {
      EXPECT_EQ(calls, 1) << where;
      EXPECT_EQ(asked, std::optional<std::wstring>(c.placeholderName)) << where;
    } else {
      EXPECT_EQ(calls, 0) << where;
    }
  }
}

TEST(ParseCommandLine, FolderOfBackslashesOnlyOrEmptyStartsAtTheRoot) {
  for (const wchar_t* folder : {L"", L"\\", L"\\\\\\"}) {
    const auto resolve = [&](const std::wstring&) { return std::wstring(folder); };
    EXPECT_EQ(ParseCommandLine(L"a.dll,<OSKELMAINDIR>\\Bin", resolve).destinationFolder, L"\\Bin\\");
    EXPECT_EQ(ParseCommandLine(L"a.dll,<OSKELMAINDIR>", resolve).destinationFolder, L"\\");
  }
}

TEST(ShellFolders, NamesAreDistinctAndUnknownNamesFallBackToPrograms) {
  std::set<std::wstring_view> names;
  for (const ShellFolderName& row : kShellFolders) {
    EXPECT_TRUE(names.insert(row.name).second) << text::ToUtf8(std::wstring(row.name));
    EXPECT_EQ(ShellFolderId(row.name), row.id);
    EXPECT_EQ(ClassifyPlaceholder(row.name).kind, PlaceholderSource::Kind::ShellFolder);
  }
  EXPECT_EQ(names.size(), 31u);
  // Names match exactly, including case and blanks. Blanks inside the brackets are gone before the
  // resolver is called, so "CSIDL_FONTS " with its blank can be tested only by classifying it
  // directly.
  for (const wchar_t* other : {L"", L"CSIDL_FONTS ", L"csidl_fonts", L"CSIDL_", L"CSIDL_FONTSX", L"**",
                               L"oskelmaindir", L"PROGRAMFILESDIR "}) {
    const PlaceholderSource source = ClassifyPlaceholder(other);
    EXPECT_EQ(source.kind, PlaceholderSource::Kind::ShellFolder) << text::ToUtf8(other);
    EXPECT_EQ(source.shellFolderId, 2) << text::ToUtf8(other);
  }
}

}  // namespace
