#include "ui/setup_dlg.h"

#include <vector>

#include "core/user_texts.h"
#include "host/exit.h"
#include "install/damage_warning.h"
#include "install/install_run.h"
#include "install/work_folder.h"
#include "ui/about_dlg.h"
#include "ui/agreement.h"
#include "ui/icon_origin.h"
#include "ui/resource.h"

namespace ui {

namespace {

// What the user sees of one control in one phase. A hidden control keeps whatever
// enabled state it had.
struct Look {
  bool shown;
  bool enabled;
  const wchar_t* text;  // null: the text stays as it is
};
constexpr Look S{true, true, nullptr};   // shown
constexpr Look D{true, false, nullptr};  // shown, disabled
constexpr Look H{false, true, nullptr};  // hidden

// Every control the wizard changes, in each phase. Rows are in the order in which a
// phase change works through them: a page switch sets the caption of No/Cancel first
// and then the page's controls; the final state shows Close, hides No/Cancel and then
// disables Install. Which page is up follows from these controls alone; the dialog
// keeps no page number.
struct PhaseRow {
  int id;
  Look look[4];  // indexed by CSetupDlg::Phase
};
constexpr PhaseRow kPhaseTable[] = {
    //                    agreement          install                running                final
    {IDC_CLOSE,         {H,                 H,                      H,                     S}},
    {IDC_NO_CANCEL,     {{true, true, L"No"}, {true, true, L"Cancel"}, {true, false, L"Cancel"}, H}},
    {IDC_AGREEMENT,     {S,                 H,                      H,                     H}},
    {IDC_YES,           {S,                 H,                      H,                     H}},
    {IDC_WELCOME,       {S,                 H,                      H,                     H}},
    {IDC_LICENSE_LABEL, {S,                 H,                      H,                     H}},
    {IDC_QUESTION,      {S,                 H,                      H,                     H}},
    {IDC_INSTALL,       {H,                 S,                      S,                     D}},
    {IDC_BACK,          {D,                 S,                      D,                     D}},
    {IDC_STATUS,        {H,                 S,                      S,                     S}},
    {IDC_STATUS_LABEL,  {H,                 S,                      S,                     S}},
};

// Changes only what differs, so that each phase change makes exactly the changes that
// its order above describes.
void Apply(HWND control, const Look& look) {
  if (look.text && ControlText(control) != look.text) ::SetWindowTextW(control, look.text);
  const bool shown = (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != look.shown) ::ShowWindow(control, look.shown ? SW_SHOW : SW_HIDE);
  if (look.shown && (::IsWindowEnabled(control) != FALSE) != look.enabled) ::EnableWindow(control, look.enabled);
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

// The banner's art, drawn at 1x, 1.5x and 2x of its 96-DPI size.
constexpr UINT kBannerArt[] = {IDB_BANNER, IDB_BANNER_150, IDB_BANNER_200};

HWND FindBanner(HWND dialog) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) return child;
  }
  return nullptr;
}

// The banner `width` pixels wide, from the art of the smallest size that is at least as
// wide (or the largest), scaled alike in both directions. Making art smaller keeps it
// sharp, where enlarging the 1x art would not; at 96, 144 and 192 DPI the art fits as
// drawn.
HBITMAP BannerBitmap(int width) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HBITMAP art = nullptr;
  BITMAP info{};
  for (UINT id : kBannerArt) {
    HBITMAP candidate = static_cast<HBITMAP>(
        ::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!candidate) continue;
    if (art) ::DeleteObject(art);
    art = candidate;
    ::GetObjectW(art, sizeof(info), &info);
    if (info.bmWidth >= width) break;
  }
  if (!art || info.bmWidth == width) return art;

  const int height = ::MulDiv(info.bmHeight, width, info.bmWidth);
  HDC screen = ::GetDC(nullptr);
  HDC from = ::CreateCompatibleDC(screen);
  HDC to = ::CreateCompatibleDC(screen);
  HBITMAP sized = ::CreateCompatibleBitmap(screen, width, height);
  if (sized) {
    HGDIOBJ oldFrom = ::SelectObject(from, art);
    HGDIOBJ oldTo = ::SelectObject(to, sized);
    ::SetStretchBltMode(to, HALFTONE);
    ::SetBrushOrgEx(to, 0, 0, nullptr);
    ::StretchBlt(to, 0, 0, width, height, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    ::SelectObject(from, oldFrom);
    ::SelectObject(to, oldTo);
  }
  ::DeleteDC(from);
  ::DeleteDC(to);
  ::ReleaseDC(nullptr, screen);
  if (!sized) return art;
  ::DeleteObject(art);
  return sized;
}

