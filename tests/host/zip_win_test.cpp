// The ZIP reader's Windows files: the package's sharing, the entry writer's refusals,
// times and attributes, and the code page conversion of names.
#include "host/zip_win.h"

#include <gtest/gtest.h>

#include "../core/zip_builder.h"
#include "../core/zip_name_cases.h"
#include "core/zip_reader.h"
#include "host/file.h"
#include "test_support.h"

using namespace testing_support;

namespace {

TEST(ZipSource, OthersMayReadThePackageButNotWriteIt) {
  ScopedTempFolder folder;
  const std::wstring path = folder / L"Patch.zip";
  WriteFileBytes(path, "0123456789");
  auto source = host::OpenZipSource(path);
  EXPECT_EQ(10u, source->Size());
  char bytes[8] = {};
  EXPECT_EQ(4u, source->ReadAt(6, bytes, sizeof bytes));  // short only where the file ends
  EXPECT_EQ("6789", std::string(bytes, 4));
  {
    HeldFile reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_TRUE(reader.Valid());
    HeldFile writer(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(writer.Valid());
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  }
  source->Close();
  HeldFile writer(path, GENERIC_WRITE, FILE_SHARE_READ);
  EXPECT_TRUE(writer.Valid());
}

TEST(ZipSource, OpenRaisesTheFileError) {
  ScopedTempFolder folder;
  const std::wstring written = folder / L"written.zip";
  WriteFileBytes(written, "x");
  HeldFile other(written, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(other.Valid());
  CreateDirectoryW((folder / L"Patch.zip").c_str(), nullptr);
  const struct {
    std::wstring path;
    DWORD error;
  } rows[] = {{folder / L"missing.zip", ERROR_FILE_NOT_FOUND},
              {folder / L"Patch.zip", ERROR_ACCESS_DENIED},
              {written, ERROR_SHARING_VIOLATION}};
  for (const auto& r : rows) {
    try {
      host::OpenZipSource(r.path);
      ADD_FAILURE() << Narrow(r.path) << " opened";
    } catch (const CFileException& e) {
      EXPECT_EQ(r.error, e.OsError()) << Narrow(r.path);
    }
  }
}

TEST(ZipWriter, CreatesOrTruncatesButRefusesAReadOnlyFile) {
  ScopedTempFolder folder;
  host::WinEntryWriter writer;
  ASSERT_TRUE(writer.CreateFolders(folder / L"a\\b\\c"));
  const std::wstring path = folder / L"a\\b\\c\\x.dll";
  WriteFileBytes(path, "old content that is longer");
  auto file = writer.CreateOrTruncate(path);
  file->Write("new", 3);
  file->Close();
  EXPECT_EQ("new", ReadFileBytes(path));

  SetAttributes(path, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
  try {
    writer.CreateOrTruncate(path);
    ADD_FAILURE() << "a read-only file was opened for writing";
  } catch (const CFileException& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), e.OsError());
  }
  EXPECT_EQ("new", ReadFileBytes(path));
}

// A file handed on for its flush stays open as the writer held it (nobody else may open
// it) until Wait has returned; a flush that fails (a handle that may not write) makes
// Wait false, and every file is closed all the same.
TEST(ZipWriter, FilesFlushedBehindAreClosedOnceWaitReturns) {
  ScopedTempFolder folder;
  host::CFlushBehind flushBehind;
  host::WinEntryWriter writer(nullptr, {}, &flushBehind);
  std::vector<std::wstring> paths;
  for (int i = 0; i < 20; ++i) {
    paths.push_back(folder / (L"f" + std::to_wstring(i) + L".dll"));
    auto file = writer.CreateOrTruncate(paths.back());
    file->Write("content", 7);
    file->Close();
  }
  EXPECT_TRUE(flushBehind.Wait());
  for (const std::wstring& path : paths) {
    {
      HeldFile alone(path, GENERIC_READ | DELETE, 0);
      EXPECT_TRUE(alone.Valid()) << Narrow(path) << " still open: " << GetLastError();
    }
    EXPECT_EQ("content", ReadFileBytes(path));
  }

  host::UniqueFile readOnly(CreateFileW(paths[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(readOnly);
  flushBehind.Add(std::move(readOnly));
  EXPECT_FALSE(flushBehind.Wait());
  HeldFile alone(paths[0], GENERIC_READ | DELETE, 0);
  EXPECT_TRUE(alone.Valid()) << GetLastError();
}

// A large file is flushed part-way while it is written, through copies of its handle:
// none of them may outlive the flush, and the writing handle must go on working.
TEST(ZipWriter, LargeFileFlushedWhileWrittenIsWholeAndClosedOnceWaitReturns) {
  ScopedTempFolder folder;
  host::CFlushBehind flushBehind;
  host::WinEntryWriter writer(nullptr, {}, &flushBehind);
  const std::wstring path = folder / L"large.bin";
  std::string piece(65535, 'x');
  constexpr int kPieces = 1200;  // about 75 MiB: flushed part-way twice at least
  {
    auto file = writer.CreateOrTruncate(path);
    for (int i = 0; i < kPieces; ++i) {
      piece[0] = static_cast<char>('a' + i % 26);
      file->Write(piece.data(), piece.size());
    }
    file->Close();
  }
  EXPECT_TRUE(flushBehind.Wait());
  {
    HeldFile alone(path, GENERIC_READ | DELETE, 0);
    EXPECT_TRUE(alone.Valid()) << "still open: " << GetLastError();
  }
  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(piece.size() * kPieces, bytes.size());
  EXPECT_EQ('a' + (kPieces - 1) % 26, bytes[piece.size() * (kPieces - 1)]);

  // Asked directly: the copy is flushed and closed, the handle it was made from stays.
  host::UniqueFile open(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(open);
  EXPECT_TRUE(flushBehind.FlushSoFarIfIdle(open.Get()));
  EXPECT_TRUE(flushBehind.Wait());
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(open.Get(), "y", 1, &put, nullptr)) << GetLastError();
  open.Reset();
  HeldFile alone(path, GENERIC_READ | DELETE, 0);
  EXPECT_TRUE(alone.Valid()) << "a copy still open: " << GetLastError();
}

// Through the handle that wrote the file, before it is closed: what the file keeps
// after the close is what counts.
TEST(ZipWriter, FileKeepsTheStoredTimeAsLocalTimeAndTheStoredAttributes) {
  ScopedTempFolder folder;
  host::WinEntryWriter writer;
  const std::wstring path = folder / L"x.dll";
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  const std::uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15, time = (10 << 11) | (20 << 5) | 15;
  {
    auto file = writer.CreateOrTruncate(path);
    file->Write("x", 1);
    ASSERT_TRUE(file->SetTimes(date, time));
    ASSERT_TRUE(file->SetAttributes(0x21));
    file->Close();
  }

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), data.dwFileAttributes);
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  EXPECT_EQ(2021, local.wYear);
  EXPECT_EQ(6, local.wMonth);
  EXPECT_EQ(15, local.wDay);
  EXPECT_EQ(10, local.wHour);
  EXPECT_EQ(20, local.wMinute);
  EXPECT_EQ(30, local.wSecond);
  // Creation time is not checked: on the Unix file systems under Wine it cannot be set.
  EXPECT_GE(CompareFileTime(&data.ftLastAccessTime, &before), 0);
  EXPECT_EQ("x", ReadFileBytes(path));

  auto other = writer.CreateOrTruncate(folder / L"y.dll");
  EXPECT_FALSE(other->SetTimes(((2021 - 1980) << 9) | (13 << 5) | 1, time)) << "month 13";
  other->Close();
}

// A new file has some attributes already, and the handle is only used where they
// differ: each stored set must come out as setting it by name gives (Wine reports the
// archive bit on every file and keeps no system bit, so read-only and hidden tell the
// rows apart here).
TEST(ZipWriter, FileEndsWithTheStoredAttributesAsSettingThemByNameGives) {
  ScopedTempFolder folder;
  host::WinEntryWriter writer;
  const struct {
    std::uint8_t stored;
    DWORD bits;  // of read-only and hidden
  } rows[] = {{0x20, 0}, {0x00, 0}, {0x01, FILE_ATTRIBUTE_READONLY}, {0x22, FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& r : rows) {
    const std::wstring name = std::to_wstring(r.stored);
    const std::wstring byHandle = folder / (L"h" + name), byName = folder / (L"n" + name);
    for (const std::wstring& path : {byHandle, byName}) {
      auto file = writer.CreateOrTruncate(path);
      file->Write("x", 1);
      if (path == byHandle) {
        ASSERT_TRUE(file->SetAttributes(r.stored));
      }
      file->Close();
    }
    ASSERT_TRUE(writer.SetAttributes(byName, r.stored));
    EXPECT_EQ(Attributes(byName), Attributes(byHandle)) << "stored " << int(r.stored);
    EXPECT_EQ(r.bits, Attributes(byHandle) & 0x03) << "stored " << int(r.stored);
  }
}

// Each refused name as the installer reads it (the system's code pages) and would
// write it (real folders): not written, and nothing in or around the work folder
// changed, though the names would reach the folder's parent, a device or a stream.
TEST(ZipNames, RefusedNamesTouchNothingAroundTheWorkFolder) {
  ScopedTempFolder root, packages;
  const std::wstring work = root / L"work\\";
  WriteFileBytes(root / L"evil.dll", "outside");
  WriteFileBytes(work + L"readme.txt", "mine");
  WriteFileBytes(work + L"a.dll", "mine too");
  const auto before = TreeSnapshot(root.Path());
  ASSERT_EQ(4u, before.size());  // the two folders' contents and the work folder itself

  host::WinEntryWriter writer;
  for (const zipcases::RefusedName& n : zipcases::RefusedNames()) {
    SCOPED_TRACE(n.what);
    ziptest::Member m;
    m.name = n.stored;
    m.data = "evil";
    const std::wstring package = packages / L"Patch.zip";
    WriteFileBytes(package, ziptest::Build({m}).bytes);
    zip::CZipReader reader(host::DecodeOemName);
    reader.Open(host::OpenZipSource(package));
    EXPECT_EQ(static_cast<int>(n.fault), static_cast<int>(zip::CheckEntryName(reader.GetEntryName(0))));
    try {
      EXPECT_FALSE(reader.Extract(0, work, writer));
    } catch (const CFileException& e) {
      ADD_FAILURE() << "file error " << e.OsError();
    }
    reader.Close();
  }
  EXPECT_EQ(before, TreeSnapshot(root.Path()));
}

TEST(ZipNames, OemBytesComeOutThroughTheAnsiCodePage) {
  if (GetOEMCP() != 437 || GetACP() != 1252) GTEST_SKIP() << "needs OEM 437 and ANSI 1252";
  EXPECT_EQ(L"sub/\u00FCber.dll", host::DecodeOemName("sub/\x81" "ber.dll"));
  // A box-drawing character has no place in 1252: the system's best fit stands in.
  EXPECT_EQ(L"-", host::DecodeOemName("\xC4"));
}

}  // namespace
