#pragma once
// The single-instance guard: a named mutex that exists while the product runs and while
// any copy of this setup runs. Setup only holds a handle to it and never owns it.

#include <windows.h>

#include "host/win_handle.h"

inline constexpr wchar_t kInstanceMutexName[] = L"{6B1E04A7-93C2-4F5D-A8E1-2D7C9B30F614}";

class CInstanceMutex {
 public:
  explicit CInstanceMutex(const wchar_t* name = kInstanceMutexName);
  CInstanceMutex(const CInstanceMutex&) = delete;
  CInstanceMutex& operator=(const CInstanceMutex&) = delete;
  ~CInstanceMutex() = default;  // the handle guard closes it

  // The name existed before: the product or another copy of setup is running. Any other
  // failure to create it leaves setup running without the guard.
  bool AnotherInstanceRunning() const { return lastError_ == ERROR_ALREADY_EXISTS; }

 private:
  DWORD lastError_ = 0;
  host::UniqueHandle handle_;
};
