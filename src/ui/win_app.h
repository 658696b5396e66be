#pragma once
// The application object of the dialog layer: exactly one exists, constructed during
// static initialisation; the start-up code calls its InitInstance.

#include <windows.h>

#include <string>

namespace ui {

class CDialog;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // FALSE: no message loop follows and the process ends.
  virtual BOOL InitInstance() { return FALSE; }
  // The process's exit code after InitInstance (and the message loop, if any).
  virtual int ExitInstance() { return 0; }

  // The executable's file name without its extension: the caption of every box that is
  // given none of its own.
  const std::wstring& Title() const;

  // The window that owns dialogs created without a parent; cleared when its window goes.
  CDialog* m_pMainWnd = nullptr;

 protected:
  // Visual styles and the Common Controls classes for the dialogs that follow.
  static void RegisterCommonControls();

 private:
  mutable std::wstring title_;
};

// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();

// The framework's start-up: InitInstance, a message loop when it returns TRUE, then the
// exit code from ExitInstance.
int AfxWinMain(HINSTANCE instance);

}  // namespace ui
