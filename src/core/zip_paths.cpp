#include "core/zip_paths.h"

#include "core/text.h"

#include <vector>

namespace zip {

namespace {

// Code page 437, bytes 0x80..0xFF; below 0x80 it is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c; }

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

bool IsDrivePrefix(std::wstring_view s) {
  return s.size() >= 2 && s[1] == L':' &&
         ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'));
}

// Windows takes a component for a device by what stands before its first dot, blanks at
// its end ignored: "nul", "NUL.txt", "Com1 .log" and "CONOUT$" all open devices.
bool IsDeviceName(std::wstring_view part) {
  std::wstring_view base = part.substr(0, part.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (EqualsAsciiNoCase(base, device)) return true;
  if (base.size() != 4) return false;
  const std::wstring_view stem = base.substr(0, 3);
  if (!EqualsAsciiNoCase(stem, L"COM") && !EqualsAsciiNoCase(stem, L"LPT")) return false;
  // The superscript digits count as port numbers too.
  const wchar_t digit = base[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

std::wstring DecodeCp437(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(kCp437High[b - 0x80]);
  }
  return out;
}

std::wstring ConvertStoredName(std::string_view bytes, NameDecoder decode) {
  std::wstring name = decode(bytes);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  return name;
}

bool NameIsFolder(std::wstring_view name) { return !name.empty() && name.back() == L'\\'; }

NameFault CheckEntryName(std::wstring_view name) {
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F) return NameFault::ControlCharacter;
  // The drive prefix is stripped before the name is joined; a ":" anywhere else stays.
  if (name.substr(IsDrivePrefix(name) ? 2 : 0).find(L':') != std::wstring_view::npos) return NameFault::Stream;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find(L'\\', begin);
    if (end == std::wstring_view::npos) end = name.size();
    std::wstring_view part = name.substr(begin, end - begin);
    // A drive prefix glued to the component ("C:..") is stripped before the name is
    // joined, which would leave a bare "..".
    if (begin == 0 && IsDrivePrefix(part)) part.remove_prefix(2);
    if (part == L"..") return NameFault::ClimbsOut;
    if (IsDeviceName(part)) return NameFault::DeviceName;
    begin = end + 1;
  }
  return NameFault::None;
}

std::optional<std::wstring> FoldNameBelowFolder(std::wstring_view name) {
  std::vector<std::wstring_view> kept;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find_first_of(L"\\/", begin);
    const bool last = end == std::wstring_view::npos;
    if (last) end = name.size();
    std::wstring_view part = name.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    // What the system's path functions do to a path before any file is opened by it:
    // the last component loses every trailing dot and blank ("render.dll " is
    // render.dll), every other component one trailing dot, and its blanks stay. A
    // handle-relative open does none of it, so it is done here, once for all of them.
    if (last) {
      while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.remove_suffix(1);
      if (part.empty()) continue;
    } else if (part.back() == L'.') {
      part.remove_suffix(1);
    }
    // "...\x" would be left as a ".." that no rule above has taken back.
    if (part == L"." || part == L"..") return std::nullopt;
    for (const wchar_t c : part)
      if (c < 0x20) return std::nullopt;
    if (IsDeviceName(part)) return std::nullopt;
    kept.push_back(part);
  }
  if (kept.empty()) return std::nullopt;
  std::wstring folded;
  for (const std::wstring_view part : kept) {
    if (!folded.empty()) folded += L'\\';
    folded += part;
  }
  return folded;
}

std::wstring TargetPath(std::wstring_view folder, std::wstring_view name) {
  if (IsDrivePrefix(name)) name.remove_prefix(2);
  while (!name.empty() && name.front() == L'\\') name.remove_prefix(1);
  std::wstring path = text::TrimRight(folder, L'\\');
  path += L'\\';
  path += name;
  return path;
}

}  // namespace zip
