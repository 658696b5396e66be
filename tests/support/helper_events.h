#pragma once
// The child's side of a helper process (HelperProcess in test_support.h): the parent
// names an event pair; the child signals NAME-ready once it holds what it was started
// to hold, and keeps holding it until NAME-release is signalled (or two minutes have
// passed). A child that could not get hold of it exits without signalling.

#include <windows.h>

#include <string>

namespace testing_support {

inline void SignalReadyThenWaitForRelease(const std::wstring& name) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  if (ready) SetEvent(ready);
  if (release) WaitForSingleObject(release, 120000);
  if (release) CloseHandle(release);
  if (ready) CloseHandle(ready);
}

}  // namespace testing_support
