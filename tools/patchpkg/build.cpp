// patchpkg build: a folder packed into a package the installer reads, written with
// libzip and checked with the installer's reader before it is given its name.

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "arguments.h"
#include "check.h"
#include "check_command.h"
#include "package_writer.h"

namespace patchpkg {

int BuildCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {"-o"}, a) || a.operands.size() != 1 || !a.values.count("-o"))
    return kExitUsage;
  const std::string& folder = a.operands[0];
  const std::string& output = a.values["-o"];
  const ReportOptions options{a.flags.count("--json") > 0, a.flags.count("--strict") > 0};
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "patchpkg: %s is not a folder\n", folder.c_str());
    return kExitErrors;
  }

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
  std::vector<FolderFile> files;
  try {
    files = ListFolderFiles(folder);
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "patchpkg: %s\n", e.what());
    return kExitErrors;
  }
  {
    PackageWriter writer(temporary);
    for (const FolderFile& file : files) {
      // The package itself may be written into the folder it is built from.
      if (fs::equivalent(file.path, output, ec) || fs::equivalent(file.path, temporary, ec)) continue;
      if (!writer.Add(file.path.string(), file.storedName, file.readOnly)) break;
    }
    if (!writer.Error().empty() || !writer.Close()) {
      std::fprintf(stderr, "patchpkg: cannot write %s: %s\n", output.c_str(), writer.Error().c_str());
      fs::remove(temporary, ec);
      return kExitErrors;
    }
  }

  // Findings at a line name the author's command list, the others the package.
  CheckReport report = CheckPath(temporary);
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
    std::fprintf(stderr, "patchpkg: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    fs::remove(temporary, ec);
    return kExitErrors;
  }
  return result;
}

}  // namespace patchpkg
