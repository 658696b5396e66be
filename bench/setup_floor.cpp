// What a setup run costs the system alone, for tools/bench-setup-run to hold the real run
// against. It does only what no installer can skip, by the plainest calls there are:
// inflate each member of the package (with its CRC-32) into a new file of the work folder
// and give it its stored time; put the first COMMANDS files into DESTINATION; give each
// file put there an empty unprotected DACL, so that it takes its new folder's rights; and,
// with a status box, show one line per file in an edit control of the wizard's size.
// Nothing is checked that a trusted package would not need: the packages are the
// benchmark's own. The variants:
//   extract          the extraction alone
//   moved            + each file moved in with MoveFileExW, what stands there removed first
//   batched          + the status box as the wizard fills it: a frame's lines inserted
//                    together, one frame every 100 ms
//   perline          + the status box one insertion a line, painted every 50 ms (the
//                    floor of earlier rounds, kept as a reference)
//   replace          the transactional way instead of `moved`: the old file kept under a
//                    second name by a hard link into a small folder of the floor's own, the
//                    new file renamed over the old name, the second names removed once
//                    every file is in
//   replace-batched  `replace` with the batched status box
//   setup_floor VARIANT PACKAGE DESTINATION COMMANDS [clear] [hashed] [flushed]
// Before the timed part the work folder is removed (and DESTINATION emptied with
// "clear"); "hashed" takes the system's SHA-256 of the package first, as a release exe
// checks its package before it extracts; "flushed" flushes every extracted file to the
// disk before the first one is moved, on two threads behind the writing, as a run that
// can be put back after a power cut must (a reference beside the floors, which flush
// nothing). Prints the seconds alone, or "failed: ...", and ends with 1 when it failed.
// Also the floor of a release exe's check of its package alone: the system's SHA-256 of
// FILE through one read loop, the whole process timed from outside.
//   setup_floor hash FILE
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <wincrypt.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

struct Member {
  std::wstring name;
  std::uint64_t dataOffset = 0;  // of the local header until the package is opened
  std::uint32_t compressedSize = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0, dosTime = 0, dosDate = 0;
};

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) { return U16(p) | static_cast<std::uint32_t>(U16(p + 2)) << 16; }

class Package {
 public:
  explicit Package(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Package() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  bool Read(std::uint64_t offset, void* buffer, DWORD n) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ReadFile(file_, buffer, n, &got, &at) && got == n;
  }

  // The members in the central directory's order; none on a package it cannot read.
  std::optional<std::vector<Member>> Members() const {
    LARGE_INTEGER size{};
    unsigned char end[22];
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size) || size.QuadPart < 22 ||
        !Read(static_cast<std::uint64_t>(size.QuadPart) - 22, end, 22) || U32(end) != 0x06054b50)
      return std::nullopt;
    std::vector<unsigned char> directory(U32(end + 12));
    if (!Read(U32(end + 16), directory.data(), static_cast<DWORD>(directory.size()))) return std::nullopt;
    std::vector<Member> members;
    for (std::size_t at = 0; at + 46 <= directory.size();) {
      const unsigned char* p = directory.data() + at;
      Member m;
      m.method = U16(p + 10);
      m.dosTime = U16(p + 12);
      m.dosDate = U16(p + 14);
      m.crc = U32(p + 16);
      m.compressedSize = U32(p + 20);
      const std::size_t nameLength = U16(p + 28);
      m.name.assign(p + 46, p + 46 + nameLength);  // the benchmark's names are ASCII
      m.dataOffset = U32(p + 42);
      members.push_back(m);
      at += 46 + nameLength + U16(p + 30) + U16(p + 32);
    }
    for (Member& m : members) {
      unsigned char local[30];
      if (!Read(m.dataOffset, local, 30)) return std::nullopt;
      m.dataOffset += 30 + U16(local + 26) + U16(local + 28);
    }
    return members;
  }

 private:
  HANDLE file_;
};

// Each file handed over is flushed and closed on one of two threads while the writing
// goes on; Wait returns once all are, with whether every flush succeeded.
class FlushBehind {
 public:
  FlushBehind() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~FlushBehind() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  void Add(HANDLE file) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(file);
    }
    work_.notify_one();
  }

  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_.empty() && busy_ == 0; });
    return ok_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      const HANDLE file = pending_.front();
      pending_.pop_front();
      ++busy_;
      lock.unlock();
      const bool flushed = FlushFileBuffers(file) && CloseHandle(file);
      lock.lock();
      ok_ = ok_ && flushed;
      --busy_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<HANDLE> pending_;
  unsigned busy_ = 0;
  bool stopping_ = false, ok_ = true;
  std::vector<std::thread> threads_;
};

