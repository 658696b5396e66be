#pragma once
// The unattended run's stand-in for the wizard: the same installation, with no window.
// Status items go to the support log (when there is one), error boxes too, marked, and
// nothing ever waits for a click.

#include "install/setup_host.h"
#include "install/setup_log.h"

class CQuietHost : public ISetupHost {
 public:
  // log may be null: a quiet run whose log cannot be opened reports through its exit
  // code alone. packagePath: the package the run extracts.
  CQuietHost(CSetupLog* log, const std::wstring& packagePath);

  SetupState& State() override { return state_; }
  void ErrorBox(const std::wstring& text) override;
  void OnRunStart() override {}
  void OnFinalState() override {}
  int ExitCodeFor(ProcessEnd end) override { return ReportedExitCode(state_.progress, end); }
  // No window to keep painting.
  void KeepResponsive() override {}
  void LogNote(const std::wstring& text) override;
  void LogDetail(const std::wstring& text) override;

 protected:
  void ShowStatus(const std::wstring& item) override;

 private:
  SetupState state_;
  CSetupLog* log_;
};
