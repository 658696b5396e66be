#include "install/setup_host.h"

#include "host/exit.h"
#include "install/run_record.h"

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
  // A fatal error after the first command: an unattended run puts back what it changed
  // before the process ends; the wizard leaves the product as it stands.
  if (CRunRecord* record = host.State().runRecord) record->EndFailed(host, host.State().unattended);
  host.ShowPending();  // the exit-time warning may be shown over the window
  ExitWithCode(host.ExitCodeFor(ProcessEnd::Fatal));
}
