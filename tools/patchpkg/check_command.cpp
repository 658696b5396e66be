/*
 * Checks one package, an archive or a folder, and turns the result into printed output and an exit
 * code. CheckCommand parses the arguments, CheckPath reads and checks the package, and PrintReport
 * writes the report. A FileError from an archive or a filesystem_error from a folder becomes an
 * Error finding, so it leaves through the same output path as the other findings.
 */
#include "check_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "arguments.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "posix_files.h"

#ifdef _WIN32
#include "host/zip_win.h"
#endif

namespace patchpkg {

namespace {

// For an archive, sha256 gets the hash a bound exe would carry, taken through the file
// that is then read.
PackageContents ReadPackage(const std::string& path, bool folder, std::optional<std::string>& sha256) {
  if (folder) return ReadFolderPackage(path, InstallerNameDecoder());
  try {
    std::unique_ptr<zip::IZipSource> source = OpenArchive(path);
    // Must come before the next line, which moves source away. If reading then fails with a
    // FileError, the hash is already set and still reaches the report.
    sha256 = PackageSha256(*source);
    return ReadZipPackage(std::move(source), InstallerNameDecoder());
  } catch (const FileError& e) {
    // The installer shows the file error's text and its own ending.
    PackageContents package;
    package.problems.push_back({Severity::Error, "file-error", 0, text::FromUtf8(e.what()) + texts::kFileErrorTail,
                                L"the package cannot be read"});
    return package;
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
  // An empty folder yields the name alone, and a trailing slash of either kind is not doubled:
  // "pkg" and "pkg/" with "a.txt" both give "pkg/a.txt" outside Windows.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + kSeparator + name;
}

CheckReport CheckPath(const std::string& path) {
  std::error_code ec;
  // With ec this reports failure as false instead of throwing, so a path that does not exist is
  // handled as an archive.
  const bool folder = std::filesystem::is_directory(path, ec);
  CheckReport report;
  try {
    std::optional<std::string> sha256;
    const PackageContents package = ReadPackage(path, folder, sha256);
    report = CheckPackage(package);
    report.packageSha256 = sha256;
    report.commandListPath = folder ? PathInFolder(path, package.commandListName.empty() ? "Patch.txt" : package.commandListName)
                                    : path;
  } catch (const std::filesystem::filesystem_error& e) {
    report.diagnostics.push_back(
        {Severity::Error, "file-error", 0, text::FromUtf8(e.what()), L"the folder cannot be read"});
  }
  report.packagePath = path;
  // Still empty when an exception skipped the assignment above.
  if (report.commandListPath.empty()) report.commandListPath = path;
  return report;
}

int PrintReport(CheckReport& report, const ReportOptions& options) {
  // Has to precede the formatting and ExitCode, which read the changed report.
  if (options.strict) report.TreatWarningsAsErrors();
  if (options.json) {
    Write(FormatReportJson(report), stdout);
  } else {
    std::fflush(stdout);
    Write(FormatDiagnostics(report), stderr);
    Write(FormatPlan(report), stdout);
  }
  return report.ExitCode();
}

int CheckCommand(const std::vector<std::string>& args) {
  Arguments a;
  if (!ParseArguments(args, {"--json", "--strict"}, {}, a)) return kExitUsage;
  if (a.operands.size() != 1) {
    std::fprintf(stderr, "patchpkg check: PATCH is a Patch.zip, or a folder with Patch.txt\n");
    return kExitUsage;
  }
  CheckReport report = CheckPath(a.operands[0]);
  return PrintReport(report, {a.flags.count("--json") > 0, a.flags.count("--strict") > 0});
}

}  // namespace patchpkg
