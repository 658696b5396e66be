#pragma once
// The pre-flight's report on the desktop: a box owned by nobody when it is short, a
// scrolling read-only dialog when a box would not hold it.

#include <string>

namespace ui {

// wouldSucceed picks the box's icon.
void ShowPlanReport(const std::wstring& report, const std::wstring& title, bool wouldSucceed);

}  // namespace ui
