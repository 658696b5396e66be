// The rules: what the installer makes of a package's entries and of its command list,
// read with the installer's grammar and command line parser. Each finding names its
// cause in the author's terms first, then what the installer shows, then the fix.

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "arguments.h"
#include "check.h"
#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "core/line_source.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "package_writer.h"

namespace patchpkg {

namespace {

constexpr wchar_t kInstallFolder[] = L"<install folder>";
constexpr wchar_t kWorkFolder[] = L"<work folder>\\";
constexpr wchar_t kGuidForm[] = L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
constexpr wchar_t kSaveSingleByte[] =
    L"save Patch.txt as single-byte text (ANSI); in PowerShell, Set-Content -Encoding Ascii instead of >";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool HasOuterBlanks(const std::wstring& s) { return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back())); }

bool IsBracedGuid(const std::wstring& s) {
  if (s.size() != std::size(kGuidForm) - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kGuidForm[i] != L'X') {
      if (s[i] != kGuidForm[i]) return false;
    } else if (!((s[i] >= L'0' && s[i] <= L'9') || (s[i] >= L'A' && s[i] <= L'F') || (s[i] >= L'a' && s[i] <= L'f'))) {
      return false;
    }
  }
  return true;
}

bool IsPrintableAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::wstring AuthoredEntryName(const PackageEntry& entry) {
  std::wstring name = AuthoredName(entry.storedName, entry.name);
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

// One finding per non-ASCII name, whichever side it was met on first: the command
// list is single-byte text and the package's names go through the user's OEM code
// page, so only ASCII names come out the same on every machine.
Diagnostic NonAsciiName(Severity severity, int line, const std::wstring& name, std::wstring consequence,
                        std::wstring note = {}) {
  return Diagnostic{severity, "non-ascii-name", line, line > 0 ? 1 : 0,
                    L"the name " + Quoted(name) + L" has characters outside ASCII; " + std::move(consequence),
                    std::move(note), L"use ASCII letters, digits and punctuation for the file and its command"};
}

wchar_t Fold(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 0x20) : c; }

std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The nearest of the candidates to name: a typo or two, or another case; empty when
// none is that near.
std::wstring Nearest(const std::wstring& name, const std::vector<std::wstring>& candidates) {
  std::wstring closest;
  std::size_t best = 4;
  for (const std::wstring& c : candidates) {
    const std::size_t distance = EditDistance(name, c);
    if (distance < best) best = distance, closest = c;
  }
  return closest;
}

// What the plan writes for a placeholder: the folder the installer will resolve, by
// name, since the folders of the user's machine are not known here.
std::wstring SymbolicFolder(const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive: return L"<system drive>";
    case PlaceholderSource::Kind::Registry:
      return source.registryValue == kInstallFolderValue ? kInstallFolder : L"<Program Files folder>";
    case PlaceholderSource::Kind::ShellFolder: break;
  }
  for (const ShellFolderName& row : kShellFolders)
    if (row.id == source.shellFolderId) return L"<" + std::wstring(row.name) + L" folder>";
  return L"<shell folder " + std::to_wstring(source.shellFolderId) + L">";
}

bool IsKnownPlaceholder(const std::wstring& name) {
  if (ClassifyPlaceholder(name).kind != PlaceholderSource::Kind::ShellFolder) return true;
  return std::any_of(kShellFolders.begin(), kShellFolders.end(), [&](const ShellFolderName& row) { return row.name == name; });
}

// "little-endian" or "big-endian" for a file saved as UTF-16, with or without its
// byte-order mark; empty otherwise. Text in UTF-16 has a zero byte beside nearly every
// ASCII character, which single-byte text never has.
std::wstring Utf16Kind(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return L"little-endian";
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return L"big-endian";
  const std::size_t n = std::min<std::size_t>(bytes.size(), 256) & ~std::size_t{1};
  if (n < 4) return {};
  std::size_t evenZero = 0, oddZero = 0;
  for (std::size_t i = 0; i < n; ++i) (i % 2 ? oddZero : evenZero) += bytes[i] == '\0';
  if (oddZero * 4 >= n * 3 / 2 && evenZero == 0) return L"little-endian";
  if (evenZero * 4 >= n * 3 / 2 && oddZero == 0) return L"big-endian";
  return {};
}

// A line that its author surely meant as the separator: dashes only (blanks around them
// allowed), but not five at its very start.
bool LooksLikeSeparator(const std::wstring& line) {
  const std::wstring trimmed = text::TrimLeft(text::TrimRight(line, L' '), L' ');
  return trimmed.size() >= 3 && trimmed.find_first_not_of(L'-') == std::wstring::npos;
}

