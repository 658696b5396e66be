#include "install/plan.h"

#include <map>
#include <optional>
#include <set>

#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "core/line_source.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "core/zip_exception.h"
#include "core/zip_reader.h"
#include "host/file.h"
#include "host/probe.h"
#include "host/system.h"
#include "host/zip_win.h"
#include "install/extract_package.h"
#include "install/file_replacement.h"
#include "install/folder_placeholder.h"
#include "install/install_run.h"

namespace {

using Kind = PlanFinding::Kind;

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// The system's words for an error, as the run's file errors give them.
std::wstring Cause(DWORD code) { return CFileException(code).ErrorMessage(); }

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Why the reader gave false for an entry, in the order in which it decides.
std::wstring NotExtractedReason(const zip::EntryInfo& entry, const host::ProbeEntryWriter& writer) {
  switch (zip::CheckEntryName(entry.name)) {
    case zip::NameFault::None: break;
    case zip::NameFault::ClimbsOut: return L"its name has a \"..\" component, which would lead out of the work folder";
    case zip::NameFault::ControlCharacter: return L"its name holds a control character";
    case zip::NameFault::DeviceName: return L"its name names a device (such as NUL, CON or COM1)";
    case zip::NameFault::Stream: return L"its name names a stream of another file (a \":\" in the name)";
  }
  if (entry.Encrypted()) return L"it is encrypted, and the installer has no password";
  if (!writer.TimesValid()) return L"its stored modification time is not a date and time Windows can set";
  return L"its data ends before its stored size";
}

std::wstring ListErrorCause(CommandListError error, const wchar_t* malformed) {
  switch (error) {
    case CommandListError::Malformed:
      return malformed;
    case CommandListError::GuidListMismatch:
      return L"its product table has a version name without a product code";
    case CommandListError::UnknownPatch:
      return L"the expected version is not in its product table, or its product code there is empty";
    case CommandListError::CommandUnreadable:
      return L"a command line cannot be read";
  }
  return malformed;
}

class Planner {
 public:
  explicit Planner(const PlanInput& input) : in_(input) {}

  InstallPlan Make() {
    if (!ReadPackage()) return plan_;
    const std::optional<std::string> list = CommandListBytes();
    if (!list) return plan_;
    MemoryLineSource source(*list);
    CommandListReader reader(source);
    if (ReadHeader(reader) && CheckCommands(reader)) CheckHistory();
    return plan_;
  }

 private:
  void Add(Kind kind, std::wstring text) { plan_.findings.push_back({kind, std::move(text)}); }

  // Fatal errors from the arming of the damage warning on leave it armed at exit.
  bool Fatal(const std::wstring& box, std::wstring why) {
    Add(Kind::Problem, std::move(why));
    plan_.outcome = PlanOutcome::FatalError;
    plan_.box = box;
    plan_.damageWarning = armed_;
    return false;
  }

  void WarnOfLink(const std::wstring& path, const std::wstring& what) {
    if (const auto link = host::FindFolderLink(path))
      Add(Kind::Warning,
          what + L" lies below " + *link + L", a link to another folder; the run would write through it.");
  }

