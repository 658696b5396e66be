// The reader against archives built to be wrong in one way each: one row per damage,
// with the outcome the installer relies on.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/text.h"
#include "core/zip_exception.h"
#include "core/zip_reader.h"
#include "zip_builder.h"
#include "zip_name_cases.h"
#include "zip_test_support.h"

namespace {

using ziptest::Build;
using ziptest::Built;
using ziptest::Member;

// The two errors tell in which call the exception came, Open or Extract. False is Extract
// returning false without an exception.
enum class Outcome { OpenError, ExtractError, False, True };

// What a row expects: the outcome and, for a ZIP error, the check that must raise it.
// Several damages would still end in some ZIP error with their own check gone (a short
// read, data that does not inflate), so the outcome alone would not notice.
struct Expect {
  Outcome outcome;
  // NotOpen serves as "no fault" in rows that expect none. It is ignored for False and True, since
  // Describe leaves the fault out there.
  ZipFault fault = ZipFault::NotOpen;
  std::wstring written = {};  // for True: the target path that must hold the data
  bool writesNothing = false;  // for False: not even a folder was made
};

Expect OpenFails(ZipFault fault) { return {Outcome::OpenError, fault}; }
Expect ExtractFails(ZipFault fault) { return {Outcome::ExtractError, fault}; }
// False before anything is written, or after the data ran out.
Expect Refused() { return {Outcome::False, ZipFault::NotOpen, {}, true}; }
// Data may already have reached the writer when the shortage shows, so writesNothing stays false
// and the writer's contents are not required to be empty.
Expect EndsShort() { return {Outcome::False}; }
// The path is the full target below "W\", with backslashes, exactly as the writer receives it.
Expect Writes(std::wstring path) { return {Outcome::True, ZipFault::NotOpen, std::move(path)}; }

// Puts outcome and fault into one text, so that a single comparison covers both and a failure
// prints them readably.
std::string Describe(Outcome outcome, ZipFault fault) {
  switch (outcome) {
    case Outcome::OpenError: return "ZIP error at opening, fault " + std::to_string(static_cast<int>(fault));
    case Outcome::ExtractError: return "ZIP error at extraction, fault " + std::to_string(static_cast<int>(fault));
    case Outcome::False: return "false";
    case Outcome::True: return "true";
  }
  return "?";
}

// Has to stand above the code that builds the rows: objects in one source file are initialised in
// order, and File copies this text.
const std::string kText = ziptest::EntryContent("a.dll", 4000);  // inflates to several pieces

// An intact member; rows change one thing in it or patch the built bytes afterwards. The default
// is a deflated a.dll.
Member File(std::string name = "a.dll", std::uint16_t method = 8) {
  Member m;
  m.name = std::move(name);
  m.data = kText;
  m.method = method;
  return m;
}

// A fault can enter in two ways: through the member's fields, which Build then writes
// consistently, or through damage, which patches the finished archive. The last member is the one
// that gets extracted.
struct Case {
  std::string what;
  std::vector<Member> members;
  std::function<void(Built&)> damage;  // may be empty
  Expect expect;
};

// Offsets inside the records, as APPNOTE lays them out.
constexpr std::size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18,
                      kLocalSize = 22, kLocalNameLength = 26;
constexpr std::size_t kEndCount = 10, kEndTotal = 10, kEndDirSize = 12, kEndDirOffset = 16;

std::vector<Case> Cases() {
  Member descriptor = File();
  // Bit 3 makes Build zero the CRC-32 and sizes in the local header and append a data descriptor.
  descriptor.flags = 8;
  // Copied after the flag is set, so this one has a descriptor too.
  Member descriptorNoSig = descriptor;
  descriptorNoSig.descriptorSignature = false;
  Member storedDescriptor = File("a.dll", 0);
  storedDescriptor.flags = 8;
  Member badCrc = File();
  // Both headers carry the same wrong value, so they agree and only a check against the extracted
  // data can notice.
  badCrc.crc = 0x12345678;
  Member cut = File();
  // The compressed size is recorded as 200, so the headers fit the bytes present and the fault
  // shows only when the stream ends too early.
  cut.stored = ziptest::RawDeflate(kText).substr(0, 200);
  Member storedShort = File("a.dll", 0);
  // The compressed size remains the real length, so the headers promise ten bytes more than the
  // entry holds.
  storedShort.size = static_cast<std::uint32_t>(kText.size() + 10);
  Member deflatedShort = File();
  // The stream itself is complete and valid but yields one byte less than the headers state. This
  // gives false, unlike a stream that is cut.
  deflatedShort.size = static_cast<std::uint32_t>(kText.size() + 1);
  Member garbage = File();
  // The first three bits are all ones: a final block of type 3, which deflate reserves, so
  // inflating fails at the very start.
  garbage.stored = std::string(300, '\xff');
  Member method12 = File();
  // Both headers say 12, so the methods agree and the unsupported number itself is what gets
  // reported.
  method12.method = 12;
  Member encrypted = File();
  // Bit 0 marks an entry as encrypted. The data is ordinary deflate, so the refusal must come from
  // the flag.
  encrypted.flags = 1;
  Member emptyStored = File("e.txt", 0);
  emptyStored.data.clear();
  Member emptyDeflated = File("e.txt", 8);
  // Even an empty deflate stream takes a few bytes, so here the compressed size is not zero while
  // the size is.
  emptyDeflated.data.clear();

  // Makes a patch for one field of the first local header. The inner lambda captures by value
  // because it runs long after this call has returned.
  auto local = [](std::size_t field, std::uint32_t value, int width) {
    return [=](Built& b) {
      width == 2 ? b.Put16(b.local[0] + field, static_cast<std::uint16_t>(value)) : b.Put32(b.local[0] + field, value);
    };
  };
  // The same for the end record, counted from its signature.
  auto end = [](std::size_t field, std::uint32_t value, int width) {
    return [=](Built& b) {
      width == 2 ? b.Put16(b.end + field, static_cast<std::uint16_t>(value)) : b.Put32(b.end + field, value);
    };
  };
  // The descriptor ends where the directory starts, and its last three fields, CRC-32 and two
  // sizes, take four bytes each, so the CRC-32 begins 12 bytes before. Flipping one bit is enough
  // to make it differ.
  auto descriptorCrcOff = [](Built& b) { b.bytes[b.central[0] - 12] ^= 1; };  // the descriptor's CRC-32

  std::vector<Case> cases = {
      {"intact deflated entry", {File()}, nullptr, Writes(L"W\\a.dll")},
      {"intact stored entry", {File("a.dll", 0)}, nullptr, Writes(L"W\\a.dll")},
      {"empty stored entry", {emptyStored}, nullptr, Writes(L"W\\e.txt")},
      {"empty deflated entry", {emptyDeflated}, nullptr, Writes(L"W\\e.txt")},

      {"CRC-32 mismatch", {badCrc}, nullptr, ExtractFails(ZipFault::CrcMismatch)},
      {"deflate data cut short", {cut}, nullptr, ExtractFails(ZipFault::DeflateCutShort)},
      {"deflate data that is not deflate", {garbage}, nullptr, ExtractFails(ZipFault::InvalidDeflate)},
      {"stored data shorter than the stored size", {storedShort}, nullptr, EndsShort()},
      {"deflate stream ends before the stored size", {deflatedShort}, nullptr, EndsShort()},
      {"method 12", {method12}, nullptr, ExtractFails(ZipFault::UnsupportedMethod)},
      {"encrypted entry", {encrypted}, nullptr, Refused()},

      {"local header without signature", {File()}, local(0, 0x04034b51, 4),
       ExtractFails(ZipFault::LocalHeaderWithoutSignature)},
      {"local header flags differ", {File()}, local(kLocalFlags, 2, 2), ExtractFails(ZipFault::LocalFlagsDiffer)},
      {"local header method differs", {File()}, local(kLocalMethod, 0, 2), ExtractFails(ZipFault::LocalMethodDiffers)},
      {"local header name length differs", {File()}, local(kLocalNameLength, 4, 2),
       ExtractFails(ZipFault::LocalNameLengthDiffers)},
      {"local header CRC-32 differs", {File()}, local(kLocalCrc, 1, 4), ExtractFails(ZipFault::LocalCrcDiffers)},
      {"local header compressed size differs", {File()}, local(kLocalCompressed, 1, 4),
       ExtractFails(ZipFault::LocalCompressedSizeDiffers)},
      {"local header size differs", {File()}, local(kLocalSize, 1, 4), ExtractFails(ZipFault::LocalSizeDiffers)},
      {"local header outside the file", {File()}, [](Built& b) { b.Put32(b.central[0] + 42, 0x7fffffff); },
       ExtractFails(ZipFault::LocalHeaderOutsideFile)},
      {"entry data runs past the end of the file", {File()},
       [](Built& b) {
         // Changed in both headers alike; otherwise the entry would be one with differing
         // compressed sizes, which is a different fault with its own row.
         b.Put32(b.central[0] + 20, 0x7fffff00);
         b.Put32(b.local[0] + kLocalCompressed, 0x7fffff00);
       },
       ExtractFails(ZipFault::EntryDataOutsideFile)},
      {"two entries share one local header", {File("a.dll"), File("b.dll")},
       [](Built& b) { b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.local[0])); },
       OpenFails(ZipFault::SharedLocalHeader)},

