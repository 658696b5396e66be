// patchpkg: what a patch author needs to make and check a package on the build machine.
// Every subcommand exits with 0 clean, 1 errors, 2 warnings only, 64 bad usage.

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "check_command.h"
#include "package_commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  const char* help;  // what it does, its options and its exit codes
  int (*run)(const std::vector<std::string>& args);
};

// New subcommands are one row here.
constexpr Subcommand kSubcommands[] = {
    {"list", "list ARCHIVE", "one line per entry: size, method, attributes, time, name.\n"
                             "exit: 0 listed, 1 the archive cannot be read, 64 bad usage",
     patchpkg::ListCommand},
    {"extract", "extract ARCHIVE FOLDER",
     "extracts every entry as the installer would; one line per entry: its outcome, then its name.\n"
     "exit: 0 all extracted, 1 an entry failed or the archive cannot be read, 64 bad usage",
     patchpkg::ExtractCommand},
    {"check", "check PATCH [--strict] [--json]",
     "what the installer will make of PATCH, a Patch.zip or a folder with Patch.txt.\n"
     "Findings go to standard error as PATH:LINE: error|warning: text [code]; the plan\n"
     "(which version must be installed, each file and where it goes) to standard output.\n"
     "  --strict  warnings count as errors\n"
     "  --json    one JSON document on standard output instead\n"
     "exit: 0 clean, 1 errors, 2 warnings only, 64 bad usage",
     patchpkg::CheckCommand},
    {"hash", "hash ARCHIVE",
     "the SHA-256 of ARCHIVE, as a release exe bound to it carries it.\n"
     "exit: 0 printed, 1 the archive cannot be read, 64 bad usage",
     patchpkg::HashCommand},
#ifndef _WIN32
    {"build", "build FOLDER -o PATCH.zip [--strict] [--json]",
     "packs FOLDER into PATCH.zip and checks it as check does; with errors nothing is written.\n"
     "  -o PATCH.zip  the package to write\n"
     "  --strict      warnings count as errors, and refuse the package too\n"
     "  --json        the check's report as one JSON document on standard output\n"
     "exit: 0 written and clean, 1 not written, 2 written with warnings, 64 bad usage",
     patchpkg::BuildCommand},
#endif
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage:\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(to, "  patchpkg %s\n", s.usage);
  std::fprintf(to, "  patchpkg SUBCOMMAND --help\n  patchpkg --version\n");
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  // Unbuffered, the runtime hands a console one character per call, and a listing of a
  // few thousand entries takes seconds under Wine. Whatever comes after output on
  // stderr flushes stdout first, so the two keep their order on a console.
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
#endif
  const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  if (argc < 2) {
    PrintUsage(stderr);
    return patchpkg::kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintUsage(stdout);
    return patchpkg::kExitClean;
  }
  if (first == "--version") {
    std::printf("patchpkg %s\n", PATCHPKG_VERSION);
    return patchpkg::kExitClean;
  }
  for (const Subcommand& s : kSubcommands) {
    if (first != s.name) continue;
    if (AsksForHelp(rest)) {
      std::printf("usage: patchpkg %s\n%s\n", s.usage, s.help);
      return patchpkg::kExitClean;
    }
    const int code = s.run(rest);
    if (code == patchpkg::kExitUsage) std::fprintf(stderr, "usage: patchpkg %s\n", s.usage);
    return code;
  }
  std::fprintf(stderr, "patchpkg: unknown command %s\n", first.c_str());
  PrintUsage(stderr);
  return patchpkg::kExitUsage;
}
