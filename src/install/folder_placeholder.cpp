#include "install/folder_placeholder.h"

#include "host/system.h"

namespace {

// Missing key or value, refused access, a value too large for the buffer: nullopt, since
// the user can only be told one thing that might help.
std::optional<std::wstring> TryReadRegistryFolder(const std::wstring& keyPath, const std::wstring& valueName) {
  std::wstring text;
  if (host::ReadHklmValue(keyPath, valueName, text) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::wstring> TryResolveFolderPlaceholder(const std::wstring& systemDrive, const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive:
      return systemDrive;
    case PlaceholderSource::Kind::Registry:
      return TryReadRegistryFolder(std::wstring(source.registryKey), std::wstring(source.registryValue));
    case PlaceholderSource::Kind::ShellFolder:
      // The query's failure (a folder without a file-system path) is not looked at: it
      // gives the empty text, and the replacement of the command reports the bad folder.
      return host::GetSpecialFolderPath(source.shellFolderId);
  }
  return host::GetSpecialFolderPath(kDefaultShellFolderId);
}

std::wstring ResolveFolderPlaceholder(ISetupHost& host, const std::wstring& name) {
  auto folder = TryResolveFolderPlaceholder(host.State().systemDrive, name);
  if (!folder) FatalError(host, kPrivilegesError);
  return std::move(*folder);
}

std::wstring ReadRegistryFolder(ISetupHost& host, const std::wstring& keyPath, const std::wstring& valueName) {
  auto text = TryReadRegistryFolder(keyPath, valueName);
  if (!text) FatalError(host, kPrivilegesError);
  return std::move(*text);
}

ParsedCommand ParseCommandLine(ISetupHost& host, const std::wstring& line) {
  return ParseCommandLine(line, [&host](const std::wstring& name) { return ResolveFolderPlaceholder(host, name); });
}
