#include "app/setup_app.h"

#include "app/instance_mutex.h"
#include "app/quiet_host.h"
#include "core/package_hash.h"
#include "core/text.h"
#include "core/user_texts.h"
#include "host/exit.h"
#include "host/file.h"
#include "host/package_binding.h"
#include "host/security.h"
#include "host/zip_win.h"
#include "host/message_box.h"
#include "host/system.h"
#include "install/damage_warning.h"
#include "install/extract_package.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "install/work_folder.h"
#include "ui/plan_report_dlg.h"
#include "ui/setup_dlg.h"


namespace {

CSetupLog* g_resultLog = nullptr;
// The installation's progress while it runs (a fatal error ends the process from inside
// it), and a copy once it has returned; null when none ran.
const RunProgress* g_runProgress = nullptr;
RunProgress g_finishedProgress;
// What happened, where no installation decides it (the usage, a plan).
std::wstring g_resultMeaning;

// Registered before anything can arm the damage warning, so that it runs after that
// warning's handler: the result is the log's last line on every end of the process.
int __cdecl WriteResultAtExit() {
  if (!g_resultLog) return 0;
  const int code = NotedExitCode();
  g_resultLog->WriteResult(g_resultMeaning.empty() ? RunResultMeaning(code, g_runProgress) : g_resultMeaning, code);
  return 0;
}

// Watched from the start of an installation to its end, and remembered after it.
class ProgressWatch {
 public:
  explicit ProgressWatch(const RunProgress& progress) : progress_(progress) { g_runProgress = &progress_; }
  ~ProgressWatch() {
    g_finishedProgress = progress_;
    g_runProgress = &g_finishedProgress;
  }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

 private:
  const RunProgress& progress_;
};

std::wstring FolderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// An unattended run's package: the first place that holds a file; the last place when
// none does, so that the run's missing-package box follows. `looked`: the place found,
// or every place looked at.
std::wstring LocatePackage(std::vector<std::wstring>& looked) {
  looked = PackageCandidates(true, FolderOf(host::ExePath()), host::CurrentFolder());
  for (const std::wstring& candidate : looked) {
    if (GetPathKind(candidate) == PathKind::File) {
      std::wstring found = candidate;
      looked = {found};
      return found;
    }
  }
  return looked.back();
}

// The package's SHA-256 in hex; empty with `error` set when it cannot be read. With
// `keep`, the source it was read from stays open for the run (KeepCheckedPackage).
std::wstring PackageHash(const std::wstring& path, bool keep, std::wstring& error) {
  try {
    std::unique_ptr<zip::IZipSource> source = host::OpenZipSource(path);
    std::string hash = host::PackageSha256(*source);
    std::wstring text = text::FromSingleByte(hash);
    if (keep) host::KeepCheckedPackage(std::move(source), path, std::move(hash));
    return text;
  } catch (const CFileException& e) {
    error = e.ErrorMessage();
    return {};
  }
}

// The default log's folder: the temporary folder, or the Windows folder's Temp where that
// cannot be read or does not exist (a TEMP of a profile that is gone), so that an
// unattended run still leaves its log. `note`: what the header says about it.
std::wstring DefaultLogFolder(std::wstring& note) {
  const auto temp = host::GetTempFolder();
  if (temp && GetPathKind(*temp) == PathKind::Directory) return *temp;
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  const std::wstring fallback = (n > 0 && n <= MAX_PATH ? std::wstring(windows, n) : std::wstring(L"C:\\Windows")) +
                                L"\\Temp\\";
  note = (temp ? *temp + L", which does not exist" : std::wstring(L"cannot be read")) +
         L": the log is written to " + fallback;
  return fallback;
}

}  // namespace

