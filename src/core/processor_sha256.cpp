/*
 * Computes SHA-256 with the x86 SHA instructions, where the build and the processor both have
 * them. NewProcessorSha256 tests the processor and hands out a hasher or null. The hasher's Update
 * passes whole 64-byte blocks to CompressBlocks and holds back the remainder, which Final pads and
 * compresses before writing out the digest.
 */
#include "core/processor_sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define PS_SHA_INSTRUCTIONS 1
#endif

namespace package {

#if PS_SHA_INSTRUCTIONS

namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// SSSE3 and SSE4.1 are tested too, because CompressBlocks is compiled for all three and would
// fault on a processor lacking one.
bool ProcessorHasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}

// The instructions keep the eight words as two registers, A B E F and C D G H. The
// stack of a 32-bit Windows thread is aligned to 4 bytes only, hence the realignment.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer)) void CompressBlocks(
    std::uint32_t state[8], const unsigned char* blocks, std::size_t count) {
  // Reverses the bytes within each 32-bit word, as SHA-256 reads its message big-endian: bytes 61
  // 62 63 64 become 0x61626364.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Vector names list the words from the highest lane down, so loading A B C D from memory gives
  // dcba.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteOrder);
    // Sixteen groups of four rounds; the schedule's next four words are made from the
    // last sixteen while the rounds run.
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      // w is a ring holding the latest sixteen schedule words, four to an entry; group i uses
      // entry i & 3.
      __m128i words = _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
      // Each instruction does two rounds and returns the new A B E F, while the old A B E F
      // becomes C D G H. The two variables therefore swap roles here, and the second call below
      // swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      // Group 3 makes words 16 to 19 and group 14 words 60 to 63; the first sixteen come from the
      // block itself.
      if (i >= 3 && i <= 14) {
        __m128i& next = w[(i + 1) & 3];
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(w[i & 3], w[(i + 3) & 3], 4)), w[i & 3]);
      }
      // The round instruction takes its two words from the low half, so the upper pair is moved
      // down.
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      // Starts the entry that is completed two groups later, while the old words it needs are
      // still in the ring.
      if (i >= 1 && i <= 12) w[(i + 3) & 3] = _mm_sha256msg1_epu32(w[(i + 3) & 3], w[i & 3]);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Undoes the regrouping done before the loop, so state is back in A to H order for the next
  // call.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

class ProcessorSha256 : public ISha256 {
 public:
  // Between calls held_ stays below 64. With 10 bytes held and 150 given, 54 complete the held
  // block, 64 are compressed straight from the input and 32 are kept.
  void Update(const void* data, std::size_t n) override {
    if (n == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += n;
    if (held_ > 0) {
      const std::size_t take = std::min(n, sizeof block_ - held_);
      std::memcpy(block_ + held_, bytes, take);
      held_ += take;
      bytes += take;
      n -= take;
      if (held_ < sizeof block_) return;
      CompressBlocks(state_, block_, 1);
      held_ = 0;
    }
    CompressBlocks(state_, bytes, n / 64);
    held_ = n % 64;
    std::memcpy(block_, bytes + n - held_, held_);
  }

  // The padding goes through state_ and nothing is reset afterwards, so one object serves one
  // message.
  std::array<std::uint8_t, 32> Final() override {
    // A one bit, zeros, and the length in bits as a big-endian 64-bit number, so that the
    // last block ends at a multiple of 64 bytes.
    const std::uint64_t bits = length_ * 8;
    // The marker byte and the length take 9 bytes: 55 held bytes still fit one block, 56 need a
    // second.
    const std::size_t padded = held_ < 56 ? 64 : 128;
    unsigned char last[128] = {};
    std::memcpy(last, block_, held_);
    last[held_] = 0x80;
    for (int i = 0; i < 8; ++i) last[padded - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    CompressBlocks(state_, last, padded / 64);
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
  }

 private:
  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t held_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

// The processor is asked once, on the first call. Null means the caller must use another ISha256.
std::unique_ptr<ISha256> NewProcessorSha256() {
  static const bool has = ProcessorHasShaInstructions();
  if (!has) return nullptr;
  return std::make_unique<ProcessorSha256>();
}

#else

std::unique_ptr<ISha256> NewProcessorSha256() { return nullptr; }

#endif

}  // namespace package
