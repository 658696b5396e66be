// Unattended runs end to end: the shipped PatchSetup.exe started with /quiet or /log in a
// scenario folder, as a deployment tool starts it, judged by its exit code, its log, the
// installed files and the windows it opens (none, with /quiet).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "scenario.h"
#include "test_support.h"
#include "wizard_driver.h"

namespace e2e {
namespace {

using testing_support::Narrow;
using testing_support::ProductStandIn;
using testing_support::ReadFileBytes;
using testing_support::Widen;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::wstring LogSwitch(const std::wstring& path) { return L"/log \"" + path + L"\""; }

const std::string kProductCommands = "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n";
const std::vector<PackageFile> kProductFiles = {{"render.dll", "new render"}, {"readme.txt", "new readme"}};

std::vector<std::string> SuccessLines() {
  return {"ZIP file opened...", "Extracting files to:", Narrow(WorkFolder()), "", "Checking Pelvaro version...",
          "Correct version found for this Patch.", "Installing Patch version: 5.1.3", "",
          "File: render.dll successful updated !", "File: readme.txt successful updated !", "",
          "Installation successful finished !"};
}

const std::vector<std::string> kWarningLines = {
    "[warning box] Pelvaro is damaged due to an unsuccessful patch installation",
    "[warning box] You must reinstall previous Pelvaro version,",
    "[warning box] otherwise Pelvaro will not work stable anymore !"};

// After a failure from the first command on, an unattended run puts back what it changed
// and says so last; "%product%" in a line stands for the install folder.
const std::string kAsItWas = "Nothing was changed: the product is as it was before this run.";

std::vector<std::string> WithProduct(std::vector<std::string> lines) {
  for (std::string& line : lines)
    if (const size_t at = line.find("%product%"); at != std::string::npos) line.replace(at, 9, Narrow(InstallFolder()));
  return lines;
}

std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Yes, Install, and the wait for Close: the wizard in its final state, or null.
HWND InstallThroughTheWizard(SetupProcess& setup) {
  HWND wizard = setup.WaitForWizard();
  if (!wizard || !Click(GetDlgItem(wizard, 1005))) return nullptr;
  if (!WaitUntil([&] { return ReadControl(wizard, 1008).visible; })) return nullptr;
  if (!Click(GetDlgItem(wizard, 1006))) return nullptr;
  if (!WaitUntil([&] { return ReadControl(wizard, 1007).visible; }, 60000)) return nullptr;
  return wizard;
}

TEST(Quiet, InstallsWithoutAnyWindowAndLogsWhatTheWizardShows) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring product = InstallFolder();
  const std::string history = ReadFileBytes(product + L"\\Bin\\Patch.txt");
  const std::string render = ReadFileBytes(product + L"\\Bin\\render.dll");

  // The wizard with /log first: its log is its status box, item for item.
  {
    SetupProcess setup(scenario.Folder(), LogSwitch(scenario / L"wizard.log"));
    HWND wizard = InstallThroughTheWizard(setup);
    ASSERT_TRUE(wizard);
    const auto box = EditText(GetDlgItem(wizard, 1010));
    ASSERT_TRUE(box);
    EXPECT_EQ(LogBody(scenario / L"wizard.log"), Narrow(*box));
    ASSERT_TRUE(Click(GetDlgItem(wizard, 1007)));
    EXPECT_EQ(setup.WaitForExit(), 0u);
  }
  const SupportLog wizardLog = ParseSupportLog(ReadFileBytes(scenario / L"wizard.log"));
  EXPECT_EQ(Lines(wizardLog.body), SuccessLines());
  // Each command's full destination, after the status items.
  EXPECT_EQ(wizardLog.details, (std::vector<std::string>{
                                   "[detail] File: render.dll installed as " + Narrow(product) + "\\Bin\\render.dll",
                                   "[detail] File: readme.txt installed as " + Narrow(product) + "\\readme.txt"}));

  // The same package once more, quietly, on a product that lacks one of its files: the
  // same log, and the line appended again.
  testing_support::WriteFileBytes(product + L"\\Bin\\render.dll", render);
  SetupProcess setup(scenario.Folder(), L"/QUIET " + LogSwitch(scenario / L"quiet.log"));
  std::vector<std::wstring> windows;
  EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), 0u);
  EXPECT_TRUE(windows.empty()) << "first window: " << Narrow(windows.empty() ? L"" : windows.front());
  EXPECT_EQ(LogBody(scenario / L"quiet.log"), wizardLog.body);
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\render.dll"), "new render");
  const std::string twice = history + "5.1.3#Hotfix 3, printing fixes\r\n5.1.3#Hotfix 3, printing fixes\r\n";
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\Patch.txt"), twice);
}

// The run compares what it extracted with what stands installed side by side, not by
// digests: a file of the same size that differs in its last byte, or one a byte longer,
// is not the package's, and the run installs it.
TEST(AlreadyInstalled, AFileThatDiffersOnlyAtItsEndIsInstalled) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring readme = InstallFolder() + L"\\readme.txt";
  {
    SetupProcess first(scenario.Folder(), L"/quiet");
    ASSERT_EQ(first.WaitForExit(), 0u);
  }
  for (const char* other : {"new readmX", "new readme!"}) {
    SCOPED_TRACE(other);
    testing_support::WriteFileBytes(readme, other);
    SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"differs.log"));
    EXPECT_EQ(setup.WaitForExit(), 0u);
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"differs.log"));
    EXPECT_EQ(log.result.find("already installed"), std::string::npos) << log.result;
    EXPECT_EQ(ReadFileBytes(readme), "new readme");
  }
}

