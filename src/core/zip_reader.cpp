#include "core/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/zip_exception.h"

namespace zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The end record is followed by at most a 65,535-byte comment.
constexpr std::uint64_t kEndSearch = kEndSize + 65535;
// Read-only, hidden, system, archive: the bits a file can be given. The folder bit only
// tells what the entry is; volume and device bits mean nothing for an extracted file.
constexpr std::uint8_t kSettableAttributes = 0x27;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[noreturn]] void Fail(ZipFault fault, const char* reason) { throw CZipException(fault, reason); }

// The inflate state, ended on every way out, also when a writer raises.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) Fail(ZipFault::InflateStart, "inflate could not start");
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

std::size_t MemoryZipSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (offset >= bytes_.size() || n == 0) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

void CZipReader::ReadExactly(std::uint64_t offset, void* buffer, std::size_t n) {
  // Callers have checked the range against the size read at opening; a short read
  // means the file changed under us.
  if (n != 0 && source_->ReadAt(offset, buffer, n) != n) Fail(ZipFault::UnexpectedEnd, "unexpected end of file");
}

void CZipReader::Open(std::unique_ptr<IZipSource> source) {
  entries_.clear();
  source_ = std::move(source);
  size_ = source_->Size();

  // The end record nearest the end of the file whose comment fits into the file: a
  // comment may itself hold the signature, and some writers leave a few bytes after it.
  const std::uint64_t tailSize = std::min<std::uint64_t>(size_, kEndSearch);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  ReadExactly(size_ - tailSize, tail.data(), tail.size());
  std::int64_t found = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tailSize) - static_cast<std::int64_t>(kEndSize); i >= 0; --i) {
    const unsigned char* p = tail.data() + i;
    if (Get32(p) != kEndSignature) continue;
    if (static_cast<std::uint64_t>(i) + kEndSize + Get16(p + 20) <= tailSize) {
      found = i;
      break;
    }
  }
  if (found < 0) Fail(ZipFault::NoEndRecord, "no end of central directory record");
  const unsigned char* end = tail.data() + found;
  const std::uint16_t count = Get16(end + 10);
  const std::uint64_t directorySize = Get32(end + 12);
  const std::uint64_t directoryOffset = Get32(end + 16);
  if ((count == 0) != (directorySize == 0)) Fail(ZipFault::CountAndSizeDisagree, "entry count and central directory size disagree");
  if (directoryOffset + directorySize > size_) Fail(ZipFault::DirectoryOutsideFile, "central directory outside the file");

  std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
  ReadExactly(directoryOffset, directory.data(), directory.size());
  entries_.reserve(count);
  std::uint64_t pos = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (pos + kCentralSize > directorySize) Fail(ZipFault::CentralEntryCutShort, "central directory entry cut short");
    const unsigned char* p = directory.data() + pos;
    if (Get32(p) != kCentralSignature) Fail(ZipFault::CentralEntryWithoutSignature, "central directory entry without signature");
    const std::uint16_t nameLength = Get16(p + 28);
    const std::uint64_t recordSize = kCentralSize + nameLength + Get16(p + 30) + Get16(p + 32);
    if (pos + recordSize > directorySize) Fail(ZipFault::CentralEntryFieldsCutShort, "central directory entry cut short");
    EntryInfo e;
    e.flags = Get16(p + 8);
    e.method = Get16(p + 10);
    e.dosTime = Get16(p + 12);
    e.dosDate = Get16(p + 14);
    e.crc = Get32(p + 16);
    e.compressedSize = Get32(p + 20);
    e.uncompressedSize = Get32(p + 24);
    e.storedNameLength = nameLength;
    e.externalAttributes = Get32(p + 38);
    e.localHeaderOffset = Get32(p + 42);
    e.name = ConvertStoredName(
        std::string_view(reinterpret_cast<const char*>(p + kCentralSize), nameLength), decode_);
    entries_.push_back(std::move(e));
    pos += recordSize;
  }

  // Entries that share one local header are the same data counted again and again: a
  // small package could so declare terabytes. No tool writes an archive that way.
  std::vector<std::uint64_t> offsets;
  offsets.reserve(entries_.size());
  for (const EntryInfo& e : entries_) offsets.push_back(e.localHeaderOffset);
  std::sort(offsets.begin(), offsets.end());
  if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
    Fail(ZipFault::SharedLocalHeader, "two entries share one local header");
}