// Why Windows takes no file or folder by this name, or empty when it does. The length is
// the file systems' limit for one name.
std::wstring InvalidComponent(const std::wstring& part, bool inner) {
  constexpr std::size_t kLongestName = 255;
  for (const wchar_t c : part) {
    // A carriage return has a finding of its own.
    if (c < 0x20 && c != L'\r') return L"holds a control character";
    if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos)
      return std::wstring(L"holds \"") + c + L"\", which Windows refuses in a name";
  }
  if (zip::IsDeviceName(part)) return L"is a device's name (such as CON, NUL, COM1), which Windows opens in its place";
  if (part.size() > kLongestName)
    return L"is " + std::to_wstring(part.size()) + L" characters long, past the " + std::to_wstring(kLongestName) +
           L" that a name may have";
  if (inner) {
    // A folder's name as the installer folds it on its way to the file (the rule lives
    // with the command's file name, whose inner folders it folds alike): a dot or blank
    // still at its end is kept, and names a folder that no Windows program makes.
    const std::wstring folded = zip::FoldNameBelowFolder(part + L"\\x").value_or(part + L"\\x");
    const std::wstring name = folded.substr(0, folded.size() - 2);
    if (!name.empty() && (name.back() == L' ' || name.back() == L'.'))
      return L"ends in " + std::wstring(name.back() == L' ' ? L"a blank" : L"dots") + L", which Windows keeps in a "
             L"folder's name in the middle of a path: the installer looks for a folder " + Quoted(name) +
             L", which no Windows program makes";
  }
  return {};
}

// The installer's line source, with a count of the lines asked for, so that each
// finding can name its line.
class NumberedLineSource : public ILineSource {
 public:
  explicit NumberedLineSource(std::string bytes) : inner_(std::move(bytes)) {}
  bool ReadLine(std::wstring& line) override {
    ++lastLine_;
    const bool read = inner_.ReadLine(line);
    if (read) {
      const std::size_t at = line.find(L'\r');
      if (at != std::wstring::npos) strayReturns_.push_back({lastLine_, static_cast<int>(at) + 1});
      lines_.push_back(line);
    }
    lastText_ = read ? line : std::wstring();
    lastRead_ = read;
    return read;
  }
  std::uint64_t Position() override { return inner_.Position(); }
  std::uint64_t Length() override { return inner_.Length(); }

  // The line the last read asked for: one past the last line when the file had ended.
  int LastLine() const { return lastLine_; }
  const std::wstring& LastText() const { return lastText_; }
  bool LastRead() const { return lastRead_; }
  const std::vector<std::wstring>& Lines() const { return lines_; }
  // Line and column of each carriage return that is not part of a line end.
  const std::vector<std::pair<int, int>>& StrayReturns() const { return strayReturns_; }

 private:
  MemoryLineSource inner_;
  int lastLine_ = 0;
  std::wstring lastText_;
  bool lastRead_ = false;
  std::vector<std::wstring> lines_;
  std::vector<std::pair<int, int>> strayReturns_;
};

struct CommandLine {
  int line;
  std::wstring text;
};

class CommandListCheck {
 public:
  CommandListCheck(const PackageContents& package, CheckReport& report) : package_(package), report_(report) {}