// A deployment sent twice: the second unattended run (and its plan) finds every file and
// the history line in place, changes nothing, not even the history, and says so. The
// wizard without switches installs again, as it always did.
TEST(AlreadyInstalled, AnUnattendedRunAndThePlanChangeNothingTheWizardInstallsAgain) {
  const std::string kFolderCommands = kProductCommands + "Docs,<OSKELMAINDIR>\r\n";
  Scenario scenario(CommandListHeader() + kFolderCommands,
                    {{"render.dll", "new render"}, {"readme.txt", "new readme"}, {"Docs/a.txt", "a"},
                     {"Docs/sub/b.txt", "b"}});
  const std::wstring product = InstallFolder();
  const std::wstring history = product + L"\\Bin\\Patch.txt";
  const std::string before = ReadFileBytes(history);
  const std::string line = "5.1.3#Hotfix 3, printing fixes\r\n";
  // The folder the folder command adds goes with the test, whatever it ends in.
  struct FolderRemoved {
    std::wstring path;
    ~FolderRemoved() { testing_support::RemoveTree(path); }
  } docs{product + L"\\Docs"};
  ASSERT_FALSE(testing_support::PathExists(docs.path));
  {
    SetupProcess first(scenario.Folder(), L"/quiet");
    ASSERT_EQ(first.WaitForExit(), 0u);
  }
  ASSERT_EQ(ReadFileBytes(history), before + line);
  const auto installed = testing_support::TreeSnapshot(product);

  struct Row {
    const char* name;
    std::wstring arguments;
    std::vector<std::string> bodyEnd;
    const char* result;
  };
  const Row rows[] = {
      {"quiet", L"/quiet", {"Installing Patch version: 5.1.3", "", "This patch is already installed: nothing was changed."},
       "[result] already installed: nothing changed, exit code 0, "},
      {"passive", L"/qb!", {"Installing Patch version: 5.1.3", "", "This patch is already installed: nothing was changed."},
       "[result] already installed: nothing changed, exit code 0, "},
      {"plan", L"/plan /qn",
       {"Prediction: the patch is already installed; an unattended run would change nothing."},
       "[result] plan only, nothing changed: the run would end with exit code 0 (already installed), exit code 0, "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetupProcess setup(scenario.Folder(), row.arguments + L" " + LogSwitch(scenario / L"again.log"));
    EXPECT_EQ(setup.WaitForExit(), 0u);
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"again.log"));
    const std::vector<std::string> lines = Lines(log.body);
    ASSERT_GE(lines.size(), row.bodyEnd.size()) << log.body;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(row.bodyEnd.size()), lines.end()), row.bodyEnd);
    EXPECT_EQ(log.result.rfind(row.result, 0), 0u) << log.result;
    EXPECT_EQ(ReadFileBytes(history), before + line);
    EXPECT_EQ(testing_support::TreeSnapshot(product), installed);
  }

  // One byte different in a file, or in the folder's tree: not installed.
  for (const wchar_t* changed : {L"\\Docs\\sub\\b.txt", L"\\readme.txt"}) {
    SCOPED_TRACE(Narrow(changed));
    const std::string kept = ReadFileBytes(product + changed);
    testing_support::WriteFileBytes(product + changed, "x" + kept.substr(1));
    // What the run would then meet (the folder standing at its destination, say) is the
    // plan's usual business; here only that it is not taken for installed.
    SetupProcess setup(scenario.Folder(), L"/plan /quiet " + LogSwitch(scenario / L"changed.log"));
    ASSERT_TRUE(setup.WaitForExit());
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"changed.log"));
    EXPECT_EQ(log.body.find("already installed"), std::string::npos) << log.body;
    EXPECT_EQ(log.result.find("already installed"), std::string::npos) << log.result;
    testing_support::WriteFileBytes(product + changed, kept);
  }

  // The wizard without switches installs again and appends again, as it always did.
  Scenario files(CommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess wizard(files.Folder(), L"");
  HWND window = InstallThroughTheWizard(wizard);
  ASSERT_TRUE(window);
  ASSERT_TRUE(Click(GetDlgItem(window, 1007)));
  EXPECT_EQ(wizard.WaitForExit(), 0u);
  EXPECT_EQ(ReadFileBytes(history), before + line + line);
}

enum class Setup { None, NoPackage, DamagedPackage, HistoryHeld, ProductRunning };

struct QuietCase {
  const char* name;
  std::string commandList;
  Setup setup;
  DWORD exitCode;
  std::vector<std::string> logEnd;  // the last lines of the log; the whole log when `whole`
  bool whole;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietFailure : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietFailure, EndsWithItsCodeAndLogsEveryBoxWithoutShowingOne) {
  const QuietCase& c = GetParam();
  Scenario scenario(c.commandList, kProductFiles);
  const std::wstring product = InstallFolder();
  const std::string history = ReadFileBytes(product + L"\\Bin\\Patch.txt");
  const auto before = testing_support::TreeSnapshot(product);
  std::unique_ptr<testing_support::HeldByOtherProcess> held;
  std::unique_ptr<ProductStandIn> running;
  switch (c.setup) {
    case Setup::None: break;
    case Setup::NoPackage: ASSERT_TRUE(DeleteFileW((scenario / L"Patch.zip").c_str())); break;
    case Setup::DamagedPackage: {
      std::string bytes = ReadFileBytes(scenario / L"Patch.zip");
      bytes.resize(bytes.size() / 2);  // the central directory is gone
      testing_support::WriteFileBytes(scenario / L"Patch.zip", bytes);
      break;
    }
    case Setup::HistoryHeld:
      // Held without sharing: every command succeeds, the history update cannot open it.
      held = std::make_unique<testing_support::HeldByOtherProcess>(product + L"\\Bin\\Patch.txt", 0);
      ASSERT_TRUE(held->Valid());
      break;
    case Setup::ProductRunning:
      running = std::make_unique<ProductStandIn>();
      ASSERT_TRUE(running->Valid());
      break;
  }

  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  std::vector<std::wstring> windows;
  EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), c.exitCode);
  EXPECT_TRUE(windows.empty()) << "first window: " << Narrow(windows.empty() ? L"" : windows.front());

  const std::vector<std::string> log = Lines(LogBody(scenario / L"setup.log"));
  const std::vector<std::string> end = WithProduct(c.logEnd);
  if (c.whole) {
    EXPECT_EQ(log, end);
  } else {
    ASSERT_GE(log.size(), end.size()) << Joined(log);
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(end.size()), log.end()), end) << Joined(log);
  }
  held.reset();
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\Patch.txt"), history) << "no history line";
  // Every code but 1604 says that the product is as it was.
  if (c.exitCode != 1604) {
    EXPECT_EQ(testing_support::TreeSnapshot(product), before);
  }
}

const std::string kSecondFails = "render.dll,<OSKELMAINDIR>\\Bin\r\nmissing.dll,<OSKELMAINDIR>\\Bin\r\n";
const std::string kFirstFails = "missing.dll,<OSKELMAINDIR>\\Bin\r\nrender.dll,<OSKELMAINDIR>\\Bin\r\n";

