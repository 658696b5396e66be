// The wizard end to end: PatchSetup.exe in a scenario folder, driven like a user, with
// the real message boxes, the installed stand-in product and the exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "scenario.h"
#include "test_support.h"
#include "ui/resource.h"
#include "wizard_driver.h"
#include "zip_builder.h"

namespace e2e {
namespace {

using testing_support::Narrow;

// The control ids as the outside world drives them, kept here on their own; the asserts
// tie them to the program's, so that neither list can move without the other.
constexpr int kWelcome = 1000, kLicenseLabel = 1001, kAgreementBox = 1002, kQuestion = 1003, kBack = 1004,
              kYes = 1005, kInstall = 1006, kClose = 1007, kStatusLabel = 1008, kNoCancel = 1009,
              kStatusBox = 1010;
static_assert(kWelcome == IDC_WELCOME && kLicenseLabel == IDC_LICENSE_LABEL && kAgreementBox == IDC_AGREEMENT &&
              kQuestion == IDC_QUESTION && kBack == IDC_BACK && kYes == IDC_YES && kInstall == IDC_INSTALL &&
              kClose == IDC_CLOSE && kStatusLabel == IDC_STATUS_LABEL && kNoCancel == IDC_NO_CANCEL &&
              kStatusBox == IDC_STATUS);

// What each control looks like on each page and phase of the wizard, written out the
// way the user sees it rather than the way the code switches it.
enum Column { kAgreementPage, kInstallPage, kDuringRun, kAfterRun };
struct Expect {
  bool visible;
  bool enabled;
};
constexpr Expect S{true, true};    // shown
constexpr Expect D{true, false};   // shown, disabled
constexpr Expect H{false, true};   // hidden (enabled state not looked at)
struct Row {
  int id;
  Expect states[4];
};
constexpr Row kStateTable[] = {
    {kWelcome, {S, H, H, H}},
    {kLicenseLabel, {S, H, H, H}},
    {kAgreementBox, {S, H, H, H}},
    {kQuestion, {S, H, H, H}},
    {kBack, {D, S, D, D}},
    {kYes, {S, H, H, H}},
    {kInstall, {H, S, S, D}},
    {kClose, {H, H, H, S}},
    {kStatusLabel, {H, S, S, S}},
    {kNoCancel, {S, S, D, H}},
    {kStatusBox, {H, S, S, S}},
};
const wchar_t* const kNoCancelText[] = {L"No", L"Cancel", L"Cancel", nullptr};
const char* const kColumnName[] = {"agreement page", "install page", "during the run", "after the run"};

void ExpectColumn(HWND wizard, Column column) {
  for (const Row& row : kStateTable) {
    const ControlState got = ReadControl(wizard, row.id);
    const Expect want = row.states[column];
    EXPECT_EQ(got.visible, want.visible) << "control " << row.id << " " << kColumnName[column];
    if (want.visible) {
      EXPECT_EQ(got.enabled, want.enabled) << "control " << row.id << " " << kColumnName[column];
    }
  }
  if (kNoCancelText[column]) {
    EXPECT_EQ(ReadControl(wizard, kNoCancel).text, kNoCancelText[column]) << kColumnName[column];
  }
}

// A page switch changes "Setup status:" last; once it has changed, the switch is done.
auto InstallPageUp(HWND wizard) {
  return [wizard] { return ReadControl(wizard, kStatusLabel).visible; };
}
auto AgreementPageUp(HWND wizard) {
  return [wizard] { return !ReadControl(wizard, kStatusLabel).visible; };
}

std::map<int, ControlState> Snapshot(HWND wizard) {
  std::map<int, ControlState> all;
  for (const Row& row : kStateTable) all[row.id] = ReadControl(wizard, row.id);
  return all;
}

bool SameStates(const std::map<int, ControlState>& a, const std::map<int, ControlState>& b) {
  for (const auto& [id, state] : a) {
    const ControlState& other = b.at(id);
    if (state.visible != other.visible || state.enabled != other.enabled || state.text != other.text) return false;
  }
  return true;
}

std::string Show(const std::wstring& text) { return Narrow(text); }

void ExpectBox(const Box& box, const std::wstring& text, const std::wstring& caption, std::vector<int> buttons,
               BoxIcon icon, HWND owner) {
  EXPECT_EQ(Show(box.text), Show(text));
  EXPECT_EQ(Show(box.caption), Show(caption));
  EXPECT_EQ(box.buttons, buttons);
  EXPECT_STREQ(IconName(box.icon), IconName(icon));
  EXPECT_EQ(box.owner, owner);
}

const std::wstring kAbortQuestion = L"Do you want to abort Patch installation?";
const std::wstring kDamageText =
    L"You must reinstall previous Pelvaro version,\notherwise Pelvaro will not work stable anymore !";
const std::wstring kDamageCaption = L"Pelvaro is damaged due to an unsuccessful patch installation";
// The executable's name without its extension: the caption of boxes without one.
const std::wstring kAppTitle = L"PatchSetup";

// The agreement text as the user reads it: a title line and ten numbered sections.
TEST(Wizard, StartsOnTheAgreementPageWithYesFocusedAndTheAgreementShown) {
  Scenario scenario(CommandListHeader(), {});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ExpectColumn(wizard, kAgreementPage);

  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(wizard, nullptr), &info));
  EXPECT_EQ(GetDlgCtrlID(info.hwndFocus), kYes) << "Yes takes the focus first";

