/*
 * Checks the SHA-256 built on processor instructions against known digests, feeding each message
 * in pieces of several sizes.
 */
#include "core/processor_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The piece must not be zero, or the loop would never advance. Empty data skips the loop, so Final
// runs without any Update.
std::string HexOf(const std::string& data, std::size_t piece) {
  std::unique_ptr<package::ISha256> hash = package::NewProcessorSha256();
  for (std::size_t at = 0; at < data.size(); at += piece)
    hash->Update(data.data() + at, std::min(piece, data.size() - at));
  return package::DigestHex(hash->Final());
}

// Published answers, and each fed whole, a byte at a time and in pieces that straddle
// the 64-byte blocks, so that the carried partial block and both paddings are covered.
TEST(ProcessorSha256, GivesThePublishedDigestsHoweverTheDataIsCut) {
  // The factory gives null on such a processor, and HexOf uses its result unchecked, so this test
  // must come first.
  if (!package::NewProcessorSha256()) GTEST_SKIP() << "this processor has no SHA instructions";
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The last size, 1,048,576, exceeds the longest message and so feeds each one whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65}, std::size_t{1} << 20}) {
      // Spares a million one-byte updates; the long message still runs with the other sizes.
      if (piece == 1 && c.data.size() > 1000) continue;
      EXPECT_EQ(HexOf(c.data, piece), c.digest) << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
