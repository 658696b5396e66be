#pragma once
// Library loading for a program that users start from a download folder, where a
// planted DLL beside the exe must never be picked up.

#include <windows.h>

namespace host {

// Restricts the search for libraries loaded later to the system folder. Call first.
void RestrictLibrarySearchToSystem();
// Loads a library from the system folder only; null on failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace host
