#include "core/version_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A version resource laid out as the resource compiler lays it out: each block its
// length, value length, type, NUL-ended key, padding to four bytes, value, children.
class Block {
 public:
  Block(std::u16string key, bool text) : key_(std::move(key)), text_(text) {}
  Block& Value(std::vector<uint8_t> bytes, uint16_t declared) {
    value_ = std::move(bytes);
    declared_ = declared;
    return *this;
  }
  Block& Child(const Block& child) {
    children_.push_back(child);
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(6, 0);
    for (char16_t c : key_ + u'\0') Put(out, c);
    Pad(out);
    out.insert(out.end(), value_.begin(), value_.end());
    for (const Block& child : children_) {
      Pad(out);
      const auto bytes = child.Bytes();
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out[0] = static_cast<uint8_t>(out.size());
    out[1] = static_cast<uint8_t>(out.size() >> 8);
    out[2] = static_cast<uint8_t>(declared_);
    out[3] = static_cast<uint8_t>(declared_ >> 8);
    out[4] = text_ ? 1 : 0;
    return out;
  }

  static std::vector<uint8_t> Text(const std::u16string& s) {
    std::vector<uint8_t> out;
    for (char16_t c : s + u'\0') Put(out, c);
    return out;
  }

 private:
  static void Put(std::vector<uint8_t>& out, char16_t c) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  static void Pad(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
  }
  std::u16string key_;
  bool text_;
  std::vector<uint8_t> value_;
  uint16_t declared_ = 0;
  std::vector<Block> children_;
};

std::vector<uint8_t> Fixed(uint32_t ms, uint32_t ls) {
  std::vector<uint8_t> out(52, 0);
  auto put = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 0xFEEF04BD);
  put(8, ms);
  put(12, ls);
  return out;
}

std::vector<uint8_t> Resource() {
  Block table(u"040904b0", true);
  table.Child(Block(u"FileVersion", true).Value(Block::Text(u"1.2.3.4"), 8))
      .Child(Block(u"PatchVersion", true).Value(Block::Text(u"5.1.3#Hotfix 3"), 15));
  return Block(u"VS_VERSION_INFO", false)
      .Value(Fixed(0x00010002, 0x00030004), 52)
      .Child(Block(u"StringFileInfo", true).Child(table))
      .Child(Block(u"VarFileInfo", true))
      .Bytes();
}

std::optional<VersionInfo> Parse(const std::vector<uint8_t>& bytes) {
  return ParseVersionResource({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
}

TEST(VersionInfo, ReadsTheFixedVersionAndAStringByName) {
  const auto bytes = Resource();
  const auto info = Parse(bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fileVersion, L"1.2.3.4");
  EXPECT_EQ(info->String(L"PatchVersion"), L"5.1.3#Hotfix 3");
  EXPECT_EQ(info->String(L"FileVersion"), L"1.2.3.4");
  EXPECT_EQ(info->String(L"Missing"), std::nullopt);
}

// Every shorter resource (a length that points past the end, a key without its NUL) is
// read without reading past its end: nothing, or at most what lies inside.
TEST(VersionInfo, ATruncatedResourceIsNeverReadPastItsEnd) {
  const auto whole = Resource();
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_FALSE(Parse(cut)) << size;  // the root's length no longer fits
  }
  auto lying = whole;
  lying[0] = 0xFF;  // the root claims more than there is
  lying[1] = 0xFF;
  EXPECT_FALSE(Parse(lying));
}

}  // namespace
