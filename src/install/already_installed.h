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
};

struct CommandTarget {
  std::wstring source;       // in the work folder
  std::wstring destination;  // as the replacement's messages name it
};

// The comparison itself, shared by the run and the plan. historyLine: the patch's line as
// the command list holds it.
bool HoldsThePackage(const std::vector<CommandTarget>& commands, const std::wstring& historyPath,
                     const std::wstring& historyLine, const IPackageContent& package);

// The run's check, made after the version check and before anything is touched: the
// command list read once more from the work folder, each command resolved without a box
// (a command that cannot be resolved or read means "not installed": the run then meets
// it as it always would), the package's bytes taken from what this run extracted.
bool PatchAlreadyInstalled(ISetupHost& host, const CWorkFolder& workFolder);

// SHA-256 of a file's bytes in hex; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const std::wstring& path);
