#pragma once
// Folder placeholders of command lines resolved on this machine: the system drive, the
// Program Files and install folders from the registry, and the shell's special folders.

#include <map>
#include <optional>
#include <string>

#include "core/command_line.h"
#include "core/user_texts.h"
#include "install/setup_host.h"

// The folder as its source gives it, trailing backslashes included. A registry failure
// ends the process with the privileges error.
std::wstring ResolveFolderPlaceholder(ISetupHost& host, const std::wstring& name);

// The same folder without ending anything: nullopt where the resolution above shows the
// privileges error. For a pre-flight, which predicts that error instead of showing it.
std::optional<std::wstring> TryResolveFolderPlaceholder(const std::wstring& systemDrive, const std::wstring& name);

// The text of a value under HKEY_LOCAL_MACHINE; returns only on success, otherwise the
// privileges error ends the process.
std::wstring ReadRegistryFolder(ISetupHost& host, const std::wstring& keyPath, const std::wstring& valueName);

// ParseCommandLine with this machine's folders.
ParsedCommand ParseCommandLine(ISetupHost& host, const std::wstring& line);

// The placeholders of one installation run. A registry folder cannot change while the
// run lasts, so each is read once, at its first use, and not again for every command
// and the version history; a read that fails still ends the process right there.
class CRunFolders {
 public:
  explicit CRunFolders(ISetupHost& host) : host_(host) {}
  std::wstring Resolve(const std::wstring& name);
  ParsedCommand Parse(const std::wstring& line);

 private:
  ISetupHost& host_;
  std::map<std::wstring, std::wstring> registryFolders_;  // by key path and value name
};
