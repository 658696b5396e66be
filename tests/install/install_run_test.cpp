// The whole installation run, each scenario in a child process of its own (a fatal
// error ends the process): the child runs the installation in a prepared folder with
// a recording stand-in for the wizard and writes what it saw to files there; the test
// then checks the status log, the boxes, the exit code, the armed flag and the files.
#include "fixture_product.h"
#include "host/file.h"
#include "host/message_box.h"
#include "host/system.h"
#include "install/damage_warning.h"
#include "install/install_run.h"
#include "test_support.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace testing_support;

namespace {

// --- the child ---------------------------------------------------------------------

std::wstring g_folder;

// Opening and closing the file on every call puts each line on disk at once, so what was recorded
// before a fatal error is still there when the process ends. The path is built from g_folder,
// which RunInstallationIn must set first. If the file cannot be opened the text is dropped, and
// the parent notices it as a missing line.
void AppendToFile(const wchar_t* name, const std::wstring& text) {
  const std::wstring path = g_folder + L"\\" + name;
  // Binary mode keeps line ends as they were passed in: status items end in \r\n and box texts in
  // \n, and the parent compares both byte for byte.
  FILE* file = _wfopen(path.c_str(), L"ab");
  if (!file) return;
  const std::string bytes = Narrow(text);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Every box the program shows besides the run's error boxes: the damage warning.
int RecordMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type) {
  // The line takes the form [caption|type|owner state] text, with the type in decimal, so
  // kDamageBox has to be spelled in the same form. A null caption is written as an empty one.
  AppendToFile(L"boxes.txt", L"[" + std::wstring(caption ? caption : L"") + L"|" + std::to_wstring(type) +
                                 L"|" + (owner ? L"owned" : L"no owner") + L"] " + text + L"\n");
  // The caller gets the answer of a pressed OK button without a window appearing, so the child
  // cannot stop and wait for a user.
  return IDOK;
}

// Error boxes go into the same boxes.txt that RecordMessageBox writes, so the file also shows
// their order: an error box of the run comes before the damage warning. The event lines mark how
// far the run came, and a scenario with a fatal error expects "run start" without "final state".
class FileRecordingHost : public RecordingHost {
 public:
  void ShowStatus(const std::wstring& item) override {
    AppendToFile(L"status.txt", item + L"\r\n");
    RecordingHost::ShowStatus(item);
  }
  void ErrorBox(const std::wstring& text) override { AppendToFile(L"boxes.txt", L"[error box] " + text + L"\n"); }
  void OnRunStart() override { AppendToFile(L"events.txt", L"run start\n"); }
  void OnFinalState() override { AppendToFile(L"events.txt", L"final state\n"); }
};

// The order matters: the recording functions need g_folder, the presenter has to be in place
// before a box can appear, and the current folder has to be set before Run because the package is
// opened by its bare name.
int RunInstallationIn(const std::wstring& folder) {
  g_folder = folder;
  SetMessageBoxPresenter(&RecordMessageBox);
  SetCurrentDirectoryW(folder.c_str());
  FileRecordingHost host;
  // The trailing backslash is part of the value. It shows up in the "Extracting files to:" line of
  // the status log, and file names are joined to the folder without a separator.
  host.State().workFolder = folder + L"\\work\\";
  CInstallRun().Run(host);
  // This line is reached when Run returns. A fatal error ends the process inside Run, which is why
  // those scenarios expect neither "armed" nor "not armed" in the events.
  AppendToFile(L"events.txt", IsDamageWarningArmed() ? L"armed\n" : L"not armed\n");
  // A failed installation that ends normally also returns 0 here. The rows with exit code 1 are
  // those whose run ends in an error box.
  return 0;
}

// --- the scenarios ------------------------------------------------------------------

struct Folders {
  // The work path ends in a backslash and the other two do not. So the rows write f.work + L"name"
  // but f.install + L"\\name".
  std::wstring root, work, install;
};

// The rows fill this by position, so a new field belongs at the end and needs a default value, as
// the last two have. Otherwise the existing rows would shift or stop compiling.
struct Scenario {
  // The text also becomes the test's name through ScenarioTestName, so two rows must not share it.
  const char* name;
  // The command list; "%CODE%" stands for the installed product's code.
  std::string commandList;
  // Files of the package besides the command list.
  std::vector<std::pair<std::string, std::string>> files;
  // Runs after the product copy, the package and the work folder exist, but before the held files
  // are opened and the child starts. Null means that nothing is to be prepared.
  std::function<void(const Folders&)> arrange;
  DWORD exitCode;
  // A function and not a string, because the expected log contains the paths of a temporary folder
  // that is not known until the test runs.
  std::function<std::wstring(const Folders&)> status;
  // The complete content expected in boxes.txt, in order of appearance. An empty string means that
  // no box was shown, as a file that does not exist is read as empty.
  std::wstring boxes;
  // What the child saw of the wizard, and at a normal end whether the warning is armed.
  std::wstring events;
  // Looks at the folders after the child has ended, while the held files are still held. Null
  // skips the step.
  std::function<void(const Folders&)> check;
  // With false the registry value is absent during the run instead of pointing to the copied
  // product.
  bool registryValue = true;
  // Files in the work folder, put there before the run, that another process holds open
  // while the run lasts: what an earlier run left and cannot be deleted.
  std::vector<std::wstring> held = {};
};

// Lines come in pairs of a version name and its product code, and the row of dashes closes the
// table. What a scenario adds behind it is read as the expected version, then the patch version
// line, then one command per line.
const std::string kTable =
    "Pelvaro 5.0\r\n{5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}\r\nPelvaro 5.1\r\n%CODE%\r\n-----\r\n";
// Namespace-scope objects of one file are initialized in the order they are defined, so kTable
// must stay above this line and both must stay above kScenarios, which copies them.
const std::string kHeader = kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\n";
// The patch version line goes into the history whole, with its description, while the status log
// shows the part before the # alone: "Installing Patch version: 5.1.3".
const std::string kHistoryLine = "5.1.3#Hotfix 3, printing fixes\r\n";

// Written in the form RecordMessageBox produces. The \n and \t inside the sentence belong to the
// box text; the last \n is the one the recorder adds.
const std::wstring kDamageBox =
    L"[Pelvaro is damaged due to an unsuccessful patch installation|48|no owner] You must reinstall previous "
    L"Pelvaro version,\notherwise Pelvaro will not work stable anymore !\n";

// The log of a run that found its command list and began the version check. Runs without a command
// list stop right after the work folder's line, so their rows spell out the shorter log
// themselves.
std::wstring Head(const Folders& f) {
  return L"ZIP file opened...\r\nExtracting files to:\r\n" + f.work + L"\r\n\r\nChecking Pelvaro version...\r\n";
}
std::wstring Installing(const Folders& f) {
  return Head(f) + L"Correct version found for this Patch.\r\nInstalling Patch version: 5.1.3\r\n\r\n";
}

// Returns the raw bytes, so a test that expects the old content plus kHistoryLine proves both that
// the line was appended and that nothing before it changed.
std::string History(const Folders& f) {
  return ReadFileBytes(f.install + L"\\Bin\\Patch.txt");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one is found at every
// position and the loop would not end.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The version inside each text lets a check tell the package's file from the product's: "render
// 5.1.3" here against "render 5.1.0" in the installed copy.
const std::vector<std::pair<std::string, std::string>> kTwoFiles = {{"render.dll", "render 5.1.3"},
                                                                   {"readme.txt", "readme 5.1.3"}};

// A read-only file outside the product, of which `name` is made a second name (a hard
// link that a standard user may make on Windows 7 and 8.1 to a file they cannot write).
const char kOutsideBytes[] = "someone else's file\r\n";
std::wstring OutsideOf(const Folders& f) { return f.root + L"\\outside.txt"; }
// The old name is deleted first because CreateHardLinkW does not replace an existing file. The
// result of the deletion is ignored, since a leftover or a backup name need not exist beforehand.
// Both names have to be on one volume, which they are, as everything lies below f.root.
void PlantSecondName(const Folders& f, const std::wstring& name, DWORD attributes = FILE_ATTRIBUTE_READONLY) {
  WriteFileBytes(OutsideOf(f), kOutsideBytes);
  // Set after the bytes are written, because a read-only file could not be opened for writing. The
  // attribute belongs to the file and not to a name, so the second name is read-only as well.
  SetAttributes(OutsideOf(f), attributes);
  DeleteFileW(name.c_str());
  ASSERT_TRUE(CreateHardLinkW(name.c_str(), OutsideOf(f).c_str(), nullptr)) << GetLastError();
}
// The outside file ends as it was: its bytes, its read-only bit (or none), its time.
void ExpectOutsideKept(const Folders& f, DWORD attributes = FILE_ATTRIBUTE_READONLY) {
  EXPECT_EQ(ReadFileBytes(OutsideOf(f)), kOutsideBytes);
  // Both sides are masked because just the read-only bit counts. With FILE_ATTRIBUTE_NORMAL the
  // right side becomes 0, so the file must have stayed writable, whatever its other attributes
  // are.
  EXPECT_EQ(Attributes(OutsideOf(f)) & FILE_ATTRIBUTE_READONLY, attributes & FILE_ATTRIBUTE_READONLY);
}

// The status log of the two commands of kTwoFiles, both carried out.
std::wstring TwoCommandsSucceeded(const Folders& f) {
  // One line per command, then a blank line and the result. A command that failed would replace
  // the last two with its own error lines.
  return Installing(f) +
         L"File: render.dll successful updated !\r\nFile: readme.txt successful updated !\r\n\r\n"
         L"Installation successful finished !\r\n";
}

// The two commands of kTwoFiles with `plant` making one of the names the run removes a
// second name of a read-only file elsewhere: the run installs, and that file ends as it
// was while the run's name of it is gone.
Scenario SharedNameRow(const char* name, std::function<void(const Folders&)> plant) {
  // The braces fill Scenario by position, and the last two fields keep their defaults. The rows
  // built here differ in their name and in what they plant, so they share one expected log and one
  // check.
  return {name,
          kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n",
          kTwoFiles,
          std::move(plant),
          0,
          TwoCommandsSucceeded,
          L"",
          L"run start\nfinal state\nnot armed\n",
          [](const Folders& f) {
            ExpectOutsideKept(f);
            EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.3");
            EXPECT_EQ(ReadFileBytes(f.install + L"\\readme.txt"), "readme 5.1.3");
            // Just one of the rows plants leftover.dat and just one plants the backup name below.
            // In the other rows these two checks hold because the name was not there or was not
            // left behind.
            EXPECT_FALSE(PathExists(f.work + L"leftover.dat"));
            EXPECT_FALSE(PathExists(f.install + L"\\~readme.txt.1.PatchSetupBackup"));
            EXPECT_EQ(History(f), std::string(fixture_product::kHistory) + kHistoryLine);
          }};
}

// The columns are name, command list, package files, arrange, exit code, status log, boxes, events
// and check. The optional last two are the registry flag and the held files. Where a helper such
// as Installing(f) begins the expected log, the row adds just what differs.
const Scenario kScenarios[] = {
    {"two commands succeed",
     kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n", kTwoFiles, nullptr, 0,
     TwoCommandsSucceeded,
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) {
       EXPECT_EQ(History(f), std::string(fixture_product::kHistory) + kHistoryLine);
       EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.3");
       EXPECT_EQ(ReadFileBytes(f.install + L"\\readme.txt"), "readme 5.1.3");
     }},
    {"version conflict touches nothing and never arms",
     kTable + "Pelvaro 5.0\r\n5.1.3#Hotfix 3\r\nrender.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles, nullptr, 0,
     [](const Folders& f) {
       // The table knows Pelvaro 5.0, but the installed product has the code of 5.1, so the run
       // stops before the first command. It ends normally with code 0 and has no reason to warn of
       // damage.
       return Head(f) + L"VERSION CONFLICT !\r\nExpected Version for this Patch: Pelvaro 5.0\r\n\r\n"
                        L"Installation failed !\r\n";
     },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) {
       EXPECT_EQ(History(f), fixture_product::kHistory);
       EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.0\r\n");
     }},
    {"no commands still records the patch",
     kHeader, {}, nullptr, 0,
     [](const Folders& f) { return Installing(f) + L"\r\nInstallation successful finished !\r\n"; },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) { EXPECT_EQ(History(f), std::string(fixture_product::kHistory) + kHistoryLine); }},
    {"the second of three commands fails and the third is never read",
     kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\nmissing.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n",
     kTwoFiles, nullptr, 0,
     [](const Folders& f) {
       // The failing command is logged with both full paths and the system's own text for the
       // error. That text is fetched at run time because its wording depends on the language of
       // Windows.
       return Installing(f) + L"File: render.dll successful updated !\r\nFile: " + f.work + L"missing.dll -> " +
              f.install + L"\\Bin\\missing.dll COULD NOT BE REPLACED !\r\n\t" + host::SystemErrorText(2).value() +
              L"\r\n\r\nInstallation failed !\r\n";
     },
     kDamageBox, L"run start\nfinal state\narmed\n",
     [](const Folders& f) {
       // Nothing is rolled back: the first file stays new, the third stays old and the history
       // gets no line. This half-updated state is what the armed warning stands for.
       EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.3");
       EXPECT_EQ(ReadFileBytes(f.install + L"\\readme.txt"), "Pelvaro 5.1 readme\r\n");
       EXPECT_EQ(History(f), fixture_product::kHistory);
     }},
    {"a blank line after the last command is one more, failing, command",
     kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\n\r\n", kTwoFiles, nullptr, 0,
     [](const Folders& f) {
       // A blank command has neither file name nor folder, which explains the two spaces after
       // "File:" and the lone backslash as the path of the error. The run counts it as a failure
       // although the real command before it succeeded.
       return Installing(f) + L"File: render.dll successful updated !\r\nFile:  OLD FILE COULD NOT BE DELETED !\r\n\t" +
              CFileException(ERROR_ACCESS_DENIED, L"\\").ErrorMessage() + L"\r\n\r\nInstallation failed !\r\n";
     },
     kDamageBox, L"run start\nfinal state\narmed\n",
     [](const Folders& f) { EXPECT_EQ(History(f), fixture_product::kHistory); }},
    {"a read-only history file is cleared and appended to",
     kHeader, {},
     [](const Folders& f) { SetAttributes(f.install + L"\\Bin\\Patch.txt", FILE_ATTRIBUTE_READONLY); }, 0,
     [](const Folders& f) { return Installing(f) + L"\r\nInstallation successful finished !\r\n"; },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) {
       EXPECT_EQ(History(f), std::string(fixture_product::kHistory) + kHistoryLine);
       // The bit is cleared for the append and not set again afterwards, so the file ends
       // writable.
       EXPECT_FALSE(Attributes(f.install + L"\\Bin\\Patch.txt") & FILE_ATTRIBUTE_READONLY);
     }},
    {"a missing history file in an existing Bin folder is created",
     kHeader, {}, [](const Folders& f) { DeleteFileW((f.install + L"\\Bin\\Patch.txt").c_str()); }, 0,
     [](const Folders& f) { return Installing(f) + L"\r\nInstallation successful finished !\r\n"; },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) { EXPECT_EQ(History(f), kHistoryLine); }},
    {"a history file without a final line end gets the line joined",
     kHeader, {}, [](const Folders& f) { WriteFileBytes(f.install + L"\\Bin\\Patch.txt", "5.1.0#x"); }, 0,
     [](const Folders& f) { return Installing(f) + L"\r\nInstallation successful finished !\r\n"; },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) { EXPECT_EQ(History(f), "5.1.0#x" + kHistoryLine); }},
    {"a missing Bin folder is a history failure",
     kHeader, {}, [](const Folders& f) { RemoveTree(f.install + L"\\Bin"); }, 1,
     [](const Folders& f) {
       // The error box is followed by the damage box even though the list holds no command: the
       // warning is already armed when the history is written and is disarmed when that succeeds.
       // Log and box word the failure differently, and both are compared exactly.
       return Installing(f) + L"Could not update product version history !\r\n Installtion has failed !\r\n";
     },
     L"[error box] Could not update product version history !\n Installation has failed.\n" + kDamageBox,
     L"run start\n", nullptr},
    {"a version history that is a second name of a read-only file elsewhere is not written",
     kHeader, {}, [](const Folders& f) { PlantSecondName(f, f.install + L"\\Bin\\Patch.txt"); }, 1,
     [](const Folders& f) {
       // A read-only history with a single name would be cleared and appended to. Here the refusal
       // has to come before the bit is touched, because clearing it would change the file outside
       // the product.
       return Installing(f) + L"Could not update product version history !\r\n Installtion has failed !\r\n";
     },
     L"[error box] Could not update product version history !\n Installation has failed.\n" + kDamageBox,
     L"run start\n", [](const Folders& f) { ExpectOutsideKept(f); }},
    {"a version history that shares its file with another name is not written, read-only or not",
     kHeader, {}, [](const Folders& f) { PlantSecondName(f, f.install + L"\\Bin\\Patch.txt", FILE_ATTRIBUTE_NORMAL); },
     1,
     [](const Folders& f) {
       // The same refusal with a writable file shows that the second name is the reason and not
       // the read-only bit.
       return Installing(f) + L"Could not update product version history !\r\n Installtion has failed !\r\n";
     },
     L"[error box] Could not update product version history !\n Installation has failed.\n" + kDamageBox,
     L"run start\n", [](const Folders& f) { ExpectOutsideKept(f, FILE_ATTRIBUTE_NORMAL); }},
    SharedNameRow("an old file that shares a read-only file elsewhere loses only its name",
                  [](const Folders& f) { PlantSecondName(f, f.install + L"\\Bin\\render.dll"); }),
    SharedNameRow("a leftover in the work folder that shares a read-only file elsewhere loses only its name",
                  [](const Folders& f) { PlantSecondName(f, f.work + L"leftover.dat"); }),
    SharedNameRow("a planted backup name that shares a read-only file elsewhere loses only its name",
                  [](const Folders& f) { PlantSecondName(f, f.install + L"\\~readme.txt.1.PatchSetupBackup"); }),
    {"the registry value missing at the history update",
     kHeader + "readme.txt,%INSTALL%\r\n", kTwoFiles, nullptr, 1,
     [](const Folders& f) { return Installing(f) + L"File: readme.txt successful updated !\r\n"; },
     L"[error box] You need administrative privileges to install the Hotfix !\nAborting !\n" + kDamageBox,
     L"run start\n", nullptr, false},
    {"no command list in the package",
     "", kTwoFiles, nullptr, 1,
     [](const Folders& f) { return L"ZIP file opened...\r\nExtracting files to:\r\n" + f.work + L"\r\n"; },
     L"[error box] Internal error: Patch command list does not exist !\nInstallation has failed.\n",
     L"run start\n", nullptr},
    // The package brings the folder: a folder left in the work folder by an earlier run
    // goes with the rest of that folder before the extraction.
    {"a folder named Patch.txt is the critical error",
     "", {{"Patch.txt/", ""}}, nullptr, 1,
     [](const Folders& f) { return L"ZIP file opened...\r\nExtracting files to:\r\n" + f.work + L"\r\n"; },
     L"[error box] Critical Error occured during installation !\n Installation has failed.\n", L"run start\n",
     nullptr},
    // What an earlier run left and cannot be deleted is never the run's: it blocks no
    // other name, and a command or the command list that names it finds nothing.
    {"a leftover held open by another program leaves the installation alone",
     kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles,
     [](const Folders& f) { WriteFileBytes(f.work + L"stale.log", "an earlier run's"); }, 0,
     [](const Folders& f) {
       return Installing(f) + L"File: render.dll successful updated !\r\n\r\nInstallation successful finished !\r\n";
     },
     L"", L"run start\nfinal state\nnot armed\n",
     [](const Folders& f) {
       EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.3");
       EXPECT_EQ(ReadFileBytes(f.work + L"stale.log"), "an earlier run's");
     },
     true, {L"stale.log"}},
    {"a command naming a held leftover fails as for a missing file",
     kHeader + "extra.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles,
     [](const Folders& f) { WriteFileBytes(f.work + L"extra.dll", "an earlier run's"); }, 0,
     [](const Folders& f) {
       return Installing(f) + L"File: " + f.work + L"extra.dll -> " + f.install +
              L"\\Bin\\extra.dll COULD NOT BE REPLACED !\r\n\t" + host::SystemErrorText(ERROR_FILE_NOT_FOUND).value() +
              L"\r\n\r\nInstallation failed !\r\n";
     },
     kDamageBox, L"run start\nfinal state\narmed\n",
     [](const Folders& f) {
       // The leftover exists in the work folder during the run, so a run that trusted whatever
       // lies there would have installed it.
       EXPECT_FALSE(PathExists(f.install + L"\\Bin\\extra.dll"));
       EXPECT_EQ(ReadFileBytes(f.work + L"extra.dll"), "an earlier run's");
     },
     true, {L"extra.dll"}},
    {"a held command list of an earlier run is not read",
     "", kTwoFiles,
     [](const Folders& f) {
       // The list is complete and valid, with the real product code filled in here because the
       // test body does that for s.commandList alone. If the run did read it, render.dll would be
       // replaced, and the check on its old bytes would fail.
       std::string list = kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\n";
       Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
       WriteFileBytes(f.work + L"Patch.txt", list);
     },
     1, [](const Folders& f) { return L"ZIP file opened...\r\nExtracting files to:\r\n" + f.work + L"\r\n"; },
     L"[error box] Internal error: Patch command list does not exist !\nInstallation has failed.\n", L"run start\n",
     [](const Folders& f) { EXPECT_EQ(ReadFileBytes(f.install + L"\\Bin\\render.dll"), "render 5.1.0\r\n"); },
     true, {L"Patch.txt"}},
    {"no separator: malformed",
     "Pelvaro 5.1\r\n{X}\r\n", {}, nullptr, 1,
     [](const Folders& f) { return Head(f); },
     L"[error box] Internal error in Patch command list !\nInstallation has failed.\n", L"run start\n", nullptr},
    {"a version name without its code: GUID list mismatch",
     "Pelvaro 5.1\r\n-----\r\nPelvaro 5.1\r\n", {}, nullptr, 1,
     [](const Folders& f) { return Head(f); },
     L"[error box] Internal error in Patch command list (GUID list mismatch)!\nInstallation has failed.\n",
     L"run start\n", nullptr},
    {"an expected version not in the table: unknown patch",
     kTable + "Pelvaro 5.2\r\n", {}, nullptr, 1,
     [](const Folders& f) { return Head(f); },
     L"[error box] Internal error in Patch command list (Unknown Patch)!\nInstallation has failed.\n",
     L"run start\n", nullptr},
    {"a patch version line without a version: malformed after the version check",
     kTable + "Pelvaro 5.1\r\n#Hotfix\r\n", {}, nullptr, 1,
     [](const Folders& f) { return Head(f) + L"Correct version found for this Patch.\r\n"; },
     L"[error box] Internal error in Patch command list !\nInstallation has failed.\n", L"run start\n", nullptr},
};

