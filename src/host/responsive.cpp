#include "host/responsive.h"

#include <windows.h>

namespace {

ResponsivePump g_pump = nullptr;
ULONGLONG g_lastRun = 0;

// Often enough that a repaint follows an uncovered window at once to the eye, rarely
// enough that a writer calling in per 64 KB spends no time to speak of here.
constexpr ULONGLONG kIntervalMs = 30;

}  // namespace

void SetResponsivePump(ResponsivePump pump) {
  g_pump = pump;
  g_lastRun = 0;
}

void KeepResponsive() {
  if (!g_pump) return;
  ULONGLONG now = ::GetTickCount64();
  if (g_lastRun != 0 && now - g_lastRun < kIntervalMs) return;
  g_lastRun = now;
  g_pump();
}
