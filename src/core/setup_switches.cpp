#include "core/setup_switches.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

enum class Switch { None, Quiet, Passive, Restart, Log, AttachedLog, Help, Plan };

struct Named {
  const wchar_t* name;
  Switch kind;
  bool longName;  // may also be spelt with "--"
};

// The spellings of the setup-program and Windows Installer conventions that
// administrators type from habit.
constexpr Named kNames[] = {
    {L"quiet", Switch::Quiet, true},         {L"silent", Switch::Quiet, true},
    {L"q", Switch::Quiet, false},            {L"qn", Switch::Quiet, false},
    {L"s", Switch::Quiet, false},            {L"passive", Switch::Passive, true},
    {L"qb", Switch::Passive, false},         {L"norestart", Switch::Restart, true},
    {L"promptrestart", Switch::Restart, true}, {L"log", Switch::Log, true},
    {L"plan", Switch::Plan, true},           {L"help", Switch::Help, true},
    {L"?", Switch::Help, false},
};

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
        } else {
          result.ignored.push_back(argument);
        }
        break;
    }
  }
  return result;
}

namespace {

struct CodeRow {
  int code;
  const wchar_t* meaning;
};

constexpr CodeRow kCodes[] = {
    {exit_code::kInstalled, L"installed"},
    {exit_code::kFatalNothingReplaced, L"fatal error, no file replaced"},
    {exit_code::kFailedNothingReplaced, L"installation failed, no file replaced"},
    {exit_code::kFailedProductDamaged, L"installation failed after files were replaced: reinstall Pelvaro"},
    {exit_code::kCommandLineError, L"command line error, or the log file cannot be written"},
    {exit_code::kCancelled, L"cancelled in the wizard"},
    {exit_code::kRefused, L"Pelvaro or another setup is running: try again later"},
};

}  // namespace

std::wstring ExitCodeMeaning(int code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return row.meaning;
  }
  return {};
}

std::wstring UsageText(const SetupSwitches& switches) {
  std::wstring text;
  switch (switches.error) {
    case SwitchError::None: break;
    case SwitchError::UnknownSwitch: text = L"Unknown switch: " + switches.offending + L"\n\n"; break;
    case SwitchError::MissingLogPath: text = L"No log file given after " + switches.offending + L"\n\n"; break;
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
      L"administrator who runs it (also /q, /qn, /s, /silent)\n"
      L"/passive\tthe same with the wizard's progress shown; it starts and closes by itself (also /qb)\n"
      L"/log <file>\talso write the setup status to <file> (UTF-8; also /log:<file>, /log=<file>, /l <file>, "
      L"/l*v <file>); /quiet and /passive without it log to %TEMP%\\PelvaroPatch-<date>-<time>.log\n"
      L"/plan\tsay what the installation would do on this machine, changing nothing; the exit code is the "
      L"one the installation would end with\n"
      L"/norestart, /promptrestart\taccepted: setup never restarts the machine\n"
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
  if (progress.installed) return exit_code::kInstalled;
  // Windows Installer's codes for a run that was undone: could not be put back (1604),
  // put back after a file held by another program (1618, retried by deployment tools),
  // put back after any other failure (1603).
  if (progress.rollbackIncomplete) return 1604;
  if (progress.rolledBack) return progress.heldByOther ? exit_code::kRefused : 1603;
  if (progress.fileReplaced) return exit_code::kFailedProductDamaged;
  if (end == ProcessEnd::Fatal) return exit_code::kFatalNothingReplaced;
  return progress.finished ? exit_code::kFailedNothingReplaced : exit_code::kCancelled;
}