  const auto agreement = EditText(GetDlgItem(wizard, kAgreementBox));
  ASSERT_TRUE(agreement);
  EXPECT_EQ(agreement->rfind(L"Quendrel Software License and Limited Warranty Agreement\r\n\r\n", 0), 0u);
  size_t at = 0;
  for (const wchar_t* heading :
       {L"1. Software License, License Grant", L"2. Term", L"3. Title", L"4. Copying", L"5. Confidentiality",
        L"6. Other Restrictions", L"7. Limited Warranty", L"8. Limitation of Liability", L"9. General",
        L"10. Entire Agreement"}) {
    at = agreement->find(std::wstring(L"\r\n\r\n") + heading + L"\r\n", at);
    EXPECT_NE(at, std::wstring::npos) << Narrow(heading);
  }
  EXPECT_NE(agreement->back(), L'\n') << "the text ends without a line break";
  EXPECT_EQ(agreement->find(L"\n\n"), std::wstring::npos) << "every line ends in CR LF";
  EXPECT_EQ(ReadControl(wizard, kQuestion).text,
            L"Do you accept all the terms of the preceding License Agreement?\nIf you choose NO, the setup will "
            L"close. To install Pelvaro Patch, you must accept this agreement.");
  EXPECT_EQ(ReadControl(wizard, kWelcome).text, L"Welcome to Pelvaro Patch setup.");
}

