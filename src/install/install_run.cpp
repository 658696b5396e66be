#include "install/install_run.h"

#include <optional>

#include "core/user_texts.h"
#include "core/zip_paths.h"
#include "host/file.h"
#include "host/stdio_file.h"
#include "host/step_hook.h"
#include "host/system.h"
#include "install/already_installed.h"
#include "install/command_list.h"
#include "install/damage_warning.h"
#include "install/extract_package.h"
#include "install/file_replacement.h"
#include "install/folder_placeholder.h"
#include "install/run_details.h"
#include "install/run_record.h"
#include "install/work_folder.h"

const wchar_t kCommandListName[] = L"Patch.txt";
const wchar_t kHistoryPath[] = L"\\Bin\\Patch.txt";

namespace {

// Raised for a failure that only the run's catch-all handles: the critical error.
struct UnexpectedFailure {};

void FailOn(ISetupHost& host, const std::optional<CommandListError>& error) {
  if (error) FatalError(host, CommandListErrorMessage(*error));
}

[[noreturn]] void HistoryFailure(ISetupHost& host) {
  host.AppendStatus(texts::kHistoryFailureStatus);
  FatalError(host, texts::kHistoryFailureBox);
}

// A version history with a second name is someone else's file too: a line appended, or
// a read-only bit cleared, through ours would change theirs.
void RefuseSharedHistory(ISetupHost& host, const host::CHeldItem& history, const std::wstring& path) {
  ULONG names = 0;
  try {
    names = history.LinkCount();
  } catch (const CFileException&) {
    HistoryFailure(host);
  }
  if (names <= 1) return;
  host.LogNote(L"The version history " + path + L" has " + std::to_wstring(names) +
               L" names (hard links): a file that another name shares is not written.");
  HistoryFailure(host);
}

// Appends the patch history line to the product's version history file, right after
// its last byte. The file is opened relative to its held folder, as a destination is,
// with the same rule for links. A read-only file gets its read-only bit cleared (its
// times untouched) and is opened once more; a line that cannot be written whole is taken
// out again. The close is part of the step: on a network folder the line may only fail
// to arrive there, and that must not be reported as success.
void UpdateVersionHistory(ISetupHost& host, CRunFolders& folders, CReplacementRun& run) {
  const std::wstring path = folders.Resolve(std::wstring(kInstallFolderPlaceholder)) + kHistoryPath;
  const size_t cut = path.find_last_of(L'\\');
  const std::wstring name = path.substr(cut + 1);
  const host::CDestinationFolder* bin = nullptr;
  try {
    bin = &run.folders.Hold(path.substr(0, cut));
  } catch (const CFileException&) {
    HistoryFailure(host);
  }
  // What the history was, so that a run that fails from here on can give it back.
  RunStep step;
  step.kind = RunStep::Kind::History;
  step.folder = bin->Path();
  step.name = name;
  {
    host::CHeldItem before;
    const DWORD error = bin->Open(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, before);
    step.existed = error != ERROR_FILE_NOT_FOUND;
    try {
      if (error == ERROR_SUCCESS) step.before = before.Status();
    } catch (const CFileException&) {
    }
  }
  if (run.record) run.record->Note(step);
  host::CHeldItem file;
  if (bin->OpenForAppending(name, file) != ERROR_SUCCESS) {
    host::CHeldItem attributes;
    if (bin->Open(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, attributes) !=
        ERROR_SUCCESS)
      HistoryFailure(host);
    RefuseSharedHistory(host, attributes, path);
    try {
      attributes.ClearReadOnly();  // the attributes only: the times stay
    } catch (const CFileException&) {
      HistoryFailure(host);
    }
    attributes.Close();
    if (bin->OpenForAppending(name, file) != ERROR_SUCCESS) HistoryFailure(host);
  }
  RefuseSharedHistory(host, file, path);
  CStdioFile history;
  history.AttachForWriting(file.TakeHandle(), path);
  host::ReachStep(L"history-opened");
  std::optional<std::uint64_t> end;
  try {
    end = history.SeekToEnd();
    history.WriteString(host.State().patchHistoryLine + L"\n");
  } catch (const CFileException&) {
    // A disk that fills in the middle of the line takes part of it: without the cut, the
    // next patch's line would be joined to that fragment.
    if (end) history.CutBackTo(*end);
    // Released before the run's end, which may have to give the history back.
    try {
      history.Close();
    } catch (const CFileException&) {
    }
    host.AppendStatus(texts::kHistoryFailureStatus);
    ExitAfterFatalError(host);
  }
  host::ReachStep(L"history-appended");
  try {
    // Flushed before success is reported: the backups go once this returns.
    history.Flush();
    history.Close();
  } catch (const CFileException&) {
    HistoryFailure(host);
  }
  host::ReachStep(L"history-done");
}

// One command, with what it did to the product noted for the exit code. A failure that
// ends the process during the replacement may leave the old file gone, so the product
// counts as changed until the replacement has returned; a failed command changed it only
// if the old file did not come back.
bool ReplaceAndNoteProgress(ISetupHost& host, const ParsedCommand& parsed, const CWorkFolder& workFolder,
                            CReplacementRun& run) {
  // A run installs only what it extracted itself. Whatever else stands in the work
  // folder, an earlier run's file that could not be deleted, say, is not there for it:
  // the command fails as for a missing file, with the system's code for that path, and
  // its old file is not removed. A name that folds to no path below the work folder is
  // refused by the replacement in its own words.
  if (const std::optional<std::wstring> folded = zip::FoldNameBelowFolder(parsed.fileName);
      folded && !workFolder.Own().IsOwn(host.State().workFolder + *folded))
    return FailForSourceNotExtracted(host, parsed.fileName, parsed.destinationFolder,
                                     workFolder.Own().MissingFileError(host.State().workFolder + *folded), run);
  RunProgress& progress = host.State().progress;
  const bool changedBefore = progress.fileReplaced;
  progress.fileReplaced = true;
  bool oldFileGone = false;
  const bool replaced =
      ReplaceDestinationFile(host, parsed.fileName, parsed.destinationFolder, &workFolder, &oldFileGone, &run);
  progress.fileReplaced = changedBefore || replaced || oldFileGone;
  LogCommandDetail(host, parsed, replaced);
  if (!replaced) NoteHeldByOther(host, parsed);
  return replaced;
}

// The command list, the version check, the commands and, when every command has been
// carried out, the version history.
void InstallFromCommandList(ISetupHost& host, const CWorkFolder& workFolder, CReplacementRun& run) {
  const std::wstring path = host.State().workFolder + kCommandListName;
  // Only the package's own command list counts, never one an earlier run left behind.
  if (!workFolder.Own().IsOwn(path) || !FileExists(path)) FatalError(host, texts::kNoCommandListBox);
  // Read before the run holds the list: only an unattended run leaves an installed patch
  // alone, the wizard installs it again.
  bool alreadyInstalled = host.State().unattended && PatchAlreadyInstalled(host, workFolder);
  CCommandList list;
  // A command list reached through a link is not the package's: its file error, like a
  // list that cannot be opened, is the critical error.
  if (!list.Open(path, workFolder)) throw UnexpectedFailure{};
  host.AppendStatus(texts::kCheckingVersionStatus);
  FailOn(host, list.ReadProductTable());
  ExpectedVersion expected;
  FailOn(host, list.ReadExpectedVersion(expected));

  // An earlier run that was cut off is put back before anything else touches the
  // product. Its record lies beside the version history, where every account that
  // installs finds it; without an install folder there is none, and the registry's
  // failure is reported where it always was.
  if (const std::optional<std::wstring> install =
          TryResolveFolderPlaceholder(host.State().systemDrive, std::wstring(kInstallFolderPlaceholder)))
  {
    const std::wstring history = *install + kHistoryPath;
    // What was compared above may have been the cut-off run's files, now put back.
    if (run.record->Recover(host, history.substr(0, history.find_last_of(L'\\')))) alreadyInstalled = false;
  }

  CRunFolders folders(host);
  bool ok = host::QueryProductState(expected.productCode) == kProductInstalled;
  if (ok) {
    host.AppendStatus(texts::kCorrectVersionStatus);
    PatchVersion patch;
    FailOn(host, list.ReadPatchVersion(patch));
    host.AppendStatus(texts::kInstallingPatchStatus + patch.version + L"\r\n");
    host.State().patchHistoryLine = patch.line;
    if (alreadyInstalled) {
      list.Close();
      host.AppendStatus(texts::kAlreadyInstalledStatus);
      host.State().progress.alreadyInstalled = true;
      host.State().progress.finished = true;
      return;
    }

    host::ReachStep(L"version-checked");
    // From the first command on, an unfinished installation leaves the product damaged.
    ArmDamageWarning();
    run.record->Begin();
    while (ok && list.HasMoreCommands()) {
      std::wstring command;
      FailOn(host, list.ReadCommand(command));
      const ParsedCommand parsed = folders.Parse(command);
      ok = ReplaceAndNoteProgress(host, parsed, workFolder, run);
    }
  } else {
    host.AppendStatus(texts::kVersionConflictStatus);
    host.AppendStatus(texts::kExpectedVersionStatus + expected.name);
    host.State().progress.versionConflict = true;
    LogInstalledVersions(host, list.Reader(), expected);
  }
  list.Close();

  if (!ok) {
    host.AppendStatus(texts::kInstallationFailedStatus);
    RunProgress& progress = host.State().progress;
    progress.heldByOther = progress.heldByOther || run.heldByOther;
    run.record->EndFailed(host, host.State().unattended);
    progress.finished = true;
    return;
  }
  UpdateVersionHistory(host, folders, run);
  run.record->Commit();
  RemoveFoldersAside(run);
  host.AppendStatus(texts::kInstallationFinishedStatus);
  DisarmDamageWarning();
  host.State().progress.installed = true;
  host.State().progress.finished = true;
}

}  // namespace

void CInstallRun::Run(ISetupHost& host) {
  // Outside the catch-all, which must still find what the commands changed.
  CReplacementRun run;
  CRunRecord record(run.folders);
  run.record = &record;
  struct Attached {
    SetupState& state;
    ~Attached() { state.runRecord = nullptr; }
  } attached{host.State()};
  host.State().runRecord = &record;
  try {
    host.OnRunStart();
    // Held from its creation to the end of the run, so that it cannot be swapped meanwhile.
    CWorkFolder workFolder;
    ExtractPackage(host, workFolder);
    InstallFromCommandList(host, workFolder, run);
    host.OnFinalState();
  } catch (...) {
    FatalError(host, texts::kCriticalErrorBox);
  }
}