BOOL CSetupApp::InitInstance() {
  SetupSwitches switches = ParseSetupSwitches(host::CommandLineArguments());
  // In session 0 or a service's own window station a box waits for a click nobody can
  // give: such a run shows none, as an unattended one.
  boxesShown_ = !switches.Unattended() && host::HasVisibleWindowStation();
  if (switches.Unattended()) {
    // Nobody is there to click the system's own boxes either: a drive without its medium
    // (the log's, say) fails the call instead of asking, and a crash ends the process
    // instead of waiting.
    ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }
  // Neither dialog hosts an ActiveX control, so there is no control container to set up.
  CInstanceMutex mutex;
  const bool refused = mutex.AnotherInstanceRunning();
  // Every run that gets as far as the version check asks Windows Installer; the library
  // loads while the package is hashed and extracted, or while the agreement is read.
  if (!refused && switches.error == SwitchError::None && !switches.help) host::LoadInstallerLibraryAhead();
  OpenLog(switches, refused);
  SetupState folders;
  QuerySetupFolders(folders);
  std::vector<std::wstring> looked;
  if (switches.Unattended()) {
    folders.packagePath = LocatePackage(looked);
  } else {
    // The wizard names its package as it always has, in its boxes too; the log names it
    // in full.
    looked = {host::FullPath(kPackageName)};
  }
  if (log_.IsOpen()) {
    g_resultLog = &log_;
    RegisterExitHandler(&WriteResultAtExit);
    WriteLogHeader(switches, folders, looked);
  }

  if (switches.error != SwitchError::None || switches.help) {
    ReportUsage(switches);
    exitCode_ = SwitchErrorExitCode(switches.error);
    g_resultMeaning = switches.error != SwitchError::None ? ExitCodeMeaning(exitCode_) + L", usage shown"
                                                          : std::wstring(L"usage shown");
  } else {
    SetDamageWarningOutput(log_.IsOpen() ? &log_ : nullptr, !switches.Unattended());
    if (refused) {
      exitCode_ = Refuse(switches);
    } else if (switches.plan) {
      exitCode_ = RunPlan(switches, folders);
    } else if (switches.quiet) {
      exitCode_ = RunQuiet(folders.packagePath);
    } else {
      exitCode_ = RunWizard(switches.passive, folders.packagePath);
    }
  }
  NoteExitCode(exitCode_);
  // The mutex handle is closed here, on the refusal path too. The wizard can also end
  // the process from inside its modal loop; the system then closes the handle.
  return FALSE;
}

void CSetupApp::OpenLog(SetupSwitches& switches, bool refused) {
  const CSetupLog::Mode mode = refused ? CSetupLog::Mode::Append : CSetupLog::Mode::Empty;
  // A word that is no switch may be the second half of the log's own path, given without
  // quotes: its first half is no file to write.
  if (switches.logPath && switches.error != SwitchError::StrayArgument) {
    const CSetupLog::Opened opened = log_.Open(*switches.logPath, mode);
    // A copy that is already running holds its log open: started again with the same
    // command line (a deployment tool's retry), this copy is refused, not failed on the
    // log. An administrator who asked for a log and would get none otherwise: nothing
    // is installed.
    if (opened != CSetupLog::Opened::Yes && switches.error == SwitchError::None && !refused) {
      switches.error = opened == CSetupLog::Opened::Link ? SwitchError::LogIsLink : SwitchError::LogNotWritable;
      switches.offending = *switches.logPath;
    }
  }
  if (log_.IsOpen()) return;
  // The default log: an unattended run's, and where no box can be shown, the usage's and
  // the plan's.
  const bool boxOnly = switches.error != SwitchError::None || switches.help || switches.plan;
  if (!switches.Unattended() && (boxesShown_ || !boxOnly)) return;
  std::wstring folder = DefaultLogFolder(logFolderNote_);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  log_.Open(folder + L"PelvaroPatch-" + host::LocalTime().compact + L".log", mode);
}

