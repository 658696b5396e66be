#pragma once
// The wizard: one fixed dialog with an agreement page and an install page. The pages are
// sets of controls on the one template; a page switch shows, hides, enables and disables
// them. The wizard owns the Setup state and carries out what the installation run asks
// of it.

#include "install/setup_host.h"
#include "install/setup_log.h"
#include "ui/dialog.h"

namespace ui {

class CSetupDlg : public CDialog, public ISetupHost {
 public:
  // log: the support log that /log asks for; with it, the exit codes tell an
  // administrator's tool how the run went instead of the wizard's plain 0 and 1.
  // passive: nobody is there to click (/passive): the agreement counts as accepted, the
  // installation starts by itself, a box that would wait for a click goes to the log
  // alone, and the wizard closes itself after the final state.
  explicit CSetupDlg(HWND parent = nullptr, CSetupLog* log = nullptr, bool passive = false);
  ~CSetupDlg() override;

  // ISetupHost
  SetupState& State() override { return state_; }
  void ErrorBox(const std::wstring& text) override;
  void OnRunStart() override;
  void OnFinalState() override;
  int ExitCodeFor(ProcessEnd end) override;
  // At most once a frame: repaint what is pending and drop input (see PumpWhileRunning).
  void KeepResponsive() override;
  void LogNote(const std::wstring& text) override;
  void LogDetail(const std::wstring& text) override;
  void ShowPending() override { PaintNow(); }

  void ShowAgreementPage();
  void ShowInstallPage();

  // The wizard's phases; the controls' looks in each are one table in the source.
  enum class Phase { Agreement, Install, Running, Final };

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  // The abort question; Yes ends the process at once.
  void OnCancel() override;
  std::span<const CommandEntry> CommandTable() const override;
  bool AcceptsCommands() const override { return !runInProgress_; }
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  void OnDestroy() override;

  void OnSysCommand(UINT id, LPARAM lParam, bool& handled);
  bool OnPaint();
  HICON OnQueryDragIcon() const { return icon_; }
  void OnInstall();
  void OnClose() { CDialog::OnOK(); }
  void ShowStatus(const std::wstring& item) override;

 private:
  void EnterPhase(Phase phase);
  // A click of the button as the message loop will deliver it.
  void PostClick(int id);
  void FitBanner();
  void ScrollStatusToEnd();
  // The status items since the last frame put into the box at once, the box scrolled to
  // its end and marked whole for painting. Between frames the box is left alone: the
  // wizard's thread answers no one then, so nothing can see that it lags.
  void ShowStatusFrame();
  // Paints whatever is pending now, not at the next frame.
  void PaintNow();

  SetupState state_;
  HICON icon_;
  CSetupLog* log_;
  bool passive_;
  bool runInProgress_ = false;
  HBITMAP banner_ = nullptr;
  ULONGLONG lastFrame_ = 0;
  bool statusPending_ = false;
  HWND statusBox_ = nullptr;
};

}  // namespace ui
