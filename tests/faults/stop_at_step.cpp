// Linked only into PatchSetupStopping.exe, the program the reliability tests kill: the
// shipped sources with this one file added. PS_STOP_AT="name:n" stops the run at the
// n-th time it reaches the step `name` (n defaults to 1); there it creates the file that
// PS_STOP_MARKER names and waits. The test then either ends the process, as a task
// manager or a power cut would, or changes the machine (fills a disk) and deletes the
// marker, which lets the run go on. Waiting on a file rather than a timer is what makes
// every kill land at its point.

#include <windows.h>

#include <cwchar>
#include <string>

#include "host/step_hook.h"

namespace {

std::wstring g_step;
std::wstring g_marker;
unsigned g_wanted = 1;
unsigned g_seen = 0;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

void StopHere(const wchar_t* step) {
  if (g_step != step || ++g_seen != g_wanted) return;
  HANDLE marker = CreateFileW(g_marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;  // no one could tell that the run stopped
  CloseHandle(marker);
  while (GetFileAttributesW(g_marker.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(10);
}

struct InstallHook {
  InstallHook() {
    const std::wstring at = Variable(L"PS_STOP_AT");
    g_marker = Variable(L"PS_STOP_MARKER");
    if (at.empty() || g_marker.empty()) return;
    const size_t colon = at.find(L':');
    g_step = at.substr(0, colon);
    if (colon != std::wstring::npos) g_wanted = static_cast<unsigned>(std::wcstoul(at.c_str() + colon + 1, nullptr, 10));
    host::SetStepHook(&StopHere);
  }
} g_install;

}  // namespace
