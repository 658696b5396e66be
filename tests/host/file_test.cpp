/*
 * Checks path queries, attribute and time changes, removal, and line reading and appending by
 * their effect on real files. Each test that needs files makes them in its own ScopedTempFolder,
 * so no test depends on what another left behind. What the code under test wrote is read back
 * through the support helpers, so a write and a read that are wrong in the same way cannot hide
 * each other. Tables of rows hold the cases, and a trace or a streamed path names the row that
 * fails.
 */
#include "host/file.h"
#include "host/stdio_file.h"
#include "host/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The kinds compare as numbers: 1 for a file, -1 for a folder, 0 for neither. A trailing backslash
// is harmless after a folder but turns a file's path into 0, and malformed or empty paths must
// give 0 as well.
TEST(PathKind, TellsFilesFromFoldersAndNothing) {
  ScopedTempFolder dir;
  WriteFileBytes(dir / L"a.txt", "x");
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);
  struct Row { std::wstring path; int kind; };
  const Row rows[] = {
      {dir / L"a.txt", 1},
      {dir / L"sub", -1},
      {dir / L"sub\\", -1},
      {dir.Path() + L"\\", -1},
      {L"C:\\", -1},
      {L"C:", -1},
      {dir / L"missing.txt", 0},
      {dir / L"missing\\a.txt", 0},
      {dir / L"a.txt\\", 0},
      {dir / L"bad<name>|.txt", 0},
      {L"", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(static_cast<int>(GetPathKind(r.path)), r.kind) << Narrow(r.path);
}

TEST(FileExists, IsFalseOnlyWhenNothingCanBeNamed) {
  ScopedTempFolder dir;
  WriteFileBytes(dir / L"a.txt", "x");
  WriteFileBytes(dir / L"held.txt", "x");
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);
  // Share mode 0 refuses every other opener, and the handle has to stay open until the rows have
  // run: the held.txt row shows that a file nobody else can open still counts as existing.
  HeldFile held(dir / L"held.txt", GENERIC_READ, 0);
  ASSERT_TRUE(held.Valid());
  // The file is still held without sharing: a second opener is really refused.
  ASSERT_EQ(CreateFileW((dir / L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Read straight after the refused open, before another call can replace the thread's last error.
  // The code also shows that the hold caused the refusal, not a missing file or denied access.
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  struct Row { std::wstring path; bool exists; };
  const Row rows[] = {
      {dir / L"a.txt", true},
      {dir / L"missing.txt", false},
      {dir / L"missing\\a.txt", false},
      {dir / L"sub", true},
      {dir / L"held.txt", true},
  };
  for (const Row& r : rows) EXPECT_EQ(FileExists(r.path), r.exists) << Narrow(r.path);
}

TEST(FileStatus, ClearingReadOnlyKeepsOtherAttributesAndTimes) {
  ScopedTempFolder dir;
  const std::wstring path = dir / L"ro.txt";
  WriteFileBytes(path, "x");
  SetLastWriteTime(path, SampleFileTime());
  // Wine keeps only the read-only and archive bits on this file system; hidden and
  // system need extended attributes.
  SetAttributes(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // As the test user a read-only file really refuses writers, as on Windows.
  ASSERT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

  CFileStatus status;
  ASSERT_TRUE(CFile::GetStatus(path, status));
  // 0x27 covers read-only (0x01), hidden (0x02), system (0x04) and archive (0x20), so other bits
  // the file system may report are ignored. Here the result is 0x21, and 0x20 once read-only is
  // cleared.
  EXPECT_EQ(status.attribute & 0x27, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  status.attribute &= static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
  // The status still carries the time that GetStatus read, so this call passes attributes and time
  // together, on a file that is read-only until it takes effect.
  CFile::SetStatus(path, status);
  EXPECT_EQ(Attributes(path) & 0x27, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  const FILETIME sample = SampleFileTime();
  EXPECT_EQ(CompareFileTime(&*status.modified, &sample), 0);
  const FILETIME after = LastWriteTime(path);
  EXPECT_EQ(CompareFileTime(&after, &sample), 0);

  // Without times, only the attributes change.
  CFileStatus noTimes;
  noTimes.attribute = FILE_ATTRIBUTE_READONLY;
  CFile::SetStatus(path, noTimes);
  // The archive bit is expected although the status passed in holds read-only alone, so the result
  // is 0x21 and not 0x01.
  EXPECT_EQ(Attributes(path) & 0x27, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  const FILETIME still = LastWriteTime(path);
  EXPECT_EQ(CompareFileTime(&still, &sample), 0);

  CFileStatus missing;
  EXPECT_FALSE(CFile::GetStatus(dir / L"missing.txt", missing));
}

TEST(FileRemove, RaisesFileErrorsWithTheSystemCode) {
  ScopedTempFolder dir;
  WriteFileBytes(dir / L"a.txt", "x");
  WriteFileBytes(dir / L"ro.txt", "x");
  SetAttributes(dir / L"ro.txt", FILE_ATTRIBUTE_READONLY);
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);

  CFile::Remove(dir / L"a.txt");
  EXPECT_FALSE(PathExists(dir / L"a.txt"));

  struct Row { std::wstring path; DWORD code; };
  const Row rows[] = {
      {dir / L"sub", ERROR_ACCESS_DENIED},
      {dir / L"ro.txt", ERROR_ACCESS_DENIED},
      {dir / L"missing.txt", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& r : rows) {
    try {
      CFile::Remove(r.path);
      // Reached only when Remove returns without throwing; without it such a row would pass
      // unnoticed.
      ADD_FAILURE() << "no file error for " << Narrow(r.path);
    } catch (const CFileException& e) {
      EXPECT_EQ(e.OsError(), r.code) << Narrow(r.path);
      const std::wstring message = e.ErrorMessage();
      EXPECT_FALSE(message.empty());
      EXPECT_LT(message.size(), CFileException::kMaxMessage);
      // Eight units hold seven characters and the terminator, so the copy must be cut to the
      // message's first seven and still end in a null.
      wchar_t small[8];
      EXPECT_TRUE(e.GetErrorMessage(small, 8));
      EXPECT_EQ(std::wstring(small), message.substr(0, 7));
    }
  }
  EXPECT_TRUE(PathExists(dir / L"sub"));
}

TEST(SystemErrorText, IsTheSystemsTextWithItsLineEnd) {
  const auto text = host::SystemErrorText(ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(text.has_value());
  ASSERT_GE(text->size(), 2u);
  EXPECT_EQ(text->substr(text->size() - 2), L"\r\n");
  // A code the system has no text for gives an empty optional, not an empty string.
  EXPECT_FALSE(host::SystemErrorText(0x2345678).has_value());
}

// Only a line feed ends a line, and a carriage return is dropped only directly before one. Each
// byte becomes the character of the same number, so a UTF-8 signature stays in the text as three
// characters.
TEST(StdioFile, ReadsLinesWithBytePositions) {
  ScopedTempFolder dir;
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::wstring> lines;
    // The byte offset after each line, its line end included: "ab\r\ncd\r\n" gives 4 and 8, and
    // the signature row gives 3 + 1 + 2 = 6.
    std::vector<std::uint64_t> positions;
  };
  const Row rows[] = {
      {"crlf", "ab\r\ncd\r\n", {L"ab", L"cd"}, {4, 8}},
      {"lf", "ab\ncd\n", {L"ab", L"cd"}, {3, 6}},
      {"lone cr", "a\rb\r\n", {L"a\rb"}, {5}},
      {"no final end", "ab\r\ncd", {L"ab", L"cd"}, {4, 6}},
      {"cr at the very end", "ab\r", {L"ab\r"}, {3}},
      {"empty lines", "\r\n\n", {L"", L""}, {2, 3}},
      {"high bytes", "\x80\xff\xe9\n", {L"\u0080\u00ff\u00e9"}, {4}},
      {"utf-8 signature", "\xef\xbb\xbfP\r\n", {L"\u00ef\u00bb\u00bfP"}, {6}},
      {"empty file", "", {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::wstring path = dir / L"lines.txt";
    WriteFileBytes(path, r.bytes);
    CStdioFile file;
    ASSERT_TRUE(file.OpenRead(path));
    EXPECT_EQ(file.Length(), r.bytes.size());
    std::wstring line;
    for (size_t i = 0; i < r.lines.size(); ++i) {
      ASSERT_TRUE(file.ReadLine(line));
      EXPECT_EQ(line, r.lines[i]);
      EXPECT_EQ(file.Position(), r.positions[i]);
    }
    // After the last line, with or without a line end, there is no further empty line; for the
    // empty file this is the first read.
    EXPECT_FALSE(file.ReadLine(line));
    // The next row rewrites the same path, which an open reader would block because it shares with
    // nobody.
    file.Close();
  }
}

TEST(StdioFile, OpenForReadingSharesWithNobody) {
  ScopedTempFolder dir;
  WriteFileBytes(dir / L"a.txt", "x\n");
  CStdioFile file;
  ASSERT_TRUE(file.OpenRead(dir / L"a.txt"));
  // This opener lets others read and write, so its refusal comes from the share mode of the first.
  HeldFile other(dir / L"a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(other.Valid());
  CStdioFile missing;
  EXPECT_FALSE(missing.OpenRead(dir / L"missing.txt"));
}

TEST(StdioFile, AppendsLinesEndingInCrLf) {
  ScopedTempFolder dir;
  const std::wstring path = dir / L"history.txt";
  WriteFileBytes(path, "old");
  CStdioFile file;
  ASSERT_TRUE(file.OpenAppend(path));
  file.SeekToEnd();
  file.WriteString(L"5.1.3#Fix \u00e9\n");
  file.Close();
  EXPECT_EQ(ReadFileBytes(path), "old5.1.3#Fix \xe9\r\n");

  // Created when missing; refused for a read-only file.
  ASSERT_TRUE(file.OpenAppend(dir / L"new.txt"));
  // Every line feed in the text is expanded, not just a final one.
  file.WriteString(L"a\nb\n");
  file.Close();
  EXPECT_EQ(ReadFileBytes(dir / L"new.txt"), "a\r\nb\r\n");
  SetAttributes(dir / L"new.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(file.OpenAppend(dir / L"new.txt"));
}

// The close of a written file is where a network folder reports a write it had only
// accepted. Such a folder is not at hand; the null device is a real file whose flush
// Wine refuses, so it stands in for it where that holds.
TEST(StdioFile, CloseRaisesAFailedFlush) {
  {
    host::UniqueFile probe(CreateFileW(L"\\\\.\\NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(probe.Valid());
    // A flush that succeeds here would give Close no failure to raise, so the test is skipped.
    if (FlushFileBuffers(probe.Get())) GTEST_SKIP() << "the null device's flush succeeds here";
  }
  CStdioFile file;
  ASSERT_TRUE(file.OpenAppend(L"\\\\.\\NUL"));
  file.WriteString(L"5.1.3#Fix\n");
  EXPECT_THROW(file.Close(), CFileException);
  // Close must let go of the file even when it throws; otherwise the second Close would meet the
  // same failure again.
  EXPECT_FALSE(file.IsOpen());
  file.Close();  // released already: nothing more to report
}

}  // namespace
