#include "package_writer.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace patchpkg {

namespace {

// True when raw deflate makes the file smaller: already compressed files (images,
// archives) are stored as they are. The file is streamed, never held whole; read tells
// how many bytes of it have been looked at.
template <typename Read>
bool DeflateHelps(const std::string& path, std::uintmax_t size, Read read) {
  if (size == 0) return false;
  std::ifstream in(path, std::ios::binary);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<unsigned char> input(64 * 1024), output(64 * 1024);
  std::uintmax_t compressed = 0;
  int flush = Z_NO_FLUSH;
  do {
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(in.gcount());
    read(static_cast<std::uintmax_t>(in.gcount()));
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      deflate(&z, flush);
      compressed += output.size() - z.avail_out;
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH && compressed < size);
  deflateEnd(&z);
  return compressed < size;
}

// A build has two passes over the data: Add looks at each file to decide whether
// deflate helps, and libzip's close compresses and writes. Each is half of the line,
// shown only once the build has taken longer than a glance, so a small one prints
// nothing.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), started_(std::chrono::steady_clock::now()) {}
  ~Progress() { Clear(); }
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
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
    shown_ = false;
  }

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point started_;
  bool shown_ = false;
  int last_ = -1;
};

}  // namespace

struct PackageWriter::Archive {
  zip_t* zip = nullptr;
  Progress progress;
  std::uintmax_t total = 0;   // bytes of every file the build packs
  std::uintmax_t looked = 0;  // bytes Add has looked at so far
  explicit Archive(bool show) : progress(show) {}
};

namespace {

void ShowWriting(zip_t*, double done, void* state) {
  static_cast<PackageWriter::Archive*>(state)->progress.Show(0.5 + done / 2);
}

}  // namespace

PackageWriter::PackageWriter(const std::string& path, bool progress, std::uintmax_t totalBytes)
    : archive_(std::make_unique<Archive>(progress)) {
  archive_->total = totalBytes;
  int error = 0;
  archive_->zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive_->zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    error_ = zip_error_strerror(&e);
    zip_error_fini(&e);
  }
}

PackageWriter::~PackageWriter() {
  if (archive_->zip) zip_discard(archive_->zip);
}

bool PackageWriter::Fail(const std::string& error) {
  error_ = error;
  return false;
}

bool PackageWriter::Add(const std::string& sourcePath, const std::string& storedName, bool readOnly) {
  zip_t* const za = archive_->zip;
  if (!za) return false;
  struct stat st;
  if (::stat(sourcePath.c_str(), &st) != 0) return Fail("cannot read " + sourcePath);
  zip_source_t* source = zip_source_file(za, sourcePath.c_str(), 0, -1);
  if (!source) return Fail(zip_strerror(za));
  const zip_int64_t index = zip_file_add(za, storedName.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return Fail(zip_strerror(za));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  Archive& archive = *archive_;
  const bool deflate = DeflateHelps(sourcePath, static_cast<std::uintmax_t>(st.st_size), [&](std::uintmax_t n) {
    archive.looked += n;
    if (archive.total > 0) archive.progress.Show(std::min(1.0, static_cast<double>(archive.looked) / archive.total) / 2);
  });
  // The low byte carries the MS-DOS attributes, which is all the installer reads; the
  // Unix mode above it is for unzip on the build machine.
  const zip_uint32_t attributes = (static_cast<zip_uint32_t>(st.st_mode & 0xFFFF) << 16) | (readOnly ? 0x01 : 0x00);
  if (zip_set_file_compression(za, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 9 : 0) != 0 ||
      zip_file_set_mtime(za, at, st.st_mtime, 0) != 0 ||
      zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, attributes) != 0)
    return Fail(zip_strerror(za));
  return true;
}

bool PackageWriter::Close() {
  zip_t* const za = archive_->zip;
  if (!za) return false;
  zip_register_progress_callback_with_state(za, 0.01, ShowWriting, nullptr, archive_.get());
  const int closed = zip_close(za);
  archive_->progress.Clear();
  if (closed != 0) return Fail(zip_strerror(za));
  archive_->zip = nullptr;
  return true;
}

}  // namespace patchpkg
