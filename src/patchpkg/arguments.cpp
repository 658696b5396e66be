/*
 * Sorts arguments in order into operands, flags and options with a value, stopping at the first
 * one it cannot place.
 */
#include "arguments.h"

#include <cstdio>

namespace patchpkg {

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& flags,
                    const std::set<std::string>& valueOptions, Arguments& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
    } else if (flags.count(a)) {
      out.flags.insert(a);
    } else if (valueOptions.count(a)) {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "patchpkg: %s needs a value\n", a.c_str());
        return false;
      }
      // The next argument is taken as it stands, even with a leading dash: "-o --json" stores
      // "--json" under "-o".
      out.values[a] = args[++i];
    } else {
      std::fprintf(stderr, "patchpkg: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace patchpkg
