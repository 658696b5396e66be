// The reader against archives built to be wrong in one way each: one row per damage,
// with the outcome the installer relies on.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/text.h"
#include "core/zip_exception.h"
#include "core/zip_reader.h"
#include "zip_builder.h"
#include "zip_test_support.h"

namespace {

using ziptest::Build;
using ziptest::Built;
using ziptest::Member;

enum class Outcome { OpenError, ExtractError, False, True };

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::OpenError: return "ZIP error at opening";
    case Outcome::ExtractError: return "ZIP error at extraction";
    case Outcome::False: return "false";
    case Outcome::True: return "true";
  }
  return "?";
}

const std::string kText = ziptest::EntryContent("a.dll", 4000);  // inflates to several pieces

Member File(std::string name = "a.dll", std::uint16_t method = 8) {
  Member m;
  m.name = std::move(name);
  m.data = kText;
  m.method = method;
  return m;
}

struct Case {
  const char* what;
  std::vector<Member> members;
  std::function<void(Built&)> damage;  // may be empty
  Outcome outcome;
  std::wstring written = {};  // for True: the target path that must hold the data
};

// Offsets inside the records, as APPNOTE lays them out.
constexpr std::size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18,
                      kLocalSize = 22, kLocalNameLength = 26;
constexpr std::size_t kEndCount = 10, kEndTotal = 10, kEndDirSize = 12, kEndDirOffset = 16;