// The template as the user meets it: controls in creation order (which is the tab
// order), where they sit, and the styles that decide how they behave.
TEST(Wizard, ControlsSitInTheirPlacesInTabOrderWithTheirStyles) {
  Scenario scenario(CommandListHeader(), {});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);

  struct Place {
    int id, x, y, width, height;
  };
  const Place places[] = {
      {kAgreementBox, 7, 68, 318, 117}, {kStatusBox, 7, 55, 318, 129}, {0xFFFF, 0, 0, 332, 36},  {kWelcome, 7, 43, 121, 8},
      {kLicenseLabel, 7, 57, 65, 9},    {kQuestion, 7, 188, 318, 23}, {kBack, 113, 215, 53, 14}, {kYes, 168, 215, 53, 14},
      {kInstall, 168, 215, 53, 14}, {kClose, 272, 215, 53, 14}, {kStatusLabel, 7, 43, 65, 9},   {kNoCancel, 272, 215, 53, 14},
  };
  std::vector<HWND> children;
  for (HWND child = GetWindow(wizard, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  ASSERT_EQ(children.size(), std::size(places));

  // Dialog units to pixels, from the template's own size: 332 x 236 units of client.
  RECT client;
  GetClientRect(wizard, &client);
  const double ux = client.right / 332.0, uy = client.bottom / 236.0;
  for (size_t i = 0; i < children.size(); ++i) {
    const Place& p = places[i];
    EXPECT_EQ(GetDlgCtrlID(children[i]) & 0xFFFF, p.id) << "position " << i << " in tab order";
    if (p.id == 0xFFFF) continue;  // the banner takes the bitmap's own size
    RECT r;
    GetWindowRect(children[i], &r);
    MapWindowPoints(HWND_DESKTOP, wizard, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_NEAR(r.left, p.x * ux, 2.0) << p.id;
    EXPECT_NEAR(r.top, p.y * uy, 2.0) << p.id;
    EXPECT_NEAR(r.right - r.left, p.width * ux, 2.0) << p.id;
    EXPECT_NEAR(r.bottom - r.top, p.height * uy, 2.0) << p.id;
  }

  const LONG agreement = GetWindowLongW(GetDlgItem(wizard, kAgreementBox), GWL_STYLE);
  const LONG status = GetWindowLongW(GetDlgItem(wizard, kStatusBox), GWL_STYLE);
  for (LONG style : {agreement, status}) {
    EXPECT_TRUE(style & ES_MULTILINE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_TRUE(style & WS_VSCROLL);
    // The border is not looked at here: the edit control takes WS_BORDER off its style
    // and draws the border itself (the screenshots show it).
    EXPECT_FALSE(style & (ES_AUTOHSCROLL | WS_HSCROLL)) << "long lines wrap";
    EXPECT_FALSE(style & ES_WANTRETURN);
  }
  EXPECT_FALSE(agreement & WS_TABSTOP);
  EXPECT_TRUE(status & WS_TABSTOP);
  for (int id : {kBack, kYes, kInstall, kClose, kNoCancel}) {
    const LONG style = GetWindowLongW(GetDlgItem(wizard, id), GWL_STYLE);
    EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << id << " is no default button";
    EXPECT_TRUE(style & WS_TABSTOP) << id;
  }
  struct Text {
    int id;
    const wchar_t* text;
  };
  for (const Text& t : {Text{kLicenseLabel, L"License Agreement:"}, Text{kBack, L"< Back"}, Text{kYes, L"Yes"},
                        Text{kInstall, L"Install"}, Text{kClose, L"Close"}, Text{kStatusLabel, L"Setup status:"}}) {
    EXPECT_EQ(ReadControl(wizard, t.id).text, t.text) << t.id;
  }
  EXPECT_EQ(GetWindowLongW(children[2], GWL_STYLE) & SS_TYPEMASK, SS_BITMAP) << "the banner";

  const LONG frame = GetWindowLongW(wizard, GWL_STYLE);
  EXPECT_FALSE(frame & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(frame & WS_SYSMENU);
  EXPECT_TRUE(GetWindowLongW(wizard, GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

TEST(Wizard, YesThenBackRestoresTheStartPageAndYesAgainTheInstallPage) {
  Scenario scenario(CommandListHeader(), {});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  const auto start = Snapshot(wizard);

  ASSERT_TRUE(Click(GetDlgItem(wizard, kYes)));
  ASSERT_TRUE(WaitUntil(InstallPageUp(wizard)));
  ExpectColumn(wizard, kInstallPage);
  const auto statusBefore = EditText(GetDlgItem(wizard, kStatusBox));

  ASSERT_TRUE(Click(GetDlgItem(wizard, kBack)));
  ASSERT_TRUE(WaitUntil(AgreementPageUp(wizard)));
  EXPECT_TRUE(SameStates(start, Snapshot(wizard)));
  ExpectColumn(wizard, kAgreementPage);

  ASSERT_TRUE(Click(GetDlgItem(wizard, kYes)));
  ASSERT_TRUE(WaitUntil(InstallPageUp(wizard)));
  ExpectColumn(wizard, kInstallPage);
  EXPECT_EQ(EditText(GetDlgItem(wizard, kStatusBox)), statusBefore) << "the status box keeps its text";
}

// Ways of asking for the end, on whichever page and phase they are offered.
enum class Ask { NoButton, CancelButton, Escape, CloseBox };
const char* AskName(Ask ask) {
  switch (ask) {
    case Ask::NoButton: return "No";
    case Ask::CancelButton: return "Cancel";
    case Ask::Escape: return "Escape";
    case Ask::CloseBox: return "close box";
  }
  return "?";
}
enum class Phase { AgreementPage, InstallPage, AfterSuccess, AfterFailedCommand };

struct AbortCase {
  Phase phase;
  Ask ask;
  bool answerYes;
  bool armed;  // the damage warning shows at exit
};

std::string RunCommandsFor(Phase phase) {
  // A failed command: render.dll is replaced, the second file is not in the package.
  if (phase == Phase::AfterFailedCommand)
    return CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\nmissing.dll,<OSKELMAINDIR>\\Bin\r\n";
  return CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\n";
}

void ExpectExit(SetupProcess& setup, DWORD code) { EXPECT_EQ(setup.WaitForExit().value_or(99), code); }

// Close after a run that leaves no damage warning: no box, and the process ends with 0.
void CloseWithoutWarning(SetupProcess& setup, HWND wizard) {
  ASSERT_TRUE(Click(GetDlgItem(wizard, kClose)));
  EXPECT_TRUE(setup.NoBoxFor(1000)) << "no damage warning";
  ExpectExit(setup, 0);
}

// The damage warning with the given owner, acknowledged; then the process ends.
void ExpectDamageWarningThenExit(SetupProcess& setup, HWND owner, DWORD code) {
  auto warning = setup.WaitForBox();
  ASSERT_TRUE(warning);
  ExpectBox(*warning, kDamageText, kDamageCaption, {IDOK}, BoxIcon::Exclamation, owner);
  ASSERT_TRUE(ClickBoxButton(*warning, IDOK));
  ExpectExit(setup, code);
}

// Close after a run in which a command failed: the wizard goes, then the damage warning
// comes without an owner, and the process ends with 0.
void CloseThroughTheDamageWarning(SetupProcess& setup, HWND wizard) {
  ASSERT_TRUE(Click(GetDlgItem(wizard, kClose)));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(wizard); })) << "the wizard is gone before the warning";
  ExpectDamageWarningThenExit(setup, nullptr, 0);
}

// Brings the wizard to the phase; returns false (with a failure) if it cannot.
bool ReachPhase(HWND wizard, Phase phase) {
  if (phase == Phase::AgreementPage) return true;
  if (!Click(GetDlgItem(wizard, kYes))) return false;
  if (!WaitUntil(InstallPageUp(wizard))) return false;
  if (phase == Phase::InstallPage) return true;
  if (!Click(GetDlgItem(wizard, kInstall))) return false;
  if (!WaitUntil([&] { return ReadControl(wizard, kClose).visible; }, 60000)) return false;
  // Close shows first in the final state; the wizard answers again only once the run
  // has returned, with every control in its final state.
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result) != 0;
}

class AbortQuestion : public testing::TestWithParam<AbortCase> {};

TEST_P(AbortQuestion, YesEndsWithCodeZeroAndNoChangesNothing) {
  const AbortCase c = GetParam();
  Scenario scenario(RunCommandsFor(c.phase), {{"render.dll", "new render"}});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(ReachPhase(wizard, c.phase));
  const auto before = Snapshot(wizard);

  switch (c.ask) {
    case Ask::NoButton:
    case Ask::CancelButton:
      ASSERT_TRUE(Click(GetDlgItem(wizard, kNoCancel)));
      break;
    case Ask::Escape: PressEscape(wizard); break;
    case Ask::CloseBox: PressCloseBox(wizard); break;
  }
  auto question = setup.WaitForBox();
  ASSERT_TRUE(question) << AskName(c.ask);
  ExpectBox(*question, kAbortQuestion, L"Patch setup", {IDYES, IDNO}, BoxIcon::Question, wizard);

  if (!c.answerYes) {
    ASSERT_TRUE(ClickBoxButton(*question, IDNO));
    EXPECT_TRUE(setup.NoBoxFor(800));
    EXPECT_TRUE(setup.Running());
    EXPECT_TRUE(SameStates(before, Snapshot(wizard))) << "No leaves the wizard as it was";
    return;
  }
  ASSERT_TRUE(ClickBoxButton(*question, IDYES));
  if (c.armed) {
    ExpectDamageWarningThenExit(setup, wizard, 0);
    return;
  }
  ExpectExit(setup, 0);
}

std::string AbortCaseName(const testing::TestParamInfo<AbortCase>& info) {
  static const char* const phases[] = {"AgreementPage", "InstallPage", "AfterSuccess", "AfterFailedCommand"};
  std::string ask = AskName(info.param.ask);
  ask.erase(std::remove(ask.begin(), ask.end(), ' '), ask.end());
  return std::string(phases[static_cast<int>(info.param.phase)]) + "_" + ask + "_" +
         (info.param.answerYes ? "Yes" : "No");
}

INSTANTIATE_TEST_SUITE_P(
    AllWays, AbortQuestion,
    testing::Values(AbortCase{Phase::AgreementPage, Ask::NoButton, true, false},
                    AbortCase{Phase::AgreementPage, Ask::NoButton, false, false},
                    AbortCase{Phase::AgreementPage, Ask::Escape, true, false},
                    AbortCase{Phase::AgreementPage, Ask::CloseBox, false, false},
                    AbortCase{Phase::InstallPage, Ask::CancelButton, true, false},
                    AbortCase{Phase::InstallPage, Ask::CancelButton, false, false},
                    AbortCase{Phase::InstallPage, Ask::Escape, false, false},
                    AbortCase{Phase::InstallPage, Ask::CloseBox, true, false},
                    AbortCase{Phase::AfterSuccess, Ask::Escape, true, false},
                    AbortCase{Phase::AfterSuccess, Ask::CloseBox, false, false},
                    AbortCase{Phase::AfterFailedCommand, Ask::Escape, true, true},
                    AbortCase{Phase::AfterFailedCommand, Ask::Escape, false, true},
                    AbortCase{Phase::AfterFailedCommand, Ask::CloseBox, true, true},
                    AbortCase{Phase::AfterFailedCommand, Ask::CloseBox, false, true}),
    AbortCaseName);

// Runs the scenario's installation through the wizard up to its final state.
HWND InstallToFinalState(SetupProcess& setup) {
  HWND wizard = setup.WaitForWizard();
  if (!wizard) return nullptr;
  if (!ReachPhase(wizard, Phase::AfterSuccess)) return nullptr;
  return wizard;
}

std::wstring CrLfText(std::initializer_list<std::wstring> lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\r\n";
  return text;
}

TEST(Install, SucceedsAndClosesWithoutWarning) {
  Scenario scenario(CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\nnotes.txt," + "<OSKELMAINDIR>\r\n",
                    {{"render.dll", "new render"}, {"notes.txt", "notes"}});
  const std::wstring product = InstallFolder();
  const std::string history = testing_support::ReadFileBytes(product + L"\\Bin\\Patch.txt");
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  ExpectColumn(wizard, kAfterRun);

  const std::wstring expected =
      CrLfText({L"ZIP file opened...", L"Extracting files to:", WorkFolder(), L"", L"Checking Pelvaro version...",
             L"Correct version found for this Patch.", L"Installing Patch version: 5.1.3", L"",
             L"File: render.dll successful updated !", L"File: notes.txt successful updated !", L"",
             L"Installation successful finished !"});
  EXPECT_EQ(Show(EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"?")), Show(expected));
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\render.dll"), "new render");
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\Patch.txt"),
            history + "5.1.3#Hotfix 3, printing fixes\r\n");

  // A click message for the disabled Install button, as another program could send it:
  // a process runs the installation at most once.
  DWORD_PTR ignored = 0;
  EXPECT_TRUE(SendMessageTimeoutW(wizard, WM_COMMAND, MAKEWPARAM(kInstall, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(GetDlgItem(wizard, kInstall)), SMTO_NORMAL, 10000, &ignored));
  EXPECT_EQ(Show(EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"?")), Show(expected));
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\Patch.txt"),
            history + "5.1.3#Hotfix 3, printing fixes\r\n");

  CloseWithoutWarning(setup, wizard);
}

