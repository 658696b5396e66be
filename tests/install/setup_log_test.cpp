#include "install/setup_log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScopedTempFolder;

// Names in a command list are single-byte text, so a log item can hold any character up
// to U+00FF; a work folder below a user's profile can hold any character at all.
TEST(SetupLog, WritesItemsAndBoxesAsUtf8AndEmptiesAnOldLog) {
  ScopedTempFolder folder;
  const std::wstring path = folder / L"setup.log";
  testing_support::WriteFileBytes(path, "an earlier run's log, longer than this one will be\r\n");

  CSetupLog log;
  ASSERT_TRUE(log.Open(path));
  log.WriteStatusItem(L"File: Gr\u00FC\u00DFe.txt successful updated !\r\n");
  // Readable while setup still writes it, as an administrator watching the run reads it.
  EXPECT_EQ(ReadFileBytes(path), "File: Gr\xC3\xBC\xC3\x9F" "e.txt successful updated !\r\n");
  log.WriteBox(BoxKind::Error, L"", L"C:\\Users\\\u0416\\\n x");
  EXPECT_EQ(ReadFileBytes(path),
            "File: Gr\xC3\xBC\xC3\x9F" "e.txt successful updated !\r\n"
            "[error box] C:\\Users\\\xD0\x96\\\r\n"
            "[error box]  x\r\n");
}

TEST(SetupLog, RefusesAPathThatCannotBeCreated) {
  ScopedTempFolder folder;
  CSetupLog log;
  EXPECT_FALSE(log.Open(folder / L"missing\\setup.log"));
  EXPECT_FALSE(log.Open(folder.Path()));  // a folder
  EXPECT_FALSE(log.IsOpen());
  log.WriteStatusItem(L"nowhere\r\n");  // harmless without a file
}

}  // namespace
