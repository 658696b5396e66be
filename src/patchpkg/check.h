#pragma once
// What a patch package will do on a user's machine, found before it is shipped: the
// package is read with the installer's ZIP reader and the command list with its grammar
// and command line parser, so the tool and the installer cannot disagree. Errors are
// what certainly fails or puts a file where it does not belong; warnings are what
// installs but may well not be what the author meant.
//
// The rules live in check.cpp, the readers of folders and ZIP archives in
// package_readers.cpp, the text and JSON forms of a report in report_format.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_list_reader.h"
#include "core/zip_reader.h"

namespace patchpkg {

enum class Severity { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string code;      // a stable name for pipelines, such as "unknown-placeholder"
  int line = 0;          // line of the command list; 0 when it is about the package
  int column = 0;        // 1-based, with a line
  std::wstring message;  // the cause, in the author's terms
  std::wstring note;     // what the installer then does, with its exact text where it shows one
  std::wstring help;     // the fix, where there is one
  std::string path = {}; // the file it is about, where that is neither the package nor its command list
};

// One command as the installer will carry it out, with symbolic folders.
struct PlannedCommand {
  int line = 0;
  std::wstring fileName;     // as its author wrote it (UTF-8 bytes shown as such)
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
  const std::string& PathOf(const Diagnostic& d) const {
    return !d.path.empty() ? d.path : d.line > 0 ? commandListPath : packagePath;
  }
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
  std::vector<Diagnostic> problems;        // what the extraction would refuse: the installer stops there
  std::vector<Diagnostic> folderFindings;  // about the folder's links, which the package does not show
  bool fromFolder = false;
};

// Extracts every entry the way the installer does, but into nothing: each one is
// inflated and its CRC-32 checked, and only the command list is kept.
PackageContents ReadZipPackage(std::unique_ptr<zip::IZipSource> source, zip::NameDecoder decode);

// A file of a folder that `patchpkg build` packs.
struct FolderFile {
  std::filesystem::path path;  // below the folder, the link's own path where one was followed
  std::string storedName;      // the relative path, "/"-separated, as UTF-8
  bool readOnly = false;
  std::uint64_t size = 0;
};

struct FolderListing {
  std::vector<FolderFile> files;       // the command list first, then by name
  std::vector<Diagnostic> findings;    // links that leave the folder, loops, dangling links
};

// The files below folder. Links are followed as zip does by default: a link is stored
// under its own name with its target's content, a folder link is walked into.
FolderListing ListFolderFiles(const std::string& folder);

// A folder as `patchpkg build` would pack it: Patch.txt and every other file at its
// relative path. Names are stored as UTF-8 and read back through `decode`.
PackageContents ReadFolderPackage(const std::string& folder, zip::NameDecoder decode);

CheckReport CheckPackage(const PackageContents& package);

// The findings as a compiler gives them ("PATH:LINE:COL: error: cause [code]", then
// "note:" and "help:" lines), with the summary line; the plan (what goes where) apart
// from them; and everything as one JSON document.
std::string FormatDiagnostics(const CheckReport& report);
std::string FormatPlan(const CheckReport& report);
std::string FormatReportJson(const CheckReport& report);
// SARIF 2.1.0, for code-scanning services: one result per finding, at its line of
// Patch.txt where it has one.
std::string FormatReportSarif(const CheckReport& report);
// The version of the JSON document's form; a pipeline can refuse one it does not know.
inline constexpr int kJsonSchemaVersion = 1;

// The largest entry the installer's reader takes: it has no ZIP64, and a writer marks
// any size from this one on as ZIP64.
inline constexpr std::uint64_t kLargestEntrySize = 0xFFFFFFFEu;

// What the rules and the readers share.
inline constexpr wchar_t kCommandListName[] = L"Patch.txt";
std::wstring Quoted(std::wstring_view s);
// The key under which a name lands in the work folder: "/" and "\" alike, folded as the
// installer folds a name below a folder, case folded as Windows compares names.
std::wstring PathKey(std::wstring_view relative);
// The name as its author wrote it: UTF-8 where the bytes are UTF-8, otherwise as read.
std::wstring AuthoredName(std::string_view bytes, const std::wstring& asRead);
// The head of a command list read as the installer reads it (product table, expected
// version, patch version line): the first failure, if any.
std::optional<CommandListError> ReadCommandListHead(CommandListReader& reader);
// Every placeholder name the installer resolves, in the order of its table.
std::vector<std::wstring> KnownPlaceholders();

}  // namespace patchpkg