TEST(Install, FailedCommandWarnsWithoutOwnerAfterClose) {
  Scenario scenario(RunCommandsFor(Phase::AfterFailedCommand), {{"render.dll", "new render"}});
  const std::wstring product = InstallFolder();
  const std::string history = testing_support::ReadFileBytes(product + L"\\Bin\\Patch.txt");
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  ExpectColumn(wizard, kAfterRun);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_NE(status.find(L"File: render.dll successful updated !\r\n"), std::wstring::npos) << Show(status);
  EXPECT_TRUE(status.ends_with(L"\r\nInstallation failed !\r\n")) << Show(status);
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\Patch.txt"), history) << "no history line";

  CloseThroughTheDamageWarning(setup, wizard);
}

TEST(Install, VersionConflictNeverArmsTheWarning) {
  Scenario scenario(ConflictingCommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\n",
                    {{"render.dll", "new render"}});
  const std::wstring product = InstallFolder();
  const std::string render = testing_support::ReadFileBytes(product + L"\\Bin\\render.dll");
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  ExpectColumn(wizard, kAfterRun);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_TRUE(status.ends_with(CrLfText({L"VERSION CONFLICT !", L"Expected Version for this Patch: Pelvaro 5.0", L"",
                                      L"Installation failed !"})))
      << Show(status);
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\render.dll"), render);

  CloseWithoutWarning(setup, wizard);
}

TEST(Install, FatalErrorAfterTheFirstCommandShowsTheErrorThenTheWarningOwnedByTheWizard) {
  Scenario scenario(RunCommandsFor(Phase::AfterSuccess), {{"render.dll", "new render"}});
  // The history file held open without sharing: every command succeeds, the history
  // update cannot open the file, and the process ends with the fatal error.
  testing_support::HeldByOtherProcess held(InstallFolder() + L"\\Bin\\Patch.txt", 0);
  ASSERT_TRUE(held.Valid());
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(ReachPhase(wizard, Phase::InstallPage));
  ASSERT_TRUE(Click(GetDlgItem(wizard, kInstall)));

  auto error = setup.WaitForBox(60000);
  ASSERT_TRUE(error);
  ExpectBox(*error, L"Could not update product version history !\n Installation has failed.", kAppTitle, {IDOK},
            BoxIcon::Error, wizard);
  ExpectColumn(wizard, kDuringRun);
  ASSERT_TRUE(ClickBoxButton(*error, IDOK));

  EXPECT_TRUE(IsWindowVisible(wizard)) << "the wizard is still up";
  ExpectDamageWarningThenExit(setup, wizard, 1);
}

TEST(Install, FatalErrorBeforeArmingShowsNoWarning) {
  // A package without a command list: the fatal error comes before the first command.
  Scenario scenario(CommandListHeader(), {});
  DeleteFileW((scenario / L"Patch.zip").c_str());
  testing_support::WriteFileBytes(scenario / L"Patch.zip",
                                  ziptest::Build({Member("other.txt", "x")}).bytes);
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(ReachPhase(wizard, Phase::InstallPage));
  ASSERT_TRUE(Click(GetDlgItem(wizard, kInstall)));
  auto error = setup.WaitForBox(60000);
  ASSERT_TRUE(error);
  ExpectBox(*error, L"Internal error: Patch command list does not exist !\nInstallation has failed.", kAppTitle,
            {IDOK}, BoxIcon::Error, wizard);
  ASSERT_TRUE(ClickBoxButton(*error, IDOK));
  EXPECT_TRUE(setup.NoBoxFor(1000));
  ExpectExit(setup, 1);
}

