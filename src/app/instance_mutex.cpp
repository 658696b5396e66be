/*
 * Creates the named mutex and keeps the error code that reveals a running copy.
 */
#include "app/instance_mutex.h"

#include "host/system.h"

CInstanceMutex::CInstanceMutex(const wchar_t* name) {
  const host::MutexResult created = host::CreateNamedMutex(name);
  lastError_ = created.lastError;
  handle_.Reset(created.handle);
}
