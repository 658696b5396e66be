#pragma once
// The patch author's subcommands: check a package or a folder before it ships, and
// build a package from a folder.

#include <string>
#include <vector>

#include "arguments.h"
#include "check.h"
#include "core/zip_reader.h"

namespace patchpkg {

// patchpkg check PATCH [--strict] [--json]: 0 clean, 1 errors, 2 warnings only.
// patchpkg diff OLD NEW -o FOLDER: a patch folder from two product trees.
int DiffCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
// patchpkg build FOLDER -o PATCH.zip [--strict] [--json]: 1 when nothing was written,
// otherwise the exit code of the check of the written package (0, or 2 with warnings);
// 73 when the package cannot be written.
int BuildCommand(const std::vector<std::string>& args);

// How the installer on this platform turns stored names into text.
zip::NameDecoder InstallerNameDecoder();

enum class ReportFormat { Text, Json, Sarif };

struct ReportOptions {
  ReportFormat format = ReportFormat::Text;
  bool strict = false;
};

// --json, or --format text|json|sarif where the command offers it: the options of a
// report; raises ToolError (64) for a format it does not know.
ReportOptions ReportOptionsOf(const Arguments& a);

// The package file or folder at path, checked; its findings name path as the author
// wrote it, and the command list inside a folder by its path there. Raises ToolError
// when there is nothing to check: the path is missing or unreadable (66), or it is the
// command list itself rather than its folder (64).
CheckReport CheckPath(const std::string& path);

// Prints the findings to standard error and the plan to standard output (or the JSON
// document to standard output); the exit code.
int PrintReport(CheckReport& report, const ReportOptions& options);

// The path of a file in folder, joined as the author wrote the folder.
std::string PathInFolder(const std::string& folder, const std::string& relative);

}  // namespace patchpkg