      {"data descriptor with signature", {descriptor}, nullptr, Writes(L"W\\a.dll")},
      {"data descriptor without signature", {descriptorNoSig}, nullptr, Writes(L"W\\a.dll")},
      {"data descriptor after stored data", {storedDescriptor}, nullptr, Writes(L"W\\a.dll")},
      {"data descriptor disagrees", {descriptor}, descriptorCrcOff, ExtractFails(ZipFault::DataDescriptorDiffers)},
      {"data descriptor left out", {descriptor},
       [](Built& b) {
         // The directory moves up over the 16 descriptor bytes, which then read as its start.
         const std::size_t at = b.central[0] - 16;
         // 16 bytes are the signature and three fields of four bytes. The end record moves down by
         // as much, and its directory offset is rewritten so that the directory is still found and
         // opening succeeds.
         b.bytes.erase(at, 16);
         b.end -= 16;
         b.Put32(b.end + kEndDirOffset, static_cast<std::uint32_t>(at));
       },
       ExtractFails(ZipFault::DataDescriptorDiffers)},

      {"no end record", {File()}, [](Built& b) { b.bytes[b.end] = 'X'; }, OpenFails(ZipFault::NoEndRecord)},
      {"end record not within the last 65,557 bytes", {File()},
       [](Built& b) { b.bytes += std::string(65536, '\0'); }, OpenFails(ZipFault::NoEndRecord)},
      {"end record with a comment holding its signature", {File()},
       [](Built& b) {
         // The comment is 22 bytes, the length of an end record, and starts with that record's
         // signature. Read as a record, its own comment length would be 0x7f7f, or 32,639, far
         // past the end of the file. A search from the back must pass over it and go on to the
         // real record.
         b.Put16(b.end + 20, 22);
         b.bytes += std::string("PK\x05\x06", 4) + std::string(18, '\x7f');
       },
       Writes(L"W\\a.dll")},
      {"a few bytes after the end record", {File()}, [](Built& b) { b.bytes += "junk"; }, Writes(L"W\\a.dll")},
      {"end record whose comment would run past the file", {File()},
       [](Built& b) { b.Put16(b.end + 20, 1); }, OpenFails(ZipFault::NoEndRecord)},
      {"central directory outside the file", {File()}, end(kEndDirOffset, 0x7ffffff0, 4),
       OpenFails(ZipFault::DirectoryOutsideFile)},
      {"central directory size past the file", {File()}, end(kEndDirSize, 0x7ffffff0, 4),
       OpenFails(ZipFault::DirectoryOutsideFile)},
      {"count zero, directory size not", {File()}, end(kEndTotal, 0, 2), OpenFails(ZipFault::CountAndSizeDisagree)},
      {"count not zero, directory size zero", {File()}, end(kEndDirSize, 0, 4),
       OpenFails(ZipFault::CountAndSizeDisagree)},
      {"more entries counted than the directory holds", {File()}, end(kEndCount, 2, 2),
       OpenFails(ZipFault::CentralEntryCutShort)},
      {"central entry cut short", {File()}, end(kEndDirSize, 40, 4), OpenFails(ZipFault::CentralEntryCutShort)},
      {"central entry name runs past the directory", {File()},
       [](Built& b) { b.Put16(b.central[0] + 28, 200); }, OpenFails(ZipFault::CentralEntryFieldsCutShort)},
      {"central entry without signature", {File()}, [](Built& b) { b.bytes[b.central[0]] = 'Q'; },
       OpenFails(ZipFault::CentralEntryWithoutSignature)},