  void Run(const std::string& bytes) {
    const std::size_t first = report_.diagnostics.size();
    if (const std::wstring kind = Utf16Kind(bytes); !kind.empty()) {
      // The grammar's findings on such a file would all be noise: the one cause is named.
      NumberedLineSource source(bytes);
      CommandListReader reader(source);
      const std::optional<CommandListError> error = ReadCommandListHead(reader);
      Add(Severity::Error, "utf16", 1, 1, L"Patch.txt is saved as UTF-16 (" + kind + L"), which the installer cannot read",
          error ? CommandListErrorMessage(*error) : std::wstring(), kSaveSingleByte);
      return;
    }
    NumberedLineSource source(bytes);
    signature_ = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    ReadAll(source);
    if (signature_)
      Add(Severity::Warning, "utf8-signature", 1, 1,
          L"Patch.txt starts with a UTF-8 signature, which the installer reads as three characters at the front of "
          L"the first version name",
          {}, L"save the file without the signature (UTF-8 without BOM, or ANSI)");
    for (const auto& [line, column] : source.StrayReturns()) {
      if (line >= firstCommandLine_ && firstCommandLine_ > 0)
        Add(Severity::Error, "stray-carriage-return", line, column,
            L"a carriage return inside the command, which Windows refuses in a file name: the command fails with "
            L"COULD NOT BE REPLACED",
            {}, L"save the file with CR LF or LF line ends only");
      else
        Add(Severity::Warning, "stray-carriage-return", line, column,
            L"a carriage return that is not part of a line end; the installer keeps it as a character of the line", {},
            L"save the file with CR LF or LF line ends only");
    }
    std::stable_sort(report_.diagnostics.begin() + static_cast<std::ptrdiff_t>(first), report_.diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  }

  // The work-folder keys of the files that some command moves.
  const std::set<std::wstring>& UsedFiles() const { return used_; }
  // The names outside ASCII already reported, by the key of their authored form.
  const std::set<std::wstring>& ReportedNames() const { return reportedNames_; }

 private:
  void Add(Severity severity, std::string code, int line, int column, std::wstring message, std::wstring note,
           std::wstring help) {
    report_.diagnostics.push_back(
        {severity, std::move(code), line, column, std::move(message), std::move(note), std::move(help)});
  }

  void Fail(CommandListError error, int line, std::wstring message, std::wstring help) {
    static constexpr const char* kCodes[] = {"malformed", "guid-list-mismatch", "unknown-patch", "command-unreadable"};
    Add(Severity::Error, kCodes[static_cast<int>(error)], line, 1, std::move(message), CommandListErrorMessage(error),
        std::move(help));
  }

  void ProductTableFailure(NumberedLineSource& source, CommandListError error) {
    const std::vector<std::wstring>& lines = source.Lines();
    if (error == CommandListError::GuidListMismatch) {
      const int separator = source.LastLine();
      Fail(error, separator,
           L"the version name " + Quoted(lines[static_cast<std::size_t>(separator) - 2]) +
               L" has no product code: the separator follows it",
           L"add the product code line " + std::wstring(kGuidForm) + L" after the version name, or remove the name");
      return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!LooksLikeSeparator(lines[i])) continue;
      Fail(error, static_cast<int>(i) + 1,
           L"the separator line " + Quoted(lines[i]) + L" does not start with five dashes, so the product table "
                                                        L"never ends",
           L"write the separator as ----- at the very start of its line");
      return;
    }
    Fail(error, source.LastLine(), L"the file has no separator line after the product table",
         L"put a line ----- after the last product code");
  }

  void ReadAll(NumberedLineSource& source) {
    CommandListReader reader(source);
    if (const auto error = reader.ReadProductTable()) {
      ProductTableFailure(source, *error);
      return;
    }

    ExpectedVersion expected;
    const auto expectedError = reader.ReadExpectedVersion(expected);
    const int expectedLine = source.LastLine();
    const std::wstring expectedText = source.LastText();
    CheckProductTable(reader, expectedError ? std::wstring() : expected.name, expectedError.has_value());
    if (expectedError) {
      if (*expectedError == CommandListError::Malformed) {
        Fail(*expectedError, expectedLine, L"the file ends after the separator: the expected version line is missing",
             L"add the version name that must be installed, then the patch version line");
        return;
      }
      ExpectedVersionFailure(reader, expectedLine, expectedText);
    }
    if (HasOuterBlanks(expectedText))
      Add(Severity::Warning, "version-blanks", expectedLine, 1,
          L"the expected version " + Quoted(expectedText) + L" has leading or trailing blanks, which count", {},
          L"remove them here and in the product table alike");
    if (expectedError) return;

    PatchVersion patch;
    if (const auto error = reader.ReadPatchVersion(patch)) {
      const std::wstring& line = source.LastText();
      Fail(*error, source.LastLine(),
           !source.LastRead() ? L"the file ends before the patch version line"
           : text::Find(line, L'#') < 0 ? L"the patch version line " + Quoted(line) + L" has no \"#\""
                                         : L"the patch version line " + Quoted(line) + L" has no version before its \"#\"",
           L"write it as VERSION#text, such as 5.1.3#Hotfix 3, printing fixes");
      return;
    }
    report_.expectedVersion = expected.name;
    report_.productCode = expected.productCode;
    report_.historyLine = patch.line;
    report_.historyFile = std::wstring(kInstallFolder) + L"\\Bin\\Patch.txt";
    firstCommandLine_ = source.LastLine() + 1;

    std::vector<CommandLine> commands;
    while (reader.HasMoreCommands()) {
      std::wstring line;
      if (const auto error = reader.ReadCommand(line)) {
        Fail(*error, source.LastLine(), L"the command list cannot be read to its end", {});
        break;
      }
      commands.push_back({source.LastLine(), line});
    }
    if (commands.empty())
      Add(Severity::Warning, "no-commands", firstCommandLine_ - 1, 1,
          L"the command list ends after the patch version line: the installer replaces no file, appends the patch "
          L"version line to the version history and reports success",
          {}, L"add a command for each file of the patch, file,<OSKELMAINDIR>\\FOLDER");
    CheckCommands(commands);
  }

