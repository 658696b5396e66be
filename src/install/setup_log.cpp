#include "install/setup_log.h"

#include <algorithm>

#include "core/text.h"
#include "host/file.h"

bool CSetupLog::Open(const std::wstring& path) {
  file_ = host::CreateEmptyForWriting(path);
  return file_.Valid();
}

void CSetupLog::WriteStatusItem(const std::wstring& itemWithLineEnd) { Write(itemWithLineEnd); }

void CSetupLog::WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text) {
  Write(BoxLogLines(kind, caption, text));
}

void CSetupLog::Write(const std::wstring& text) {
  if (!file_) return;
  const std::string bytes = text::ToUtf8(text);
  // A full disk must not stop the installation; the log just ends here.
  if (!host::WriteAll(file_.Get(), bytes)) file_.Reset();
}