// 96 members of 8 MB each, deflated once and stored 96 times: a run long enough to be
// watched, on a version conflict, so that nothing is installed. Another program's
// message is answered at the next frame, up to 100 ms later, and a test sends a dozen.
std::vector<ziptest::Member> LargeMembers() {
  const std::string piece(size_t{8} << 20, '\0');
  const std::string deflated = ziptest::RawDeflate(piece);
  std::vector<ziptest::Member> members;
  for (int i = 0; i < 96; ++i) {
    ziptest::Member m = Member("large" + std::to_string(i) + ".bin", "");
    m.stored = deflated;
    m.crc = ziptest::Crc(piece);
    m.size = static_cast<std::uint32_t>(piece.size());
    members.push_back(std::move(m));
  }
  return members;
}

// Starts the long run and waits until the extraction is under way.
HWND StartLongRun(SetupProcess& setup) {
  HWND wizard = setup.WaitForWizard();
  if (!wizard || !ReachPhase(wizard, Phase::InstallPage) || !Click(GetDlgItem(wizard, kInstall))) return nullptr;
  const bool extracting = WaitUntil([&] {
    auto text = EditText(GetDlgItem(wizard, kStatusBox), 200);
    return text && text->find(L"Extracting files to:") != std::wstring::npos;
  });
  return extracting ? wizard : nullptr;
}

size_t RunsIn(const std::wstring& status) {
  size_t runs = 0;
  for (size_t at = status.find(L"ZIP file opened..."); at != std::wstring::npos;
       at = status.find(L"ZIP file opened...", at + 1))
    ++runs;
  return runs;
}

// While the extraction of a large package holds the thread, the window still answers
// the system at once, shows each line, and drops the input that arrives meanwhile.
TEST(Install, StaysResponsiveAndIgnoresInputDuringALongRun) {
  Scenario scenario(Scenario::RawMembers(LargeMembers()), ConflictingCommandListHeader());
  SetupProcess setup(scenario.Folder());
  HWND wizard = StartLongRun(setup);
  ASSERT_TRUE(wizard);
  ASSERT_FALSE(ReadControl(wizard, kClose).visible) << "the package was too small to see the run";
  ExpectColumn(wizard, kDuringRun);

  int answered = 0, asked = 0;
  DWORD slowest = 0;
  while (!ReadControl(wizard, kClose).visible && asked < 400) {
    ++asked;
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(wizard, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) ++answered;
    slowest = std::max(slowest, static_cast<DWORD>(GetTickCount64() - start));
    if (asked == 1) {
      // A click on Install (which the run leaves enabled) and Escape, both mid-run.
      HardwareClick(GetDlgItem(wizard, kInstall));
      HardwareKey(VK_ESCAPE);
    }
    Sleep(50);
  }
  EXPECT_GT(asked, 1) << "the run ended before it could be watched";
  EXPECT_EQ(answered, asked) << "the window stopped answering";
  EXPECT_LT(slowest, 1000u);
  EXPECT_FALSE(IsHungAppWindow(wizard));

  ASSERT_TRUE(WaitUntil([&] { return ReadControl(wizard, kClose).visible; }, 60000));
  EXPECT_TRUE(setup.NoBoxFor(800)) << "the Escape of the run must not ask afterwards";
  EXPECT_EQ(RunsIn(EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"")), 1u)
      << "the click during the run started a second one";
  ASSERT_TRUE(Click(GetDlgItem(wizard, kClose)));
  ExpectExit(setup, 0);
}

// Windows hands messages that other programs send (an automation or accessibility tool,
// say) to the wizard's thread while the run keeps the window painting. Each is answered
// at once and dropped: no second run, no box, no page switch, no end of the dialog,
// neither during the run nor once it is done.
TEST(Install, CommandsSentByAnotherProgramDuringTheRunAreDropped) {
  Scenario scenario(Scenario::RawMembers(LargeMembers()), ConflictingCommandListHeader());
  SetupProcess setup(scenario.Folder());
  HWND wizard = StartLongRun(setup);
  ASSERT_TRUE(wizard);

  struct Sent {
    const char* what;
    UINT message;
    WPARAM wParam;
    int control;  // the button whose click it is, for the message's handle
  };
  const Sent sent[] = {
      {"Install", WM_COMMAND, MAKEWPARAM(kInstall, BN_CLICKED), kInstall},
      {"Yes", WM_COMMAND, MAKEWPARAM(kYes, BN_CLICKED), kYes},
      {"Back", WM_COMMAND, MAKEWPARAM(kBack, BN_CLICKED), kBack},
      {"No/Cancel", WM_COMMAND, MAKEWPARAM(kNoCancel, BN_CLICKED), kNoCancel},
      {"Close", WM_COMMAND, MAKEWPARAM(kClose, BN_CLICKED), kClose},
      {"the OK command", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0},
      {"the Cancel command", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0},
      {"WM_CLOSE", WM_CLOSE, 0, 0},
      {"the system menu's Close", WM_SYSCOMMAND, SC_CLOSE, 0},
      {"the system menu's About", WM_SYSCOMMAND, IDM_ABOUTBOX, 0},
  };
  for (const Sent& m : sent) {
    ASSERT_FALSE(ReadControl(wizard, kClose).visible) << "the run ended before " << m.what;
    const LPARAM handle = m.control ? reinterpret_cast<LPARAM>(GetDlgItem(wizard, m.control)) : 0;
    DWORD_PTR result = 0;
    // A second run or a box opened inside the handler would keep the answer back; what
    // is left for later shows once the run is done.
    EXPECT_TRUE(SendMessageTimeoutW(wizard, m.message, m.wParam, handle, SMTO_NORMAL, 3000, &result)) << m.what;
    if (!ReadControl(wizard, kClose).visible) ExpectColumn(wizard, kDuringRun);
  }

  ASSERT_TRUE(WaitUntil([&] { return ReadControl(wizard, kClose).visible; }, 60000));
  DWORD_PTR ignored = 0;
  ASSERT_TRUE(SendMessageTimeoutW(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &ignored));
  EXPECT_TRUE(setup.NoBoxFor(1000)) << "nothing of the run's time is carried out after it";
  EXPECT_TRUE(IsWindow(wizard)) << "the dialog is still up";
  ExpectColumn(wizard, kAfterRun);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_EQ(RunsIn(status), 1u) << Show(status);
  EXPECT_TRUE(status.ends_with(L"\r\nInstallation failed !\r\n")) << "the run completed";
  CloseWithoutWarning(setup, wizard);
}

