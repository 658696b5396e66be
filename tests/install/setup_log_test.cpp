#include "install/setup_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScopedTempFolder;
using Opened = CSetupLog::Opened;

// Names in a command list are single-byte text, so a log item can hold any character up
// to U+00FF; a work folder below a user's profile can hold any character at all.
TEST(SetupLog, WritesItemsAndBoxesAsUtf8AndEmptiesAnOldLog) {
  ScopedTempFolder folder;
  const std::wstring path = folder / L"setup.log";
  testing_support::WriteFileBytes(path, "an earlier run's log, longer than this one will be\r\n");

  CSetupLog log;
  ASSERT_EQ(log.Open(path), Opened::Yes);
  log.WriteStatusItem(L"File: Gr\u00FC\u00DFe.txt successful updated !\r\n");
  // Readable while setup still writes it, as an administrator watching the run reads it.
  EXPECT_EQ(ReadFileBytes(path), "File: Gr\xC3\xBC\xC3\x9F" "e.txt successful updated !\r\n");
  log.WriteBox(BoxKind::Error, L"", L"C:\\Users\\\u0416\\\n x");
  log.WriteMarked(L"note", L"two\nlines");
  EXPECT_EQ(ReadFileBytes(path),
            "File: Gr\xC3\xBC\xC3\x9F" "e.txt successful updated !\r\n"
            "[error box] C:\\Users\\\xD0\x96\\\r\n"
            "[error box]  x\r\n"
            "[note] two\r\n[note] lines\r\n");
}

// What stands at the log's path decides whether the run writes there. Every refusal
// leaves what it found byte for byte; beside each, the neighbour that must still work.
TEST(SetupLog, WritesOnlyAPlainFileOfOneName) {
  struct Case {
    const char* name;
    // Prepares the folder and returns the log's path; `keep` holds what must outlive it.
    std::function<std::wstring(const ScopedTempFolder&, std::vector<std::shared_ptr<void>>&)> plant;
    Opened expected;
  };
  const std::string kOther = "someone else's file\r\n";
  const Case cases[] = {
      {"new file", [](const ScopedTempFolder& f, auto&) { return f / L"new.log"; }, Opened::Yes},
      {"missing folder", [](const ScopedTempFolder& f, auto&) { return f / L"missing\\setup.log"; },
       Opened::NotWritable},
      {"folder", [](const ScopedTempFolder& f, auto&) {
         CreateDirectoryW((f / L"dir.log").c_str(), nullptr);
         return f / L"dir.log";
       }, Opened::NotWritable},
      {"hard link", [&](const ScopedTempFolder& f, auto&) {
         testing_support::WriteFileBytes(f / L"other.txt", kOther);
         EXPECT_TRUE(CreateHardLinkW((f / L"hard.log").c_str(), (f / L"other.txt").c_str(), nullptr));
         return f / L"hard.log";
       }, Opened::Link},
      {"link to a file", [&](const ScopedTempFolder& f, auto& keep) {
         testing_support::WriteFileBytes(f / L"other.txt", kOther);
         auto link = std::make_shared<testing_support::UnixSymlink>(f / L"other.txt", f / L"link.log");
         EXPECT_TRUE(link->Valid());
         keep.push_back(link);
         return f / L"link.log";
       }, Opened::Link},
      // Opened without a care, a link to nothing would create its target.
      {"link to nothing", [&](const ScopedTempFolder& f, auto& keep) {
         testing_support::WriteFileBytes(f / L"absent.txt", kOther);
         auto link = std::make_shared<testing_support::UnixSymlink>(f / L"absent.txt", f / L"dangling.log");
         EXPECT_TRUE(link->Valid());
         EXPECT_TRUE(DeleteFileW((f / L"absent.txt").c_str()));
         keep.push_back(link);
         return f / L"dangling.log";
       }, Opened::Link},
      // A folder link on the way (an administrator's own redirection of a logs folder) is
      // no link at the log's name: the log is written there.
      {"folder link on the way", [&](const ScopedTempFolder& f, auto& keep) {
         CreateDirectoryW((f / L"real").c_str(), nullptr);
         auto link = std::make_shared<testing_support::UnixSymlink>(f / L"real", f / L"logs");
         EXPECT_TRUE(link->Valid());
         keep.push_back(link);
         return f / L"logs\\setup.log";
       }, Opened::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempFolder folder;
    std::vector<std::shared_ptr<void>> keep;
    const std::wstring path = c.plant(folder, keep);
    const auto before = testing_support::TreeSnapshot(folder.Path());
    CSetupLog log;
    EXPECT_EQ(log.Open(path), c.expected);
    EXPECT_EQ(log.IsOpen(), c.expected == Opened::Yes);
    log.WriteStatusItem(L"item\r\n");  // harmless without a file
    if (c.expected == Opened::Yes) {
      EXPECT_EQ(ReadFileBytes(path), "item\r\n");
    } else {
      EXPECT_EQ(testing_support::TreeSnapshot(folder.Path()), before) << "a refusal changed what it found";
      EXPECT_FALSE(testing_support::PathExists(folder / L"absent.txt"));
    }
  }
}

// A copy that is refused adds to a log and never empties it.
TEST(SetupLog, AppendingKeepsWhatIsThere) {
  ScopedTempFolder folder;
  const std::wstring path = folder / L"setup.log";
  testing_support::WriteFileBytes(path, "kept\r\n");
  CSetupLog log;
  ASSERT_EQ(log.Open(path, CSetupLog::Mode::Append), Opened::Yes);
  log.WriteStatusItem(L"added\r\n");
  EXPECT_EQ(ReadFileBytes(path), "kept\r\nadded\r\n");
}

}  // namespace
