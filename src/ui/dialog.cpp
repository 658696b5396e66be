#include "ui/dialog.h"

#include <algorithm>

#include "host/message_box.h"
#include "ui/win_app.h"

namespace ui {

namespace {

// The position a dialog template asks for, in dialog units.
bool TemplateAtOrigin(UINT templateId) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5));
  if (!found) return false;
  const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
  if (!bytes || ::SizeofResource(module, found) < 26) return false;
  const auto word = [bytes](size_t offset) {
    return static_cast<SHORT>(bytes[offset] | (bytes[offset + 1] << 8));
  };
  // DLGTEMPLATEEX begins with version 1 and signature 0xFFFF; DLGTEMPLATE with its style.
  const bool extended = word(0) == 1 && static_cast<WORD>(word(2)) == 0xFFFF;
  const size_t x = extended ? 18 : 10;
  return word(x) == 0 && word(x + 2) == 0;
}

// A template placed at 0, 0 leaves the place to us: over the owner when there is a
// visible one, else in the middle of the work area of the screen it is on.
void CenterOnOwnerOrScreen(HWND dialog) {
  RECT area;
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &info)) return;
    area = info.rcWork;
  }
  RECT rect;
  ::GetWindowRect(dialog, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  // Keep the caption reachable when the owner sits near an edge.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) {
    x = std::max(static_cast<int>(info.rcWork.left), std::min(x, static_cast<int>(info.rcWork.right) - width));
    y = std::max(static_cast<int>(info.rcWork.top), std::min(y, static_cast<int>(info.rcWork.bottom) - height));
  }
  ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::wstring ShownText(std::wstring value) {
  std::replace(value.begin(), value.end(), L'\0', L' ');
  return value;
}

std::wstring ControlText(HWND control) {
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

namespace {

void PushText(CDataExchange* pDX, HWND control, const std::wstring& value) {
  const std::wstring shown = ShownText(value);
  if (pDX->m_onlyChanged && ControlText(control) == shown) return;
  ::SetWindowTextW(control, shown.c_str());
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, const std::wstring& value) {
  if (pDX->m_bSaveAndValidate) return;
  if (HWND control = pDX->m_dialog.GetDlgItem(id)) PushText(pDX, control, value);
}

void DDX_Text(CDataExchange* pDX, int id, std::wstring& value) {
  HWND control = pDX->m_dialog.GetDlgItem(id);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    std::wstring text = ControlText(control);
    // The blanks shown for NULs must not replace the NULs of the member.
    if (text != ShownText(value)) value = std::move(text);
  } else {
    PushText(pDX, control, value);
  }
}

CDialog::CDialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

INT_PTR CDialog::DoModal() {
  HWND owner = parent_;
  if (!owner) {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && app->m_pMainWnd != this) owner = app->m_pMainWnd->GetSafeHwnd();
  }
  return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange dx(*this, saveAndValidate);
  DoDataExchange(&dx);
}

void CDialog::UpdateChangedData() {
  CDataExchange dx(*this, false, true);
  DoDataExchange(&dx);
}

void CDialog::EndDialog(INT_PTR result) { ::EndDialog(hwnd_, result); }

int CDialog::MessageBox(const std::wstring& text, const wchar_t* caption, UINT type) {
  if (!caption) {
    CWinApp* app = AfxGetApp();
    // Without our own caption the system would show "Error" on every box.
    if (app) caption = app->Title().c_str();
  }
  return ShowMessageBox(hwnd_, text, caption, type);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(false);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  UpdateData(true);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CDialog::OnMessage(UINT, WPARAM, LPARAM, bool&) { return 0; }

bool CDialog::RouteCommand(UINT id, UINT code) {
  // Buttons report clicks; menus and accelerators report 0 and 1. Other notifications
  // (an edit box's focus changes, say) are no commands.
  if (code != BN_CLICKED && code != 1) return false;
  if (!AcceptsCommands()) return true;
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.id == id) {
      (this->*entry.handler)();  // through the virtual slot when the handler is virtual
      return true;
    }
  }
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
    if (TemplateAtOrigin(self->templateId_)) CenterOnOwnerOrScreen(hwnd);
    return self->OnInitDialog();
  }
  self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!self) return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT and the like)

  switch (message) {
    case WM_COMMAND:
      return self->RouteCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_DESTROY:
      self->OnDestroy();
      return FALSE;
    case WM_NCDESTROY: {
      if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == self) app->m_pMainWnd = nullptr;
      ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      self->hwnd_ = nullptr;
      return FALSE;
    }
    default:
      break;
  }

  bool handled = false;
  INT_PTR result = self->OnMessage(message, wParam, lParam, handled);
  if (!handled) return FALSE;
  switch (message) {
    // These results go back to the system as the dialog procedure's own return value.
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: case WM_COMPAREITEM: case WM_VKEYTOITEM:
    case WM_CHARTOITEM: case WM_QUERYDRAGICON:
      return result;
    default:
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

}  // namespace ui