INSTANTIATE_TEST_SUITE_P(
    Unattended, QuietFailure,
    testing::Values(
        QuietCase{"VersionConflict", ConflictingCommandListHeader() + kProductCommands, Setup::None, 1642,
                  {"Checking Pelvaro version...", "VERSION CONFLICT !", "Expected Version for this Patch: Pelvaro 5.0",
                   "", "Installation failed !"},
                  false},
        QuietCase{"MissingPackage", CommandListHeader(), Setup::NoPackage, 1619,
                  {"[error box] Zip file does not exist (Patch.zip) !", "[error box] Installation has failed."}, true},
        QuietCase{"DamagedPackage", CommandListHeader(), Setup::DamagedPackage, 1619,
                  {"[error box] Critical Error occured during installation !", "[error box]  Installation has failed."},
                  true},
        // Armed, so the warning is logged, but the first command put nothing in place.
        // Armed, but put back: the product is as it was, and not damaged.
        QuietCase{"FirstCommandFails", CommandListHeader() + kFirstFails, Setup::None, 1603,
                  {"", "Installation failed !", kAsItWas}, false},
        QuietCase{"SecondCommandFails", CommandListHeader() + kSecondFails, Setup::None, 1603,
                  {"", "Installation failed !", "Put back: %product%\\Bin\\render.dll", kAsItWas}, false},
        QuietCase{"FatalErrorAfterReplacing", CommandListHeader() + kProductCommands, Setup::HistoryHeld, 1603,
                  {"File: readme.txt successful updated !", "Could not update product version history !",
                   " Installtion has failed !", "[error box] Could not update product version history !",
                   "[error box]  Installation has failed.", "Put back: %product%\\readme.txt",
                   "Put back: %product%\\Bin\\render.dll", kAsItWas},
                  false},
        QuietCase{"ProductRunning", CommandListHeader() + kProductCommands, Setup::ProductRunning, 1618,
                  {"[error box] Close Pelvaro before running setup!"}, true}),
    [](const testing::TestParamInfo<QuietCase>& test) { return std::string(test.param.name); });

// What support asks first, as marked detail lines after the status items (which stay as
// the box shows them): each command's full destination, the number of each system text
// shown, and on a version conflict the version that is installed instead.
TEST(SupportLogDetails, NameDestinationsErrorNumbersAndTheInstalledVersion) {
  const std::wstring product = InstallFolder();
  {
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    testing_support::HeldByOtherProcess held(product + L"\\readme.txt", FILE_SHARE_READ);
    ASSERT_TRUE(held.Valid());
    SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
    // render.dll was replaced and then put back: busy, unchanged.
    EXPECT_EQ(setup.WaitForExit(), 1618u);
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"setup.log"));
    EXPECT_NE(log.body.find("\r\n\tSharing violation. ("), std::string::npos) << log.body;
    EXPECT_EQ(log.details,
              (std::vector<std::string>{"[detail] File: render.dll installed as " + Narrow(product) + "\\Bin\\render.dll",
                                        "[detail] File: readme.txt not installed as " + Narrow(product) + "\\readme.txt",
                                        "[detail] error 32 is the system's \"Sharing violation.\""}));
    EXPECT_EQ(log.result.rfind("[result] failed and put back, busy: ", 0), 0u) << log.result;
    EXPECT_NE(log.result.find(", exit code 1618, "), std::string::npos) << log.result;
  }
  Scenario scenario(ConflictingCommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 1642u);
  const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"setup.log"));
  EXPECT_EQ(log.details,
            (std::vector<std::string>{"[detail] The patch expects Pelvaro 5.0 (product code "
                                      "{00000000-1111-2222-3333-444444444444}), which Windows Installer reports in "
                                      "state -1.",
                                      "[detail] Installed instead: Pelvaro 5.1 (product code "
                                      "{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}), product version 5.1.0."}));
  EXPECT_EQ(log.result.rfind("[result] not applicable: the Pelvaro version that the patch expects is not installed, "
                             "exit code 1642, ",
                             0),
            0u)
      << log.result;
}

// Logged beside the wizard: the box is shown and logged, and the exit code tells that the
// product must be reinstalled.
TEST(LogBesideTheWizard, FailedCommandShowsAndLogsTheWarningAndReportsTheDamage) {
  Scenario scenario(CommandListHeader() + kSecondFails, kProductFiles);
  SetupProcess setup(scenario.Folder(), LogSwitch(scenario / L"setup.log"));
  HWND wizard = InstallThroughTheWizard(setup);
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1007)));
  auto warning = setup.WaitForBox();
  ASSERT_TRUE(warning);
  EXPECT_EQ(Narrow(warning->caption), "Pelvaro is damaged due to an unsuccessful patch installation");
  ASSERT_TRUE(ClickBoxButton(*warning, IDOK));
  EXPECT_EQ(setup.WaitForExit(), 1604u);
  const std::vector<std::string> log = Lines(LogBody(scenario / L"setup.log"));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()), kWarningLines);
}

// Leaving the wizard before installing is neither success nor a failed installation.
TEST(LogBesideTheWizard, AbortBeforeInstallingReportsCancelled) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess setup(scenario.Folder(), LogSwitch(scenario / L"setup.log"));
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1009)));
  auto question = setup.WaitForBox();
  ASSERT_TRUE(question);
  ASSERT_TRUE(ClickBoxButton(*question, IDYES));
  EXPECT_EQ(setup.WaitForExit(), 1602u);
  EXPECT_EQ(LogBody(scenario / L"setup.log"), "");
}

// A deployment tool's retry while the first copy still runs: refused, and the first
// copy's log is left to it.
TEST(LogBesideTheWizard, ASecondCopyWithTheSameLogIsRefused) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring log = scenario / L"setup.log";
  SetupProcess first(scenario.Folder(), LogSwitch(log));
  HWND wizard = first.WaitForWizard();
  ASSERT_TRUE(wizard);
  const std::string header = ReadFileBytes(log);
  ASSERT_NE(header, "");
  SetupProcess second(scenario.Folder(), L"/quiet " + LogSwitch(log));
  EXPECT_EQ(second.WaitForExit(), 1618u);
  EXPECT_EQ(ReadFileBytes(log), header) << "the refused copy touched the log";
  ASSERT_EQ(InstallThroughTheWizard(first), wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1007)));
  EXPECT_EQ(first.WaitForExit(), 0u);
  EXPECT_EQ(Lines(LogBody(log)), SuccessLines());
}

