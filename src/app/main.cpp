// The program's entry point. The application object is constructed during static
// initialisation, so its destructor runs after every exit-time handler registered
// later, the damage warning among them.

#include <windows.h>

#include "app/setup_app.h"
#include "host/library.h"
#include "host/security.h"

CSetupApp theApp;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: the program is started from a download folder.
  host::RestrictLibrarySearchToSystem();
  host::TrustOnlyAdministratorRedirections();
  return ui::AfxWinMain(instance);
}
