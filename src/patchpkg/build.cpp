// patchpkg build: a folder packed into a package the installer reads, written with
// libzip and checked with the installer's reader before it is given its name.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "arguments.h"
#include "check.h"
#include "check_command.h"
#include "package_writer.h"

namespace patchpkg {

namespace {

namespace fs = std::filesystem;

// Refuses, before anything is checked or packed, an output that cannot become a file:
// a folder, or a name in a folder that is not there.
void RequireWritableOutput(const std::string& output) {
  std::error_code ec;
  if (fs::is_directory(output, ec))
    throw ToolError(kExitCantCreate, "cannot write " + output + ": it is a folder; give the package's file name, such as " +
                                         (fs::path(output) / "Patch.zip").string());
  const fs::path parent = fs::path(output).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec))
    throw ToolError(kExitCantCreate, "cannot write " + output + ": the folder " + parent.string() + " does not exist");
}

}  // namespace

int BuildCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {"-o"}, a) || a.operands.size() != 1 || !a.values.count("-o"))
    return kExitUsage;
  const std::string& folder = a.operands[0];
  const std::string& output = a.values["-o"];
  const ReportOptions options{a.flags.count("--json") > 0, a.flags.count("--strict") > 0};
  std::error_code ec;
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
    // The command list or a package given for the folder: say which folder to give.
    CheckPath(folder);
    throw ToolError(kExitUsage, folder + " is not a folder; build packs the patch folder");
  }
  RequireWritableOutput(output);

  // The folder is checked before anything is written: a package with errors would
  // only be thrown away, and packing a file the reader cannot take runs for minutes.
  CheckReport folderReport = CheckPath(folder);
  if (options.strict) folderReport.TreatWarningsAsErrors();
  if (folderReport.ExitCode() == kExitErrors) {
    PrintReport(folderReport, options);
    std::fprintf(stderr, "patchpkg: %s not written: the installer would refuse it\n", output.c_str());
    return kExitErrors;
  }

  // Written beside the output and renamed only once it has passed the check, so that a
  // refused build never leaves a package under the name that gets shipped.
  const std::string temporary = output + ".partial";
  FolderListing listing;
  try {
    listing = ListFolderFiles(folder);
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitNoInput, "cannot read " + folder + ": " + e.code().message());
  }
  {
    std::uintmax_t total = 0;
    for (const FolderFile& file : listing.files) total += file.size;
    // A progress line only where someone watches: never into a log or a pipe.
    PackageWriter writer(temporary, isatty(STDERR_FILENO) == 1, total);
    for (const FolderFile& file : listing.files) {
      // The package itself may be written into the folder it is built from.
      if (fs::equivalent(file.path, output, ec) || fs::equivalent(file.path, temporary, ec)) continue;
      if (!writer.Add(file.path.string(), file.storedName, file.readOnly)) break;
    }
    if (!writer.Error().empty() || !writer.Close()) {
      const std::string error = writer.Error();
      fs::remove(temporary, ec);
      throw ToolError(kExitCantCreate, "cannot write " + output + ": " + error);
    }
  }

  // Findings at a line name the author's command list, the others the package.
  CheckReport report = CheckPath(temporary);
  // The package no longer shows which of its files were links.
  report.diagnostics.insert(report.diagnostics.begin(), listing.findings.begin(), listing.findings.end());
  report.packagePath = output;
  report.commandListPath = folderReport.commandListPath;
  const int result = PrintReport(report, options);
  if (result == kExitErrors) {
    fs::remove(temporary, ec);
    std::fprintf(stderr, "patchpkg: %s not written: the installer would refuse it\n", output.c_str());
    return kExitErrors;
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw ToolError(kExitCantCreate, "cannot write " + output + ": " + ec.message());
  }
  return result;
}

}  // namespace patchpkg
