// The pre-flight end to end: the shipped PatchSetup.exe started with /plan in a scenario
// folder, then the installation on the same machine state, so that each prediction (its
// report and its exit code) is held against what the run really does. Every /plan must
// leave the install folder, the version history and the work folder as they were.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "scenario.h"
#include "test_support.h"
#include "wizard_driver.h"
#include "zip_builder.h"

namespace e2e {
namespace {

using testing_support::FolderSnapshot;
using testing_support::Narrow;
using testing_support::ReadFileBytes;

std::wstring LogSwitch(const std::wstring& path) { return L"/log \"" + path + L"\""; }

const std::string kProductCommands = "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n";
const std::vector<PackageFile> kProductFiles = {{"render.dll", "new render"}, {"readme.txt", "new readme"}};

// What a plan may not change: the install folder with its version history, and the work
// folder (or its absence).
struct MachineState {
  std::map<std::wstring, std::string> install, work;
  bool workExists;
  bool operator==(const MachineState&) const = default;
};

MachineState Observe() {
  return {FolderSnapshot(InstallFolder()), FolderSnapshot(WorkFolder()),
          testing_support::PathExists(WorkFolder())};
}

// The plan's log and exit code, with the machine checked to be exactly as before. A
// quiet plan opens no window.
struct PlanResult {
  DWORD code;
  std::vector<std::string> report;
  std::string result;  // the log's last line
};

PlanResult PlanQuietly(const Scenario& scenario) {
  Observe();  // see FolderSnapshot: access times settle on the first read
  const MachineState before = Observe();
  const std::wstring log = scenario / L"plan.log";
  SetupProcess setup(scenario.Folder(), L"/plan /quiet " + LogSwitch(log));
  std::vector<std::wstring> windows;
  const std::optional<DWORD> code = setup.WaitForExitWatchingWindows(windows);
  EXPECT_TRUE(windows.empty()) << "first window: " << Narrow(windows.empty() ? L"" : windows.front());
  EXPECT_TRUE(Observe() == before) << "the plan changed the machine";
  const SupportLog parsed = ParseSupportLog(ReadFileBytes(log));
  return {code.value_or(~0u), Lines(parsed.body), parsed.result};
}

struct RunResult {
  DWORD code;
  std::vector<std::string> log;
};

RunResult RunQuietly(const Scenario& scenario) {
  const std::wstring log = scenario / L"run.log";
  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(log));
  const std::optional<DWORD> code = setup.WaitForExit();
  return {code.value_or(~0u), Lines(LogBody(log))};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The file names of the report's commands that would be carried out, in order.
std::vector<std::string> PlannedFiles(const std::vector<std::string>& report) {
  std::vector<std::string> files;
  for (const std::string& line : report)
    if (line.starts_with("- Command ") && line.find("not reached") == std::string::npos) {
      const size_t open = line.find('(');
      files.push_back(line.substr(open + 1, line.find(',', open) - open - 1));
    }
  return files;
}

std::vector<std::string> UpdatedFiles(const std::vector<std::string>& log) {
  std::vector<std::string> files;
  for (const std::string& line : log)
    if (line.starts_with("File: ") && line.ends_with(" successful updated !"))
      files.push_back(line.substr(6, line.size() - 6 - 21));
  return files;
}

TEST(Plan, PredictsSuccessAndTheRunCarriesOutExactlyThePlannedCommands) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const PlanResult plan = PlanQuietly(scenario);
  EXPECT_EQ(plan.code, 0u);
  ASSERT_FALSE(plan.report.empty());
  EXPECT_EQ(plan.report.back(), "Prediction: the installation would succeed.") << Joined(plan.report);
  // Its own result: a plan, which installed nothing.
  EXPECT_EQ(plan.result.rfind("[result] plan only, nothing changed: the run would end with exit code 0 (installed), "
                              "exit code 0, ",
                              0),
            0u)
      << plan.result;

  const RunResult run = RunQuietly(scenario);
  EXPECT_EQ(run.code, 0u) << Joined(run.log);
  EXPECT_EQ(UpdatedFiles(run.log), PlannedFiles(plan.report));
  EXPECT_EQ(UpdatedFiles(run.log), (std::vector<std::string>{"render.dll", "readme.txt"}));