// Inflates one member into a new file; `between` runs after each piece written. The
// finished file goes to `flushes` when there are any, else it is closed here.
template <typename Between>
bool Inflate(const Package& package, const Member& m, const std::wstring& path, FlushBehind* flushes,
             Between between) {
  constexpr DWORD kPiece = 256 * 1024;
  static std::vector<unsigned char> in(kPiece), out(kPiece);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  z_stream z{};
  bool ok = m.method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) == Z_OK;
  std::uint32_t crc = 0;
  std::uint64_t read = 0;
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(kPiece, m.compressedSize - read));
      if (n == 0 || !package.Read(m.dataOffset + read, in.data(), n)) break;
      read += n;
      z.next_in = in.data();
      z.avail_in = n;
    }
    z.next_out = out.data();
    z.avail_out = kPiece;
    status = inflate(&z, Z_NO_FLUSH);
    const DWORD produced = kPiece - z.avail_out;
    crc = static_cast<std::uint32_t>(crc32(crc, out.data(), produced));
    DWORD put = 0;
    ok = (status == Z_OK || status == Z_STREAM_END) && WriteFile(file, out.data(), produced, &put, nullptr) &&
         put == produced;
    between();
  }
  inflateEnd(&z);
  FILETIME local{}, modified{};
  ok = ok && status == Z_STREAM_END && crc == m.crc && DosDateTimeToFileTime(m.dosDate, m.dosTime, &local) &&
       LocalFileTimeToFileTime(&local, &modified) && SetFileTime(file, nullptr, nullptr, &modified);
  if (!flushes) return CloseHandle(file) && ok;
  flushes->Add(file);
  return ok;
}

// The new file's rights taken from its new folder.
bool TakeFolderRights(const std::wstring& path, PACL emptyDacl) {
  std::wstring name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, emptyDacl, nullptr) == ERROR_SUCCESS;
}

// The plain replacement: the new file moved in, the old one removed first.
bool MoveIn(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && DeleteFileW(to.c_str()) && MoveFileExW(from.c_str(), to.c_str(), 0);
}

// The least a replacement needs to be able to put the old file back: its content kept
// under a second name until the whole run is in. A hard link keeps it without copying a
// byte, and a rename over the old name replaces it in one step, with no moment where the
// name is empty. Under Wine a name that is not in a folder costs a scan of that folder,
// and both steps here look up names that exist, except the link's second name: those go
// into a folder of the floor's own, cut into folders of kShard names, so that each scan
// stays short however many files the run replaces. A read-only old file cannot be
// renamed over; its bit is cleared first (the link shares it).
class TransactionalReplace {
 public:
  explicit TransactionalReplace(std::wstring store) : store_(std::move(store)) {}

  // Before the timed part: what a failed run left.
  void Clear() const { bench::RemoveTree(store_); }

  bool Replace(const std::wstring& from, const std::wstring& to, const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_READONLY) &&
          !SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
        return false;
      if (kept_.size() % kShard == 0) {
        if (kept_.empty() && !CreateDirectoryW(store_.c_str(), nullptr)) return false;
        const std::wstring shard = store_ + L"\\" + std::to_wstring(kept_.size() / kShard);
        if (!CreateDirectoryW(shard.c_str(), nullptr)) return false;
      }
      const std::wstring second = store_ + L"\\" + std::to_wstring(kept_.size() / kShard) + L"\\" + name;
      if (!CreateHardLinkW(second.c_str(), to.c_str(), nullptr)) return false;
      kept_.push_back(second);
    }
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

  // Once every new file is in: the old contents are no longer needed.
  bool Commit() {
    for (const std::wstring& second : kept_)
      if (!DeleteFileW(second.c_str())) return false;
    for (std::size_t shard = 0; shard * kShard < kept_.size(); ++shard)
      if (!RemoveDirectoryW((store_ + L"\\" + std::to_wstring(shard)).c_str())) return false;
    return kept_.empty() || RemoveDirectoryW(store_.c_str());
  }

 private:
  static constexpr std::size_t kShard = 64;
  std::wstring store_;
  std::vector<std::wstring> kept_;
};

// A window of the wizard's size with an edit control where its status box is, shown.
HWND ShowStatusWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"SetupFloor";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"SetupFloor", L"Setup floor", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 506,
                                410, nullptr, nullptr, windowClass.hInstance, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_READONLY,
                              10, 89, 477, 210, window, nullptr, windowClass.hInstance, nullptr);
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Sans Serif");
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  UpdateWindow(window);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  return edit;
}

