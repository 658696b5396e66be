// patchpkg: what a patch author needs to make and check a package on the build machine.
//   patchpkg list ARCHIVE             one line per entry: size, method, attributes, time, name
//   patchpkg extract ARCHIVE FOLDER   one line per entry: its outcome, then its name
//   patchpkg check PATCH              what the installer will make of a package or folder
//   patchpkg build FOLDER -o ZIP      a folder packed into a checked package

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_command.h"
#include "package_commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args);
};

// New subcommands are one row here.
constexpr Subcommand kSubcommands[] = {
    {"list", "list ARCHIVE", patchpkg::ListCommand},
    {"extract", "extract ARCHIVE FOLDER", patchpkg::ExtractCommand},
    {"check", "check PATCH [--json]", patchpkg::CheckCommand},
#ifndef _WIN32
    {"build", "build FOLDER -o PATCH.zip [--json]", patchpkg::BuildCommand},
#endif
};

int Usage() {
  std::fprintf(stderr, "usage:\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(stderr, "  patchpkg %s\n", s.usage);
  return patchpkg::kExitUnusable;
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
  if (argc < 2) return Usage();
  for (const Subcommand& s : kSubcommands) {
    if (std::strcmp(argv[1], s.name) == 0) return s.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "patchpkg: unknown command %s\n", argv[1]);
  return Usage();
}
