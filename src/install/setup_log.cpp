#include "install/setup_log.h"

#include "core/text.h"
#include "host/file.h"
#include "host/links.h"
#include "host/system.h"

CSetupLog::Opened CSetupLog::Open(const std::wstring& path, Mode mode) {
  file_.Reset();
  const auto start = mode == Mode::Empty ? host::OwnFileStart::Empty : host::OwnFileStart::AtEnd;
  switch (host::OpenOwnFileForWriting(path, start, file_)) {
    case host::OwnFileOpen::Link: return Opened::Link;
    case host::OwnFileOpen::NotWritable: return Opened::NotWritable;
    case host::OwnFileOpen::Yes: break;
  }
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
