// The reader on archives that Info-ZIP's zip and Python's zipfile made (see
// make_zip_fixtures.py): every entry with its outcome, content, time and attributes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/text.h"
#include "core/zip_exception.h"
#include "core/zip_reader.h"
#include "zip_test_support.h"

namespace {

// Date and time that the file entries are expected to carry, packed as MS-DOS fields: the year
// counted from 1980, the seconds halved.
constexpr std::uint16_t kStampDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
constexpr std::uint16_t kStampTime = (10 << 11) | (20 << 5) | (30 / 2);

std::string ReadFixture(const std::string& name) {
  // PS_ZIP_FIXTURES is a macro from the build that names the fixture folder.
  const std::string path = std::string(PS_ZIP_FIXTURES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  // Throwing with the path tells an absent fixture apart from a reader that fails on its content.
  if (!in) throw std::runtime_error("missing fixture " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// kRefused means Extract returns false and writes no file, without an exception.
enum Kind { kFile, kFolder, kRefused };

struct Expected {
  const char* name;  // as stored
  Kind kind;
  int lines;       // of EntryContent, for files
  int attributes;  // MS-DOS bits given to the file or folder
};

struct Fixture {
  const char* archive;
  std::vector<Expected> entries;
};

// The rows follow the order of the entries in the archive, because the test pairs them by index. A
// name may occur twice, as twice.txt does with one line and then two.
std::vector<Fixture> Fixtures() {
  return {
      {"infozip.zip",
       {{"stored.bin", kFile, 5000, 0},
        {"deflated.txt", kFile, 45000, 0},
        {"readonly.txt", kFile, 3, 0x01},
        {"sub/", kFolder, 0, 0},
        {"sub/inner.txt", kFile, 20, 0},
        {"sub/deeper/", kFolder, 0, 0},
        {"sub/deeper/leaf.txt", kFile, 2, 0},
        {"emptydir/", kFolder, 0, 0}}},
      {"encrypted.zip", {{"plain.txt", kFile, 4, 0}, {"secret.txt", kRefused, 0, 0}}},
      {"piped.zip", {{"deflated.txt", kFile, 45000, 0}, {"readonly.txt", kFile, 3, 0x01}}},
      {"python.zip",
       {{"Patch.txt", kFile, 10, 0x20},
        {"big.dat", kFile, 120000, 0x20},
        {"ro.dll", kFile, 5, 0x21},
        {"hidden.dll", kFile, 5, 0x22},
        {"withbit/", kFolder, 0, 0},
        {"nobit/", kFolder, 0, 0},
        {"nobit/file.txt", kFile, 7, 0x20},
        {"twice.txt", kFile, 1, 0x20},
        {"twice.txt", kFile, 2, 0x20}}},
      {"python_stream.zip", {{"a.txt", kFile, 50, 0x20}, {"b.bin", kFile, 3, 0x20}}},
      {"empty.zip", {}},
  };
}

// The stored name below "W", separators turned, a folder's final separator dropped.
std::wstring Target(const char* stored) {
  std::wstring path = L"W\\" + text::FromUtf8(stored);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // "sub/" becomes "W\sub\" and then "W\sub", the form in which the writer's folders are looked
  // up.
  return text::TrimRight(path, L'\\');
}

class MadeByOthers : public testing::TestWithParam<Fixture> {};

TEST_P(MadeByOthers, ExtractsEveryEntryAsStored) {
  const Fixture& f = GetParam();
  zip::CZipReader reader;
  reader.Open(std::make_unique<zip::MemoryZipSource>(ReadFixture(f.archive)));
  // Must stop the test on a mismatch, since the loop indexes the expected entries by the reader's
  // count.
  ASSERT_EQ(static_cast<int>(f.entries.size()), reader.GetCount());
  for (int i = 0; i < reader.GetCount(); ++i) {
    const Expected& e = f.entries[static_cast<size_t>(i)];
    SCOPED_TRACE(e.name);
    std::wstring stored = text::FromUtf8(e.name);
    for (wchar_t& c : stored)
      if (c == L'/') c = L'\\';
    // The entry name keeps a folder's final separator, so "sub/" is expected as "sub\", unlike the
    // target path below.
    EXPECT_EQ(stored, reader.GetEntryName(i));

    // A fresh writer per entry keeps results apart: the second twice.txt does not meet the first,
    // and a folder found here was made by this very extraction.
    ziptest::MemoryWriter writer;
    const bool ok = reader.Extract(i, L"W\\", writer);
    const std::wstring target = Target(e.name);
    switch (e.kind) {
      case kRefused:
        EXPECT_FALSE(ok);
        EXPECT_TRUE(writer.files.empty());
        break;
      case kFolder:
        EXPECT_TRUE(ok);
        EXPECT_TRUE(writer.files.empty());
        EXPECT_EQ(1u, writer.folders.count(target));
        // Reached only for folders; at() throws if the folder is absent, which fails the test as
        // well.
        EXPECT_EQ(e.attributes, writer.folderAttributes.at(target));
        break;
      case kFile: {
        EXPECT_TRUE(ok);
        // Asserted, because the lookup on the next line needs the file to be there.
        ASSERT_EQ(1u, writer.files.count(target));
        const ziptest::WrittenFile& w = writer.files.at(target);
        const std::string name = e.name;
        // The expected content is generated again from the stored name and the line count, so no
        // copy of it is kept beside the archive.
        EXPECT_EQ(ziptest::EntryContent(name, e.lines), w.data);
        EXPECT_TRUE(w.closed);
        EXPECT_EQ(kStampDate, w.dosDate);
        EXPECT_EQ(kStampTime, w.dosTime);
        EXPECT_EQ(e.attributes, w.attributes);
        // No single write may exceed the piece size, which bounds the memory needed for a large
        // entry.
        EXPECT_LE(w.largestWrite, zip::CZipReader::kPieceSize);
        const std::size_t parent = target.find_last_of(L'\\');
        // Extracting a file must make its parent folder itself: for "W\sub\inner.txt" that is
        // "W\sub", even when the folder's own entry was not extracted into this writer.
        EXPECT_EQ(1u, writer.folders.count(target.substr(0, parent)));
        break;
      }
    }
  }
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Tools, MadeByOthers, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<Fixture>& row) {
                           std::string n = row.param.archive;
                           // Test names may not contain a dot, so "infozip.zip" gives "infozip".
                           // The part before the dot must stay unique among the fixtures.
                           return n.substr(0, n.find('.'));
                         });

TEST(MadeByOthers, BigEntriesStreamInPieces) {
  zip::CZipReader reader;
  reader.Open(std::make_unique<zip::MemoryZipSource>(ReadFixture("infozip.zip")));
  ziptest::MemoryWriter writer;
  // Index 1 relies on the entry order of infozip.zip, the same order as in Fixtures.
  ASSERT_TRUE(reader.Extract(1, L"W\\", writer));  // deflated.txt, about 1 MB
  const ziptest::WrittenFile& w = writer.files.at(L"W\\deflated.txt");
  // At least one write fills a whole piece; together with the count of writes this shows that the
  // data was not gathered into one block.
  EXPECT_EQ(zip::CZipReader::kPieceSize, w.largestWrite);
  EXPECT_GT(w.writes, 3);
}

}  // namespace
