/*
 * Predicts what the installer would do with a patch package and reports it without installing
 * anything. ReadZipPackage, which runs an archive through the installer's reader, or
 * ReadFolderPackage, which lists a folder not yet packed, gathers the entries and the command list
 * into a PackageContents. CheckPackage has CommandListCheck walk the list and then looks at the
 * entries; that order matters, because the second step asks which files the commands named. Names
 * from both sides meet through PathKey. The resulting CheckReport is turned into text or JSON by
 * the formatting functions, which change nothing in it.
 */
#include "check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "core/line_source.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_exception.h"
#include "arguments.h"
#include "json.h"

namespace patchpkg {

namespace {

// The work folder is only a name here: nothing is written.
constexpr wchar_t kProbeFolder[] = L"W\\";
// Compared through PathKey, so PATCH.TXT at the top level is found too, while one in a subfolder
// is not.
constexpr wchar_t kCommandListName[] = L"Patch.txt";
// Windows allows no angle brackets in file names, so this text in a plan cannot be taken for a
// real path.
constexpr wchar_t kInstallFolder[] = L"<install folder>";

Diagnostic Make(Severity severity, std::string code, int line, std::wstring message, std::wstring detail = {}) {
  return Diagnostic{severity, std::move(code), line, std::move(message), std::move(detail)};
}

std::wstring Quoted(std::wstring_view s) { return L"\"" + std::wstring(s) + L"\""; }

// Windows compares file names without regard to case; entries and command file names
// meet there, so they are matched the same way. ASCII and Latin-1 letters cover what
// the single-byte command list can hold.
wchar_t FoldCase(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  // 0xF7 is the division sign, which 0x20 less would turn into the multiplication sign 0xD7. 0xFF
  // is left alone because its capital lies outside Latin-1. An 0xE4 becomes 0xC4.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  return c;
}

// The key under which a name lands in the work folder: the same target path the
// reader writes to, "/" and "\" alike, case folded.
std::wstring PathKey(std::wstring_view relative) {
  std::wstring name(relative);
  std::replace(name.begin(), name.end(), L'/', L'\\');
  std::wstring key = zip::TargetPath(kProbeFolder, name);
  // Folding comes last, over the whole path, so Sub/a.dll and sub\A.DLL end as the same key. Keys
  // carry the probe folder in front and compare only with other keys.
  std::transform(key.begin(), key.end(), key.begin(), FoldCase);
  return key;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool HasOuterBlanks(const std::wstring& s) { return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back())); }

bool IsBracedGuid(const std::wstring& s) {
  static constexpr wchar_t kForm[] = L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // std::size counts the closing NUL as well, so the text must have 38 characters; with equal
  // lengths one index serves both in the loop below.
  if (s.size() != std::size(kForm) - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kForm[i] != L'X') {
      if (s[i] != kForm[i]) return false;
    } else if (!((s[i] >= L'0' && s[i] <= L'9') || (s[i] >= L'A' && s[i] <= L'F') || (s[i] >= L'a' && s[i] <= L'f'))) {
      return false;
    }
  }
  return true;
}

bool IsPrintableAscii(std::string_view bytes) {
  // A byte from 0x80 up fails whether char is signed or not: it is either negative or above 0x7E.
  // An empty name passes.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsUtf8(std::string_view bytes) {
  const std::wstring decoded = text::FromUtf8(bytes);
  // Decoding alone could hide a bad sequence, so the text must also encode back to the same bytes.
  // Plain ASCII passes; a name that really holds U+FFFD does not and is treated as not UTF-8.
  return decoded.find(L'\uFFFD') == std::wstring::npos && text::ToUtf8(decoded) == bytes;
}

// The name as its author wrote it. Editors and file systems write UTF-8; anything that
// is not UTF-8 is taken as the reader of its side takes it (the command list byte for
// byte, an entry through the installer's decoder).
std::wstring AuthoredName(std::string_view bytes, const std::wstring& asRead) {
  // The bytes C3 A4 are valid UTF-8 and become one letter, ä; a lone E4 is not, so the reader's
  // own result is returned.
  return IsUtf8(bytes) ? text::FromUtf8(bytes) : asRead;
}

