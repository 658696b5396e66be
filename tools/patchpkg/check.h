#pragma once
// What a patch package will do on a user's machine, found before it is shipped: the
// package is read with the installer's ZIP reader and the command list with its grammar
// and command line parser, so the tool and the installer cannot disagree. Errors are
// what certainly fails or puts a file where it does not belong, each with the text the
// installer would show where it has one; warnings are what installs but may well not be
// what the author meant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/zip_reader.h"

namespace patchpkg {

enum class Severity { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string code;        // a stable name for pipelines, such as "unknown-placeholder"
  int line = 0;            // line of the command list; 0 when it is about the package
  std::wstring message;    // for errors the installer's own text
  std::wstring detail;     // what the finding means, or which entry; may be empty
};

// One command as the installer will carry it out, with symbolic folders.
struct PlannedCommand {
  int line = 0;
  std::wstring fileName;
  std::wstring destination;  // the destination path, e.g. "<install folder>\Bin\render.dll"
};

struct CheckReport {
  std::vector<Diagnostic> diagnostics;
  // Where findings point, as the author named them: the package (or folder) for
  // findings about the package, the command list's own file for findings at a line.
  std::string packagePath;
  std::string commandListPath;
  // Present once the command list has been read as far as its patch version line.
  std::optional<std::vector<PlannedCommand>> plan;
  std::wstring expectedVersion;  // the version that must be installed, and its product code
  std::wstring productCode;
  std::wstring historyLine;
  std::wstring historyFile;
  // The hash a release exe bound to the package carries; none for a folder.
  std::optional<std::string> packageSha256;

  int Count(Severity severity) const;
  // 0 clean, 1 with errors, 2 with warnings only.
  int ExitCode() const;
  // --strict: what only may be wrong is refused as well.
  void TreatWarningsAsErrors();
  const std::string& PathOf(const Diagnostic& d) const { return d.line > 0 ? commandListPath : packagePath; }
};

// A member of the package as the installer sees it.
struct PackageEntry {
  std::wstring name;       // converted, with "\" separators
  std::string storedName;  // the bytes as stored
  std::uint8_t attributes = 0;
  bool folder = false;
  std::uint64_t size = 0;  // uncompressed
};

// The package reduced to what the checks look at.
struct PackageContents {
  std::vector<PackageEntry> entries;
  std::optional<std::string> commandList;  // the bytes of Patch.txt when it extracts
  std::string commandListName;             // its relative path in a folder, as found there
  std::vector<Diagnostic> problems;        // what the extraction would refuse
};

// Extracts every entry the way the installer does, but into nothing: each one is
// inflated and its CRC-32 checked, and only the command list is kept.
PackageContents ReadZipPackage(std::unique_ptr<zip::IZipSource> source, zip::NameDecoder decode);

// A file of a folder that `patchpkg build` packs.
struct FolderFile {
  std::filesystem::path path;
  std::string storedName;  // the relative path, "/"-separated, as UTF-8
  bool readOnly = false;
  std::uint64_t size = 0;
};

// The files below folder, the command list first, then by name.
std::vector<FolderFile> ListFolderFiles(const std::string& folder);

// A folder as `patchpkg build` would pack it: Patch.txt and every other file at its
// relative path. Names are stored as UTF-8 and read back through `decode`.
PackageContents ReadFolderPackage(const std::string& folder, zip::NameDecoder decode);

CheckReport CheckPackage(const PackageContents& package);

// The findings as a compiler gives them, "PATH:LINE: error|warning: text [code]", with
// the summary line; the plan (what goes where) apart from them; and everything as one
// JSON document.
std::string FormatDiagnostics(const CheckReport& report);
std::string FormatPlan(const CheckReport& report);
std::string FormatReportJson(const CheckReport& report);

// The largest entry the installer's reader takes: it has no ZIP64, and a writer marks
// any size from this one on as ZIP64.
inline constexpr std::uint64_t kLargestEntrySize = 0xFFFFFFFEu;

}  // namespace patchpkg
