#include "host/zip_win.h"

#include "core/package_hash.h"
#include "host/package_binding.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "host/file.h"
#include "host/links.h"
#include "host/nt_file.h"
#include "host/probe.h"
#include "host/step_hook.h"
#include "host/system.h"
#include "host/win_handle.h"

namespace host {

namespace {

class PackageFile : public zip::IZipSource {
 public:
  PackageFile(UniqueFile file, std::wstring path) : file_(std::move(file)), path_(std::move(path)) {}

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.Get(), &size)) ThrowFileError(GetLastError(), path_);
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      OVERLAPPED at{};
      const std::uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file_.Get(), static_cast<char*>(buffer) + done, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        ThrowFileError(error, path_);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  void Close() override {
    if (!CloseHandle(file_.Release())) ThrowFileError(GetLastError(), path_);
  }

 private:
  UniqueFile file_;
  std::wstring path_;
};

// What SetFileAttributesW would store for the MS-DOS bits: none at all is "normal".
DWORD StoredAttributes(std::uint8_t attributes) { return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes; }

// Local time by the zone's rules on that date, not by today's offset. False for a date
// or time that Windows cannot convert (a zero date, which some tools store).
bool StoredTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FILETIME& modified) {
  FILETIME local{};
  SYSTEMTIME localTime{}, utcTime{};
  return DosDateTimeToFileTime(dosDate, dosTime, &local) && FileTimeToSystemTime(&local, &localTime) &&
         TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utcTime) && SystemTimeToFileTime(&utcTime, &modified);
}

class EntryFile : public zip::IEntryFile {
 public:
  EntryFile(UniqueFile file, std::wstring path, std::function<void()> keepResponsive, CFlushBehind* flushBehind)
      : file_(std::move(file)),
        path_(std::move(path)),
        keepResponsive_(std::move(keepResponsive)),
        flushBehind_(flushBehind) {}

  void Write(const void* data, std::size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
      if (!WriteFile(file_.Get(), p, want, &put, nullptr)) ThrowFileError(GetLastError(), path_);
      if (put == 0) ThrowFileError(ERROR_WRITE_FAULT, path_);
      p += put;
      n -= put;
      unflushed_ += put;
    }
    if (flushBehind_ && unflushed_ >= kFlushAheadBytes && flushBehind_->FlushSoFarIfIdle(file_.Get())) unflushed_ = 0;
    ReachStep(L"entry-part-written");
    if (keepResponsive_) keepResponsive_();
  }

  bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) override {
    FILETIME modified{};
    if (!StoredTimeToFileTime(dosDate, dosTime, modified)) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Set after the last write, so that no write moves the last-write time again.
    return SetFileTime(file_.Get(), &now, &now, &modified) != 0;
  }

  bool SetAttributes(std::uint8_t attributes) override {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file_.Get(), FileBasicInfo, &info, sizeof info)) return false;
    const DWORD wanted = StoredAttributes(attributes);
    // A new file already has the archive bit that most entries carry.
    if ((info.FileAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : info.FileAttributes) == wanted) return true;
    FILE_BASIC_INFO change{};  // zero times: leave them as SetTimes put them
    change.FileAttributes = wanted;
    return SetFileInformationByHandle(file_.Get(), FileBasicInfo, &change, sizeof change) != 0;
  }

  void Close() override {
    if (flushBehind_) {
      flushBehind_->Add(std::move(file_));
      return;
    }
    if (!CloseHandle(file_.Release())) ThrowFileError(GetLastError(), path_);
  }

 private:
  UniqueFile file_;
  std::wstring path_;
  std::function<void()> keepResponsive_;
  CFlushBehind* flushBehind_;
  // Written since the last flush was started: only a file larger than this is flushed
  // while it is written.
  static constexpr std::uint64_t kFlushAheadBytes = 32ull << 20;
  std::uint64_t unflushed_ = 0;
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Keeps the bytes where asked to and nothing else; its stored time is converted as the
// real file's would be, and a time Windows could not set is noted in `timesValid`.
class DiscardedFile : public zip::IEntryFile {
 public:
  DiscardedFile(std::optional<std::string>* sink, bool& timesValid, std::string* digest)
      : sink_(sink), timesValid_(timesValid), digest_(digest), hash_(NewSha256()) {}
  void Write(const void* data, std::size_t n) override {
    if (sink_) (*sink_)->append(static_cast<const char*>(data), n);
    hash_->Update(data, n);
  }
  bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) override {
    FILETIME modified{};
    timesValid_ = StoredTimeToFileTime(dosDate, dosTime, modified);
    return timesValid_;
  }
  bool SetAttributes(std::uint8_t) override { return true; }
  void Close() override { *digest_ = package::DigestHex(hash_->Final()); }

 private:
  std::optional<std::string>* sink_;
  bool& timesValid_;
  std::string* digest_;
  std::unique_ptr<package::ISha256> hash_;
};

}  // namespace

std::unique_ptr<zip::IZipSource> OpenZipSource(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowFileError(GetLastError(), path);
  return std::make_unique<PackageFile>(std::move(file), path);
}

std::wstring DecodeOemName(std::string_view bytes) {
  const std::wstring oem = WidenFromCodePage(bytes, CP_OEMCP);
  if (oem.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string ansi(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, oem.data(), static_cast<int>(oem.size()), ansi.data(), n, nullptr, nullptr);
  return WidenFromCodePage(ansi, CP_ACP);
}

CFlushBehind::CFlushBehind() {
  // Two: the disk takes the flushes of two files together about as fast as one.
  try {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: Add then flushes each file itself.
  }
}

CFlushBehind::~CFlushBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CFlushBehind::Add(UniqueFile file) {
  if (threads_.empty()) {
    Finish(std::move(file));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(file));
  }
  work_.notify_one();
}