std::uint64_t CZipReader::DeclaredSize() const {
  std::uint64_t total = 0;
  for (const EntryInfo& e : entries_)
    if (!e.IsFolder()) total += e.uncompressedSize;  // 65,535 sizes of 32 bits cannot overflow
  return total;
}

void CZipReader::Close() {
  entries_.clear();
  if (!source_) return;
  // Forget the source even when closing it fails, so that nobody closes it twice.
  std::unique_ptr<IZipSource> source = std::move(source_);
  source->Close();
}

std::uint64_t CZipReader::CheckLocalHeader(const EntryInfo& entry) {
  if (entry.localHeaderOffset + kLocalSize > size_) Fail(ZipFault::LocalHeaderOutsideFile, "local header outside the file");
  unsigned char h[kLocalSize];
  ReadExactly(entry.localHeaderOffset, h, sizeof h);
  if (Get32(h) != kLocalSignature) Fail(ZipFault::LocalHeaderWithoutSignature, "local header without signature");
  if (Get16(h + 6) != entry.flags) Fail(ZipFault::LocalFlagsDiffer, "local header flags differ");
  if (Get16(h + 8) != entry.method) Fail(ZipFault::LocalMethodDiffers, "local header method differs");
  if (Get16(h + 26) != entry.storedNameLength) Fail(ZipFault::LocalNameLengthDiffers, "local header name length differs");
  if (!entry.HasDataDescriptor()) {
    if (Get32(h + 14) != entry.crc) Fail(ZipFault::LocalCrcDiffers, "local header CRC-32 differs");
    if (Get32(h + 18) != entry.compressedSize) Fail(ZipFault::LocalCompressedSizeDiffers, "local header compressed size differs");
    if (Get32(h + 22) != entry.uncompressedSize) Fail(ZipFault::LocalSizeDiffers, "local header size differs");
  }
  const std::uint64_t data = entry.localHeaderOffset + kLocalSize + Get16(h + 26) + Get16(h + 28);
  if (data + entry.compressedSize > size_) Fail(ZipFault::EntryDataOutsideFile, "entry data outside the file");
  return data;
}

void CZipReader::CheckDataDescriptor(const EntryInfo& entry, std::uint64_t dataEnd) {
  unsigned char d[16] = {};
  const std::uint64_t available = std::min<std::uint64_t>(16, size_ - std::min(size_, dataEnd));
  ReadExactly(dataEnd, d, static_cast<std::size_t>(available));
  auto agrees = [&](const unsigned char* p) {
    return Get32(p) == entry.crc && Get32(p + 4) == entry.compressedSize &&
           Get32(p + 8) == entry.uncompressedSize;
  };
  // The signature is optional, and a CRC-32 may happen to equal it: try both readings.
  if (available >= 16 && Get32(d) == kDescriptorSignature && agrees(d + 4)) return;
  if (available >= 12 && agrees(d)) return;
  Fail(ZipFault::DataDescriptorDiffers, "data descriptor differs from the central directory");
}

