#pragma once
// The package hash that a release exe carries: SHA-256 of the whole Patch.zip, written
// as 64 lowercase hexadecimal digits. The digest itself comes from the processor's SHA
// instructions where it has them (processor_sha256.h), else from the platform (the
// system's hashing on Windows, the build machine's crypto library for the tools); what
// is hashed and how it is written is decided here, once for all of them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/zip_reader.h"

namespace package {

class ISha256 {
 public:
  virtual ~ISha256() = default;
  virtual void Update(const void* data, std::size_t n) = 0;
  virtual std::array<std::uint8_t, 32> Final() = 0;
};

// Reads the source from its first byte to its end through ReadAt, the same interface
// the ZIP reader then reads it through. Read failures pass through as the source raises
// them.
std::string Sha256Hex(zip::IZipSource& source, ISha256& hash);

// A digest as 64 lowercase hexadecimal digits.
std::string DigestHex(const std::array<std::uint8_t, 32>& digest);

// True for 64 hexadecimal digits, either case.
bool IsSha256Hex(std::string_view digits);

// Whether two hashes in hex are the same, whatever the case of their digits; false when
// either is no hash at all.
bool SameSha256(std::string_view a, std::string_view b);

}  // namespace package
