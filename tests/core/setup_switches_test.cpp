#include "core/setup_switches.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/setup_log_text.h"
#include "core/text.h"

namespace {

struct SwitchCase {
  std::vector<std::wstring> arguments;
  bool quiet;
  bool help;
  std::optional<std::wstring> logPath;
  SwitchError error;
  std::wstring offending;
  bool plan = false;
  bool passive = false;
  std::vector<std::wstring> ignored = {};
  std::wstring restart = L"";
  std::vector<std::wstring> accepted = {};
  std::vector<std::wstring> properties = {};
};

TEST(SetupSwitches, ParsesTheTable) {
  using E = SwitchError;
  const auto none = std::nullopt;
  const SwitchCase cases[] = {
      {{}, false, false, none, E::None, L""},
      // Every spelling of quiet, in either prefix and any case.
      {{L"/quiet"}, true, false, none, E::None, L""},
      {{L"-QUIET"}, true, false, none, E::None, L""},
      {{L"--quiet"}, true, false, none, E::None, L""},
      {{L"/q"}, true, false, none, E::None, L""},
      {{L"/QN"}, true, false, none, E::None, L""},
      {{L"-s"}, true, false, none, E::None, L""},
      {{L"/Silent"}, true, false, none, E::None, L""},
      {{L"--silent"}, true, false, none, E::None, L""},
      {{L"/passive"}, false, false, none, E::None, L"", false, true},
      {{L"--PASSIVE"}, false, false, none, E::None, L"", false, true},
      {{L"-qb"}, false, false, none, E::None, L"", false, true},
      // Other setup programs' and Windows Installer's silent spellings with their modifiers.
      {{L"/VERYSILENT"}, true, false, none, E::None, L""},
      {{L"--verysilent"}, true, false, none, E::None, L""},
      {{L"/qn+"}, true, false, none, E::None, L""},
      {{L"-QN!"}, true, false, none, E::None, L""},
      {{L"/q!"}, true, false, none, E::None, L""},
      {{L"/qb!"}, false, false, none, E::None, L"", false, true},
      {{L"/qb-"}, false, false, none, E::None, L"", false, true},
      {{L"/QB+"}, false, false, none, E::None, L"", false, true},
      {{L"/qb-!"}, false, false, none, E::None, L"", false, true},
      {{L"/qr"}, false, false, none, E::None, L"", false, true},
      // Accepted, and neither quiet nor passive on their own.
      {{L"/SUPPRESSMSGBOXES"}, false, false, none, E::None, L"", false, false, {}, L"", {L"/SUPPRESSMSGBOXES"}},
      {{L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-"}, true, false, none, E::None, L"", false, false,
       {}, L"/NORESTART", {L"/SUPPRESSMSGBOXES", L"/SP-"}},
      {{L"/qn", L"/forcerestart"}, true, false, none, E::None, L"", false, false, {}, L"/forcerestart"},
      {{L"/qn", L"REBOOT=ReallySuppress", L"A.B_1="}, true, false, none, E::None, L"", false, false, {}, L"", {},
       {L"REBOOT=ReallySuppress", L"A.B_1="}},
      // Near misses: no such level, a modifier that is none, a short name with "--", a
      // property whose name is no name.
      {{L"/qf"}, false, false, none, E::UnknownSwitch, L"/qf"},
      {{L"/qn?"}, false, false, none, E::UnknownSwitch, L"/qn?"},
      {{L"--qb"}, false, false, none, E::UnknownSwitch, L"--qb"},
      {{L"--sp-"}, false, false, none, E::UnknownSwitch, L"--sp-"},
      {{L"=x"}, false, false, none, E::None, L"", false, false, {L"=x"}},
      {{L"1A=x"}, false, false, none, E::None, L"", false, false, {L"1A=x"}},
      // The restart switches change nothing but are kept for the log.
      {{L"/quiet", L"/norestart"}, true, false, none, E::None, L"", false, false, {}, L"/norestart"},
      {{L"--promptrestart"}, false, false, none, E::None, L"", false, false, {}, L"--promptrestart"},
      // Every spelling of the log; the file name keeps its case.
      {{L"/Log", L"C:\\logs\\Setup.log"}, false, false, L"C:\\logs\\Setup.log", E::None, L""},
      {{L"/log:C:\\L.log"}, false, false, L"C:\\L.log", E::None, L""},
      {{L"-LOG=a b.log"}, false, false, L"a b.log", E::None, L""},
      {{L"--log", L"x.log"}, false, false, L"x.log", E::None, L""},
      {{L"--log=x.log"}, false, false, L"x.log", E::None, L""},
      {{L"/l", L"x.log"}, false, false, L"x.log", E::None, L""},
      {{L"/L*V", L"x.log"}, false, false, L"x.log", E::None, L""},
      {{L"-log", L"-", L"/quiet"}, true, false, L"-", E::None, L""},
      {{L"/quiet", L"/log", L"a b.log"}, true, false, L"a b.log", E::None, L""},
      {{L"/?"}, false, true, none, E::None, L""},
      {{L"-Help"}, false, true, none, E::None, L""},
      {{L"/Plan"}, false, false, none, E::None, L"", true},
      {{L"-plan", L"/quiet", L"/log", L"p.log"}, true, false, L"p.log", E::None, L"", true},
      // A missing path: at the end, empty, another switch in its place, nothing after ":".
      {{L"/log"}, false, false, none, E::MissingLogPath, L"/log"},
      {{L"/log", L""}, false, false, none, E::MissingLogPath, L"/log"},
      {{L"/log", L"/quiet"}, true, false, none, E::MissingLogPath, L"/log"},
      {{L"/l*v", L"/qn"}, true, false, none, E::MissingLogPath, L"/l*v"},
      {{L"/log:"}, false, false, none, E::MissingLogPath, L"/log:"},
      // Unknown: a misspelling, a lone prefix, a short name with "--", an installer log
      // modifier that is none; the first error is kept, and the switches around it count.
      {{L"/quite"}, false, false, none, E::UnknownSwitch, L"/quite"},
      {{L"/"}, false, false, none, E::UnknownSwitch, L"/"},
      {{L"--q"}, false, false, none, E::UnknownSwitch, L"--q"},
      {{L"/lz", L"x.log"}, false, false, none, E::UnknownSwitch, L"/lz", false, false, {L"x.log"}},
      {{L"/quiet", L"/x", L"/log", L"l.txt", L"/y"}, true, false, L"l.txt", E::UnknownSwitch, L"/x"},
      // Not switches at all (a file dropped on the exe, a bare word): ignored, kept for
      // the log, and no error.
      {{L"C:\\Deploy\\Patch.zip"}, false, false, none, E::None, L"", false, false, {L"C:\\Deploy\\Patch.zip"}},
      {{L"quiet", L""}, false, false, none, E::None, L"", false, false, {L"quiet", L""}},
      // Unattended, a word that is no switch is an error: most often the second half of a
      // path with a blank, given without quotes. The first such word is named.
      {{L"quiet", L"/passive", L""}, false, false, none, E::StrayArgument, L"quiet", false, true, {L"quiet", L""}},
      {{L"/quiet", L"/log", L"C:\\Windows\\Logs\\My", L"Log.log"}, true, false, L"C:\\Windows\\Logs\\My",
       E::StrayArgument, L"Log.log", false, false, {L"Log.log"}},
      {{L"/VERYSILENT", L"/bogus", L"x"}, true, false, none, E::UnknownSwitch, L"/bogus", false, false, {L"x"}},
  };
  for (const SwitchCase& c : cases) {
    std::wstring shown;
    for (const auto& a : c.arguments) shown += L"[" + a + L"]";
    SCOPED_TRACE(text::ToUtf8(shown));
    const SetupSwitches got = ParseSetupSwitches(c.arguments);
    EXPECT_EQ(got.quiet, c.quiet);
    EXPECT_EQ(got.passive, c.passive);
    EXPECT_EQ(got.help, c.help);
    EXPECT_EQ(got.logPath, c.logPath);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.offending, c.offending);
    EXPECT_EQ(got.plan, c.plan);
    EXPECT_EQ(got.ignored, c.ignored);
    EXPECT_EQ(got.restartSwitch, c.restart);
    EXPECT_EQ(got.accepted, c.accepted);
    EXPECT_EQ(got.properties, c.properties);
    // A plan reports its prediction in the unattended codes, also without /quiet or /log.
    EXPECT_EQ(got.Reported(), c.quiet || c.passive || c.plan || c.logPath.has_value());
  }
}

TEST(SetupSwitches, UsageNamesTheProblemAndEveryExitCode) {
  const std::vector<std::wstring> bad{L"/bogus"};
  const std::wstring usage = UsageText(ParseSetupSwitches(bad));
  EXPECT_EQ(usage.rfind(L"Unknown switch: /bogus\n\nUsage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]\n", 0), 0u);
  for (int code : {0, 1602, 1603, 1604, 1618, 1619, 1622, 1639, 1642}) {
    EXPECT_NE(ExitCodeMeaning(code), L"") << code;
    EXPECT_NE(usage.find(L"\n" + std::to_wstring(code) + L"\t" + ExitCodeMeaning(code) + L"\n"), std::wstring::npos)
        << code;
  }
  // Win32 error numbers a console would print a text for, and the restart codes.
  for (int code : {1, 2, 3, 5, 1641, 3010}) EXPECT_EQ(ExitCodeMeaning(code), L"") << code;
  const std::vector<std::wstring> stray{L"/quiet", L"Log.log"};
  EXPECT_EQ(UsageText(ParseSetupSwitches(stray)).rfind(L"Not a switch: Log.log (a path with a blank must be in quotes)\n\n", 0), 0u);
  EXPECT_EQ(UsageText({}).rfind(L"Usage: ", 0), 0u);
}

TEST(SetupSwitches, ACommandLineErrorIsTheLogsCodeOnlyForTheLog) {
  EXPECT_EQ(SwitchErrorExitCode(SwitchError::UnknownSwitch), exit_code::kCommandLineError);
  EXPECT_EQ(SwitchErrorExitCode(SwitchError::MissingLogPath), exit_code::kCommandLineError);
  EXPECT_EQ(SwitchErrorExitCode(SwitchError::StrayArgument), exit_code::kCommandLineError);
  EXPECT_EQ(SwitchErrorExitCode(SwitchError::LogNotWritable), exit_code::kLogNotWritable);
  EXPECT_EQ(SwitchErrorExitCode(SwitchError::LogIsLink), exit_code::kLogNotWritable);
}

// The wizard reads the current folder's package, as it always did; an unattended run the
// one beside the exe first. One folder is looked at once.
TEST(SetupSwitches, PackageCandidatesFollowTheKindOfRun) {
  struct Case {
    bool unattended;
    std::wstring exe, current;
    std::vector<std::wstring> expected;
  };
  const Case cases[] = {
      {false, L"C:\\Deploy", L"C:\\Windows\\System32", {L"C:\\Windows\\System32\\Patch.zip"}},
      {true, L"C:\\Deploy", L"C:\\Windows\\System32", {L"C:\\Deploy\\Patch.zip", L"C:\\Windows\\System32\\Patch.zip"}},
      {true, L"C:\\Deploy", L"c:\\deploy", {L"C:\\Deploy\\Patch.zip"}},
      {true, L"\\\\server\\share", L"C:\\", {L"\\\\server\\share\\Patch.zip", L"C:\\Patch.zip"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PackageCandidates(c.unattended, c.exe, c.current), c.expected);
}

RunProgress Progress(std::initializer_list<bool RunProgress::*> set) {
  RunProgress progress;
  for (bool RunProgress::*field : set) progress.*field = true;
  return progress;
}

TEST(SetupSwitches, ExitCodeAndResultFollowWhatTheRunDid) {
  using P = RunProgress;
  struct Case {
    RunProgress progress;
    ProcessEnd end;
    int code;
    const wchar_t* result;
  };
  const auto normal = ProcessEnd::Normal, fatal = ProcessEnd::Fatal;
  const Case cases[] = {
      {Progress({&P::finished, &P::installed, &P::fileReplaced}), normal, 0, L"installed"},
      {Progress({&P::finished, &P::alreadyInstalled}), normal, 0, L"already installed: nothing changed"},
      {Progress({&P::finished}), normal, 1603, L"failed, nothing replaced: the product is as it was"},
      {Progress({}), fatal, 1603, L"failed, nothing replaced: the product is as it was"},
      {Progress({&P::finished, &P::fileReplaced}), normal, 1604, L"failed, damaged: Pelvaro must be reinstalled"},
      {Progress({&P::fileReplaced}), fatal, 1604, L"failed, damaged: Pelvaro must be reinstalled"},
      {Progress({&P::finished, &P::fileReplaced, &P::rolledBack}), normal, 1603,
       L"failed and put back: the product is as it was"},
      {Progress({&P::fileReplaced, &P::rolledBack, &P::rollbackIncomplete}), fatal, 1604,
       L"failed, damaged: Pelvaro must be reinstalled"},
      // A held file: busy when nothing stays replaced, damaged when something does.
      {Progress({&P::finished, &P::heldByOther}), normal, 1618, nullptr},
      {Progress({&P::finished, &P::heldByOther, &P::fileReplaced, &P::rolledBack}), normal, 1618,
       L"failed and put back, busy: Pelvaro or another copy of setup runs, or a product file is held by another "
       L"program (unchanged)"},
      {Progress({&P::finished, &P::heldByOther, &P::fileReplaced}), normal, 1604, nullptr},
      {Progress({&P::packageMissing}), fatal, 1619, nullptr},
      {Progress({&P::finished, &P::versionConflict}), normal, 1642, nullptr},
      {Progress({}), normal, 1602, L"cancelled"},
  };
  for (const Case& c : cases) {
    const int code = ReportedExitCode(c.progress, c.end);
    EXPECT_EQ(code, c.code) << &c - cases;
    if (c.result) {
      EXPECT_EQ(RunResultMeaning(code, &c.progress), c.result) << &c - cases;
    }
  }
  EXPECT_EQ(RunResultMeaning(1639, nullptr), L"command line error");
  EXPECT_EQ(RunResultMeaning(1622, nullptr), L"the log cannot be written");
}

TEST(SetupLogText, MarksTheHeaderAndTheResult) {
  EXPECT_EQ(HeaderLine(L"package", L"C:\\d\\Patch.zip, SHA-256 ab"), L"[setup] package: C:\\d\\Patch.zip, SHA-256 ab\r\n");
  EXPECT_EQ(ResultLine(L"installed", 0, 2345), L"[result] installed, exit code 0, 2.35 s\r\n");
  EXPECT_EQ(ResultLine(L"cancelled", 1602, 61009), L"[result] cancelled, exit code 1602, 61.01 s\r\n");
  EXPECT_EQ(ResultLine(L"busy", 1618, 4), L"[result] busy, exit code 1618, 0.00 s\r\n");
}

TEST(SetupLogText, MarksEveryLineOfABoxAndKeepsItsBlanks) {
  EXPECT_EQ(BoxLogLines(BoxKind::Error, L"", L"Could not update product version history !\n Installation has failed."),
            L"[error box] Could not update product version history !\r\n"
            L"[error box]  Installation has failed.\r\n");
  EXPECT_EQ(BoxLogLines(BoxKind::Warning, L"Damaged", L"a,\r\nb"),
            L"[warning box] Damaged\r\n[warning box] a,\r\n[warning box] b\r\n");
}

}  // namespace