// Status items go into the box, and the box is scrolled and painted, at most once in
// this time. Painting every item (the scroll bar is drawn as soon as its range grows)
// cost about 10 ms a line under Wine, and a paint of the whole box still costs some
// 4 ms, a tenth of a 2,000-command run at 50 ms frames. A change that comes within a
// tenth of a second is taken as immediate, so at ten frames a second the box still
// reads as live, at half the painting.
constexpr ULONGLONG kFrameMs = 100;

}  // namespace

CSetupDlg::CSetupDlg(HWND parent, CSetupLog* log, bool passive)
    : CDialog(IDD_PATCHSETUP_DIALOG, parent),
      icon_(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      log_(log),
      passive_(passive) {}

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

  FitBanner();

  ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

  QuerySetupFolders(state_);
  state_.agreementText += JoinAgreementPieces();

  // The default limit (about 32,000 characters) would stop the status box's appends
  // long before a large log ends; it does not apply to reading, and the boxes are
  // read-only, so lifting it changes nothing the user can do.
  statusBox_ = GetDlgItem(IDC_STATUS);
  ::SendMessageW(statusBox_, EM_SETLIMITTEXT, 0, 0);
  ::SendMessageW(GetDlgItem(IDC_AGREEMENT), EM_SETLIMITTEXT, 0, 0);

  UpdateData(false);
  SetDamageWarningOwner(GetSafeHwnd());
  if (passive_) {
    // Posted, not called: the window is up and painted before the run holds the thread.
    ShowInstallPage();
    PostClick(IDC_INSTALL);
  }
  return TRUE;
}

void CSetupDlg::PostClick(int id) {
  ::PostMessageW(GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(id)));
}

CSetupDlg::~CSetupDlg() {
  if (banner_) ::DeleteObject(banner_);
}

void CSetupDlg::FitBanner() {
  // The template's fonts grow with the display's scaling, and the dialog with them;
  // a bitmap keeps its pixels. The banner must still span the dialog's width.
  HWND control = FindBanner(GetSafeHwnd());
  if (!control) return;
  RECT client;
  ::GetClientRect(GetSafeHwnd(), &client);
  if (client.right <= 0) return;
  HBITMAP fitted = BannerBitmap(client.right);
  if (!fitted) return;
  HBITMAP old = reinterpret_cast<HBITMAP>(
      ::SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(fitted)));
  // The control made the template's bitmap itself; the one it hands back is ours now.
  if (old && old != banner_) ::DeleteObject(old);
  if (banner_) ::DeleteObject(banner_);
  banner_ = fitted;
  BITMAP size{};
  ::GetObjectW(fitted, sizeof(size), &size);
  ::SetWindowPos(control, nullptr, 0, 0, size.bmWidth, size.bmHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CSetupDlg::OnDestroy() {
  // An exit-time box must never be given a window that no longer exists.
  if (DamageWarningOwner() == GetSafeHwnd()) SetDamageWarningOwner(nullptr);
}

void CSetupDlg::EnterPhase(Phase phase) {
  for (const PhaseRow& row : kPhaseTable) Apply(GetDlgItem(row.id), row.look[static_cast<int>(phase)]);
  if (phase == Phase::Running) return;
  if (phase != Phase::Final) {
    UpdateData(false);
    return;
  }
  // The boxes already hold their members unless the box cut the log; rewriting the log
  // of a long run would lay out every line of it once more.
  UpdateChangedData();
  ScrollStatusToEnd();
}

void CSetupDlg::ShowInstallPage() { EnterPhase(Phase::Install); }

void CSetupDlg::ShowAgreementPage() { EnterPhase(Phase::Agreement); }

void CSetupDlg::OnInstall() {
  // The final state disables Install for good; a click message that still arrives (sent
  // by another program, say) must not start a second run.
  HWND install = GetDlgItem(IDC_INSTALL);
  if (!::IsWindowVisible(install) || !::IsWindowEnabled(install)) return;
  // Windows hands the messages that other programs send to this window to the thread
  // inside the pump below, so the dialog's handlers can be reached while the run holds
  // the thread. Until it has returned, they drop what reaches them.
  runInProgress_ = true;
  struct RunEnds {
    bool& flag;
    ~RunEnds() { flag = false; }
  } runEnds{runInProgress_};
  CInstallRun run;
  run.Run(*this);
}

void CSetupDlg::OnCancel() {
  int answer = MessageBox(texts::kAbortQuestion, texts::kAbortQuestionCaption,
                          MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) ExitWithCode(ExitCodeFor(ProcessEnd::Normal));
}

void CSetupDlg::ShowStatus(const std::wstring& item) {
  if (log_) log_->WriteStatusItem(item + L"\r\n");
  statusPending_ = true;
  KeepResponsive();
}

void CSetupDlg::KeepResponsive() {
  const ULONGLONG now = ::GetTickCount64();
  if (lastFrame_ != 0 && now - lastFrame_ < kFrameMs) return;
  lastFrame_ = now;
  ShowStatusFrame();
  PumpWhileRunning();
}

void CSetupDlg::ShowStatusFrame() {
  if (!statusPending_) return;
  statusPending_ = false;
  // Rewriting the whole log costs time that grows with the log, and so, under Wine,
  // does every insertion into an edit control that holds many lines: the items of a
  // frame go in as one. The box holds the log up to its own length; whenever it is not
  // in step with the log (it cut the text, say), it gets the whole Setup state instead.
  const std::wstring& log = state_.statusLog.Text();
  HWND box = statusBox_;
  const size_t before = static_cast<size_t>(::SendMessageW(box, WM_GETTEXTLENGTH, 0, 0));
  // A hidden box draws nothing anyway, and giving it its visible bit back would show it.
  const bool drawn = (::GetWindowLongW(box, GWL_STYLE) & WS_VISIBLE) != 0;
  // The default handling of WM_SETREDRAW (not the edit control's own, which still draws
  // its scroll bar) takes the box's visible bit away for the insertion: an edit control
  // that is drawable lays out, scrolls and draws what goes in, line by line.
  if (drawn) ::DefWindowProcW(box, WM_SETREDRAW, FALSE, 0);
  bool appended = false;
  if (before < log.size()) {
    ::SendMessageW(box, EM_SETSEL, before, before);
    ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ShownText(log.substr(before)).c_str()));
    appended = static_cast<size_t>(::SendMessageW(box, WM_GETTEXTLENGTH, 0, 0)) == log.size();
  }
  if (!appended && before != log.size()) UpdateData(false);
  if (drawn) ::DefWindowProcW(box, WM_SETREDRAW, TRUE, 0);
  ScrollStatusToEnd();
  if (drawn) ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
}

