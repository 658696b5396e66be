#include "host/stdio_file.h"

#include "host/file.h"

#include <winternl.h>

#include <algorithm>

namespace {

// A write to a network folder or to removable media may be only accepted and fail when
// the system writes it later; on a local fixed disk it has been taken as a write of the
// installed files has, and a flush there (which some file systems make wait for every
// file written before it, a 300 MiB entry's data among them) adds nothing to report.
// When the volume cannot be asked, the flush is made.
bool WriteMayFailLater(HANDLE file) {
  struct DeviceInformation {
    DWORD deviceType;
    ULONG characteristics;
  };
  // Windows names the volume's disk, Wine its file system.
  constexpr DWORD kDisk = 0x00000007;            // FILE_DEVICE_DISK
  constexpr DWORD kDiskFileSystem = 0x00000008;  // FILE_DEVICE_DISK_FILE_SYSTEM
  constexpr ULONG kRemovable = 0x00000001;       // FILE_REMOVABLE_MEDIA
  constexpr ULONG kRemote = 0x00000010;          // FILE_REMOTE_DEVICE
  constexpr int kFileFsDeviceInformation = 4;
  using QueryFn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
  DeviceInformation device{};
  IO_STATUS_BLOCK io{};
  if (!query || query(file, &io, &device, sizeof device, kFileFsDeviceInformation) < 0) return true;
  const bool disk = device.deviceType == kDisk || device.deviceType == kDiskFileSystem;
  return !disk || (device.characteristics & (kRemovable | kRemote)) != 0;
}

}  // namespace

CStdioFile::CStdioFile() : splitter_([this](char* buffer, std::size_t n) { return ReadRaw(buffer, n); }) {}

bool CStdioFile::OpenRead(const std::wstring& path) {
  file_.Reset();
  forWriting_ = false;
  file_.Reset(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  path_ = path;
  splitter_.Reset(0);
  return file_.Valid();
}

void CStdioFile::AttachForWriting(host::UniqueFile file, const std::wstring& path) {
  file_ = std::move(file);
  forWriting_ = true;
  path_ = path;
  splitter_.Reset(0);
}

bool CStdioFile::OpenAppend(const std::wstring& path) {
  file_.Reset();
  forWriting_ = true;
  file_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  path_ = path;
  splitter_.Reset(0);
  return file_.Valid();
}

void CStdioFile::Close() {
  if (!file_.Valid()) return;
  SetLastError(ERROR_SUCCESS);  // a refused flush may leave the error of an earlier call
  const bool flushed = !forWriting_ || !WriteMayFailLater(file_.Get()) || FlushFileBuffers(file_.Get());
  const DWORD flushError = flushed ? ERROR_SUCCESS : GetLastError();
  const bool closed = CloseHandle(file_.Release());
  if (!flushed) ThrowFileError(flushError, path_);
  if (!closed) ThrowFileError(GetLastError(), path_);
}

void CStdioFile::Flush() {
  if (!FlushFileBuffers(file_.Get())) ThrowFileError(GetLastError(), path_);
}

std::size_t CStdioFile::ReadRaw(char* buffer, std::size_t n) {
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(file_.Get(), buffer, ask, &got, nullptr)) ThrowFileError(GetLastError(), path_);
  return got;
}

bool CStdioFile::ReadLine(std::wstring& line) {
  return splitter_.ReadLine(line);
}

std::uint64_t CStdioFile::Position() {
  return splitter_.Position();
}

std::uint64_t CStdioFile::Length() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_.Get(), &size)) ThrowFileError(GetLastError(), path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t CStdioFile::SeekToEnd() {
  LARGE_INTEGER zero{}, end{};
  if (!SetFilePointerEx(file_.Get(), zero, &end, FILE_END)) ThrowFileError(GetLastError(), path_);
  splitter_.Reset(static_cast<std::uint64_t>(end.QuadPart));
  return static_cast<std::uint64_t>(end.QuadPart);
}

bool CStdioFile::CutBackTo(std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(file_.Get());
}

void CStdioFile::WriteString(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (wchar_t c : text) {
    if (c == L'\n') bytes.push_back('\r');
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file_.Get(), bytes.data() + done, ask, &wrote, nullptr)) ThrowFileError(GetLastError(), path_);
    if (wrote == 0) ThrowFileError(ERROR_WRITE_FAULT, path_);
    done += wrote;
  }
}
