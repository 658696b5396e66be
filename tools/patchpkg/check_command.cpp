#include "check_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "check.h"
#include "core/text.h"
#include "posix_files.h"

#ifdef _WIN32
#include "host/zip_win.h"
#endif

namespace patchpkg {

namespace {

constexpr int kExitErrors = 1;

// For an archive, sha256 gets the hash a bound exe would carry, taken through the file
// that is then read.
PackageContents ReadPackage(const std::string& path, std::optional<std::string>& sha256) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return ReadFolderPackage(path, InstallerNameDecoder());
  try {
    std::unique_ptr<zip::IZipSource> source = OpenArchive(path);
    sha256 = PackageSha256(*source);
    return ReadZipPackage(std::move(source), InstallerNameDecoder());
  } catch (const FileError& e) {
    // The installer shows the file error's text and its own ending.
    PackageContents package;
    package.problems.push_back(
        {Severity::Error, "file-error", 0, text::FromUtf8(e.what()) + kFileErrorSuffix, L"the package cannot be read"});
    return package;
  }
}

}  // namespace

zip::NameDecoder InstallerNameDecoder() {
#ifdef _WIN32
  return host::DecodeOemName;
#else
  return zip::DecodeCp437;
#endif
}

int CheckAndReport(const std::string& path, bool json, const std::string& displayName) {
  CheckReport report;
  try {
    std::optional<std::string> sha256;
    report = CheckPackage(ReadPackage(path, sha256));
    report.packageSha256 = sha256;
  } catch (const std::filesystem::filesystem_error& e) {
    report.diagnostics.push_back(
        {Severity::Error, "file-error", 0, text::FromUtf8(e.what()), L"the folder cannot be read"});
  }
  const std::string out = json ? FormatReportJson(report, displayName) : FormatReport(report, displayName);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return report.ExitCode();
}

int CheckCommand(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> paths;
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else paths.push_back(a);
  }
  if (paths.size() != 1) {
    std::fprintf(stderr, "usage: patchpkg check PATCH [--json]   (PATCH: a Patch.zip, or a folder with Patch.txt)\n");
    return kExitErrors;
  }
  return CheckAndReport(paths[0], json, paths[0]);
}

}  // namespace patchpkg