  // The extraction, entry by entry as the run takes them, into a writer that keeps
  // only the command list's bytes.
  bool ReadPackage() {
    const std::wstring workFolder = text::TrimRight(in_.workFolder, L'\\');
    WarnOfLink(workFolder, L"The work folder " + in_.workFolder);
    if (GetPathKind(in_.packagePath) == PathKind::None)
      return Fatal(texts::kZipMissingBox, L"There is no package " + in_.packagePath + L".");
    zip::CZipReader reader(host::DecodeOemName);
    host::ProbeEntryWriter writer(in_.workFolder + kCommandListName);
    int count = 0;
    try {
      reader.Open(host::OpenZipSource(in_.packagePath));
      count = reader.GetCount();
      for (int index = 0; index < count; ++index) {
        const zip::EntryInfo& entry = reader.GetEntry(index);
        const std::wstring what = L"Entry " + Quoted(entry.name) + L" of the package";
        if (const auto path = PreCleanPath(entry, in_.workFolder); path && !CanPreClean(*path, what)) return false;
        bool extracted = false;
        try {
          extracted = reader.Extract(index, in_.workFolder, writer);
        } catch (const CZipException& e) {
          return Fatal(texts::kCriticalErrorBox, what + L" is damaged: " + text::FromUtf8(e.Reason()) + L".");
        }
        if (!extracted)
          return Fatal(texts::kExtractionBox, what + L" would not be extracted: " + NotExtractedReason(entry, writer) + L".");
        (entry.IsFolder() ? packageFolders_ : packageFiles_)
            .insert(host::PathKey(zip::TargetPath(in_.workFolder, entry.name)));
      }
      reader.Close();
    } catch (const CFileException& e) {
      return Fatal(e.ErrorMessage() + texts::kFileErrorTail,
                   L"The package " + in_.packagePath + L" cannot be read: " + e.ErrorMessage() + L".");
    } catch (const CZipException& e) {
      return Fatal(texts::kCriticalErrorBox, L"The package " + in_.packagePath +
                                          L" is not an archive the installer can read: " + text::FromUtf8(e.Reason()) +
                                          L".");
    }
    Add(Kind::Note, L"The package " + in_.packagePath + L" holds " + std::to_wstring(count) +
                        L" entries; each one inflates and matches its CRC-32.");
    Add(Kind::Note, GetPathKind(workFolder) == PathKind::Folder ? L"The work folder " + in_.workFolder +
                                                        L" exists; what it holds of an earlier run would be "
                                                        L"replaced entry by entry."
                                                  : L"The work folder " + in_.workFolder + L" would be created.");
    commandList_ = writer.Kept();
    return true;
  }

  // What the extraction deletes first: a leftover of an earlier run at the entry's path.
  bool CanPreClean(const std::wstring& path, const std::wstring& what) {
    const PathKind kind = GetPathKind(path);
    if (kind == PathKind::None) return true;
    if (kind == PathKind::Folder)
      return Fatal(texts::kExtractionBox, what + L" goes to " + path + L", where a folder stands that cannot be deleted.");
    if (const DWORD error = host::ProbeDeletion(path))
      return Fatal(texts::kExtractionBox,
                   what + L" goes to " + path + L", where a file of an earlier run cannot be deleted: " + Cause(error));
    return true;
  }

  // The command list as the run would find it in the work folder after the extraction:
  // the package's own, since the run removes whatever an earlier run left there.
  std::optional<std::string> CommandListBytes() {
    if (!commandList_)
      Fatal(texts::kNoCommandListBox, L"The package holds no command list " + std::wstring(kCommandListName) + L".");
    return commandList_;
  }

  bool ListFailed(const std::optional<CommandListError>& error, const wchar_t* malformed) {
    if (!error) return false;
    Fatal(CommandListErrorMessage(*error),
          L"The command list is not valid: " + ListErrorCause(*error, malformed) + L".");
    return true;
  }

  bool ReadHeader(CommandListReader& reader) {
    if (ListFailed(reader.ReadProductTable(), L"it has no separator line \"-----\" after its product table"))
      return false;
    ExpectedVersion expected;
    if (ListFailed(reader.ReadExpectedVersion(expected), L"it ends before its expected version line")) return false;
    const int state = host::QueryProductState(expected.productCode);
    if (state != kProductInstalled) {
      Add(Kind::Problem, L"The patch is for " + expected.name + L" (product code " + expected.productCode +
                             L"), which Windows Installer does not report as installed (state " +
                             std::to_wstring(state) + L"); no file would be touched.");
      plan_.outcome = PlanOutcome::VersionConflict;
      return false;
    }
    Add(Kind::Note, L"The patch is for " + expected.name + L" (product code " + expected.productCode +
                        L"), which Windows Installer reports as installed.");
    PatchVersion patch;
    if (ListFailed(reader.ReadPatchVersion(patch), L"its patch version line is missing or has no version before \"#\""))
      return false;
    Add(Kind::Note,
        L"Patch version " + patch.version + L"; the version history would get the line " + Quoted(patch.line) + L".");
    armed_ = true;
    return true;
  }

