#include "ui/plan_report_dlg.h"

#include <algorithm>

#include "host/message_box.h"
#include "ui/dialog.h"
#include "ui/resource.h"

namespace ui {

namespace {

// A box grows with its text until it is taller than the screen and its OK button is
// out of reach; a report of a long command list gets the dialog instead.
constexpr std::size_t kBoxLines = 15;

class CPlanReportDlg : public CDialog {
 public:
  explicit CPlanReportDlg(const std::wstring& report) : CDialog(IDD_PLAN_REPORT), report_(report) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetDlgItemTextW(GetSafeHwnd(), IDC_PLAN_REPORT, report_.c_str());
    // Focus on OK, not in the text: a selected report invites typing into it.
    ::SetFocus(GetDlgItem(IDOK));
    return FALSE;
  }

 private:
  const std::wstring& report_;
};

}  // namespace

void ShowPlanReport(const std::wstring& report, const std::wstring& title, bool wouldSucceed) {
  if (static_cast<std::size_t>(std::count(report.begin(), report.end(), L'\n')) <= kBoxLines) {
    ShowMessageBox(nullptr, report, title.c_str(), MB_OK | (wouldSucceed ? MB_ICONINFORMATION : MB_ICONWARNING));
    return;
  }
  CPlanReportDlg(report).DoModal();
}

}  // namespace ui
