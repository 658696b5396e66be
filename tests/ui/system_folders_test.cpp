// The wizard's start-up values, from the answers the system gives (or fails to give).

#include "ui/system_folders.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(WorkFolder, IsBelowTheTemporaryFolderWithExactlyOneTrailingBackslash) {
  struct Case {
    std::optional<std::wstring> temp;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\ann\\AppData\\Local\\Temp\\", L"C:\\Users\\ann\\AppData\\Local\\Temp\\PelvaroPatch\\"},
      {L"D:\\tmp", L"D:\\tmp\\PelvaroPatch\\"},
      {L"C:\\", L"C:\\PelvaroPatch\\"},
      {std::nullopt, L"C:\\temp\\PelvaroPatch\\"},
  };
  for (const Case& c : cases) {
    const std::wstring folder = WorkFolderFrom(c.temp);
    EXPECT_EQ(folder, c.expected);
    // The last two characters must not both be backslashes; the folder name before them keeps the
    // text long enough for size() - 2.
    EXPECT_NE(folder.substr(folder.size() - 2), L"\\\\");
  }
}

TEST(SystemDrive, IsTheFirstTwoCharactersOrTheFallbackWithBackslash) {
  EXPECT_EQ(SystemDriveFrom(L"C:\\Windows\\system32\\spool\\drivers\\color"), L"C:");
  EXPECT_EQ(SystemDriveFrom(L"\\\\server\\share\\color"), L"\\\\");  // whatever they are
  EXPECT_EQ(SystemDriveFrom(std::nullopt), L"C:\\");
}

TEST(SystemDrive, TheQueriesAnswerOnThisMachine) {
  EXPECT_EQ(QuerySystemDrive().size(), 2u) << "the colour folder is readable here";
  const std::wstring work = QueryWorkFolder();
  EXPECT_TRUE(work.ends_with(L"\\PelvaroPatch\\"));
  // This tells the fallback apart only where the real temporary folder is not C:\temp.
  EXPECT_NE(work, L"C:\\temp\\PelvaroPatch\\") << "the temporary folder is readable here";
}

TEST(IconOrigin, CentresAndTruncatesTowardZero) {
  struct Case {
    int client, icon, expected;
  };
  // Client 101 gives (101 - 32 + 1) / 2 = 35 exactly, while 100 gives 69 / 2, cut to 34.
  const Case cases[] = {{0, 32, -15}, {32, 32, 0}, {100, 32, 34}, {101, 32, 35}, {1, 32, -15}};
  for (const Case& c : cases) {
    const IconOrigin at = CenteredIconOrigin(c.client, c.client, c.icon, c.icon);
    EXPECT_EQ(at.x, c.expected) << "client " << c.client;
    EXPECT_EQ(at.y, c.expected) << "client " << c.client;
  }
}

}  // namespace
}  // namespace ui