  void ExpectedVersionFailure(const CommandListReader& reader, int line, const std::wstring& name) {
    const std::vector<std::wstring>& names = reader.Names();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
      Fail(CommandListError::UnknownPatch, line,
           L"the product code line of the expected version " + Quoted(name) + L" is empty",
           L"write its product code in the line after the version name");
      return;
    }
    // A signature in front of the first name hides exactly that name.
    if (signature_ && !names.empty() && names.front().substr(3) == name) {
      Add(Severity::Error, "utf8-signature", 1, 1,
          L"Patch.txt starts with a UTF-8 signature, so the first version name no longer equals the expected "
          L"version " + Quoted(name),
          CommandListErrorMessage(CommandListError::UnknownPatch),
          L"save the file without the signature (UTF-8 without BOM, or ANSI)");
      signature_ = false;
      return;
    }
    const std::wstring nearest = Nearest(name, names);
    std::wstring help;
    if (!nearest.empty()) help = L"did you mean " + Quoted(nearest) + L"? names are compared whole, case and blanks included";
    else help = names.empty() ? L"list the version and its product code before the separator"
                              : L"write one of the version names of the product table exactly";
    Fail(CommandListError::UnknownPatch, line,
         L"the expected version " + Quoted(name) + L" is not a version name of the product table", std::move(help));
  }

  void CheckProductTable(const CommandListReader& reader, const std::wstring& expected, bool unread) {
    // The table alternates name and code lines from the first line on.
    bool expectedSeen = false;
    std::map<std::wstring, std::size_t> listedAt;
    for (std::size_t i = 0; i < reader.Names().size(); ++i) {
      const int nameLine = static_cast<int>(2 * i + 1);
      const std::wstring& name = reader.Names()[i];
      const std::wstring& code = reader.ProductCodes()[i];
      if (const auto [first, added] = listedAt.emplace(name, i); !added)
        Add(Severity::Warning, "version-listed-twice", nameLine, 1,
            L"the version name " + Quoted(name) + L" is listed at line " + std::to_wstring(2 * first->second + 1) +
                L" already: the installer takes the product code of the first, " +
                Quoted(reader.ProductCodes()[first->second]) + L", and never this one's",
            {}, L"remove one of the two, or give each version its own name");
      if (HasOuterBlanks(name))
        Add(Severity::Warning, "version-blanks", nameLine, 1,
            L"the version name " + Quoted(name) + L" has leading or trailing blanks, which count", {},
            L"remove them here and in the expected version alike");
      // Only the expected version's code is ever asked for; Windows Installer knows
      // no product by any other form, so the check on the machine always fails.
      const bool asked = !unread && !expectedSeen && name == expected;
      expectedSeen = expectedSeen || asked;
      if (IsBracedGuid(code)) continue;
      if (asked)
        Add(Severity::Error, "product-code-form", nameLine + 1, 1,
            L"the product code " + Quoted(code) + L" of the expected version is not a GUID in braces, so Windows "
                                                  L"Installer never finds the product",
            texts::kVersionConflictStatus, L"write it as " + std::wstring(kGuidForm));
      else
        Add(Severity::Warning, "product-code-form", nameLine + 1, 1,
            L"the product code " + Quoted(code) + L" is not a GUID in braces", {},
            L"write it as " + std::wstring(kGuidForm));
    }
  }

  void CheckCommands(const std::vector<CommandLine>& commands) {
    // The installer's item for an empty command: its destination is "\", the root of
    // the current drive, which is there and cannot be deleted.
    const std::wstring emptyCommandItem = texts::OldFileNotDeletedStatus(L"");
    // Empty lines up to the end of the file: the first line end after the last command
    // ends the list, each further one is read as one more, empty, command.
    std::size_t trailing = commands.size();
    while (trailing > 0 && commands[trailing - 1].text.empty()) --trailing;
    if (trailing < commands.size())
      Add(Severity::Error, "trailing-empty-lines", commands[trailing].line, 1,
          std::to_wstring(commands.size() - trailing) +
              L" empty line(s) after the last command, each carried out as a command with no file name: the first "
              L"fails after every real command, and the installation is reported as failed",
          emptyCommandItem, L"end the last command with one line end only");

    std::set<std::wstring> entryKeys;
    std::vector<std::wstring> entryNames;
    // The entries by the name their author gave them, for the names outside ASCII.
    std::map<std::wstring, std::wstring> authoredEntries;
    // The folders that extraction makes: every folder an entry's name passes through.
    std::set<std::wstring> folderKeys;
    for (const PackageEntry& entry : package_.entries) {
      std::wstring name = entry.name;
      std::replace(name.begin(), name.end(), L'/', L'\\');
      name = text::TrimRight(name, L'\\');
      for (std::size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
        folderKeys.insert(PathKey(name.substr(0, at)));
      if (entry.folder && !name.empty()) folderKeys.insert(PathKey(name));
      if (entry.folder) continue;
      entryKeys.insert(PathKey(entry.name));
      if (PathKey(entry.name) != PathKey(kCommandListName)) entryNames.push_back(name);
      authoredEntries.emplace(PathKey(AuthoredEntryName(entry)), PathKey(entry.name));
    }
    std::map<std::wstring, int> destinations;
    std::map<std::wstring, int> movedBy;  // the work-folder key of a file, and the line that moves it
    report_.plan.emplace();

    for (std::size_t i = 0; i < commands.size(); ++i) {
      const CommandLine& command = commands[i];
      std::wstring placeholder;
      bool resolved = false;
      const ParsedCommand parsed = ParseCommandLine(command.text, [&](const std::wstring& name) {
        placeholder = name;
        resolved = true;
        return SymbolicFolder(name);
      });
      const std::wstring destination = text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + parsed.fileName;
      const std::string fileBytes = text::ToSingleByte(parsed.fileName);
      // The plan shows names as their author wrote them; the findings quote the installer.
      const std::wstring authoredFile = AuthoredName(fileBytes, parsed.fileName);
      report_.plan->push_back(
          {command.line, authoredFile, text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + authoredFile});
      if (i >= trailing) continue;

      if (std::all_of(command.text.begin(), command.text.end(), IsBlank)) {
        Add(Severity::Error, "blank-command", command.line, 1,
            command.text.empty() ? L"an empty command line, carried out as a command with no file name: it fails, "
                                   L"and no command after it runs"
                                 : L"a command line of blanks only: it fails, and no command after it runs",
            command.text.empty() ? emptyCommandItem : std::wstring(), L"delete the line");
        continue;
      }
      if (text::Find(command.text, L',') < 0) {
        // The line most likely starts with the file it was meant to name: the longest
        // entry name it starts with counts as used, and the fix is written out.
        std::wstring meant;
        for (const std::wstring& entry : entryNames)
          if (entry.size() > meant.size() && PathKey(command.text.substr(0, entry.size())) == PathKey(entry)) meant = entry;
        if (!meant.empty()) used_.insert(PathKey(meant));
        Add(Severity::Error, "missing-comma", command.line, meant.empty() ? 1 : static_cast<int>(meant.size()) + 1,
            L"the command has no comma, so all of it is taken as the destination and it names no file",
            texts::FileNotReplacedStatus(kWorkFolder, destination),
            meant.empty() ? L"write the file name, a comma, then the destination, such as render.dll,<OSKELMAINDIR>\\Bin"
                          : L"write " + command.text.substr(0, meant.size()) + L"," + command.text.substr(meant.size()));
        continue;
      }
      if (zip::IsDrivePrefix(parsed.fileName)) {
        // The extraction strips a drive from an entry's name, but a command's file name
        // is joined to the work folder as it stands: the colon makes a path that names
        // nothing there.
        Add(Severity::Error, "drive-in-name", command.line, 1,
            L"the file name " + Quoted(parsed.fileName) + L" starts with the drive " +
                Quoted(parsed.fileName.substr(0, 2)) + L": the installer looks for " + kWorkFolder +
                parsed.fileName + L", which is no path, and the run ends as failed at this command",
            texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName, destination),
            L"write the file's path in the patch folder without a drive, such as " +
                text::TrimLeft(parsed.fileName.substr(2), L'\\'));
        continue;
      }
      if (!CheckDestination(command, parsed, resolved, placeholder, destination))
        CheckDestinationPath(command, parsed, resolved ? SymbolicFolder(placeholder) : std::wstring());

      // The installer takes the name as the system folds it below the work folder
      // ("Bin\..\readme.txt" is readme.txt), and so does the key.
      const std::wstring key = PathKey(parsed.fileName);
      if (const auto earlier = movedBy.find(key); earlier != movedBy.end()) {
        // The first command moved the file out of the work folder; this one deletes
        // what stands at its destination and then has nothing to move in.
        Add(Severity::Error, "file-named-twice", command.line, 1,
            L"the file " + Quoted(parsed.fileName) + L" was moved into place by line " +
                std::to_wstring(earlier->second) + L" already: this command no longer finds it in the work folder, "
                L"and fails after removing the file at its destination",
            texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName, destination),
            L"install each file of the package to one place; for a second place, add a copy under another name");
        continue;
      }
      if (!parsed.fileName.empty() && entryKeys.count(key)) movedBy.emplace(key, command.line);
      if (!IsPrintableAscii(fileBytes)) {
        const std::wstring authored = AuthoredName(fileBytes, parsed.fileName);
        const auto entry = authoredEntries.find(PathKey(authored));
        if (entry != authoredEntries.end()) used_.insert(entry->second);
        if (reportedNames_.insert(PathKey(authored)).second)
          report_.diagnostics.push_back(NonAsciiName(
              Severity::Error, command.line, authored,
              L"the installer does not find the file of this command in the work folder, and the run ends as failed "
              L"here",
              texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName, destination)));
      } else if (!parsed.fileName.empty() && !entryKeys.count(key) && folderKeys.count(key)) {
        Add(Severity::Warning, "folder-command", command.line, 1,
            L"the command moves the folder " + Quoted(parsed.fileName) + L" in whole: a second run finds the "
                L"folder it put at " + destination + L" there and fails, as the old file cannot be deleted",
            {}, L"name each file of the folder in a command of its own");
        // What the folder holds goes with it.
        for (const std::wstring& entryKey : entryKeys)
          if (entryKey.starts_with(key + L"\\")) used_.insert(entryKey);
      } else if (!entryKeys.count(key) || parsed.fileName.empty()) {
        std::wstring help = L"add the file to the patch folder, or correct its name";
        if (const std::wstring nearest = Nearest(parsed.fileName, entryNames); !nearest.empty())
          help = L"did you mean " + Quoted(nearest) + L"?";
        Add(Severity::Error, "missing-file", command.line, 1,
            parsed.fileName.empty() ? L"the command has no file name before its comma"
                                    : L"the package holds no file " + Quoted(parsed.fileName) +
                                          L": the run ends as failed at this command, after the commands before it",
            texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName, destination), std::move(help));
      }
      used_.insert(PathKey(parsed.fileName));

      std::wstring destinationKey = destination;
      std::transform(destinationKey.begin(), destinationKey.end(), destinationKey.begin(), Fold);
      const auto [at, added] = destinations.emplace(destinationKey, command.line);
      if (!added)
        Add(Severity::Warning, "duplicate-destination", command.line, 1,
            L"the destination " + destination + L" is also that of line " + std::to_wstring(at->second) +
                L": this command replaces the file that the earlier one installed",
            {}, L"remove one of the two commands");
    }
  }

  // True when it reported the destination's text, whose path is then not looked at.
  bool CheckDestination(const CommandLine& command, const ParsedCommand& parsed, bool resolved,
                        const std::wstring& placeholder, const std::wstring& destination) {
    const long long comma = text::Find(command.text, L',');
    const int destinationColumn = static_cast<int>(comma) + 2;
    if (!resolved) {
      Add(Severity::Warning, "destination-without-placeholder", command.line, destinationColumn,
          L"the destination is a fixed path, not below a placeholder folder; folders differ between machines", {},
          L"start it with <OSKELMAINDIR> or another placeholder");
      return false;
    }
    const long long length = static_cast<long long>(command.text.size());
    const std::wstring d = text::Right(command.text, length - comma - 1);
    const long long open = text::Find(d, L'<');
    const long long close = text::Find(d, L'>');
    const std::wstring updated = texts::FileUpdatedStatus(parsed.fileName);
    bool reported = false;
    if (open != 0 && !IsKnownPlaceholder(placeholder)) {
      Add(Severity::Error, "placeholder-not-first", command.line, destinationColumn,
          L"the destination does not start with \"<\": the installer then takes the placeholder name as " +
              Quoted(placeholder) + L", which matches no folder, and installs into " + destination,
          updated, L"remove the text before the \"<\"");
      return true;
    }
    if (!IsKnownPlaceholder(placeholder)) {
      std::wstring help = L"write one of the placeholder names, case-sensitive";
      if (const std::wstring nearest = Nearest(placeholder, KnownPlaceholders()); !nearest.empty())
        help = L"did you mean <" + nearest + L">?";
      Add(Severity::Error, "unknown-placeholder", command.line, destinationColumn + static_cast<int>(open),
          L"the placeholder name " + Quoted(placeholder) + L" matches no folder: the installer puts the file into "
              L"the Start menu's Programs folder (CSIDL_PROGRAMS) and reports it as updated",
          updated, std::move(help));
      reported = true;
    }
    if (close >= 0 && close + 1 < static_cast<long long>(d.size()) && d[static_cast<std::size_t>(close) + 1] != L'\\') {
      const std::wstring after = d.substr(static_cast<std::size_t>(close) + 1);
      const int column = destinationColumn + static_cast<int>(close) + 1;
      const std::wstring fix = L"write " + d.substr(0, static_cast<std::size_t>(close) + 1) + L"\\" + after;
      if (text::Find(d, L'\\') < 0)
        Add(Severity::Error, "placeholder-without-backslash", command.line, column,
            L"no backslash after the \">\": the installer joins the whole destination, \"<\" and \">\" included, "
            L"to the folder, which Windows refuses as an invalid name",
            texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName, destination), fix);
      else
        Add(Severity::Error, "placeholder-without-backslash", command.line, column,
            L"no backslash after the \">\": the installer drops the text up to the next backslash and installs "
            L"into " + destination,
            updated, fix);
      reported = true;
    }
    return reported;
  }

  // The folders below the placeholder's folder and the file's name, each as Windows
  // takes a name: what no folder or file on any machine can be called is an error, a
  // way out of the placeholder's folder a warning. folder is the placeholder's symbolic
  // folder, empty for a fixed path.
  void CheckDestinationPath(const CommandLine& command, const ParsedCommand& parsed, const std::wstring& folder) {
    std::wstring below = text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + parsed.fileName;
    if (!folder.empty()) below = below.substr(std::min(folder.size(), below.size()));
    else if (zip::IsDrivePrefix(below)) below = below.substr(2);
    const int column = static_cast<int>(text::Find(command.text, L',')) + 2;
    int depth = 0;
    bool left = false;
    std::size_t begin = 0;
    while (begin <= below.size()) {
      std::size_t end = below.find_first_of(L"\\/", begin);
      if (end == std::wstring::npos) end = below.size();
      const std::wstring part = below.substr(begin, end - begin);
      begin = end + 1;
      if (part.empty() || part == L".") continue;
      if (part == L"..") {
        left = left || depth == 0;
        depth = std::max(0, depth - 1);
        continue;
      }
      ++depth;
      const bool inner = end < below.size();
      if (const std::wstring why = InvalidComponent(part, inner); !why.empty()) {
        Add(Severity::Error, "invalid-destination", command.line, column,
            L"the destination's name " + Quoted(part) + L" " + why + L": the command fails on every machine",
            texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName,
                                         text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + parsed.fileName),
            L"rename the folder or file to a name Windows allows");
        return;
      }
    }
    // Windows opens no path of MAX_PATH characters or more through the calls the
    // installer makes, and the part below the placeholder is long enough alone, even
    // below a drive's root.
    constexpr std::size_t kLongestPath = 259, kShortestFolder = 3;  // "C:\"
    if (kShortestFolder + below.size() > kLongestPath) {
      Add(Severity::Error, "invalid-destination", command.line, column,
          L"the destination's path is " + std::to_wstring(below.size()) + L" characters long below its folder, so "
              L"that it is longer than the " + std::to_wstring(kLongestPath) + L" characters of a path that the "
              L"installer opens on every machine",
          texts::FileNotReplacedStatus(kWorkFolder + parsed.fileName,
                                       text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + parsed.fileName),
          L"install into a folder with a shorter path");
      return;
    }
    if (left && !folder.empty())
      Add(Severity::Warning, "leaves-product-folder", command.line, column,
          L"the destination leaves " + folder + L" through \"..\": the file is installed outside the folder that the "
              L"placeholder stands for, wherever that is on the user's machine",
          {}, L"install below the placeholder's folder, or start with the placeholder of the folder meant");
  }

  const PackageContents& package_;
  CheckReport& report_;
  std::set<std::wstring> used_;
  std::set<std::wstring> reportedNames_;
  bool signature_ = false;
  int firstCommandLine_ = 0;
};

