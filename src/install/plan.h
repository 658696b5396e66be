#pragma once
// The pre-flight: what the installation would do on this machine, found out by reading
// everything the run reads and deciding everything it decides, while writing nothing
// anywhere (no work folder, no file, no attribute, no time, no history line).
//
// The package is read and every entry inflated and checked by the run's own ZIP reader,
// the command list read by the run's own grammar, the product state asked as the run
// asks it, every command parsed and its placeholders resolved by the run's own code.
// What the run would then meet at each path is asked of the file system with opens that
// are closed at once and write nothing.

#include <string>
#include <vector>

struct PlanInput {
  // The run opens kPackageName in the current directory; boxes that name the package
  // name it as given here.
  std::wstring packagePath;
  std::wstring workFolder;   // ends in a backslash, as the Setup state holds it
  std::wstring systemDrive;  // as the Setup state holds it
};

// How the run would end.
enum class PlanOutcome {
  WouldSucceed,      // every command carried out, the history line appended
  AlreadyInstalled,  // every destination holds the package's bytes, the history the line
  VersionConflict,   // ends as failed before any file is touched
  CommandWouldFail,  // ends as failed at `failingCommand`; earlier commands stay done
  FatalError,        // the error box `box`, then the end of the process
};

struct PlanFinding {
  enum class Kind {
    Note,     // what the run would do
    Warning,  // the run would go on, but not as the patch's author may expect
    Problem,  // what would end the run
  };
  Kind kind;
  std::wstring text;
};

// One command the run would carry out, in file order.
struct PlannedCommand {
  std::wstring line;
  std::wstring fileName;
  std::wstring sourcePath;
  std::wstring destinationPath;
  bool wouldFail = false;
};

struct InstallPlan {
  std::vector<PlanFinding> findings;
  // The commands the run would read and carry out: all of them, or those up to and
  // including the first that would fail.
  std::vector<PlannedCommand> commands;
  PlanOutcome outcome = PlanOutcome::WouldSucceed;
  std::wstring box;            // FatalError only: the box text, exactly as the run shows it
  bool damageWarning = false;  // the run would end with the damage warning still armed
  std::wstring historyPath;    // empty when the run would not reach the history update
  bool packageProblem = false;  // FatalError for the package: missing, unreadable, not the release's
  bool heldByOther = false;     // the failing command's old file is held by another program
};

InstallPlan PlanInstallation(const PlanInput& input);

// The exit code of the run that the plan predicts: 0 when it would succeed or change
// nothing. putBack: the run puts back what it replaced when it fails.
int PlanExitCode(const InstallPlan& plan, bool putBack);

// One line per finding, then the last line with the predicted outcome; lines end in
// CR LF.
std::wstring FormatPlanReport(const InstallPlan& plan);
