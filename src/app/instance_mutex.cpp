#include "app/instance_mutex.h"

CInstanceMutex::CInstanceMutex(const wchar_t* name) {
  // A stale code from earlier calls must not pass for "already exists".
  ::SetLastError(ERROR_SUCCESS);
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, name);
  lastError_ = ::GetLastError();
  handle_.Reset(handle);
}
