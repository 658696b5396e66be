#pragma once
// The subcommands that read a package.

#include <string>
#include <vector>

namespace patchpkg {

int ListCommand(const std::vector<std::string>& args);
int ExtractCommand(const std::vector<std::string>& args);
// The SHA-256 a release exe bound to the archive carries.
int HashCommand(const std::vector<std::string>& args);

}  // namespace patchpkg
