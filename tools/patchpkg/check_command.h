#pragma once
// The patch author's subcommands: check a package or a folder before it ships, and
// build a package from a folder.

#include <string>
#include <vector>

#include "core/zip_reader.h"

namespace patchpkg {

// patchpkg check PATCH [--json]: 0 clean, 1 errors, 2 warnings only.
int CheckCommand(const std::vector<std::string>& args);
// patchpkg build FOLDER -o PATCH.zip [--json]: 1 when nothing was written, otherwise
// the exit code of the check of the written package (0, or 2 with warnings).
int BuildCommand(const std::vector<std::string>& args);

// How the installer on this platform turns stored names into text.
zip::NameDecoder InstallerNameDecoder();

// Checks the package file or folder at path and prints the report under displayName;
// the exit code.
int CheckAndReport(const std::string& path, bool json, const std::string& displayName);

}  // namespace patchpkg
