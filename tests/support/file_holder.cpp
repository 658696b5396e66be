// Holds a file open in a process of its own, the way another program would:
//   file_holder PATH SHARE EVENT
// opens PATH for reading with the sharing flags SHARE (a number) and keeps it open as
// helper_events.h says. Exit code 0, or 1 when the file could not be opened.
#include <windows.h>

#include <cwchar>

#include "helper_events.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const DWORD share = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0));
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  testing_support::SignalReadyThenWaitForRelease(argv[3]);
  CloseHandle(file);
  return 0;
}
