#include "core/package_hash.h"

#include <algorithm>
#include <vector>

namespace package {

namespace {

// Large pieces: a release package of some hundred megabytes is hashed before the
// extraction can begin, and every piece is one read call.
constexpr std::size_t kPiece = std::size_t{1} << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Sha256Hex(zip::IZipSource& source, ISha256& hash) {
  std::vector<unsigned char> piece(kPiece);
  // Up to the end of the file, not up to a size read first: whatever the handle gives is
  // what is hashed, and the same handle gives the reader the same bytes.
  for (std::uint64_t offset = 0;;) {
    const std::size_t got = source.ReadAt(offset, piece.data(), piece.size());
    if (got == 0) break;
    hash.Update(piece.data(), got);
    offset += got;
  }
  return DigestHex(hash.Final());
}

std::string DigestHex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

bool IsSha256Hex(std::string_view digits) {
  return digits.size() == 64 && std::all_of(digits.begin(), digits.end(), [](char c) {
           const char l = Lower(c);
           return (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
         });
}

bool SameSha256(std::string_view a, std::string_view b) {
  return IsSha256Hex(a) && IsSha256Hex(b) &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace package
