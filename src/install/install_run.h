#pragma once
// The installation run behind the Install button: unpack the package, read the command
// list, check the installed product version, replace the files, record the patch in the
// product's version history, and report every step.

#include "install/setup_host.h"

class CInstallRun {
 public:
  // Returns once the wizard is in its final state; a fatal error ends the process.
  void Run(ISetupHost& host);
};