struct UsageCase {
  const char* name;
  std::wstring arguments;
  DWORD exitCode;
  const char* firstLine;  // of the box, or of the log in a quiet run
  bool quiet;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ShowsOrLogsTheUsageAndInstallsNothing) {
  const UsageCase& c = GetParam();
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring product = InstallFolder();
  const std::string render = ReadFileBytes(product + L"\\Bin\\render.dll");
  std::wstring arguments = c.arguments;
  if (c.quiet) arguments += L" " + LogSwitch(scenario / L"setup.log");
  SetupProcess setup(scenario.Folder(), arguments);
  if (c.quiet) {
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), c.exitCode);
    EXPECT_TRUE(windows.empty());
    const std::vector<std::string> log = Lines(LogBody(scenario / L"setup.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), std::string("[usage box] ") + c.firstLine);
    const std::string result = ParseSupportLog(ReadFileBytes(scenario / L"setup.log")).result;
    EXPECT_EQ(result.rfind(c.exitCode == 0 ? "[result] usage shown, exit code 0, "
                                           : "[result] command line error, usage shown, exit code 1639, ",
                           0),
              0u)
        << result;
  } else {
    auto box = setup.WaitForBox();
    ASSERT_TRUE(box);
    const std::string text = Narrow(box->text);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    EXPECT_NE(text.find("\n1604\tfailed and the product could not be put back: Pelvaro must be reinstalled\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Narrow(box->caption), "PatchSetup");
    EXPECT_EQ(box->buttons, std::vector<int>{IDOK});
    ASSERT_TRUE(ClickBoxButton(*box, IDOK));
    EXPECT_EQ(setup.WaitForExit(), c.exitCode);
  }
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\render.dll"), render);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, Usage,
    testing::Values(UsageCase{"Help", L"/?", 0, "Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]", false},
                    UsageCase{"HelpWord", L"-HELP", 0, "Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]", false},
                    UsageCase{"UnknownSwitch", L"/bogus", 1639, "Unknown switch: /bogus", false},
                    UsageCase{"MissingLogPath", L"/log", 1639, "No log file given after /log", false},
                    UsageCase{"LogCannotBeCreated", L"/log Z:\\no\\such\\folder\\x.log", 1622,
                              "The log file cannot be written: Z:\\no\\such\\folder\\x.log", false},
                    UsageCase{"UnknownSwitchWhenQuiet", L"/quiet /bogus", 1639, "Unknown switch: /bogus", true},
                    UsageCase{"HelpWhenQuiet", L"/quiet /?", 0,
                              "Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]", true},
                    UsageCase{"HelpWhenPassive", L"/qb! -help", 0,
                              "Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]", true}),
    [](const testing::TestParamInfo<UsageCase>& test) { return std::string(test.param.name); });

// The logs of PelvaroPatch-<date>-<time>.log form in a folder, by name.
std::vector<std::wstring> DefaultLogsIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + L"\\PelvaroPatch-*.log").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// The temporary folder of this process and of the setup it starts. Windows reads TMP
// first, then TEMP; both are set so that neither points elsewhere.
class TempFolderSetTo {
 public:
  explicit TempFolderSetTo(const std::wstring& path) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t value[MAX_PATH + 1] = {};
      const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
      saved_.push_back({name, n ? std::optional<std::wstring>(value) : std::nullopt});
      SetEnvironmentVariableW(name, path.c_str());
    }
  }
  ~TempFolderSetTo() {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  TempFolderSetTo(const TempFolderSetTo&) = delete;
  TempFolderSetTo& operator=(const TempFolderSetTo&) = delete;

 private:
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

// The temporary folder of a run as SYSTEM.
class SystemTempFolder : public TempFolderSetTo {
 public:
  SystemTempFolder() : TempFolderSetTo(Path()) {}

  static std::wstring Path() {
    wchar_t windows[MAX_PATH + 1] = {};
    GetWindowsDirectoryW(windows, MAX_PATH + 1);
    return std::wstring(windows) + L"\\Temp";
  }
};

// <Windows>\Temp\PelvaroPatch is not a folder of any one test: whatever a test planted
// there or a run left there goes before the test and after it, also when it failed. A
// link is never walked (its target's files would go with it); the UnixSymlink that
// planted it removes it, as it was declared after this object.
class SystemWorkFolderCleared {
 public:
  SystemWorkFolderCleared() { Clear(); }
  ~SystemWorkFolderCleared() { Clear(); }
  SystemWorkFolderCleared(const SystemWorkFolderCleared&) = delete;
  SystemWorkFolderCleared& operator=(const SystemWorkFolderCleared&) = delete;

  static std::wstring Path() { return SystemTempFolder::Path() + L"\\PelvaroPatch"; }

 private:
  static void Clear() {
    const DWORD attributes = GetFileAttributesW(Path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      testing_support::RemoveTree(Path());
  }
};

// A deployment tool's run as SYSTEM works below the system's temporary folder, through
// the same work-folder code as the wizard.
TEST(Quiet, RunAsSystemWorksBelowTheSystemTemporaryFolder) {
  SystemTempFolder temp;
  SystemWorkFolderCleared cleared;
  ASSERT_EQ(Narrow(WorkFolder()), Narrow(SystemTempFolder::Path() + L"\\PelvaroPatch\\"));
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 0u);
  EXPECT_EQ(Lines(LogBody(scenario / L"setup.log")), SuccessLines());
  EXPECT_TRUE(testing_support::PathExists(WorkFolder() + L"Patch.txt"));
}

// Every local user may create folders in the system's temporary folder, and may be first
// to create the work folder there, as a link to a folder that SYSTEM can write and the
// user cannot. The run must end before it has deleted or written anything through it.
TEST(SystemRun, AWorkFolderPlantedAsALinkEndsTheRunBeforeItsTargetLosesAByte) {
  SystemTempFolder temp;
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring product = InstallFolder();
  const std::string render = ReadFileBytes(product + L"\\Bin\\render.dll");
  testing_support::ScopedTempFolder target;
  // Names the package would write and a read-only file: a run that went through the link
  // would delete or overwrite one of them.
  testing_support::WriteFileBytes(target / L"Patch.txt", "the target's own Patch.txt");
  testing_support::WriteFileBytes(target / L"render.dll", "the target's render.dll");
  testing_support::WriteFileBytes(target / L"sub\\kept.dat", "kept");
  testing_support::SetAttributes(target / L"render.dll", FILE_ATTRIBUTE_READONLY);
  const auto before = testing_support::TreeSnapshot(target.Path());
  SystemWorkFolderCleared cleared;
  testing_support::UnixSymlink link(target.Path(), SystemWorkFolderCleared::Path());
  if (!link.Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md (the run as SYSTEM)";
  ASSERT_TRUE(testing_support::Attributes(SystemWorkFolderCleared::Path()) & FILE_ATTRIBUTE_REPARSE_POINT);

  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 1603u);
  EXPECT_EQ(Lines(LogBody(scenario / L"setup.log")),
            (std::vector<std::string>{"ZIP file opened...", "Extracting files to:", Narrow(WorkFolder()),
                                      "[error box] Access denied. (" + Narrow(SystemWorkFolderCleared::Path()) + ")",
                                      "[error box] Installtion has failed."}));
  EXPECT_EQ(testing_support::TreeSnapshot(target.Path()), before);
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\render.dll"), render);
}

// What a local user left in the system's work folder before the run (a command list of
// their own, a file of an entry's name, one of no entry's name) goes as a whole: the run
// installs the package's files by the package's command list.
TEST(SystemRun, ALeftoverPlantedByAnotherUserGoesAsAWhole) {
  SystemTempFolder temp;
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring product = InstallFolder();
  SystemWorkFolderCleared cleared;
  const std::wstring work = WorkFolder();
  testing_support::WriteFileBytes(work + L"Patch.txt",
                                  CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\nplanted.dll,<OSKELMAINDIR>\\Bin\r\n");
  testing_support::WriteFileBytes(work + L"render.dll", "planted render");
  testing_support::WriteFileBytes(work + L"planted.dll", "planted");
  testing_support::SetAttributes(work + L"render.dll", FILE_ATTRIBUTE_READONLY);

  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 0u);
  EXPECT_EQ(Lines(LogBody(scenario / L"setup.log")), SuccessLines());
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\render.dll"), "new render");
  EXPECT_EQ(ReadFileBytes(product + L"\\readme.txt"), "new readme");
  EXPECT_FALSE(testing_support::PathExists(product + L"\\Bin\\planted.dll"));
  EXPECT_FALSE(testing_support::PathExists(work + L"planted.dll")) << "the leftover stayed in part";
  EXPECT_EQ(ReadFileBytes(work + L"Patch.txt"), CommandListHeader() + kProductCommands);
}

// A planted file that another process holds open cannot go: it stays, the log names it
// in a marked line, and the run installs by the package's own list and files alone.
TEST(SystemRun, APlantedFileHeldOpenStaysNamedInTheLogAndIsNeverUsed) {
  SystemTempFolder temp;
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  const std::wstring product = InstallFolder();
  SystemWorkFolderCleared cleared;
  const std::wstring work = WorkFolder();
  testing_support::WriteFileBytes(work + L"planted.dll", "planted");
  testing_support::HeldByOtherProcess held(work + L"planted.dll", FILE_SHARE_READ);
  ASSERT_TRUE(held.Valid());

  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 0u);
  std::vector<std::string> log = Lines(LogBody(scenario / L"setup.log"));
  ASSERT_GT(log.size(), 4u);
  EXPECT_EQ(log[3], "[note] The work folder of an earlier run could not be deleted as a whole; it is kept, with the "
                    "run's own rights given to it.");
  const std::string note = log[4];
  log.erase(log.begin() + 3, log.begin() + 5);
  EXPECT_EQ(log, SuccessLines());
  EXPECT_TRUE(note.starts_with("[note] Left in the work folder by an earlier run, and not deleted: " + Narrow(work) +
                               "planted.dll (") &&
              note.ends_with("). The package does not write it; it is not used."))
      << note;
  EXPECT_EQ(ReadFileBytes(work + L"planted.dll"), "planted");
  EXPECT_EQ(ReadFileBytes(product + L"\\Bin\\render.dll"), "new render");
}

