// What a setup run costs the system alone, for tools/bench-setup-run to hold the real run
// against. It does only what no installer can skip, by the plainest calls there are:
// inflate each member of the package (with its CRC-32) into a new file of the work folder
// and give it its stored time; move the first COMMANDS files into DESTINATION with
// MoveFileExW (removing what stands there first, as a replacement must); give each moved
// file an empty unprotected DACL, so that it takes its new folder's rights; and, with
// "status", append one line per moved file to an edit control of the wizard's size with
// drawing off, painting it every 50 ms. Nothing is checked that a trusted package would
// not need: the packages are the benchmark's own.
//   setup_floor extract|moved|status PACKAGE DESTINATION COMMANDS [clear]
// Before the timed part the work folder is removed (and DESTINATION emptied with
// "clear"). Prints the seconds alone, or "failed: ...".
// Also the floor of a release exe's check of its package: the system's SHA-256 of FILE
// through one read loop, the whole process timed from outside.
//   setup_floor hash FILE
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <wincrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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

// Inflates one member into a new file; `between` runs after each piece written.
template <typename Between>
bool Inflate(const Package& package, const Member& m, const std::wstring& path, Between between) {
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
  return CloseHandle(file) && ok;
}

// The replacement's part: the new file moved in (the old one removed first), then its
// rights taken from its new folder.
bool MoveIn(const std::wstring& from, const std::wstring& to, PACL emptyDacl) {
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    if (GetLastError() != ERROR_ALREADY_EXISTS || !DeleteFileW(to.c_str()) || !MoveFileExW(from.c_str(), to.c_str(), 0))
      return false;
  }
  std::wstring name = to;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, emptyDacl, nullptr) == ERROR_SUCCESS;
}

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

int Run(const std::wstring& variant, const std::wstring& packagePath, const std::wstring& destination, int commands) {
  const bool move = variant != L"extract";
  std::unique_ptr<bench::BareStatusBox> box;
  if (variant == L"status") box = std::make_unique<bench::BareStatusBox>(ShowStatusWindow());
  const auto between = [&] {
    if (box) box->Tick();
  };
  const std::wstring work = bench::WorkFolder();

  const double start = bench::Now();
  if (!CreateDirectoryW(work.c_str(), nullptr)) return Fail("cannot create the work folder");
  Package package(packagePath);
  const auto members = package.Members();
  if (!members) return Fail("cannot read the package");
  for (const Member& m : *members)
    if (!Inflate(package, m, work + m.name, between)) return Fail("a member was not extracted");

  ACL emptyDacl;
  InitializeAcl(&emptyDacl, sizeof emptyDacl, ACL_REVISION);
  int moved = 0;
  for (const Member& m : *members) {
    if (!move || moved == commands) break;
    if (m.name == L"Patch.txt") continue;
    if (!MoveIn(work + m.name, destination + L"\\" + m.name, &emptyDacl)) return Fail("a file was not moved in");
    ++moved;
    if (box) box->Append(L"File: " + m.name + L" successful updated !");
  }
  if (box) box->Frame();
  std::printf("%.3f\n", bench::Now() - start);
  return 0;
}

int Hash(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  if (file == INVALID_HANDLE_VALUE || !CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
      !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash))
    return Fail("cannot start hashing");
  std::vector<BYTE> piece(1 << 20);
  DWORD got = 0;
  while (ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0)
    if (!CryptHashData(hash, piece.data(), got, 0)) return Fail("cannot hash");
  BYTE digest[32];
  DWORD size = sizeof digest;
  if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) return Fail("cannot hash");
  std::printf("%02x%02x%02x%02x...\n", digest[0], digest[1], digest[2], digest[3]);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring variant = argc > 1 ? argv[1] : L"";
  if (variant == L"hash" && argc == 3) return Hash(argv[2]);
  if (argc < 5 || argc > 6) return Fail("usage: setup_floor extract|moved|status PACKAGE DESTINATION COMMANDS [clear]");
  if (variant != L"extract" && variant != L"moved" && variant != L"status") return Fail("unknown variant");
  bench::RemoveTree(bench::WorkFolder());
  if (argc == 6) {
    bench::RemoveTree(argv[3]);
    CreateDirectoryW(argv[3], nullptr);
  }
  return Run(variant, argv[2], argv[3], _wtoi(argv[4]));
}
