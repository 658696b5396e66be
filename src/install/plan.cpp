/*
 * Predicts how an installation run would end and why, by reading the package, the registry and the
 * destination files without carrying out a command. A Planner goes through the run's stages in
 * order: package, command list header, commands, version history; a stage that settles the outcome
 * returns false and the later ones are skipped. What one stage learns feeds the next: the entries
 * noted while inflating tell which sources a command may use, and the destinations noted per
 * command tell what the history check would find. The finished InstallPlan is then turned into an
 * exit code or a text report, both of which count the commands planned before the end.
 */
#include "install/plan.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/command_line.h"
#include "core/command_list_reader.h"
#include "core/setup_switches.h"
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
#include "install/work_folder.h"
#include "host/package_binding.h"
#include "host/links.h"
#include "host/security.h"
#include "core/zip_paths.h"

namespace {

using Kind = PlanFinding::Kind;

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// The system's words for an error, as the run's file errors give them.
std::wstring Cause(DWORD code) { return CFileException(code).ErrorMessage(); }

// Gives the folder without its trailing backslash, so "C:\A\b.txt" gives "C:\A"; a text without a
// backslash gives an empty string, which callers must not take for a folder.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Why the reader gave false for an entry, in the order in which it decides.
std::wstring NotExtractedReason(const zip::EntryInfo& entry, const host::ProbeEntryWriter& writer) {
  // A bad name is settled first, since such an entry is refused whatever its data holds; the last
  // reason below is what remains when none of the others applies.
  switch (zip::CheckEntryName(entry.name)) {
    case zip::NameFault::None: break;
    case zip::NameFault::ClimbsOut: return L"its name has a \"..\" component, which would lead out of the work folder";
    case zip::NameFault::ControlCharacter: return L"its name holds a control character";
    case zip::NameFault::DeviceName: return L"its name names a device (such as NUL, CON or COM1)";
    case zip::NameFault::Stream: return L"its name names a stream of another file (a \":\" in the name)";
  }
  if (entry.Encrypted()) return L"it is encrypted, and the installer has no password";
  // The writer is asked without naming the entry, so its answer belongs to the extraction just
  // tried; call this before the next Extract.
  if (!writer.TimesValid()) return L"its stored modification time is not a date and time Windows can set";
  return L"its data ends before its stored size";
}

// Several reads report the same Malformed code, so the caller passes in the words that fit the
// line it was reading; the other codes have one meaning each and ignore that text.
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
  // Reached for a value outside the enumeration; the caller's text is the nearest explanation
  // left.
  return malformed;
}

// Meant for one Make call: the plan, the noted names and the armed flag build up in the members
// and are not reset between calls.
class Planner {
 public:
  explicit Planner(const PlanInput& input) : in_(input) {}

