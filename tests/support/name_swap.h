#pragma once
// A racing process's move of a folder: away under another name and back, through the
// system's renames, which honour the sharing of every open handle as Windows does.

#include <windows.h>

#include <string>

namespace testing_support {

// True when the folder was moved away (and is back).
inline bool MoveAwayAndBack(const std::wstring& folder) {
  const std::wstring aside = folder + L".aside";
  if (!MoveFileExW(folder.c_str(), aside.c_str(), 0)) return false;
  while (!MoveFileExW(aside.c_str(), folder.c_str(), 0)) Sleep(0);
  return true;
}

}  // namespace testing_support
