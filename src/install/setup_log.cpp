#include "install/setup_log.h"

#include <algorithm>

#include "core/text.h"

bool CSetupLog::Open(const std::wstring& path) {
  file_.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.Valid();
}

void CSetupLog::WriteStatusItem(const std::wstring& itemWithLineEnd) { Write(itemWithLineEnd); }

void CSetupLog::WriteBox(BoxKind kind, const std::wstring& caption, const std::wstring& text) {
  Write(BoxLogLines(kind, caption, text));
}

void CSetupLog::WriteNote(const std::wstring& text) { Write(NoteLogLines(text)); }

void CSetupLog::Write(const std::wstring& text) {
  if (!file_) return;
  const std::string bytes = text::ToUtf8(text);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(file_.Get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      // A full disk must not stop the installation; the log just ends here.
      file_.Reset();
      return;
    }
    done += written;
  }
}
