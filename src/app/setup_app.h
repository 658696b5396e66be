#pragma once
// The application object: reads the switches, refuses to run beside the product (or
// another copy of setup), otherwise runs the wizard modally, or the installation without
// any window when /quiet is given, and lets the process end.

#include "core/setup_switches.h"
#include "install/setup_log.h"
#include "ui/win_app.h"

class CSetupApp : public ui::CWinApp {
 public:
  CSetupApp() = default;
  ~CSetupApp() override = default;
  BOOL InitInstance() override;
  int ExitInstance() override { return exitCode_; }

 private:
  // The usage box, or in a quiet run its lines in the log alone.
  void ReportUsage(const SetupSwitches& switches);
  // The refusal box (logged when there is a log); its exit code.
  int Refuse(const SetupSwitches& switches);
  int RunQuiet();
  // The pre-flight in place of the installation; its predicted exit code.
  int RunPlan(const SetupSwitches& switches);
  int RunWizard();

  // A member of the application object, which outlives every exit-time handler: the
  // damage warning writes to it while the process ends.
  CSetupLog log_;
  int exitCode_ = 0;
};
