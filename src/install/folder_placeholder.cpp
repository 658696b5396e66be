#include "install/folder_placeholder.h"

#include "core/user_texts.h"
#include "host/system.h"

namespace {

// A shell folder that has no path (a virtual folder such as the Control Panel, or one
// missing on this machine) resolves to the placeholder's own text. The empty text would
// make the destination the root of the current drive, where the command would remove
// and replace a file of the system's; "<" and ">" are in no valid path, so the command
// fails at the move with the system's text for an invalid name, and nothing is removed.
std::wstring ShellFolderOrPlaceholder(int shellFolderId, const std::wstring& name) {
  return host::GetSpecialFolderPath(shellFolderId).value_or(L"<" + name + L">");
}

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
      return ShellFolderOrPlaceholder(source.shellFolderId, name);
  }
  return ShellFolderOrPlaceholder(kDefaultShellFolderId, name);
}

std::wstring ResolveFolderPlaceholder(ISetupHost& host, const std::wstring& name) {
  auto folder = TryResolveFolderPlaceholder(host.State().systemDrive, name);
  if (!folder) FatalError(host, texts::kPrivilegesErrorBox);
  return std::move(*folder);
}

std::wstring ReadRegistryFolder(ISetupHost& host, const std::wstring& keyPath, const std::wstring& valueName) {
  auto text = TryReadRegistryFolder(keyPath, valueName);
  if (!text) FatalError(host, texts::kPrivilegesErrorBox);
  return std::move(*text);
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
