// patchpkg build: a folder packed into a package the installer reads, written with
// libzip and checked with the installer's reader before it is given its name.

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "check.h"
#include "check_command.h"
#include "package_writer.h"

namespace patchpkg {

namespace {

constexpr int kExitNotWritten = 1;

int Usage() {
  std::fprintf(stderr, "usage: patchpkg build FOLDER -o PATCH.zip [--json]\n");
  return kExitNotWritten;
}

}  // namespace

int BuildCommand(const std::vector<std::string>& args) {
  std::string folder, output;
  bool json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
    else if (args[i] == "--json") json = true;
    else if (folder.empty()) folder = args[i];
    else return Usage();
  }
  if (folder.empty() || output.empty()) return Usage();
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "patchpkg: %s is not a folder\n", folder.c_str());
    return kExitNotWritten;
  }

  // Written beside the output and renamed only once it has passed the check, so that a
  // refused build never leaves a package under the name that gets shipped.
  const std::string temporary = output + ".partial";
  std::vector<FolderFile> files;
  try {
    files = ListFolderFiles(folder);
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "patchpkg: %s\n", e.what());
    return kExitNotWritten;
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
      return kExitNotWritten;
    }
  }

  const int result = CheckAndReport(temporary, json, output);
  if (result == 1) {
    fs::remove(temporary, ec);
    std::fprintf(stderr, "patchpkg: %s not written: the installer would refuse it\n", output.c_str());
    return kExitNotWritten;
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "patchpkg: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    fs::remove(temporary, ec);
    return kExitNotWritten;
  }
  return result;
}

}  // namespace patchpkg
