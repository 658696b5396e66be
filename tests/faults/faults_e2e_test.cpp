// The run cut off or starved at every step. The program under test is the shipped one
// with a single file added (stop_at_step.cpp): it stops at a named step and waits, so
// each fault lands exactly where its row says. A kill ends it there as a task manager
// would (TerminateProcess: no exit-time handler runs); a full disk is made by filling
// drive T:, a tmpfs of its own, while the run waits, and then letting it go on.
//
// What every row checks, in this order:
//  - after a kill, nothing of the product is lost: each command's file holds its old or
//    its new bytes, or, between the removal of the old file and the move of the new one,
//    the old bytes are held in a backup beside it;
//  - after a full disk, the run ended with the outcome of the failing step, no partial
//    file stands in the product, and a replaced file holds its old bytes;
//  - then the run once more, on a disk with room: it mends. Every command's file holds
//    its new bytes, the version history has exactly one line more than before this run,
//    and nothing of ours (backup, partial copy, leftover in the work folder) is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "fixture_product.h"
#include "scenario.h"
#include "test_support.h"
#include "wizard_driver.h"

namespace e2e {
namespace {

using testing_support::Narrow;
using testing_support::ReadFileBytes;
using testing_support::Widen;
using testing_support::WriteFileBytes;

constexpr char kHistoryLine[] = "5.1.3#Hotfix 3, printing fixes\r\n";
constexpr wchar_t kOtherVolume[] = L"T:\\";

// Large enough for many pieces of the reader (65,535 bytes) and of any copy, small enough
// to leave room on T: (8 MiB) for the product's other files. Not compressible, so that
// the package is as large as what it holds.
std::string LargeData(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// The test process's environment, which the program it starts inherits; put back as it
// was when the object goes.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[2048] = {};
    const DWORD n = GetEnvironmentVariableW(name, old, 2048);
    if (n > 0 && n < 2048) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// One command of a package and what its destination held before.
struct Command {
  std::string name;           // the file name in the package and in the command line
  std::wstring folder;        // the destination folder, absolute
  std::string newBytes;       // for a folder source: the bytes of its one file, a.txt
  std::optional<std::string> oldBytes;  // nullopt: nothing stood there
  bool readOnly = false;      // the old file is read-only
  bool folderSource = false;
  std::wstring Destination() const { return folder + L"\\" + Widen(name); }
  // Where the bytes are read: the file, or a folder source's file.
  std::wstring Probe() const { return folderSource ? Destination() + L"\\a.txt" : Destination(); }
};

// A package of commands installed into folders of which `roots` are the product's, with
// the version history at `history`.
struct Layout {
  std::vector<Command> commands;
  std::vector<std::wstring> roots;
  std::wstring history;
};

std::string CommandListOf(const Layout& layout) {
  std::string list = CommandListHeader();
  for (const Command& c : layout.commands) list += c.name + "," + Narrow(c.folder) + "\r\n";
  return list;
}

std::vector<ziptest::Member> MembersOf(const Layout& layout) {
  std::vector<ziptest::Member> members;
  for (const Command& c : layout.commands)
    members.push_back(Member(c.folderSource ? c.name + "/a.txt" : c.name, c.newBytes));
  return members;
}

// Puts each old file in place, read-only where asked.
void InstallOldFiles(const Layout& layout) {
  for (const Command& c : layout.commands) {
    if (!c.oldBytes) continue;
    if (testing_support::PathExists(c.Destination())) SetFileAttributesW(c.Destination().c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteFileBytes(c.Destination(), *c.oldBytes);
    if (c.readOnly) SetFileAttributesW(c.Destination().c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(c.readOnly, (testing_support::Attributes(c.Destination()) & FILE_ATTRIBUTE_READONLY) != 0);
  }
}

// A new file, a read-only old file and a large new file, in the installed stand-in
// product. No folder command: once its folder stands at the destination, running it
// again fails by design (a folder there is never removed), so no second run could mend
// a run cut off after it.
Layout ProductLayout() {
  const std::wstring product = InstallFolder();
  Layout layout;
  layout.commands = {
      {"new.dll", product + L"\\Bin", "new library", std::nullopt, false, false},
      {"render.dll", product + L"\\Bin", "new render", "old render", true, false},
      {"large.dat", product + L"\\Bin", LargeData(1 << 20), std::nullopt, false, false},
  };
  layout.roots = {product};
  layout.history = product + L"\\Bin\\Patch.txt";
  return layout;
}

// The product on T:, so that every new file is copied across volumes: a large file with
// an old version (first, so that a copy's first piece is its own), a read-only old file
// and a new file.
Layout OtherVolumeLayout() {
  const std::wstring product = std::wstring(kOtherVolume) + L"Pelvaro";
  Layout layout;
  layout.commands = {
      {"large.dat", product + L"\\Bin", LargeData(3 << 20), std::string(8192, 'o'), false, false},
      {"render.dll", product + L"\\Bin", "new render", "old render", true, false},
      {"new.dll", product + L"\\Bin", "new library", std::nullopt, false, false},
  };
  layout.roots = {product};
  layout.history = product + L"\\Bin\\Patch.txt";
  return layout;
}

// The work folder on T:, the product where it is: every file is copied across.
Layout WorkOnOtherVolumeLayout() { return ProductLayout(); }

// The files stay on the product's volume; only the version history is on T:, in a file
// that ends 10 bytes before a page of the file system, so that an append that finds the
// disk full has written part of its line.
Layout HistoryOnOtherVolumeLayout() {
  Layout layout = ProductLayout();
  layout.commands.resize(2);
  layout.roots.push_back(std::wstring(kOtherVolume) + L"Pelvaro");
  layout.history = std::wstring(kOtherVolume) + L"Pelvaro\\Bin\\Patch.txt";
  return layout;
}

bool IsBackupName(const std::wstring& name) {
  const std::wstring suffix = L".PatchSetupBackup";
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The backups of the file at `destination`: hidden names beside it.
std::vector<std::wstring> BackupsOf(const std::wstring& destination) {
  const size_t cut = destination.find_last_of(L'\\');
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((destination.substr(0, cut + 1) + L"~" + destination.substr(cut + 1) + L".*").c_str(),
                               &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    if (IsBackupName(data.cFileName)) found.push_back(destination.substr(0, cut + 1) + data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

std::set<std::wstring> Names(const std::map<std::wstring, std::string>& tree) {
  std::set<std::wstring> names;
  for (const auto& [name, ignored] : tree) names.insert(name);
  return names;
}

// Everything that a test added below the product's folders is removed again, whatever the
// run left there (Scenario puts the stand-in's own files back).
class ProductFoldersGuard {
 public:
  explicit ProductFoldersGuard(std::vector<std::wstring> roots) : roots_(std::move(roots)) {
    for (const std::wstring& root : roots_) before_.push_back(Names(testing_support::TreeSnapshot(root)));
  }
  ~ProductFoldersGuard() {
    for (size_t i = 0; i < roots_.size(); ++i) {
      const std::set<std::wstring> now = Names(testing_support::TreeSnapshot(roots_[i]));
      // Deepest first, so that a folder is empty when its turn comes.
      for (auto it = now.rbegin(); it != now.rend(); ++it)
        if (!before_[i].count(*it)) testing_support::RemoveTree(roots_[i] + L"\\" + *it);
    }
  }
  ProductFoldersGuard(const ProductFoldersGuard&) = delete;
  ProductFoldersGuard& operator=(const ProductFoldersGuard&) = delete;

 private:
  std::vector<std::wstring> roots_;
  std::vector<std::set<std::wstring>> before_;
};

// Drive T: emptied before and after a test; its ballast fills it to the byte.
class OtherVolume {
 public:
  OtherVolume() { Empty(); }
  ~OtherVolume() { Empty(); }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;

  static bool Present() { return GetFileAttributesW(kOtherVolume) != INVALID_FILE_ATTRIBUTES; }

  static std::uint64_t FreeBytes() {
    ULARGE_INTEGER free{};
    return GetDiskFreeSpaceExW(kOtherVolume, &free, nullptr, nullptr) ? free.QuadPart : ~0ull;
  }

  // Writes until the file system refuses a single byte more.
  void Fill() {
    HANDLE file = CreateFileW(Ballast().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string chunk(1 << 20, 'b');
    for (DWORD want = static_cast<DWORD>(chunk.size()); want > 0;) {
      DWORD put = 0;
      if (!WriteFile(file, chunk.data(), want, &put, nullptr) || put < want) want /= 2;
    }
    CloseHandle(file);
    ASSERT_EQ(FreeBytes(), 0u) << "T: is not full";
  }

  // Writes until `room` bytes are left (within a page of the file system).
  void FillLeaving(std::uint64_t room) {
    HANDLE file = CreateFileW(Ballast().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string chunk(64 * 1024, 'b');
    for (std::uint64_t free = FreeBytes(); free > room;) {
      const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(chunk.size(), free - room));
      DWORD put = 0;
      if (!WriteFile(file, chunk.data(), want, &put, nullptr) || put == 0) break;
      free = FreeBytes();
    }
    CloseHandle(file);
    ASSERT_LE(FreeBytes(), room + 4096) << "T: keeps more room than asked";
  }

  void FreeRoom() {
    if (testing_support::PathExists(Ballast())) {
      ASSERT_TRUE(DeleteFileW(Ballast().c_str()));
    }
  }

 private:
  static std::wstring Ballast() { return std::wstring(kOtherVolume) + L"ballast"; }
  static void Empty() {
    for (const std::wstring& name : Names(testing_support::TreeSnapshot(L"T:")))
      if (name.find(L'\\') == std::wstring::npos) testing_support::RemoveTree(std::wstring(kOtherVolume) + name);
  }
};

// The program started quietly with a stop at a step, waiting there until the test lets
// it go on or kills it.
class StoppedRun {
 public:
  StoppedRun(const Scenario& scenario, const std::wstring& step)
      : marker_(scenario / L"stopped"), log_(scenario / L"stopped.log") {
    const ScopedVariable at(L"PS_STOP_AT", step);
    const ScopedVariable marker(L"PS_STOP_MARKER", marker_);
    setup_ = std::make_unique<SetupProcess>(scenario.Folder(), L"/quiet /log \"" + log_ + L"\"");
  }
  // True once the run waits at its step; false when it ended without reaching it.
  bool Stopped() {
    return WaitUntil([&] { return testing_support::PathExists(marker_) || !setup_->Running(); }, 60000) &&
           testing_support::PathExists(marker_);
  }
  void Kill() { setup_->Kill(0xDEAD); }
  std::optional<DWORD> GoOn() {
    DeleteFileW(marker_.c_str());
    return setup_->WaitForExit(60000);
  }
  std::string Log() const { return ReadFileBytes(log_); }

 private:
  std::wstring marker_, log_;
  std::unique_ptr<SetupProcess> setup_;
};

enum class Fault {
  Kill,            // the process ended at the step
  KillCopying,     // the same, with the product on T:, so that each new file is copied there
  FullWorkVolume,  // the work folder's volume full from the step on
  FullProduct,     // the destination's volume full from the step on
  FullHistory,     // the version history's volume full from the step on
};

// What the row shows after the fault, before the second run.
enum class Promise {
  OldOrNew,       // every file its old or its new bytes
  OldNewOrHeld,   // as OldOrNew, or a file's name gone with its bytes in a backup beside it
  PartialInWork,  // as OldOrNew, with the large entry cut short in the work folder
  FullDisk,       // the failing step's outcome, with the system's text for a full disk
};

struct Row {
  const char* step;  // as PS_STOP_AT takes it: name and occurrence
  Fault fault;
  Promise promise;
  DWORD exitCode = 0;                  // FullDisk: the code of the run that met it
  std::vector<std::string> logEnd;     // FullDisk: the log's last lines; "%full%" is the system's text
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.step; }

std::string DiskFullText() {
  const auto text = [] {
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, ERROR_DISK_FULL, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring t = buffer ? buffer : L"";
    LocalFree(buffer);
    while (!t.empty() && (t.back() == L'\r' || t.back() == L'\n' || t.back() == L' ')) t.pop_back();
    return t;
  }();
  return Narrow(text);
}

// A line of the expectation matches when it is equal; ending in "%any%", when the line
// starts with what comes before it; starting with "*", when the line ends with the rest;
// holding "%full%", when the
// line starts with what comes before it, holds the disk-full text and ends with what
// follows it (the file error names its path in between).
bool LineMatches(const std::string& expected, const std::string& line) {
  if (const size_t any = expected.find("%any%"); any != std::string::npos)
    return line.compare(0, any, expected, 0, any) == 0;
  if (!expected.empty() && expected[0] == '*')
    return line.size() >= expected.size() - 1 &&
           line.compare(line.size() - (expected.size() - 1), expected.size() - 1, expected, 1) == 0;
  const size_t at = expected.find("%full%");
  if (at == std::string::npos) return expected == line;
  const std::string head = expected.substr(0, at), tail = expected.substr(at + 6);
  return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
         line.find(DiskFullText()) != std::string::npos;
}

void ExpectLogEnd(const std::string& log, const std::vector<std::string>& end) {
  // The details for support that stand before the result are not the run's story.
  std::vector<std::string> lines = Lines(log);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("[detail] "); });
  ASSERT_GE(lines.size(), end.size()) << log;
  for (size_t i = 0; i < end.size(); ++i)
    EXPECT_TRUE(LineMatches(end[i], lines[lines.size() - end.size() + i])) << "expected " << end[i] << "\n" << log;
}

// After the fault: every command's file holds its old or its new bytes; OldNewOrHeld
// allows a file's name gone with its bytes in a backup beside it.
void ExpectNothingLost(const Layout& layout, Promise promise) {
  for (const Command& c : layout.commands) {
    const std::string what = Narrow(c.Probe());
    if (!testing_support::PathExists(c.Probe())) {
      if (promise == Promise::OldNewOrHeld && c.oldBytes) {
        const std::vector<std::wstring> backups = BackupsOf(c.Destination());
        ASSERT_EQ(backups.size(), 1u) << "lost: " << what;
        EXPECT_EQ(ReadFileBytes(backups.front()), *c.oldBytes) << what;
        continue;
      }
      EXPECT_FALSE(c.oldBytes) << "lost: " << what;
      continue;
    }
    const std::string bytes = ReadFileBytes(c.Probe());
    EXPECT_TRUE(bytes == c.newBytes || (c.oldBytes && bytes == *c.oldBytes))
        << what << " holds " << bytes.size() << " bytes that are neither old nor new";
  }
}

// The names a command adds to the product's folder `root` when it has put its new
// file there.
void AddNamesOf(const Command& c, const std::wstring& root, std::set<std::wstring>& names) {
  if (c.Destination().rfind(root + L"\\", 0) != 0) return;
  const std::wstring relative = c.Destination().substr(root.size() + 1);
  names.insert(relative);
  if (c.folderSource) names.insert(relative + L"\\a.txt");
}

// After a full disk: no name was added to the product's folders but those of the
// commands that put their new file in place.
void ExpectNoPartialFile(const Layout& layout, const std::vector<std::set<std::wstring>>& before) {
  for (size_t i = 0; i < layout.roots.size(); ++i) {
    std::set<std::wstring> allowed = before[i];
    for (const Command& c : layout.commands)
      if (testing_support::PathExists(c.Probe()) && ReadFileBytes(c.Probe()) == c.newBytes)
        AddNamesOf(c, layout.roots[i], allowed);
    for (const std::wstring& name : Names(testing_support::TreeSnapshot(layout.roots[i])))
      EXPECT_TRUE(allowed.count(name)) << "left in the product: " << Narrow(layout.roots[i] + L"\\" + name);
  }
}

// After the second run: the new bytes everywhere, one history line more than before the
// first run, and nothing else of ours: no backup, no partial file, the work folder holding
// only the command list; or, where the cut-off run had committed and the second found the
// patch in place and changed nothing, what that second run extracted.
void ExpectMended(const Layout& layout, const std::string& historyBefore, const std::wstring& workFolder,
                  const std::vector<std::set<std::wstring>>& before) {
  for (const Command& c : layout.commands) {
    EXPECT_EQ(testing_support::PathExists(c.Probe()) ? ReadFileBytes(c.Probe()) : "<missing>", c.newBytes)
        << Narrow(c.Probe());
  }
  EXPECT_EQ(ReadFileBytes(layout.history), historyBefore + kHistoryLine);
  for (size_t i = 0; i < layout.roots.size(); ++i) {
    std::set<std::wstring> expected = before[i];
    for (const Command& c : layout.commands) AddNamesOf(c, layout.roots[i], expected);
    EXPECT_EQ(Names(testing_support::TreeSnapshot(layout.roots[i])), expected) << Narrow(layout.roots[i]);
  }
  const std::set<std::wstring> onlyTheList{L"Patch.txt"};
  std::set<std::wstring> extracted = onlyTheList;
  for (const ziptest::Member& member : MembersOf(layout)) {
    std::wstring name = testing_support::Widen(member.name);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    for (size_t cut = name.find(L'\\'); cut != std::wstring::npos; cut = name.find(L'\\', cut + 1))
      extracted.insert(name.substr(0, cut));
    extracted.insert(name);
  }
  const std::set<std::wstring> left = Names(testing_support::TreeSnapshot(workFolder.substr(0, workFolder.size() - 1)));
  EXPECT_TRUE(left == onlyTheList || left == extracted) << "work folder: " << left.size() << " names";
}

class Faults : public testing::TestWithParam<Row> {};

TEST_P(Faults, NothingIsLostAndASecondRunMends) {
  const Row& row = GetParam();
  const bool otherVolume = row.fault != Fault::Kill;
  if (otherVolume && !OtherVolume::Present()) GTEST_SKIP() << "no drive T: (a tmpfs that only root can mount)";
  std::unique_ptr<OtherVolume> volume;
  if (otherVolume) volume = std::make_unique<OtherVolume>();

  const bool productOnT = row.fault == Fault::FullProduct || row.fault == Fault::KillCopying;
  const Layout layout = productOnT                           ? OtherVolumeLayout()
                        : row.fault == Fault::FullHistory    ? HistoryOnOtherVolumeLayout()
                        : row.fault == Fault::FullWorkVolume ? WorkOnOtherVolumeLayout()
                                                             : ProductLayout();
  Scenario scenario(Scenario::RawMembers(MembersOf(layout)), CommandListOf(layout));
  testing_support::InstallDirOverride installDir;
  ASSERT_TRUE(installDir.Valid());
  std::unique_ptr<ScopedVariable> tmp, temp;
  std::wstring workFolder = WorkFolder();
  if (row.fault == Fault::FullWorkVolume) {
    tmp = std::make_unique<ScopedVariable>(L"TMP", kOtherVolume);
    temp = std::make_unique<ScopedVariable>(L"TEMP", kOtherVolume);
    workFolder = std::wstring(kOtherVolume) + L"PelvaroPatch\\";
  }
  if (productOnT || row.fault == Fault::FullHistory) {
    const std::wstring root = std::wstring(kOtherVolume) + L"Pelvaro";
    installDir.Set(root);
    // Ends 10 bytes before a page: the appended line must cross into one the disk lacks.
    std::string history = fixture_product::kHistory;
    history.resize(4096 - 10, '#');
    WriteFileBytes(root + L"\\Bin\\Patch.txt", history);
  }
  const ProductFoldersGuard guard(layout.roots);
  InstallOldFiles(layout);
  std::vector<std::set<std::wstring>> before;
  for (const std::wstring& root : layout.roots) before.push_back(Names(testing_support::TreeSnapshot(root)));
  const std::string history = ReadFileBytes(layout.history);

  {
    StoppedRun run(scenario, Widen(row.step));
    if (!run.Stopped()) FAIL() << "the run ended before " << row.step << "\n" << run.Log();
    if (row.fault == Fault::Kill || row.fault == Fault::KillCopying) {
      run.Kill();
    } else {
      volume->Fill();
      EXPECT_EQ(run.GoOn(), row.exitCode);
    }
    if (row.promise == Promise::FullDisk) {
      ExpectLogEnd(run.Log(), row.logEnd);
      ExpectNoPartialFile(layout, before);
    }
  }
  ExpectNothingLost(layout, row.promise);
  const std::string historyAfter = ReadFileBytes(layout.history);
  EXPECT_TRUE(historyAfter == history || historyAfter == history + kHistoryLine)
      << "history damaged: " << history.size() << " bytes before, " << historyAfter.size() << " after";
  if (row.promise == Promise::PartialInWork) {
    const std::wstring partial = workFolder + L"large.dat";
    ASSERT_TRUE(testing_support::PathExists(partial));
    EXPECT_LT(ReadFileBytes(partial).size(), layout.commands.back().newBytes.size()) << "the kill fell outside the write";
  }
  if (volume) volume->FreeRoom();

  SetupProcess second(scenario.Folder(), L"/quiet /log \"" + (scenario / L"second.log") + L"\"");
  const std::optional<DWORD> code = second.WaitForExit(60000);
  SCOPED_TRACE("second run's log:\n" + ReadFileBytes(scenario / L"second.log"));
  EXPECT_EQ(code, 0u);
  // The cut-off run is put back first, its history line included, so the history holds
  // the patch's line once.
  ExpectMended(layout, history, workFolder, before);
}

Row KillAt(const char* step, Promise promise) { return {step, Fault::Kill, promise, 0, {}}; }

// The lines that end a failed unattended run after the first command: what was put back,
// the product as it was, and the log's result (its code is the row's).
std::vector<std::string> ThenPutBack(std::vector<std::string> lines, const std::vector<std::string>& items) {
  for (const std::string& item : items) lines.push_back(item);
  lines.push_back("Nothing was changed: the product is as it was before this run.");
  lines.push_back("[result] %any%");
  return lines;
}

// The move failure items with the system's text for a full disk, then the put-back lines.
std::vector<std::string> MoveFailedOnFullDisk(const std::string& name, const std::vector<std::string>& items) {
  // The system's text is logged unchanged, with its own line end: an empty line follows.
  return ThenPutBack({"*\\" + name + " COULD NOT BE REPLACED !", "\t%full%", "", "", "Installation failed !"}, items);
}

const std::vector<std::string> kExtractionOnFullDisk = {
    "[error box] %full%", "[error box] Installtion has failed.",
    "[result] failed, nothing replaced: the product is as it was, exit code 1603, %any%"};

// The kill points in the order the run reaches them. The package's entries are new.dll,
// render.dll, large.dat and Patch.txt; each small entry is written in one piece, so the
// 5th piece is the third of large.dat (of four). The commands follow in the same order: new.dll
// (new), render.dll (read-only old file), large.dat.
const Row kRows[] = {
    KillAt("work-folder-ready", Promise::OldOrNew),
    KillAt("entry-written:2", Promise::OldOrNew),
    KillAt("entry-part-written:5", Promise::PartialInWork),
    KillAt("extracted", Promise::OldOrNew),
    KillAt("version-checked", Promise::OldOrNew),
    KillAt("command-start:1", Promise::OldOrNew),
    KillAt("new-file-moved:1", Promise::OldOrNew),
    KillAt("command-done:1", Promise::OldOrNew),
    KillAt("command-start:2", Promise::OldOrNew),
    KillAt("backup-made:1", Promise::OldOrNew),
    // The new file took the old one's name in one rename: no moment without a file.
    KillAt("old-file-removed:1", Promise::OldOrNew),
    KillAt("new-file-moved:2", Promise::OldOrNew),
    KillAt("command-done:2", Promise::OldOrNew),
    KillAt("command-start:3", Promise::OldOrNew),
    KillAt("new-file-moved:3", Promise::OldOrNew),
    KillAt("command-done:3", Promise::OldOrNew),
    KillAt("history-opened", Promise::OldOrNew),
    KillAt("history-appended", Promise::OldOrNew),
    KillAt("history-done", Promise::OldOrNew),
    // Inside a copy to another volume, and with the copy complete under its hidden name.
    {"copy-part-written:1", Fault::KillCopying, Promise::OldNewOrHeld, 0, {}},
    {"new-file-copied:1", Fault::KillCopying, Promise::OldNewOrHeld, 0, {}},
    // Full disks. Extraction: the work folder's volume full before the first entry and
    // inside the large one (the 6th piece is the large entry's 4th); the file error with
    // the system's text.
    {"work-folder-ready", Fault::FullWorkVolume, Promise::FullDisk, 1603, kExtractionOnFullDisk},
    {"entry-part-written:6", Fault::FullWorkVolume, Promise::FullDisk, 1603, kExtractionOnFullDisk},
    // The backup: the destination's volume full before it. A hard link needs no room; the
    // copy of the new file then finds none, and the old file comes back.
    // An unattended run puts back what it replaced before the disk filled: 1603.
    {"command-start:2", Fault::FullProduct, Promise::FullDisk, 1603,
     MoveFailedOnFullDisk("render.dll", {"Put back: T:\\Pelvaro\\Bin\\large.dat"})},
    // The copy to another volume, cut off after its first piece.
    {"copy-part-written:1", Fault::FullProduct, Promise::FullDisk, 1603, MoveFailedOnFullDisk("large.dat", {})},
    // The version history's append: its line is cut short where the disk filled, and
    // every file put back.
    {"history-opened", Fault::FullHistory, Promise::FullDisk, 1603,
     ThenPutBack({"Could not update product version history !", " Installtion has failed !",
                  "Put back: T:\\Pelvaro\\Bin\\Patch.txt", "Put back: %any%", "Taken out: %any%"},
                 {})},
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
  const char* fault[] = {"Kill", "KillCopying", "FullWorkVolume", "FullProduct", "FullHistory"};
  return std::string(fault[static_cast<int>(info.param.fault)]) + "_" + testing_support::ScenarioTestName(info.param.step);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, Faults, testing::ValuesIn(kRows), RowName);

// ---------------------------------------------------------------------------------------
// All or nothing: a cut-off run, then an unattended run that fails, leaves the product as
// it was before the first run; released, the next run patches it.

// What a tree holds, item by item: bytes, attributes and times for files, attributes
// for folders (a folder's own times follow every name added or removed in it).
struct ItemState {
  std::string bytes;
  DWORD attributes = 0;
  ULONGLONG created = 0, modified = 0;
  bool operator==(const ItemState&) const = default;
};

std::map<std::wstring, ItemState> StateOf(const std::wstring& root) {
  std::map<std::wstring, ItemState> items;
  const auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  for (const auto& [name, bytes] : testing_support::TreeSnapshot(root)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW((root + L"\\" + name).c_str(), GetFileExInfoStandard, &data)) << Narrow(name);
    ItemState item;
    item.attributes = data.dwFileAttributes;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      item.bytes = bytes;
      item.created = ticks(data.ftCreationTime);
      item.modified = ticks(data.ftLastWriteTime);
    }
    items[name] = item;
  }
  return items;
}

void ExpectSameState(const std::map<std::wstring, ItemState>& before, const std::map<std::wstring, ItemState>& now,
                     const std::wstring& root) {
  const auto names = [](const std::map<std::wstring, ItemState>& items) {
    std::set<std::wstring> out;
    for (const auto& [name, ignored] : items) out.insert(name);
    return out;
  };
  EXPECT_EQ(names(before), names(now)) << Narrow(root);
  for (const auto& [name, item] : before) {
    const auto found = now.find(name);
    if (found == now.end()) continue;
    const std::string what = Narrow(root + L"\\" + name);
    EXPECT_EQ(found->second.bytes, item.bytes) << what;
    EXPECT_EQ(found->second.attributes, item.attributes) << what;
    EXPECT_EQ(found->second.created, item.created) << what << ": creation time";
    EXPECT_EQ(found->second.modified, item.modified) << what << ": modification time";
  }
}

// A file held open without sharing by this process, as another program would hold it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(file_, INVALID_HANDLE_VALUE) << Narrow(path);
  }
  ~HeldOpen() { Release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  void Release() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_;
};

std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer ? buffer : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return Narrow(text);
}

// The product of the kill rows with one command more, whose old file another program
// holds during the second run: that run fails at its last command, after it has
// replaced every other file.
Layout HeldAtTheEndLayout(bool otherVolume) {
  Layout layout = otherVolume ? OtherVolumeLayout() : ProductLayout();
  layout.commands.push_back({"locked.dll", layout.commands.front().folder, "new locked", "old locked", false, false});
  return layout;
}

enum class Held { LastCommand, History };

struct CutRow {
  const char* killAt;  // the first run's kill point; nullptr: no first run
  bool otherVolume;    // the product on T:, each new file copied there
  Held held;           // what another program holds during the second run
  DWORD code;          // the second run's exit code
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << (row.killAt ? row.killAt : "none"); }

// The product on T: with its version history there, as the kill rows set it up.
void MoveProductToOtherVolume(testing_support::InstallDirOverride& installDir) {
  const std::wstring root = std::wstring(kOtherVolume) + L"Pelvaro";
  installDir.Set(root);
  WriteFileBytes(root + L"\\Bin\\Patch.txt", fixture_product::kHistory);
}

// Old files with a time of their own, so that a put-back that loses times shows.
void GiveOldFilesATime(const Layout& layout) {
  for (const Command& c : layout.commands) {
    if (!c.oldBytes) continue;
    SetFileAttributesW(c.Destination().c_str(), FILE_ATTRIBUTE_NORMAL);
    testing_support::SetLastWriteTime(c.Destination(), testing_support::SampleFileTime());
    if (c.readOnly) SetFileAttributesW(c.Destination().c_str(), FILE_ATTRIBUTE_READONLY);
  }
}

class CutOffThenFails : public testing::TestWithParam<CutRow> {};

TEST_P(CutOffThenFails, TheProductAsBeforeTheFirstRunThenPatched) {
  const CutRow& row = GetParam();
  if (row.otherVolume && !OtherVolume::Present()) GTEST_SKIP() << "no drive T: (a tmpfs that only root can mount)";
  std::unique_ptr<OtherVolume> volume;
  if (row.otherVolume) volume = std::make_unique<OtherVolume>();
  const Layout layout = HeldAtTheEndLayout(row.otherVolume);
  Scenario scenario(Scenario::RawMembers(MembersOf(layout)), CommandListOf(layout));
  testing_support::InstallDirOverride installDir;
  ASSERT_TRUE(installDir.Valid());
  if (row.otherVolume) MoveProductToOtherVolume(installDir);
  const ProductFoldersGuard guard(layout.roots);
  InstallOldFiles(layout);
  GiveOldFilesATime(layout);
  std::vector<std::set<std::wstring>> names;
  std::vector<std::map<std::wstring, ItemState>> before;
  for (const std::wstring& root : layout.roots) {
    names.push_back(Names(testing_support::TreeSnapshot(root)));
    before.push_back(StateOf(root));
  }
  const std::string history = ReadFileBytes(layout.history);

  if (row.killAt) {
    StoppedRun run(scenario, Widen(row.killAt));
    if (!run.Stopped()) FAIL() << "the run ended before " << row.killAt << "\n" << run.Log();
    run.Kill();
    ExpectNothingLost(layout, row.otherVolume ? Promise::OldNewOrHeld : Promise::OldOrNew);
  }
  {
    HeldOpen held(row.held == Held::History ? layout.history : layout.commands.back().Destination());
    SetupProcess second(scenario.Folder(), L"/quiet /log \"" + (scenario / L"second.log") + L"\"");
    const std::string log = [&] {
      const std::optional<DWORD> code = second.WaitForExit(60000);
      EXPECT_EQ(code, row.code);
      return ReadFileBytes(scenario / L"second.log");
    }();
    SCOPED_TRACE("second run's log:\n" + log);
    ExpectLogEnd(log, {"Nothing was changed: the product is as it was before this run.", "[result] %any%"});
    EXPECT_EQ(log.find("[warning box]"), std::string::npos) << "a product put back is not damaged";
    held.Release();
    for (size_t i = 0; i < layout.roots.size(); ++i) ExpectSameState(before[i], StateOf(layout.roots[i]), layout.roots[i]);
  }
  SetupProcess third(scenario.Folder(), L"/quiet /log \"" + (scenario / L"third.log") + L"\"");
  const std::optional<DWORD> code = third.WaitForExit(60000);
  SCOPED_TRACE("third run's log:\n" + ReadFileBytes(scenario / L"third.log"));
  EXPECT_EQ(code, 0u);
  ExpectMended(layout, history, WorkFolder(), names);
}

const CutRow kCutRows[] = {
    // No first run: a failure after each kind of step is put back (a new file, a
    // read-only file with its times, a large file; copies to another
    // volume; the version history).
    {nullptr, false, Held::LastCommand, 1618},
    {nullptr, true, Held::LastCommand, 1618},
    {nullptr, false, Held::History, 1603},
    // Cut off at each step that changes the product, then the run that fails.
    {"extracted", false, Held::LastCommand, 1618},
    {"command-start:1", false, Held::LastCommand, 1618},
    {"new-file-moved:1", false, Held::LastCommand, 1618},
    {"command-done:1", false, Held::LastCommand, 1618},
    {"backup-made:1", false, Held::LastCommand, 1618},
    {"old-file-removed:1", false, Held::LastCommand, 1618},
    {"new-file-moved:2", false, Held::LastCommand, 1618},
    {"command-done:2", false, Held::LastCommand, 1618},
    {"new-file-moved:3", false, Held::LastCommand, 1618},
    {"command-done:3", false, Held::LastCommand, 1618},
    {"command-start:4", false, Held::LastCommand, 1618},
    {"copy-part-written:1", true, Held::LastCommand, 1618},
    {"new-file-copied:1", true, Held::LastCommand, 1618},
    {"old-file-removed:1", true, Held::LastCommand, 1618},
};

std::string CutRowName(const testing::TestParamInfo<CutRow>& info) {
  std::string name = info.param.killAt ? testing_support::ScenarioTestName(info.param.killAt) : "NoCut";
  if (info.param.otherVolume) name += "_OtherVolume";
  if (info.param.held == Held::History) name += "_HistoryHeld";
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllOrNothing, CutOffThenFails, testing::ValuesIn(kCutRows), CutRowName);

// The product of the kill rows with one command more, before the first run.
class HeldAtTheEnd : public testing::Test {
 protected:
  HeldAtTheEnd()
      : layout(HeldAtTheEndLayout(false)),
        scenario(Scenario::RawMembers(MembersOf(layout)), CommandListOf(layout)),
        guard(layout.roots) {}
  void SetUp() override {
    ASSERT_TRUE(installDir.Valid());
    InstallOldFiles(layout);
    names = Names(testing_support::TreeSnapshot(layout.roots[0]));
    history = ReadFileBytes(layout.history);
  }

  const Layout layout;
  Scenario scenario;
  testing_support::InstallDirOverride installDir;
  const ProductFoldersGuard guard;
  std::set<std::wstring> names;
  std::string history;
};

// A file that the run replaced is held by another program when the run fails: it cannot
// be put back. The log says so with the damage warning's text, names the file with the
// system's reason, and the code is 1604; everything else is put back.
TEST_F(HeldAtTheEnd, AFileThatCannotBePutBackIsNamed) {
  const Command& render = layout.commands[1];
  std::string log;
  {
    HeldOpen locked(layout.commands.back().Destination());
    StoppedRun run(scenario, L"command-start:4");
    ASSERT_TRUE(run.Stopped()) << run.Log();
    HeldOpen newRender(render.Destination());
    EXPECT_EQ(run.GoOn(), 1604u);
    log = run.Log();
  }
  SCOPED_TRACE(log);
  ExpectLogEnd(log, {"The product could not be put back as it was before this run.",
                     "COULD NOT BE PUT BACK: " + Narrow(render.Destination()), "\t" + SystemText(ERROR_SHARING_VIOLATION),
                     "", "[warning box] Pelvaro is damaged due to an unsuccessful patch installation",
                     "[warning box] You must reinstall previous Pelvaro version,",
                     "[warning box] otherwise Pelvaro will not work stable anymore !", "[result] %any%"});
  EXPECT_EQ(ReadFileBytes(render.Destination()), render.newBytes);
  EXPECT_FALSE(testing_support::PathExists(layout.commands[0].Destination())) << "new.dll not taken out";
  EXPECT_EQ(ReadFileBytes(layout.history), history);
  SetupProcess next(scenario.Folder(), L"/quiet /log \"" + (scenario / L"next.log") + L"\"");
  EXPECT_EQ(next.WaitForExit(60000), 0u) << ReadFileBytes(scenario / L"next.log");
  ExpectMended(layout, history, WorkFolder(), {names});
}

// A run cut off while it puts its steps back: the next run finishes the put-back from the
// record, then patches.
TEST_F(HeldAtTheEnd, ACutInThePutBackIsFinishedByTheNextRun) {
  {
    HeldOpen locked(layout.commands.back().Destination());
    StoppedRun run(scenario, L"step-put-back:2");
    ASSERT_TRUE(run.Stopped()) << run.Log();
    run.Kill();
  }
  ExpectNothingLost(layout, Promise::OldOrNew);
  SetupProcess next(scenario.Folder(), L"/quiet /log \"" + (scenario / L"next.log") + L"\"");
  EXPECT_EQ(next.WaitForExit(60000), 0u) << ReadFileBytes(scenario / L"next.log");
  ExpectMended(layout, history, WorkFolder(), {names});
}

// The stand-in product and a package of ProductLayout's commands; the product's folders
// end as they were.
class AllOrNothing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(installDir.Valid()); }

  const Layout layout = ProductLayout();
  Scenario scenario{Scenario::RawMembers(MembersOf(layout)), CommandListOf(layout)};
  testing_support::InstallDirOverride installDir;
  const ProductFoldersGuard guard{layout.roots};
};

// The old files a run keeps lie in one hidden folder of the run's own, not beside the
// product's files, where each new name would cost a look through the whole folder and
// make it larger; a run cut off there leaves that folder to the next run, which puts
// back and patches as ever and removes it.
TEST_F(AllOrNothing, BackupsLieInOneStoreFolderOfTheRun) {
  InstallOldFiles(layout);
  const std::set<std::wstring> before = Names(testing_support::TreeSnapshot(layout.roots[0]));
  const std::string history = ReadFileBytes(layout.history);
  const std::wstring store = L"Bin\\~PatchSetup.1.PatchSetupStore";
  {
    StoppedRun run(scenario, L"command-done:2");
    ASSERT_TRUE(run.Stopped()) << run.Log();
    // Listed, not read: the live run holds its record without sharing.
    std::set<std::wstring> expected = before;
    for (const Command& c : layout.commands) AddNamesOf(c, layout.roots[0], expected);
    expected.insert(L"Bin\\~PatchSetup.run");
    expected.insert(store);
    std::set<std::wstring> there;
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((layout.roots[0] + L"\\Bin\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      if (std::wcscmp(found.cFileName, L".") && std::wcscmp(found.cFileName, L".."))
        there.insert(std::wstring(L"Bin\\") + found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::wstring& name : there)
      EXPECT_TRUE(expected.count(name)) << "beside the product's files: " << Narrow(name);
    EXPECT_TRUE(there.count(store)) << "no store folder";
    EXPECT_TRUE(testing_support::Attributes(layout.roots[0] + L"\\" + store) & FILE_ATTRIBUTE_HIDDEN);
    run.Kill();
  }
  SetupProcess next(scenario.Folder(), L"/quiet /log \"" + (scenario / L"next.log") + L"\"");
  EXPECT_EQ(next.WaitForExit(60000), 0u) << ReadFileBytes(scenario / L"next.log");
  ExpectMended(layout, history, WorkFolder(), {before});
}

// A record that has a second name could have been written through that name by anyone
// who can write there: it is not acted on, and the run installs as without it.
TEST_F(AllOrNothing, ARecordWithASecondNameIsNotActedOn) {
  InstallOldFiles(layout);
  const std::wstring record = layout.roots[0] + L"\\Bin\\~PatchSetup.run";
  {
    StoppedRun run(scenario, L"command-done:2");
    ASSERT_TRUE(run.Stopped()) << run.Log();
    run.Kill();
  }
  ASSERT_TRUE(testing_support::PathExists(record));
  const std::wstring second = scenario / L"second-name.run";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), record.c_str(), nullptr));
  const std::string written = ReadFileBytes(record);
  SetupProcess next(scenario.Folder(), L"/quiet /log \"" + (scenario / L"next.log") + L"\"");
  EXPECT_EQ(next.WaitForExit(60000), 0u);
  const std::string log = ReadFileBytes(scenario / L"next.log");
  EXPECT_NE(log.find("[note] the run record " + Narrow(record) + " is not acted on"), std::string::npos) << log;
  EXPECT_EQ(log.find("put back first"), std::string::npos) << log;
  EXPECT_EQ(ReadFileBytes(record), written) << "the record was changed";
  for (const Command& c : layout.commands) EXPECT_EQ(ReadFileBytes(c.Probe()), c.newBytes) << Narrow(c.Probe());
  DeleteFileW(second.c_str());
}

// A folder that an earlier release put aside under a backup name, beside a name that
// holds its file, goes after a successful run, as a tree.
TEST_F(AllOrNothing, AFolderPutAsideByAnEarlierReleaseGoesAfterASuccess) {
  const std::set<std::wstring> names = Names(testing_support::TreeSnapshot(layout.roots[0]));
  InstallOldFiles(layout);
  const std::string history = ReadFileBytes(layout.history);
  const std::wstring aside = layout.commands[1].folder + L"\\~render.dll.4.PatchSetupBackup";
  WriteFileBytes(aside + L"\\inner\\old.txt", "old");
  SetupProcess run(scenario.Folder(), L"/quiet /log \"" + (scenario / L"run.log") + L"\"");
  EXPECT_EQ(run.WaitForExit(60000), 0u) << ReadFileBytes(scenario / L"run.log");
  EXPECT_FALSE(testing_support::PathExists(aside));
  ExpectMended(layout, history, WorkFolder(), {names});
}

// The product on T:, which has room for the patch and little more. A copy that a cut-off
// run left must not take that room from the next run; a drive with some room, but not
// enough for the new file, fails with the system's text for a full disk.
class TightDrive : public testing::Test {
 protected:
  void SetUp() override {
    if (!OtherVolume::Present()) GTEST_SKIP() << "no drive T: (a tmpfs that only root can mount)";
    volume_ = std::make_unique<OtherVolume>();
    const std::wstring product = std::wstring(kOtherVolume) + L"Pelvaro";
    layout_.commands = {{"big.dat", product + L"\\Bin", LargeData(2 << 20), std::string(2 << 20, 'o'), false, false}};
    layout_.roots = {product};
    layout_.history = product + L"\\Bin\\Patch.txt";
    scenario_ = std::make_unique<Scenario>(Scenario::RawMembers(MembersOf(layout_)), CommandListOf(layout_));
    ASSERT_TRUE(installDir_.Valid());
    MoveProductToOtherVolume(installDir_);
    guard_ = std::make_unique<ProductFoldersGuard>(layout_.roots);
    InstallOldFiles(layout_);
    history_ = ReadFileBytes(layout_.history);
    names_ = {Names(testing_support::TreeSnapshot(product))};
  }

