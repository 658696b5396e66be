#pragma once
// The installation run behind the Install button: unpack the package, read the command
// list, check the installed product version, replace the files, record the patch in the
// product's version history, and report every step.

#include "install/setup_host.h"

// The command list's name in the work folder, and the version history file's path below
// the install folder.
extern const wchar_t kCommandListName[];
extern const wchar_t kHistoryPath[];
// Whether a failed unattended run puts back what it had replaced, so that the product is
// as it was: the plan's predicted exit code depends on it.
inline constexpr bool kUnattendedRunPutsBack = false;
// Windows Installer's product state of an installed product.
inline constexpr int kProductInstalled = 5;

class CInstallRun {
 public:
  // Returns once the wizard is in its final state; a fatal error ends the process.
  void Run(ISetupHost& host);
};
