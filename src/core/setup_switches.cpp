#include "core/setup_switches.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

enum class Switch { None, Quiet, Passive, Restart, Accepted, Log, AttachedLog, Help, Plan };

struct Named {
  const wchar_t* name;
  Switch kind;
  bool longName;  // may also be spelt with "--"
};

// The spellings of the setup-program and Windows Installer conventions that
// administrators type from habit. /SUPPRESSMSGBOXES and /SP- belong with another setup
// program's /VERYSILENT: on their own they make a run neither quiet nor passive.
constexpr Named kNames[] = {
    {L"quiet", Switch::Quiet, true},           {L"silent", Switch::Quiet, true},
    {L"verysilent", Switch::Quiet, true},      {L"s", Switch::Quiet, false},
    {L"passive", Switch::Passive, true},       {L"norestart", Switch::Restart, true},
    {L"promptrestart", Switch::Restart, true}, {L"forcerestart", Switch::Restart, true},
    {L"suppressmsgboxes", Switch::Accepted, true}, {L"sp-", Switch::Accepted, false},
    {L"log", Switch::Log, true},               {L"plan", Switch::Plan, true},
    {L"help", Switch::Help, true},             {L"?", Switch::Help, false},
};

// Windows Installer's user-interface levels with their modifiers ("+", "-", "!"):
// /q, /qn, /qn+, /q! show nothing; /qb, /qb!, /qb-, /qr show progress alone.
Switch InstallerUiLevel(const std::wstring& name) {
  if (name.empty() || name[0] != L'q') return Switch::None;
  size_t level = 1;
  Switch kind = Switch::Quiet;
  if (name.size() > 1 && name[1] == L'n') {
    level = 2;
  } else if (name.size() > 1 && (name[1] == L'b' || name[1] == L'r')) {
    level = 2;
    kind = Switch::Passive;
  }
  return name.find_first_not_of(L"+-!", level) == std::wstring::npos ? kind : Switch::None;
}

// NAME=VALUE with a name as Windows Installer spells its properties.
bool IsProperty(const std::wstring& argument) {
  const size_t equals = argument.find(L'=');
  if (equals == std::wstring::npos || equals == 0) return false;
  for (size_t i = 0; i < equals; ++i) {
    const wchar_t c = argument[i];
    const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
    if (!letter && !(i > 0 && ((c >= L'0' && c <= L'9') || c == L'.'))) return false;
  }
  return true;
}

// "/l" with the Windows Installer's logging modifiers ("/l*v", "/lv", "/l+"): the
// modifiers choose what that program logs; this setup logs everything anyway.
bool IsInstallerLogSwitch(const std::wstring& name) {
  if (name.empty() || name[0] != L'l') return false;
  return name.find_first_not_of(L"iwearucmopvx+!*", 1) == std::wstring::npos;
}

struct Recognised {
  Switch kind = Switch::None;
  std::wstring value;  // the file name of "/log:F" and "/log=F"
};

Recognised Recognise(const std::wstring& argument) {
  if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-')) return {};
  const bool doubleDash = argument.compare(0, 2, L"--") == 0;
  const std::wstring name = Lower(argument.substr(doubleDash ? 2 : 1));
  for (const Named& named : kNames) {
    if (name == named.name && (named.longName || !doubleDash)) return {named.kind, {}};
  }
  if (name.size() >= 4 && name.compare(0, 3, L"log") == 0 && (name[3] == L':' || name[3] == L'=')) {
    // The case of the file name is the administrator's, not the lowered one.
    return {Switch::AttachedLog, argument.substr((doubleDash ? 2 : 1) + 4)};
  }
  if (!doubleDash && IsInstallerLogSwitch(name)) return {Switch::Log, {}};
  if (!doubleDash) return {InstallerUiLevel(name), {}};
  return {};
}

bool IsSwitch(const std::wstring& argument) { return !argument.empty() && (argument[0] == L'/' || argument[0] == L'-'); }

}  // namespace

