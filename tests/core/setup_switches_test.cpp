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
      {{L"quiet", L"/passive", L""}, false, false, none, E::None, L"", false, true, {L"quiet", L""}},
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
    // A plan reports its prediction in the unattended codes, also without /quiet or /log.
    EXPECT_EQ(got.Reported(), c.quiet || c.passive || c.plan || c.logPath.has_value());
  }
}

TEST(SetupSwitches, UsageNamesTheProblemAndEveryExitCode) {
  const std::vector<std::wstring> bad{L"/bogus"};
  const std::wstring usage = UsageText(ParseSetupSwitches(bad));
  EXPECT_EQ(usage.rfind(L"Unknown switch: /bogus\n\nUsage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]\n", 0), 0u);
  for (int code : {0, 1, 2, 3, 5, 1602, 1618}) {
    EXPECT_NE(usage.find(L"\n" + std::to_wstring(code) + L"\t" + ExitCodeMeaning(code) + L"\n"), std::wstring::npos)
        << code;
  }
  EXPECT_EQ(ExitCodeMeaning(3010), L"") << "no restart code is ever returned";
  EXPECT_EQ(UsageText({}).rfind(L"Usage: ", 0), 0u);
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

TEST(SetupSwitches, ExitCodeFollowsHowFarTheRunGot) {
  struct Case {
    RunProgress progress;
    ProcessEnd end;
    int code;
  };
  const Case cases[] = {
      {{true, true, true}, ProcessEnd::Normal, exit_code::kInstalled},
      {{true, false, false}, ProcessEnd::Normal, exit_code::kFailedNothingReplaced},
      {{true, false, true}, ProcessEnd::Normal, exit_code::kFailedProductDamaged},
      {{false, false, false}, ProcessEnd::Fatal, exit_code::kFatalNothingReplaced},
      {{false, false, true}, ProcessEnd::Fatal, exit_code::kFailedProductDamaged},
      {{false, false, false}, ProcessEnd::Normal, exit_code::kCancelled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportedExitCode(c.progress, c.end), c.code)
        << c.progress.finished << c.progress.installed << c.progress.fileReplaced << (c.end == ProcessEnd::Fatal);
  }
}

TEST(SetupLogText, MarksTheHeaderAndTheResult) {
  EXPECT_EQ(HeaderLine(L"package", L"C:\\d\\Patch.zip, SHA-256 ab"), L"[setup] package: C:\\d\\Patch.zip, SHA-256 ab\r\n");
  EXPECT_EQ(ResultLine(0, 2345), L"[result] installed, exit code 0, 2.35 s\r\n");
  EXPECT_EQ(ResultLine(1618, 4), L"[result] Pelvaro or another setup is running: try again later, exit code 1618, 0.00 s\r\n");
  EXPECT_EQ(ResultLine(1602, 61009), L"[result] cancelled in the wizard, exit code 1602, 61.01 s\r\n");
}

TEST(SetupLogText, MarksEveryLineOfABoxAndKeepsItsBlanks) {
  EXPECT_EQ(BoxLogLines(BoxKind::Error, L"", L"Could not update product version history !\n Installation has failed."),
            L"[error box] Could not update product version history !\r\n"
            L"[error box]  Installation has failed.\r\n");
  EXPECT_EQ(BoxLogLines(BoxKind::Warning, L"Damaged", L"a,\r\nb"),
            L"[warning box] Damaged\r\n[warning box] a,\r\n[warning box] b\r\n");
}

}  // namespace
