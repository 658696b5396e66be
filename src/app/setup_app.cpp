#include "app/setup_app.h"

#include "app/instance_mutex.h"
#include "app/quiet_host.h"
#include "core/user_texts.h"
#include "host/message_box.h"
#include "host/system.h"
#include "install/damage_warning.h"
#include "install/extract_package.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "install/work_folder.h"
#include "ui/plan_report_dlg.h"
#include "ui/setup_dlg.h"


BOOL CSetupApp::InitInstance() {
  SetupSwitches switches = ParseSetupSwitches(host::CommandLineArguments());
  if (switches.quiet) {
    // Nobody is there to click the system's own boxes either: a drive without its medium
    // (the log's, say) fails the call instead of asking, and a crash ends the process
    // instead of waiting.
    ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }
  // Neither dialog hosts an ActiveX control, so there is no control container to set up.
  CInstanceMutex mutex;
  const bool refused = mutex.AnotherInstanceRunning();
  // A copy that is already running holds its log open: started again with the same
  // command line (a deployment tool's retry), this copy is refused, not failed on the log.
  if (switches.logPath && !log_.Open(*switches.logPath) && switches.error == SwitchError::None && !refused) {
    // An administrator who asked for a log and would get none: nothing is installed.
    switches.error = SwitchError::LogNotWritable;
    switches.offending = *switches.logPath;
  }
  if (switches.error != SwitchError::None || switches.help) {
    ReportUsage(switches);
    exitCode_ = switches.error != SwitchError::None ? exit_code::kCommandLineError : exit_code::kInstalled;
    return FALSE;
  }
  SetDamageWarningOutput(log_.IsOpen() ? &log_ : nullptr, !switches.quiet);

  if (refused) {
    exitCode_ = Refuse(switches);
  } else if (switches.plan) {
    exitCode_ = RunPlan(switches);
  } else if (switches.quiet) {
    exitCode_ = RunQuiet();
  } else {
    exitCode_ = RunWizard();
  }
  // The mutex handle is closed here, on the refusal path too. The wizard can also end
  // the process from inside its modal loop; the system then closes the handle.
  return FALSE;
}

void CSetupApp::ReportUsage(const SetupSwitches& switches) {
  const std::wstring text = UsageText(switches);
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Usage, L"", text);
  if (switches.quiet) return;
  const UINT icon = switches.error != SwitchError::None ? MB_ICONERROR : MB_ICONINFORMATION;
  ShowMessageBox(nullptr, text, Title().c_str(), MB_OK | icon);
}

int CSetupApp::Refuse(const SetupSwitches& switches) {
  if (log_.IsOpen()) log_.WriteBox(BoxKind::Error, L"", texts::kRefusalBox);
  // No owner and no caption of ours: the system's default title, as for any refusal
  // that comes before the program has a window.
  if (!switches.quiet) ShowMessageBox(nullptr, texts::kRefusalBox, nullptr, MB_OK | MB_ICONERROR);
  return switches.Reported() ? exit_code::kRefused : 0;
}

// The agreement counts as accepted by the administrator who runs setup this way.
int CSetupApp::RunQuiet() {
  CQuietHost host(log_.IsOpen() ? &log_ : nullptr);
  CInstallRun run;
  run.Run(host);
  return host.ExitCodeFor(ProcessEnd::Normal);
}

// Reads what the run reads and writes nothing but the report: to the log when there is
// one, to the desktop unless quiet.
int CSetupApp::RunPlan(const SetupSwitches& switches) {
  SetupState state;
  QuerySetupFolders(state);
  const InstallPlan plan = PlanInstallation({kPackageName, state.workFolder, state.systemDrive});
  const std::wstring report = FormatPlanReport(plan);
  if (log_.IsOpen()) log_.WriteStatusItem(report);
  const int code = PlanExitCode(plan);
  if (!switches.quiet) ui::ShowPlanReport(report, Title(), code == exit_code::kInstalled);
  return code;
}

int CSetupApp::RunWizard() {
  RegisterCommonControls();
  ui::CSetupDlg dialog(nullptr, log_.IsOpen() ? &log_ : nullptr);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return dialog.ExitCodeFor(ProcessEnd::Normal);
}
