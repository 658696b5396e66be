// The floor that extraction is measured against: raw inflate and CRC-32 of the first
// entry's data, read in the same pieces, with nothing written.
//   zip_inflate_bench ARCHIVE   prints the CRC-32, the bytes produced and the seconds
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip_inflate_bench ARCHIVE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  unsigned char h[30];
  if (fd < 0 || pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || h[8] != 8) {
    std::fprintf(stderr, "zip_inflate_bench: need an archive whose first entry is deflated\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  off_t at = 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
  constexpr std::size_t kPiece = 65535;
  std::vector<unsigned char> in(kPiece), out(kPiece);
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  uLong crc = crc32(0, nullptr, 0);
  unsigned long long produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const ssize_t got = pread(fd, in.data(), kPiece, at);
      if (got <= 0) break;
      at += got;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = out.data();
    z.avail_out = kPiece;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    crc = crc32(crc, out.data(), static_cast<uInt>(kPiece - z.avail_out));
    produced += kPiece - z.avail_out;
  }
  inflateEnd(&z);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%08lx %llu %.3f\n", static_cast<unsigned long>(crc), produced, seconds);
  return rc == Z_STREAM_END ? 0 : 1;
}
