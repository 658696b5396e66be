// Started by the library loading test from a folder that also holds planted copies of
// msi.dll and mscms.dll. "safe" goes through the program's own loading; "plain" loads
// by bare name, to show that the planted copies would be picked up otherwise.
// Exit code: 0 system libraries used, 2 a planted library was loaded, 1 usage.
#include "host/library.h"
#include "host/system.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"safe") {
    host::RestrictLibrarySearchToSystem();
    const int state = host::QueryProductState(L"{00000000-1111-2222-3333-444444444444}");
    const std::wstring color = host::GetColorDirectory().value_or(L"");
    std::printf("state %d, colour folder %ls\n", state, color.c_str());
    return state == 4242 || color == L"Q:\\planted" ? 2 : 0;
  }
  if (mode == L"plain") {
    HMODULE msi = LoadLibraryW(L"msi.dll");
    using Fn = int(WINAPI*)(LPCWSTR);
    auto query = msi ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(msi, MAKEINTRESOURCEA(113)))) : nullptr;
    const int state = query ? query(L"{00000000-1111-2222-3333-444444444444}") : -1;
    std::printf("state %d\n", state);
    return state == 4242 ? 2 : 0;
  }
  return 1;
}
