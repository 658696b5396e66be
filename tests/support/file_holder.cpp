// Holds a file open in a process of its own, the way another program would:
//   file_holder PATH SHARE EVENT
// opens PATH for reading with the sharing flags SHARE (a number), signals the named
// event EVENT-ready, and keeps the file open until EVENT-release is signalled (or two
// minutes have passed). Exit code 0, or 1 when the file could not be opened.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const DWORD share = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const std::wstring name = argv[3];
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  if (file == INVALID_HANDLE_VALUE) {
    SetEvent(ready);
    return 1;
  }
  SetEvent(ready);
  WaitForSingleObject(release, 120000);
  CloseHandle(file);
  return 0;
}