// The system's SHA-256 (advapi32's CryptoAPI, which the exe uses where the processor has
// no SHA instructions) of a file through one plain read loop.
bool Sha256(const std::wstring& path, BYTE (&digest)[32]) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  bool ok = file != INVALID_HANDLE_VALUE && CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  static std::vector<BYTE> piece(1 << 20);
  DWORD got = 0;
  while (ok && ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0)
    ok = CryptHashData(hash, piece.data(), got, 0) != FALSE;
  DWORD size = sizeof digest;
  ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return ok;
}

struct Options {
  std::wstring variant, package, destination;
  int commands = 0;
  bool clear = false, hashed = false, flushed = false;
};

bool Has(const std::wstring& variant, const wchar_t* part) { return variant.find(part) != std::wstring::npos; }

int Run(const Options& o) {
  const bool transactional = Has(o.variant, L"replace");
  const bool move = o.variant != L"extract";
  std::unique_ptr<bench::BareStatusBox> box;
  if (Has(o.variant, L"batched"))
    box = std::make_unique<bench::BareStatusBox>(ShowStatusWindow(), bench::kWizardFrameMs, true);
  else if (o.variant == L"perline")
    box = std::make_unique<bench::BareStatusBox>(ShowStatusWindow());
  const auto between = [&] {
    if (box) box->Tick();
  };
  const std::wstring work = bench::WorkFolder();
  TransactionalReplace replace(o.destination + L"\\..\\~SetupFloorStore");
  replace.Clear();

  const double start = bench::Now();
  if (o.hashed) {
    BYTE digest[32];
    if (!Sha256(o.package, digest)) return Fail("cannot hash the package");
  }
  if (!CreateDirectoryW(work.c_str(), nullptr)) return Fail("cannot create the work folder");
  Package package(o.package);
  const auto members = package.Members();
  if (!members) return Fail("cannot read the package");
  std::optional<FlushBehind> flushes;
  if (o.flushed) flushes.emplace();
  for (const Member& m : *members)
    if (!Inflate(package, m, work + m.name, flushes ? &*flushes : nullptr, between))
      return Fail("a member was not extracted");
  if (flushes && !flushes->Wait()) return Fail("a member was not flushed");

  ACL emptyDacl;
  InitializeAcl(&emptyDacl, sizeof emptyDacl, ACL_REVISION);
  int moved = 0;
  for (const Member& m : *members) {
    if (!move || moved == o.commands) break;
    if (m.name == L"Patch.txt") continue;
    const std::wstring from = work + m.name, to = o.destination + L"\\" + m.name;
    if (!(transactional ? replace.Replace(from, to, m.name) : MoveIn(from, to)) || !TakeFolderRights(to, &emptyDacl))
      return Fail("a file was not put in");
    ++moved;
    if (box) box->Append(L"File: " + m.name + L" successful updated !");
  }
  if (transactional && !replace.Commit()) return Fail("the old contents were not removed");
  if (box) box->Frame();
  std::printf("%.3f\n", bench::Now() - start);
  return 0;
}

int Hash(const std::wstring& path) {
  BYTE digest[32];
  if (!Sha256(path, digest)) return Fail("cannot hash");
  std::printf("%02x%02x%02x%02x...\n", digest[0], digest[1], digest[2], digest[3]);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring variant = argc > 1 ? argv[1] : L"";
  if (variant == L"hash" && argc == 3) return Hash(argv[2]);
  if (argc < 5)
    return Fail("usage: setup_floor extract|moved|batched|perline|replace|replace-batched PACKAGE DESTINATION COMMANDS "
                "[clear] [hashed] [flushed]");
  for (const wchar_t* known : {L"extract", L"moved", L"batched", L"perline", L"replace", L"replace-batched"})
    if (variant == known) {
      Options o{variant, argv[2], argv[3], _wtoi(argv[4])};
      for (int i = 5; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"clear") o.clear = true;
        else if (option == L"hashed") o.hashed = true;
        else if (option == L"flushed") o.flushed = true;
        else return Fail("unknown option");
      }
      bench::RemoveTree(bench::WorkFolder());
      if (o.clear) {
        bench::RemoveTree(o.destination);
        CreateDirectoryW(o.destination.c_str(), nullptr);
      }
      return Run(o);
    }
  return Fail("unknown variant");
}