SetupSwitches ParseSetupSwitches(std::span<const std::wstring> arguments) {
  SetupSwitches result;
  auto fail = [&result](SwitchError error, const std::wstring& argument) {
    if (result.error != SwitchError::None) return;
    result.error = error;
    result.offending = argument;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    const Recognised recognised = Recognise(argument);
    switch (recognised.kind) {
      case Switch::Quiet: result.quiet = true; break;
      case Switch::Passive: result.passive = true; break;
      case Switch::Restart: result.restartSwitch = argument; break;
      case Switch::Accepted: result.accepted.push_back(argument); break;
      case Switch::Help: result.help = true; break;
      case Switch::Plan: result.plan = true; break;
      case Switch::Log:
        // "/log /quiet" is a forgotten path, not a log file named "/quiet"; an empty
        // argument is the path, left empty.
        if (i + 1 >= arguments.size() || Recognise(arguments[i + 1]).kind != Switch::None) {
          fail(SwitchError::MissingLogPath, argument);
        } else if (arguments[i + 1].empty()) {
          ++i;
          fail(SwitchError::MissingLogPath, argument);
        } else {
          result.logPath = arguments[++i];
        }
        break;
      case Switch::AttachedLog:
        if (recognised.value.empty()) {
          fail(SwitchError::MissingLogPath, argument);
        } else {
          result.logPath = recognised.value;
        }
        break;
      case Switch::None:
        // A file dropped on the exe arrives as its path: the wizard of the first release
        // ignored its arguments, and still does.
        if (IsSwitch(argument)) {
          fail(SwitchError::UnknownSwitch, argument);
        } else if (IsProperty(argument)) {
          result.properties.push_back(argument);
        } else {
          result.ignored.push_back(argument);
        }
        break;
    }
  }
  // Nobody drops a file on an unattended run: a word there is a typing error, or half of
  // a path with a blank (a log of that first half must not be written, nor the run go on).
  if (result.Unattended() && !result.ignored.empty()) fail(SwitchError::StrayArgument, result.ignored.front());
  return result;
}

namespace {

struct CodeRow {
  int code;
  const wchar_t* meaning;
};

constexpr CodeRow kCodes[] = {
    {exit_code::kInstalled, L"installed, or already installed"},
    {exit_code::kCancelled, L"cancelled"},
    {exit_code::kFailedUnchanged, L"failed; the product is as it was (nothing replaced, or everything put back)"},
    {exit_code::kFailedDamaged, L"failed and the product could not be put back: Pelvaro must be reinstalled"},
    {exit_code::kBusy,
     L"busy: Pelvaro or another copy of setup runs, or a product file is held by another program (unchanged)"},
    {exit_code::kPackageInvalid,
     L"the package is missing, cannot be opened, or is not the one the release was made with"},
    {exit_code::kLogNotWritable, L"the log cannot be written"},
    {exit_code::kCommandLineError, L"command line error"},
    {exit_code::kNotApplicable, L"not applicable: the Pelvaro version that the patch expects is not installed"},
};

}  // namespace

std::wstring ExitCodeMeaning(int code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return row.meaning;
  }
  return {};
}

int SwitchErrorExitCode(SwitchError error) {
  switch (error) {
    case SwitchError::None: return exit_code::kInstalled;
    case SwitchError::LogNotWritable:
    case SwitchError::LogIsLink: return exit_code::kLogNotWritable;
    case SwitchError::UnknownSwitch:
    case SwitchError::MissingLogPath:
    case SwitchError::StrayArgument: break;
  }
  return exit_code::kCommandLineError;
}