// The folder one level down that holds the command list: the author packed the folder
// around the patch folder.
std::optional<std::wstring> NestedCommandList(const PackageContents& package) {
  for (const PackageEntry& entry : package.entries) {
    const std::size_t slash = entry.name.find(L'\\');
    if (slash == std::wstring::npos || entry.folder) continue;
    if (PathKey(entry.name.substr(slash + 1)) == PathKey(kCommandListName)) return entry.name.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandListError> ReadCommandListHead(CommandListReader& reader) {
  ExpectedVersion expected;
  PatchVersion patch;
  std::optional<CommandListError> error = reader.ReadProductTable();
  if (!error) error = reader.ReadExpectedVersion(expected);
  if (!error) error = reader.ReadPatchVersion(patch);
  return error;
}

std::vector<std::wstring> KnownPlaceholders() {
  std::vector<std::wstring> names{std::wstring(kInstallFolderPlaceholder), std::wstring(kProgramFilesPlaceholder),
                                  std::wstring(kSystemDrivePlaceholder)};
  for (const ShellFolderName& row : kShellFolders) names.emplace_back(row.name);
  return names;
}

int CheckReport::Count(Severity severity) const {
  return static_cast<int>(std::count_if(diagnostics.begin(), diagnostics.end(),
                                        [&](const Diagnostic& d) { return d.severity == severity; }));
}

int CheckReport::ExitCode() const {
  if (Count(Severity::Error) > 0) return kExitErrors;
  return Count(Severity::Warning) > 0 ? kExitWarnings : kExitClean;
}

void CheckReport::TreatWarningsAsErrors() {
  for (Diagnostic& d : diagnostics) d.severity = Severity::Error;
}

CheckReport CheckPackage(const PackageContents& package) {
  CheckReport report;
  report.diagnostics = package.folderFindings;
  report.diagnostics.insert(report.diagnostics.end(), package.problems.begin(), package.problems.end());
  if (!package.problems.empty()) {
    // The installer stops at the first entry it cannot extract and reads no command list.
    return report;
  }
  if (!package.commandList) {
    std::wstring help = L"put Patch.txt at the top of the patch folder";
    if (const auto nested = NestedCommandList(package))
      help = package.fromFolder
                 ? L"Patch.txt is one folder down, in " + Quoted(*nested) + L": give that folder"
                 : L"Patch.txt is one folder down, in " + Quoted(*nested) +
                       L": build the package from that folder (patchpkg build FOLDER -o Patch.zip), so that Patch.txt "
                       L"is at its top";
    report.diagnostics.push_back({Severity::Error, "no-command-list", 0, 0,
                                  L"the package has no Patch.txt at its top level", texts::kNoCommandListBox, help});
    return report;
  }
  CommandListCheck commands(package, report);
  commands.Run(*package.commandList);

  const std::wstring listKey = PathKey(kCommandListName);
  std::map<std::wstring, const PackageEntry*> byKey;
  for (const PackageEntry& entry : package.entries) {
    const std::wstring subject = L"entry " + Quoted(AuthoredEntryName(entry));
    if (!entry.folder) {
      // Windows compares names without regard to case: the later entry replaces the
      // earlier one in the work folder, whichever of the two a command names.
      const auto [earlier, added] = byKey.emplace(PathKey(entry.name), &entry);
      if (!added)
        report.diagnostics.push_back(
            {Severity::Error, "names-collide", 0, 0,
             L"the entries " + Quoted(AuthoredEntryName(*earlier->second)) + L" and " +
                 Quoted(AuthoredEntryName(entry)) + L" are one file on Windows, which compares names without regard "
                 L"to case: the later replaces the earlier in the work folder, so a command for either installs the "
                 L"content of " + Quoted(AuthoredEntryName(entry)),
             {}, L"rename one of the two, or leave one out of the patch"});
    }
    if (!IsPrintableAscii(entry.storedName)) {
      // Named by a command, it has been reported at that command's line.
      if (!commands.ReportedNames().count(PathKey(AuthoredEntryName(entry))))
        report.diagnostics.push_back(NonAsciiName(Severity::Warning, 0, AuthoredEntryName(entry),
                                                  L"no command names it, and here the installer reads it as " +
                                                      Quoted(entry.name)));
    } else if (!entry.folder && PathKey(entry.name) != listKey && !commands.UsedFiles().count(PathKey(entry.name)) &&
               report.plan) {
      report.diagnostics.push_back({Severity::Warning, "unused-entry", 0, 0,
                                    subject + L" is named by no command: it is extracted and left in the work folder",
                                    {}, L"add a command for it, or leave it out of the patch folder"});
    }
    if (!entry.folder && (entry.attributes & 0x01))
      report.diagnostics.push_back({Severity::Warning, "read-only-entry", 0, 0,
                                    subject + L" is stored read-only: the installed file is read-only, and the next "
                                              L"patch must replace it",
                                    {}, L"make the file writable before packing, unless that is meant"});
    if (!entry.folder && entry.size > kLargestEntrySize)
      report.diagnostics.push_back(
          {Severity::Error, "file-too-large", 0, 0,
           subject + L" is " + std::to_wstring(entry.size) + L" bytes; the installer's ZIP reader takes entries of up "
               L"to " + std::to_wstring(kLargestEntrySize) + L" bytes (4 GiB less 2) and has no ZIP64",
           texts::kCriticalErrorBox, L"split the file"});
  }
  if (package.fromFolder) {
    // Summed before anything is packed: a package that needs ZIP64 would only be
    // refused once it has been written.
    std::uint64_t total = kEndRecordBytes;
    bool tooLargeFile = false;
    for (const PackageEntry& entry : package.entries) {
      total += LargestEntryBytes(entry.storedName.size(), entry.size);
      tooLargeFile = tooLargeFile || entry.size > kLargestEntrySize;
    }
    if (!tooLargeFile && (total > kLargestPackage || package.entries.size() > kMostEntries))
      report.diagnostics.push_back(
          {Severity::Error, "package-too-large", 0, 0,
           L"the folder's " + std::to_wstring(package.entries.size()) + L" files come to " + std::to_wstring(total) +
               L" bytes with their headers; a package without ZIP64, the only kind the installer reads, holds at "
               L"most " + std::to_wstring(kLargestPackage) + L" bytes and " + std::to_wstring(kMostEntries) +
               L" files",
           texts::kCriticalErrorBox, L"split the patch, or leave out the files it need not replace"});
  }
  return report;
}

}  // namespace patchpkg