void CSetupDlg::PaintNow() {
  ShowStatusFrame();
  ::RedrawWindow(GetSafeHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  lastFrame_ = ::GetTickCount64();
}

void CSetupDlg::ScrollStatusToEnd() {
  const WPARAM n = state_.statusLog.Text().size();
  ::SendMessageW(statusBox_, EM_SETSEL, n, static_cast<LPARAM>(n));
  ::SendMessageW(statusBox_, EM_SCROLLCARET, 0, 0);
}

void CSetupDlg::LogNote(const std::wstring& text) {
  if (log_) log_->WriteMarked(L"note", text);
}

void CSetupDlg::LogDetail(const std::wstring& text) {
  if (log_) log_->WriteDetail(text);
}

void CSetupDlg::ErrorBox(const std::wstring& text) {
  // Logged first: the box may be the last thing the process does.
  if (log_) log_->WriteBox(BoxKind::Error, L"", text);
  // The items that lead up to the box are on the screen while it waits.
  PaintNow();
  // Nobody would click it: the process ends as the quiet run's does.
  if (passive_) return;
  MessageBox(text, nullptr, MB_OK | MB_ICONERROR);
}

int CSetupDlg::ExitCodeFor(ProcessEnd end) {
  return log_ || passive_ ? ReportedExitCode(state_.progress, end) : ISetupHost::ExitCodeFor(end);
}

void CSetupDlg::OnRunStart() { EnterPhase(Phase::Running); }

void CSetupDlg::OnFinalState() {
  ShowStatusFrame();  // the box holds the whole log before the final push compares it
  EnterPhase(Phase::Final);
  PaintNow();
  // Handled once the run has returned to the message loop: Close, as a user would.
  if (passive_) PostClick(IDC_CLOSE);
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
    case WM_CLOSE:
      // The system would post IDCANCEL, which arrives once the run is done and asks
      // the abort question about a run nobody asked to abort by then.
      handled = runInProgress_;
      return 0;
    case WM_SYSCOMMAND:
      // The About box and the menu's Close; moving and the like stay the system's.
      if (runInProgress_ && ((wParam & 0xFFF0) == IDM_ABOUTBOX || (wParam & 0xFFF0) == SC_CLOSE)) {
        handled = true;
        return 0;
      }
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