// Killed half-way, as a deployment tool's timeout would: the log holds every item up to
// the last one written, each whole. A log kept in a buffer of the program's would lose
// the items since the last flush.
TEST(Quiet, KilledHalfWayLeavesTheLogUpToItsLastItem) {
  constexpr int kFiles = 1500;
  testing_support::ScopedTempFolder target;
  std::string commands = CommandListHeader();
  std::vector<PackageFile> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    commands += name + "," + Narrow(target.Path()) + "\r\n";
    files.push_back({name, "x"});
  }
  Scenario scenario(commands, files);
  std::vector<std::string> complete = {"ZIP file opened...",          "Extracting files to:",
                                       Narrow(WorkFolder()),          "",
                                       "Checking Pelvaro version...", "Correct version found for this Patch.",
                                       "Installing Patch version: 5.1.3", ""};
  for (int i = 0; i < kFiles; ++i) complete.push_back("File: f" + std::to_string(i) + ".txt successful updated !");
  const std::string full = Joined(complete);

  const std::wstring logPath = scenario / L"setup.log";
  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(logPath));
  ASSERT_TRUE(WaitUntil(
      [&] { return testing_support::PathExists(logPath) && ReadFileBytes(logPath).find("File: f20.txt") != std::string::npos; },
      60000));
  setup.Kill(0xDEAD);
  ASSERT_EQ(setup.WaitForExit(), 0xDEADu) << "the run ended before it could be killed";

  const std::string log = LogBody(logPath);
  ASSERT_TRUE(log.ends_with("\r\n")) << "cut inside an item";
  EXPECT_EQ(full.substr(0, log.size()), log);
  // Every file moved had its line written, but for the very last one at most.
  size_t moved = 0;
  for (int i = 0; i < kFiles; ++i) moved += testing_support::PathExists(target / Widen("f" + std::to_string(i) + ".txt"));
  const size_t logged = Lines(log).size() - 8;
  EXPECT_GE(logged + 1, moved) << logged << " lines for " << moved << " files moved";
  EXPECT_LT(moved, static_cast<size_t>(kFiles));
}

// A box of the process other than the wizard's own window, among the windows seen.
std::optional<std::wstring> BoxAmong(const std::vector<std::wstring>& windows) {
  for (const std::wstring& window : windows)
    if (window.starts_with(L"#32770 ") && window != L"#32770 \"Pelvaro Patch setup\"") return window;
  return std::nullopt;
}

std::wstring Replaced(std::wstring text, const std::wstring& what, const std::wstring& with) {
  for (size_t at; (at = text.find(what)) != std::wstring::npos;) text.replace(at, what.size(), with);
  return text;
}