// Streams the entry's data into the file piece by piece and gives the CRC-32 of what
// was produced; true when the data ended before the stored size was reached.
bool CZipReader::CopyData(const EntryInfo& entry, std::uint64_t dataOffset, IEntryFile& file, std::uint32_t& crcOut) {
  if (in_.empty()) in_.resize(kPieceSize);
  if (entry.method == 8 && out_.empty()) out_.resize(kPieceSize);
  unsigned char* const in = in_.data();
  unsigned char* const out = out_.data();
  std::uint64_t compressedLeft = entry.compressedSize;
  std::uint64_t readAt = dataOffset;
  std::uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  auto emit = [&](const unsigned char* data, std::size_t n) {
    file.Write(data, n);
    crc = crc32(crc, data, static_cast<uInt>(n));
    produced += n;
  };
  auto refill = [&](std::size_t limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, compressedLeft));
    ReadExactly(readAt, in, n);
    readAt += n;
    compressedLeft -= n;
    return n;
  };

  bool dataEnded = false;
  if (entry.method == 0) {
    while (produced < entry.uncompressedSize) {
      if (compressedLeft == 0) {
        dataEnded = true;
        break;
      }
      emit(in, refill(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, entry.uncompressedSize - produced))));
    }
  } else {
    Inflater inflater;
    z_stream& z = inflater.Stream();
    int rc = Z_OK;
    while (produced < entry.uncompressedSize && rc != Z_STREAM_END) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, entry.uncompressedSize - produced));
      z.next_out = out;
      z.avail_out = static_cast<uInt>(want);
      // Fill the piece across input reads. Output still pending inside zlib comes out
      // on the next call even when all input is consumed, so only a call that makes no
      // progress at all means the data ran out.
      while (z.avail_out > 0) {
        if (z.avail_in == 0 && compressedLeft > 0) {
          z.avail_in = static_cast<uInt>(refill(kPieceSize));
          z.next_in = in;
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && compressedLeft == 0) Fail(ZipFault::DeflateCutShort, "deflate data cut short");
        if (rc != Z_OK && rc != Z_BUF_ERROR) Fail(ZipFault::InvalidDeflate, "invalid deflate data");
      }
      if (want - z.avail_out > 0) emit(out, want - z.avail_out);
    }
    dataEnded = produced < entry.uncompressedSize;
  }
  crcOut = static_cast<std::uint32_t>(crc);
  return dataEnded;
}

bool CZipReader::Extract(int index, const std::wstring& folder, IEntryWriter& writer) {
  if (!source_) Fail(ZipFault::NotOpen, "archive not open");
  const EntryInfo& entry = GetEntry(index);
  if (!NameMayBeWritten(entry.name)) return false;
  const std::wstring target = TargetPath(folder, entry.name);

  if (entry.IsFolder()) {
    // A folder that cannot be made shows up as a failure of the first file inside it.
    const std::wstring path = NameIsFolder(target) ? target.substr(0, target.find_last_not_of(L'\\') + 1) : target;
    writer.CreateFolders(path);
    writer.SetAttributes(path, entry.DosAttributes() & kSettableAttributes);
    return true;
  }
  if (entry.Encrypted()) return false;
  if (entry.method != 0 && entry.method != 8) Fail(ZipFault::UnsupportedMethod, "unsupported compression method");
  const std::uint64_t dataOffset = CheckLocalHeader(entry);

  const std::size_t slash = target.find_last_of(L'\\');
  writer.CreateFolders(target.substr(0, slash));
  std::unique_ptr<IEntryFile> file = writer.CreateOrTruncate(target);

  std::uint32_t crc = 0;
  if (entry.uncompressedSize >= kReserveFrom) file->Reserve(entry.uncompressedSize);
  const bool dataEnded = CopyData(entry, dataOffset, *file, crc);
  // Only a complete, intact file gets the stored times and attributes; a short or
  // damaged one is left as written.
  bool finished = false;
  if (!dataEnded && crc == entry.crc) {
    const bool timesSet = file->SetTimes(entry.dosDate, entry.dosTime);
    const bool attributesSet = file->SetAttributes(entry.DosAttributes() & kSettableAttributes);
    finished = timesSet && attributesSet;
  }
  file->Close();
  file.reset();
  if (dataEnded) return false;
  if (crc != entry.crc) Fail(ZipFault::CrcMismatch, "CRC-32 mismatch");
  if (!finished) return false;
  if (entry.HasDataDescriptor()) CheckDataDescriptor(entry, dataOffset + entry.compressedSize);
  return true;
}

}  // namespace zip
