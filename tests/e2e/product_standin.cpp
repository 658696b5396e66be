// Stands in for the running product where only its single-instance mutex matters:
//   product_standin EVENT
// creates the product's named mutex, signals EVENT-ready, and holds the mutex until
// EVENT-release is signalled (or two minutes have passed).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::wstring name = argv[1];
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"{6B1E04A7-93C2-4F5D-A8E1-2D7C9B30F614}");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  if (!mutex || !ready || !release) return 1;
  SetEvent(ready);
  WaitForSingleObject(release, 120000);
  CloseHandle(mutex);
  return 0;
}
