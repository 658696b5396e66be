// Stands in for the running product where only its single-instance mutex matters:
//   product_standin EVENT
// creates the product's named mutex and holds it as helper_events.h says.
#include <windows.h>

#include "helper_events.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"{6B1E04A7-93C2-4F5D-A8E1-2D7C9B30F614}");
  if (!mutex) return 1;
  testing_support::SignalReadyThenWaitForRelease(argv[1]);
  CloseHandle(mutex);
  return 0;
}
