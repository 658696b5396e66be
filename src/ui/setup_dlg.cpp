#include "ui/setup_dlg.h"

#include <vector>

#include "host/exit.h"
#include "install/damage_warning.h"
#include "install/install_run.h"
#include "ui/about_dlg.h"
#include "ui/agreement.h"
#include "ui/resource.h"
#include "ui/system_folders.h"

namespace ui {

namespace {

enum class Change { Show, Hide, Enable, Disable };

// The controls that a page switch changes, in the order it changes them. Which page is
// up follows from these controls alone; the dialog keeps no page number.
struct PageStep {
  int id;
  Change toInstall;
  Change toAgreement;
};
constexpr PageStep kPageSteps[] = {
    {IDC_AGREEMENT, Change::Hide, Change::Show},
    {IDC_YES, Change::Hide, Change::Show},
    {IDC_WELCOME, Change::Hide, Change::Show},
    {IDC_LICENSE_LABEL, Change::Hide, Change::Show},
    {IDC_QUESTION, Change::Hide, Change::Show},
    {IDC_INSTALL, Change::Show, Change::Hide},
    {IDC_BACK, Change::Enable, Change::Disable},
    {IDC_STATUS, Change::Show, Change::Hide},
    {IDC_STATUS_LABEL, Change::Show, Change::Hide},
};

void Apply(HWND control, Change change) {
  switch (change) {
    case Change::Show: ::ShowWindow(control, SW_SHOW); break;
    case Change::Hide: ::ShowWindow(control, SW_HIDE); break;
    case Change::Enable: ::EnableWindow(control, TRUE); break;
    case Change::Disable: ::EnableWindow(control, FALSE); break;
  }
}

// While the run holds the thread: repaint, so that the window shows each status line
// and never looks hung, but drop every key and click, so that nothing is operated
// before the run is done. Other posted messages wait for the dialog's own loop.
void PumpWhileRunning() {
  constexpr UINT kInput[][2] = {
      {WM_KEYFIRST, WM_KEYLAST},
      {WM_MOUSEFIRST, WM_MOUSELAST},
      {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
  };
  MSG msg;
  for (const auto& range : kInput) {
    while (::PeekMessageW(&msg, nullptr, range[0], range[1], PM_REMOVE)) {
    }
  }
  // Bounded: a window that never validates would otherwise keep us here for good.
  for (int i = 0; i < 64 && ::PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) {
    ::DispatchMessageW(&msg);
  }
}

// Each status item goes into the box and is scrolled to at once, but the box is painted
// at most once in this time: painting every item (the scroll bar is drawn as soon as
// its range grows) cost about 10 ms a line under Wine, while a frame of this length
// still shows each item to the eye as it comes.
constexpr ULONGLONG kFrameMs = 50;

}  // namespace

CSetupDlg::CSetupDlg(HWND parent)
    : CDialog(IDD_PATCHSETUP_DIALOG, parent),
      icon_(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

std::span<const CDialog::CommandEntry> CSetupDlg::CommandTable() const {
  using Handler = void (CDialog::*)();
  static const CommandEntry table[] = {
      {IDC_BACK, static_cast<Handler>(&CSetupDlg::ShowAgreementPage)},
      {IDC_YES, static_cast<Handler>(&CSetupDlg::ShowInstallPage)},
      {IDC_INSTALL, static_cast<Handler>(&CSetupDlg::OnInstall)},
      {IDC_NO_CANCEL, static_cast<Handler>(&CSetupDlg::OnCancel)},
      {IDC_CLOSE, static_cast<Handler>(&CSetupDlg::OnClose)},
  };
  return table;
}

void CSetupDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_AGREEMENT, state_.agreementText);
  DDX_Text(pDX, IDC_STATUS, state_.statusLog.Text());
}

BOOL CSetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (HMENU menu = ::GetSystemMenu(GetSafeHwnd(), FALSE)) {
    wchar_t* text = nullptr;
    // With a zero length LoadString hands out a read-only pointer to the resource text.
    int length = ::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX,
                               reinterpret_cast<wchar_t*>(&text), 0);
    if (length > 0 && text) {
      std::wstring entry(text, static_cast<size_t>(length));
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, entry.c_str());
    }
  }

  ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  state_.systemDrive = QuerySystemDrive();
  state_.workFolder = QueryWorkFolder();
  state_.agreementText += JoinAgreementPieces();

  // The default limit (about 32,000 characters) would stop the status box's appends
  // long before a large log ends; it does not apply to reading, and the boxes are
  // read-only, so lifting it changes nothing the user can do.
  ::SendMessageW(GetDlgItem(IDC_STATUS), EM_SETLIMITTEXT, 0, 0);
  ::SendMessageW(GetDlgItem(IDC_AGREEMENT), EM_SETLIMITTEXT, 0, 0);

  UpdateData(false);
  SetDamageWarningOwner(GetSafeHwnd());
  return TRUE;
}

void CSetupDlg::OnDestroy() {
  // An exit-time box must never be given a window that no longer exists.
  if (DamageWarningOwner() == GetSafeHwnd()) SetDamageWarningOwner(nullptr);
}

