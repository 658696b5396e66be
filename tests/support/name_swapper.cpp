// Moves a folder away and back in a loop, as a racing process of the same user would
// to put something else under its name, through the system's renames (name_swap.h):
//   name_swapper FOLDER EVENT
// until EVENT-release (helper_events.h). Exit code: the number of moves made, at most
// 0xFFFF.
#include <windows.h>

#include <string>

#include "helper_events.h"
#include "name_swap.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 0;
  const std::wstring folder = argv[1], name = argv[2];
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  if (!ready || !release) return 0;
  SetEvent(ready);
  unsigned long moves = 0;
  while (WaitForSingleObject(release, 0) == WAIT_TIMEOUT)
    if (testing_support::MoveAwayAndBack(folder)) ++moves;
  return static_cast<int>(moves > 0xFFFF ? 0xFFFF : moves);
}
