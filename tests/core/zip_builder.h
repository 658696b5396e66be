/*
 * Turns a list of member descriptions into the bytes of a ZIP archive: local headers with their
 * data, then the central directory, then the end record. Build writes numbers low byte first
 * through the append helpers and notes where the records start in a Built. A test can then
 * overwrite fields in place through Put16 and Put32, using those offsets.
 */
#pragma once
// Builds small archives byte by byte, so that a test can make exactly the damage it
// wants: each field can be given a value that disagrees with the data or with the
// other header, and the layout is returned so that bytes can be patched afterwards.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib write a bare deflate stream without its own header and
  // checksum, which is the form a ZIP entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The output has room for the worst case, so one deflate call with Z_FINISH can complete the
  // stream; the surplus is cut off by total_out afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t Crc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Member {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint32_t attributes = 0x20;
  // Seconds are stored halved to fit five bits, so 15 means 30.
  std::uint16_t dosTime = (10 << 11) | (20 << 5) | 15;     // 10:20:30
  // Years count from 1980 in the bits from 9 up, so the three parts are 41, 6 and 15.
  std::uint16_t dosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
  bool descriptorSignature = true;   // with flag bit 3
  // The compressed size follows these bytes, while CRC-32 and size still come from data unless
  // they are overridden too.
  std::optional<std::string> stored;  // the bytes after the local header, instead of the encoded data
  std::optional<std::uint32_t> crc;   // instead of the data's CRC-32 (both headers)
  std::optional<std::uint32_t> size;  // instead of the data's length (both headers)
};

struct Built {
  std::string bytes;
  // One offset per member, in member order, counted from the start of bytes. They are not adjusted
  // when a test inserts or erases bytes.
  std::vector<std::size_t> local, central;
  std::size_t end = 0;

  // Overwrites without growing the string, so both bytes must already exist.
  void Put16(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v);
    bytes[at + 1] = static_cast<char>(v >> 8);
  }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  }
};

// Takes 32 bits but keeps the low 16, so a length of 65,536 would be written as 0.
inline void Append16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v);
  s += static_cast<char>(v >> 8);
}
inline void Append32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

inline Built Build(const std::vector<Member>& members, const std::string& comment = {}) {
  Built b;
  std::string directory;
  for (const Member& m : members) {
    // Only method 8 is compressed here; any other number gets the plain data, whatever the header
    // then claims.
    const std::string payload = m.stored ? *m.stored : (m.method == 8 ? RawDeflate(m.data) : m.data);
    const std::uint32_t crc = m.crc ? *m.crc : Crc(m.data);
    const std::uint32_t size = m.size ? *m.size : static_cast<std::uint32_t>(m.data.size());
    const auto compressed = static_cast<std::uint32_t>(payload.size());
    const bool descriptor = m.flags & 8;

    b.local.push_back(b.bytes.size());
    std::string& s = b.bytes;
    Append32(s, 0x04034b50);
    Append16(s, 20);
    Append16(s, m.flags);
    Append16(s, m.method);
    Append16(s, m.dosTime);
    Append16(s, m.dosDate);
    // With flag bit 3 the local header carries zeros and the real values follow the data in the
    // descriptor. The central entry has the real values in both cases.
    Append32(s, descriptor ? 0 : crc);
    Append32(s, descriptor ? 0 : compressed);
    Append32(s, descriptor ? 0 : size);
    Append16(s, static_cast<std::uint32_t>(m.name.size()));
    Append16(s, 0);
    s += m.name;
    s += payload;
    if (descriptor) {
      if (m.descriptorSignature) Append32(s, 0x08074b50);
      Append32(s, crc);
      Append32(s, compressed);
      Append32(s, size);
    }

    b.central.push_back(directory.size());  // relative until the directory is placed
    Append32(directory, 0x02014b50);
    Append16(directory, 20);
    Append16(directory, 20);
    Append16(directory, m.flags);
    Append16(directory, m.method);
    Append16(directory, m.dosTime);
    Append16(directory, m.dosDate);
    Append32(directory, crc);
    Append32(directory, compressed);
    Append32(directory, size);
    Append16(directory, static_cast<std::uint32_t>(m.name.size()));
    Append16(directory, 0);
    Append16(directory, 0);
    Append16(directory, 0);
    Append16(directory, 0);
    Append32(directory, m.attributes);
    Append32(directory, static_cast<std::uint32_t>(b.local.back()));
    directory += m.name;
  }
  const std::size_t directoryOffset = b.bytes.size();
  // The directory starts where the last entry ended, which is known only after the loop.
  for (std::size_t& c : b.central) c += directoryOffset;
  b.bytes += directory;
  // Taken before the end record is appended, so it points at that record's signature.
  b.end = b.bytes.size();
  Append32(b.bytes, 0x06054b50);
  Append16(b.bytes, 0);
  Append16(b.bytes, 0);
  Append16(b.bytes, static_cast<std::uint32_t>(members.size()));
  Append16(b.bytes, static_cast<std::uint32_t>(members.size()));
  Append32(b.bytes, static_cast<std::uint32_t>(directory.size()));
  Append32(b.bytes, static_cast<std::uint32_t>(directoryOffset));
  Append16(b.bytes, static_cast<std::uint32_t>(comment.size()));
  b.bytes += comment;
  return b;
}

}  // namespace ziptest
