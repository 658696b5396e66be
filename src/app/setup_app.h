#pragma once
// The application object: refuses to run beside the product (or another copy of setup),
// otherwise runs the wizard modally and lets the process end.

#include "ui/win_app.h"

class CSetupApp : public ui::CWinApp {
 public:
  CSetupApp() = default;
  ~CSetupApp() override = default;
  BOOL InitInstance() override;
};
