#include "install/folder_placeholder.h"

#include "host/system.h"

std::wstring ResolveFolderPlaceholder(ISetupHost& host, const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive:
      return host.State().systemDrive;
    case PlaceholderSource::Kind::Registry:
      return ReadRegistryFolder(host, std::wstring(source.registryKey), std::wstring(source.registryValue));
    case PlaceholderSource::Kind::ShellFolder:
      // The query's failure (a folder without a file-system path) is not looked at: it
      // gives the empty text, and the replacement of the command reports the bad folder.
      return host::GetSpecialFolderPath(source.shellFolderId);
  }
  return host::GetSpecialFolderPath(kDefaultShellFolderId);
}

std::wstring ReadRegistryFolder(ISetupHost& host, const std::wstring& keyPath, const std::wstring& valueName) {
  std::wstring text;
  // Missing key or value, refused access, a value too large for the buffer: the user
  // can only be told one thing that might help.
  if (host::ReadHklmValue(keyPath, valueName, text) != 0) FatalError(host, kPrivilegesError);
  return text;
}

ParsedCommand ParseCommandLine(ISetupHost& host, const std::wstring& line) {
  return ParseCommandLine(line, [&host](const std::wstring& name) { return ResolveFolderPlaceholder(host, name); });
}

std::wstring CRunFolders::Resolve(const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  if (source.kind != PlaceholderSource::Kind::Registry) return ResolveFolderPlaceholder(host_, name);
  const std::wstring key = std::wstring(source.registryKey) + L'\\' + std::wstring(source.registryValue);
  auto known = registryFolders_.find(key);
  if (known == registryFolders_.end())
    known = registryFolders_.emplace(key, ResolveFolderPlaceholder(host_, name)).first;
  return known->second;
}

ParsedCommand CRunFolders::Parse(const std::wstring& line) {
  return ParseCommandLine(line, [this](const std::wstring& name) { return Resolve(name); });
}
