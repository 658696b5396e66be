#include "app/setup_app.h"

#include "app/instance_mutex.h"
#include "host/message_box.h"
#include "ui/setup_dlg.h"

BOOL CSetupApp::InitInstance() {
  // Neither dialog hosts an ActiveX control, so there is no control container to set up.
  CInstanceMutex mutex;
  if (mutex.AnotherInstanceRunning()) {
    // No owner and no caption of ours: the system's default title, as for any refusal
    // that comes before the program has a window.
    ShowMessageBox(nullptr, L"Close Pelvaro before running setup!", nullptr, MB_OK | MB_ICONERROR);
  } else {
    RegisterCommonControls();
    ui::CSetupDlg dialog(nullptr);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  // The mutex handle is closed here, on the refusal path too. The wizard can also end
  // the process from inside its modal loop; the system then closes the handle.
  return FALSE;
}
