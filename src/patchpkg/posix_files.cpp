#include "posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "core/package_hash.h"
#include "core/text.h"

namespace patchpkg {

FileError::FileError(const std::string& what, const std::string& path, int error)
    : std::runtime_error(what + " " + path + ": " + std::strerror(error)) {}

std::string ToPosixPath(const std::wstring& path) {
  std::string p = text::ToUtf8(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

namespace {

// An open descriptor and its path: closed once, by Close (which reports a failure) or
// else quietly when the owner goes.
class OwnedFd {
 public:
  OwnedFd(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileError("cannot close", path_, errno);
  }

 protected:
  int fd_;
  std::string path_;
};

class ArchiveFile : public zip::IZipSource, private OwnedFd {
 public:
  ArchiveFile(int fd, std::string path) : OwnedFd(fd, std::move(path)) {}
  std::uint64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw FileError("cannot read", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError("cannot read", path_, errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  void Close() override { OwnedFd::Close(); }
};

// The stored MS-DOS date and time in the local zone (TZ), as the installer reads it.
std::optional<std::time_t> LocalDosTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  std::tm tm{};
  tm.tm_year = 80 + (dosDate >> 9);
  tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  tm.tm_mday = dosDate & 0x1F;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 0x3F;
  tm.tm_sec = (dosTime & 0x1F) * 2;
  tm.tm_isdst = -1;
  // Reject what Windows rejects too, rather than let mktime roll it into another day.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// All n bytes into the descriptor: 0, or the errno of the failed write.
int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

// Writes what it is given into a file on a thread of its own, so that the writing of one
// piece overlaps with the inflating of the next: on a large entry the copy into the
// system's cache is a sixth of the time. The first failure is kept and told by Hand
// and Finish.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd) {
    filling_.reserve(kBuffer);
    writing_.reserve(kBuffer);
    thread_ = std::thread([this] { Run(); });
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() { Finish(); }

  // 0, or the errno of an earlier write that failed.
  int Hand(const char* data, std::size_t n) {
    while (n > 0) {
      const std::size_t take = std::min(n, kBuffer - filling_.size());
      filling_.insert(filling_.end(), data, data + take);
      data += take;
      n -= take;
      if (filling_.size() == kBuffer) {
        if (const int error = Pass()) return error;
      }
    }
    return 0;
  }
  // Everything handed is written, and the thread has ended: 0 or the first errno.
  int Finish() {
    if (!thread_.joinable()) return error_;
    Pass();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return error_;
  }

 private:
  // Small, so that the tool stays within a few MB: a piece of inflated data at a time.
  static constexpr std::size_t kBuffer = std::size_t{256} << 10;

  // Gives the filled buffer to the thread once it is done with the one before.
  int Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (error_ == 0 && !filling_.empty()) {
      filling_.swap(writing_);
      busy_ = true;
      changed_.notify_all();
    }
    filling_.clear();
    return error_;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || ending_; });
      if (!busy_) return;
      lock.unlock();
      const int error = WriteAll(fd_, writing_.data(), writing_.size());
      lock.lock();
      if (error_ == 0) error_ = error;
      writing_.clear();
      busy_ = false;
      changed_.notify_all();
    }
  }

  const int fd_;
  std::vector<char> filling_, writing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;    // writing_ belongs to the thread
  bool ending_ = false;  // nothing more comes
  int error_ = 0;
  std::thread thread_;
};

class OutputFile : public zip::IEntryFile, private OwnedFd {
 public:
  OutputFile(int fd, std::string path) : OwnedFd(fd, std::move(path)) {}
  bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) override {
    FinishWriting();
    const std::optional<std::time_t> modified = LocalDosTime(dosDate, dosTime);
    if (!modified) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = *modified;
    times[1].tv_nsec = 0;
    return ::futimens(fd_, times) == 0;
  }
  // Only read-only has a POSIX form: the write permissions are taken away.
  bool SetAttributes(std::uint8_t attributes) override {
    FinishWriting();
    if (!(attributes & 0x01)) return true;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    return ::fchmod(fd_, st.st_mode & 07555) == 0;
  }
  void Reserve(std::uint64_t size) override {
#ifdef __linux__
    // Best effort: the blocks allocated at once, the file's size left to what is written
    // (an entry whose data runs short must not come out padded).
    if (size > 0 && size <= static_cast<std::uint64_t>(INT64_MAX))
      ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#endif
    // Only an entry this large pays for a thread of its own.
    if (size > 0 && !background_) background_ = std::make_unique<BackgroundWriter>(fd_);
  }
  void Write(const void* data, std::size_t n) override {
    const int error = background_ ? background_->Hand(static_cast<const char*>(data), n)
                                  : WriteAll(fd_, static_cast<const char*>(data), n);
    if (error) throw FileError("cannot write", path_, error);
  }
  void Close() override {
    FinishWriting();
    OwnedFd::Close();
  }

 private:
  // A write that failed on the thread is raised here as it would have been by Write.
  void FinishWriting() {
    if (!background_) return;
    const int error = background_->Finish();
    background_.reset();
    if (error) throw FileError("cannot write", path_, error);
  }

  std::unique_ptr<BackgroundWriter> background_;  // ends before the base closes the descriptor
};

}  // namespace

std::unique_ptr<zip::IZipSource> OpenArchive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw FileError("cannot open", path, EISDIR);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<ArchiveFile>(fd, path);
}

bool PosixEntryWriter::CreateFolders(const std::wstring& path) {
  const std::string p = ToPosixPath(path);
  struct stat st;
  // Most entries go into a folder that an earlier entry made.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string part = p.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<zip::IEntryFile> PosixEntryWriter::CreateOrTruncate(const std::wstring& path) {
  const std::string p = ToPosixPath(path);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError("cannot create", p, errno);
  return std::make_unique<OutputFile>(fd, p);
}

bool PosixEntryWriter::SetAttributes(const std::wstring& path, std::uint8_t attributes) {
  if (!(attributes & 0x01)) return true;
  const std::string p = ToPosixPath(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  return ::chmod(p.c_str(), st.st_mode & 07555) == 0;
}

void RemoveLeftover(const std::wstring& path) {
  const std::string p = ToPosixPath(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (::unlink(p.c_str()) != 0) throw FileError("cannot delete", p, errno);
}

namespace {

class LibcryptoSha256 : public package::ISha256 {
 public:
  LibcryptoSha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) Fail();
  }
  ~LibcryptoSha256() override { EVP_MD_CTX_free(context_); }
  LibcryptoSha256(const LibcryptoSha256&) = delete;
  LibcryptoSha256& operator=(const LibcryptoSha256&) = delete;

  void Update(const void* data, std::size_t n) override {
    if (EVP_DigestUpdate(context_, data, n) != 1) Fail();
  }
  std::array<std::uint8_t, 32> Final() override {
    std::array<std::uint8_t, 32> digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &size) != 1 || size != digest.size()) Fail();
    return digest;
  }

 private:
  [[noreturn]] static void Fail() { throw FileError("cannot hash", "the package", EIO); }
  EVP_MD_CTX* context_;
};

}  // namespace

std::string PackageSha256(zip::IZipSource& source) {
  LibcryptoSha256 hash;
  return package::Sha256Hex(source, hash);
}

}  // namespace patchpkg
