#include "install/setup_host.h"

#include "host/exit.h"

void ISetupHost::AppendStatus(std::wstring item) {
  StatusLog& log = State().statusLog;
  log.text_ += item;
  log.text_ += L"\r\n";
  ShowStatus(item);
}

void FatalError(ISetupHost& host, const std::wstring& text) {
  host.ErrorBox(text);
  ExitAfterFatalError(host);
}

void ExitAfterFatalError(ISetupHost& host) {
  host.ShowPending();  // the exit-time warning may be shown over the window
  ExitWithCode(host.ExitCodeFor(ProcessEnd::Fatal));
}
