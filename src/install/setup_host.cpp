#include "install/setup_host.h"

#include "host/exit.h"

void FatalError(ISetupHost& host, const std::wstring& text) {
  host.ErrorBox(text);
  ExitAfterFatalError(host);
}

void ExitAfterFatalError(ISetupHost& host) { ExitWithCode(host.ExitCodeFor(ProcessEnd::Fatal)); }
