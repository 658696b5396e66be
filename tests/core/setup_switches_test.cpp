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
};

TEST(SetupSwitches, ParsesTheTable) {
  using E = SwitchError;
  const SwitchCase cases[] = {
      {{}, false, false, std::nullopt, E::None, L""},
      {{L"/quiet"}, true, false, std::nullopt, E::None, L""},
      {{L"-QUIET"}, true, false, std::nullopt, E::None, L""},
      {{L"/Log", L"C:\\logs\\setup.log"}, false, false, L"C:\\logs\\setup.log", E::None, L""},
      {{L"-log", L"-", L"/quiet"}, true, false, L"-", E::None, L""},
      {{L"/quiet", L"/log", L"a b.log"}, true, false, L"a b.log", E::None, L""},
      {{L"/?"}, false, true, std::nullopt, E::None, L""},
      {{L"-Help"}, false, true, std::nullopt, E::None, L""},
      {{L"/Plan"}, false, false, std::nullopt, E::None, L"", true},
      {{L"-plan", L"/quiet", L"/log", L"p.log"}, true, false, L"p.log", E::None, L"", true},
      // A missing path: at the end, empty, or another switch in its place.
      {{L"/log"}, false, false, std::nullopt, E::MissingLogPath, L"/log"},
      {{L"/log", L""}, false, false, std::nullopt, E::MissingLogPath, L"/log"},
      {{L"/log", L"/quiet"}, true, false, std::nullopt, E::MissingLogPath, L"/log"},
      // Unknown: a misspelling, a bare word, a lone prefix; the first error is kept, and
      // the switches around it still count.
      {{L"/quite"}, false, false, std::nullopt, E::UnknownSwitch, L"/quite"},
      {{L"quiet"}, false, false, std::nullopt, E::UnknownSwitch, L"quiet"},
      {{L"/"}, false, false, std::nullopt, E::UnknownSwitch, L"/"},
      {{L"/quiet", L"/x", L"/log", L"l.txt", L"/y"}, true, false, L"l.txt", E::UnknownSwitch, L"/x"},
      {{L"/log:l.txt"}, false, false, std::nullopt, E::UnknownSwitch, L"/log:l.txt"},
  };
  for (const SwitchCase& c : cases) {
    std::wstring shown;
    for (const auto& a : c.arguments) shown += L"[" + a + L"]";
    SCOPED_TRACE(text::ToUtf8(shown));
    const SetupSwitches got = ParseSetupSwitches(c.arguments);
    EXPECT_EQ(got.quiet, c.quiet);
    EXPECT_EQ(got.help, c.help);
    EXPECT_EQ(got.logPath, c.logPath);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.offending, c.offending);
    EXPECT_EQ(got.plan, c.plan);
    // A plan reports its prediction in the unattended codes, also without /quiet or /log.
    EXPECT_EQ(got.Reported(), c.quiet || c.plan || c.logPath.has_value());
  }
}

TEST(SetupSwitches, UsageNamesTheProblemAndEveryExitCode) {
  const std::vector<std::wstring> bad{L"/bogus"};
  const std::wstring usage = UsageText(ParseSetupSwitches(bad));
  EXPECT_EQ(usage.rfind(L"Unknown switch: /bogus\n\nUsage: PatchSetup [/quiet] [/log <file>] [/plan]\n", 0), 0u);
  for (int code = 0; code <= 6; ++code)
    EXPECT_NE(usage.find(L"\n" + std::to_wstring(code) + L"\t"), std::wstring::npos) << code;
  EXPECT_EQ(UsageText({}).rfind(L"Usage: ", 0), 0u);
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

TEST(SetupLogText, MarksEveryLineOfABoxAndKeepsItsBlanks) {
  EXPECT_EQ(BoxLogLines(BoxKind::Error, L"", L"Could not update product version history !\n Installation has failed."),
            L"[error box] Could not update product version history !\r\n"
            L"[error box]  Installation has failed.\r\n");
  EXPECT_EQ(BoxLogLines(BoxKind::Warning, L"Damaged", L"a,\r\nb"),
            L"[warning box] Damaged\r\n[warning box] a,\r\n[warning box] b\r\n");
}

}  // namespace
