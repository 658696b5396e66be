#pragma once
// The command list Patch.txt in the work folder, read step by step by the installation:
// the grammar is the portable reader's, the file is the host's single-byte text file,
// held open without sharing from Open to Close.

#include <optional>
#include <string>
#include <vector>

#include "core/command_list_reader.h"
#include "host/stdio_file.h"
#include "install/work_folder.h"

class CCommandList {
 public:
  CCommandList() = default;
  CCommandList(const CCommandList&) = delete;
  CCommandList& operator=(const CCommandList&) = delete;

  // Read-only, no sharing. False when it cannot be opened; a file error when what was
  // opened does not lie inside the work folder (a link planted in its place).
  bool Open(const std::wstring& path, const CWorkFolder& workFolder);

  // The steps in the order the installation takes them; a read error of the file is
  // raised as a CFileException, never reported as one of these errors.
  std::optional<CommandListError> ReadProductTable() { return reader_.ReadProductTable(); }
  std::optional<CommandListError> ReadExpectedVersion(ExpectedVersion& expected) {
    return reader_.ReadExpectedVersion(expected);
  }
  std::optional<CommandListError> ReadPatchVersion(PatchVersion& patch) { return reader_.ReadPatchVersion(patch); }
  bool HasMoreCommands() { return reader_.HasMoreCommands(); }
  std::optional<CommandListError> ReadCommand(std::wstring& command) { return reader_.ReadCommand(command); }

  void Close() { file_.Close(); }

  // The product table as far as it has been read.
  const CommandListReader& Reader() const { return reader_; }

 private:
  CStdioFile file_;
  CommandListReader reader_{file_};  // declared after file_, which it reads
};
