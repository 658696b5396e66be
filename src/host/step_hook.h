#pragma once
// Named points between the steps of a run that change the machine. The shipped program
// never sets a hook, so a step point is a test of one pointer; the fault-injection build
// and in-process tests set one to stop, kill or race the run at an exact point.

namespace host {

using StepHook = void (*)(const wchar_t* step);

// Replaces the hook (nullptr: none) and returns the one it replaces.
StepHook SetStepHook(StepHook hook);

// Called by the run where a step ends and the next begins. `step` is a short fixed name
// ("backup-made", "old-file-removed", ...), the same on every run.
void ReachStep(const wchar_t* step);

}  // namespace host
