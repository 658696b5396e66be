/*
 * Builds the log's marked lines as strings and writes nothing itself. Captions, box texts, header
 * values and results all pass through MarkedLines, so a line break inside one of them yields
 * another tagged line, not an untagged one.
 */
#include "core/setup_log_text.h"

std::wstring MarkedLines(std::wstring_view tag, std::wstring_view text) {
  std::wstring out;
  for (;;) {
    const size_t end = text.find(L'\n');
    std::wstring_view line = text.substr(0, end);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    out.append(L"[").append(tag).append(L"] ").append(line).append(L"\r\n");
    // Tested after the append: empty text still gives one line with the tag alone.
    if (end == std::wstring_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

namespace {

std::wstring_view Tag(BoxKind kind) {
  switch (kind) {
    case BoxKind::Error: return L"error box";
    case BoxKind::Warning: return L"warning box";
    case BoxKind::Usage: return L"usage box";
  }
  return L"box";
}

}  // namespace

std::wstring BoxLogLines(BoxKind kind, std::wstring_view caption, std::wstring_view text) {
  std::wstring out;
  if (!caption.empty()) out += MarkedLines(Tag(kind), caption);
  out += MarkedLines(Tag(kind), text);
  return out;
}

std::wstring HeaderLine(std::wstring_view name, std::wstring_view value) {
  std::wstring line(name);
  line.append(L": ").append(value);
  return MarkedLines(L"setup", line);
}

std::wstring ResultLine(std::wstring_view meaning, int exitCode, unsigned long long durationMs) {
  // Rounded before the split, so a carry reaches the seconds: 1999 ms gives 200 hundredths,
  // "2.00".
  const unsigned long long hundredths = (durationMs + 5) / 10;
  std::wstring fraction = std::to_wstring(hundredths % 100);
  // 2050 ms leaves 5 hundredths, which must read "2.05", not "2.5".
  if (fraction.size() < 2) fraction.insert(0, L"0");
  return MarkedLines(L"result", std::wstring(meaning) + L", exit code " + std::to_wstring(exitCode) + L", " +
                                    std::to_wstring(hundredths / 100) + L"." + fraction + L" s");
}
