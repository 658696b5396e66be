#include "install/folder_placeholder.h"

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

}  // namespace

std::wstring ResolveFolderPlaceholder(ISetupHost& host, const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive:
      return host.State().systemDrive;
    case PlaceholderSource::Kind::Registry:
      return ReadRegistryFolder(host, std::wstring(source.registryKey), std::wstring(source.registryValue));
    case PlaceholderSource::Kind::ShellFolder:
      return ShellFolderOrPlaceholder(source.shellFolderId, name);
  }
  return ShellFolderOrPlaceholder(kDefaultShellFolderId, name);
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
