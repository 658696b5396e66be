// patchpkg: what a patch author needs to make and check a package on the build machine.
// Every subcommand exits with 0 clean, 1 errors, 2 warnings only, 64 bad usage, 66 an
// input missing or unreadable, 73 an output that cannot be written.

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "check_command.h"
#include "package_commands.h"

namespace {

// The build row stays in the table on every platform, so its help can still be shown and the name
// is not reported as unknown; only the action behind it is chosen, at compile time.
int BuildOrSayWhyNot(const std::vector<std::string>& args) {
#ifdef PATCHPKG_BUILDS_PACKAGES
  return patchpkg::BuildCommand(args);
#else
  (void)args;
  std::fprintf(stderr,
               "patchpkg build: this Windows build reads and checks packages only; packages are written by the "
               "patchpkg of the build machine, whose ZIP writer this build does not carry\n");
  // Run answers this code by printing the build usage line below the explanation above.
  return patchpkg::kExitUsage;
#endif
}

// One row of the table that drives dispatch, the usage list and the help texts. Run passes over a
// row unless its name equals the word typed, case included.
struct Subcommand {
  const char* name;
  // Holds no program name and no final newline, because the places that print it add both.
  const char* usage;
  const char* help;  // what it does, its options and its exit codes
  // Receives only what follows the subcommand's name. The result becomes the process's exit code,
  // and kExitUsage also makes Run print this row's usage line.
  int (*run)(const std::vector<std::string>& args);
};

// New subcommands are one row here.
constexpr Subcommand kSubcommands[] = {
    {"list", "list ARCHIVE", "the archive's SHA-256, then one line per entry: size, method, attributes, time, name.\n"
                             "exit: 0 listed, 1 not a ZIP archive, 64 bad usage, 66 the file cannot be read",
     patchpkg::ListCommand},
    {"extract", "extract ARCHIVE FOLDER",
     "extracts every entry as the installer would; one line per entry: its outcome, then its name,\n"
     "on standard output for an entry written, on standard error for one that failed.\n"
     "exit: 0 all extracted, 1 an entry failed or not a ZIP archive, 64 bad usage, 66 the file cannot be read",
     patchpkg::ExtractCommand},
    {"check", "check PATCH [--strict] [--json | --format text|json|sarif]",
     "what the installer will make of PATCH, a Patch.zip or a folder with Patch.txt.\n"
     "Findings go to standard error as PATH:LINE:COL: error|warning: cause [code], then\n"
     "what the installer shows (note:) and the fix (help:); the plan (which version must be\n"
     "installed, each file and where it goes) to standard output.\n"
     "  --strict        warnings count as errors\n"
     "  --json          one JSON document on standard output instead (--format json)\n"
     "  --format sarif  SARIF 2.1.0 on standard output, for code scanning\n"
     "exit: 0 clean, 1 errors, 2 warnings only, 64 bad usage, 66 PATCH missing or unreadable",
     patchpkg::CheckCommand},
    {"hash", "hash ARCHIVE",
     "the SHA-256 of ARCHIVE, as a release exe bound to it carries it.\n"
     "exit: 0 printed, 64 bad usage, 66 the file cannot be read",
     patchpkg::HashCommand},
    {"build", "build FOLDER -o PATCH.zip [--level N] [--strict] [--json | --format text|json|sarif]",
     "packs FOLDER into PATCH.zip and checks it as check does; with errors nothing is written.\n"
     "Links are followed: a link is packed under its own name with its target's content.\n"
     "Entry times come from SOURCE_DATE_EPOCH when it is set, else from the files.\n"
     "  -o PATCH.zip  the package to write\n"
     "  --level N     deflate level, 0 (store only) to 9 (smallest); default 6\n"
     "  --strict      warnings count as errors, and refuse the package too\n"
     "  --json        the check's report as one JSON document on standard output\n"
     "  --format F    the report as text, json or sarif\n"
     "exit: 0 written and clean, 1 not written, 2 written with warnings, 64 bad usage,\n"
     "      66 FOLDER missing or unreadable, 73 PATCH.zip cannot be written",
     BuildOrSayWhyNot},
    {"diff", "diff OLD NEW -o FOLDER (--header Patch.txt | --expect VERSION --product-code CODE --version-line LINE) "
             "[--root DEST] [--strict] [--json | --format text|json|sarif]",
     "writes a patch folder that turns the product tree OLD into NEW: every file that is new or\n"
     "differs, at its relative path, and a Patch.txt with one command per file. What it leaves\n"
     "out (a file removed in NEW, one in a folder OLD lacks, ...) is a warning with its code,\n"
     "reported with what check finds in the folder written.\n"
     "  -o FOLDER             the patch folder to write (new or empty)\n"
     "  --header Patch.txt    the product table, expected version and patch version line of an existing list\n"
     "  --expect VERSION      the version name that must be installed ...\n"
     "  --product-code CODE   ... its Windows Installer product code, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\n"
     "  --version-line LINE   the patch version line, VERSION#text\n"
     "  --root DEST           the installed folder that OLD is a copy of (default <OSKELMAINDIR>)\n"
     "  --strict              warnings (what was left out included) count as errors\n"
     "  --json, --format F    the report as json (or text, sarif)\n"
     "exit: as check for the folder written, 64 bad usage, 66 OLD, NEW or the header unreadable,\n"
     "      73 FOLDER cannot be written",
     patchpkg::DiffCommand},
};

// The caller picks the stream: stdout when the user asked for help, stderr when the command line
// was wrong.
void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage:\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(to, "  patchpkg %s\n", s.usage);
  std::fprintf(to, "  patchpkg help [SUBCOMMAND]\n  patchpkg SUBCOMMAND --help\n  patchpkg --version (-V)\n");
}

