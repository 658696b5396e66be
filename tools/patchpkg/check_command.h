#pragma once
// The patch author's subcommands: check a package or a folder before it ships, and
// build a package from a folder.

#include <string>
#include <vector>

#include "check.h"
#include "core/zip_reader.h"

namespace patchpkg {

// patchpkg check PATCH [--strict] [--json]: 0 clean, 1 errors, 2 warnings only.
int CheckCommand(const std::vector<std::string>& args);
// patchpkg build FOLDER -o PATCH.zip [--strict] [--json]: 1 when nothing was written,
// otherwise the exit code of the check of the written package (0, or 2 with warnings).
int BuildCommand(const std::vector<std::string>& args);

// How the installer on this platform turns stored names into text.
zip::NameDecoder InstallerNameDecoder();

struct ReportOptions {
  bool json = false;
  bool strict = false;
};

// The package file or folder at path, checked; its findings name path as the author
// wrote it, and the command list inside a folder by its path there.
CheckReport CheckPath(const std::string& path);

// Prints the findings to standard error and the plan to standard output (or the JSON
// document to standard output); the exit code.
int PrintReport(CheckReport& report, const ReportOptions& options);

// The path of a file in folder, joined as the author wrote the folder.
std::string PathInFolder(const std::string& folder, const std::string& relative);

}  // namespace patchpkg
