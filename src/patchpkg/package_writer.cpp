#include "package_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace patchpkg {

namespace {

// The unit of work on one core. Each piece after an entry's first is deflated with the
// end of the piece before it as its dictionary and ends on a byte boundary, so that the
// pieces joined are one deflate stream, a few bytes a megabyte larger than one made in
// a single run; a file of up to a piece is exactly what a single run gives.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kDictionary = 32 * 1024;

std::string ErrnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads n bytes at offset: the errno, or -1 when the file ends first.
int ReadAt(int fd, unsigned char* to, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return -1;
    to += got, offset += static_cast<std::uint64_t>(got), n -= static_cast<std::size_t>(got);
  }
  return 0;
}

int WriteAt(int fd, const void* from, std::size_t n, std::uint64_t offset) {
  auto p = static_cast<const unsigned char*>(from);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    p += put, offset += static_cast<std::uint64_t>(put), n -= static_cast<std::size_t>(put);
  }
  return 0;
}

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct DosStamp {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};

// The MS-DOS date and time of t, which has no zone: the installer takes it as the user's
// local time. From SOURCE_DATE_EPOCH the fields are those of UTC, the same on every
// build machine; from a file's own time they are this machine's local time, as zip
// stores them. Clamped to the years MS-DOS dates can hold.
DosStamp ToDos(std::time_t t, bool utc) {
  std::tm tm{};
  if (!(utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) || tm.tm_year < 80) return {};
  if (tm.tm_year > 207) return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29};
  return {static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday),
          static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2))};
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The cores this process may run on (taskset, a container's share), not all the machine has.
unsigned CoresToUse() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Piece {
  std::size_t file;
  std::uint64_t offset;
  std::size_t length;
  bool last;  // of its file
};

struct Compressed {
  std::vector<unsigned char> data;
  uLong crc = 0;
  std::string error;
  bool ready = false;
};

// One deflate stream per core, reset for each piece.
class Deflater {
 public:
  explicit Deflater(int level) : level_(level) {
    if (level_ > 0 && deflateInit2(&z_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) level_ = -1;
  }
  ~Deflater() {
    if (level_ > 0) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Compressed Run(const PackedFile& file, const Piece& piece) {
    Compressed out;
    if (level_ < 0) {
      out.error = "cannot start deflate";
      return out;
    }
    Descriptor fd(::open(file.sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
      out.error = ErrnoText("cannot read", file.sourcePath, errno);
      return out;
    }
    const std::size_t dictionary = level_ > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(piece.offset, kDictionary)) : 0;
    input_.resize(dictionary + piece.length);
    if (const int error = ReadAt(fd.Get(), input_.data(), input_.size(), piece.offset - dictionary)) {
      out.error = error < 0 ? file.sourcePath + " has changed while it was packed" : ErrnoText("cannot read", file.sourcePath, error);
      return out;
    }
    const unsigned char* data = input_.data() + dictionary;
    out.crc = crc32(0, data, static_cast<uInt>(piece.length));
    if (level_ == 0) return out;  // stored: the writer copies the file itself

    deflateReset(&z_);
    if (dictionary > 0) deflateSetDictionary(&z_, input_.data(), static_cast<uInt>(dictionary));
    out.data.resize(deflateBound(&z_, static_cast<uLong>(piece.length)) + 16);
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(piece.length);
    const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t produced = 0;
    for (;;) {
      z_.next_out = out.data.data() + produced;
      z_.avail_out = static_cast<uInt>(out.data.size() - produced);
      const int result = deflate(&z_, flush);
      produced = out.data.size() - z_.avail_out;
      if (result == Z_STREAM_END || (flush == Z_SYNC_FLUSH && z_.avail_in == 0 && z_.avail_out > 0)) break;
      if (result != Z_OK && result != Z_BUF_ERROR) {
        out.error = "deflate failed on " + file.sourcePath;
        return out;
      }
      out.data.resize(out.data.size() * 2);
    }
    out.data.resize(produced);
    return out;
  }

 private:
  int level_;
  z_stream z_{};
  std::vector<unsigned char> input_;
};

// "packing, N% done", shown only once a build has taken longer than a glance.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), started_(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
  }
  void Show(double done) {
    if (!enabled_) return;
    if (!shown_ && std::chrono::steady_clock::now() - started_ < std::chrono::seconds(2)) return;
    const int percent = static_cast<int>(done * 100);
    if (shown_ && percent == last_) return;
    shown_ = true;
    last_ = percent;
    std::fprintf(stderr, "\rpatchpkg: packing, %3d%% done", percent);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point started_;
  bool shown_ = false;
  int last_ = -1;
};

// The pieces of every file, compressed ahead on every core, handed to the writer in
// order. Only a few pieces per core are ahead of the writer, so that memory stays small
// whatever the package's size.
class PieceQueue {
 public:
  PieceQueue(const std::vector<PackedFile>& files, std::vector<Piece> pieces, int level, unsigned threads)
      : files_(files), pieces_(std::move(pieces)), window_(std::max(1u, threads) * 4), slots_(window_) {
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, pieces_.size()))));
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, level] { Work(level); });
  }
  ~PieceQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  const std::vector<Piece>& Pieces() const { return pieces_; }

  // The piece at index, once it is compressed; indexes are taken in order.
  Compressed Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    Compressed& slot = slots_[index % window_];
    changed_.wait(lock, [&] { return slot.ready; });
    Compressed taken = std::move(slot);
    slot = Compressed{};
    taken_ = index + 1;
    changed_.notify_all();
    return taken;
  }

 private:
  void Work(int level) {
    Deflater deflater(level);
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ >= pieces_.size() || next_ < taken_ + window_; });
        if (stopping_ || next_ >= pieces_.size()) return;
        index = next_++;
      }
      const Piece& piece = pieces_[index];
      Compressed done = deflater.Run(files_[piece.file], piece);
      done.ready = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[index % window_] = std::move(done);
      }
      changed_.notify_all();
    }
  }

  const std::vector<PackedFile>& files_;
  const std::vector<Piece> pieces_;
  const std::size_t window_;
  std::vector<Compressed> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next piece a worker takes
  std::size_t taken_ = 0;  // pieces the writer has taken
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class Writer {
 public:
  Writer(const std::string& path, const std::vector<PackedFile>& files, const PackOptions& options)
      : path_(path), files_(files), options_(options), progress_(options.progress) {}

  std::string Run() {
    out_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_ < 0) return ErrnoText("cannot create", path_, errno);
    std::string error = WriteAll();
    if (::close(out_) != 0 && error.empty()) error = ErrnoText("cannot write", path_, errno);
    if (!error.empty()) ::unlink(path_.c_str());
    return error;
  }

 private:
  std::string WriteAll() {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < files_.size(); ++i)
      for (std::uint64_t at = 0; at < files_[i].size; at += kPiece) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, files_[i].size - at));
        pieces.push_back({i, at, length, at + length == files_[i].size});
      }
    unsigned threads = options_.threads ? options_.threads : CoresToUse();
    PieceQueue queue(files_, std::move(pieces), std::clamp(options_.level, 0, 9), threads);

    std::size_t next = 0;
    std::string central;
    for (const PackedFile& file : files_) {
      if (std::string error = WriteEntry(file, queue, next, central); !error.empty()) return error;
      if (at_ > kLargestPackage) return "the package would be larger than 4 GiB, which needs ZIP64";
    }
    const std::uint64_t centralAt = at_;
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint32_t>(files_.size()));
    Put16(end, static_cast<std::uint32_t>(files_.size()));
    Put32(end, static_cast<std::uint32_t>(central.size()));
    Put32(end, static_cast<std::uint32_t>(centralAt));
    Put16(end, 0);
    central += end;
    if (centralAt + central.size() > kLargestPackage || files_.size() > kMostEntries)
      return "the package would need ZIP64, which the installer cannot read";
    return Write(central.data(), central.size());
  }

  std::string Write(const void* data, std::size_t n) {
    if (const int error = WriteAt(out_, data, n, at_)) return ErrnoText("cannot write", path_, error);
    at_ += n;
    return {};
  }

  DosStamp StampOf(const PackedFile& file) const {
    if (options_.sourceDateEpoch) return ToDos(static_cast<std::time_t>(*options_.sourceDateEpoch), true);
    struct stat st;
    if (::stat(file.sourcePath.c_str(), &st) != 0) return {};
    return ToDos(st.st_mtime, false);
  }

  // The file's bytes as they are, after a deflate that did not make them smaller; the
  // CRC-32 must be the one the compressed pieces had.
  std::string CopyStored(const PackedFile& file, uLong crc) {
    Descriptor fd(::open(file.sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return ErrnoText("cannot read", file.sourcePath, errno);
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(file.size, kPiece));
    uLong copied = 0;
    for (std::uint64_t at = 0; at < file.size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - at));
      if (const int error = ReadAt(fd.Get(), buffer.data(), n, at))
        return error < 0 ? file.sourcePath + " has changed while it was packed" : ErrnoText("cannot read", file.sourcePath, error);
      copied = crc32(copied, buffer.data(), static_cast<uInt>(n));
      if (std::string error = Write(buffer.data(), n); !error.empty()) return error;
      at += n;
      done_ += n;
      progress_.Show(Fraction());
    }
    if (copied != crc) return file.sourcePath + " has changed while it was packed";
    return {};
  }

  double Fraction() const { return total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0; }

  std::string WriteEntry(const PackedFile& file, PieceQueue& queue, std::size_t& next, std::string& central) {
    if (total_ == 0)
      for (const PackedFile& f : files_) total_ += f.size;
    struct stat st;
    if (::stat(file.sourcePath.c_str(), &st) != 0) return ErrnoText("cannot read", file.sourcePath, errno);
    if (static_cast<std::uint64_t>(st.st_size) != file.size) return file.sourcePath + " has changed while it was packed";

    const std::uint64_t headerAt = at_;
    const std::uint16_t flags = IsAscii(file.storedName) ? 0 : 0x0800;  // the name is UTF-8
    const DosStamp stamp = StampOf(file);
    const auto header = [&](std::uint16_t method, uLong crc, std::uint64_t compressed, bool local) {
      std::string h;
      Put32(h, local ? 0x04034b50 : 0x02014b50);
      if (!local) Put16(h, (3 << 8) | 20);  // made by: Unix, so that unzip gives the mode
      Put16(h, method == 8 ? 20 : 10);
      Put16(h, flags);
      Put16(h, method);
      Put16(h, stamp.time);
      Put16(h, stamp.date);
      Put32(h, static_cast<std::uint32_t>(crc));
      Put32(h, static_cast<std::uint32_t>(compressed));
      Put32(h, static_cast<std::uint32_t>(file.size));
      Put16(h, static_cast<std::uint32_t>(file.storedName.size()));
      Put16(h, 0);
      if (!local) {
        Put16(h, 0);  // comment
        Put16(h, 0);  // disk
        Put16(h, 0);  // internal attributes
        // The same on every build machine, whatever its umask: the MS-DOS read-only bit,
        // which is all the installer reads, and a plain file's mode for unzip.
        const std::uint32_t mode = file.readOnly ? 0100444 : 0100644;
        Put32(h, (mode << 16) | (file.readOnly ? 0x01 : 0x00));
        Put32(h, static_cast<std::uint32_t>(headerAt));
      }
      return h + file.storedName;
    };

    std::string local = header(8, 0, 0, true);
    if (std::string error = Write(local.data(), local.size()); !error.empty()) return error;
    const std::uint64_t dataAt = at_;
    uLong crc = 0;
    std::uint64_t compressed = 0;
    const bool deflating = options_.level > 0;
    while (next < queue.Pieces().size() && &files_[queue.Pieces()[next].file] == &file) {
      const Piece& piece = queue.Pieces()[next];
      Compressed done = queue.Take(next++);
      if (!done.error.empty()) return done.error;
      crc = crc32_combine(crc, done.crc, static_cast<z_off_t>(piece.length));
      compressed += done.data.size();
      // Once the deflated data is no smaller than the file, the entry is stored: what is
      // still to come is only taken from the queue.
      if (deflating && compressed < file.size) {
        if (std::string error = Write(done.data.data(), done.data.size()); !error.empty()) return error;
        done_ += piece.length;
        progress_.Show(Fraction());
      }
    }
    std::uint16_t method = 8;
    if (!deflating || compressed >= file.size) {
      method = 0;
      compressed = file.size;
      at_ = dataAt;
      if (::ftruncate(out_, static_cast<off_t>(dataAt)) != 0) return ErrnoText("cannot write", path_, errno);
      if (std::string error = CopyStored(file, crc); !error.empty()) return error;
    }
    local = header(method, crc, compressed, true);
    if (const int error = WriteAt(out_, local.data(), local.size(), headerAt)) return ErrnoText("cannot write", path_, error);
    central += header(method, crc, compressed, false);
    return {};
  }

  const std::string& path_;
  const std::vector<PackedFile>& files_;
  const PackOptions& options_;
  Progress progress_;
  int out_ = -1;
  std::uint64_t at_ = 0;
  std::uint64_t total_ = 0, done_ = 0;
};

}  // namespace

std::string WritePackage(const std::string& path, const std::vector<PackedFile>& files, const PackOptions& options) {
  return Writer(path, files, options).Run();
}

}  // namespace patchpkg
