/*
 * Checks a patch given as an archive or a folder, and turns the result into output and an exit
 * code. CheckCommand settles the report options before CheckPath touches the disk; CheckPath tells
 * a folder from an archive, has the contents read and checked, and adds the paths and hash to the
 * report. PrintReport then applies strictness and writes. Input that cannot be found or read
 * leaves as a ToolError with its own exit code, not as a finding.
 */
#include "check_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "arguments.h"
#include "core/text.h"
#include "posix_files.h"

#ifdef _WIN32
#include "host/zip_win.h"
#endif

namespace patchpkg {

namespace {

namespace fs = std::filesystem;

// Folds only A to Z, by adding 0x20, so the locale plays no part: PATCH.TXT and Patch.txt both
// match.
bool IsCommandListName(const fs::path& path) {
  std::string name = path.filename().string();
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  return name == "patch.txt";
}

// For an archive, sha256 gets the hash a bound exe would carry, taken through the file
// that is then read.
PackageContents ReadPackage(const std::string& path, bool folder, std::optional<std::string>& sha256) {
  try {
    if (folder) return ReadFolderPackage(path, InstallerNameDecoder());
    std::unique_ptr<zip::IZipSource> source = OpenArchive(path);
    // The hash must be taken before the source is moved into the reader, which leaves the pointer
    // null. A folder has returned by now, with sha256 still empty.
    sha256 = PackageSha256(*source);
    return ReadZipPackage(std::move(source), InstallerNameDecoder());
  } catch (const FileError& e) {
    throw ToolError(kExitNoInput, e.what());
  } catch (const fs::filesystem_error& e) {
    throw ToolError(kExitNoInput, "cannot read " + (e.path1().empty() ? path : e.path1().string()) + ": " +
                                      e.code().message());
  }
}

void Write(const std::string& s, std::FILE* to) { std::fwrite(s.data(), 1, s.size(), to); }

}  // namespace

zip::NameDecoder InstallerNameDecoder() {
#ifdef _WIN32
  return host::DecodeOemName;
#else
  return zip::DecodeCp437;
#endif
}

std::string PathInFolder(const std::string& folder, const std::string& relative) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
  std::string name = relative;
  for (char& c : name) c = c == '/' ? '\\' : c;
#else
  constexpr char kSeparator = '/';
  const std::string& name = relative;
#endif
  // An empty folder gives the bare name rather than one that starts at the root, and a separator
  // already at the end is not doubled: "out" and "out/" with "a.dll" both give "out/a.dll" on
  // POSIX.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + kSeparator + name;
}

CheckReport CheckPath(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // When status reports no error for a missing path, the usual "no such file" text stands in for
  // it.
  if (!fs::exists(status))
    throw ToolError(kExitNoInput, "cannot open " + path + ": " +
                                      (ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  const bool folder = fs::is_directory(status);
  if (!folder && IsCommandListName(path)) {
    const std::string parent = fs::path(path).parent_path().string();
    throw ToolError(kExitUsage, path + " is the command list; give the folder that holds it: " +
                                    (parent.empty() ? std::string(".") : parent));
  }
  std::optional<std::string> sha256;
  const PackageContents package = ReadPackage(path, folder, sha256);
  CheckReport report = CheckPackage(package);
  report.packageSha256 = sha256;
  // A folder without a command list still needs a path for findings to name, so Patch.txt is
  // assumed; for an archive it is the archive itself.
  report.commandListPath =
      folder ? PathInFolder(path, package.commandListName.empty() ? "Patch.txt" : package.commandListName) : path;
  report.packagePath = path;
  return report;
}

ReportOptions ReportOptionsOf(const Arguments& a) {
  ReportOptions options;
  options.strict = a.flags.count("--strict") > 0;
  if (a.flags.count("--json")) options.format = ReportFormat::Json;
  // Read after --json, so it can override it: --json with sarif gives SARIF, while --json with
  // text is a contradiction and is refused.
  if (const auto format = a.values.find("--format"); format != a.values.end()) {
    if (format->second == "json") options.format = ReportFormat::Json;
    else if (format->second == "sarif") options.format = ReportFormat::Sarif;
    else if (format->second != "text" || a.flags.count("--json"))
      throw ToolError(kExitUsage, "--format " + format->second + ": give text, json or sarif");
  }
  return options;
}

int PrintReport(CheckReport& report, const ReportOptions& options) {
  // Comes before any formatting, so that the printed severities and the exit code agree. It
  // changes the caller's report.
  if (options.strict) report.TreatWarningsAsErrors();
  if (options.format == ReportFormat::Json) {
    Write(FormatReportJson(report), stdout);
  } else if (options.format == ReportFormat::Sarif) {
    Write(FormatReportSarif(report), stdout);
  } else {
    // Flushes what is already buffered for standard output, so that it appears ahead of the
    // findings when both streams share a terminal.
    std::fflush(stdout);
    Write(FormatDiagnostics(report), stderr);
    Write(FormatPlan(report), stdout);
  }
  return report.ExitCode();
}

int CheckCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {"--format"}, a)) return kExitUsage;
  if (a.operands.size() != 1) {
    std::fprintf(stderr, "patchpkg check: PATCH is a Patch.zip, or a folder with Patch.txt\n");
    return kExitUsage;
  }
  const ReportOptions options = ReportOptionsOf(a);
  CheckReport report = CheckPath(a.operands[0]);
  return PrintReport(report, options);
}

}  // namespace patchpkg