  // Again, now with the run's work folder left behind: it stays as it is too.
  EXPECT_EQ(PlanQuietly(scenario).code, 0u);
}

struct Case {
  const char* name;
  std::string commandList;
  // Changes the scenario's machine; what it returns lives until both runs are done.
  std::function<std::shared_ptr<void>()> arrange;
  DWORD code;
  const char* finding;  // a piece of the plan's report
  bool damagedEntry = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlanThenRun : public testing::TestWithParam<Case> {};

TEST_P(PlanThenRun, PredictsTheCodeThatTheRunThenEndsWith) {
  const Case& c = GetParam();
  std::vector<ziptest::Member> members = {Member("render.dll", "new render"), Member("readme.txt", "new readme")};
  if (c.damagedEntry) members[1].crc = ziptest::Crc(members[1].data) ^ 1;
  Scenario scenario(Scenario::RawMembers(members), c.commandList);
  const std::shared_ptr<void> arranged = c.arrange ? c.arrange() : nullptr;

  const PlanResult plan = PlanQuietly(scenario);
  const std::string report = Joined(plan.report);
  EXPECT_EQ(plan.code, c.code) << report;
  EXPECT_NE(report.find(c.finding), std::string::npos) << report;

  const RunResult run = RunQuietly(scenario);
  EXPECT_EQ(run.code, plan.code) << Joined(run.log);
  EXPECT_EQ(UpdatedFiles(run.log), PlannedFiles(plan.report)) << report;
  // The box the plan names is the box the run shows (logged, in a quiet run).
  for (const std::string& line : run.log)
    if (line.starts_with("[error box] ")) {
      EXPECT_NE(report.find(line.substr(12)), std::string::npos) << line;
    }
}

std::shared_ptr<void> HoldReadme() {
  auto held = std::make_shared<testing_support::HeldByOtherProcess>(InstallFolder() + L"\\readme.txt", FILE_SHARE_READ);
  EXPECT_TRUE(held->Valid());
  return held;
}

std::shared_ptr<void> ReadOnlyReadme() {
  testing_support::SetAttributes(InstallFolder() + L"\\readme.txt", FILE_ATTRIBUTE_READONLY);
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PlanThenRun,
    testing::Values(
        // Held at the second command, after the first replaced its file: damaged.
        Case{"FileHeldByAnotherProcess", CommandListHeader() + kProductCommands, HoldReadme, 1604,
             "readme.txt cannot be deleted: "},
        // Held at the first: busy, nothing changed; a deployment tool retries.
        Case{"FirstFileHeldByAnotherProcess",
             CommandListHeader() + "readme.txt,<OSKELMAINDIR>\r\nrender.dll,<OSKELMAINDIR>\\Bin\r\n", HoldReadme, 1618,
             "readme.txt cannot be deleted: "},
        Case{"ReadOnlyFile", CommandListHeader() + kProductCommands, ReadOnlyReadme, 0,
             "a read-only file whose read-only bit would be cleared first"},
        Case{"MissingDestinationFolder", CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Plugins\r\n", nullptr, 1603,
             "\\Plugins does not exist, and the run does not create it."},
        Case{"VersionConflict", ConflictingCommandListHeader() + kProductCommands, nullptr, 1642,
             "Prediction: the installation would fail with a version conflict; nothing would be changed."},
        Case{"DamagedEntry", CommandListHeader() + kProductCommands, nullptr, 1603,
             "\"readme.txt\" of the package is damaged", true}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindReportDialog(HWND hwnd, LPARAM lParam) {
  auto* s = reinterpret_cast<Search*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != s->pid || !IsWindowVisible(hwnd) || !GetDlgItem(hwnd, 1011)) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// The refusal comes before the plan, with its own code, and nothing is planned.
TEST(Plan, IsRefusedWhileTheProductRuns) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  testing_support::ProductStandIn running;
  ASSERT_TRUE(running.Valid());
  const PlanResult plan = PlanQuietly(scenario);
  EXPECT_EQ(plan.code, 1618u);
  EXPECT_EQ(plan.report, std::vector<std::string>{"[error box] Close Pelvaro before running setup!"});
}

std::wstring BoundExe() {
  wchar_t value[4096] = {};
  const DWORD n = GetEnvironmentVariableW(L"PS_BOUND_SETUP_EXE", value, 4096);
  return BuildTreePath(n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring(PS_BOUND_SETUP_EXE));
}

// A release exe plans only its own package: any other is the extraction box, before
// the package is read as an archive, as the run then shows it.
TEST(Plan, AReleaseExeRefusesAPackageItWasNotReleasedWith) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  ASSERT_TRUE(CopyFileW(BoundExe().c_str(), (scenario / L"PatchSetup.exe").c_str(), FALSE));
  const PlanResult plan = PlanQuietly(scenario);
  const std::string report = Joined(plan.report);
  EXPECT_EQ(plan.code, 1619u);
  EXPECT_NE(report.find("is not the one this setup was released with"), std::string::npos) << report;
  EXPECT_NE(report.find("\"Error during extraction (Patch.zip) !\\nInstallation has failed.\""), std::string::npos)
      << report;
  const RunResult run = RunQuietly(scenario);
  EXPECT_EQ(run.code, 1619u);
  EXPECT_EQ(run.log, (std::vector<std::string>{"[error box] Error during extraction (Patch.zip) !",
                                               "[error box] Installation has failed."}));
  // Support's first question: which package was it? Both hashes, after the status items.
  const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"run.log"));
  const std::string package = log.Field("package");
  const std::string packageHash = package.substr(package.rfind(' ') + 1);
  const std::string exe = log.Field("exe");
  const std::string boundHash = exe.substr(exe.rfind(' ') + 1);
  ASSERT_EQ(packageHash.size(), 64u) << package;
  ASSERT_EQ(boundHash.size(), 64u) << exe;
  EXPECT_EQ(log.details, std::vector<std::string>{"[detail] The package's SHA-256 is " + packageHash +
                                                  "; this setup was released with the package of SHA-256 " + boundHash +
                                                  " and installs no other."});
}

