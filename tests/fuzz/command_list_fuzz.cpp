// The command list reader over arbitrary bytes, driven the way the installation drives
// it. Besides crashes, leaks and hangs it stops on a broken promise of the reader: a
// position past the length, a command that cannot be read before the end of a file held
// in memory, a line whose bytes do not add up to the distance the position moved, or a
// table, version or patch line that breaks the grammar it was accepted by.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/command_list_reader.h"
#include "core/line_source.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryLineSource source(std::string(reinterpret_cast<const char*>(data), size));
  CommandListReader reader(source);

  if (reader.ReadProductTable()) return 0;
  Check(reader.Names().size() == reader.ProductCodes().size());
  for (const std::wstring& name : reader.Names()) Check(!IsCommandListSeparator(name));
  for (const std::wstring& code : reader.ProductCodes()) Check(!IsCommandListSeparator(code));

  ExpectedVersion expected;
  if (reader.ReadExpectedVersion(expected)) return 0;
  Check(!expected.productCode.empty());

  PatchVersion patch;
  if (reader.ReadPatchVersion(patch)) return 0;
  Check(!patch.version.empty() && patch.version.find(L'#') == std::wstring::npos);
  Check(patch.line.compare(0, patch.version.size() + 1, patch.version + L"#") == 0);

  while (reader.HasMoreCommands()) {
    const std::uint64_t before = source.Position();
    std::wstring command;
    Check(!reader.ReadCommand(command));
    const std::uint64_t moved = source.Position() - before;
    // The line's characters are its bytes; the line end took 0 (the last line), 1 or 2.
    Check(moved >= command.size() && moved <= command.size() + 2 && moved > 0);
    Check(source.Position() <= source.Length());
  }
  Check(source.Position() == source.Length());
  return 0;
}