      // Names that look odd but are ordinary names below the folder.
      {"dots that are a name", {File("sub/..a/...")}, nullptr, Writes(L"W\\sub\\..a\\...")},
      {"drive prefix", {File("C:/Windows/evil.dll")}, nullptr, Writes(L"W\\Windows\\evil.dll")},
      {"drive prefix with backslash", {File("c:\\evil.dll")}, nullptr, Writes(L"W\\evil.dll")},
      {"leading slash", {File("/etc/evil.dll")}, nullptr, Writes(L"W\\etc\\evil.dll")},
      {"server share", {File("\\\\server\\share\\evil.dll")}, nullptr, Writes(L"W\\server\\share\\evil.dll")},
      {"device names inside longer names", {File("CONSOLE/COM10/nul_x/LPT.txt")}, nullptr,
       Writes(L"W\\CONSOLE\\COM10\\nul_x\\LPT.txt")},
  };
  // These archives are intact apart from the name, so it alone must cause the refusal, and before
  // a folder is made.
  for (const zipcases::RefusedName& n : zipcases::RefusedNames())
    cases.push_back({std::string("refused name: ") + n.what, {File(n.stored)}, nullptr, Refused()});
  return cases;
}

// GoogleTest finds this by the argument's type and prints the row's text in failures; it must stay
// in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, GivesItsOutcome) {
  const Case& c = GetParam();
  Built b = Build(c.members);
  // Rows without damage hold an empty function, and calling that would throw.
  if (c.damage) c.damage(b);
  zip::CZipReader reader;
  ziptest::MemoryWriter writer;
  Outcome got;
  // Starts at the value that rows without a fault use.
  ZipFault fault = ZipFault::NotOpen;
  std::string reason;
  try {
    // The inner try keeps errors from Extract apart from those of Open; with a single try both
    // would look the same.
    reader.Open(std::make_unique<zip::MemoryZipSource>(b.bytes));
    try {
      // The last entry is used, which is the only one in rows with a single member and the one
      // compared with members.back() below.
      got = reader.Extract(reader.GetCount() - 1, L"W\\", writer) ? Outcome::True : Outcome::False;
    } catch (const CZipException& e) {
      got = Outcome::ExtractError;
      fault = e.Fault();
      reason = e.Reason();
    }
  } catch (const CZipException& e) {
    got = Outcome::OpenError;
    fault = e.Fault();
    reason = e.Reason();
  }
  // Stops here on a mismatch, with the exception's reason in the message, since the checks below
  // depend on the outcome.
  ASSERT_EQ(Describe(c.expect.outcome, c.expect.fault), Describe(got, fault)) << reason;
  if (got == Outcome::True) {
    // Exactly one file must exist, so that begin() is the extracted one and nothing else was
    // written beside it.
    ASSERT_EQ(1u, writer.files.size());
    ASSERT_EQ(c.expect.written, writer.files.begin()->first);
    // Compared with the member's own data, so a success with wrong or missing bytes still fails.
    EXPECT_EQ(c.members.back().data, writer.files.begin()->second.data);
  }
  // Folders count too: a refusal has to happen before the target's parent is created.
  if (c.expect.writesNothing) {
    EXPECT_TRUE(writer.files.empty());
    EXPECT_TRUE(writer.folders.empty());
  }
  // Whatever the damage, nothing was written outside the folder.
  for (const auto& [path, file] : writer.files) EXPECT_EQ(0u, path.rfind(L"W\\", 0)) << text::ToUtf8(path);
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& row) {
                           // Test names may hold only letters, digits and underscores, so "CRC-32
                           // mismatch" becomes "CRC_32_mismatch". They must also be unique, so two
                           // rows may not differ in punctuation alone.
                           std::string name;
                           for (char ch : row.param.what)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