// Every spelling an administrator may type, as a distribution tool starts setup: each
// installs, and logs exactly what the wizard's status box shows. {log} stands for the
// quoted log path.
TEST(Spellings, EveryQuietPassiveAndLogSpellingInstallsAndLogs) {
  struct Row {
    std::wstring arguments;
    bool passive;
    const char* restart;  // the header's restart line, or "<none>"
    const char* field = "accepted";  // another header line and its value
    const char* value = "<none>";
  };
  const Row rows[] = {
      {L"/q /log {log}", false, "<none>"},
      {L"/qn /log {log}", false, "<none>"},
      {L"/s /log {log}", false, "<none>"},
      {L"/Silent /log {log}", false, "<none>"},
      {L"--quiet --log {log}", false, "<none>"},
      {L"-QN /norestart /log:{log}", false, "/norestart accepted: setup never restarts the machine"},
      {L"/quiet /promptrestart /log={log}", false, "/promptrestart accepted: setup never restarts the machine"},
      {L"/quiet /l {log}", false, "<none>"},
      {L"/qn /l*v {log}", false, "<none>"},
      {L"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /log {log}", false, "/NORESTART accepted: setup never restarts the machine",
       "accepted", "/SUPPRESSMSGBOXES: changes nothing here"},
      {L"-verysilent /SP- /log {log}", false, "<none>", "accepted", "/SP-: changes nothing here"},
      {L"/qn+ /log {log}", false, "<none>"},
      {L"/qn! /log {log}", false, "<none>"},
      {L"/q! /log {log}", false, "<none>"},
      {L"/qn /forcerestart REBOOT=ReallySuppress /log {log}", false,
       "/forcerestart accepted: setup never restarts the machine", "property",
       "REBOOT=ReallySuppress accepted: setup has no properties, it changes nothing"},
      {L"/passive /log {log}", true, "<none>"},
      {L"/QB /l*v {log}", true, "<none>"},
      {L"--passive /norestart /log {log}", true, "/norestart accepted: setup never restarts the machine"},
      {L"/qb! /log {log}", true, "<none>"},
      {L"/qb- /log {log}", true, "<none>"},
      {L"/qb+ /log {log}", true, "<none>"},
      {L"/qr /log {log}", true, "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.arguments));
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    const std::wstring logPath = scenario / L"setup.log";
    SetupProcess setup(scenario.Folder(), Replaced(row.arguments, L"{log}", L"\"" + logPath + L"\""));
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), 0u);
    if (row.passive) {
      EXPECT_FALSE(BoxAmong(windows)) << Narrow(BoxAmong(windows).value_or(L""));
      EXPECT_NE(std::find(windows.begin(), windows.end(), L"#32770 \"Pelvaro Patch setup\""), windows.end())
          << "the wizard shows its progress";
    } else {
      EXPECT_TRUE(windows.empty()) << "first window: " << Narrow(windows.empty() ? L"" : windows.front());
    }
    const SupportLog log = ParseSupportLog(ReadFileBytes(logPath));
    EXPECT_EQ(Lines(log.body), SuccessLines());
    EXPECT_EQ(log.result.rfind("[result] installed, exit code 0, ", 0), 0u) << log.result;
    EXPECT_EQ(log.Field("restart"), row.restart);
    EXPECT_EQ(log.Field(row.field), row.value);
    EXPECT_EQ(ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll"), "new render");
  }
}

// Whatever else is wrong with a command line that asks for quiet or passive in any
// spelling, no window opens: the usage goes to the log (the one named, else the default
// one), the run ends with its code, and the product is not touched. An unquoted log path
// with a blank writes no log named after its first half.
TEST(Spellings, AnUnattendedCommandLineErrorOpensNoWindow) {
  struct Row {
    std::wstring arguments;
    DWORD code;
    const char* usage;  // the log's first body line
    bool defaultLog;    // the usage is in the default log, not the one named
  };
  const Row rows[] = {
      {L"/VERYSILENT /bogus", 1639, "[usage box] Unknown switch: /bogus", true},
      {L"/qb! /bogus /log {log}", 1639, "[usage box] Unknown switch: /bogus", false},
      {L"/qr /log", 1639, "[usage box] No log file given after /log", true},
      {L"/passive stray /log {log}", 1639, "[usage box] Not a switch: stray (a path with a blank must be in quotes)", true},
      {L"-q! /log {folder}\\My Log.log", 1639,
       "[usage box] Not a switch: Log.log (a path with a blank must be in quotes)", true},
      {L"/qn+ /log Z:\\no\\such\\folder\\x.log", 1622,
       "[usage box] The log file cannot be written: Z:\\no\\such\\folder\\x.log", true},
  };
  testing_support::ScopedTempFolder temp;
  TempFolderSetTo redirected(temp.Path());
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.arguments));
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    const std::string render = ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll");
    const std::wstring named = scenario / L"setup.log";
    SetupProcess setup(scenario.Folder(),
                       Replaced(Replaced(row.arguments, L"{log}", L"\"" + named + L"\""), L"{folder}", scenario.Folder()));
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), row.code);
    EXPECT_TRUE(windows.empty()) << "first window: " << Narrow(windows.empty() ? L"" : windows.front());
    EXPECT_EQ(ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll"), render);
    EXPECT_FALSE(testing_support::PathExists(scenario / L"My")) << "a log named after the path's first half";
    const std::vector<std::wstring> logs = DefaultLogsIn(temp.Path());
    ASSERT_EQ(logs.size(), row.defaultLog ? 1u : 0u);
    const std::wstring logPath = row.defaultLog ? temp / logs.front() : named;
    const SupportLog log = ParseSupportLog(ReadFileBytes(logPath));
    const std::vector<std::string> lines = Lines(log.body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), row.usage);
    EXPECT_NE(log.result.find(", usage shown, exit code " + std::to_string(row.code) + ", "), std::string::npos)
        << log.result;
    if (row.defaultLog) {
      ASSERT_TRUE(DeleteFileW(logPath.c_str()));
    }
  }
}

// /passive: nobody is there to click, so a box that would wait is logged and not shown,
// and the process ends as the quiet run's would.
TEST(Passive, LogsTheBoxesItDoesNotShowAndEndsWithTheQuietCodes) {
  struct Row {
    const char* name;
    std::string commands;
    bool removePackage;
    DWORD code;
    std::vector<std::string> logEnd;
  };
  const Row rows[] = {
      {"missing package", kProductCommands, true, 1619,
       {"[error box] Zip file does not exist (Patch.zip) !", "[error box] Installation has failed."}},
      {"second command fails", kSecondFails, false, 1603,
       {"", "Installation failed !", "Put back: %product%\\Bin\\render.dll", kAsItWas}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario scenario(CommandListHeader() + row.commands, kProductFiles);
    if (row.removePackage) {
      ASSERT_TRUE(DeleteFileW((scenario / L"Patch.zip").c_str()));
    }
    SetupProcess setup(scenario.Folder(), L"/passive " + LogSwitch(scenario / L"setup.log"));
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), row.code);
    EXPECT_FALSE(BoxAmong(windows)) << Narrow(BoxAmong(windows).value_or(L""));
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"setup.log"));
    const std::vector<std::string> lines = Lines(log.body);
    const std::vector<std::string> end = WithProduct(row.logEnd);
    ASSERT_GE(lines.size(), end.size()) << log.body;
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(end.size()), lines.end()), end);
    // The result comes after whatever the run logged last: it is the log's last line.
    EXPECT_NE(log.result.find(", exit code " + std::to_string(row.code) + ", "), std::string::npos) << log.result;
  }
}