  // The run stops at the first command that fails and reads no further line; the
  // commands after it are still looked at, so that one plan shows every problem.
  bool CheckCommands(CommandListReader& reader) {
    int number = 0;
    int failedAt = 0;
    while (reader.HasMoreCommands()) {
      ++number;
      std::wstring line;
      if (failedAt == 0) {
        if (ListFailed(reader.ReadCommand(line), L"a command line cannot be read")) return false;
      } else if (reader.ReadCommand(line)) {
        break;
      }
      const std::wstring head = L"Command " + std::to_wstring(number) + L" (" + line + L"): ";
      bool unreadable = false;
      const ParsedCommand parsed = ParseCommandLine(line, [&](const std::wstring& name) {
        auto folder = TryResolveFolderPlaceholder(in_.systemDrive, name);
        if (!folder) unreadable = true;
        return folder.value_or(std::wstring());
      });
      if (unreadable && failedAt == 0)
        return Fatal(texts::kPrivilegesErrorBox, head + L"the folder of its placeholder cannot be read from the registry.");
      if (unreadable)
        Add(Kind::Warning, head + L"not reached; the folder of its placeholder cannot be read from the registry.");
      else if (!CheckCommand(number, head, line, parsed, failedAt == 0) && failedAt == 0)
        failedAt = number;
    }
    if (failedAt != 0) {
      plan_.outcome = PlanOutcome::CommandWouldFail;
      plan_.damageWarning = true;
      return false;
    }
    if (number == 0) Add(Kind::Note, L"The command list has no commands.");
    return true;
  }

  // One command against the machine as it is, and as the commands before it leave it.
  // A command the run would not reach is reported, but not planned.
  bool CheckCommand(int number, const std::wstring& head, const std::wstring& line, const ParsedCommand& parsed,
                    bool reached) {
    const auto [source, destination] = PathsOfReplacement(in_.workFolder, parsed.fileName, parsed.destinationFolder);
    if (reached) plan_.commands.push_back({line, parsed.fileName, source, destination});
    auto fails = [&](const std::wstring& why) {
      if (reached) {
        plan_.commands.back().wouldFail = true;
        Add(Kind::Problem, head + why);
      } else {
        Add(Kind::Warning, head + L"not reached; it would fail as well: " + why);
      }
      return false;
    };

    WarnOfLink(FolderOf(destination), head + L"the destination " + destination);
    const std::wstring destinationKey = host::PathKey(destination);
    const bool placedBefore = installed_.count(destinationKey) > 0;
    const PathKind oldKind = placedBefore ? PathKind::File : GetPathKind(destination);
    if (oldKind == PathKind::Folder) return fails(L"a folder stands at " + destination + L"; it cannot be deleted to make room.");
    bool readOnly = false;
    if (oldKind == PathKind::File && !placedBefore) {
      const DWORD attributes = GetFileAttributesW(destination.c_str());
      readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
      if (const DWORD error = host::ProbeDeletion(destination))
        return fails(L"the old file " + destination + L" cannot be deleted: " + Cause(error));
    }

    const std::wstring sourceKey = host::PathKey(source);
    if (const auto moved = consumed_.find(sourceKey); moved != consumed_.end())
      return fails(L"its file " + Quoted(parsed.fileName) +
                   L" would already have been moved out of the work folder by "
                   L"command " +
                   std::to_wstring(moved->second) + L".");
    if (!packageFiles_.count(sourceKey)) {
      if (packageFolders_.count(sourceKey) || GetPathKind(source) != PathKind::File)
        return fails(L"its file " + Quoted(parsed.fileName) + L" is not in the package.");
      Add(Kind::Warning, head + L"its file is not in the package; the run would install " + source +
                             L", left in the work folder by an earlier run.");
    }

    const std::wstring folder = FolderOf(destination);
    if (!folder.empty() && GetPathKind(folder) != PathKind::Folder)
      return fails(L"the destination folder " + folder + L" does not exist, and the run does not create it.");

    const std::wstring what =
        oldKind == PathKind::None ? L"would put " + parsed.fileName + L" at " + destination + L", where no file stands yet."
                     : L"would replace " + destination +
                           (readOnly ? L", a read-only file whose read-only bit would be cleared first" : L"") + L".";
    Add(Kind::Note, head + (reached ? what : L"not reached; otherwise it " + what));
    consumed_[sourceKey] = number;
    installed_.insert(destinationKey);
    return true;
  }