std::vector<Case> Cases() {
  Member descriptor = File();
  descriptor.flags = 8;
  Member descriptorNoSig = descriptor;
  descriptorNoSig.descriptorSignature = false;
  Member storedDescriptor = File("a.dll", 0);
  storedDescriptor.flags = 8;
  Member badCrc = File();
  badCrc.crc = 0x12345678;
  Member cut = File();
  cut.stored = ziptest::RawDeflate(kText).substr(0, 200);
  Member storedShort = File("a.dll", 0);
  storedShort.size = static_cast<std::uint32_t>(kText.size() + 10);
  Member deflatedShort = File();
  deflatedShort.size = static_cast<std::uint32_t>(kText.size() + 1);
  Member garbage = File();
  garbage.stored = std::string(300, '\xff');
  Member method12 = File();
  method12.method = 12;
  Member encrypted = File();
  encrypted.flags = 1;
  Member emptyStored = File("e.txt", 0);
  emptyStored.data.clear();
  Member emptyDeflated = File("e.txt", 8);
  emptyDeflated.data.clear();

  auto local = [](std::size_t field, std::uint32_t value, int width) {
    return [=](Built& b) {
      width == 2 ? b.Put16(b.local[0] + field, static_cast<std::uint16_t>(value)) : b.Put32(b.local[0] + field, value);
    };
  };
  auto end = [](std::size_t field, std::uint32_t value, int width) {
    return [=](Built& b) {
      width == 2 ? b.Put16(b.end + field, static_cast<std::uint16_t>(value)) : b.Put32(b.end + field, value);
    };
  };
  auto descriptorCrcOff = [](Built& b) { b.bytes[b.central[0] - 12] ^= 1; };  // the descriptor's CRC-32

  return {
      {"intact deflated entry", {File()}, nullptr, Outcome::True, L"W\\a.dll"},
      {"intact stored entry", {File("a.dll", 0)}, nullptr, Outcome::True, L"W\\a.dll"},
      {"empty stored entry", {emptyStored}, nullptr, Outcome::True, L"W\\e.txt"},
      {"empty deflated entry", {emptyDeflated}, nullptr, Outcome::True, L"W\\e.txt"},

      {"CRC-32 mismatch", {badCrc}, nullptr, Outcome::ExtractError},
      {"deflate data cut short", {cut}, nullptr, Outcome::ExtractError},
      {"deflate data that is not deflate", {garbage}, nullptr, Outcome::ExtractError},
      {"stored data shorter than the stored size", {storedShort}, nullptr, Outcome::False},
      {"deflate stream ends before the stored size", {deflatedShort}, nullptr, Outcome::False},
      {"method 12", {method12}, nullptr, Outcome::ExtractError},
      {"encrypted entry", {encrypted}, nullptr, Outcome::False},

      {"local header without signature", {File()}, local(0, 0x04034b51, 4), Outcome::ExtractError},
      {"local header flags differ", {File()}, local(kLocalFlags, 2, 2), Outcome::ExtractError},
      {"local header method differs", {File()}, local(kLocalMethod, 0, 2), Outcome::ExtractError},
      {"local header name length differs", {File()}, local(kLocalNameLength, 4, 2), Outcome::ExtractError},
      {"local header CRC-32 differs", {File()}, local(kLocalCrc, 1, 4), Outcome::ExtractError},
      {"local header compressed size differs", {File()}, local(kLocalCompressed, 1, 4), Outcome::ExtractError},
      {"local header size differs", {File()}, local(kLocalSize, 1, 4), Outcome::ExtractError},
      {"local header outside the file", {File()}, [](Built& b) { b.Put32(b.central[0] + 42, 0x7fffffff); },
       Outcome::ExtractError},
      {"entry data runs past the end of the file", {File()},
       [](Built& b) {
         b.Put32(b.central[0] + 20, 0x7fffff00);
         b.Put32(b.local[0] + kLocalCompressed, 0x7fffff00);
       },
       Outcome::ExtractError},

      {"data descriptor with signature", {descriptor}, nullptr, Outcome::True, L"W\\a.dll"},
      {"data descriptor without signature", {descriptorNoSig}, nullptr, Outcome::True, L"W\\a.dll"},
      {"data descriptor after stored data", {storedDescriptor}, nullptr, Outcome::True, L"W\\a.dll"},
      {"data descriptor disagrees", {descriptor}, descriptorCrcOff, Outcome::ExtractError},
      {"data descriptor left out", {descriptor},
       [](Built& b) {
         // The directory moves up over the 16 descriptor bytes, which then read as its start.
         const std::size_t at = b.central[0] - 16;
         b.bytes.erase(at, 16);
         b.end -= 16;
         b.Put32(b.end + kEndDirOffset, static_cast<std::uint32_t>(at));
       },
       Outcome::ExtractError},

      {"no end record", {File()}, [](Built& b) { b.bytes[b.end] = 'X'; }, Outcome::OpenError},
      {"end record not within the last 65,557 bytes", {File()},
       [](Built& b) { b.bytes += std::string(65536, '\0'); }, Outcome::OpenError},
      {"end record with a comment holding its signature", {File()},
       [](Built& b) {
         b.Put16(b.end + 20, 22);
         b.bytes += std::string("PK\x05\x06", 4) + std::string(18, '\x7f');
       },
       Outcome::True, L"W\\a.dll"},
      {"a few bytes after the end record", {File()}, [](Built& b) { b.bytes += "junk"; }, Outcome::True,
       L"W\\a.dll"},
      {"end record whose comment would run past the file", {File()},
       [](Built& b) { b.Put16(b.end + 20, 1); }, Outcome::OpenError},
      {"central directory outside the file", {File()}, end(kEndDirOffset, 0x7ffffff0, 4), Outcome::OpenError},
      {"central directory size past the file", {File()}, end(kEndDirSize, 0x7ffffff0, 4), Outcome::OpenError},
      {"count zero, directory size not", {File()}, end(kEndTotal, 0, 2), Outcome::OpenError},
      {"count not zero, directory size zero", {File()}, end(kEndDirSize, 0, 4), Outcome::OpenError},
      {"more entries counted than the directory holds", {File()}, end(kEndCount, 2, 2), Outcome::OpenError},
      {"central entry cut short", {File()}, end(kEndDirSize, 40, 4), Outcome::OpenError},
      {"central entry name runs past the directory", {File()},
       [](Built& b) { b.Put16(b.central[0] + 28, 200); }, Outcome::OpenError},
      {"central entry without signature", {File()}, [](Built& b) { b.bytes[b.central[0]] = 'Q'; },
       Outcome::OpenError},

      {"\"..\" as the whole name", {File("..")}, nullptr, Outcome::False},
      {"\"..\" climbing out", {File("../../evil.dll")}, nullptr, Outcome::False},
      {"\"..\" in the middle", {File("sub/../../evil.dll")}, nullptr, Outcome::False},
      {"\"..\" behind a drive prefix", {File("C:..\\evil.dll")}, nullptr, Outcome::False},
      {"\"..\" with backslashes", {File("sub\\..\\..\\evil.dll")}, nullptr, Outcome::False},
      {"dots that are a name", {File("sub/..a/...")}, nullptr, Outcome::True, L"W\\sub\\..a\\..."},
      {"drive prefix", {File("C:/Windows/evil.dll")}, nullptr, Outcome::True, L"W\\Windows\\evil.dll"},
      {"drive prefix with backslash", {File("c:\\evil.dll")}, nullptr, Outcome::True, L"W\\evil.dll"},
      {"leading slash", {File("/etc/evil.dll")}, nullptr, Outcome::True, L"W\\etc\\evil.dll"},
      {"server share", {File("\\\\server\\share\\evil.dll")}, nullptr, Outcome::True,
       L"W\\server\\share\\evil.dll"},
  };
}

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, GivesItsOutcome) {
  const Case& c = GetParam();
  Built b = Build(c.members);
  if (c.damage) c.damage(b);
  zip::CZipReader reader;
  ziptest::MemoryWriter writer;
  Outcome got;
  try {
    reader.Open(std::make_unique<zip::MemoryZipSource>(b.bytes));
    try {
      got = reader.Extract(reader.GetCount() - 1, L"W\\", writer) ? Outcome::True : Outcome::False;
    } catch (const CZipException&) {
      got = Outcome::ExtractError;
    }
  } catch (const CZipException&) {
    got = Outcome::OpenError;
  }
  ASSERT_STREQ(OutcomeName(c.outcome), OutcomeName(got));
  if (got == Outcome::True) {
    ASSERT_EQ(1u, writer.files.size());
    ASSERT_EQ(c.written, writer.files.begin()->first);
    EXPECT_EQ(c.members.back().data, writer.files.begin()->second.data);
  }
  if (got == Outcome::False && (c.members.back().flags & 1)) {
    EXPECT_TRUE(writer.files.empty());
  }
  // Whatever the damage, nothing was written outside the folder.
  for (const auto& [path, file] : writer.files) EXPECT_EQ(0u, path.rfind(L"W\\", 0)) << text::ToUtf8(path);
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& row) {
                           std::string name;
                           for (const char* p = row.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
