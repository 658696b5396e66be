// The reader's contract beyond the archive format: names, what passes through, and
// which failures of the writer make an extraction false.

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/zip_exception.h"
#include "core/zip_paths.h"
#include "core/zip_reader.h"
#include "zip_builder.h"
#include "zip_test_support.h"

namespace {

using ziptest::Build;
using ziptest::Member;

Member File(std::string name, std::string data = "some data\n") {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

std::unique_ptr<zip::IZipSource> Source(const std::vector<Member>& members) {
  return std::make_unique<zip::MemoryZipSource>(Build(members).bytes);
}

TEST(ZipNames, AreDecodedOnceAtOpeningWithSeparatorsTurned) {
  zip::CZipReader reader;
  reader.Open(Source({File("sub/\x81" "ber.dll"), File("a\\b/c.txt"), File("plain.txt")}));
  EXPECT_EQ(L"sub\\\u00FCber.dll", reader.GetEntryName(0));  // 0x81 is u-umlaut in code page 437
  EXPECT_EQ(L"a\\b\\c.txt", reader.GetEntryName(1));
  EXPECT_EQ(L"plain.txt", reader.GetEntryName(2));
}

TEST(ZipNames, GoThroughTheHostsDecoder) {
  // Stands for the host's OEM-to-ANSI path: whatever it makes of the bytes is the name.
  zip::CZipReader reader([](std::string_view bytes) { return std::wstring(bytes.size(), L'x'); });
  reader.Open(Source({File("ab/cd")}));
  EXPECT_EQ(L"xxxxx", reader.GetEntryName(0));
}

TEST(ZipNames, TargetPathDropsDrivePrefixAndLeadingBackslashesOnly) {
  struct Row {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* target;
  } rows[] = {
      {L"C:\\T\\W\\", L"a.dll", L"C:\\T\\W\\a.dll"},
      {L"C:\\T\\W\\\\\\", L"sub\\a.dll", L"C:\\T\\W\\sub\\a.dll"},
      {L"C:\\T\\W", L"D:\\x\\a.dll", L"C:\\T\\W\\x\\a.dll"},
      {L"C:\\T\\W\\", L"\\\\\\a.dll", L"C:\\T\\W\\a.dll"},
      {L"C:\\T\\W\\", L"1:a.dll", L"C:\\T\\W\\1:a.dll"},  // not a drive
  };
  for (const Row& r : rows) EXPECT_EQ(r.target, zip::TargetPath(r.folder, r.name)) << text::ToUtf8(r.name);
}

// A command's file name is refused only where the work folder joined with it would lie
// outside that folder or be the folder itself (nullptr: refused).
TEST(ZipNames, CommandNamesFoldBelowTheFolderOrAreRefused) {
  struct Row {
    const wchar_t* name;
    const wchar_t* folded;
  } rows[] = {
      {L"a.dll", L"a.dll"},
      {L"\\readme.txt", L"readme.txt"},
      {L"Bin\\..\\readme.txt", L"readme.txt"},
      {L"Bin/./sub//a.dll", L"Bin\\sub\\a.dll"},
      {L"..\\readme.txt", nullptr},
      {L"Bin\\..\\..\\readme.txt", nullptr},
      {L"", nullptr},
      {L".", nullptr},
      {L"Bin\\..", nullptr},
      {L"Bin\\NUL", nullptr},  // the system reads it as the device, outside any folder
      {L"Bin\\nul. ", nullptr},
      {L"a\x01.dll", nullptr},
      // The system's path rules, as GetFullPathNameW applies them: the last component
      // loses its trailing dots and blanks, an inner one a single trailing dot.
      {L"render.dll ", L"render.dll"},
      {L"render.dll.", L"render.dll"},
      {L"render.dll . .", L"render.dll"},
      {L"my file.dll", L"my file.dll"},
      {L"Bin.\\a.dll", L"Bin\\a.dll"},
      {L"Bin..\\a.dll", L"Bin.\\a.dll"},
      {L"Bin \\a.dll", L"Bin \\a.dll"},
      {L"Bin \\", L"Bin "},
      {L"Bin\\.. ", L"Bin"},  // not "..": the blank makes it a name, which then folds away
      {L"...\\a.dll", nullptr},  // the system would pass on a ".." of its own
      {L" ", nullptr},
  };
  for (const Row& r : rows) {
    const std::optional<std::wstring> folded = zip::FoldNameBelowFolder(r.name);
    if (r.folded)
      EXPECT_EQ(folded, std::optional<std::wstring>(r.folded)) << text::ToUtf8(r.name);
    else
      EXPECT_FALSE(folded) << text::ToUtf8(r.name);
  }
}

TEST(ZipExtract, WriterFileErrorsPassThroughUntouched) {
  zip::CZipReader reader;
  reader.Open(Source({File("a.dll")}));
  ziptest::MemoryWriter readOnly;
  readOnly.readOnly.insert(L"W\\a.dll");
  EXPECT_THROW(reader.Extract(0, L"W\\", readOnly), ziptest::FakeFileError);
  ziptest::MemoryWriter failingWrite;
  failingWrite.failWrite = true;
  EXPECT_THROW(reader.Extract(0, L"W\\", failingWrite), ziptest::FakeFileError);
  // The reader is still usable afterwards.
  ziptest::MemoryWriter ok;
  EXPECT_TRUE(reader.Extract(0, L"W\\", ok));
}

TEST(ZipExtract, SourceReadErrorsPassThroughUntouched) {
  struct Broken : zip::MemoryZipSource {
    using MemoryZipSource::MemoryZipSource;
    bool fail = false;
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
      if (fail) throw ziptest::FakeFileError{L"Patch.zip"};
      return MemoryZipSource::ReadAt(offset, buffer, n);
    }
  };
  auto source = std::make_unique<Broken>(Build({File("a.dll")}).bytes);
  Broken* raw = source.get();
  zip::CZipReader reader;
  reader.Open(std::move(source));
  raw->fail = true;
  ziptest::MemoryWriter writer;
  EXPECT_THROW(reader.Extract(0, L"W\\", writer), ziptest::FakeFileError);
}

TEST(ZipExtract, TimesOrAttributesNotSetMakeItFalseAfterWriting) {
  for (int which = 0; which < 2; ++which) {
    zip::CZipReader reader;
    reader.Open(Source({File("a.dll")}));
    ziptest::MemoryWriter writer;
    (which == 0 ? writer.failTimes : writer.failAttributes) = true;
    EXPECT_FALSE(reader.Extract(0, L"W\\", writer));
    EXPECT_EQ("some data\n", writer.files.at(L"W\\a.dll").data);
  }
}

// Times and attributes go through the file while it is still open, so that finishing
// a file costs no second open; a short or damaged file gets neither.
TEST(ZipExtract, OnlyAnIntactFileIsFinishedAndBeforeItIsClosed) {
  Member damaged = File("bad.dll");
  damaged.crc = 0x12345678;
  Member storedShort = File("short.dll");
  storedShort.method = 0;
  storedShort.size = 100;
  struct Row {
    Member member;
    bool extracted;
  };
  for (const Row& row : {Row{File("a.dll"), true}, Row{storedShort, false}, Row{damaged, false}}) {
    zip::CZipReader reader;
    reader.Open(Source({row.member}));
    ziptest::MemoryWriter writer;
    bool result = false;
    try {
      result = reader.Extract(0, L"W\\", writer);
    } catch (const CZipException&) {
    }
    const ziptest::WrittenFile& f = writer.files.at(L"W\\" + text::FromUtf8(row.member.name));
    EXPECT_EQ(row.extracted, result) << row.member.name;
    EXPECT_TRUE(f.closed) << row.member.name;
    EXPECT_EQ(row.extracted, f.timesSet) << row.member.name;
    EXPECT_EQ(row.extracted ? 0x20 : -1, f.attributes) << row.member.name;
    EXPECT_FALSE(f.finishedAfterClose) << row.member.name;
  }
}

// Setting room aside pays for a large entry only; for small ones it costs more time
// than it saves.
TEST(ZipExtract, RoomIsSetAsideOnlyForLargeEntries) {
  const std::size_t large = static_cast<std::size_t>(zip::CZipReader::kReserveFrom);
  zip::CZipReader reader;
  reader.Open(Source({File("small.dll", std::string(large - 1, 'x')), File("large.dll", std::string(large, 'x'))}));
  ziptest::MemoryWriter writer;
  ASSERT_TRUE(reader.Extract(0, L"W\\", writer));
  ASSERT_TRUE(reader.Extract(1, L"W\\", writer));
  EXPECT_EQ(0u, writer.files.at(L"W\\small.dll").reserved);
  EXPECT_EQ(large, writer.files.at(L"W\\large.dll").reserved);
}

TEST(ZipExtract, FolderEntryIsTrueEvenWhenTheFolderCannotBeMade) {
  Member folder = File("bin/", "");
  folder.attributes = 0x10;
  zip::CZipReader reader;
  reader.Open(Source({folder}));
  ziptest::MemoryWriter writer;
  writer.failFolders = true;
  EXPECT_TRUE(reader.Extract(0, L"W\\", writer));
}

TEST(ZipExtract, FolderBitWithoutTrailingSeparatorMakesAFolder) {
  Member folder = File("bin", "");
  folder.attributes = 0x12;
  zip::CZipReader reader;
  reader.Open(Source({folder}));
  ziptest::MemoryWriter writer;
  EXPECT_TRUE(reader.Extract(0, L"W\\", writer));
  EXPECT_TRUE(writer.files.empty());
  EXPECT_EQ(0x02, writer.folderAttributes.at(L"W\\bin"));
}

TEST(ZipExtract, CloseReleasesTheSourceOnce) {
  struct Counting : zip::MemoryZipSource {
    using MemoryZipSource::MemoryZipSource;
    int* closes;
    void Close() override { ++*closes; }
  };
  int closes = 0;
  auto source = std::make_unique<Counting>(Build({}).bytes);
  source->closes = &closes;
  zip::CZipReader reader;
  reader.Open(std::move(source));
  EXPECT_EQ(0, reader.GetCount());
  reader.Close();
  reader.Close();
  EXPECT_EQ(1, closes);
}

}  // namespace
