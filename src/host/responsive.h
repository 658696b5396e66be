#pragma once
// The installation runs on the window's own thread and holds it until it is done. Long
// steps call KeepResponsive now and then, so that the window keeps painting and never
// turns "Not Responding"; the wizard installs the pump, which repaints and drops input.

using ResponsivePump = void (*)();

void SetResponsivePump(ResponsivePump pump);
// Cheap when called often: runs the pump at most every few tens of milliseconds.
void KeepResponsive();
