#pragma once
// What every subcommand shares: its exit codes and the reading of its arguments.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace patchpkg {

// The same four codes for every subcommand, so that a pipeline can tell a refused
// package from a mistyped command line.
constexpr int kExitClean = 0;
constexpr int kExitErrors = 1;    // errors found, or the subcommand could not do its work
constexpr int kExitWarnings = 2;  // warnings only
constexpr int kExitUsage = 64;    // the command line itself is wrong (EX_USAGE of sysexits)

struct Arguments {
  std::vector<std::string> operands;
  std::set<std::string> flags;                 // the flags given, such as "--json"
  std::map<std::string, std::string> values;  // options with a value, such as "-o"
};

// Splits args into flags, options with a value and operands. False, after saying why on
// standard error, for an option that is not one of them or a value that is missing.
bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& flags,
                    const std::set<std::string>& valueOptions, Arguments& out);

}  // namespace patchpkg
