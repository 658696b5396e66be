// patchpkg build: a folder packed into a package the installer reads, written by
// package_writer and checked with the installer's reader before it is given its name.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "arguments.h"
#include "check.h"
#include "check_command.h"
#include "package_writer.h"

namespace patchpkg {

namespace {

namespace fs = std::filesystem;

// zip's own default.
constexpr int kDefaultLevel = 6;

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

// SOURCE_DATE_EPOCH, as reproducible builds define it: a whole number of seconds since
// 1970, UTC. Anything else set there is refused rather than packed with another time.
std::optional<std::int64_t> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (!value || !*value) return std::nullopt;
  const std::string text = value;
  if (text.size() > 12 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw ToolError(kExitUsage, "SOURCE_DATE_EPOCH=" + text + " is not a number of seconds since 1970");
  return std::stoll(text);
}

int LevelOf(const Arguments& a) {
  if (!a.values.count("--level")) return kDefaultLevel;
  const std::string& text = a.values.at("--level");
  if (text.size() != 1 || text[0] < '0' || text[0] > '9')
    throw ToolError(kExitUsage, "--level " + text + ": give 0 (store only) to 9 (smallest); the default is " +
                                    std::to_string(kDefaultLevel));
  return text[0] - '0';
}

}  // namespace

int BuildCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {"-o", "--level", "--format"}, a) || a.operands.size() != 1 || !a.values.count("-o"))
    return kExitUsage;
  const std::string& folder = a.operands[0];
  const std::string& output = a.values["-o"];
  const ReportOptions options = ReportOptionsOf(a);
  PackOptions pack;
  pack.level = LevelOf(a);
  pack.sourceDateEpoch = SourceDateEpoch();
  // A progress line only where someone watches: never into a log or a pipe.
  pack.progress = isatty(STDERR_FILENO) == 1;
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
    throw ToolError(kExitNoInput, "cannot read " + e.path1().string() + ": " + e.code().message());
  }
  std::vector<PackedFile> files;
  for (const FolderFile& file : listing.files) {
    // The package itself may be written into the folder it is built from.
    if (fs::equivalent(file.path, output, ec) || fs::equivalent(file.path, temporary, ec)) continue;
    files.push_back({file.path.string(), file.storedName, file.readOnly, file.size});
  }
  if (const std::string error = WritePackage(temporary, files, pack); !error.empty())
    throw ToolError(kExitCantCreate, "cannot write " + output + ": " + error);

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