std::wstring AuthoredEntryName(const PackageEntry& entry) {
  std::wstring name = AuthoredName(entry.storedName, entry.name);
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

// One finding per non-ASCII name, whichever side it was met on first: the command
// list is single-byte text and the package's names go through the user's OEM code
// page, so only ASCII names come out the same on every machine.
Diagnostic NonAsciiName(Severity severity, int line, const std::wstring& name, std::wstring consequence) {
  // The caller chooses the severity: an error when a command names the file, since that command
  // would fail, and a warning when none does.
  return Diagnostic{severity, "non-ascii-name", line,
                    L"the name " + Quoted(name) + L" has characters outside ASCII; use ASCII letters",
                    L"the installer reads Patch.txt byte by byte and the package's names in the user's OEM code page, "
                    L"so a name outside ASCII does not come out the same on both sides; " +
                        std::move(consequence)};
}

std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
  std::vector<std::size_t> row(b.size() + 1);
  // One row of the usual distance table is enough: row[j] is the cost of turning the first i
  // characters of a into the first j of b, and for i = 0 that is j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // At this point row[j] still belongs to the previous i, row[j - 1] to the current one, and
      // diagonal is the previous row's value at j - 1. Letters that differ only in case cost
      // nothing, so <oskelmaindir> is at distance 0 from <OSKELMAINDIR>.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (FoldCase(a[i - 1]) == FoldCase(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Every name the installer resolves, in the order the placeholder table lists them.
std::vector<std::wstring> KnownPlaceholders() {
  std::vector<std::wstring> names{std::wstring(kInstallFolderPlaceholder), std::wstring(kProgramFilesPlaceholder),
                                  std::wstring(kSystemDrivePlaceholder)};
  for (const ShellFolderName& row : kShellFolders) names.emplace_back(row.name);
  return names;
}

std::wstring UnknownPlaceholderDetail(const std::wstring& name) {
  std::wstring closest;
  std::size_t best = 4;  // a near miss: a typo or two, or another case
  std::wstring all;
  for (const std::wstring& known : KnownPlaceholders()) {
    all += (all.empty() ? L"" : L", ") + known;
    const std::size_t distance = EditDistance(name, known);
    // Strictly smaller, so the first name listed wins a tie, and starting from 4 means that a name
    // four or more edits away is not suggested.
    if (distance < best) best = distance, closest = known;
  }
  std::wstring detail = L"the installer would install the file into the Start menu's Programs folder "
                        L"(CSIDL_PROGRAMS) and report it as updated; ";
  if (!closest.empty()) detail += L"did you mean " + closest + L"? ";
  return detail + L"the names, case-sensitive, are " + all;
}

// What the plan writes for a placeholder: the folder the installer will resolve, by
// name, since the folders of the user's machine are not known here.
std::wstring SymbolicFolder(const std::wstring& name) {
  const PlaceholderSource source = ClassifyPlaceholder(name);
  switch (source.kind) {
    case PlaceholderSource::Kind::SystemDrive: return L"<system drive>";
    case PlaceholderSource::Kind::Registry:
      // Only two registry values are told apart here: a third would be shown as the Program Files
      // folder.
      return source.registryValue == kInstallFolderValue ? kInstallFolder : L"<Program Files folder>";
    case PlaceholderSource::Kind::ShellFolder: break;
  }
  // The search also serves unknown names, which ClassifyPlaceholder reports as a shell folder too,
  // so the plan shows the folder the installer would really use.
  for (const ShellFolderName& row : kShellFolders)
    if (row.id == source.shellFolderId) return L"<" + std::wstring(row.name) + L" folder>";
  // Reached only for an id without a row in kShellFolders; the number still tells which folder is
  // meant.
  return L"<shell folder " + std::to_wstring(source.shellFolderId) + L">";
}

bool IsKnownPlaceholder(const std::wstring& name) {
  // An unknown name gets the ShellFolder kind as well, so that kind alone proves nothing and the
  // name itself must be in the table, in the same case.
  if (ClassifyPlaceholder(name).kind != PlaceholderSource::Kind::ShellFolder) return true;
  return std::any_of(kShellFolders.begin(), kShellFolders.end(), [&](const ShellFolderName& row) { return row.name == name; });
}

// The installer's line source, with a count of the lines asked for, so that each
// finding can name its line.
class NumberedLineSource : public ILineSource {
 public:
  explicit NumberedLineSource(std::string bytes) : inner_(std::move(bytes)) {}
  bool ReadLine(std::wstring& line) override {
    ++lastLine_;
    const bool read = inner_.ReadLine(line);
    // A \r still in the text that inner_ returned is an ordinary character of the line. A line
    // with several of them is noted once.
    if (read && line.find(L'\r') != std::wstring::npos) strayReturns_.push_back(lastLine_);
    // Cleared when nothing was read, so an error text does not quote the line before.
    lastText_ = read ? line : std::wstring();
    lastRead_ = read;
    return read;
  }
  std::uint64_t Position() override { return inner_.Position(); }
  std::uint64_t Length() override { return inner_.Length(); }

  // The line the last read asked for: one past the last line when the file had ended.
  int LastLine() const { return lastLine_; }
  const std::wstring& LastText() const { return lastText_; }
  // Tells an empty line from the end of the file, since LastText is empty after both.
  bool LastRead() const { return lastRead_; }
  const std::vector<int>& StrayReturns() const { return strayReturns_; }

 private:
  MemoryLineSource inner_;
  int lastLine_ = 0;
  std::wstring lastText_;
  bool lastRead_ = false;
  std::vector<int> strayReturns_;
};

struct CommandLine {
  int line;
  std::wstring text;
};

// Checks the command list by reading it with the installer's CommandListReader and adds the
// findings and the plan to the caller's report. The package and the report are held by reference
// and must outlive it. UsedFiles and ReportedNames are filled by Run and are empty before it.
class CommandListCheck {
 public:
  CommandListCheck(const PackageContents& package, CheckReport& report) : package_(package), report_(report) {}

  void Run(const std::string& bytes) {
    NumberedLineSource source(bytes);
    // compare stops at the end of a shorter text, so an empty list is no special case. The raw
    // bytes are tested here, before the line source turns them into characters.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
      Warn("utf8-signature", 1, L"the command list starts with a UTF-8 signature",
           L"the installer reads it as three characters at the front of the first line; save the file without it");
    ReadAll(source);
    // Added after the reading, because the source knows only the lines that were asked for; the
    // rest of a list given up halfway is not searched.
    for (const int line : source.StrayReturns())
      Warn("stray-carriage-return", line, L"a carriage return that is not part of a line end",
           L"the installer keeps it as a character of the line");
    // The findings come from several passes, so they are put in line order; the stable sort keeps
    // those of one line in the order they were made. CheckPackage adds its findings about entries
    // afterwards, which leaves them behind these.
    std::stable_sort(report_.diagnostics.begin(), report_.diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  }

 private:
  void Warn(std::string code, int line, std::wstring message, std::wstring detail = {}) {
    report_.diagnostics.push_back(Make(Severity::Warning, std::move(code), line, std::move(message), std::move(detail)));
  }
  void Error(std::string code, int line, std::wstring message, std::wstring detail) {
    report_.diagnostics.push_back(Make(Severity::Error, std::move(code), line, std::move(message), std::move(detail)));
  }

  void Fail(NumberedLineSource& source, CommandListError error, std::wstring detail) {
    // Indexed by the value of the error, so the order must follow the enumerators of
    // CommandListError, and a new one needs its code here.
    static constexpr const char* kCodes[] = {"malformed", "guid-list-mismatch", "unknown-patch", "command-unreadable"};
    // LastLine is the line the reader stopped at, which holds only while nothing has been read
    // since.
    report_.diagnostics.push_back(Make(Severity::Error, kCodes[static_cast<int>(error)], source.LastLine(),
                                       CommandListErrorMessage(error), std::move(detail)));
  }

  void ReadAll(NumberedLineSource& source) {
    // The parts must be read in the order of the file: product table, expected version, patch
    // version, commands. An error in one of the first three ends the check before CheckCommands,
    // so report_.plan stays unset.
    CommandListReader reader(source);
    if (const auto error = reader.ReadProductTable()) {
      Fail(source, *error,
           *error == CommandListError::GuidListMismatch
               ? L"the separator line stands where the product code of the last version name belongs"
               : L"the file ends before the separator line \"-----\"");
      return;
    }
    CheckProductTable(reader);

    ExpectedVersion expected;
    const auto expectedError = reader.ReadExpectedVersion(expected);
    const int expectedLine = source.LastLine();
    if (expectedError) {
      Fail(source, *expectedError,
           *expectedError == CommandListError::Malformed
               ? L"the file ends before the expected version line"
               : L"the expected version " + Quoted(source.LastText()) +
                     L" is no version name of the product table, or its product code is empty");
    }
    // Checked even after an error, because the blanks may be the very reason that the version
    // matched no name. At the end of the file LastText is empty and gives no warning.
    if (HasOuterBlanks(source.LastText()))
      Warn("version-blanks", expectedLine, L"the expected version " + Quoted(source.LastText()) + L" has leading or trailing blanks",
           L"names are compared whole, blanks included");
    if (expectedError) return;

    PatchVersion patch;
    if (const auto error = reader.ReadPatchVersion(patch)) {
      Fail(source, *error,
           source.LastRead() ? L"the patch version line needs a version, then \"#\", then free text"
                             : L"the file ends before the patch version line");
      return;
    }
    // Filled only once all three parts before the commands have been read, so the report gets
    // either all of these values or none.
    report_.expectedVersion = expected.name;
    report_.productCode = expected.productCode;
    report_.historyLine = patch.line;
    report_.historyFile = std::wstring(kInstallFolder) + L"\\Bin\\Patch.txt";

    // Gathered first and checked afterwards, because whether an empty command is a trailing one is
    // known only at the end of the list.
    std::vector<CommandLine> commands;
    while (reader.HasMoreCommands()) {
      std::wstring line;
      if (const auto error = reader.ReadCommand(line)) {
        Fail(source, *error, L"the command list could not be read to its end");
        // Leaves the loop but not the method: the commands read so far are still checked and
        // planned.
        break;
      }
      commands.push_back({source.LastLine(), line});
    }
    CheckCommands(commands);
  }

  void CheckProductTable(const CommandListReader& reader) {
    // The table alternates name and code lines from the first line on.
    for (std::size_t i = 0; i < reader.Names().size(); ++i) {
      const int nameLine = static_cast<int>(2 * i + 1);
      const std::wstring& name = reader.Names()[i];
      const std::wstring& code = reader.ProductCodes()[i];
      if (HasOuterBlanks(name))
        Warn("version-blanks", nameLine, L"the version name " + Quoted(name) + L" has leading or trailing blanks",
             L"names are compared whole, blanks included");
      if (!IsBracedGuid(code))
        Warn("product-code-form", nameLine + 1, L"the product code " + Quoted(code) + L" is not a GUID in braces",
             L"the form is {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
    }
  }

  // Follows the commands in the installer's order: the entries are first turned into sets of keys,
  // then each command is parsed, put in the plan and held against those sets. What the commands
  // name is left in used_ and reportedNames_ for CheckPackage.
  void CheckCommands(const std::vector<CommandLine>& commands) {
    // The installer's item for an empty command: its destination is "\", the root of
    // the current drive, which is there and cannot be deleted.
    const std::wstring emptyCommandItem = texts::OldFileNotDeletedStatus(L"");
    // Empty lines up to the end of the file: the first line end after the last command
    // ends the list, each further one is read as one more, empty, command.
    std::size_t trailing = commands.size();
    while (trailing > 0 && commands[trailing - 1].text.empty()) --trailing;
    // With the commands a, b, empty, empty, trailing ends at 2, so a single finding stands at the
    // third command's line and speaks of 2 lines.
    if (trailing < commands.size())
      Error("trailing-empty-lines", commands[trailing].line, emptyCommandItem,
            std::to_wstring(commands.size() - trailing) +
                L" empty line(s) after the last command are carried out as commands with an empty file name; the "
                L"first fails after every real command, and the installation is reported as failed: end the last "
                L"command with one line end only");

    // These keys come from the names as the installer decodes them, since those are the files a
    // command will find.
    std::set<std::wstring> entryKeys;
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
      // The value is the installer's key of the same entry, so that a match by authored name can
      // be marked in used_. If two entries share an authored key, the first stays.
      authoredEntries.emplace(PathKey(AuthoredEntryName(entry)), PathKey(entry.name));
    }
    std::map<std::wstring, int> destinations;
    // Set even when no command follows: from here on a plan in the report means that the commands
    // were looked at, and CheckPackage looks for unused entries only then.
    report_.plan.emplace();

    for (std::size_t i = 0; i < commands.size(); ++i) {
      const CommandLine& command = commands[i];
      std::wstring placeholder;
      bool resolved = false;
      // resolved stays false when ParseCommandLine meets no placeholder and so does not call back.
      // The answer it gets is a symbolic folder, which makes the plan independent of this machine.
      const ParsedCommand parsed = ParseCommandLine(command.text, [&](const std::wstring& name) {
        placeholder = name;
        resolved = true;
        return SymbolicFolder(name);
      });
      // Trimming first gives one backslash between folder and file, whether the command's folder
      // ends in Bin or in Bin\.
      const std::wstring destination = text::TrimRight(parsed.destinationFolder, L'\\') + L"\\" + parsed.fileName;
      // Entered before the checks below, so the plan also lists the commands that would fail.
      report_.plan->push_back({command.line, parsed.fileName, destination});
      if (i >= trailing) continue;

      // all_of is true for an empty text, so an empty line between two commands is caught here
      // too.
      if (std::all_of(command.text.begin(), command.text.end(), IsBlank)) {
        Error("blank-command", command.line, command.text.empty() ? emptyCommandItem : L"a command line of blanks only",
              L"it is carried out as a command with an empty file name, which fails; the commands after it are "
              L"never carried out, and the installation is reported as failed");
        continue;
      }
      CheckDestination(command, resolved, placeholder);

      const std::wstring key = PathKey(parsed.fileName);
      // Back to the bytes of the command list, which may be UTF-8 that was read one byte at a
      // time: the two characters read from C3 A4 become ä again in AuthoredName.
      const std::string fileBytes = text::ToSingleByte(parsed.fileName);
      if (!IsPrintableAscii(fileBytes)) {
        const std::wstring authored = AuthoredName(fileBytes, parsed.fileName);
        const auto entry = authoredEntries.find(PathKey(authored));
        // The entry counts as named although the installer would not find it under the command's
        // spelling.
        if (entry != authoredEntries.end()) used_.insert(entry->second);
        // insert tells whether the key is new, so a name used by several commands is reported
        // once, at the first of them.
        if (reportedNames_.insert(PathKey(authored)).second)
          report_.diagnostics.push_back(NonAsciiName(
              Severity::Error, command.line, authored,
              L"the installer would not find the file of this command in the work folder, and the run would end "
              L"as failed here; rename the file and the command with ASCII letters, digits and punctuation"));
      } else if (!parsed.fileName.empty() && !entryKeys.count(key) && folderKeys.count(key)) {
        // Reached only when no file has this name. The files below the folder are then marked as
        // used; the backslash added to the key keeps bin from matching binary\a.dll.
        Warn("folder-command", command.line, L"the command moves the folder " + Quoted(parsed.fileName),
             L"run again, it replaces the folder it put at " + destination +
                 L" as a whole: files added to that folder since are removed with it");
        // What the folder holds goes with it.
        for (const std::wstring& entryKey : entryKeys)
          if (entryKey.starts_with(key + L"\\")) used_.insert(entryKey);
      } else if (!entryKeys.count(key) || parsed.fileName.empty()) {
        // Three causes end here and the detail tells them apart: no comma at all, nothing before
        // the comma, or a name that the package lacks. An empty file name comes here whatever its
        // key would match. The message is the status text the installer itself would show.
        report_.diagnostics.push_back(Make(
            Severity::Error, "missing-file", command.line,
            texts::FileNotReplacedStatus(L"<work folder>\\" + parsed.fileName, destination),
            parsed.fileName.empty()
                ? (text::Find(command.text, L',') < 0 ? L"the line has no comma, so all of it is taken as the destination"
                                                      : L"the command has no file name before its comma")
                : L"the package holds no file " + Quoted(parsed.fileName) +
                      L"; the run ends as failed at this command, after the commands before it"));
      }
      // A key that matches no entry does no harm, as CheckPackage asks only about the keys of
      // entries.
      used_.insert(PathKey(parsed.fileName));

      std::wstring destinationKey = destination;
      std::transform(destinationKey.begin(), destinationKey.end(), destinationKey.begin(), FoldCase);
      const auto [at, added] = destinations.emplace(destinationKey, command.line);
      if (!added)
        Warn("duplicate-destination", command.line, L"the destination " + destination + L" is also that of line " +
                                                        std::to_wstring(at->second),
             L"the later command replaces the file that the earlier one installed");
    }
  }

  void CheckDestination(const CommandLine& command, bool resolved, const std::wstring& placeholder) {
    if (!resolved) {
      Warn("destination-without-placeholder", command.line, L"the destination is not below a placeholder folder",
           L"a fixed path such as C:\\... differs between machines; start it with <OSKELMAINDIR> or another placeholder");
      return;
    }
    const long long length = static_cast<long long>(command.text.size());
    // Takes what follows the first comma: a.dll,<X>\Bin has 13 characters with the comma at 5, so
    // the last 13 - 5 - 1 = 7 are kept, <X>\Bin.
    const std::wstring d = text::Right(command.text, length - text::Find(command.text, L',') - 1);
    const long long open = text::Find(d, L'<');
    const long long close = text::Find(d, L'>');
    if (open != 0)
      Warn("placeholder-not-first", command.line, L"a \"<\" that is not the first character of the destination",
           L"the installer still takes it as a placeholder, whose name then runs past the \">\" and matches nothing");
    if (!IsKnownPlaceholder(placeholder))
      Error("unknown-placeholder", command.line, L"the placeholder name " + Quoted(placeholder) + L" matches no folder",
            UnknownPlaceholderDetail(placeholder));
    // The first two conditions guard the index: there must be a ">" and a character after it. A
    // destination that is just <OSKELMAINDIR> therefore gives no warning.
    if (close >= 0 && close + 1 < static_cast<long long>(d.size()) && d[static_cast<std::size_t>(close) + 1] != L'\\')
      Warn("placeholder-without-backslash", command.line, L"text follows the \">\" without a backslash",
           L"the installer then joins the destination from its first backslash on, or the whole text when it has "
           L"none; write <PLACEHOLDER>\\folder");
  }

 public:
  // The work-folder keys of the files that some command moves.
  const std::set<std::wstring>& UsedFiles() const { return used_; }
  // The names outside ASCII already reported, by the key of their authored form.
  const std::set<std::wstring>& ReportedNames() const { return reportedNames_; }

 private:
  const PackageContents& package_;
  CheckReport& report_;
  std::set<std::wstring> used_;
  std::set<std::wstring> reportedNames_;
};

// Entry writer that writes nothing and keeps the command list's bytes; the reader does
// everything else as in the installer, inflating and checking every entry.
class ProbeWriter : public zip::IEntryWriter {
 public:
  // Reports success although nothing is made, so that the reader goes on as it would on a disk.
  bool CreateFolders(const std::wstring&) override { return true; }
  std::unique_ptr<zip::IEntryFile> CreateOrTruncate(const std::wstring& path) override {
    // The path starts with the probe folder, which PathKey puts in front itself, so its two
    // characters are cut off before the comparison.
    const bool keep = PathKey(path.substr(std::size(kProbeFolder) - 1)) == PathKey(kCommandListName);
    // Creating a file again empties it, as on a disk: of two entries with this name the last one
    // counts.
    if (keep) kept_.clear();
    return std::make_unique<File>(keep ? &kept_ : nullptr, timesValid_);
  }
  bool SetAttributes(const std::wstring&, std::uint8_t) override { return true; }

  bool TimesValid() const { return timesValid_; }
  const std::string& Kept() const { return kept_; }

 private:
  class File : public zip::IEntryFile {
   public:
    // Both targets belong to the ProbeWriter, which must outlive the files it hands out. The sink
    // is null for everything but the command list, and Write then drops the data.
    File(std::string* sink, bool& timesValid) : sink_(sink), timesValid_(timesValid) {}
    void Write(const void* data, std::size_t n) override {
      if (sink_) sink_->append(static_cast<const char*>(data), n);
    }
    // Windows refuses a date it cannot convert, and the installer then reports the entry
    // as not extracted; tools that store no time write a zero date, which is such a date.
    bool SetTimes(std::uint16_t dosDate, std::uint16_t dosTime) override {
      static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // The DOS date holds 7 bits of years since 1980, 4 of month and 5 of day: 0x585D is 29
      // February 2024, and 0x5A5D, the same day in 2025, is refused.
      const int year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 0x0F, day = dosDate & 0x1F;
      // The year field reaches to 2107, so the century rule matters once, for 2100, which is no
      // leap year.
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      // The month is tested before it serves as an index into kDays. Seconds are stored halved,
      // hence the limit of 29, which stands for 58.
      timesValid_ = month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] && (month != 2 || leap || day <= 28) &&
                    (dosTime >> 11) <= 23 && ((dosTime >> 5) & 0x3F) <= 59 && (dosTime & 0x1F) <= 29;
      return timesValid_;
    }
    bool SetAttributes(std::uint8_t) override { return true; }
    void Close() override {}

   private:
    std::string* sink_;
    bool& timesValid_;
  };

  std::string kept_;
  bool timesValid_ = true;
};

// The same archive file for a second reader, which must not close it.
class BorrowedSource : public zip::IZipSource {
 public:
  // The source is not owned here and must stay alive for as long as the second reader uses it.
  explicit BorrowedSource(zip::IZipSource& source) : source_(source) {}
  std::uint64_t Size() override { return source_.Size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override { return source_.ReadAt(offset, buffer, n); }
  void Close() override {}

 private:
  zip::IZipSource& source_;
};

std::wstring ExtractionFailureReason(const zip::EntryInfo& entry, const ProbeWriter& writer) {
  // Extract only says that it failed, so the cause is worked out afterwards: the name, encryption,
  // the time, and what remains is data that ended early. Failures thrown as CZipException are
  // handled in ReadZipPackage and do not come here.
  switch (zip::CheckEntryName(entry.name)) {
    case zip::NameFault::None: break;
    case zip::NameFault::ClimbsOut: return L"its name has a \"..\" component, which would lead out of the work folder";
    case zip::NameFault::ControlCharacter:
      return L"its name holds a control character, at which Windows would cut the path short";
    case zip::NameFault::DeviceName: return L"its name has a component that Windows takes for a device (such as NUL or COM1)";
    case zip::NameFault::Stream: return L"its name has a \":\", which would write a stream of another file";
  }
  if (entry.Encrypted()) return L"it is encrypted; the installer never has a password";
  if (!writer.TimesValid()) return L"its stored modification time is not a valid date and time";
  return L"its data ends before its stored size";
}

}  // namespace

int CheckReport::Count(Severity severity) const {
  return static_cast<int>(std::count_if(diagnostics.begin(), diagnostics.end(),
                                        [&](const Diagnostic& d) { return d.severity == severity; }));
}

int CheckReport::ExitCode() const {
  // One error outweighs any number of warnings.
  if (Count(Severity::Error) > 0) return kExitErrors;
  return Count(Severity::Warning) > 0 ? kExitWarnings : kExitClean;
}

void CheckReport::TreatWarningsAsErrors() {
  // Changes the report for good: Count, ExitCode and the formatted output follow, and a report
  // with warnings only goes from exit code 2 to 1.
  for (Diagnostic& d : diagnostics) d.severity = Severity::Error;
}

PackageContents ReadZipPackage(std::unique_ptr<zip::IZipSource> source, zip::NameDecoder decode) {
  PackageContents package;
  zip::CZipReader reader(decode);
  // The names exactly as stored, for the check of their characters; the installer's
  // own conversion may map unusual bytes to ordinary-looking substitutes.
  zip::CZipReader rawNames(text::FromSingleByte);
  try {
    // Opened first, while source still holds the archive; the next line moves it away. Moving the
    // pointer leaves the archive object in place, so the borrowed reference stays good while
    // reader owns it.
    rawNames.Open(std::make_unique<BorrowedSource>(*source));
    reader.Open(std::move(source));
  } catch (const CZipException& e) {
    package.problems.push_back(Make(Severity::Error, "zip-error", 0, texts::kCriticalErrorBox,
                                    L"the installer cannot open the package: " + text::FromUtf8(e.Reason())));
    return package;
  }
  ProbeWriter writer;
  // The loop goes on after a bad entry, so one run names all of them. An index means the same
  // entry in both readers, as they read the same archive.
  for (int i = 0; i < reader.GetCount(); ++i) {
    const zip::EntryInfo& info = reader.GetEntry(i);
    std::wstring raw = rawNames.GetEntryName(i);
    package.entries.push_back({info.name, text::ToSingleByte(raw), info.DosAttributes(), info.IsFolder(), info.uncompressedSize});
    const std::wstring entryName = L"entry " + Quoted(info.name) + L": ";
    try {
      const bool keeps = !info.IsFolder() && PathKey(info.name) == PathKey(kCommandListName);
      if (reader.Extract(i, kProbeFolder, writer)) {
        // Set only after Extract has succeeded, so a command list that is cut short is not taken;
        // its entry goes to the problems instead.
        if (keeps) package.commandList = writer.Kept();
      } else {
        package.problems.push_back(Make(Severity::Error, "entry-not-extracted", 0, texts::kExtractionBox,
                                        entryName + ExtractionFailureReason(info, writer)));
      }
    } catch (const CZipException& e) {
      package.problems.push_back(
          Make(Severity::Error, "zip-error", 0, texts::kCriticalErrorBox, entryName + text::FromUtf8(e.Reason())));
    }
  }
  // rawNames reads through the source that reader owns, so it is closed first.
  rawNames.Close();
  reader.Close();
  return package;
}

std::vector<FolderFile> ListFolderFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<FolderFile> files;
  const fs::path root(folder);
  // Errors while walking the folder are thrown as filesystem_error, and the caller must be ready
  // for them.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Folders get no entry of their own, so an empty one leaves no trace in the package.
    if (!it->is_regular_file()) continue;
    // The generic form separates folders with "/" on every platform, as names in a ZIP need, and
    // the bytes are UTF-8 whatever the system's own encoding is.
    const std::u8string relative = fs::relative(it->path(), root).generic_u8string();
    FolderFile file;
    file.path = it->path();
    file.storedName.assign(relative.begin(), relative.end());
    const fs::perms perms = fs::status(it->path()).permissions();
    file.readOnly = (perms & fs::perms::owner_write) == fs::perms::none;
    file.size = it->file_size();
    files.push_back(std::move(file));
  }
  // The command list first, then the rest in a fixed order, so that a package built
  // twice from the same folder is the same package.
  const std::wstring listKey = PathKey(kCommandListName);
  std::sort(files.begin(), files.end(), [&](const FolderFile& a, const FolderFile& b) {
    const bool aList = PathKey(text::FromUtf8(a.storedName)) == listKey;
    const bool bList = PathKey(text::FromUtf8(b.storedName)) == listKey;
    // When both or neither are the list, the names decide, which keeps the order consistent as
    // std::sort requires: where a file system tells case apart, Patch.txt and PATCH.TXT can both
    // be there.
    if (aList != bList) return aList;
    return a.storedName < b.storedName;
  });
  return files;
}