void CSetupDlg::ShowInstallPage() {
  ::SetDlgItemTextW(GetSafeHwnd(), IDC_NO_CANCEL, L"Cancel");
  for (const PageStep& step : kPageSteps) Apply(GetDlgItem(step.id), step.toInstall);
  UpdateData(false);
}

void CSetupDlg::ShowAgreementPage() {
  ::SetDlgItemTextW(GetSafeHwnd(), IDC_NO_CANCEL, L"No");
  for (const PageStep& step : kPageSteps) Apply(GetDlgItem(step.id), step.toAgreement);
  UpdateData(false);
}

void CSetupDlg::OnInstall() {
  // The final state disables Install for good; a click message that still arrives (sent
  // by another program, say) must not start a second run.
  HWND install = GetDlgItem(IDC_INSTALL);
  if (!::IsWindowVisible(install) || !::IsWindowEnabled(install)) return;
  CInstallRun run;
  run.Run(*this);
}

void CSetupDlg::OnCancel() {
  int answer = MessageBox(L"Do you want to abort Patch installation?", L"Patch setup",
                          MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) ExitWithCode(0);
}

void CSetupDlg::ShowStatus(const std::wstring& item) {
  // Rewriting the whole log on every line costs time that grows with the log. Appending
  // just the new text leaves the box with exactly the same text; whenever the box is
  // not in step with the log (it was never pushed, or it cut the text), it gets the
  // whole Setup state instead.
  const std::wstring& log = state_.statusLog.Text();
  const std::wstring added = item + L"\r\n";
  HWND box = GetDlgItem(IDC_STATUS);
  // The box draws nothing while it changes: the default handling of WM_SETREDRAW (not the
  // edit control's own, which still draws its scroll bar) takes its visible bit away for
  // these few calls, and the next frame paints it whole.
  ::DefWindowProcW(box, WM_SETREDRAW, FALSE, 0);
  const size_t before = static_cast<size_t>(::SendMessageW(box, WM_GETTEXTLENGTH, 0, 0));
  bool appended = false;
  if (before + added.size() == log.size()) {
    ::SendMessageW(box, EM_SETSEL, before, before);
    ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
    appended = static_cast<size_t>(::SendMessageW(box, WM_GETTEXTLENGTH, 0, 0)) == log.size();
  }
  if (!appended) UpdateData(false);
  ScrollStatusToEnd();
  ::DefWindowProcW(box, WM_SETREDRAW, TRUE, 0);
  statusUnpainted_ = true;

  KeepResponsive();
}

void CSetupDlg::KeepResponsive() {
  const ULONGLONG now = ::GetTickCount64();
  if (lastFrame_ != 0 && now - lastFrame_ < kFrameMs) return;
  lastFrame_ = now;
  InvalidateStatus();
  PumpWhileRunning();
}

void CSetupDlg::InvalidateStatus() {
  if (!statusUnpainted_) return;
  statusUnpainted_ = false;
  ::RedrawWindow(GetDlgItem(IDC_STATUS), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
}

void CSetupDlg::PaintNow() {
  InvalidateStatus();
  ::RedrawWindow(GetSafeHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  lastFrame_ = ::GetTickCount64();
}

void CSetupDlg::ScrollStatusToEnd() {
  HWND box = GetDlgItem(IDC_STATUS);
  const WPARAM n = state_.statusLog.Text().size();
  ::SendMessageW(box, EM_SETSEL, n, static_cast<LPARAM>(n));
  ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

void CSetupDlg::ErrorBox(const std::wstring& text) {
  // The items that lead up to the box are on the screen while it waits.
  PaintNow();
  MessageBox(text, nullptr, MB_OK | MB_ICONERROR);
}

void CSetupDlg::OnRunStart() {
  ::EnableWindow(GetDlgItem(IDC_BACK), FALSE);
  ::EnableWindow(GetDlgItem(IDC_NO_CANCEL), FALSE);
}

void CSetupDlg::OnFinalState() {
  ::ShowWindow(GetDlgItem(IDC_CLOSE), SW_SHOW);
  ::ShowWindow(GetDlgItem(IDC_NO_CANCEL), SW_HIDE);
  ::EnableWindow(GetDlgItem(IDC_INSTALL), FALSE);
  UpdateData(false);
  ScrollStatusToEnd();
  PaintNow();
}

void CSetupDlg::OnSysCommand(UINT id, LPARAM, bool& handled) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
    handled = true;
  }
}

bool CSetupDlg::OnPaint() {
  if (!::IsIconic(GetSafeHwnd())) return false;
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(GetSafeHwnd(), &paint);
  ::SendMessageW(GetSafeHwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  ::GetClientRect(GetSafeHwnd(), &rect);
  const IconOrigin at = CenteredIconOrigin(rect.right - rect.left, rect.bottom - rect.top, cxIcon, cyIcon);
  ::DrawIcon(dc, at.x, at.y, icon_);
  ::EndPaint(GetSafeHwnd(), &paint);
  return true;
}

INT_PTR CSetupDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam, handled);
      return 0;
    case WM_PAINT:
      handled = OnPaint();
      return 0;
    case WM_QUERYDRAGICON:
      handled = true;
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default:
      return CDialog::OnMessage(message, wParam, lParam, handled);
  }
}

}  // namespace ui
