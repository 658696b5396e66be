#pragma once
// String helpers with the exact semantics the installer's rules are written in:
// positions count from 0, a search gives -1 when nothing is found, and Left/Right
// clamp their count to [0, length].

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The first n characters: none for n <= 0, the whole string for n >= length.
std::wstring Left(std::wstring_view s, long long n);
// The last n characters: none for n <= 0, the whole string for n >= length.
std::wstring Right(std::wstring_view s, long long n);
// Position of the first occurrence of c, or -1.
long long Find(std::wstring_view s, wchar_t c);
// s without all trailing characters equal to c.
std::wstring TrimRight(std::wstring_view s, wchar_t c);
// s without all leading characters equal to c.
std::wstring TrimLeft(std::wstring_view s, wchar_t c);
// s with every occurrence of c removed.
std::wstring Remove(std::wstring_view s, wchar_t c);

// Single-byte text: one byte per character, the character's code equal to the byte.
std::wstring FromSingleByte(std::string_view bytes);
// Each character as one byte (its low eight bits), the inverse of FromSingleByte for
// characters up to U+00FF.
std::string ToSingleByte(std::wstring_view s);

// UTF-16 <-> UTF-8 for messages printed by the native tools and tests.
std::string ToUtf8(std::wstring_view s);
std::wstring FromUtf8(std::string_view s);

}  // namespace text
