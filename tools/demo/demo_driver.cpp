// Clicks through PatchSetup.exe the way a user would, for the demo without a display:
// Yes, Install, then Close, saving a picture of the screen at each step and printing the
// status box.
//   demo_driver FOLDER SHOTS   starts the PatchSetup.exe of FOLDER (beside its Patch.zip);
//                              the pictures go to SHOTS as BMP files
//   demo_driver --attach       clicks through the wizard that the interactive demo opened,
//                              as its user would (no pictures)
// Exit code: 0 when the installation finished successfully and the program ended with 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "wizard_driver.h"

namespace {

// The whole screen (the Wine desktop the demo runs in) as a 24-bit BMP file.
bool SaveScreen(const std::wstring& path) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD rowBytes = ((width * 3 + 3) / 4) * 4, imageBytes = rowBytes * height;
  BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + imageBytes),
                        0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  bool ok = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         std::fwrite(bits, 1, imageBytes, out) == imageBytes;
    std::fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

void Shot(const std::wstring& shots, const wchar_t* name) {
  if (shots.empty()) return;
  Sleep(400);  // let the last change paint
  SaveScreen(shots + L"\\" + name + L".bmp");
}

int Fail(const char* what) {
  std::printf("demo: %s\n", what);
  return 1;
}

int ClickThrough(e2e::SetupProcess& setup, const std::wstring& shots) {
  HWND wizard = setup.WaitForWizard();
  if (!wizard) return Fail("the wizard did not appear");
  Shot(shots, L"1-agreement");

  if (!e2e::Click(GetDlgItem(wizard, 1005))) return Fail("cannot click Yes");
  // The click is posted: the install page is there once its button is.
  e2e::WaitUntil([&] {
    const auto install = e2e::ReadControl(wizard, 1006);
    return install.visible && install.enabled;
  }, 10000);
  Shot(shots, L"2-install-page");

  if (!e2e::Click(GetDlgItem(wizard, 1006))) return Fail("cannot click Install");
  // A fatal error's box ends the wait at once: the run cannot finish behind it.
  std::optional<e2e::Box> box;
  const bool finished = e2e::WaitUntil(
      [&] { return e2e::ReadControl(wizard, 1007).visible || !setup.Running() || (box = setup.WaitForBox(0)); }, 120000);
  if (!finished || !setup.Running() || box) {
    if (!box) box = setup.WaitForBox(2000);
    if (box) std::printf("demo: box \"%ls\"\n", box->text.c_str());
    return Fail("the installation did not finish");
  }
  Shot(shots, L"3-finished");
  const std::wstring status = e2e::EditText(GetDlgItem(wizard, 1010)).value_or(L"");
  std::printf("---- status box ----\n%ls---- end of status box ----\n", status.c_str());
  std::fflush(stdout);

  if (!e2e::Click(GetDlgItem(wizard, 1007))) return Fail("cannot click Close");
  if ((box = setup.WaitForBox(1500))) {
    std::printf("demo: box \"%ls\"\n", box->text.c_str());
    e2e::ClickBoxButton(*box, IDOK);
  }
  const auto code = setup.WaitForExit();
  if (!code) return Fail("the program did not end");
  std::printf("demo: PatchSetup.exe ended with exit code %lu\n", static_cast<unsigned long>(*code));
  const bool success = status.find(L"Installation successful finished !") != std::wstring::npos;
  return success && *code == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--attach") {
    const auto setup = e2e::SetupProcess::AttachToWizard();
    if (!setup) return Fail("no wizard to click through");
    return ClickThrough(*setup, L"");
  }
  if (argc != 3) return Fail("usage: demo_driver FOLDER SHOTS | demo_driver --attach");
  e2e::SetupProcess setup(argv[1]);
  return ClickThrough(setup, argv[2]);
}