  // No stage assigns WouldSucceed: a plan that passes them all keeps the outcome that InstallPlan
  // starts with. Any stage that returns false must therefore have set another outcome first.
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
    // The finding explains the cause to the reader of the plan, while `box` is the text the run
    // itself would show. The result is always false, so that a stage can end with "return
    // Fatal(...)".
    Add(Kind::Problem, std::move(why));
    plan_.outcome = PlanOutcome::FatalError;
    plan_.box = box;
    plan_.damageWarning = armed_;
    return false;
  }

  // The run's own hold of a destination folder: the link (or folder) that it would
  // refuse, or nullopt when it would get there.
  std::optional<std::wstring> RefusedOnTheWay(const std::wstring& folder) {
    try {
      // Only a refusal counts here. Any other failure, such as a folder that does not exist, is
      // passed over, because the callers look for a missing folder themselves and describe it
      // better.
      held_.Hold(folder);
    } catch (const CFileException& e) {
      if (e.OsError() == ERROR_ACCESS_DENIED) return e.Path();
    }
    return std::nullopt;
  }

  // The package's file errors and the work folder's end the run as a file error box.
  bool FileError(const CFileException& e, const std::wstring& why) {
    // The box repeats what the run would show, the system's text plus the fixed tail; the finding
    // puts the caller's context before the same text.
    return Fatal(e.ErrorMessage() + texts::kFileErrorTail, why + e.ErrorMessage() + L".");
  }

  // The run's first step in its order: the package and, where this exe is bound to one,
  // its hash; the free space; the work folder's path and what an earlier run left in
  // it; then every entry, inflated into a writer that keeps only the command list.
  bool ReadPackage() {
    // The folder functions get the path without its backslash, while in_.workFolder must end in
    // one: file names are appended to it directly, as for the command list just below.
    const std::wstring workFolder = text::TrimRight(in_.workFolder, L'\\');
    if (GetPathKind(in_.packagePath) == PathKind::None)
      return Fatal(texts::kZipMissingBox, L"There is no package " + in_.packagePath + L".");
    zip::CZipReader reader(host::DecodeOemName);
    host::ProbeEntryWriter writer(in_.workFolder + kCommandListName);
    int count = 0;
    bool leftover = false, folderStays = false;
    try {
      std::unique_ptr<zip::IZipSource> package = host::OpenZipSource(in_.packagePath);
      // Checked before the archive is parsed, so a package that is not the bound one is reported
      // as such even if it is also unreadable.
      if (!host::IsBoundPackage(*package))
        return Fatal(texts::kExtractionBox,
                     L"The package " + in_.packagePath + L" is not the one this setup was released with.");
      reader.Open(std::move(package));
      count = reader.GetCount();
      try {
        // Has a try of its own because the outer handler would blame the package for a file error
        // that belongs to the work folder.
        RefuseWorkFolderReparsePoints(workFolder);
      } catch (const CFileException& e) {
        return FileError(e, L"The work folder " + in_.workFolder + L" lies at or below " + e.Path() +
                                L", a junction, symbolic link or mount point: ");
      }
      // What the run's removal would leave of an earlier run's work folder; the work
      // folder itself, when it stays, is taken over as it stands.
      own_.Reset(workFolder);
      const std::wstring workKey = host::PathKey(workFolder);
      // Whether anything stands at the work folder's path decides three things below: what must be
      // deleted first, how much space that frees, and which note the plan gives.
      leftover = GetPathKind(workFolder) != PathKind::None;
      std::uint64_t freed = 0;
      if (leftover) {
        std::vector<host::ItemThatStays> stays;
        try {
          // Besides the items that resist deletion, this gives the bytes that deleting the rest
          // would release; they are added to the free space below.
          stays = host::ItemsThatWouldStay(workFolder, &freed);
        } catch (const CFileException& e) {
          return LeftoverFails(e.Path(), e.OsError(), L"");
        }
        // Only the last item is compared, so this relies on the folder being listed after what it
        // holds. It is taken off the list because a folder that stays is taken over, whereas an
        // item left inside it may block an entry.
        if (!stays.empty() && host::PathKey(stays.back().path) == workKey) {
          folderStays = true;
          stays.pop_back();
        }
        stays_ = CLeftBehind(std::move(stays), workFolder);
      }
      try {
        // The earlier run's files would be gone before the extraction starts, so their space
        // counts as free. With 300 MB free and 200 MB released, a package that needs 450 MB
        // passes, since 450 is not above 500; a need of exactly 500 MB passes too.
        const ULONGLONG freeSpace = GetFreeSpaceForFolder(in_.workFolder) + freed;
        if (SpaceTheExtractionNeeds(reader, in_.workFolder) > freeSpace)
          return Fatal(CFileException(ERROR_DISK_FULL, in_.workFolder).ErrorMessage() + texts::kFileErrorTail,
                       L"The files of the package need more than the free space of the work folder's drive" +
                           std::wstring(leftover ? L", with the earlier run's files deleted." : L"."));
      } catch (const CFileException& e) {
        // A drive that cannot tell its free space does not settle the outcome, so the plan goes on
        // with a warning; a real shortage has already returned above.
        Add(Kind::Warning, L"The free space of the work folder's drive cannot be read (" + e.ErrorMessage() +
                               L"); the run would go on without checking it.");
      }
      // Ownership matters just for a folder that is kept: one that can be deleted is created anew
      // by the run itself.
      if (folderStays) {
        try {
          host::CheckRunFolderTakeOver(workFolder);
        } catch (const CFileException& e) {
          return Fatal(texts::kExtractionBox, L"The work folder " + in_.workFolder +
                                                  L" of an earlier run would be kept for what cannot be deleted in it, "
                                                  L"but its owner is not one the run trusts: " +
                                                  Cause(e.OsError()));
        }
      }
      // These items are warnings and not problems, because an item that stays does harm only if an
      // entry has to be written over it; the loop below decides that entry by entry.
      for (const host::ItemThatStays& item : stays_.Items())
        Add(Kind::Warning, L"The work folder " + in_.workFolder + L" of an earlier run holds " + item.path +
                               L", which cannot be deleted: " + Cause(item.error) +
                               L" The run would leave it there and not use it.");
      // Follows the package's order and stops at the first entry that fails, so own_ holds at each
      // turn exactly what the entries before it would have written.
      for (int index = 0; index < count; ++index) {
        const zip::EntryInfo& entry = reader.GetEntry(index);
        const std::wstring what = L"Entry " + Quoted(entry.name) + L" of the package";
        // Stays empty for a name that may not be written. Such an entry skips the checks for
        // things in its way and goes straight to Extract, whose refusal is then explained by
        // NotExtractedReason.
        std::wstring key;
        if (zip::NameMayBeWritten(entry.name)) {
          key = host::PathKey(zip::TargetPath(in_.workFolder, entry.name));
          // Asked before inflating, so that an item in the way is reported with its own error code
          // and not as a fault of the entry.
          if (const host::ItemThatStays* left = stays_.InTheWay(key, entry.IsFolder()))
            return LeftoverFails(left->path, left->error, L", where " + what + L" would be written");
          // Concerns a folder that this same extraction made, not a leftover: the order of entries
          // in the package decides whether a file meets it.
          if (!entry.IsFolder() && own_.IsFolder(key))
            return Fatal(texts::kExtractionBox, what + L" would be written where the extraction made a folder for an "
                                                       L"earlier entry; the folder cannot be deleted to make room: " +
                                                    Cause(ERROR_ACCESS_DENIED));
        }
        // Two kinds of failure end in different boxes: an exception means damaged data and gives
        // the critical error, while a plain false means a refused or incomplete entry and gives
        // the extraction error.
        bool extracted = false;
        try {
          extracted = reader.Extract(index, in_.workFolder, writer);
        } catch (const CZipException& e) {
          return Fatal(texts::kCriticalErrorBox, what + L" is damaged: " + text::FromUtf8(e.Reason()) + L".");
        }
        if (!extracted)
          return Fatal(texts::kExtractionBox, what + L" would not be extracted: " + NotExtractedReason(entry, writer) + L".");
        // Noted only after success. CheckCommand later asks own_ whether a command's source would
        // exist, so a name noted too early would make a missing file look present.
        if (!key.empty()) own_.NoteWritten(key, entry.IsFolder());
      }
      reader.Close();
      Add(Kind::Note, L"The package " + in_.packagePath + L" holds " + std::to_wstring(count) +
                          L" entries; each one inflates and matches its CRC-32.");
      // The last wording also covers a work folder that cannot be deleted itself although nothing
      // in it has to stay; that is why folderStays is tested beside the item list.
      Add(Kind::Note, !leftover ? L"The work folder " + in_.workFolder + L" would be created."
                      : stays_.Items().empty() && !folderStays
                          ? L"The work folder " + in_.workFolder +
                                L" of an earlier run would be removed with everything in it and created anew."
                          : L"The work folder " + in_.workFolder +
                                L" of an earlier run would be kept for what cannot be deleted, and everything else in "
                                L"it removed.");
    } catch (const CFileException& e) {
      return FileError(e, L"The package " + in_.packagePath + L" cannot be read: ");
    } catch (const CZipException& e) {
      return Fatal(texts::kCriticalErrorBox, L"The package " + in_.packagePath +
                                          L" is not an archive the installer can read: " + text::FromUtf8(e.Reason()) +
                                          L".");
    }
    // Without a value when no entry matched the command list's path; CommandListBytes turns that
    // into the run's missing list error.
    commandList_ = writer.Kept();
    return true;
  }

  // The pre-clean's failure for what an earlier run left: the extraction box.
  bool LeftoverFails(const std::wstring& path, DWORD error, const std::wstring& where) {
    return Fatal(texts::kExtractionBox, L"The work folder " + in_.workFolder + L" of an earlier run holds " + path +
                                            where + L", which cannot be deleted: " + Cause(error));
  }

  // The command list as the run would find it in the work folder after the extraction:
  // the package's own, since the run reads no other.
  std::optional<std::string> CommandListBytes() {
    // Fatal's result is dropped here because the empty optional returned next is what stops Make.
    if (!commandList_)
      Fatal(texts::kNoCommandListBox, L"The package holds no command list " + std::wstring(kCommandListName) + L".");
    return commandList_;
  }

  // True means that reading failed and the outcome is settled, the reverse of the stage methods,
  // so callers return false on it.
  bool ListFailed(const std::optional<CommandListError>& error, const wchar_t* malformed) {
    if (!error) return false;
    Fatal(CommandListErrorMessage(*error),
          L"The command list is not valid: " + ListErrorCause(*error, malformed) + L".");
    return true;
  }

  // The reads must keep this order, since the reader goes through the list from front to back:
  // product table, expected version, patch version, then the commands.
  bool ReadHeader(CommandListReader& reader) {
    if (ListFailed(reader.ReadProductTable(), L"it has no separator line \"-----\" after its product table"))
      return false;
    ExpectedVersion expected;
    if (ListFailed(reader.ReadExpectedVersion(expected), L"it ends before its expected version line")) return false;
    // Asked before the patch version is read, as in the run: on a machine without the product, a
    // bad patch line is never reached and the conflict is what gets reported.
    const int state = host::QueryProductState(expected.productCode);
    if (state != kProductInstalled) {
      Add(Kind::Problem, L"The patch is for " + expected.name + L" (product code " + expected.productCode +
                             L"), which Windows Installer does not report as installed (state " +
                             std::to_wstring(state) + L"); no file would be touched.");
      // Set directly and not through Fatal, because a version conflict shows no error box.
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
    // Placed after the last header check, where the run arms its warning. Every Fatal from here
    // on, in the commands or the history, marks the plan with the damage warning.
    armed_ = true;
    return true;
  }

  // The run stops at the first command that fails and reads no further line; the
  // commands after it are still looked at, so that one plan shows every problem.
  bool CheckCommands(CommandListReader& reader) {
    // Commands count from 1, so 0 in failedAt means that none has failed yet. If command 2 of 3
    // fails, failedAt becomes 2 and stays 2 whatever command 3 does, and plan_.commands ends with
    // command 2, because command 3 is not reached.
    int number = 0;
    int failedAt = 0;
    while (reader.HasMoreCommands()) {
      ++number;
      std::wstring line;
      if (failedAt == 0) {
        // Until a command fails, an unreadable line is a fatal error, as in the run. After that
        // the run would not read the line at all, so the scan just ends and the first failure
        // stands.
        if (ListFailed(reader.ReadCommand(line), L"a command line cannot be read")) return false;
      } else if (reader.ReadCommand(line)) {
        break;
      }
      const std::wstring head = L"Command " + std::to_wstring(number) + L" (" + line + L"): ";
      bool unreadable = false;
      // An unreadable registry folder yields an empty text so that parsing can finish. The parsed
      // command must not be used then, as its destination would be wrong: both branches for
      // `unreadable` come before CheckCommand.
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
      // The warning is set by hand because this outcome has no box and does not pass through
      // Fatal; the header has been read by now, so the run would have armed it.
      plan_.outcome = PlanOutcome::CommandWouldFail;
      plan_.damageWarning = true;
      return false;
    }
    // An empty list is no failure: the run would go on to write the version history.
    if (number == 0) Add(Kind::Note, L"The command list has no commands.");
    return true;
  }

  // One command against the machine as it is, and as the commands before it leave it.
  // A command the run would not reach is reported, but not planned.
  bool CheckCommand(int number, const std::wstring& head, const std::wstring& line, const ParsedCommand& parsed,
                    bool reached) {
    // The checks stand in the order in which the run would meet the obstacles, and the first one
    // found is the one reported. Moving one changes which cause the plan names for a command with
    // several.
    const auto [source, destination] = PathsOfReplacement(in_.workFolder, parsed.fileName, parsed.destinationFolder);
    // Added before the checks so that `fails` can mark it as the last command of the plan; nothing
    // else may be added to the list in between.
    if (reached) plan_.commands.push_back({line, parsed.fileName, source, destination});
    // Always gives false, so each check can end with "return fails(...)". For a command the run
    // would not reach, it leaves the planned commands alone and lowers the finding to a warning.
    auto fails = [&](const std::wstring& why) {
      if (reached) {
        plan_.commands.back().wouldFail = true;
        Add(Kind::Problem, head + why);
      } else {
        Add(Kind::Warning, head + L"not reached; it would fail as well: " + why);
      }
      return false;
    };

    // No folded name can mean two things: a path that leaves the work folder, or the work folder
    // itself. Comparing the path keys separates them, because their errors differ.
    const std::optional<std::wstring> folded = zip::FoldNameBelowFolder(parsed.fileName);
    const bool workFolderItself = !folded && host::PathKey(source) == host::PathKey(in_.workFolder);
    if (!folded && !workFolderItself)
      return fails(L"its file name " + Quoted(parsed.fileName) +
                   L" leads out of the work folder; the move would fail: " + Cause(ERROR_INVALID_NAME));
    // With an empty name the place is the destination folder itself, so the link check below also
    // covers a command that names the work folder.
    const DestinationPlace place = PlaceOfDestination(parsed.destinationFolder, folded.value_or(L""));
    if (const auto link = RefusedOnTheWay(place.folder))
      return fails(L"the destination " + destination + L" lies at or below " + *link +
                   L", a junction or symbolic link that no administrator made, or a folder that cannot be entered; "
                   L"the old file would not be removed: " + Cause(ERROR_ACCESS_DENIED));
    // If the destination folder exists, the run fails on it as a folder that stands in the way; if
    // it does not, there is nothing to remove and the move fails on the name.
    if (workFolderItself)
      return fails(GetPathKind(place.folder) != PathKind::None
                       ? L"its file name " + Quoted(parsed.fileName) + L" names the folder " +
                             text::TrimRight(place.folder, L'\\') +
                             L" itself, which cannot be deleted to make room."
                       : L"its file name " + Quoted(parsed.fileName) +
                             L" names the work folder itself, which is never moved: " + Cause(ERROR_INVALID_NAME));
    const std::wstring destinationKey = host::PathKey(destination);
    const auto placed = installed_.find(destinationKey);
    const bool placedBefore = placed != installed_.end();
    // What an earlier command put there counts before the disk, which still shows the state before
    // the run. If commands 1 and 3 have the same destination, command 3 finds command 1's file,
    // even where the disk has none.
    const PathKind oldKind = placedBefore ? placed->second : GetPathKind(destination);
    // A folder there is never removed, whether the command brings a file or a folder.
    if (oldKind == PathKind::Directory)
      return fails(L"a folder stands at " + destination + L"; it cannot be deleted to make room.");
    // The read-only bit and the deletion are looked at only for a file that is on the disk now and
    // would still be there; one replaced by an earlier command would be gone by then.
    bool readOnly = false;
    if (oldKind == PathKind::File && !placedBefore) {
      CFileStatus status;
      readOnly = CFile::GetStatus(destination, status) && (status.attribute & FILE_ATTRIBUTE_READONLY);
      // A result of zero means that the deletion would succeed; anything else is the system's
      // code, shown in the finding.
      if (const DWORD error = host::ProbeDeletion(destination))
        return fails(L"the old file " + destination + L" cannot be deleted: " + Cause(error));
    }
    // The run's own check, once the old file's removal would have been tried; the old
    // file is then left as it is.
    if (folded && !own_.IsOwn(in_.workFolder + *folded))
      return fails(L"its file " + Quoted(parsed.fileName) + L" is not in the package; the move would fail: " +
                   Cause(own_.MissingFileError(in_.workFolder + *folded)));

    // The extraction leaves exactly the package's entries in the work folder; a command
    // moves a file or a whole folder out of it, never the folder itself.
    const std::wstring sourceKey = host::PathKey(source);
    // A source is gone if it was moved itself or lay in a folder that was moved. With "C:\W\AB"
    // moved, "C:\W\AB\X.TXT" matches because its character at index 7 is a backslash;
    // "C:\W\ABC.TXT" shares the seven characters but has "C" there and does not.
    for (const auto& [moved, by] : consumed_)
      if (sourceKey == moved || (sourceKey.size() > moved.size() && sourceKey.compare(0, moved.size(), moved) == 0 &&
                                 sourceKey[moved.size()] == L'\\'))
        return fails(L"its file " + Quoted(parsed.fileName) +
                     L" would already have been moved out of the work folder by command " + std::to_wstring(by) + L".");
    // Neither a folder nor a file among the extraction's names means that the package does not
    // supply this source.
    const bool isFolder = own_.IsFolder(sourceKey);
    if (!isFolder && !own_.IsFile(sourceKey))
      return fails(L"its file " + Quoted(parsed.fileName) + L" is not in the package.");

    // RefusedOnTheWay lets a missing folder pass, so it is caught here. An empty result means a
    // destination without a backslash, which has no folder to look up.
    const std::wstring folder = FolderOf(destination);
    if (!folder.empty() && GetPathKind(folder) != PathKind::Directory)
      return fails(L"the destination folder " + folder + L" does not exist, and the run does not create it.");

    // Starts with a verb in every variant, because it follows either the command's heading or
    // "otherwise it". A folder source can meet just an empty place or a file here, since a folder
    // at the destination has already failed.
    const std::wstring what =
        (isFolder ? L"would move the folder " + parsed.fileName + L", with what it holds, to " + destination + L"; "
                  : std::wstring()) +
        (oldKind == PathKind::None ? (isFolder ? std::wstring(L"nothing stands there yet.")
                                               : L"would put " + parsed.fileName + L" at " + destination +
                                                     L", where no file stands yet.")
                                   : (isFolder ? std::wstring(L"it would replace the file there")
                                               : L"would replace " + destination) +
                                         (readOnly ? L", a read-only file whose read-only bit would be cleared first"
                                                   : L"") +
                                         L".");
    Add(Kind::Note, head + (reached ? what : L"not reached; otherwise it " + what));
    // Recorded also for a command that would not be reached, so that later ones are judged as if
    // it had been carried out. A failed command returns earlier and changes neither map.
    consumed_[sourceKey] = number;
    installed_[destinationKey] = isFolder ? PathKind::Directory : PathKind::File;
    return true;
  }

  // Reached only when every command would be carried out.
  void CheckHistory() {
    // A failure from here on comes after all commands have been carried out, so the plan counts
    // each of them as done beside the error box.
    const auto folder = TryResolveFolderPlaceholder(in_.systemDrive, std::wstring(kInstallFolderPlaceholder));
    if (!folder) {
      Fatal(texts::kPrivilegesErrorBox, L"The install folder cannot be read from the registry for the version history.");
      return;
    }
    const std::wstring path = *folder + kHistoryPath;
    // Set before the checks, so the plan names the path even when the history could not be
    // written.
    plan_.historyPath = path;
    if (const auto link = RefusedOnTheWay(FolderOf(path))) {
      Fatal(texts::kHistoryFailureBox, L"The version history " + path + L" lies at or below " + *link +
                                           L", a junction or symbolic link that no administrator made; the run "
                                           L"would not write through it.");
      return;
    }
    // A command may itself have put something at the history's path, and that is what the run
    // would find, not what the disk shows now.
    const auto placed = installed_.find(host::PathKey(path));
    const PathKind kind = placed != installed_.end() ? placed->second : GetPathKind(path);
    if (kind == PathKind::Directory) {
      Fatal(texts::kHistoryFailureBox, L"The version history " + path + L" is a folder.");
      return;
    }
    // A missing history is no failure as long as its folder exists: the run creates the file but
    // not the folder.
    if (kind == PathKind::None) {
      if (GetPathKind(FolderOf(path)) != PathKind::Directory) {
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
    // An ordinary file has one name, so 2 or more means that another hard link shares its
    // contents, and the run refuses to append.
    if (const unsigned long names = host::CountNames(path); names > 1) {
      Fatal(texts::kHistoryFailureBox, L"The version history " + path + L" has " + std::to_wstring(names) +
                                           L" names (hard links): the run would not write a file that another name "
                                           L"shares.");
      return;
    }
    CFileStatus status;
    // Being read-only does not stop the run, which clears the bit and opens the file again; it
    // changes only the wording of the note.
    const bool readOnly = CFile::GetStatus(path, status) && (status.attribute & FILE_ATTRIBUTE_READONLY);
    Add(Kind::Note, L"The version history " + path +
                        (readOnly ? L" is read-only; its read-only bit would be cleared, its times kept, and the line "
                                    L"appended."
                                  : L" would get the line appended."));
  }

  // A reference, not a copy: the input must outlive the planner.
  const PlanInput& in_;
  InstallPlan plan_;
  std::optional<std::string> commandList_;
  // What the extraction would leave in the work folder, and what of an earlier run's
  // would stay there beside it.
  COwnNames own_;
  // Holds items inside the work folder only; the folder itself is taken off the list before this
  // is filled.
  CLeftBehind stays_;
  // Sources already moved away, with the command that moved them; destinations filled.
  std::map<std::wstring, int> consumed_;
  // Keyed by PathKey, so that different spellings of a path meet in one entry, and asked before
  // the disk by both the command and the history checks.
  std::map<std::wstring, PathKind> installed_;
  // The destination folders, held as the run holds them.
  host::CDestinationFolders held_;
  bool armed_ = false;
};

// Keeps the prediction on one line of the report: each line feed of the box text becomes a
// backslash and an "n".
std::wstring Escaped(const std::wstring& box) {
  std::wstring out;
  for (const wchar_t c : box) out += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
  return out;
}

// The commands that would be carried out before the run ends.
std::size_t CommandsDone(const InstallPlan& plan) {
  // Only reached commands are in the list, and only its last one can be marked as failing. Three
  // planned commands with the last marked give 2; an empty list gives 0.
  std::size_t done = plan.commands.size();
  if (done > 0 && plan.commands.back().wouldFail) --done;
  return done;
}

std::wstring Commands(std::size_t n) { return std::to_wstring(n) + (n == 1 ? L" command" : L" commands"); }

std::wstring OutcomeLine(const InstallPlan& plan) {
  const std::size_t done = CommandsDone(plan);
  const std::wstring warning = L" The run would then warn that Pelvaro must be reinstalled.";
  switch (plan.outcome) {
    case PlanOutcome::WouldSucceed:
      return L"Prediction: the installation would succeed.";
    case PlanOutcome::VersionConflict:
      return L"Prediction: the installation would fail with a version conflict; nothing would be changed.";
    case PlanOutcome::CommandWouldFail:
      // The list ends with the failing command, so its size is that command's number: with 3
      // entries the line says command 3, after 2 commands carried out.
      return L"Prediction: the installation would fail at command " + std::to_wstring(plan.commands.size()) +
             (done > 0 ? L", after " + Commands(done) + L" carried out." : std::wstring(L".")) + warning;
    case PlanOutcome::FatalError:
      // Without the damage warning, the run stops before its first command, so the line can say
      // that nothing would be installed.
      return L"Prediction: the installation would stop with the error box " + Quoted(Escaped(plan.box)) + L"." +
             (plan.damageWarning ? L" By then " + Commands(done) + L" would be carried out." + warning
                                 : std::wstring(L" Nothing would be installed."));
  }
  return {};
}

}  // namespace

InstallPlan PlanInstallation(const PlanInput& input) { return Planner(input).Make(); }

// A failed command whose removal or move failed leaves its old file where it was (the
// run puts a removed one back), so only the commands before it count as changes.
int PlanExitCode(const InstallPlan& plan) {
  // Relies on kUnattendedRunPutsBack being false: commands carried out before a failure stay
  // carried out. If failed runs gave the old files back, this count alone could no longer decide
  // the code.
  const bool changed = CommandsDone(plan) > 0;
  switch (plan.outcome) {
    case PlanOutcome::WouldSucceed: return exit_code::kInstalled;
    case PlanOutcome::VersionConflict: return exit_code::kFailedNothingReplaced;
    case PlanOutcome::CommandWouldFail:
      return changed ? exit_code::kFailedProductDamaged : exit_code::kFailedNothingReplaced;
    // With no command done, this differs from a failed command: the code tells a fatal stop from
    // an ordinary failure, though neither has replaced a file.
    case PlanOutcome::FatalError:
      return changed ? exit_code::kFailedProductDamaged : exit_code::kFatalNothingReplaced;
  }
  return exit_code::kFatalNothingReplaced;
}

// Findings keep the order in which the planner met them, which is the run's own order, and the
// prediction comes last. Each line ends in a carriage return and a line feed.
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
