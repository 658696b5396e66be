#include "host/package_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/processor_sha256.h"

namespace {

std::string HexOf(package::ISha256& hash, const std::string& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) hash.Update(data.data() + at, std::min(piece, data.size() - at));
  return package::DigestHex(hash.Final());
}

// The processor's hash against the system's, over every length of the first blocks (one
// or two blocks of padding, a partial block carried between calls) and a file's worth
// of bytes in pieces that never meet a block's edge.
TEST(Sha256, TheProcessorsDigestIsTheSystemsForEveryLengthAndCut) {
  if (!package::NewProcessorSha256()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::string data;
  for (int i = 0; i < (3 << 20) + 17; ++i) data += static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::string part = data.substr(0, n);
    const std::string expected = HexOf(*host::NewSystemSha256(), part, 400);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{400}})
      ASSERT_EQ(HexOf(*package::NewProcessorSha256(), part, piece), expected) << n << " bytes in pieces of " << piece;
  }
  for (const std::size_t piece : {std::size_t{1000003}, std::size_t{1} << 20}) {
    EXPECT_EQ(HexOf(*package::NewProcessorSha256(), data, piece), HexOf(*host::NewSystemSha256(), data, std::size_t{1} << 20))
        << "pieces of " << piece;
  }
}

}  // namespace