// Fields not set here keep the builder's defaults. A name that ends in a slash, such as
// "Patch.txt/", makes a folder entry, as the ZIP format has it.
ziptest::Member Member(const std::string& name, const std::string& data) {
  ziptest::Member m;
  m.name = name;
  m.data = data;
  return m;
}

// GoogleTest finds this overload through the type's namespace and prints the row's name. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class InstallRun : public ::testing::TestWithParam<Scenario> {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no scenario runs when the
  // install folder cannot be redirected.
  void SetUp() override { ASSERT_TRUE(installDir_.Valid()); }
  InstallDirOverride installDir_;
};

// The installed product's files, copied into a folder of the test's own: the registry
// value is pointed there, so the real install folder stays as Windows Installer left it.
void CopyProduct(const std::wstring& from, const std::wstring& to) {
  // The source path is joined without a backslash because it already ends in one, while the target
  // needs it. WriteFileBytes also has to make the target folder and its Bin folder, as nothing
  // else here does.
  for (const wchar_t* name : {L"readme.txt", L"Bin\\render.dll", L"Bin\\Patch.txt"})
    WriteFileBytes(to + L"\\" + name, ReadFileBytes(from + name));
}

TEST_P(InstallRun, EndsAsTheScenarioSays) {
  const Scenario& s = GetParam();
  ScopedTempFolder root;
  const Folders f{root.Path(), root / L"work\\", root / L"inst"};
  CopyProduct(installDir_.Original(), f.install);
  // The registry is how the child, a separate process, learns of the copied product. The value
  // must therefore be set before RunProcess and stay until the child has ended.
  installDir_.Set(s.registryValue ? std::optional<std::wstring>(f.install + L"\\") : std::nullopt);

  std::vector<ziptest::Member> members;
  // An empty list leaves Patch.txt out of the package altogether, which is a different case from a
  // Patch.txt without content.
  if (!s.commandList.empty()) {
    std::string list = s.commandList;
    Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
    // A command with the literal path still works when the registry value is missing. That lets
    // one scenario get past its command and fail at the history update.
    Replace(list, "%INSTALL%", Narrow(f.install));
    members.push_back(Member("Patch.txt", list));
  }
  for (const auto& [name, data] : s.files) members.push_back(Member(name, data));
  WriteFileBytes(root / L"Patch.zip", ziptest::Build(members).bytes);
  CreateDirectoryW(f.work.c_str(), nullptr);
  if (s.arrange) s.arrange(f);
  // Opened after arrange, which writes the files to be held, and kept in this vector to the end of
  // the test, so they outlast the child.
  std::vector<std::unique_ptr<HeldByOtherProcess>> holders;
  for (const std::wstring& name : s.held) {
    // Sharing for reading alone lets the check read the file later, while deleting it fails for as
    // long as the handle is open.
    holders.push_back(std::make_unique<HeldByOtherProcess>(f.work + name, FILE_SHARE_READ));
    ASSERT_TRUE(holders.back()->Valid()) << Narrow(name);
  }

  // The same executable serves as the child, and wmain tells the two roles apart. The quotes allow
  // spaces in the path, which must not end in a backslash, as that would escape the closing quote.
  const DWORD code = RunProcess(SelfPath(), L"--run-in \"" + root.Path() + L"\"", root.Path());
  EXPECT_EQ(code, s.exitCode);
  auto read = [&](const wchar_t* name) {
    return PathExists(root / name) ? Widen(ReadFileBytes(root / name)) : std::wstring();
  };
  EXPECT_EQ(read(L"status.txt"), s.status(f));
  EXPECT_EQ(read(L"boxes.txt"), s.boxes);
  EXPECT_EQ(read(L"events.txt"), s.events);
  if (s.check) s.check(f);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallRun, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so the sentence has to be converted. Names must still differ
                           // after that, or registration fails.
                           return ScenarioTestName(param.param.name);
                         });

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Checked before GoogleTest sees the arguments, so the child runs one installation and no tests.
  // Its return value becomes the exit code that the parent compares.
  if (argc == 3 && std::wstring(argv[1]) == L"--run-in") return RunInstallationIn(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
