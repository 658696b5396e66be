#pragma once
// The About box, opened from the wizard's system menu.

#include "ui/dialog.h"
#include "ui/resource.h"

namespace ui {

class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
};

}  // namespace ui
