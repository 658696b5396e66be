#pragma once
// A small dialog layer over Win32: a modal dialog run from a template, data exchange
// between strings and controls, and command routing by control id. Derived dialogs
// override the virtual hooks the way the rest of the program expects of a dialog class.

#include <windows.h>

#include <span>
#include <string>

namespace ui {

class CDialog;

// One direction of one data exchange: controls to members (save) or members to controls.
class CDataExchange {
 public:
  CDataExchange(CDialog& dialog, bool saveAndValidate, bool onlyChanged = false)
      : m_bSaveAndValidate(saveAndValidate), m_onlyChanged(onlyChanged), m_dialog(dialog) {}

  const bool m_bSaveAndValidate;
  // Members to controls, leaving alone a control that already shows its member.
  const bool m_onlyChanged;
  CDialog& m_dialog;
};

// Exchanges the whole text of control `id` with `value`. A control's text ends at its
// first NUL, so a NUL in `value` is shown as a blank; reading back keeps `value` as it
// is while the control still shows exactly that.
void DDX_Text(CDataExchange* pDX, int id, std::wstring& value);
// The whole text that a control shows.
std::wstring ControlText(HWND control);
// `value` as a control shows it: every NUL a blank.
std::wstring ShownText(std::wstring value);
// One way only, members to controls (NULs shown as blanks): for a value that the dialog
// never takes back.
void DDX_Text(CDataExchange* pDX, int id, const std::wstring& value);

class CDialog {
 public:
  // parent may be null: the application's main window then owns the dialog, if there
  // is one, as a dialog opened from inside another expects.
  explicit CDialog(UINT templateId, HWND parent = nullptr);
  virtual ~CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog modally; the result of EndDialog, or -1 when it could not be created.
  INT_PTR DoModal();

  HWND GetSafeHwnd() const { return hwnd_; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(hwnd_, id); }
  // true: controls to members; false: members to controls.
  void UpdateData(bool saveAndValidate = true);
  // Members to controls like UpdateData(false), but a control that already shows its
  // member keeps its text (and with it its selection and scroll position).
  void UpdateChangedData();
  void EndDialog(INT_PTR result);
  // A box owned by this dialog; without a caption, the application's title is shown.
  int MessageBox(const std::wstring& text, const wchar_t* caption = nullptr, UINT type = MB_OK);

 protected:
  // One row of a dialog's command table: a click on control `id` runs `handler`.
  struct CommandEntry {
    UINT id;
    void (CDialog::*handler)();
  };

  // Base: pushes the members to the controls. TRUE lets the system focus the first
  // control in tab order that can take the focus.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* pDX);
  // Base: takes the controls' data and ends the dialog with IDOK.
  virtual void OnOK();
  // Base: ends the dialog with IDCANCEL.
  virtual void OnCancel();
  // The derived dialog's command table, searched before IDOK and IDCANCEL.
  virtual std::span<const CommandEntry> CommandTable() const { return {}; }
  // False drops every command (table entries, IDOK and IDCANCEL) as if it never came.
  virtual bool AcceptsCommands() const { return true; }
  // Messages other than commands. Set `handled` to keep the system's default handling
  // away; the result is then the message's result.
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // The window is about to go; its controls still exist.
  virtual void OnDestroy() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  bool RouteCommand(UINT id, UINT code);

  UINT templateId_;
  HWND parent_;
  HWND hwnd_ = nullptr;
};

}  // namespace ui
