#include "core/command_line.h"

#include "core/text.h"

ParsedCommand ParseCommandLine(const std::wstring& line, const FolderResolver& resolve) {
  const auto length = [](const std::wstring& s) { return static_cast<long long>(s.size()); };
  ParsedCommand result;

  const long long comma = text::Find(line, L',');
  result.fileName = text::Left(line, comma);
  std::wstring destination = text::Right(line, length(line) - comma - 1);

  const long long open = text::Find(destination, L'<');
  if (open != -1) {
    const std::wstring afterOpen = text::Right(destination, length(destination) - open - 1);
    // The ">" is looked for in the whole destination but counted from the text after the
    // "<": for a "<" that is not the first character the name runs past its ">" and then
    // matches no table entry, which sends such a command to the Programs folder. This is
    // the reading that command lists are written against; do not "fix" the count.
    const long long close = text::Find(destination, L'>');
    const std::wstring name = text::Remove(text::Left(afterOpen, close - 1), L' ');
    const std::wstring folder = text::TrimRight(resolve(name), L'\\');

    if (close == length(destination) - 1) {
      destination = folder;
    } else {
      // Without a backslash the whole destination, placeholder text included, is kept.
      const long long slash = text::Find(destination, L'\\');
      const std::wstring rest =
          text::TrimLeft(text::TrimRight(text::Right(destination, length(destination) - slash), L'\\'), L'\\');
      destination = folder + L"\\" + rest;
    }
  }

  result.destinationFolder = destination + L"\\";
  return result;
}

int ShellFolderId(std::wstring_view name) {
  for (const ShellFolderName& row : kShellFolders)
    if (row.name == name) return row.id;
  return kDefaultShellFolderId;
}

PlaceholderSource ClassifyPlaceholder(std::wstring_view name) {
  PlaceholderSource source;
  if (name == kSystemDrivePlaceholder) {
    source.kind = PlaceholderSource::Kind::SystemDrive;
  } else if (name == kProgramFilesPlaceholder) {
    source.kind = PlaceholderSource::Kind::Registry;
    source.registryKey = kProgramFilesKey;
    source.registryValue = kProgramFilesValue;
  } else if (name == kInstallFolderPlaceholder) {
    source.kind = PlaceholderSource::Kind::Registry;
    source.registryKey = kInstallFolderKey;
    source.registryValue = kInstallFolderValue;
  } else {
    source.kind = PlaceholderSource::Kind::ShellFolder;
    source.shellFolderId = ShellFolderId(name);
  }
  return source;
}
