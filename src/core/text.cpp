/*
 * Cuts, searches and trims wide strings, and converts them to and from bytes in two ways: one byte
 * per character, or UTF-8. The functions share no state, and those that give text return a new
 * string, so a result does not depend on how long the viewed input lives. The conversions have no
 * error result: a character or byte they cannot represent still yields output.
 */
#include "core/text.h"

namespace text {

std::wstring Left(std::wstring_view s, long long n) {
  if (n <= 0) return {};
  // n is positive here, so the cast keeps its value; comparing before narrowing to size_t keeps a
  // huge count from being cut short.
  if (static_cast<unsigned long long>(n) >= s.size()) return std::wstring(s);
  return std::wstring(s.substr(0, static_cast<size_t>(n)));
}

std::wstring Right(std::wstring_view s, long long n) {
  if (n <= 0) return {};
  if (static_cast<unsigned long long>(n) >= s.size()) return std::wstring(s);
  return std::wstring(s.substr(s.size() - static_cast<size_t>(n)));
}

long long Find(std::wstring_view s, wchar_t c) {
  const size_t pos = s.find(c);
  return pos == std::wstring_view::npos ? -1 : static_cast<long long>(pos);
}

std::wstring TrimRight(std::wstring_view s, wchar_t c) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == c) --end;
  return std::wstring(s.substr(0, end));
}

std::wstring TrimLeft(std::wstring_view s, wchar_t c) {
  size_t begin = 0;
  while (begin < s.size() && s[begin] == c) ++begin;
  return std::wstring(s.substr(begin));
}

std::wstring Remove(std::wstring_view s, wchar_t c) {
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t ch : s)
    if (ch != c) out.push_back(ch);
  return out;
}

std::wstring FromSingleByte(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  // Through unsigned char, so that byte 0xE9 becomes U+00E9 even where char is signed and would be
  // sign-extended.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

std::string ToSingleByte(std::wstring_view s) {
  std::string out(s.size(), '\0');
  // Above U+00FF the high bits are lost: U+20AC becomes 0xAC.
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(s[i] & 0xFF);
  return out;
}

std::string ToUtf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned long cp = static_cast<unsigned short>(s[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size()) {
      const unsigned long lo = static_cast<unsigned short>(s[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = U+1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        // The low half is used up here and must not be encoded again.
        ++i;
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // The top four bits go into the lead byte, then six into each following one: U+20AC becomes
      // E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::wstring FromUtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // These defaults stand for a byte that starts no sequence and for a sequence cut off by the
    // end of the text: one replacement character, one byte consumed, so the loop always moves on.
    unsigned long cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
    }
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, split into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace text
