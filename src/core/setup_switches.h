#pragma once
// The switches an administrator passes to setup, the exit codes that report an
// unattended run, and the usage text that names both. Without switches the wizard runs
// as it always has and keeps its own two exit codes (0, and 1 after a fatal error).

#include <optional>
#include <span>
#include <string>
#include <vector>

// Windows Installer's codes, which deployment tools already read: 1618 makes them retry
// on their own, 1602 counts as cancelled by the user, 1603 as a failure. None of them is
// also a Win32 error number a console would print a text for (as 1, 2, 3 and 5 were),
// and none is a restart code (1641, 3010): setup never restarts the machine.
namespace exit_code {
inline constexpr int kInstalled = 0;  // also: already installed, usage shown
inline constexpr int kCancelled = 1602;
inline constexpr int kFailedUnchanged = 1603;  // nothing replaced, or everything put back
inline constexpr int kFailedDamaged = 1604;    // something replaced could not be put back
inline constexpr int kBusy = 1618;             // Pelvaro or another setup runs, or a file is held
inline constexpr int kPackageInvalid = 1619;
inline constexpr int kLogNotWritable = 1622;
inline constexpr int kCommandLineError = 1639;
inline constexpr int kNotApplicable = 1642;  // the version the patch expects is not installed
}  // namespace exit_code

// What an exit code of the table above means, in words; empty for any other code.
std::wstring ExitCodeMeaning(int code);

// LogNotWritable and LogIsLink are not the parser's: setup sets them when it opens the log.
// StrayArgument: a word that is no switch in an unattended run, most often the second half
// of a path with a blank that was not quoted.
enum class SwitchError { None, UnknownSwitch, MissingLogPath, StrayArgument, LogNotWritable, LogIsLink };

// The exit code of a command line error: the log's own for a log that cannot be used.
int SwitchErrorExitCode(SwitchError error);

struct SetupSwitches {
  bool quiet = false;
  bool passive = false;  // the wizard, shown, that runs by itself and closes itself
  bool help = false;
  bool plan = false;  // the pre-flight instead of the installation
  std::optional<std::wstring> logPath;
  // /norestart, /promptrestart or /forcerestart as given: setup never restarts the
  // machine, so the switch only goes into the log.
  std::wstring restartSwitch;
  // Other setup programs' switches that change nothing here (/SUPPRESSMSGBOXES, /SP-),
  // as given: logged.
  std::vector<std::wstring> accepted;
  // NAME=VALUE, as Windows Installer takes properties (REBOOT=ReallySuppress): setup has
  // none, so each is only logged.
  std::vector<std::wstring> properties;
  // Arguments that are no switch (a file dropped on the exe): ignored, and logged; in an
  // unattended run the first of them is the StrayArgument error.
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

// How far an installation got, as far as the exit code and the log's result care.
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

// The words of the log's last line for a run that ended with `code`: what happened, more
// exactly than the code's table meaning where the progress tells more (already
// installed, put back). progress: null when no installation ran.
std::wstring RunResultMeaning(int code, const RunProgress* progress);