std::wstring UsageText(const SetupSwitches& switches) {
  std::wstring text;
  switch (switches.error) {
    case SwitchError::None: break;
    case SwitchError::UnknownSwitch: text = L"Unknown switch: " + switches.offending + L"\n\n"; break;
    case SwitchError::MissingLogPath: text = L"No log file given after " + switches.offending + L"\n\n"; break;
    case SwitchError::StrayArgument:
      text = L"Not a switch: " + switches.offending + L" (a path with a blank must be in quotes)\n\n";
      break;
    case SwitchError::LogNotWritable: text = L"The log file cannot be written: " + switches.offending + L"\n\n"; break;
    case SwitchError::LogIsLink:
      text = L"The log file is a link or has another name, and is not written through: " + switches.offending +
             L"\n\n";
      break;
  }
  text +=
      L"Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]\n"
      L"\n"
      L"/quiet\tinstall without any window; the license agreement counts as accepted by the "
      L"administrator who runs it (also /q, /qn, /qn+, /qn!, /q!, /s, /silent, /verysilent)\n"
      L"/passive\tthe same with the wizard's progress shown; it starts and closes by itself (also /qb, /qb!, "
      L"/qb-, /qb+, /qr)\n"
      L"/log <file>\talso write the setup status to <file> (UTF-8; also /log:<file>, /log=<file>, /l <file>, "
      L"/l*v <file>; a path with a blank in quotes); /quiet and /passive without it log to "
      L"%TEMP%\\PelvaroPatch-<date>-<time>.log\n"
      L"/plan\tsay what the installation would do on this machine, changing nothing; the exit code is the "
      L"one the installation would end with\n"
      L"/norestart, /promptrestart, /forcerestart\taccepted: setup never restarts the machine\n"
      L"/suppressmsgboxes, /sp-, NAME=VALUE\taccepted and logged; they change nothing\n"
      L"/? or /help\tthis text\n"
      L"\n"
      L"Exit codes with /quiet, /passive, /log or /plan:\n";
  for (const CodeRow& row : kCodes) text += std::to_wstring(row.code) + L"\t" + row.meaning + L"\n";
  text += L"\nWithout switches: 0, or 1 after a fatal error.";
  return text;
}

std::vector<std::wstring> PackageCandidates(bool unattended, const std::wstring& exeFolder,
                                            const std::wstring& currentFolder) {
  auto inFolder = [](std::wstring folder) {
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return folder + L"Patch.zip";
  };
  std::vector<std::wstring> candidates;
  if (unattended) candidates.push_back(inFolder(exeFolder));
  const std::wstring current = inFolder(currentFolder);
  // Started from its own folder, the two are one place: looked at once.
  if (candidates.empty() || Lower(candidates.front()) != Lower(current)) candidates.push_back(current);
  return candidates;
}

int ReportedExitCode(const RunProgress& progress, ProcessEnd end) {
  if (progress.installed || progress.alreadyInstalled) return exit_code::kInstalled;
  if (progress.rollbackIncomplete) return exit_code::kFailedDamaged;
  // A replaced file that was not put back leaves the product changed, whatever the cause.
  if (progress.fileReplaced && !progress.rolledBack) return exit_code::kFailedDamaged;
  if (progress.heldByOther) return exit_code::kBusy;
  if (progress.packageMissing) return exit_code::kPackageInvalid;
  if (progress.versionConflict) return exit_code::kNotApplicable;
  if (end == ProcessEnd::Fatal || progress.finished) return exit_code::kFailedUnchanged;
  return exit_code::kCancelled;
}

std::wstring RunResultMeaning(int code, const RunProgress* progress) {
  if (progress && code == exit_code::kInstalled && progress->alreadyInstalled)
    return L"already installed: nothing changed";
  if (progress && code == exit_code::kInstalled && !progress->installed) return L"ended";
  if (progress && progress->rolledBack && code == exit_code::kFailedUnchanged)
    return L"failed and put back: the product is as it was";
  if (progress && progress->rolledBack && code == exit_code::kBusy)
    return L"failed and put back, " + ExitCodeMeaning(code);
  switch (code) {
    case exit_code::kInstalled: return L"installed";
    case exit_code::kFailedUnchanged:
      return progress && !progress->fileReplaced ? L"failed, nothing replaced: the product is as it was"
                                                 : ExitCodeMeaning(code);
    case exit_code::kFailedDamaged: return L"failed, damaged: Pelvaro must be reinstalled";
    default: break;
  }
  const std::wstring meaning = ExitCodeMeaning(code);
  return meaning.empty() ? L"ended" : meaning;
}
