/*
 * Starts or attaches to a setup program and operates its windows from outside the process.
 * SetupProcess holds the process handle, the process id and, once found, the wizard window, which
 * the box searches then leave out. Waiting is mostly polling through WaitUntil, and several waits
 * also stop early when the process ends. The free functions work on plain window handles: they
 * read boxes and controls, or deliver clicks, keys and system commands.
 */
#include "wizard_driver.h"

#include <stdexcept>

namespace e2e {

namespace {

std::wstring ClassName(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// For a window of another process, GetWindowTextW reads the stored caption without sending a
// message, so a busy program does not block it. The extra character holds the terminator, and the
// resize keeps only what was copied, which is nothing on failure.
std::wstring Title(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// Passed by pointer through EnumWindows, which returns only after the last callback, so a local in
// DialogsOf lives long enough. A null skip leaves out no window.
struct Search {
  DWORD pid;
  HWND skip;
  std::vector<HWND> found;
};

// "#32770" is the system's dialog class, shared by message boxes and other dialogs, so callers
// still have to tell them apart by their controls. Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectDialogs(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid && hwnd != search->skip && IsWindowVisible(hwnd) &&
      ClassName(hwnd) == L"#32770")
    search->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> DialogsOf(DWORD pid, HWND skip) {
  Search search{pid, skip, {}};
  EnumWindows(&CollectDialogs, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The message box draws its icon in a static control; which icon it is shows in its
// colours: the error icon is mostly red, the exclamation icon yellow, the question icon
// blue. Read from the screen, as the user sees it.
BoxIcon ClassifyIcon(HWND box) {
  HWND icon = nullptr;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child)) {
      icon = child;
      break;
    }
  }
  if (!icon) return BoxIcon::None;
  RECT rect;
  GetWindowRect(icon, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return BoxIcon::None;
  // Makes pending painting happen now, since the pixels are taken from the screen and not from the
  // window.
  RedrawWindow(box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height makes the rows run top down, and 32 bits per pixel leave no padding
  // between rows, so pixel i starts at byte 4 * i.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies whatever the screen shows in the icon's rectangle, so the box has to be uncovered at
  // this moment.
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch drawing calls; the copy must be finished before the bits are read directly.
  GdiFlush();
  int red = 0, yellow = 0, blue = 0;
  const auto* px = static_cast<const unsigned char*>(bits);
  for (int i = 0; i < width * height; ++i) {
    // Bytes lie in the order blue, green, red. A pixel with r 200, g 50, b 40 counts as red; a
    // white one fits none of the three tests and is not counted.
    const int b = px[4 * i], g = px[4 * i + 1], r = px[4 * i + 2];
    if (r > 150 && g < 100 && b < 100) ++red;
    else if (r > 150 && g > 150 && b < 100) ++yellow;
    else if (b > 150 && r < 120) ++blue;
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // A colour needs at least a twentieth of the area: 51 of the 1024 pixels of a 32 by 32 icon. On
  // equal counts red wins over yellow, and yellow over blue.
  const int least = width * height / 20;
  if (red >= least && red >= yellow && red >= blue) return BoxIcon::Error;
  if (yellow >= least && yellow >= blue) return BoxIcon::Exclamation;
  if (blue >= least) return BoxIcon::Question;
  return BoxIcon::Unknown;
}

}  // namespace

const char* IconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None: return "none";
    case BoxIcon::Error: return "error";
    case BoxIcon::Question: return "question";
    case BoxIcon::Exclamation: return "exclamation";
    case BoxIcon::Unknown: break;
  }
  return "unknown";
}

std::wstring DriverFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self = path;
  return self.substr(0, self.find_last_of(L'\\'));
}

SetupProcess::SetupProcess(const std::wstring& folder, const std::wstring& arguments,
                           const std::wstring& currentFolder, const std::wstring& desktop) {
  const std::wstring exe = folder + L"\\PatchSetup.exe";
  // Quoted so that a folder with spaces stays one argument. CreateProcessW may write to the
  // command line, hence the modifiable string.
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::wstring desktopName = desktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!desktopName.empty()) startup.lpDesktop = desktopName.data();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      (currentFolder.empty() ? folder : currentFolder).c_str(),
                      &startup, &info))
    throw std::runtime_error("cannot start PatchSetup.exe: error " + std::to_string(GetLastError()));
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  // Waits at most ten seconds, and only for a plain start; a run with arguments or on another
  // desktop returns at once.
  if (arguments.empty() && desktop.empty()) WaitForInputIdle(process_, 10000);
}

std::unique_ptr<SetupProcess> SetupProcess::AttachToWizard(DWORD timeoutMs) {
  HWND wizard = nullptr;
  WaitUntil(
      [&] {
        wizard = FindWindowW(L"#32770", L"Pelvaro Patch setup");
        return wizard && GetDlgItem(wizard, 1010) && IsWindowVisible(wizard);
      },
      timeoutMs);
  DWORD pid = 0;
  if (!wizard || !GetWindowThreadProcessId(wizard, &pid)) return nullptr;
  // The rights match later use: SYNCHRONIZE for the waits, query for the exit code, terminate for
  // Kill and the destructor.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  if (!process) return nullptr;
  std::unique_ptr<SetupProcess> setup(new SetupProcess(process, pid));
  // Lets WaitForBox and NoBoxFor skip the wizard without a call to WaitForWizard.
  setup->wizard_ = wizard;
  return setup;
}

namespace {

struct WindowsOf {
  DWORD pid;
  std::vector<std::wstring>* seen;
};

BOOL CALLBACK NoteWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowsOf*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid) search->seen->push_back(ClassName(hwnd) + L" \"" + Title(hwnd) + L"\"");
  return TRUE;
}

}  // namespace

