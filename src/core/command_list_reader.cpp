#include "core/command_list_reader.h"

#include "core/text.h"
#include "core/user_texts.h"

std::wstring CommandListErrorMessage(CommandListError error) {
  switch (error) {
    case CommandListError::Malformed: return texts::kMalformedBox;
    case CommandListError::GuidListMismatch: return texts::kGuidListMismatchBox;
    case CommandListError::UnknownPatch: return texts::kUnknownPatchBox;
    case CommandListError::CommandUnreadable: return texts::kCommandUnreadableBox;
  }
  return texts::kMalformedBox;
}

bool IsCommandListSeparator(const std::wstring& line) { return text::Left(line, 5) == L"-----"; }

std::optional<CommandListError> CommandListReader::ReadProductTable() {
  std::wstring line;
  // The separator is looked for on name and code lines alike; one in the place of a code
  // leaves a name without its code, which the length comparison below catches.
  for (;;) {
    if (!source_.ReadLine(line)) return CommandListError::Malformed;
    if (IsCommandListSeparator(line)) break;
    names_.push_back(line);
    if (!source_.ReadLine(line)) return CommandListError::Malformed;
    if (IsCommandListSeparator(line)) break;
    productCodes_.push_back(line);
  }
  if (names_.size() != productCodes_.size()) return CommandListError::GuidListMismatch;
  return std::nullopt;
}

std::optional<CommandListError> CommandListReader::ReadExpectedVersion(ExpectedVersion& expected) {
  std::wstring line;
  if (!source_.ReadLine(line)) return CommandListError::Malformed;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != line) continue;
    // A name listed twice counts at its first place only, even when that code is empty.
    if (i >= productCodes_.size() || productCodes_[i].empty()) return CommandListError::UnknownPatch;
    expected.name = line;
    expected.productCode = productCodes_[i];
    return std::nullopt;
  }
  return CommandListError::UnknownPatch;
}

std::optional<CommandListError> CommandListReader::ReadPatchVersion(PatchVersion& patch) {
  std::wstring line;
  if (!source_.ReadLine(line)) return CommandListError::Malformed;
  const long long hash = text::Find(line, L'#');
  if (hash <= 0) return CommandListError::Malformed;
  patch.version = text::Left(line, hash);
  patch.line = line;
  return std::nullopt;
}

bool CommandListReader::HasMoreCommands() { return source_.Position() < source_.Length(); }

std::optional<CommandListError> CommandListReader::ReadCommand(std::wstring& command) {
  if (!source_.ReadLine(command)) return CommandListError::CommandUnreadable;
  return std::nullopt;
}