  std::unique_ptr<OtherVolume> volume_;
  Layout layout_;
  std::unique_ptr<Scenario> scenario_;
  testing_support::InstallDirOverride installDir_;
  std::unique_ptr<ProductFoldersGuard> guard_;
  std::string history_;
  std::vector<std::set<std::wstring>> names_;
};

TEST_F(TightDrive, CutOffAfterTheOldFileWentTheRerunSucceeds) {
  volume_->FillLeaving(layout_.commands[0].newBytes.size() + (64 << 10));
  {
    StoppedRun run(*scenario_, L"old-file-removed:1");
    ASSERT_TRUE(run.Stopped()) << run.Log();
    run.Kill();
  }
  SetupProcess second(scenario_->Folder(), L"/quiet /log \"" + (*scenario_ / L"second.log") + L"\"");
  EXPECT_EQ(second.WaitForExit(60000), 0u) << ReadFileBytes(*scenario_ / L"second.log");
  ExpectMended(layout_, history_, WorkFolder(), names_);
}

TEST_F(TightDrive, SomeRoomButNotEnoughIsADiskFull) {
  volume_->FillLeaving(512 << 10);
  const std::map<std::wstring, ItemState> before = StateOf(layout_.roots[0]);
  SetupProcess run(scenario_->Folder(), L"/quiet /log \"" + (*scenario_ / L"run.log") + L"\"");
  EXPECT_EQ(run.WaitForExit(60000), 1603u);
  const std::string log = ReadFileBytes(*scenario_ / L"run.log");
  ExpectLogEnd(log, MoveFailedOnFullDisk("big.dat", {}));
  ExpectSameState(before, StateOf(layout_.roots[0]), layout_.roots[0]);
}

}  // namespace
}  // namespace e2e