// The status box ends at a NUL of its text; the rest of the run must still be shown.
TEST(Install, ANulInACommandLineShowsAsABlankAndTheBoxGoesOnToTheEnd) {
  using namespace std::string_literals;
  Scenario scenario(CommandListHeader() + "mis\0sing.dll,<OSKELMAINDIR>\\Bin\r\n"s, {});
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_NE(status.find(L"File: " + WorkFolder() + L"mis sing.dll -> " + InstallFolder() +
                        L"\\Bin\\mis sing.dll COULD NOT BE REPLACED !\r\n\t"),
            std::wstring::npos)
      << Show(status);
  EXPECT_TRUE(status.ends_with(L"\r\nInstallation failed !\r\n")) << Show(status);
  CloseThroughTheDamageWarning(setup, wizard);
}

// A command whose source is a folder moves the folder. Run again, it finds that folder
// at its destination, which it cannot delete as a file: the removal failure, and the
// folder stays as it is, with what a user added to it since.
TEST(Install, AFolderCommandRunTwiceLeavesTheFolderAndAUsersFileThere) {
  Scenario scenario(CommandListHeader() + "Plugins,<OSKELMAINDIR>\r\n",
                    {{"Plugins/a.txt", "a"}, {"Plugins/Sub/b.txt", "b"}});
  const std::wstring moved = InstallFolder() + L"\\Plugins";
  struct Cleanup {
    std::wstring path;
    ~Cleanup() { testing_support::RemoveTree(path); }
  } cleanup{moved};
  ASSERT_FALSE(testing_support::PathExists(moved));
  for (int run = 1; run <= 2; ++run) {
    SetupProcess setup(scenario.Folder());
    HWND wizard = InstallToFinalState(setup);
    ASSERT_TRUE(wizard);
    const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
    if (run == 1) {
      EXPECT_TRUE(status.ends_with(L"File: Plugins successful updated !\r\n\r\nInstallation successful finished !\r\n"))
          << Show(status);
      CloseWithoutWarning(setup, wizard);
      testing_support::WriteFileBytes(moved + L"\\added.txt", "a user's");
      continue;
    }
    EXPECT_NE(status.find(L"\r\nFile: Plugins OLD FILE COULD NOT BE DELETED !\r\n\t"), std::wstring::npos) << Show(status);
    EXPECT_EQ(status.find(L"successful updated"), std::wstring::npos) << Show(status);
    EXPECT_TRUE(status.ends_with(L"\r\nInstallation failed !\r\n")) << Show(status);
    CloseThroughTheDamageWarning(setup, wizard);
  }
  const auto tree = testing_support::TreeSnapshot(moved);
  EXPECT_EQ(tree.size(), 4u) << "a.txt, Sub, Sub\\b.txt and the user's added.txt";
  EXPECT_EQ(testing_support::ReadFileBytes(moved + L"\\added.txt"), "a user's");
  EXPECT_EQ(testing_support::ReadFileBytes(moved + L"\\Sub\\b.txt"), "b");
  for (const auto& [name, bytes] : testing_support::TreeSnapshot(InstallFolder()))
    EXPECT_EQ(name.find(L"PatchSetupBackup"), std::wstring::npos) << "nothing put aside";
}

// The system's path rules drop a trailing blank of the file name when the move is made
// by name; the wizard's handle-relative steps must do the same.
TEST(Install, AFileNameWithATrailingBlankInstallsTheFileWithoutIt) {
  Scenario scenario(CommandListHeader() + "render.dll ,<OSKELMAINDIR>\\Bin\r\n", {{"render.dll", "new render"}});
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_TRUE(status.ends_with(L"\r\nFile: render.dll  successful updated !\r\n\r\nInstallation successful finished !\r\n"))
      << Show(status);
  EXPECT_EQ(testing_support::ReadFileBytes(InstallFolder() + L"\\Bin\\render.dll"), "new render");
  CloseWithoutWarning(setup, wizard);
}

// A file of an earlier run's held open in a folder of the work folder (a log viewer,
// a scanner): the folder stays, and the sample patch's entry Bin\print.cfg goes into it.
TEST(Install, AHeldLeftoverInAFolderOfThePackageDoesNotStopTheSamplePatch) {
  Scenario scenario(CommandListHeader() +
                        "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\nBin\\print.cfg,<OSKELMAINDIR>\r\n",
                    {{"render.dll", "new render"}, {"readme.txt", "new readme"}, {"Bin/print.cfg", "new print"}});
  struct Cleanup {
    ~Cleanup() { DeleteFileW((InstallFolder() + L"\\Bin\\print.cfg").c_str()); }
  } cleanup;
  testing_support::WriteFileBytes(WorkFolder() + L"Bin\\held.txt", "an earlier run's");
  testing_support::HeldByOtherProcess held(WorkFolder() + L"Bin\\held.txt", FILE_SHARE_READ);
  ASSERT_TRUE(held.Valid());
  SetupProcess setup(scenario.Folder());
  HWND wizard = InstallToFinalState(setup);
  ASSERT_TRUE(wizard);
  const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
  EXPECT_TRUE(status.ends_with(L"File: Bin\\print.cfg successful updated !\r\n\r\nInstallation successful finished !\r\n"))
      << Show(status);
  EXPECT_EQ(testing_support::ReadFileBytes(InstallFolder() + L"\\Bin\\print.cfg"), "new print");
  CloseWithoutWarning(setup, wizard);
}