// Nothing is extracted here, so problems stays empty; faults that only an archive can have show up
// when the package itself is read.
PackageContents ReadFolderPackage(const std::string& folder, zip::NameDecoder decode) {
  PackageContents package;
  for (const FolderFile& file : ListFolderFiles(folder)) {
    // The name goes through the decoder an archive's names would, so the folder is judged as the
    // package it would become. 0x01 is the DOS read-only bit.
    PackageEntry entry{zip::ConvertStoredName(file.storedName, decode), file.storedName,
                       static_cast<std::uint8_t>(file.readOnly ? 0x01 : 0x00), false, file.size};
    if (PathKey(text::FromUtf8(file.storedName)) == PathKey(kCommandListName)) {
      std::ifstream in(file.path, std::ios::binary);
      package.commandList = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      package.commandListName = file.storedName;
    }
    package.entries.push_back(std::move(entry));
  }
  return package;
}

CheckReport CheckPackage(const PackageContents& package) {
  CheckReport report;
  report.diagnostics = package.problems;
  if (!package.problems.empty()) {
    // The installer stops at the first entry it cannot extract and reads no command list.
    return report;
  }
  // Unset means that no entry matched the name. An empty file is set and goes on to
  // CommandListCheck.
  if (!package.commandList) {
    report.diagnostics.push_back(Make(Severity::Error, "no-command-list", 0, texts::kNoCommandListBox,
                                      L"the package needs Patch.txt at its top level"));
    return report;
  }
  CommandListCheck commands(package, report);
  commands.Run(*package.commandList);

  const std::wstring listKey = PathKey(kCommandListName);
  // An unused entry is reported only when report.plan is set: if the commands were not reached,
  // every file would look unused.
  for (const PackageEntry& entry : package.entries) {
    const std::wstring subject = L"entry " + Quoted(AuthoredEntryName(entry));
    if (!IsPrintableAscii(entry.storedName)) {
      // Named by a command, it has been reported at that command's line.
      if (!commands.ReportedNames().count(PathKey(AuthoredEntryName(entry))))
        report.diagnostics.push_back(NonAsciiName(Severity::Warning, 0, AuthoredEntryName(entry),
                                                  L"no command names it; here the installer reads it as " +
                                                      Quoted(entry.name)));
    } else if (!entry.folder && PathKey(entry.name) != listKey && !commands.UsedFiles().count(PathKey(entry.name)) &&
               report.plan)
      report.diagnostics.push_back(Make(Severity::Warning, "unused-entry", 0, subject + L" is named by no command",
                                        L"it is extracted and left in the work folder"));
    // Independent of the tests above, so one entry can get several findings.
    if (!entry.folder && (entry.attributes & 0x01))
      report.diagnostics.push_back(Make(Severity::Warning, "read-only-entry", 0, subject + L" is stored read-only",
                                        L"the installed file is read-only, and the next patch must replace it"));
    // A file of 4294967294 bytes passes and one byte more is refused: in a ZIP size field
    // 0xFFFFFFFF means that the real size is in a ZIP64 record. For a folder the size comes from
    // the disk, so this is found before packing.
    if (!entry.folder && entry.size > kLargestEntrySize)
      report.diagnostics.push_back(Make(
          Severity::Error, "file-too-large", 0, texts::kCriticalErrorBox,
          subject + L" is " + std::to_wstring(entry.size) + L" bytes; the installer's ZIP reader takes entries of up to " +
              std::to_wstring(kLargestEntrySize) + L" bytes (4 GiB less 2) and has no ZIP64: split the file"));
  }
  return report;
}

