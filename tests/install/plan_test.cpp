// The pre-flight against the installed stand-in product: each scenario is planned, the
// folders it could touch are compared byte for byte, attribute for attribute and time
// for time with how they stood before, and then the real installation runs in a child
// process on the same machine state, so that every prediction is held against what the
// run really does.
#include "core/setup_switches.h"
#include "core/user_texts.h"
#include "fixture_product.h"
#include "host/file.h"
#include "host/message_box.h"
#include "install/extract_package.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "test_support.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace testing_support;

namespace {

// --- the child: the real run, recording its status log and boxes --------------------

std::wstring g_folder;

// Each call opens and closes the file, so the lines written before a fatal error outlive the
// process. Binary mode keeps the \r\n of the status items unchanged.
void AppendToFile(const wchar_t* name, const std::wstring& text) {
  FILE* file = _wfopen((g_folder + L"\\" + name).c_str(), L"ab");
  if (!file) return;
  const std::string bytes = Narrow(text);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

class ChildHost : public RecordingHost {
 public:
  void ShowStatus(const std::wstring& item) override { AppendToFile(L"status.txt", item + L"\r\n"); }
  // No line end is added, because the parent compares the whole file with plan.box. A second error
  // box would join the first and make that comparison fail.
  void ErrorBox(const std::wstring& text) override { AppendToFile(L"box.txt", text); }
  // The unattended run's codes, so that the plan's code is held against the run's.
  int ExitCodeFor(ProcessEnd end) override { return ReportedExitCode(State().progress, end); }
};

int RunInstallationIn(const std::wstring& folder) {
  g_folder = folder;
  // The damage warning at exit is not part of what the plan is compared with.
  SetMessageBoxPresenter([](HWND, const std::wstring&, const wchar_t*, UINT) { return IDOK; });
  // The package is opened by its bare name, so the folder has to be current before Run starts. The
  // plan is made under the same condition in the test body.
  SetCurrentDirectoryW(folder.c_str());
  ChildHost host;
  host.State().workFolder = folder + L"\\work\\";
  CInstallRun().Run(host);
  // Reached when the run ends normally, successful or not. A fatal error ends the process inside
  // Run, so its code does not pass through this line.
  return host.ExitCodeFor(ProcessEnd::Normal);
}

// --- the machine state ---------------------------------------------------------------

struct Folders {
  // The work path carries its trailing backslash and the other two do not, so rows join names to
  // it directly and put a backslash before names below root and install.
  std::wstring root, work, install;
};

// --- the scenarios -------------------------------------------------------------------

struct Scenario {
  // Filled by position in the table and printed as the test's name, so it must be unique among the
  // rows.
  const char* name;
  // An empty list means that the package gets no Patch.txt at all.
  std::string commandList;  // "%CODE%" stands for the installed product's code
  // Whole archive members and not pairs of name and data, so that a row can store a wrong
  // checksum, an impossible date or a false size.
  std::vector<ziptest::Member> files;
  // Prepares the machine; what it returns (a holding process) lives until the end.
  std::function<std::shared_ptr<void>(const Folders&)> arrange;
  // Decides what the child's log must contain, apart from being compared with the plan's own
  // outcome.
  PlanOutcome outcome;
  std::wstring box;        // FatalError only; "%ROOT%" stands for the scenario's folder
  // Searched for in the report as a substring, so the rest of the wording may change without
  // breaking the row. It is there to prove that the right cause was found and not just the right
  // outcome.
  std::string finding;     // a piece of the report that names the cause
  // Includes the command that is expected to fail, as the last one, and none after it. Each entry
  // is appended to the install folder as it stands, which is why it starts with a backslash. An
  // empty list means that the run ends before its first command.
  std::vector<std::wstring> commands;  // the destinations planned, below the install folder
  bool registryValue = true;
};

const std::string kTable =
    "Pelvaro 5.0\r\n{5B9A7C30-1E42-4D6F-9A83-C2F0E71B4D58}\r\nPelvaro 5.1\r\n%CODE%\r\n-----\r\n";
// Must stay below kTable and above the strings and rows that use it, since objects at namespace
// scope are initialized in the order of their definition.
const std::string kHeader = kTable + "Pelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\n";
const std::string kTwoCommands = kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\nreadme.txt,<OSKELMAINDIR>\r\n";

// Sets name and data and leaves the rest to the builder, which gives a sound entry. Rows that need
// a faulty one change single fields afterwards.
ziptest::Member File(const std::string& name, const std::string& data) {
  ziptest::Member m;
  m.name = name;
  m.data = data;
  return m;
}
const std::vector<ziptest::Member> kTwoFiles = {File("render.dll", "render 5.1.3"), File("readme.txt", "readme 5.1.3")};

std::vector<ziptest::Member> WithDamagedReadme() {
  std::vector<ziptest::Member> files = kTwoFiles;
  // Flipping one bit of the true checksum makes sure that the stored value is wrong, whatever the
  // data is. The data itself stays intact, so the mismatch is the sole damage.
  files[1].crc = ziptest::Crc(files[1].data) ^ 1;
  return files;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  // Continues behind the inserted text, so a replacement that contains the placeholder does not
  // cause an endless loop. An empty search text would, so it is not allowed.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::vector<ziptest::Member> WithZeroDate() {
  std::vector<ziptest::Member> files = kTwoFiles;
  // A DOS date packs day, month and year into 16 bits. Zero gives day 0 of month 0, which is no
  // calendar date and cannot be converted to a file time.
  files[1].dosDate = 0;
  return files;
}

// A file of an earlier run's in the work folder (a folder, when the path ends in a
// backslash), held open by another process for as long as the scenario lasts.
std::shared_ptr<void> Holding(const std::wstring& path, const std::string& bytes = "left by an earlier run") {
  // The trailing backslash serves as the mark for a folder and is cut off before opening:
  // "...\work\" is held as "...\work". No file is written in that case, so the folder must already
  // exist.
  const bool folder = path.back() == L'\\';
  if (!folder) WriteFileBytes(path, bytes);
  // Sharing for reading alone lets others read the file but not delete it. The shared pointer to
  // void remembers how to destroy the real object, so the hold ends when the last copy of the
  // returned pointer goes.
  auto held = std::make_shared<HeldByOtherProcess>(folder ? path.substr(0, path.size() - 1) : path, FILE_SHARE_READ);
  EXPECT_TRUE(held->Valid()) << Narrow(path);
  return held;
}

// The columns are name, command list, package files, arrange, outcome, box, finding, planned
// destinations and, where needed, the registry flag. The child runs on the same state after the
// plan, so a row has to describe what the run really does and not merely what the plan says.
const Scenario kScenarios[] = {
    {"success", kTwoCommands, kTwoFiles, nullptr, PlanOutcome::WouldSucceed, L"",
     "would get the line appended", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"read-only old file", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The change to the file lasts by itself, so there is nothing to keep alive and the empty
       // pointer is returned. It is spelled with its type because the row's function has to return
       // that type.
       SetAttributes(f.install + L"\\readme.txt", FILE_ATTRIBUTE_READONLY);
       return std::shared_ptr<void>();
     },
     PlanOutcome::WouldSucceed, L"", "read-only bit would be cleared first", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"old file held by another process", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       auto held = std::make_shared<HeldByOtherProcess>(f.install + L"\\readme.txt", FILE_SHARE_READ);
       EXPECT_TRUE(held->Valid());
       return std::shared_ptr<void>(held);
     },
     PlanOutcome::CommandWouldFail, L"", "readme.txt cannot be deleted", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"destination folder missing, and a command after it", kHeader + "render.dll,<OSKELMAINDIR>\\Docs\r\nreadme.txt,<OSKELMAINDIR>\\Docs\r\n",
     kTwoFiles, nullptr, PlanOutcome::CommandWouldFail, L"",
     "Docs does not exist, and the run does not create it.\r\nwarning: Command 2 (readme.txt,<OSKELMAINDIR>\\Docs): not "
     "reached; it would fail as well: the destination folder",
     {L"\\Docs\\render.dll"}},
    {"the same file installed twice", kHeader + "render.dll,<OSKELMAINDIR>\\Bin\r\nrender.dll,<OSKELMAINDIR>\r\n",
     kTwoFiles, nullptr, PlanOutcome::CommandWouldFail, L"", "moved out of the work folder by command 1",
     {L"\\Bin\\render.dll", L"\\render.dll"}},
    {"entry with a date Windows cannot set", kTwoCommands, WithZeroDate(), nullptr, PlanOutcome::FatalError,
     texts::kExtractionBox, "\"readme.txt\" of the package would not be extracted: its stored modification time", {}},
    {"version conflict", kTable + "Pelvaro 5.0\r\n5.1.3#Hotfix 3\r\nrender.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles,
     nullptr, PlanOutcome::VersionConflict, L"", "does not report as installed", {}},
    {"damaged entry", kTwoCommands, WithDamagedReadme(), nullptr, PlanOutcome::FatalError, texts::kCriticalErrorBox,
     "\"readme.txt\" of the package is damaged: CRC-32 mismatch", {}},
    {"leftover in the work folder held by another process", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The package also brings a render.dll, so the file that cannot be removed blocks a name
       // the extraction needs. Had it another name, the run would leave it there and go on.
       WriteFileBytes(f.work + L"render.dll", "left by an earlier run");
       auto held = std::make_shared<HeldByOtherProcess>(f.work + L"render.dll", FILE_SHARE_READ);
       EXPECT_TRUE(held->Valid());
       return std::shared_ptr<void>(held);
     },
     PlanOutcome::FatalError, texts::kExtractionBox, "render.dll, which cannot be deleted", {}},
    // What cannot be deleted blocks only the names it holds: the folder that holds it
    // too, but not a folder whose name merely begins alike.
    {"leftover that the package does not name, held by another process", kTwoCommands,
     {File("render.dll", "render 5.1.3"), File("readme.txt", "readme 5.1.3"), File("Sub2/new.dll", "new")},
     [](const Folders& f) { return Holding(f.work + L"Sub\\other.bin"); }, PlanOutcome::WouldSucceed, L"",
     "Sub\\other.bin, which cannot be deleted: Sharing violation. The run would leave it there and not use it.",
     {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"leftover held by another process in a folder the package writes", kTwoCommands,
     {File("render.dll", "render 5.1.3"), File("readme.txt", "readme 5.1.3"), File("Sub/new.dll", "new")},
     [](const Folders& f) { return Holding(f.work + L"Sub\\other.bin"); }, PlanOutcome::WouldSucceed, L"",
     "Sub\\other.bin, which cannot be deleted", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"the work folder itself held by another process", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The work folder does not exist until a row makes it, so it is created before it can be
       // held. The old file inside can still be removed; the folder itself cannot.
       CreateDirectoryW(f.work.c_str(), nullptr);
       WriteFileBytes(f.work + L"old.dll", "left by an earlier run");
       return Holding(f.work);
     },
     PlanOutcome::WouldSucceed, L"", "would be kept for what cannot be deleted", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"command naming a held leftover", kHeader + "extra.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles,
     [](const Folders& f) { return Holding(f.work + L"extra.dll"); }, PlanOutcome::CommandWouldFail, L"",
     "\"extra.dll\" is not in the package; the move would fail", {L"\\Bin\\extra.dll"}},
    {"command list of an earlier run, held", "", kTwoFiles,
     [](const Folders& f) {
       // The product code is filled in so that the leftover is a list the run could carry out.
       // Ending with the box for a missing list then proves that it was not used.
       std::string list = kTwoCommands;
       Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
       return Holding(f.work + L"Patch.txt", list);
     },
     PlanOutcome::FatalError, texts::kNoCommandListBox, "holds no command list Patch.txt", {}},
    // Wine opens a link only as its target, so the removal cannot delete it as a link;
    // it stays, and the run never uses it.
    {"leftover holding a folder link", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The link's target lies outside the work folder and holds a file, so a removal that
       // followed the link would have something to destroy.
       CreateDirectoryW((f.root + L"\\elsewhere").c_str(), nullptr);
       WriteFileBytes(f.root + L"\\elsewhere\\precious.dll", "not the run's");
       CreateDirectoryW(f.work.c_str(), nullptr);
       auto link = std::make_shared<UnixSymlink>(f.root + L"\\elsewhere", f.work + L"linked");
       EXPECT_TRUE(link->Valid());
       return std::shared_ptr<void>(link);
     },
     PlanOutcome::WouldSucceed, L"", "linked, which cannot be deleted", {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"file entry where the extraction made a folder", kTwoCommands,
     {File("render.dll", "render 5.1.3"), File("sub/a.dll", "a"), File("sub", "a file")}, nullptr,
     PlanOutcome::FatalError, texts::kExtractionBox, "made a folder for an earlier entry", {}},
    {"command naming a file that only an earlier run left", kHeader + "extra.dll,<OSKELMAINDIR>\\Bin\r\n", kTwoFiles,
     [](const Folders& f) {
       // Nothing holds this file, so the run deletes it before the extraction. The command then
       // finds no such file, although it was there when the plan was made.
       WriteFileBytes(f.work + L"extra.dll", "left by an earlier run");
       return std::shared_ptr<void>();
     },
     PlanOutcome::CommandWouldFail, L"", "\"extra.dll\" is not in the package", {L"\\Bin\\extra.dll"}},
    {"work folder that is a link", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The work folder's own name becomes the link. The expected box names the path without a
       // trailing backslash, unlike the box for the full drive, which names it with one.
       CreateDirectoryW((f.root + L"\\elsewhere").c_str(), nullptr);
       auto link = std::make_shared<UnixSymlink>(f.root + L"\\elsewhere", f.root + L"\\work");
       EXPECT_TRUE(link->Valid());
       return std::shared_ptr<void>(link);
     },
     PlanOutcome::FatalError,
     CFileException(ERROR_ACCESS_DENIED, L"%ROOT%\\work").ErrorMessage() + texts::kFileErrorTail,
     "a junction, symbolic link or mount point", {}},
    {"destination below a link", kHeader + "render.dll,<OSKELMAINDIR>\\Linked\r\n", kTwoFiles,
     [](const Folders& f) {
       // Here the link sits in the install folder and the command's destination leads through it.
       // The work folder is in order, so this ends as a failed command and not as a fatal error.
       CreateDirectoryW((f.root + L"\\elsewhere").c_str(), nullptr);
       auto link = std::make_shared<UnixSymlink>(f.root + L"\\elsewhere", f.install + L"\\Linked");
       EXPECT_TRUE(link->Valid());
       return std::shared_ptr<void>(link);
     },
     PlanOutcome::CommandWouldFail, L"", "Linked, a junction or symbolic link", {L"\\Linked\\render.dll"}},
    // Both fold to a name inside the work folder, and the run installs them.
    {"command file name from the root", kHeader + "\\readme.txt,<OSKELMAINDIR>\r\n", kTwoFiles, nullptr,
     PlanOutcome::WouldSucceed, L"", "would replace", {L"\\\\readme.txt"}},
    {"command file name that climbs back", kHeader + "Bin\\..\\readme.txt,<OSKELMAINDIR>\r\n", kTwoFiles, nullptr,
     PlanOutcome::WouldSucceed, L"", "would replace", {L"\\Bin\\..\\readme.txt"}},
    {"command file name that leaves the work folder", kHeader + "Bin\\..\\..\\readme.txt,<OSKELMAINDIR>\r\n",
     kTwoFiles, nullptr, PlanOutcome::CommandWouldFail, L"", "leads out of the work folder",
     {L"\\Bin\\..\\..\\readme.txt"}},
    {"command that moves a folder of the package", kHeader + "Docs,<OSKELMAINDIR>\r\n",
     {File("Docs/guide.txt", "guide"), File("Docs/more/notes.txt", "notes")}, nullptr, PlanOutcome::WouldSucceed,
     L"", "would move the folder Docs", {L"\\Docs"}},
    {"folder command over the folder an earlier run put there", kHeader + "Docs,<OSKELMAINDIR>\r\n",
     {File("Docs/guide.txt", "guide")},
     [](const Folders& f) {
       // The old file's parent folder is what matters: with Docs already at the destination, the
       // command that moves a folder there has to fail.
       WriteFileBytes(f.install + L"\\Docs\\guide.txt", "old guide");
       return std::shared_ptr<void>();
     },
     PlanOutcome::CommandWouldFail, L"", "a folder stands at", {L"\\Docs"}},
    {"command whose file lies in a folder the package does not have", kHeader + "Lib\\x.dll,<OSKELMAINDIR>\r\n",
     kTwoFiles, nullptr, PlanOutcome::CommandWouldFail, L"",
     "\"Lib\\x.dll\" is not in the package; the move would fail: Path not found.", {L"\\Lib\\x.dll"}},
    {"file where an earlier command moved a folder", kHeader + "X,<OSKELMAINDIR>\\Bin\r\nBin\\X,<OSKELMAINDIR>\r\n",
     {File("X/a.txt", "a"), File("Bin/X", "a file")}, nullptr, PlanOutcome::CommandWouldFail, L"",
     "a folder stands at", {L"\\Bin\\X", L"\\Bin\\X"}},
    {"package larger than the free space", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // Entries that each declare the largest size a 32-bit field holds, one more than
       // it takes.
       const std::uint64_t kEntrySize = 0xFFFFFFFF;
       std::vector<ziptest::Member> members;
       // Rounding down and adding one is already enough to pass the free space, and the second
       // extra entry is a margin. With 10 GiB free the division gives 2, so four entries declare
       // about 16 GiB.
       for (std::uint64_t i = 0; i < GetFreeSpaceForFolder(f.root) / kEntrySize + 2; ++i) {
         ziptest::Member m = File("f" + std::to_string(i), "x");
         // Method 0 means stored without compression. Each entry carries one byte of data and
         // merely declares the large size set below, so the archive itself stays small.
         m.method = 0;
         m.size = static_cast<std::uint32_t>(kEntrySize);
         members.push_back(m);
       }
       // Replaces the package that the test body wrote before calling arrange. The new one has no
       // Patch.txt, which does not matter because the space is checked before the list is looked
       // for.
       WriteFileBytes(f.root + L"\\Patch.zip", ziptest::Build(members).bytes);
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, CFileException(ERROR_DISK_FULL, L"%ROOT%\\work\\").ErrorMessage() + texts::kFileErrorTail,
     "need more than the free space", {}},
    // Copies of one name that together declare more than the drive holds, each less: the
    // check passes, and the first copy's data, shorter than it declares, ends the run.
    {"one name held often, each copy within the free space", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       const std::uint64_t free = GetFreeSpaceForFolder(f.root);
       // Half of the free space, limited to what a 32-bit size field can hold, so that one copy on
       // its own would fit.
       const std::uint64_t size = std::min<std::uint64_t>(0xFFFFFFFF, free / 2);
       std::string list = kTwoCommands;
       Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
       std::vector<ziptest::Member> members = {File("Patch.txt", list)};
       // The copies together declare more than is free. With 6 GiB free a copy declares 3 GiB and
       // there are four of them, 12 GiB in all, yet they share one name and so would take the
       // place of one file.
       for (std::uint64_t i = 0; i < free / size + 2; ++i) {
         ziptest::Member m = File("big", "x");
         m.method = 0;
         m.size = static_cast<std::uint32_t>(size);
         members.push_back(m);
       }
       WriteFileBytes(f.root + L"\\Patch.zip", ziptest::Build(members).bytes);
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, texts::kExtractionBox, "\"big\" of the package would not be extracted: its data ends",
     {}},
    {"package that is not a ZIP archive", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       WriteFileBytes(f.root + L"\\Patch.zip", "not an archive");
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, texts::kCriticalErrorBox, "is not an archive the installer can read", {}},
    {"folder named Patch.zip", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // The test body has already written a file of this name, which has to go before a folder
       // can take it.
       DeleteFileW((f.root + L"\\Patch.zip").c_str());
       CreateDirectoryW((f.root + L"\\Patch.zip").c_str(), nullptr);
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, CFileException(ERROR_ACCESS_DENIED, kPackageName).ErrorMessage() + texts::kFileErrorTail,
     "Patch.zip cannot be read", {}},
    {"no command list anywhere", "", kTwoFiles, nullptr, PlanOutcome::FatalError, texts::kNoCommandListBox,
     "holds no command list Patch.txt", {}},
    {"command list left in the work folder by an earlier run: removed with it", "", kTwoFiles,
     [](const Folders& f) {
       std::string list = kTwoCommands;
       Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
       // Not held by another process, unlike the earlier row with such a list. The run can delete
       // it, and the outcome has to be the same.
       WriteFileBytes(f.work + L"Patch.txt", list);
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, texts::kNoCommandListBox, "holds no command list Patch.txt", {}},
    {"read-only history file", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // Both the plan and the run meet the bit, and the row expects success, so it is no obstacle
       // to the history line. The plan must report the clearing without doing it.
       SetAttributes(f.install + L"\\Bin\\Patch.txt", FILE_ATTRIBUTE_READONLY);
       return std::shared_ptr<void>();
     },
     PlanOutcome::WouldSucceed, L"", "is read-only; its read-only bit would be cleared",
     {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"history file held by another process", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       // Reading stays possible for others and writing does not, so the history cannot be opened
       // for appending. Both commands come earlier and succeed, which is why they are still listed
       // as planned.
       auto held = std::make_shared<HeldByOtherProcess>(f.install + L"\\Bin\\Patch.txt", FILE_SHARE_READ);
       EXPECT_TRUE(held->Valid());
       return std::shared_ptr<void>(held);
     },
     PlanOutcome::FatalError, texts::kHistoryFailureBox, "cannot be opened for the line",
     {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"history file that is a second name of a file elsewhere", kTwoCommands, kTwoFiles,
     [](const Folders& f) {
       const std::wstring history = f.install + L"\\Bin\\Patch.txt", outside = f.root + L"\\outside.txt";
       WriteFileBytes(outside, "someone else's");
       // The product's history has to make room first, as CreateHardLinkW fails when the name
       // exists. Afterwards the outside file has two names, the number that the finding quotes.
       DeleteFileW(history.c_str());
       EXPECT_TRUE(CreateHardLinkW(history.c_str(), outside.c_str(), nullptr));
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, texts::kHistoryFailureBox, "has 2 names (hard links)",
     {L"\\Bin\\render.dll", L"\\readme.txt"}},
    {"Bin folder missing for the history", kHeader + "readme.txt,<OSKELMAINDIR>\r\n", kTwoFiles,
     [](const Folders& f) {
       // The one command of this row writes to the install folder itself, so it succeeds without
       // Bin and the failure falls on the history update.
       RemoveTree(f.install + L"\\Bin");
       return std::shared_ptr<void>();
     },
     PlanOutcome::FatalError, texts::kHistoryFailureBox, "\\Bin does not exist", {L"\\readme.txt"}},
    {"install folder not in the registry", kTwoCommands, kTwoFiles, nullptr, PlanOutcome::FatalError,
     texts::kPrivilegesErrorBox, "cannot be read from the registry", {}, false},
};

// Called by GoogleTest when it describes the parameter, so that a failure names the scenario
// instead of dumping the struct's bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }


class Plan : public ::testing::TestWithParam<Scenario> {
 protected:
  // When the redirection is not valid, the fatal failure keeps GoogleTest from running the test
  // body.
  void SetUp() override { ASSERT_TRUE(installDir_.Valid()); }
  InstallDirOverride installDir_;
};

// The order is the point of this test: prepare the machine, take snapshots, plan, compare the
// snapshots, and let the child install last. The child changes the same folders, so a comparison
// made after it would say nothing about the plan.
TEST_P(Plan, PredictsTheRunAndChangesNothing) {
  const Scenario& s = GetParam();
  ScopedTempFolder root;
  const Folders f{root.Path(), root / L"work\\", root / L"inst"};
  // Original() already ends in a backslash, so the name is joined to it directly, while the copy's
  // path needs one. Working on a copy leaves the installed files unchanged.
  for (const wchar_t* name : {L"readme.txt", L"Bin\\render.dll", L"Bin\\Patch.txt"})
    WriteFileBytes(f.install + L"\\" + name, ReadFileBytes(installDir_.Original() + name));
  installDir_.Set(s.registryValue ? std::optional<std::wstring>(f.install + L"\\") : std::nullopt);
  std::string list = s.commandList;
  Replace(list, "%CODE%", Narrow(fixture_product::kProductCode));
  std::vector<ziptest::Member> members;
  // The command list goes in front of the row's own entries, and it is left out when the row has
  // none.
  if (!list.empty()) members.push_back(File("Patch.txt", list));
  members.insert(members.end(), s.files.begin(), s.files.end());
  WriteFileBytes(root / L"Patch.zip", ziptest::Build(members).bytes);
  // Kept in a variable until the end of the test, so that the plan and the child meet the same
  // held files and links. Rows without such a thing give an empty pointer.
  const std::shared_ptr<void> held = s.arrange ? s.arrange(f) : nullptr;

  const std::wstring work = root / L"work";
  // The first read of a file or listing of a folder after it was written moves its
  // access time (the Linux file system under Wine); the snapshot's own reads must not
  // count as the plan's.
  FolderSnapshot(f.install);
  // The result is thrown away on purpose: this first pass moves the access times, so the two
  // snapshots that are compared later are not disturbed by it.
  FolderSnapshot(work);
  const auto before = FolderSnapshot(f.install);
  const auto workBefore = FolderSnapshot(work);
  // Asked separately from the snapshots, so that a work folder which the plan created and left
  // empty is reported in its own right.
  const bool workFolderBefore = PathExists(work);
  // The package by the name the run opens, so that a box that names it names it alike.
  const InstallPlan plan = [&] {
    // The lambda limits this object's life to the planning call, so the changed current folder
    // does not reach into the rest of the test, and plan can still be const.
    const ScopedCurrentDirectory inRoot(root.Path());
    return PlanInstallation({kPackageName, f.work, L"C:"});
  }();
  const std::string report = Narrow(FormatPlanReport(plan));
  // Adds the complete report to the message of each check that fails below, which shows why the
  // plan decided as it did.
  SCOPED_TRACE(report);
  EXPECT_EQ(FolderSnapshot(f.install), before);
  EXPECT_EQ(PathExists(work), workFolderBefore);
  EXPECT_EQ(FolderSnapshot(work), workBefore);

  std::wstring expectedBox = s.box;
  // Fills in the scenario's folder once, the 6 being the length of %ROOT%. Boxes without the
  // placeholder stay as they are.
  if (const size_t at = expectedBox.find(L"%ROOT%"); at != std::wstring::npos) expectedBox.replace(at, 6, root.Path());
  EXPECT_EQ(plan.outcome, s.outcome);
  EXPECT_EQ(plan.box, expectedBox);
  EXPECT_NE(report.find(s.finding), std::string::npos) << s.finding;
  std::vector<std::wstring> planned;
  for (const PlannedCommand& c : plan.commands) planned.push_back(c.destinationPath);
  std::vector<std::wstring> expected;
  for (const std::wstring& d : s.commands) expected.push_back(f.install + d);
  // Compares order and number as well as paths, so a command that is planned although the run
  // would not reach it makes the test fail.
  EXPECT_EQ(planned, expected);

  // The run on the same machine ends as predicted.
  const DWORD code = RunProcess(SelfPath(), L"--run-in \"" + root.Path() + L"\"", root.Path());
  // A file that was not written counts as empty text, so a run that showed no box matches a plan
  // whose box is empty.
  const std::string status = PathExists(root / L"status.txt") ? ReadFileBytes(root / L"status.txt") : "";
  const std::wstring box = PathExists(root / L"box.txt") ? Widen(ReadFileBytes(root / L"box.txt")) : L"";
  EXPECT_EQ(code, static_cast<DWORD>(PlanExitCode(plan)));
  EXPECT_EQ(box, plan.box);
  // Counts the occurrences and does not just look for one, so a result that is logged twice is
  // noticed too.
  auto count = [&](const std::string& piece) {
    int n = 0;
    for (size_t at = status.find(piece); at != std::string::npos; at = status.find(piece, at + 1)) ++n;
    return n;
  };
  // The plan lists a command that would fail as its last one, and the run does not report that one
  // as updated. For the file installed twice, two commands are planned and one is done. When the
  // history fails, the planned commands have been carried out, so nothing is subtracted.
  const int done = static_cast<int>(plan.commands.size()) - (s.outcome == PlanOutcome::CommandWouldFail ? 1 : 0);
  EXPECT_EQ(count(" successful updated !"), done) << status;
  EXPECT_EQ(count("VERSION CONFLICT !"), s.outcome == PlanOutcome::VersionConflict ? 1 : 0) << status;
  EXPECT_EQ(count("Installation successful finished !"), s.outcome == PlanOutcome::WouldSucceed ? 1 : 0) << status;
  // A version conflict ends with this sentence as well as with its own. A fatal error logs neither
  // this sentence nor the one for success, so both counts are 0 there.
  EXPECT_EQ(count("Installation failed !"),
            s.outcome == PlanOutcome::VersionConflict || s.outcome == PlanOutcome::CommandWouldFail ? 1 : 0)
      << status;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Plan, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           // The row's sentence has to become letters, digits and underscores for
                           // GoogleTest, and the results must still differ from one another.
                           return ScenarioTestName(param.param.name);
                         });

