#pragma once
// The subcommands that read a package.

#include <string>
#include <vector>

namespace patchpkg {

// Exit codes shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitEntryFailed = 1;  // an entry did not extract
constexpr int kExitUnusable = 2;     // bad usage, or the archive cannot be read at all

int ListCommand(const std::vector<std::string>& args);
int ExtractCommand(const std::vector<std::string>& args);
// The SHA-256 a release exe bound to the archive carries.
int HashCommand(const std::vector<std::string>& args);

}  // namespace patchpkg
