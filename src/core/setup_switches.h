#pragma once
// The switches an administrator passes to setup, the exit codes that report an
// unattended run, and the usage text that names both. Without switches the wizard runs
// as it always has and keeps its own two exit codes (0, and 1 after a fatal error).

#include <optional>
#include <span>
#include <string>

// Plain small codes of our own. Deployment tools give some codes a meaning of their own
// (0 success; 1641 and 3010 a reboot; 1618 "try again later"; 1602 and 1603 of the
// Windows Installer), so every failure here stays clear of those.
namespace exit_code {
inline constexpr int kInstalled = 0;
inline constexpr int kFatalNothingReplaced = 1;
inline constexpr int kFailedNothingReplaced = 2;
inline constexpr int kFailedProductDamaged = 3;
inline constexpr int kRefused = 4;
inline constexpr int kCommandLineError = 5;
inline constexpr int kCancelled = 6;
}  // namespace exit_code

// LogNotWritable is not the parser's: setup sets it when the log file cannot be created.
enum class SwitchError { None, UnknownSwitch, MissingLogPath, LogNotWritable };

struct SetupSwitches {
  bool quiet = false;
  bool help = false;
  bool plan = false;  // the pre-flight instead of the installation
  std::optional<std::wstring> logPath;
  SwitchError error = SwitchError::None;
  std::wstring offending;  // the argument the first error is about

  // /quiet, /log or /plan moves the exit codes from the wizard's two to the table above.
  bool Reported() const { return quiet || plan || logPath.has_value(); }
};

// The arguments after the program's name. Switches begin with "/" or "-" and are
// compared without regard to case. Every argument is looked at, also after an error,
// so that a quiet run with a bad switch still stays quiet and still gets its log.
SetupSwitches ParseSetupSwitches(std::span<const std::wstring> arguments);

// The usage box's text: the switches and the exit code table. With an error, a first
// line says what was wrong.
std::wstring UsageText(const SetupSwitches& switches);

// How far an installation got, as far as the exit code cares.
struct RunProgress {
  bool finished = false;     // the run reached its final state
  bool installed = false;    // ... and every command and the history update succeeded
  bool fileReplaced = false; // a command replaced a file (or stopped while replacing one)
};

enum class ProcessEnd { Normal, Fatal };

// The exit code an unattended or logged run ends with. A normal end without a finished
// run is the user leaving the wizard.
int ReportedExitCode(const RunProgress& progress, ProcessEnd end);