// On a small drive of its own (T:, 8 MiB): an entry of five MiB fits once the earlier
// run's five MiB have gone, as the run removes them before it measures.
TEST(PlanFreeSpace, CountsWhatTheRunWouldRemoveFirst) {
  // Without the small drive the test is skipped and not failed, because the sizes below mean
  // something on a drive of that size alone.
  if (GetPathKind(L"T:\\") != PathKind::Directory) GTEST_SKIP() << "no T: drive (it needs root to mount)";
  ScopedTempFolder root;
  const std::wstring work = L"T:\\ps-plan-space\\work\\";
  // Clears what an interrupted earlier test may have left, since its files would take up the space
  // that is measured here.
  RemoveTree(L"T:\\ps-plan-space");
  const std::string fiveMiB(5 << 20, 'x');
  WriteFileBytes(work + L"old.bin", fiveMiB);
  // The archive lies in the temporary folder and not on T:, so it uses none of the 8 MiB. The old
  // and the new file together would need 10 MiB, which does not fit, so the old one has to be
  // counted as gone.
  WriteFileBytes(root / L"Patch.zip", ziptest::Build({File("new.bin", fiveMiB)}).bytes);
  const InstallPlan plan = [&] {
    const ScopedCurrentDirectory inRoot(root.Path());
    return PlanInstallation({kPackageName, work, L"C:"});
  }();
  // Done before the check, so that the drive is emptied whether or not the check holds.
  RemoveTree(L"T:\\ps-plan-space");
  // The package has no command list, so this box means that planning got past the space check. Had
  // the old file's space not been counted as free, the box would be the one for a full disk.
  EXPECT_EQ(plan.box, texts::kNoCommandListBox) << Narrow(FormatPlanReport(plan));
}

