/*
 * Checks the text helpers on short literals and on the full range of byte values. The cases share
 * no state and can run in any order.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace {

// A count below zero counts as zero and one past the length as the whole string: 9 of five
// characters gives all five.
TEST(Text, LeftAndRightClampTheirCount) {
  struct Row { long long n; const wchar_t* left; const wchar_t* right; };
  const Row rows[] = {
      {-3, L"", L""}, {0, L"", L""}, {2, L"ab", L"de"}, {5, L"abcde", L"abcde"}, {9, L"abcde", L"abcde"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(text::Left(L"abcde", r.n), r.left) << r.n;
    EXPECT_EQ(text::Right(L"abcde", r.n), r.right) << r.n;
  }
}

TEST(Text, FindTrimAndRemove) {
  EXPECT_EQ(text::Find(L"a,b,c", L','), 1);
  EXPECT_EQ(text::Find(L"abc", L','), -1);
  // The whole trailing run goes, here three backslashes, while the inner one stays.
  EXPECT_EQ(text::TrimRight(L"C:\\x\\\\\\", L'\\'), L"C:\\x");
  EXPECT_EQ(text::TrimLeft(L"\\\\Bin\\", L'\\'), L"Bin\\");
  EXPECT_EQ(text::TrimRight(L"\\\\", L'\\'), L"");
  EXPECT_EQ(text::Remove(L" A B\t", L' '), L"AB\t");
}

TEST(Text, SingleByteMapsEveryByteToTheSameCode) {
  std::string all;
  // Byte 0 is included, so the conversion must go by length and not stop at a NUL.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::wstring wide = text::FromSingleByte(all);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<int>(wide[b]), b);
  EXPECT_EQ(text::ToSingleByte(wide), all);
}

TEST(Text, Utf8RoundTrip) {
  const std::wstring s = L"a\u00e9\u20ac";
  EXPECT_EQ(text::ToUtf8(s), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(text::FromUtf8(text::ToUtf8(s)), s);
}

}  // namespace
