#include "app/setup_app.h"

#include "app/instance_mutex.h"
#include "app/quiet_host.h"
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

// Registered before anything can arm the damage warning, so that it runs after that
// warning's handler: the result is the log's last line on every end of the process.
int __cdecl WriteResultAtExit() {
  if (g_resultLog) g_resultLog->WriteResult(NotedExitCode());
  return 0;
}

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

std::wstring PackageDescription(const std::wstring& path, bool found) {
  if (!found) return L"not found";
  try {
    const std::unique_ptr<zip::IZipSource> source = host::OpenZipSource(path);
    return L"SHA-256 " + text::FromSingleByte(host::PackageSha256(*source));
  } catch (const CFileException& e) {
    return L"cannot be read: " + e.ErrorMessage();
  }
}

}  // namespace

BOOL CSetupApp::InitInstance() {
  SetupSwitches switches = ParseSetupSwitches(host::CommandLineArguments());
  if (switches.Unattended()) {
    // Nobody is there to click the system's own boxes either: a drive without its medium
    // (the log's, say) fails the call instead of asking, and a crash ends the process
    // instead of waiting.
    ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }
  // Neither dialog hosts an ActiveX control, so there is no control container to set up.
  CInstanceMutex mutex;
  const bool refused = mutex.AnotherInstanceRunning();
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
    exitCode_ = switches.error != SwitchError::None ? exit_code::kCommandLineError : exit_code::kInstalled;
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
  if (switches.logPath) {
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
  if (log_.IsOpen() || !switches.Unattended()) return;
  if (const auto temp = host::GetTempFolder()) {
    std::wstring folder = *temp;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    log_.Open(folder + L"PelvaroPatch-" + host::LocalTime().compact + L".log", mode);
  }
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
    const bool found = GetPathKind(looked.front()) == PathKind::File;
    log_.WriteHeaderLine(L"package", looked.front() + L", " + PackageDescription(looked.front(), found));
  } else {
    std::wstring places;
    for (const std::wstring& place : looked) places += (places.empty() ? L"" : L", ") + place;
    log_.WriteHeaderLine(L"package", L"not found, looked at " + places);
  }
  log_.WriteHeaderLine(L"account", host::AccountName() + (host::ProcessIsElevated() ? L", elevated" : L", not elevated"));
  const auto temp = host::GetTempFolder();
  log_.WriteHeaderLine(L"temp folder", temp ? *temp : L"cannot be read");
  log_.WriteHeaderLine(L"work folder", folders.workFolder);
  if (!switches.restartSwitch.empty())
    log_.WriteHeaderLine(L"restart", switches.restartSwitch + L" accepted: setup never restarts the machine");
  for (const std::wstring& argument : switches.ignored) log_.WriteHeaderLine(L"ignored argument", argument);
}

void CSetupApp::ReportUsage(const SetupSwitches& switches) {
  const std::wstring text = UsageText(switches);
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Usage, L"", text);
  if (switches.Unattended()) return;
  const UINT icon = switches.error != SwitchError::None ? MB_ICONERROR : MB_ICONINFORMATION;
  ShowMessageBox(nullptr, text, Title().c_str(), MB_OK | icon);
}

int CSetupApp::Refuse(const SetupSwitches& switches) {
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Error, L"", texts::kRefusalBox);
  // No owner and no caption of ours: the system's default title, as for any refusal
  // that comes before the program has a window.
  if (!switches.Unattended()) ShowMessageBox(nullptr, texts::kRefusalBox, nullptr, MB_OK | MB_ICONERROR);
  return switches.Reported() ? exit_code::kRefused : 0;
}

// The agreement counts as accepted by the administrator who runs setup this way.
int CSetupApp::RunQuiet(const std::wstring& packagePath) {
  CQuietHost host(log_.IsOpen() ? &log_ : nullptr, packagePath);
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
  const int code = PlanExitCode(plan);
  if (!switches.Unattended()) ui::ShowPlanReport(report, Title(), code == exit_code::kInstalled);
  return code;
}

int CSetupApp::RunWizard(bool passive, const std::wstring& packagePath) {
  RegisterCommonControls();
  ui::CSetupDlg dialog(nullptr, log_.IsOpen() ? &log_ : nullptr, passive);
  dialog.State().packagePath = packagePath;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return dialog.ExitCodeFor(ProcessEnd::Normal);
}