// The code for each outcome, with and without commands carried out before the end.
TEST(PlanExitCode, IsTheCodeOfTheRunThatThePlanPredicts) {
  // The true in the last place marks the command that fails, and the default leaves a command as
  // one that succeeds. Paths stay empty because the code depends on the outcome and on what was
  // carried out.
  const PlannedCommand done{}, failing{L"", L"", L"", L"", true};
  struct Case {
    PlanOutcome outcome;
    std::vector<PlannedCommand> commands;
    int code;
  };
  // What matters is whether a command was carried out before the end. A lone failing command
  // replaced nothing, while one done before it, or before a fatal error, leaves the product
  // damaged.
  const Case cases[] = {
      {PlanOutcome::WouldSucceed, {done, done}, exit_code::kInstalled},
      {PlanOutcome::WouldSucceed, {}, exit_code::kInstalled},
      {PlanOutcome::VersionConflict, {}, exit_code::kFailedNothingReplaced},
      {PlanOutcome::CommandWouldFail, {failing}, exit_code::kFailedNothingReplaced},
      {PlanOutcome::CommandWouldFail, {done, failing}, exit_code::kFailedProductDamaged},
      {PlanOutcome::FatalError, {}, exit_code::kFatalNothingReplaced},
      {PlanOutcome::FatalError, {done}, exit_code::kFailedProductDamaged},
  };
  for (const Case& c : cases) {
    InstallPlan plan;
    plan.outcome = c.outcome;
    plan.commands = c.commands;
    // The outcome's number and the count of commands in the message identify the case, as the loop
    // gives it no name.
    EXPECT_EQ(PlanExitCode(plan), c.code) << static_cast<int>(c.outcome) << " after " << c.commands.size();
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Has to come before GoogleTest's start, so that the child installs once and ends with the run's
  // own code, which the parent compares with PlanExitCode.
  if (argc == 3 && std::wstring(argv[1]) == L"--run-in") return RunInstallationIn(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