// Each pass appends all windows of the process again, so one that stays open appears many times in
// windowsSeen. The one-millisecond wait both paces the loop and detects the end; at least one pass
// runs even with a zero timeout.
std::optional<DWORD> SetupProcess::WaitForExitWatchingWindows(std::vector<std::wstring>& windowsSeen,
                                                              DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  WindowsOf search{pid_, &windowsSeen};
  do {
    EnumWindows(&NoteWindow, reinterpret_cast<LPARAM>(&search));
    if (WaitForSingleObject(process_, 1) == WAIT_OBJECT_0) return WaitForExit(0);
  } while (GetTickCount64() < end);
  return std::nullopt;
}

void SetupProcess::Kill(DWORD code) {
  TerminateProcess(process_, code);
  // TerminateProcess returns before the process is gone, so this waits up to ten seconds for the
  // actual end.
  WaitForSingleObject(process_, 10000);
}

// Also ends a process obtained through AttachToWizard, although it was started elsewhere.
SetupProcess::~SetupProcess() {
  if (Running()) {
    TerminateProcess(process_, 0xDEAD);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

bool SetupProcess::Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

HWND SetupProcess::WaitForWizard(DWORD timeoutMs) {
  WaitUntil(
      [&] {
        for (HWND hwnd : DialogsOf(pid_, nullptr)) {
          if (Title(hwnd) == L"Pelvaro Patch setup" && GetDlgItem(hwnd, 1010)) {
            wizard_ = hwnd;
            return true;
          }
        }
        return !Running();
      },
      timeoutMs);
  return wizard_;
}

std::optional<Box> SetupProcess::WaitForBox(DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND hwnd : DialogsOf(pid_, wizard_)) {
          if (GetDlgItem(hwnd, 0xFFFF)) {  // the text control of a message box
            found = hwnd;
            return true;
          }
        }
        // An ended process can show no more boxes, so the wait stops early and the result is
        // nullopt.
        return !Running();
      },
      timeoutMs);
  if (!found) return std::nullopt;
  Sleep(150);  // let it paint before its icon is read off the screen
  return ReadBox(found);
}

// Returns false as soon as a box is found. A process that has ended counts as quiet, and a quietMs
// of 0 gives true without looking.
bool SetupProcess::NoBoxFor(DWORD quietMs) {
  const ULONGLONG end = GetTickCount64() + quietMs;
  while (GetTickCount64() < end) {
    for (HWND hwnd : DialogsOf(pid_, wizard_))
      if (GetDlgItem(hwnd, 0xFFFF)) return false;
    Sleep(25);
  }
  return true;
}

std::optional<DWORD> SetupProcess::WaitForExit(DWORD timeoutMs) {
  // The code is read only after the handle is signalled, because a running process reports
  // STILL_ACTIVE. A timeout of 0 makes this a plain poll.
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

Box ReadBox(HWND hwnd) {
  Box box;
  box.hwnd = hwnd;
  box.caption = Title(hwnd);
  box.text = Title(GetDlgItem(hwnd, 0xFFFF));
  box.owner = GetWindow(hwnd, GW_OWNER);
  // The ids are collected in this order, not in the order on screen; a Yes/No box gives IDYES,
  // then IDNO.
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    HWND button = GetDlgItem(hwnd, id);
    if (button && IsWindowVisible(button)) box.buttons.push_back(id);
  }
  box.icon = ClassifyIcon(hwnd);
  return box;
}

bool Click(HWND button) {
  if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button)) return false;
  // Posted, so that the driver never waits for the handler (which may open a box).
  PostMessageW(button, BM_CLICK, 0, 0);
  return true;
}

// False means either that the button could not be clicked or that the box was still there ten
// seconds later.
bool ClickBoxButton(const Box& box, int id) {
  if (!Click(GetDlgItem(box.hwnd, id))) return false;
  return WaitUntil([&] { return !IsWindow(box.hwnd); }, 10000);
}

void HardwareClick(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  // The events below carry no position, so the pointer must be in place first. The click goes to
  // whatever window lies on top at that point.
  SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

void HardwareKey(WORD key) {
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = key;
  // The second event is the release; without it the system would regard the key as still held
  // down.
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

void PressEscape(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = window;
  // GetGUIThreadInfo can see the focus of another process's thread. Without a focused control the
  // keys go to the window itself.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus)
    target = info.hwndFocus;
  // The lParam values mimic a real key: repeat count 1 and scan code 1, and for the release also
  // the bits for "was down" and "going up".
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

// Posted, so this returns before the window reacts, even if closing opens a question box.
void PressCloseBox(HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void SystemCommand(HWND window, UINT id) { PostMessageW(window, WM_SYSCOMMAND, id, 0); }

ControlState ReadControl(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) throw std::runtime_error("no control " + std::to_string(id));
  // The style bit, not IsWindowVisible: a control of a covered or disabled wizard is
  // still "shown" on its page.
  const bool visible = (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
  return {visible, IsWindowEnabled(control) != FALSE, Title(control)};
}

// Unlike Title, this asks the control by message. The timeout applies to each of the two messages,
// so the call can take up to twice timeoutMs; a failure of either gives nullopt.
std::optional<std::wstring> EditText(HWND edit, DWORD timeoutMs) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, timeoutMs, &length)) return std::nullopt;
  // The text crosses the process boundary through the message itself.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(edit, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                           timeoutMs, &copied))
    return std::nullopt;
  // The count excludes the terminator and can be smaller than length if the text shrank between
  // the two messages.
  text.resize(copied);
  return text;
}

}  // namespace e2e