// What support reads first: every header field read back from a real run, and the result.
TEST(SupportLogHeader, NamesTheRunAndEndsWithTheResult) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(scenario / L"setup.log"));
  EXPECT_EQ(setup.WaitForExit(), 0u);
  const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"setup.log"));
  auto matches = [](const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); };
  EXPECT_TRUE(matches(log.Field("time"), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d)")) << log.Field("time");
  EXPECT_EQ(log.Field("exe"), Narrow(scenario / L"PatchSetup.exe") + ", file version 1.0.0.0, not bound to a package");
  EXPECT_EQ(log.Field("patch version"), "none (not bound)");
  EXPECT_NE(log.Field("command line").find("PatchSetup.exe\" /quiet /log \""), std::string::npos)
      << log.Field("command line");
  EXPECT_EQ(log.Field("current folder"), Narrow(scenario.Folder()));
  const std::string package = log.Field("package");
  EXPECT_TRUE(matches(package, (std::regex_replace(Narrow(scenario / L"Patch.zip"), std::regex(R"([\\.])"), R"(\$&)") +
                                ", SHA-256 [0-9a-f]{64}").c_str()))
      << package;
  EXPECT_TRUE(matches(log.Field("account"), R"(.+, (not )?elevated)")) << log.Field("account");
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_EQ(log.Field("temp folder"), Narrow(temp));
  EXPECT_EQ(log.Field("work folder"), Narrow(WorkFolder()));
  EXPECT_EQ(Lines(log.body), SuccessLines());
  EXPECT_TRUE(matches(log.result, R"(\[result\] installed, exit code 0, \d+\.\d\d s)")) << log.result;
}

// A window station of this process's making, which is not the visible one: what a
// service or a task in session 0 runs in. Its desktop "Default" is where setup starts.
class InvisibleWindowStation {
 public:
  InvisibleWindowStation() : name_(L"PatchSetupTest" + std::to_wstring(GetCurrentProcessId())) {
    station_ = CreateWindowStationW(name_.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    HWINSTA own = GetProcessWindowStation();
    if (station_ && SetProcessWindowStation(station_)) {
      desktop_ = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
      SetProcessWindowStation(own);
    }
  }
  ~InvisibleWindowStation() {
    if (desktop_) CloseDesktop(desktop_);
    if (station_) CloseWindowStation(station_);
  }
  InvisibleWindowStation(const InvisibleWindowStation&) = delete;
  InvisibleWindowStation& operator=(const InvisibleWindowStation&) = delete;

  // Made, and not visible (the fixture's own precondition).
  bool Valid() const {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return desktop_ && GetUserObjectInformationW(station_, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           !(flags.dwFlags & WSF_VISIBLE);
  }
  std::wstring Desktop() const { return name_ + L"\\Default"; }

 private:
  std::wstring name_;
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
};

// Without a visible window station a box waits for a click nobody can give, so none is
// shown, with or without /quiet: the usage and the plan go to the default log, and the
// process ends by itself with its code (a box would hold it until the watchdog).
TEST(NoVisibleWindowStation, TheUsageAndThePlanGoToTheDefaultLogAndNoBoxWaits) {
  struct Row {
    std::wstring arguments;
    DWORD code;
    const char* firstBodyLine;
  };
  const Row rows[] = {
      {L"/bogus", 1639, "[usage box] Unknown switch: /bogus"},
      {L"/?", 0, "[usage box] Usage: PatchSetup [/quiet | /passive] [/log <file>] [/plan] [/norestart]"},
      {L"/plan", 0, "- The patch is for Pelvaro 5.1 (product code {E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}), which "
                    "Windows Installer reports as installed."},
  };
  InvisibleWindowStation station;
  ASSERT_TRUE(station.Valid());
  testing_support::ScopedTempFolder temp;
  TempFolderSetTo redirected(temp.Path());
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.arguments));
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    const std::string render = ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll");
    SetupProcess setup(scenario.Folder(), row.arguments, L"", station.Desktop());
    EXPECT_EQ(setup.WaitForExit(30000), row.code);
    EXPECT_EQ(ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll"), render);
    const std::vector<std::wstring> logs = DefaultLogsIn(temp.Path());
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<std::string> lines = Lines(LogBody(temp / logs.front()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.firstBodyLine), lines.end()) << Joined(lines);
    ASSERT_TRUE(DeleteFileW((temp / logs.front()).c_str()));
  }
}

// /quiet without /log still leaves a log, in the temporary folder: for a good run, a
// file dropped on the exe (ignored and named), and a switch it does not know.
TEST(DefaultLog, QuietWithoutLogWritesOneInTheTemporaryFolder) {
  struct Row {
    std::wstring arguments;
    DWORD code;
    std::string firstBodyLine;
    std::string ignored;
  };
  const Row rows[] = {
      {L"/quiet", 0, "ZIP file opened...", "<none>"},
      // Nobody drops a file on an unattended run: a word is a command line error.
      {L"/quiet \"C:\\Users\\Public\\Patch.zip\"", 1639,
       "[usage box] Not a switch: C:\\Users\\Public\\Patch.zip (a path with a blank must be in quotes)",
       "C:\\Users\\Public\\Patch.zip"},
      {L"/quiet /bogus", 1639, "[usage box] Unknown switch: /bogus", "<none>"},
  };
  testing_support::ScopedTempFolder temp;
  TempFolderSetTo redirected(temp.Path());
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.arguments));
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    SetupProcess setup(scenario.Folder(), row.arguments);
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), row.code);
    EXPECT_TRUE(windows.empty());
    const std::vector<std::wstring> logs = DefaultLogsIn(temp.Path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(Narrow(logs.front()), std::regex(R"(PelvaroPatch-\d{8}-\d{6}\.log)")))
        << Narrow(logs.front());
    const SupportLog log = ParseSupportLog(ReadFileBytes(temp / logs.front()));
    EXPECT_EQ(log.Field("temp folder"), Narrow(temp.Path()) + "\\");
    EXPECT_EQ(log.Field("ignored argument"), row.ignored);
    const std::vector<std::string> lines = Lines(log.body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), row.firstBodyLine);
    EXPECT_NE(log.result.find(", exit code " + std::to_string(row.code) + ", "), std::string::npos) << log.result;
    ASSERT_TRUE(DeleteFileW((temp / logs.front()).c_str()));
  }
}

// A TEMP that names a folder that is gone (a profile removed, a variable mistyped) still
// leaves the unattended run its log: in the Windows folder's Temp, as its header says.
TEST(DefaultLog, AMissingTemporaryFolderFallsBackToTheWindowsFoldersTemp) {
  const std::wstring missing = L"C:\\no\\such\\temp";
  ASSERT_FALSE(testing_support::PathExists(missing));
  const std::wstring windowsTemp = SystemTempFolder::Path();
  const std::vector<std::wstring> earlier = DefaultLogsIn(windowsTemp);
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  TempFolderSetTo redirected(missing);
  SetupProcess setup(scenario.Folder(), L"/quiet /bogus");
  EXPECT_EQ(setup.WaitForExit(), 1639u);
  std::vector<std::wstring> logs = DefaultLogsIn(windowsTemp);
  for (const std::wstring& old : earlier) logs.erase(std::remove(logs.begin(), logs.end(), old), logs.end());
  ASSERT_EQ(logs.size(), 1u);
  const SupportLog log = ParseSupportLog(ReadFileBytes(windowsTemp + L"\\" + logs.front()));
  ASSERT_TRUE(DeleteFileW((windowsTemp + L"\\" + logs.front()).c_str()));
  EXPECT_EQ(log.Field("temp folder"), Narrow(missing) + "\\, which does not exist: the log is written to " +
                                          Narrow(windowsTemp) + "\\");
  EXPECT_EQ(Lines(log.body).front(), "[usage box] Unknown switch: /bogus");
}

