#pragma once
// The built-in agreement text, kept as consecutive pieces that are joined with nothing
// between them; the text ends without a line break.

#include <cstddef>
#include <string>

namespace ui {

inline constexpr size_t kAgreementPieceCount = 7;
extern const wchar_t* const kAgreementPieces[kAgreementPieceCount];

inline std::wstring JoinAgreementPieces() {
  std::wstring text;
  for (const wchar_t* piece : kAgreementPieces) text += piece;
  return text;
}

}  // namespace ui
