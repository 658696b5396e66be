#pragma once
// The process-wide damage warning: once file replacement has begun and until the
// installation has finished successfully, ending the process tells the user that the
// product must be reinstalled.

#include <windows.h>

class CSetupLog;

// Sets the armed flag; the first call also puts the warning on the exit-time list.
void ArmDamageWarning();
// Clears the armed flag; the exit-time handler stays registered and then shows nothing.
void DisarmDamageWarning();
bool IsDamageWarningArmed();

// The window that owns the box at exit: the wizard while its window exists, else none.
void SetDamageWarningOwner(HWND owner);
HWND DamageWarningOwner();

// Where the box goes besides the screen: into the support log when there is one, and
// in a quiet run only there, since nobody would be there to click it.
void SetDamageWarningOutput(CSetupLog* log, bool showBox);

// The exit-time handler: shows the box when armed; returns 0.
int __cdecl ShowDamageWarning();