bool CFlushBehind::FlushSoFarIfIdle(HANDLE file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() + busy_ >= threads_.size()) return false;
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  Add(UniqueFile(copy));
  return true;
}

bool CFlushBehind::Wait(const std::function<void()>& keepResponsive) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!pending_.empty() || busy_ > 0) {
    done_.wait_for(lock, std::chrono::milliseconds(50));
    if (keepResponsive) {
      lock.unlock();
      keepResponsive();
      lock.lock();
    }
  }
  return !failed_;
}

void CFlushBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Whatever is still queued is flushed before the thread ends.
    if (pending_.empty()) return;
    UniqueFile file = std::move(pending_.front());
    pending_.pop_front();
    ++busy_;
    lock.unlock();
    Finish(std::move(file));
    lock.lock();
    --busy_;
    done_.notify_all();
  }
}

void CFlushBehind::Finish(UniqueFile file) {
  const bool flushed = FlushFileBuffers(file.Get()) != FALSE;
  file.Reset();
  if (flushed) return;
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
}

bool WinEntryWriter::CreateFolders(const std::wstring& path) {
  if (IsFolder(path)) return true;  // most entries go into a folder that an earlier one made
  // Each prefix that ends before a backslash, then the whole path; a drive ("C:") or the
  // share part of a UNC path exists or not, it is never created.
  for (std::size_t i = path.find(L'\\'); i != std::wstring::npos; i = path.find(L'\\', i + 1)) {
    const std::wstring part = path.substr(0, i);
    if (part.empty() || part.back() == L':' || IsFolder(part)) continue;
    CreateDirectoryW(part.c_str(), nullptr);
  }
  if (!IsFolder(path)) CreateDirectoryW(path.c_str(), nullptr);
  return IsFolder(path);
}

namespace {

// The name that `path` gives by the system's path rules (trailing dots and blanks
// dropped, device names, the length limit) when that is a single component directly in
// the folder whose NT path is `base` (ending in a backslash): only then is a file created
// relative to the folder's handle the one that CreateFileW would make at the path.
std::optional<std::wstring> NameDirectlyIn(const std::wstring& path, const std::wstring& base) {
  if (base.empty() || path.size() >= MAX_PATH) return std::nullopt;
  const std::wstring full = nt::NtPathOf(path);
  if (full.size() <= base.size() || full.compare(0, base.size(), base) != 0) return std::nullopt;
  std::wstring name = full.substr(base.size());
  if (name.find_first_of(L"\\/:") != std::wstring::npos || name == L"." || name == L"..") return std::nullopt;
  return name;
}

}  // namespace

WinEntryWriter::WinEntryWriter(const CHeldFolder* inside, std::function<void()> keepResponsive,
                               CFlushBehind* flushBehind)
    : inside_(inside), keepResponsive_(std::move(keepResponsive)), flushBehind_(flushBehind) {
  if (inside_) insideNt_ = nt::NtPathOf(inside_->Path());
  if (!insideNt_.empty() && insideNt_.back() != L'\\') insideNt_ += L'\\';
}

std::unique_ptr<zip::IEntryFile> WinEntryWriter::CreateOrTruncate(const std::wstring& path) {
  written_ = {};
  // Reading attributes too: the file is finished through this handle (EntryFile). A new
  // name directly in the held folder is made there relative to its handle, which opens
  // nothing that stood at the name and so needs no check; a name that is taken, or one
  // in a folder below, goes the way after it.
  if (const std::optional<std::wstring> name = NameDirectlyIn(path, insideNt_)) {
    UniqueFile created;
    if (inside_->CreateNewInside(*name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, created) == ERROR_SUCCESS) {
      written_ = inside_->IdentityInside(created.Get());
      return std::make_unique<EntryFile>(std::move(created), path, keepResponsive_, flushBehind_);
    }
  }
  // Opened without truncation, and truncated only after the check: a link planted at the
  // path must not cost its target a byte before it is refused.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowFileError(GetLastError(), path);
  if (inside_) inside_->CheckInside(file.Get(), path);
  if (!SetEndOfFile(file.Get())) ThrowFileError(GetLastError(), path);
  if (inside_) written_ = inside_->IdentityInside(file.Get());
  return std::make_unique<EntryFile>(std::move(file), path, keepResponsive_, flushBehind_);
}

FileIdentity WinEntryWriter::TakeWrittenIdentity() { return std::exchange(written_, FileIdentity{}); }

bool WinEntryWriter::SetAttributes(const std::wstring& path, std::uint8_t attributes) {
  return SetFileAttributesW(path.c_str(), StoredAttributes(attributes)) != 0;
}

ProbeEntryWriter::ProbeEntryWriter(std::wstring keepPath) : keepKey_(PathKey(keepPath)) {}

bool ProbeEntryWriter::CreateFolders(const std::wstring&) { return true; }

std::unique_ptr<zip::IEntryFile> ProbeEntryWriter::CreateOrTruncate(const std::wstring& path) {
  const std::wstring key = PathKey(path);
  std::string* digest = &digests_[key];
  digest->clear();  // a later entry of the same name replaces an earlier one
  if (key != keepKey_) return std::make_unique<DiscardedFile>(nullptr, timesValid_, digest);
  kept_ = std::string();
  return std::make_unique<DiscardedFile>(&kept_, timesValid_, digest);
}

bool ProbeEntryWriter::SetAttributes(const std::wstring&, std::uint8_t) { return true; }

}  // namespace host