  // Reached only when every command would be carried out.
  void CheckHistory() {
    const auto folder = TryResolveFolderPlaceholder(in_.systemDrive, std::wstring(kInstallFolderPlaceholder));
    if (!folder) {
      Fatal(texts::kPrivilegesErrorBox, L"The install folder cannot be read from the registry for the version history.");
      return;
    }
    const std::wstring path = *folder + kHistoryPath;
    plan_.historyPath = path;
    const PathKind kind = installed_.count(host::PathKey(path)) ? PathKind::File : GetPathKind(path);
    if (kind == PathKind::Folder) {
      Fatal(texts::kHistoryFailureBox, L"The version history " + path + L" is a folder.");
      return;
    }
    if (kind == PathKind::None) {
      if (GetPathKind(FolderOf(path)) != PathKind::Folder) {
        Fatal(texts::kHistoryFailureBox,
              L"The version history cannot be written: the folder " + FolderOf(path) + L" does not exist.");
        return;
      }
      Add(Kind::Note, L"The version history " + path + L" does not exist; it would be created holding the one line.");
      return;
    }
    if (const DWORD error = host::ProbeExclusiveOpen(path)) {
      Fatal(texts::kHistoryFailureBox, L"The version history " + path + L" cannot be opened for the line: " + Cause(error));
      return;
    }
    WarnOfLink(FolderOf(path), L"The version history " + path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    Add(Kind::Note, L"The version history " + path +
                        (readOnly ? L" is read-only; its read-only bit would be cleared, its times kept, and the line "
                                    L"appended."
                                  : L" would get the line appended."));
  }

  const PlanInput& in_;
  InstallPlan plan_;
  std::optional<std::string> commandList_;
  // Path keys (host::PathKey) of what the extraction would leave in the work folder.
  std::set<std::wstring> packageFiles_, packageFolders_;
  // Sources already moved away, with the command that moved them; destinations filled.
  std::map<std::wstring, int> consumed_;
  std::set<std::wstring> installed_;
  bool armed_ = false;
};

std::wstring Escaped(const std::wstring& box) {
  std::wstring out;
  for (const wchar_t c : box) out += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
  return out;
}

std::wstring Commands(std::size_t n) { return std::to_wstring(n) + (n == 1 ? L" command" : L" commands"); }

std::wstring OutcomeLine(const InstallPlan& plan) {
  std::size_t done = plan.commands.size();
  if (done > 0 && plan.commands.back().wouldFail) --done;
  const std::wstring warning = L" The run would then warn that Pelvaro must be reinstalled.";
  switch (plan.outcome) {
    case PlanOutcome::WouldSucceed:
      return L"Prediction: the installation would succeed.";
    case PlanOutcome::VersionConflict:
      return L"Prediction: the installation would fail with a version conflict; nothing would be changed.";
    case PlanOutcome::CommandWouldFail:
      return L"Prediction: the installation would fail at command " + std::to_wstring(plan.commands.size()) +
             (done > 0 ? L", after " + Commands(done) + L" carried out." : std::wstring(L".")) + warning;
    case PlanOutcome::FatalError:
      return L"Prediction: the installation would stop with the error box " + Quoted(Escaped(plan.box)) + L"." +
             (plan.damageWarning ? L" By then " + Commands(done) + L" would be carried out." + warning
                                 : std::wstring(L" Nothing would be installed."));
  }
  return {};
}

}  // namespace

InstallPlan PlanInstallation(const PlanInput& input) { return Planner(input).Make(); }

std::wstring FormatPlanReport(const InstallPlan& plan) {
  std::wstring report;
  for (const PlanFinding& finding : plan.findings) {
    switch (finding.kind) {
      case Kind::Note:
        report += L"- ";
        break;
      case Kind::Warning:
        report += L"warning: ";
        break;
      case Kind::Problem:
        report += L"problem: ";
        break;
    }
    report += finding.text + L"\r\n";
  }
  return report + OutcomeLine(plan) + L"\r\n";
}
