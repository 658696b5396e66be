#pragma once
// The switches an administrator passes to setup, the exit codes that report an
// unattended run, and the usage text that names both. Without switches the wizard runs
// as it always has and keeps its own two exit codes (0, and 1 after a fatal error).

#include <optional>
#include <span>
#include <string>
#include <vector>

// Deployment tools already know two codes of the Windows Installer: 1618 (another
// installation is in progress) makes them retry on their own, 1602 counts as cancelled
// by the user. The other failures are plain small codes of our own, kept clear of the
// restart codes (1641, 3010), which setup never returns: it never restarts the machine.
namespace exit_code {
inline constexpr int kInstalled = 0;
inline constexpr int kFatalNothingReplaced = 1;
inline constexpr int kFailedNothingReplaced = 2;
inline constexpr int kFailedProductDamaged = 3;
inline constexpr int kRefused = 1618;
inline constexpr int kCommandLineError = 5;
inline constexpr int kCancelled = 1602;
}  // namespace exit_code

// What an exit code of the table above means, in words; empty for any other code.
std::wstring ExitCodeMeaning(int code);

// LogNotWritable and LogIsLink are not the parser's: setup sets them when it opens the log.
enum class SwitchError { None, UnknownSwitch, MissingLogPath, LogNotWritable, LogIsLink };

struct SetupSwitches {
  bool quiet = false;
  bool passive = false;  // the wizard, shown, that runs by itself and closes itself
  bool help = false;
  bool plan = false;  // the pre-flight instead of the installation
  std::optional<std::wstring> logPath;
  // /norestart or /promptrestart as given: setup never restarts the machine, so the
  // switch only goes into the log.
  std::wstring restartSwitch;
  // Arguments that are no switch (a file dropped on the exe): ignored, and logged.
  std::vector<std::wstring> ignored;
  SwitchError error = SwitchError::None;
  std::wstring offending;  // the argument the first error is about

  // Nobody is there to answer a box.
  bool Unattended() const { return quiet || passive; }
  // /quiet, /passive, /log or /plan moves the exit codes from the wizard's two to the
  // table above.
  bool Reported() const { return quiet || passive || plan || logPath.has_value(); }
};

// The arguments after the program's name. Switches begin with "/" or "-" ("--" for the
// names longer than two letters) and are compared without regard to case. Every
// argument is looked at, also after an error, so that a quiet run with a bad switch
// still stays quiet and still gets its log.
SetupSwitches ParseSetupSwitches(std::span<const std::wstring> arguments);

// The usage box's text: the switches and the exit code table. With an error, a first
// line says what was wrong.
std::wstring UsageText(const SetupSwitches& switches);

// Where the package is looked for, in order: the wizard reads the current folder's, as
// it always has; an unattended run first the one beside the exe, where distribution
// tools put it. Both folders are full paths; each result is a full path.
std::vector<std::wstring> PackageCandidates(bool unattended, const std::wstring& exeFolder,
                                            const std::wstring& currentFolder);

// How far an installation got, as far as the exit code cares.
struct RunProgress {
  bool finished = false;     // the run reached its final state
  bool installed = false;    // ... and every command and the history update succeeded
  bool fileReplaced = false; // a command replaced a file (or stopped while replacing one)
  bool alreadyInstalled = false;  // every destination already held the package's bytes: nothing written
  bool versionConflict = false;   // the product version that the patch expects is not installed
  bool packageMissing = false;    // the package is missing, unreadable, or not the release's own
  // A failed unattended run that put back what it had changed: the product is as it was.
  bool rolledBack = false;
  // Something could not be put back (named in the log): the product must be reinstalled.
  bool rollbackIncomplete = false;
  // The failure was a file that another program holds (a sharing or lock violation).
  bool heldByOther = false;
};

enum class ProcessEnd { Normal, Fatal };

// The exit code an unattended or logged run ends with. A normal end without a finished
// run is the user leaving the wizard.
int ReportedExitCode(const RunProgress& progress, ProcessEnd end);
