#pragma once
// What a patch package will do on a user's machine, found before it is shipped: the
// package is read with the installer's ZIP reader and the command list with its grammar
// and command line parser, so the tool and the installer cannot disagree. Errors are
// what the installer refuses, each with the text it would show; warnings are what
// installs but is most likely not what the author meant.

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
  // Present once the command list has been read as far as its patch version line.
  std::optional<std::vector<PlannedCommand>> plan;
  std::wstring expectedVersion;
  std::wstring historyLine;
  std::wstring historyFile;
  // The hash a release exe bound to the package carries; none for a folder.
  std::optional<std::string> packageSha256;

  int Count(Severity severity) const;
  // 0 clean, 1 with errors, 2 with warnings only.
  int ExitCode() const;
};

// A member of the package as the installer sees it.
struct PackageEntry {
  std::wstring name;       // converted, with "\" separators
  std::string storedName;  // the bytes as stored
  std::uint8_t attributes = 0;
  bool folder = false;
};

// The package reduced to what the checks look at.
struct PackageContents {
  std::vector<PackageEntry> entries;
  std::optional<std::string> commandList;  // the bytes of Patch.txt when it extracts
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
};

// The files below folder, the command list first, then by name.
std::vector<FolderFile> ListFolderFiles(const std::string& folder);

// A folder as `patchpkg build` would pack it: Patch.txt and every other file at its
// relative path. Names are stored as UTF-8 and read back through `decode`.
PackageContents ReadFolderPackage(const std::string& folder, zip::NameDecoder decode);

CheckReport CheckPackage(const PackageContents& package);

// The report for a person, and as one JSON document.
std::string FormatReport(const CheckReport& report, const std::string& packageName);
std::string FormatReportJson(const CheckReport& report, const std::string& packageName);

// What the installer shows for failures of the extraction stage.
inline constexpr wchar_t kCriticalErrorMessage[] = L"Critical Error occured during installation !\n Installation has failed.";
inline constexpr wchar_t kExtractionErrorMessage[] = L"Error during extraction (Patch.zip) !\nInstallation has failed.";
inline constexpr wchar_t kNoCommandListMessage[] =
    L"Internal error: Patch command list does not exist !\nInstallation has failed.";
inline constexpr wchar_t kFileErrorSuffix[] = L"\nInstalltion has failed.";

}  // namespace patchpkg
