#include "core/setup_log_text.h"

namespace {

std::wstring_view Marker(BoxKind kind) {
  switch (kind) {
    case BoxKind::Error: return L"[error box] ";
    case BoxKind::Warning: return L"[warning box] ";
    case BoxKind::Usage: return L"[usage box] ";
  }
  return L"[box] ";
}

void AppendMarkedLines(std::wstring& out, std::wstring_view marker, std::wstring_view text) {
  for (;;) {
    const size_t end = text.find(L'\n');
    std::wstring_view line = text.substr(0, end);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    out.append(marker).append(line).append(L"\r\n");
    if (end == std::wstring_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::wstring NoteLogLines(std::wstring_view text) {
  std::wstring out;
  AppendMarkedLines(out, L"[note] ", text);
  return out;
}

std::wstring BoxLogLines(BoxKind kind, std::wstring_view caption, std::wstring_view text) {
  std::wstring out;
  if (!caption.empty()) AppendMarkedLines(out, Marker(kind), caption);
  AppendMarkedLines(out, Marker(kind), text);
  return out;
}