void CSetupApp::WriteLogHeader(const SetupSwitches& switches, const SetupState& folders,
                               const std::vector<std::wstring>& looked) {
  log_.WriteHeaderLine(L"time", host::LocalTime().withOffset);
  const host::OwnVersion version = host::ReadOwnVersion();
  const auto bound = host::BoundPackageSha256();
  log_.WriteHeaderLine(L"exe", host::ExePath() + L", file version " +
                                   (version.fileVersion.empty() ? L"unknown" : version.fileVersion) + L", " +
                                   (bound ? L"bound to the package with SHA-256 " + text::FromSingleByte(*bound)
                                          : std::wstring(L"not bound to a package")));
  log_.WriteHeaderLine(L"patch version", version.patchVersion ? *version.patchVersion : L"none (not bound)");
  log_.WriteHeaderLine(L"command line", ::GetCommandLineW());
  log_.WriteHeaderLine(L"current folder", host::CurrentFolder());
  if (looked.size() == 1) {
    std::wstring description = L"not found";
    if (GetPathKind(looked.front()) == PathKind::File) {
      std::wstring error;
      // An unattended run goes on at once; the wizard may wait at its first page for as
      // long as its user likes, and holds nothing open meanwhile.
      const std::wstring hash = PackageHash(looked.front(), switches.Unattended() && !switches.plan, error);
      description = hash.empty() ? L"cannot be read: " + error : L"SHA-256 " + hash;
      if (bound && !hash.empty() && !package::SameSha256(text::ToSingleByte(hash), *bound))
        log_.WriteDetail(L"The package's SHA-256 is " + hash + L"; this setup was released with the package of "
                         L"SHA-256 " + text::FromSingleByte(*bound) + L" and installs no other.");
    }
    log_.WriteHeaderLine(L"package", looked.front() + L", " + description);
  } else {
    std::wstring places;
    for (const std::wstring& place : looked) places += (places.empty() ? L"" : L", ") + place;
    log_.WriteHeaderLine(L"package", L"not found, looked at " + places);
  }
  log_.WriteHeaderLine(L"account", host::AccountName() + (host::ProcessIsElevated() ? L", elevated" : L", not elevated"));
  const auto temp = host::GetTempFolder();
  log_.WriteHeaderLine(L"temp folder", !logFolderNote_.empty() ? logFolderNote_ : temp ? *temp : L"cannot be read");
  log_.WriteHeaderLine(L"work folder", folders.workFolder);
  if (!switches.restartSwitch.empty())
    log_.WriteHeaderLine(L"restart", switches.restartSwitch + L" accepted: setup never restarts the machine");
  for (const std::wstring& argument : switches.accepted)
    log_.WriteHeaderLine(L"accepted", argument + L": changes nothing here");
  for (const std::wstring& property : switches.properties)
    log_.WriteHeaderLine(L"property", property + L" accepted: setup has no properties, it changes nothing");
  for (const std::wstring& argument : switches.ignored) log_.WriteHeaderLine(L"ignored argument", argument);
}

void CSetupApp::ReportUsage(const SetupSwitches& switches) {
  const std::wstring text = UsageText(switches);
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Usage, L"", text);
  if (!boxesShown_) return;
  const UINT icon = switches.error != SwitchError::None ? MB_ICONERROR : MB_ICONINFORMATION;
  ShowMessageBox(nullptr, text, Title().c_str(), MB_OK | icon);
}

int CSetupApp::Refuse(const SetupSwitches& switches) {
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Error, L"", texts::kRefusalBox);
  // No owner and no caption of ours: the system's default title, as for any refusal
  // that comes before the program has a window.
  if (boxesShown_) ShowMessageBox(nullptr, texts::kRefusalBox, nullptr, MB_OK | MB_ICONERROR);
  return switches.Reported() ? exit_code::kBusy : 0;
}

// The agreement counts as accepted by the administrator who runs setup this way.
int CSetupApp::RunQuiet(const std::wstring& packagePath) {
  CQuietHost host(log_.IsOpen() ? &log_ : nullptr, packagePath);
  const ProgressWatch watch(host.State().progress);
  CInstallRun run;
  run.Run(host);
  return host.ExitCodeFor(ProcessEnd::Normal);
}

// Reads what the run reads and writes nothing but the report: to the log when there is
// one, to the desktop unless quiet.
int CSetupApp::RunPlan(const SetupSwitches& switches, const SetupState& folders) {
  const InstallPlan plan = PlanInstallation({folders.packagePath, folders.workFolder, folders.systemDrive});
  const std::wstring report = FormatPlanReport(plan);
  if (log_.IsOpen()) log_.WriteStatusItem(report);
  // The wizard never puts back what it replaced before a failure.
  const int code = PlanExitCode(plan, switches.Unattended() && kUnattendedRunPutsBack);
  g_resultMeaning = L"plan only, nothing changed: the run would end with exit code " + std::to_wstring(code) +
                    L" (" +
                    (plan.outcome == PlanOutcome::AlreadyInstalled ? L"already installed"
                     : code == exit_code::kInstalled               ? L"installed"
                                                                   : ExitCodeMeaning(code)) +
                    L")";
  if (boxesShown_) ui::ShowPlanReport(report, Title(), code == exit_code::kInstalled);
  return code;
}

int CSetupApp::RunWizard(bool passive, const std::wstring& packagePath) {
  RegisterCommonControls();
  ui::CSetupDlg dialog(nullptr, log_.IsOpen() ? &log_ : nullptr, passive);
  dialog.State().packagePath = packagePath;
  const ProgressWatch watch(dialog.State().progress);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return dialog.ExitCodeFor(ProcessEnd::Normal);
}
