#pragma once
// Whether the patch is already in place: every command's destination holds exactly the
// package's bytes (a folder command's destination exactly the package folder's files),
// and the version history holds the patch's line. A deployment that runs setup again
// (a detection that failed, a job sent twice) must then change nothing, not even the
// history. Contents are compared, never times: an installer may well have touched those.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "core/zip_paths.h"
#include "install/file_replacement.h"
#include "install/folder_placeholder.h"
#include "install/install_run.h"
#include "install/setup_host.h"
#include "install/work_folder.h"

// What the package holds at a path below the work folder, as far as the comparison
// needs it: a file's SHA-256 in hex, and the files below a folder.
class IPackageContent {
 public:
  virtual ~IPackageContent() = default;
  // nullopt: no file of the package stands there.
  virtual std::optional<std::string> FileDigest(const std::wstring& source) const = 0;
  // Every file below the folder `source`, by its path relative to it (upper case, as the
  // tail of a PathKey), with
  // its digest; nullopt: no folder of the package stands there.
  virtual std::optional<std::map<std::wstring, std::string>> FolderFiles(const std::wstring& source) const = 0;
  // Whether the file `destination` holds the package's file at `source`; nullopt: no file
  // of the package stands there. By the digests, unless the content knows a cheaper way.
  virtual std::optional<bool> FileHeldAt(const std::wstring& source, const std::wstring& destination) const;
};

struct CommandTarget {
  std::wstring source;       // in the work folder
  std::wstring destination;  // as the replacement's messages name it
};

// The comparison itself, shared by the run and the plan. historyLine: the patch's line as
// the command list holds it.
bool HoldsThePackage(const std::vector<CommandTarget>& commands, const std::wstring& historyPath,
                     const std::wstring& historyLine, const IPackageContent& package);

// What a command list asks for: each command's source and destination, the version
// history's path and the line it gets. Read with the run's own grammar from any reader of
// it (the run's file, the plan's bytes), each command resolved without a box: nullopt when
// anything cannot be read or resolved, which means "not installed" (the run then meets it
// as it always would).
struct PatchTargets {
  std::vector<CommandTarget> commands;
  std::wstring historyPath;
  std::wstring historyLine;
};
template <typename CommandListSteps>
std::optional<PatchTargets> ReadPatchTargets(CommandListSteps& list, const std::wstring& workFolder,
                                             const std::wstring& systemDrive);

// The run's check, made after the version check and before anything is touched: the
// command list read once more from the work folder, the package's bytes taken from what
// this run extracted.
bool PatchAlreadyInstalled(ISetupHost& host, const CWorkFolder& workFolder);

// SHA-256 of a file's bytes in hex; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const std::wstring& path);

template <typename CommandListSteps>
std::optional<PatchTargets> ReadPatchTargets(CommandListSteps& list, const std::wstring& workFolder,
                                             const std::wstring& systemDrive) {
  ExpectedVersion expected;
  PatchVersion patch;
  if (list.ReadProductTable() || list.ReadExpectedVersion(expected) || list.ReadPatchVersion(patch)) return std::nullopt;
  bool resolved = true;
  // Each placeholder asked for once: most commands name the same one, and a registry
  // folder costs a read of the registry each time.
  std::map<std::wstring, std::optional<std::wstring>> known;
  auto resolve = [&](const std::wstring& name) {
    auto folder = known.find(name);
    if (folder == known.end()) folder = known.emplace(name, TryResolveFolderPlaceholder(systemDrive, name)).first;
    if (!folder->second) resolved = false;
    return folder->second.value_or(std::wstring());
  };
  PatchTargets targets;
  while (list.HasMoreCommands()) {
    std::wstring line;
    if (list.ReadCommand(line)) return std::nullopt;
    const ParsedCommand parsed = ParseCommandLine(line, resolve);
    if (!resolved || !zip::FoldNameBelowFolder(parsed.fileName)) return std::nullopt;
    const ReplacementPaths paths = PathsOfReplacement(workFolder, parsed.fileName, parsed.destinationFolder);
    targets.commands.push_back({paths.source, paths.destination});
  }
  const auto installFolder = TryResolveFolderPlaceholder(systemDrive, std::wstring(kInstallFolderPlaceholder));
  if (!installFolder) return std::nullopt;
  targets.historyPath = *installFolder + kHistoryPath;
  targets.historyLine = patch.line;
  return targets;
}
