/*
 * Keeps one process-wide hook and runs it synchronously on whichever thread reaches a step.
 */
#include "host/step_hook.h"

namespace host {

namespace {
StepHook g_hook = nullptr;
}

StepHook SetStepHook(StepHook hook) {
  const StepHook previous = g_hook;
  g_hook = hook;
  return previous;
}

void ReachStep(const wchar_t* step) {
  if (g_hook) g_hook(step);
}

}  // namespace host