// A command whose file the package lacks: the removal step comes first, as for any
// command, so a held old file gives the removal failure; otherwise the move fails with
// the system's text for the source's path, and the old file is left as it was.
TEST(Install, ACommandWhoseFileThePackageLacksFailsAsTheSystemReportsItsPath) {
  struct Row {
    const char* what;
    const char* command;
    bool holdOldFile;
    std::wstring item;  // followed by a tab and the reason
    const wchar_t* reason;
  };
  const std::wstring bin = InstallFolder() + L"\\Bin\\";
  const Row rows[] = {
      {"a file in a folder the package does not have", "Bin\\render.dll,<OSKELMAINDIR>", false,
       L"File: " + WorkFolder() + L"Bin\\render.dll -> " + bin + L"render.dll COULD NOT BE REPLACED !",
       L"Path not found."},
      {"a file the package does not have", "render.dll,<OSKELMAINDIR>\\Bin", false,
       L"File: " + WorkFolder() + L"render.dll -> " + bin + L"render.dll COULD NOT BE REPLACED !", L"File not found."},
      {"the same, with the old file held open", "render.dll,<OSKELMAINDIR>\\Bin", true,
       L"File: render.dll OLD FILE COULD NOT BE DELETED !", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Scenario scenario(CommandListHeader() + r.command + "\r\n", {{"readme.txt", "new readme"}});
    const std::string old = testing_support::ReadFileBytes(bin + L"render.dll");
    std::unique_ptr<testing_support::HeldByOtherProcess> held;
    if (r.holdOldFile) {
      held = std::make_unique<testing_support::HeldByOtherProcess>(bin + L"render.dll", 0);
      ASSERT_TRUE(held->Valid());
    }
    SetupProcess setup(scenario.Folder());
    HWND wizard = InstallToFinalState(setup);
    ASSERT_TRUE(wizard);
    const std::wstring status = EditText(GetDlgItem(wizard, kStatusBox)).value_or(L"");
    const size_t at = status.find(L"\r\n" + r.item + L"\r\n\t");
    ASSERT_NE(at, std::wstring::npos) << Show(status);
    const std::wstring reason = status.substr(at + r.item.size() + 5);
    if (r.reason) EXPECT_TRUE(reason.starts_with(r.reason)) << Show(status);
    else EXPECT_EQ(reason.find_first_not_of(L"\r\n"), 0u) << "a reason follows";
    EXPECT_TRUE(status.ends_with(L"\r\nInstallation failed !\r\n")) << Show(status);
    CloseThroughTheDamageWarning(setup, wizard);
    held.reset();
    EXPECT_EQ(testing_support::ReadFileBytes(bin + L"render.dll"), old) << "the old file is left as it was";
  }
}

TEST(Refusal, WhileTheProductRunsAndANormalStartAfterItEnds) {
  Scenario scenario(CommandListHeader(), {});
  {
    testing_support::ProductStandIn product;
    ASSERT_TRUE(product.Valid());
    SetupProcess setup(scenario.Folder());
    auto refusal = setup.WaitForBox();
    ASSERT_TRUE(refusal);
    // No caption of its own: the system's default title.
    ExpectBox(*refusal, L"Close Pelvaro before running setup!", L"Error", {IDOK}, BoxIcon::Error, nullptr);
    EXPECT_FALSE(setup.WaitForWizard(300)) << "no wizard beside the product";
    ASSERT_TRUE(ClickBoxButton(*refusal, IDOK));
    ExpectExit(setup, 0);
  }
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard) << "starts normally once the product has ended";
  PressCloseBox(wizard);
  auto question = setup.WaitForBox();
  ASSERT_TRUE(question);
  ASSERT_TRUE(ClickBoxButton(*question, IDYES));
  ExpectExit(setup, 0);
}

TEST(Refusal, ASecondCopyBesideARunningWizard) {
  Scenario scenario(CommandListHeader(), {});
  SetupProcess first(scenario.Folder());
  HWND wizard = first.WaitForWizard();
  ASSERT_TRUE(wizard);
  SetupProcess second(scenario.Folder());
  auto refusal = second.WaitForBox();
  ASSERT_TRUE(refusal);
  ExpectBox(*refusal, L"Close Pelvaro before running setup!", L"Error", {IDOK}, BoxIcon::Error, nullptr);
  ASSERT_TRUE(ClickBoxButton(*refusal, IDOK));
  ExpectExit(second, 0);
  EXPECT_TRUE(first.Running());
}

TEST(About, OpensFromTheSystemMenuForCommands16To31Only) {
  Scenario scenario(CommandListHeader(), {});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  for (auto [id, opens] : {std::pair{16u, true}, {31u, true}, {15u, false}, {32u, false}}) {
    SystemCommand(wizard, id);
    HWND about = nullptr;
    WaitUntil(
        [&] {
          about = FindWindowW(L"#32770", L"About Patch Setup");
          return about != nullptr && IsWindowVisible(about);
        },
        opens ? 10000 : 600);
    if (!opens) {
      EXPECT_FALSE(about) << "command " << id;
      continue;
    }
    ASSERT_TRUE(about) << "command " << id;
    EXPECT_EQ(GetWindow(about, GW_OWNER), wizard);
    EXPECT_FALSE(IsWindowEnabled(wizard)) << "the wizard waits for the About box";
    bool version = false;
    for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t text[128] = {};
      GetWindowTextW(child, text, 128);
      if (std::wstring(text) == L"Patch Setup Tool Version 1.0") version = true;
    }
    EXPECT_TRUE(version);
    ASSERT_TRUE(Click(GetDlgItem(about, IDOK)));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); })) << "command " << id;
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(wizard) != FALSE; }));
  }
}

