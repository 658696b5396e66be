#include "install/setup_log.h"

#include <algorithm>

#include "core/text.h"
#include "host/file.h"
#include "host/links.h"
#include "host/system.h"

namespace {

// The file at `path` opened for writing, never created through a name that is there
// already: a link whose target is missing would otherwise create that target. On
// Windows the flag opens a link itself, not its target; where the system follows it
// all the same, the checks below find the final path elsewhere.
host::UniqueFile OpenOrCreate(const std::wstring& path) {
  constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  host::UniqueFile file(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr));
  if (file || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
  file.Reset(CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr));
  return file;
}

bool IsPlainFileAt(HANDLE file, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A hard link that another account made to a file it may not write itself: emptying
  // "our" log would empty that file.
  if (info.nNumberOfLinks > 1) return false;
  try {
    return host::SameFinalPath(host::FinalPathOf(file, path), host::ExpectedFinalPath(host::FullPath(path)));
  } catch (const CFileException&) {
    return false;
  }
}

}  // namespace

CSetupLog::Opened CSetupLog::Open(const std::wstring& path, Mode mode) {
  file_.Reset();
  host::UniqueFile file = OpenOrCreate(path);
  if (!file) {
    // Standing there but not to be opened as a file: a dangling link (the creation
    // found the name taken) is refused as a link; a folder or a missing folder cannot
    // be written.
    return GetLastError() == ERROR_FILE_EXISTS ? Opened::Link : Opened::NotWritable;
  }
  if (!IsPlainFileAt(file.Get(), path)) return Opened::Link;
  LARGE_INTEGER zero{};
  if (mode == Mode::Empty) {
    if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
      return Opened::NotWritable;
  } else if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END)) {
    return Opened::NotWritable;
  }
  file_ = std::move(file);
  path_ = host::FullPath(path);
  openedAt_ = GetTickCount64();
  return Opened::Yes;
}

void CSetupLog::WriteStatusItem(const std::wstring& itemWithLineEnd) { Write(itemWithLineEnd); }

void CSetupLog::WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text) {
  Write(BoxLogLines(kind, caption, text));
}

void CSetupLog::WriteMarked(std::wstring_view tag, std::wstring_view text) { Write(MarkedLines(tag, text)); }

void CSetupLog::WriteHeaderLine(std::wstring_view name, std::wstring_view value) { Write(HeaderLine(name, value)); }

void CSetupLog::WriteResult(int exitCode) {
  if (file_) Write(ResultLine(exitCode, GetTickCount64() - openedAt_));
}

void CSetupLog::Write(const std::wstring& text) {
  if (!file_) return;
  const std::string bytes = text::ToUtf8(text);
  // A full disk must not stop the installation; the log just ends here.
  if (!host::WriteAll(file_.Get(), bytes)) file_.Reset();
}