// Compares whole arguments at any position, without knowing which are option values, so "-o -h"
// counts as a request for help too.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

int Run(int argc, char** argv) {
  // With no subcommand, argc is 1 and argv + 2 would lie past the end of the range; the min makes
  // both ends argv + 1 and the vector empty. For "patchpkg list a.zip", argc is 3 and rest holds
  // just "a.zip".
  const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  // Has to come before argv[1] is read: with argc 1 that pointer is null, and a std::string cannot
  // be built from it.
  if (argc < 2) {
    PrintUsage(stderr);
    return patchpkg::kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--version" || first == "-V") {
    std::printf("patchpkg %s\n", PATCHPKG_VERSION);
    return patchpkg::kExitClean;
  }
  const bool helpCommand = first == "help";
  // A bare "help" is settled here, which is what lets rest[0] be read below.
  if (first == "--help" || first == "-h" || (helpCommand && rest.empty())) {
    PrintUsage(stdout);
    return patchpkg::kExitClean;
  }
  // For "help list" the name looked up is "list", and words after it are ignored. Both strings
  // live until Run returns, so a reference is enough.
  const std::string& name = helpCommand ? rest[0] : first;
  for (const Subcommand& s : kSubcommands) {
    if (name != s.name) continue;
    // Tested before the subcommand sees its arguments, so "build --help" prints the help and exits
    // 0 even though the folder and -o are absent.
    if (helpCommand || AsksForHelp(rest)) {
      std::printf("usage: patchpkg %s\n%s\n", s.usage, s.help);
      return patchpkg::kExitClean;
    }
    const int code = s.run(rest);
    // Subcommands can return kExitUsage without printing their own syntax, since it is added here.
    // It goes to stderr, which keeps a report on stdout unmixed.
    if (code == patchpkg::kExitUsage) std::fprintf(stderr, "usage: patchpkg %s\n", s.usage);
    return code;
  }
  // "help nosuch" ends here as well, and the message then names "nosuch", not "help".
  std::fprintf(stderr, "patchpkg: unknown command %s\n", name.c_str());
  PrintUsage(stderr);
  return patchpkg::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // A C program starts in the "C" locale; this takes the user's from the environment, before any
  // subcommand runs.
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  // Unbuffered, the runtime hands a console one character per call, and a listing of a
  // few thousand entries takes seconds under Wine. Whatever comes after output on
  // stderr flushes stdout first, so the two keep their order on a console.
  static char outBuffer[1 << 16];
  // Must precede the first output to stdout. The buffer is static because the runtime still
  // flushes it after main has returned.
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
#endif
  try {
    // A subcommand can stop from any depth by throwing ToolError, which carries its own exit code.
    // That path leaves Run at once, so no usage line follows, even for kExitUsage.
    return Run(argc, argv);
  } catch (const patchpkg::ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "patchpkg: %s\n", e.what());
    return e.ExitCode();
  }
}