// The display scaling that every program started from now on reads, put back when the
// object goes.
class ScopedLogPixels {
 public:
  explicit ScopedLogPixels(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                    &key_, nullptr);
    DWORD size = sizeof(old_);
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
           ERROR_SUCCESS;
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  }
  ~ScopedLogPixels() {
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof(old_));
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  ScopedLogPixels(const ScopedLogPixels&) = delete;
  ScopedLogPixels& operator=(const ScopedLogPixels&) = delete;

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false;
};

HWND BannerOf(HWND wizard) {
  for (HWND child = GetWindow(wizard, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) return child;
  return nullptr;
}

// The dialog grows with the system font; the banner must grow with it, across the whole
// width in the art's proportions, with no blank band below it (it covers its 36 of the
// template's 236 units), and the dialog must stay on a screen that the scaling is
// offered for.
TEST(Scaling, TheBannerSpansTheDialogAndTheDialogFitsTheWorkArea) {
  for (DWORD dpi : {96u, 120u, 144u, 192u}) {
    ScopedLogPixels scaling(dpi);
    Scenario scenario(CommandListHeader(), {});
    SetupProcess setup(scenario.Folder());
    HWND wizard = setup.WaitForWizard();
    ASSERT_TRUE(wizard) << dpi;
    RECT client, banner, frame;
    GetClientRect(wizard, &client);
    ASSERT_TRUE(BannerOf(wizard)) << dpi;
    GetWindowRect(BannerOf(wizard), &banner);
    MapWindowPoints(HWND_DESKTOP, wizard, reinterpret_cast<POINT*>(&banner), 2);
    GetWindowRect(wizard, &frame);
    // The scaling took hold: the dialog is wider than at 96 DPI in proportion, give or
    // take the font's own rounding.
    EXPECT_GT(client.right, static_cast<LONG>(498 * dpi / 96 * 0.85)) << dpi;
    EXPECT_EQ(banner.left, 0) << dpi;
    EXPECT_EQ(banner.top, 0) << dpi;
    EXPECT_EQ(banner.right, client.right) << dpi;
    EXPECT_NEAR(banner.bottom, client.right * 59.0 / 498.0, 1.0) << dpi;
    EXPECT_GE(banner.bottom, client.bottom * 36 / 236) << dpi;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(wizard, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT& work = monitor.rcWork;
    EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
                frame.bottom <= work.bottom)
        << dpi << ": " << frame.left << "," << frame.top << " - " << frame.right << "," << frame.bottom;
    if (dpi <= 144) {
      EXPECT_LE(frame.right - frame.left, 1024) << dpi;
      EXPECT_LE(frame.bottom - frame.top, 768) << dpi;
    }
    std::printf("%lu DPI: client %ldx%ld, banner %ldx%ld, frame %ldx%ld\n", static_cast<unsigned long>(dpi),
                client.right, client.bottom, banner.right - banner.left, banner.bottom - banner.top,
                frame.right - frame.left, frame.bottom - frame.top);

    PressCloseBox(wizard);
    auto question = setup.WaitForBox();
    ASSERT_TRUE(question) << dpi;
    ASSERT_TRUE(ClickBoxButton(*question, IDYES));
    ExpectExit(setup, 0);
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Screenshots for people to look at: the agreement page, the install page and the final
// state after a successful run. Run by the screenshot script, which starts this test in
// a virtual desktop and takes a picture whenever a NAME.ready file appears in the
// "screens" folder beside this program, answering with NAME.done. The file names the
// part of the screen to keep: the window with a margin around it.
void Picture(const std::wstring& folder, const std::wstring& name, HWND window) {
  const std::wstring ready = folder + L"\\" + name + L".ready";
  const std::wstring done = folder + L"\\" + name + L".done";
  DeleteFileW(done.c_str());
  RECT r{};
  GetWindowRect(window, &r);
  const int margin = 8;
  const LONG left = std::max(0L, r.left - margin), top = std::max(0L, r.top - margin);
  const std::string crop = std::to_string(r.right + margin - left) + "x" + std::to_string(r.bottom + margin - top) +
                           "+" + std::to_string(left) + "+" + std::to_string(top);
  testing_support::WriteFileBytes(ready, crop);
  EXPECT_TRUE(WaitUntil([&] { return testing_support::PathExists(done); }, 30000)) << Narrow(name);
}

TEST(Screens, DISABLED_AgreementInstallAndFinalPages) {
  const std::wstring folder = DriverFolder() + L"\\screens";
  CreateDirectoryW(folder.c_str(), nullptr);
  Scenario scenario(CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\nnotes.txt,<OSKELMAINDIR>\r\n",
                    {{"render.dll", "new render"}, {"notes.txt", "notes"}});
  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  Sleep(500);
  Picture(folder, L"agreement-page", wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, kYes)));
  ASSERT_TRUE(WaitUntil(InstallPageUp(wizard)));
  Sleep(300);
  Picture(folder, L"install-page", wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, kInstall)));
  ASSERT_TRUE(WaitUntil([&] { return ReadControl(wizard, kClose).visible; }, 60000));
  Sleep(300);
  Picture(folder, L"final-state", wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, kClose)));
  ExpectExit(setup, 0);
}

// The agreement page at each display scaling, banner and all.
TEST(Screens, DISABLED_AgreementPageAtEachScaling) {
  const std::wstring folder = DriverFolder() + L"\\screens";
  CreateDirectoryW(folder.c_str(), nullptr);
  Scenario scenario(CommandListHeader(), {});
  for (DWORD dpi : {96u, 120u, 144u, 192u}) {
    ScopedLogPixels scaling(dpi);
    SetupProcess setup(scenario.Folder());
    HWND wizard = setup.WaitForWizard();
    ASSERT_TRUE(wizard);
    Sleep(500);
    Picture(folder, L"scaling-" + std::to_wstring(dpi), wizard);
    PressCloseBox(wizard);
    auto question = setup.WaitForBox();
    ASSERT_TRUE(question);
    ASSERT_TRUE(ClickBoxButton(*question, IDYES));
    ExpectExit(setup, 0);
  }
}

}  // namespace
}  // namespace e2e
