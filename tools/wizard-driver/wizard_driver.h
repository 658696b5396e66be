#pragma once
// Drives PatchSetup.exe from another process the way a user would: it starts the program
// in a scenario folder, finds its windows, reads what they show, and clicks, presses
// keys and closes boxes through posted input, so that the program's own message loop
// handles everything as it would handle a real click.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// What a message box shows.
enum class BoxIcon { None, Error, Question, Exclamation, Unknown };
struct Box {
  HWND hwnd = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<int> buttons;  // ids of the visible push buttons (IDOK, IDYES, IDNO, ...)
  HWND owner = nullptr;
  BoxIcon icon = BoxIcon::Unknown;
};

std::wstring DriverFolder();  // the folder of this test program
const char* IconName(BoxIcon icon);

class SetupProcess {
 public:
  // Starts the PatchSetup.exe of `folder` with `arguments` after its name, in
  // `currentFolder` (`folder` when empty); without arguments it waits until the wizard's
  // thread is ready for input.
  // desktop: "station\\desktop" to start it on, as STARTUPINFO names one; empty: this
  // process's own.
  explicit SetupProcess(const std::wstring& folder, const std::wstring& arguments = L"",
                        const std::wstring& currentFolder = L"", const std::wstring& desktop = L"");
  // The PatchSetup.exe whose wizard someone else started (the interactive demo), once
  // its wizard is up; null after the timeout.
  static std::unique_ptr<SetupProcess> AttachToWizard(DWORD timeoutMs = 60000);
  ~SetupProcess();  // ends the process if a test left it running
  SetupProcess(const SetupProcess&) = delete;
  SetupProcess& operator=(const SetupProcess&) = delete;

  DWORD Pid() const { return pid_; }
  // The wizard's window once it is up; null after the timeout.
  HWND WaitForWizard(DWORD timeoutMs = 20000);
  // The next message box of the process that is not the wizard; nullopt after the timeout.
  std::optional<Box> WaitForBox(DWORD timeoutMs = 20000);
  // True when no box of the process is up for `quietMs` (checked until then).
  bool NoBoxFor(DWORD quietMs);
  // The exit code once the process has ended; nullopt after the timeout.
  std::optional<DWORD> WaitForExit(DWORD timeoutMs = 30000);
  bool Running() const;
  // Every top-level window of the process seen (visible or not) until it ended, polled
  // as often as the system lets us; nullopt when it did not end in time.
  std::optional<DWORD> WaitForExitWatchingWindows(std::vector<std::wstring>& windowsSeen, DWORD timeoutMs = 30000);
  // Ends the process at once, as a deployment tool or a power cut would.
  void Kill(DWORD code);

 private:
  SetupProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND wizard_ = nullptr;
};

// Reads a box's text, caption, buttons, owner and icon.
Box ReadBox(HWND box);
// Clicks a push button. Like a user, it cannot click a hidden or disabled button: it
// returns false then and does nothing.
bool Click(HWND button);
// Clicks a box's button and waits until the box has gone.
bool ClickBoxButton(const Box& box, int id);
// Real input through the system's input queue, as the mouse and keyboard give it: a
// click at the centre of a window, and a key press for whichever window has the focus.
void HardwareClick(HWND window);
void HardwareKey(WORD key);
// The Escape key, delivered to the control that has the focus in the window's thread.
void PressEscape(HWND window);
// The window's close box (the system menu's Close command).
void PressCloseBox(HWND window);
// A command of the window's system menu, by id.
void SystemCommand(HWND window, UINT id);

// A control's state as the user sees it.
struct ControlState {
  bool visible;
  bool enabled;
  std::wstring text;
};
ControlState ReadControl(HWND dialog, int id);
// The whole text of an edit box (by message, so that it answers only when its thread
// handles messages).
std::optional<std::wstring> EditText(HWND edit, DWORD timeoutMs = 5000);

// Waits until `done` is true or the timeout passes; returns the last value.
template <typename F>
bool WaitUntil(F done, DWORD timeoutMs = 20000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
}

}  // namespace e2e
