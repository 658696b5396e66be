#pragma once
// What the installation needs from the window that runs it. The wizard implements it;
// tests implement it too, so that the installation can run without the dialog.

#include <string>

#include "core/setup_switches.h"

class CRunRecord;

// Everything the status box has ever been given. Anyone may read it; it grows only
// through ISetupHost::AppendStatus, so the log and the box cannot drift apart.
class StatusLog {
 public:
  const std::wstring& Text() const { return text_; }

 private:
  friend class ISetupHost;
  std::wstring text_;
};

// The package file's name; the wizard reads it from the current directory.
inline constexpr wchar_t kPackageName[] = L"Patch.zip";

// The values the wizard owns for its whole life and the installation reads or writes.
struct SetupState {
  std::wstring agreementText;
  StatusLog statusLog;
  std::wstring patchHistoryLine;
  std::wstring systemDrive;  // "C:" (or "C:\" when it could not be read)
  std::wstring workFolder;   // always ends in a backslash
  // The package the run extracts: "Patch.zip" of the current folder for the wizard, a
  // full path for an unattended run (the one beside the exe, where there is one).
  std::wstring packagePath = kPackageName;
  RunProgress progress;      // how far the run got, for the exit code
  // /quiet or /passive: a run that fails after its first command puts the product back
  // as it was. The wizard started without them undoes nothing, as it always did.
  bool unattended = false;
  // While the commands run: what they changed, for a fatal end to put back or discard.
  CRunRecord* runRecord = nullptr;
};

class ISetupHost {
 public:
  virtual ~ISetupHost() = default;

  virtual SetupState& State() = 0;
  // The only way to write the status log: the item and CR LF are appended, and the
  // status box holds the whole log, scrolled to its end and on the screen, by the next
  // frame, and before anything else (a box, another program) can look at it.
  void AppendStatus(std::wstring item);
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
  // Called often from long steps (each piece an entry writer writes, each status item),
  // so that the window keeps painting while the run holds its thread; cheap when called
  // again soon.
  virtual void KeepResponsive() = 0;
  // A line for the support log alone (when there is one): something the run did that
  // the status box, whose items are the system's own, does not tell.
  virtual void LogNote(const std::wstring& text) { (void)text; }
  // A detail for the support log alone (a full path, an error's number), which the log
  // keeps back until its result so that its status items stay as the box shows them.
  virtual void LogDetail(const std::wstring& text) { (void)text; }
  // Whatever the status box has been given is on the screen now: the process is about
  // to end or to show something of its own.
  virtual void ShowPending() {}

 protected:
  // The log has just grown by item and CR LF: show it.
  virtual void ShowStatus(const std::wstring& item) = 0;
};

// The error box, then the end of the process with the fatal exit code through the
// runtime's exit, which runs the exit-time handlers (the damage warning among them) first.
[[noreturn]] void FatalError(ISetupHost& host, const std::wstring& text);
// The end of the process after a fatal error whose box (if any) has been dealt with.
[[noreturn]] void ExitAfterFatalError(ISetupHost& host);
