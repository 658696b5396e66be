#pragma once
// A reader of single-file ZIP archives (PKWARE APPNOTE) with stored and deflated entries,
// over zlib's raw inflate and crc32. It reads its archive through one offset-based
// interface and writes entries through another, so the same code runs on Windows (the
// host's files), natively (the patch author's tool) and in memory (tests, fuzzing).
//
// Failures: a malformed archive raises CZipException. Whatever the two interfaces raise
// (the host's file errors) passes through untouched; the reader catches nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_paths.h"

namespace zip {

// The archive file. Read failures are raised by the implementation.
class IZipSource {
 public:
  virtual ~IZipSource() = default;
  virtual std::uint64_t Size() = 0;
  // Fills up to n bytes from offset; fewer only where the file ends.
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) = 0;
  // Releases the file; a failure to do so is raised like a read failure.
  virtual void Close() = 0;
};

// One file being written.
class IEntryFile {
 public:
  virtual ~IEntryFile() = default;  // closes without raising if Close was not reached
  // The entry's stored size, before the first write: room may be set aside for it at
  // once rather than piece by piece. A hint only; what is written decides the file.
  virtual void Reserve(std::uint64_t /*size*/) {}
  virtual void Write(const void* data, std::size_t n) = 0;
  // After the last write and before Close, through the file as it is open, so that
  // finishing a file costs no second open. Last-write time from the stored MS-DOS date
  // and time read as local time; creation and last-access time now. False when the
  // times could not be set.
  virtual bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) = 0;
  // The MS-DOS attribute bits (read-only 0x01, hidden 0x02, system 0x04, archive 0x20);
  // false when the file could not be given them.
  virtual bool SetAttributes(std::uint8_t attributes) = 0;
  virtual void Close() = 0;
};

// Where entries go. Paths use "\" as separator.
class IEntryWriter {
 public:
  virtual ~IEntryWriter() = default;
  // The folder and every missing parent; false when it could not be made.
  virtual bool CreateFolders(const std::wstring& path) = 0;
  // Creates the file, or truncates it when it exists, for writing; a file that cannot
  // be opened so (an existing read-only file) is raised as a file error.
  virtual std::unique_ptr<IEntryFile> CreateOrTruncate(const std::wstring& path) = 0;
  // A folder entry's MS-DOS attribute bits (files take theirs through IEntryFile).
  virtual bool SetAttributes(const std::wstring& path, std::uint8_t attributes) = 0;
};

// What the central directory says about one entry.
struct EntryInfo {
  std::wstring name;  // converted: decoded, "/" turned into "\"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint16_t storedNameLength = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t localHeaderOffset = 0;

  bool Encrypted() const { return flags & 0x0001; }
  bool HasDataDescriptor() const { return flags & 0x0008; }
  std::uint8_t DosAttributes() const { return static_cast<std::uint8_t>(externalAttributes & 0xFF); }
  bool IsFolder() const { return (DosAttributes() & 0x10) || NameIsFolder(name); }
};

class CZipReader {
 public:
  // Entries are streamed in pieces of at most this size, never held whole: the size that
  // the installer has always read and written with.
  static constexpr std::size_t kPieceSize = 65535;
  // From this size on, a writer is told an entry's size before its first write, so that
  // it may set room aside at once (patchpkg's does; the installer's writes as it always
  // has, piece by piece).
  static constexpr std::uint64_t kReserveFrom = 8ull << 20;

  explicit CZipReader(NameDecoder decode = DecodeCp437) : decode_(decode) {}
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Reads the central directory once and converts every name. The reader keeps the
  // source until Close.
  void Open(std::unique_ptr<IZipSource> source);
  bool IsOpen() const { return source_ != nullptr; }
  int GetCount() const { return static_cast<int>(entries_.size()); }
  const EntryInfo& GetEntry(int index) const { return entries_.at(static_cast<size_t>(index)); }
  const std::wstring& GetEntryName(int index) const { return GetEntry(index).name; }
  // The uncompressed sizes of all file entries added up: at most what extracting every
  // entry writes, whatever their data hold.
  std::uint64_t DeclaredSize() const;

  // Writes the entry to its target path below folder (see TargetPath). False for an
  // entry that is not written or not finished: a name that CheckEntryName refuses, an
  // encrypted entry, data shorter than its stored size, times or attributes that could
  // not be set.
  bool Extract(int index, const std::wstring& folder, IEntryWriter& writer);

  // Closes the archive file; the entries are forgotten.
  void Close();

 private:
  // Checks the local header against the central directory; gives where the data begins.
  std::uint64_t CheckLocalHeader(const EntryInfo& entry);
  bool CopyData(const EntryInfo& entry, std::uint64_t dataOffset, IEntryFile& file, std::uint32_t& crc);
  void CheckDataDescriptor(const EntryInfo& entry, std::uint64_t dataEnd);
  void ReadExactly(std::uint64_t offset, void* buffer, std::size_t n);

  NameDecoder decode_;
  std::unique_ptr<IZipSource> source_;
  std::uint64_t size_ = 0;
  std::vector<EntryInfo> entries_;
  // The streaming buffers, made once for all entries.
  std::vector<unsigned char> in_, out_;
};

// An archive held in memory: for tests, fuzzing and benchmarks.
class MemoryZipSource : public IZipSource {
 public:
  explicit MemoryZipSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override;
  void Close() override {}

 private:
  std::string bytes_;
};

}  // namespace zip
