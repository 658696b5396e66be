// The command list read from real files through the host's text file: the same table
// of files as the reader's own test, and the file held open without sharing.
#include "install/command_list.h"

#include <gtest/gtest.h>

#include "../core/command_list_cases.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A prepared work folder, as the run holds it.
struct Work {
  ScopedTempFolder root;
  CWorkFolder folder;
  Work() { folder.Prepare(root / L"work\\"); }
  std::wstring operator/(const std::wstring& name) const { return root / (L"work\\" + name); }
};

TEST(CommandList, ReadsEachFileOfTheTableAsExpected) {
  Work folder;
  for (const auto& c : command_list_cases::Cases()) {
    const std::wstring path = folder / L"Patch.txt";
    WriteFileBytes(path, c.bytes);
    CCommandList list;
    ASSERT_TRUE(list.Open(path, folder.folder)) << c.name;
    EXPECT_EQ(command_list_cases::Transcript(list), command_list_cases::WithoutTableEntries(c.transcript)) << c.name;
    list.Close();
  }
}

TEST(CommandList, HoldsTheFileWithoutSharingUntilClosed) {
  Work folder;
  const std::wstring path = folder / L"Patch.txt";
  WriteFileBytes(path, "-----\r\n");
  CCommandList list;
  ASSERT_TRUE(list.Open(path, folder.folder));
  {
    HeldFile reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_FALSE(reader.Valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  list.Close();
  HeldFile reader(path, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_TRUE(reader.Valid());
}

TEST(CommandList, OpenFailsForWhatCannotBeReadAlone) {
  Work folder;
  const std::wstring held = folder / L"held.txt";
  WriteFileBytes(held, "-----\r\n");
  HeldFile other(held, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(other.Valid());
  WriteFileBytes(folder / L"Sub\\x.txt", "");
  const std::wstring paths[] = {folder / L"missing.txt", folder / L"Sub", held};
  for (const std::wstring& path : paths) {
    CCommandList list;
    EXPECT_FALSE(list.Open(path, folder.folder)) << Narrow(path);
  }
}

// A same-user process swapped the extracted command list for a link to its own.
TEST(CommandList, ACommandListReachedThroughALinkIsAFileError) {
  Work folder;
  WriteFileBytes(folder.root / L"mine.txt", "-----\r\n");
  UnixSymlink swapped(folder.root / L"mine.txt", folder / L"Patch.txt");
  if (!swapped.Valid()) GTEST_SKIP() << "needs Wine";
  CCommandList list;
  EXPECT_THROW(list.Open(folder / L"Patch.txt", folder.folder), CFileException);
}

}  // namespace
