/*
 * Turns status items, boxes and marked lines into UTF-8 text in one log file. All output goes
 * through Write, which does nothing once the file is closed. Details wait in memory until
 * WriteResult, which belongs last: it matches the system texts given during the run against what
 * was shown.
 */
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
  // Reached only on success, so a refused Open leaves the earlier path and start time in place.
  path_ = host::FullPath(path);
  openedAt_ = GetTickCount64();
  return Opened::Yes;
}

void CSetupLog::WriteStatusItem(const std::wstring& itemWithLineEnd) {
  shown_ += itemWithLineEnd;
  Write(itemWithLineEnd);
}

void CSetupLog::WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text) {
  shown_ += text + L"\n";
  Write(BoxLogLines(kind, caption, text));
}

void CSetupLog::WriteMarked(std::wstring_view tag, std::wstring_view text) { Write(MarkedLines(tag, text)); }

void CSetupLog::WriteHeaderLine(std::wstring_view name, std::wstring_view value) { Write(HeaderLine(name, value)); }

// Held in memory only: a run that ends before WriteResult loses its details.
void CSetupLog::WriteDetail(std::wstring_view text) { details_ += MarkedLines(L"detail", text); }

void CSetupLog::WriteResult(std::wstring_view meaning, int exitCode) {
  if (!file_) return;
  for (const host::GivenSystemText& given : host::SystemTextsGiven()) {
    std::wstring text = given.text;
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    // With its line end trimmed, "Access is denied.\r\n" is also found inside a longer message. An
    // empty text would match everything.
    if (!text.empty() && shown_.find(text) != std::wstring::npos)
      WriteDetail(L"error " + std::to_wstring(given.code) + L" is the system's \"" + text + L"\"");
  }
  Write(details_);
  details_.clear();
  Write(ResultLine(meaning, exitCode, GetTickCount64() - openedAt_));
}

void CSetupLog::Write(const std::wstring& text) {
  if (!file_) return;
  const std::string bytes = text::ToUtf8(text);
  // A full disk must not stop the installation; the log just ends here.
  if (!host::WriteAll(file_.Get(), bytes)) file_.Reset();
}
