#pragma once
// What the installation needs from the window that runs it. The wizard implements it;
// tests implement it too, so that the installation can run without the dialog.

#include <string>

#include "core/setup_switches.h"

// The values the wizard owns for its whole life and the installation reads or writes.
struct SetupState {
  std::wstring agreementText;
  std::wstring statusLog;
  std::wstring patchHistoryLine;
  std::wstring systemDrive;  // "C:" (or "C:\" when it could not be read)
  std::wstring workFolder;   // always ends in a backslash
  RunProgress progress;      // how far the run got, for the exit code
};

class ISetupHost {
 public:
  virtual ~ISetupHost() = default;

  virtual SetupState& State() = 0;
  // The only way to write the status log: the item and CR LF are appended, and the
  // status box shows the whole log scrolled to its end before this returns.
  virtual void AppendStatus(std::wstring item) = 0;
  // A modal error box owned by the wizard: the text, the error icon, OK, and the
  // application's title as caption. Returns when dismissed.
  virtual void ErrorBox(const std::wstring& text) = 0;
  // Back and Cancel disabled for the rest of the run.
  virtual void OnRunStart() = 0;
  // Close shown, Cancel hidden, Install disabled, both boxes refreshed from the state,
  // the status box scrolled to its end.
  virtual void OnFinalState() = 0;
  // The process's exit code if it ended now. The wizard on its own knows only 1 after a
  // fatal error and 0 otherwise; a run started with switches tells more.
  virtual int ExitCodeFor(ProcessEnd end) { return end == ProcessEnd::Fatal ? 1 : 0; }
};

// The error box, then the end of the process with the fatal exit code through the
// runtime's exit, which runs the exit-time handlers (the damage warning among them) first.
[[noreturn]] void FatalError(ISetupHost& host, const std::wstring& text);
// The end of the process after a fatal error whose box (if any) has been dealt with.
[[noreturn]] void ExitAfterFatalError(ISetupHost& host);
