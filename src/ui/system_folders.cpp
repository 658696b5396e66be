#include "ui/system_folders.h"

#include <windows.h>

#include <vector>

#include "host/library.h"
#include "host/win_handle.h"

namespace ui {

namespace {

constexpr size_t kPathBuffer = 4096;

// mscms comes from the system folder only, so that a DLL of that name beside the setup
// program (in a download folder, say) cannot be run in its place.
std::optional<std::wstring> ColorDirectory() {
  host::UniqueModule mscms(host::LoadSystemLibrary(L"mscms.dll"));
  if (!mscms) return std::nullopt;
  using GetColorDirectoryFn = BOOL(WINAPI*)(PCWSTR, PWSTR, PDWORD);
  auto query = reinterpret_cast<GetColorDirectoryFn>(
      reinterpret_cast<void*>(::GetProcAddress(mscms.Get(), "GetColorDirectoryW")));
  if (!query) return std::nullopt;
  std::vector<wchar_t> buffer(kPathBuffer, L'\0');
  DWORD size = 4096;  // in bytes, well inside the buffer
  if (!query(nullptr, buffer.data(), &size)) return std::nullopt;
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

std::optional<std::wstring> TempPath() {
  std::vector<wchar_t> buffer(kPathBuffer, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result beyond the buffer is the size it would need, not a path.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return std::wstring(buffer.data(), n);
}

}  // namespace

std::wstring SystemDriveFrom(const std::optional<std::wstring>& colorDirectory) {
  if (!colorDirectory) return L"C:\\";
  return colorDirectory->substr(0, 2);
}

std::wstring WorkFolderFrom(const std::optional<std::wstring>& tempPath) {
  if (!tempPath || tempPath->empty()) return L"C:\\temp\\PelvaroPatch\\";
  if (tempPath->back() == L'\\') return *tempPath + L"PelvaroPatch\\";
  return *tempPath + L"\\PelvaroPatch\\";
}

IconOrigin CenteredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

std::wstring QuerySystemDrive() { return SystemDriveFrom(ColorDirectory()); }
std::wstring QueryWorkFolder() { return WorkFolderFrom(TempPath()); }

void QuerySetupFolders(SetupState& state) {
  state.systemDrive = QuerySystemDrive();
  state.workFolder = QueryWorkFolder();
}

}  // namespace ui
