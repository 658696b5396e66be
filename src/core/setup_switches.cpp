#include "core/setup_switches.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

enum class Switch { None, Quiet, Log, Help, Plan };

Switch Recognise(const std::wstring& argument) {
  if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-')) return Switch::None;
  const std::wstring name = Lower(argument.substr(1));
  if (name == L"quiet") return Switch::Quiet;
  if (name == L"log") return Switch::Log;
  if (name == L"plan") return Switch::Plan;
  if (name == L"?" || name == L"help") return Switch::Help;
  return Switch::None;
}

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
    switch (Recognise(argument)) {
      case Switch::Quiet: result.quiet = true; break;
      case Switch::Help: result.help = true; break;
      case Switch::Plan: result.plan = true; break;
      case Switch::Log:
        // "/log /quiet" is a forgotten path, not a log file named "/quiet".
        if (i + 1 >= arguments.size() || arguments[i + 1].empty() ||
            Recognise(arguments[i + 1]) != Switch::None) {
          fail(SwitchError::MissingLogPath, argument);
        } else {
          result.logPath = arguments[++i];
        }
        break;
      case Switch::None: fail(SwitchError::UnknownSwitch, argument); break;
    }
  }
  return result;
}

std::wstring UsageText(const SetupSwitches& switches) {
  std::wstring text;
  switch (switches.error) {
    case SwitchError::None: break;
    case SwitchError::UnknownSwitch: text = L"Unknown switch: " + switches.offending + L"\n\n"; break;
    case SwitchError::MissingLogPath: text = L"No log file given after " + switches.offending + L"\n\n"; break;
    case SwitchError::LogNotWritable: text = L"The log file cannot be written: " + switches.offending + L"\n\n"; break;
  }
  text +=
      L"Usage: PatchSetup [/quiet] [/log <file>] [/plan]\n"
      L"\n"
      L"/quiet\tinstall without any window; the license agreement counts as accepted by the "
      L"administrator who runs it\n"
      L"/log <file>\talso write the setup status to <file> (UTF-8)\n"
      L"/plan\tsay what the installation would do on this machine, changing nothing; the exit code is the "
      L"one the installation would end with\n"
      L"/? or /help\tthis text\n"
      L"\n"
      L"Exit codes with /quiet, /log or /plan:\n";
  struct Row {
    int code;
    const wchar_t* meaning;
  };
  static constexpr Row kRows[] = {
      {exit_code::kInstalled, L"installed"},
      {exit_code::kFatalNothingReplaced, L"fatal error, no file replaced"},
      {exit_code::kFailedNothingReplaced, L"installation failed, no file replaced"},
      {exit_code::kFailedProductDamaged, L"installation failed after files were replaced: reinstall Pelvaro"},
      {exit_code::kRefused, L"Pelvaro or another setup is running"},
      {exit_code::kCommandLineError, L"command line error, or the log file cannot be written"},
      {exit_code::kCancelled, L"cancelled in the wizard"},
  };
  for (const Row& row : kRows) text += std::to_wstring(row.code) + L"\t" + row.meaning + L"\n";
  text += L"\nWithout switches: 0, or 1 after a fatal error.";
  return text;
}

int ReportedExitCode(const RunProgress& progress, ProcessEnd end) {
  if (progress.installed) return exit_code::kInstalled;
  if (progress.fileReplaced) return exit_code::kFailedProductDamaged;
  if (end == ProcessEnd::Fatal) return exit_code::kFatalNothingReplaced;
  return progress.finished ? exit_code::kFailedNothingReplaced : exit_code::kCancelled;
}
