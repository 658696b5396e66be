// The command line parser over arbitrary single-byte lines, with a resolver whose answer
// the first byte chooses (empty, backslashes only, a plain folder, the name itself, the
// name in angle brackets as for a shell folder without a path). It
// stops on a destination that lacks its final backslash, a file name that is not the
// text before the first comma, a resolver called when it must not be or twice, a name
// that still holds a blank, and a placeholder-free destination that was changed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/command_line.h"
#include "core/text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned variant = data[0] % 5;
  const std::wstring line = text::FromSingleByte(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  int calls = 0;
  std::wstring resolved;
  const ParsedCommand parsed = ParseCommandLine(line, [&](const std::wstring& name) {
    ++calls;
    Check(name.find(L' ') == std::wstring::npos);
    Check(name.size() <= line.size());
    switch (variant) {
      case 0: resolved = L""; break;
      case 1: resolved = L"\\\\"; break;
      case 2: resolved = L"C:\\Folder\\"; break;
      case 3: resolved = name; break;
      default: resolved = L"<" + name + L">"; break;
    }
    return resolved;
  });

  const std::size_t comma = line.find(L',');
  const std::wstring destinationText = comma == std::wstring::npos ? line : line.substr(comma + 1);
  Check(parsed.fileName == (comma == std::wstring::npos ? std::wstring() : line.substr(0, comma)));
  Check(!parsed.destinationFolder.empty() && parsed.destinationFolder.back() == L'\\');

  const bool hasPlaceholder = destinationText.find(L'<') != std::wstring::npos;
  Check(calls == (hasPlaceholder ? 1 : 0));
  if (!hasPlaceholder) {
    Check(parsed.destinationFolder == destinationText + L"\\");
  } else {
    const std::wstring folder = text::TrimRight(resolved, L'\\');
    Check(parsed.destinationFolder.compare(0, folder.size() + 1, folder + L"\\") == 0);
  }
  return 0;
}