namespace {

const char* SeverityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

// One line per finding: a message's own line breaks are shown as \n, as the installer's
// texts are quoted everywhere else.
std::string OneLine(const std::wstring& s) {
  std::string out;
  // Working on bytes is enough, since in UTF-8 no byte of a longer character is below 0x80.
  // Backslashes are not doubled, so the result is for reading and cannot be turned back.
  for (const char c : text::ToUtf8(s)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

std::string FormatDiagnostics(const CheckReport& report) {
  std::ostringstream out;
  for (const Diagnostic& d : report.diagnostics) {
    out << report.PathOf(d);
    if (d.line > 0) out << ":" << d.line;
    out << ": " << SeverityName(d.severity) << ": " << OneLine(d.message) << " [" << d.code << "]\n";
    if (!d.detail.empty()) out << "    " << OneLine(d.detail) << "\n";
  }
  // Printed even when there are no findings, so the output is not empty.
  out << report.packagePath << ": " << report.Count(Severity::Error) << " error(s), "
      << report.Count(Severity::Warning) << " warning(s)\n";
  return out.str();
}

std::string FormatPlan(const CheckReport& report) {
  std::ostringstream out;
  // No plan means that the commands were not reached; the hash, if there is one, is printed all
  // the same.
  if (report.plan) {
    out << "plan:\n";
    out << "  requires: " << OneLine(report.expectedVersion) << " installed, product code "
        << OneLine(report.productCode) << "\n";
    for (const PlannedCommand& c : *report.plan)
      out << "  line " << c.line << ": " << OneLine(c.fileName) << " -> " << OneLine(c.destination) << "\n";
    out << "history: appends \"" << OneLine(report.historyLine) << "\" to " << OneLine(report.historyFile) << "\n";
  }
  if (report.packageSha256) out << "sha256: " << *report.packageSha256 << "\n";
  return out.str();
}

std::string FormatReportJson(const CheckReport& report) {
  JsonWriter json;
  json.BeginObject();
  json.Key("package");
  json.String(std::string_view(report.packagePath));
  json.Key("exitCode");
  json.Number(report.ExitCode());
  json.Key("errors");
  json.Number(report.Count(Severity::Error));
  json.Key("warnings");
  json.Number(report.Count(Severity::Warning));
  json.Key("sha256");
  // Written as null when missing, so the top-level keys are the same in every report; the plan
  // further down is treated alike.
  if (report.packageSha256) json.String(std::string_view(*report.packageSha256));
  else json.Null();
  json.Key("diagnostics");
  json.BeginArray();
  for (const Diagnostic& d : report.diagnostics) {
    json.BeginObject();
    json.Key("severity");
    json.String(std::string_view(SeverityName(d.severity)));
    json.Key("code");
    json.String(std::string_view(d.code));
    json.Key("file");
    json.String(std::string_view(report.PathOf(d)));
    json.Key("line");
    if (d.line > 0) json.Number(d.line);
    else json.Null();
    json.Key("message");
    // OneLine is for the text output; here the message is handed over with its own line breaks.
    json.String(std::wstring_view(d.message));
    json.Key("detail");
    json.String(std::wstring_view(d.detail));
    json.EndObject();
  }
  json.EndArray();
  json.Key("plan");
  if (report.plan) {
    json.BeginObject();
    json.Key("expectedVersion");
    json.String(std::wstring_view(report.expectedVersion));
    json.Key("productCode");
    json.String(std::wstring_view(report.productCode));
    json.Key("commands");
    json.BeginArray();
    // An empty array says that the list has no commands, which differs from the null written when
    // there is no plan.
    for (const PlannedCommand& c : *report.plan) {
      json.BeginObject();
      json.Key("line");
      json.Number(c.line);
      json.Key("file");
      json.String(std::wstring_view(c.fileName));
      json.Key("destination");
      json.String(std::wstring_view(c.destination));
      json.EndObject();
    }
    json.EndArray();
    json.Key("historyLine");
    json.String(std::wstring_view(report.historyLine));
    json.Key("historyFile");
    json.String(std::wstring_view(report.historyFile));
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace patchpkg
