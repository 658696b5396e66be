#pragma once
// The grammar of the command list, over any line source: the product table up to its
// separator line, the expected version, the patch version line, then one command per
// line up to the end of the file. The installation interleaves its own work between
// these steps (the version check sits between the expected version and the patch
// version), so each step is a separate call, made in the order of the declarations.
// A failed step leaves the reader good for nothing further.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/line_source.h"

enum class CommandListError {
  Malformed,
  GuidListMismatch,
  UnknownPatch,
  CommandUnreadable,
};

// The text of the error box that ends the installation with this error.
std::wstring CommandListErrorMessage(CommandListError error);

struct ExpectedVersion {
  std::wstring name;         // the expected version line as it stands
  std::wstring productCode;  // the product code paired with its first listing
};

struct PatchVersion {
  std::wstring version;  // everything before the first "#"
  std::wstring line;     // the whole line, as the version history records it
};

class CommandListReader {
 public:
  // The source must outlive the reader.
  explicit CommandListReader(ILineSource& source) : source_(source) {}

  // Consumes the version name / product code lines and the separator line.
  std::optional<CommandListError> ReadProductTable();
  std::optional<CommandListError> ReadExpectedVersion(ExpectedVersion& expected);
  std::optional<CommandListError> ReadPatchVersion(PatchVersion& patch);
  // Decided by bytes against the file length, not by trying to read: one line end after
  // the last command ends the list, a further one is an empty command.
  bool HasMoreCommands();
  std::optional<CommandListError> ReadCommand(std::wstring& command);

  // Kept as two lists filled alternately; the table is valid only when they are of equal
  // length, and index i of one belongs to index i of the other.
  const std::vector<std::wstring>& Names() const { return names_; }
  const std::vector<std::wstring>& ProductCodes() const { return productCodes_; }

 private:
  ILineSource& source_;
  std::vector<std::wstring> names_;
  std::vector<std::wstring> productCodes_;
};

// True for the separator line: its first five characters are dashes, whatever follows.
bool IsCommandListSeparator(const std::wstring& line);
