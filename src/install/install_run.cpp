#include "install/install_run.h"

#include "host/exit.h"
#include "host/file.h"
#include "host/stdio_file.h"
#include "host/system.h"
#include "install/command_list.h"
#include "install/damage_warning.h"
#include "install/extract_package.h"
#include "install/file_replacement.h"
#include "install/folder_placeholder.h"

namespace {

constexpr wchar_t kCommandListName[] = L"Patch.txt";
constexpr wchar_t kHistoryPath[] = L"\\Bin\\Patch.txt";
constexpr int kInstalled = 5;

constexpr wchar_t kNoCommandList[] = L"Internal error: Patch command list does not exist !\nInstallation has failed.";
constexpr wchar_t kCriticalError[] = L"Critical Error occured during installation !\n Installation has failed.";
constexpr wchar_t kHistoryStatus[] = L"Could not update product version history !\r\n Installtion has failed !";
constexpr wchar_t kHistoryBox[] = L"Could not update product version history !\n Installation has failed.";

// Raised for a failure that only the run's catch-all handles: the critical error.
struct UnexpectedFailure {};

void FailOn(ISetupHost& host, const std::optional<CommandListError>& error) {
  if (error) FatalError(host, CommandListErrorMessage(*error));
}

[[noreturn]] void HistoryFailure(ISetupHost& host) {
  host.AppendStatus(kHistoryStatus);
  FatalError(host, kHistoryBox);
}

// Appends the patch history line to the product's version history file, right after
// its last byte. A read-only file gets its read-only bit cleared (its times untouched)
// and is opened once more.
void UpdateVersionHistory(ISetupHost& host, CRunFolders& folders) {
  const std::wstring path = folders.Resolve(std::wstring(kInstallFolderPlaceholder)) + kHistoryPath;
  CStdioFile history;
  if (!history.OpenAppend(path)) {
    try {
      CFileStatus status;
      if (!CFile::GetStatus(path, status)) HistoryFailure(host);
      CFileStatus cleared;  // the attributes only: no times given, so the times stay
      cleared.attribute = status.attribute & static_cast<BYTE>(~FILE_ATTRIBUTE_READONLY);
      CFile::SetStatus(path, cleared);
    } catch (const CFileException&) {
      HistoryFailure(host);
    }
    if (!history.OpenAppend(path)) HistoryFailure(host);
  }
  try {
    history.SeekToEnd();
    history.WriteString(host.State().patchHistoryLine + L"\n");
  } catch (const CFileException&) {
    host.AppendStatus(kHistoryStatus);
    ExitWithCode(1);
  }
  history.Close();
}

// The command list, the version check, the commands and, when every command has been
// carried out, the version history.
void InstallFromCommandList(ISetupHost& host) {
  const std::wstring path = host.State().workFolder + kCommandListName;
  if (!FileExists(path)) FatalError(host, kNoCommandList);
  CCommandList list;
  if (!list.Open(path)) throw UnexpectedFailure{};
  host.AppendStatus(L"\r\nChecking Pelvaro version...");
  FailOn(host, list.ReadProductTable());
  ExpectedVersion expected;
  FailOn(host, list.ReadExpectedVersion(expected));

  CRunFolders folders(host);
  bool ok = host::QueryProductState(expected.productCode) == kInstalled;
  if (ok) {
    host.AppendStatus(L"Correct version found for this Patch.");
    PatchVersion patch;
    FailOn(host, list.ReadPatchVersion(patch));
    host.AppendStatus(L"Installing Patch version: " + patch.version + L"\r\n");
    host.State().patchHistoryLine = patch.line;

    // From the first command on, an unfinished installation leaves the product damaged.
    ArmDamageWarning();
    while (ok && list.HasMoreCommands()) {
      std::wstring command;
      FailOn(host, list.ReadCommand(command));
      const ParsedCommand parsed = folders.Parse(command);
      ok = ReplaceDestinationFile(host, parsed.fileName, parsed.destinationFolder);
    }
  } else {
    host.AppendStatus(L"VERSION CONFLICT !");
    host.AppendStatus(L"Expected Version for this Patch: " + expected.name);
  }
  list.Close();

  if (!ok) {
    host.AppendStatus(L"\r\nInstallation failed !");
    return;
  }
  UpdateVersionHistory(host, folders);
  host.AppendStatus(L"\r\nInstallation successful finished !");
  DisarmDamageWarning();
}

}  // namespace

void CInstallRun::Run(ISetupHost& host) {
  try {
    host.OnRunStart();
    ExtractPackage(host);
    InstallFromCommandList(host);
    host.OnFinalState();
  } catch (...) {
    FatalError(host, kCriticalError);
  }
}
