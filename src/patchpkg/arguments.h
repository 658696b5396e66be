#pragma once
// What every subcommand shares: its exit codes and the reading of its arguments.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace patchpkg {

// The same codes for every subcommand, so that a pipeline can tell a refused package
// from a mistyped command line, a missing input or a full disk.
constexpr int kExitClean = 0;
constexpr int kExitErrors = 1;      // errors found, or an entry could not be extracted
constexpr int kExitWarnings = 2;    // warnings only
constexpr int kExitUsage = 64;      // the command line itself is wrong (EX_USAGE of sysexits)
constexpr int kExitNoInput = 66;    // the input is missing or cannot be read (EX_NOINPUT)
constexpr int kExitCantCreate = 73; // the output cannot be written (EX_CANTCREAT)

// What stops a subcommand before it has a report to give: the tool says it in one line
// ("patchpkg: ...") and exits with the code.
class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& what) : std::runtime_error(what), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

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
