// The run record's lines: what one run writes, the next reads back as the same step, and
// a line that is cut short or names more than one component of a folder is no step.

#include <gtest/gtest.h>

#include "install/run_record.h"

namespace {

RunStep Replaced() {
  RunStep step;
  step.kind = RunStep::Kind::Replaced;
  step.folder = L"C:\\Program Files (x86)\\Quendrel\\Pelvaro\\Bin";
  step.name = L"render.dll";
  step.backup = L"~render.dll.1.PatchSetupBackup";
  step.newItem = {0x1234abcd, 7, 0xfffffffe, true};
  step.backupItem = {0x1234abcd, 0, 42, true};
  step.before.attribute = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  step.before.created = FILETIME{1, 2};
  step.before.modified = FILETIME{0xffffffff, 0x01d9ffff};
  step.before.size = 5000000000ull;
  return step;
}

TEST(RunRecordLine, ReadsBackAsTheStepItWasWrittenFor) {
  RunStep added;
  added.kind = RunStep::Kind::Added;
  added.folder = L"D:\\Produkt \u00e4";
  added.name = L"neu.dll";
  RunStep history;
  history.kind = RunStep::Kind::History;
  history.folder = L"C:\\P\\Bin";
  history.name = L"Patch.txt";
  history.existed = false;
  RunStep stored = Replaced();
  stored.backup = L"17";
  stored.backupFolder = stored.folder + L"\\~PatchSetup.2.PatchSetupStore\\1";
  RunStep store;
  store.kind = RunStep::Kind::Store;
  store.folder = stored.folder;
  store.name = L"~PatchSetup.2.PatchSetupStore";
  for (const RunStep& step : {Replaced(), added, history, stored, store}) {
    RunStep read;
    ASSERT_TRUE(ParseRecordLine(RecordLineOf(step), read)) << RecordLineOf(step).c_str();
    EXPECT_EQ(RecordLineOf(read), RecordLineOf(step));
    EXPECT_EQ(read.kind, step.kind);
    EXPECT_EQ(read.Path(), step.Path());
    EXPECT_EQ(read.backup, step.backup);
    EXPECT_EQ(read.BackupFolder(), step.BackupFolder());
    EXPECT_TRUE(read.newItem == step.newItem || (!read.newItem.known && !step.newItem.known));
    EXPECT_EQ(read.before.attribute, step.before.attribute);
    EXPECT_EQ(read.before.size, step.before.size);
    EXPECT_EQ(read.before.modified.has_value(), step.before.modified.has_value());
    EXPECT_EQ(read.existed, step.existed);
  }
}

// A record that the release before stores wrote: twelve fields, its backups beside the
// old files.
TEST(RunRecordLine, ALineWithoutAStoreFieldIsABackupBesideTheOldFile) {
  std::wstring line = RecordLineOf(Replaced());
  line.erase(line.find_last_of(L'\t'));
  RunStep read;
  ASSERT_TRUE(ParseRecordLine(line, read));
  EXPECT_EQ(read.backup, L"~render.dll.1.PatchSetupBackup");
  EXPECT_EQ(read.BackupFolder(), Replaced().folder);
}

TEST(RunRecordLine, ALineThatIsNoStepOfOursIsRefused) {
  const std::wstring whole = RecordLineOf(Replaced());
  RunStep ignored;
  ASSERT_TRUE(ParseRecordLine(whole, ignored));
  const auto withField = [&](size_t index, const std::wstring& value) {
    std::wstring line = whole;
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = line.find(L'\t', start) + 1;
    const size_t end = line.find(L'\t', start);
    return line.replace(start, (end == std::wstring::npos ? line.size() : end) - start, value);
  };
  const std::wstring refused[] = {
      whole.substr(0, whole.size() - 2),   // cut short by the end of a process
      whole + L"\textra",                   // a field more
      withField(0, L"deleted"),             // a kind of step there is not
      withField(2, L"..\\win.ini"),         // a name that reaches out of its folder
      withField(2, L".."),
      withField(3, L"sub\\~x.1.PatchSetupBackup"),
      withField(2, L""),
      withField(4, L"1234abcd.7"),          // an identity cut short
      withField(6, L"256"),                 // attributes beyond a byte
      withField(9, L"12x"),
      withField(11, L"2"),
      // a backup's folder that is no part of a store in the step's own folder
      withField(12, L"C:\\Windows\\System32"),
      withField(12, Replaced().folder),
      withField(12, Replaced().folder + L"\\~PatchSetup.1.PatchSetupStore"),
      withField(12, Replaced().folder + L"\\~PatchSetup.1.PatchSetupStore\\.."),
      withField(12, Replaced().folder + L"\\~PatchSetup.1.PatchSetupStore\\1\\2"),
      withField(12, Replaced().folder + L"\\Sub\\1"),
      withField(12, Replaced().folder + L"x\\~PatchSetup.1.PatchSetupStore\\1"),
      // a store that is not named as one
      withField(0, L"store"),
      withField(2, L"~PatchSetup.x.PatchSetupStore").replace(0, 8, L"store"),
  };
  for (const std::wstring& line : refused) EXPECT_FALSE(ParseRecordLine(line, ignored)) << std::string(line.begin(), line.end());
}

}  // namespace
