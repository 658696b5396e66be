// A stand-in for a system library that an attacker plants beside the program. Loading
// it is visible: its query answers 4242 and its colour folder is "Q:\planted".
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI PlantedProductState(LPCWSTR) {
  return 4242;
}

extern "C" __declspec(dllexport) BOOL WINAPI GetColorDirectoryW(PCWSTR, PWSTR buffer, PDWORD size) {
  const wchar_t text[] = L"Q:\\planted";
  if (!buffer || !size || *size < sizeof text) return FALSE;
  CopyMemory(buffer, text, sizeof text);
  return TRUE;
}
