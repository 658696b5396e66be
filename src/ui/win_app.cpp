#include "ui/win_app.h"

#include <commctrl.h>

#include "host/library.h"

#include <vector>

namespace ui {

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

const std::wstring& CWinApp::Title() const {
  if (title_.empty()) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
      DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return title_;
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(path.size() * 2);  // truncated: a long path beneath a deep folder
    }
    std::wstring name(path.begin(), path.end());
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    title_ = name;
  }
  return title_;
}

void CWinApp::RegisterCommonControls() {
  // comctl32 is not on the known-DLL list: loaded at run time, so that the manifest's
  // side-by-side version or the system folder's copy is used, never a planted one.
  static HMODULE comctl = host::LoadSystemLibrary(L"comctl32.dll");
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = comctl ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(::GetProcAddress(comctl, "InitCommonControlsEx")))
                     : nullptr;
  if (!init) return;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  init(&controls);
}

int AfxWinMain(HINSTANCE) {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  if (app->InitInstance()) {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return app->ExitInstance();
}

}  // namespace ui
