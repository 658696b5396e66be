#pragma once
// Writes a package the installer reads: ZIP without ZIP64, each entry deflated once, at
// the level asked for, and stored as it is where deflate does not make it smaller. The
// entries are compressed in pieces on every core and written in order, so that the bytes
// are the same whatever the machine and however many cores it has.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace patchpkg {

// One file of the package: where it is read from and the name it is stored under.
struct PackedFile {
  std::string sourcePath;
  std::string storedName;  // "/"-separated, UTF-8
  bool readOnly = false;
  std::uint64_t size = 0;  // as listed; a file that has changed since is refused
};

struct PackOptions {
  int level = 6;  // zlib's deflate level, 1 to 9; 0 stores every entry
  // Seconds since 1970 for every entry's time (SOURCE_DATE_EPOCH); otherwise each file's
  // own modification time in this machine's zone.
  std::optional<std::int64_t> sourceDateEpoch;
  bool progress = false;  // "packing, N% done" on standard error once it takes a while
  unsigned threads = 0;   // 0: one per core
};

// The largest package the installer's reader takes: it has no ZIP64, so every offset
// and the entry count must fit the classic records.
inline constexpr std::uint64_t kLargestPackage = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMostEntries = 0xFFFFu;
// The bytes an entry takes at most, stored as it is with its two headers, and the bytes
// of the end record: a package's largest size is known before anything is read.
inline constexpr std::uint64_t LargestEntryBytes(std::uint64_t nameLength, std::uint64_t size) {
  return 30 + nameLength + size + 46 + nameLength;
}
inline constexpr std::uint64_t kEndRecordBytes = 22;

// Writes the package to path (created or truncated): empty on success, otherwise why not;
// a package that was not written whole is removed.
std::string WritePackage(const std::string& path, const std::vector<PackedFile>& files, const PackOptions& options);

}  // namespace patchpkg