// A file dropped on the exe starts the wizard as before, not a usage box.
TEST(DroppedFile, StartsTheWizardWithoutABox) {
  Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
  SetupProcess setup(scenario.Folder(), L"\"" + (scenario / L"Patch.zip") + L"\"");
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  EXPECT_TRUE(setup.NoBoxFor(300));
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1009)));
  auto question = setup.WaitForBox();
  ASSERT_TRUE(question);
  EXPECT_EQ(Narrow(question->text), "Do you want to abort Patch installation?");
  ASSERT_TRUE(ClickBoxButton(*question, IDYES));
  EXPECT_EQ(setup.WaitForExit(), 0u);
}

// Started by a scheduled task or a remote shell in another folder, the unattended run
// reads the package beside the exe; the current folder's only when there is none there,
// and the log names where it looked. /plan looks where the run would.
TEST(PackageLocation, UnattendedReadsThePackageBesideTheExeFirst) {
  struct Row {
    const char* name;
    bool besideExe, inCurrent;
    std::wstring switches;
    DWORD code;
    int named;  // 0: beside the exe, 1: the current folder's, 2: neither found
  };
  const Row rows[] = {
      {"both: the one beside the exe", true, true, L"/quiet", 0, 0},
      {"only the current folder's", false, true, L"/quiet", 1642, 1},  // its command list conflicts
      {"neither", false, false, L"/quiet", 1619, 2},
      {"plan, both", true, true, L"/plan /quiet", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    Scenario current(ConflictingCommandListHeader() + kProductCommands, kProductFiles);
    const std::wstring beside = scenario / L"Patch.zip", other = current / L"Patch.zip";
    if (!row.besideExe) {
      ASSERT_TRUE(DeleteFileW(beside.c_str()));
    }
    if (!row.inCurrent) {
      ASSERT_TRUE(DeleteFileW(other.c_str()));
    }
    SetupProcess setup(scenario.Folder(), row.switches + L" " + LogSwitch(scenario / L"setup.log"), current.Folder());
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), row.code);
    EXPECT_TRUE(windows.empty());
    const SupportLog log = ParseSupportLog(ReadFileBytes(scenario / L"setup.log"));
    const std::string package = log.Field("package");
    switch (row.named) {
      case 0: EXPECT_EQ(package.rfind(Narrow(beside) + ", SHA-256 ", 0), 0u) << package; break;
      case 1: EXPECT_EQ(package.rfind(Narrow(other) + ", SHA-256 ", 0), 0u) << package; break;
      default:
        EXPECT_EQ(package, "not found, looked at " + Narrow(beside) + ", " + Narrow(other));
        EXPECT_EQ(Lines(log.body), (std::vector<std::string>{"[error box] Zip file does not exist (Patch.zip) !",
                                                             "[error box] Installation has failed."}));
    }
    EXPECT_EQ(log.Field("current folder"), Narrow(current.Folder()));
  }
}

// Run as SYSTEM with the log in a folder that other users can create files in, a link or
// a second name planted at the log's name must not aim the run's writes at its target:
// refused with the command line error, nothing installed, the target kept, and the reason
// in the default log. A folder there cannot be written either.
TEST(LogPath, ALinkAHardLinkOrAFolderAtTheLogsNameIsRefused) {
  enum class Plant { SymbolicLink, HardLink, Folder };
  struct Row {
    const char* name;
    Plant plant;
    const char* reason;
    bool quiet = true;  // otherwise the reason is the usage box's first line
  };
  const char* kLink = "The log file is a link or has another name, and is not written through: ";
  const Row rows[] = {
      {"symbolic link", Plant::SymbolicLink, kLink},
      {"hard link", Plant::HardLink, kLink},
      {"folder", Plant::Folder, "The log file cannot be written: "},
      {"symbolic link, wizard", Plant::SymbolicLink, kLink, false},
  };
  testing_support::ScopedTempFolder temp;
  TempFolderSetTo redirected(temp.Path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario scenario(CommandListHeader() + kProductCommands, kProductFiles);
    const std::string render = ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll");
    testing_support::ScopedTempFolder protectedFolder;
    const std::wstring target = protectedFolder / L"system.ini";
    testing_support::WriteFileBytes(target, "a file the planter may not write\r\n");
    const std::wstring logPath = scenario / L"setup.log";
    std::unique_ptr<testing_support::UnixSymlink> link;
    switch (row.plant) {
      case Plant::SymbolicLink:
        link = std::make_unique<testing_support::UnixSymlink>(target, logPath);
        ASSERT_TRUE(link->Valid());
        break;
      case Plant::HardLink: ASSERT_TRUE(CreateHardLinkW(logPath.c_str(), target.c_str(), nullptr)); break;
      case Plant::Folder: ASSERT_TRUE(CreateDirectoryW(logPath.c_str(), nullptr)); break;
    }
    if (!row.quiet) {
      SetupProcess setup(scenario.Folder(), LogSwitch(logPath));
      auto box = setup.WaitForBox();
      ASSERT_TRUE(box);
      EXPECT_EQ(Narrow(box->text).substr(0, Narrow(box->text).find('\n')), row.reason + Narrow(logPath));
      ASSERT_TRUE(ClickBoxButton(*box, IDOK));
      EXPECT_EQ(setup.WaitForExit(), 1622u);
      EXPECT_EQ(ReadFileBytes(target), "a file the planter may not write\r\n");
      EXPECT_TRUE(DefaultLogsIn(temp.Path()).empty()) << "the wizard writes no default log";
      continue;
    }
    SetupProcess setup(scenario.Folder(), L"/quiet " + LogSwitch(logPath));
    std::vector<std::wstring> windows;
    EXPECT_EQ(setup.WaitForExitWatchingWindows(windows), 1622u);
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(ReadFileBytes(target), "a file the planter may not write\r\n");
    EXPECT_EQ(ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll"), render);
    const std::vector<std::wstring> logs = DefaultLogsIn(temp.Path());
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<std::string> lines = Lines(LogBody(temp / logs.front()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[usage box] " + std::string(row.reason) + Narrow(logPath));
    ASSERT_TRUE(DeleteFileW((temp / logs.front()).c_str()));
    if (row.plant == Plant::Folder) RemoveDirectoryW(logPath.c_str());
  }
}

}  // namespace
}  // namespace e2e