// The top-level window of the process that shows the long report, or null.
HWND ReportDialog(DWORD pid) {
  Search search{pid, nullptr};
  EnumWindows(FindReportDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// On the desktop the report is a box owned by nobody, or the scrolling dialog when it is
// long; either way with the very text that the log gets, and the predicted exit code.
TEST(PlanOnTheDesktop, ShowsTheReportInABoxOrInAScrollingDialog) {
  {
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    SetupProcess setup(scenario.Folder(), L"/plan " + LogSwitch(scenario / L"plan.log"));
    const std::optional<Box> box = setup.WaitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(Narrow(box->caption), "PatchSetup");
    EXPECT_EQ(box->owner, nullptr);
    EXPECT_EQ(Narrow(box->text), LogBody(scenario / L"plan.log"));
    ASSERT_TRUE(ClickBoxButton(*box, IDOK));
    EXPECT_EQ(setup.WaitForExit(), 0u);
  }
  std::string commands;
  std::vector<PackageFile> files;
  for (int i = 0; i < 30; ++i) {
    commands += "f" + std::to_string(i) + ".txt,<OSKELMAINDIR>\\Plugins\r\n";
    files.push_back({"f" + std::to_string(i) + ".txt", "x"});
  }
  Scenario scenario(CommandListHeader() + commands, files);
  SetupProcess setup(scenario.Folder(), L"/plan " + LogSwitch(scenario / L"plan.log"));
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (dialog = ReportDialog(setup.Pid())) != nullptr; }));
  const std::optional<std::wstring> text = EditText(GetDlgItem(dialog, 1011));
  ASSERT_TRUE(text);
  EXPECT_EQ(Narrow(*text), LogBody(scenario / L"plan.log"));
  ASSERT_TRUE(Click(GetDlgItem(dialog, IDOK)));
  EXPECT_EQ(setup.WaitForExit(), 1603u);
}

}  // namespace
}  // namespace e2e
