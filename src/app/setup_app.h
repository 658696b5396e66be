#pragma once
// The application object: reads the switches, refuses to run beside the product (or
// another copy of setup), otherwise runs the wizard modally (by itself with /passive),
// or the installation without any window when /quiet is given, and lets the process end.

#include "core/setup_switches.h"
#include "install/setup_host.h"
#include "install/setup_log.h"
#include "ui/win_app.h"

#include <vector>

class CSetupApp : public ui::CWinApp {
 public:
  CSetupApp() = default;
  ~CSetupApp() override = default;
  BOOL InitInstance() override;
  int ExitInstance() override { return exitCode_; }

 private:
  // The log the switches ask for: the one named, else, unattended, the default one in
  // the temporary folder, which also takes the usage error of a named log that cannot
  // be used. A refused copy only adds to a log, never empties one.
  void OpenLog(SetupSwitches& switches, bool refused);
  // The marked lines before the first status item: what support asks first.
  void WriteLogHeader(const SetupSwitches& switches, const SetupState& folders, const std::vector<std::wstring>& looked);
  // The usage box, or in a quiet run its lines in the log alone.
  void ReportUsage(const SetupSwitches& switches);
  // The refusal box (logged when there is a log); its exit code.
  int Refuse(const SetupSwitches& switches);
  int RunQuiet(const std::wstring& packagePath);
  // The pre-flight in place of the installation; its predicted exit code.
  int RunPlan(const SetupSwitches& switches, const SetupState& folders);
  int RunWizard(bool passive, const std::wstring& packagePath);

  // A member of the application object, which outlives every exit-time handler: the
  // damage warning writes to it while the process ends.
  CSetupLog log_;
  int exitCode_ = 0;
  // False for an unattended run, and where no one can see a box at all.
  bool boxesShown_ = true;
  // Set when the default log could not go to the temporary folder: why, and where it went.
  std::wstring logFolderNote_;
};
