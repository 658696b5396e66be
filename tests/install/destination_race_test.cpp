// A same-user process that tries to put a link to another folder under a destination
// folder's name while the elevated run works in it. Before the folder is held, the link
// is seen and refused; once it is held (without delete sharing, every folder from the
// root), the folder cannot be moved away, so no step can end up elsewhere and no backup
// stays behind.

#include "host/destination.h"
#include "host/nt_file.h"
#include "host/step_hook.h"
#include "host/system.h"
#include "install/file_replacement.h"
#include "name_swap.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace testing_support;

namespace {

constexpr char kNew[] = "new file";
constexpr char kOld[] = "old file";
constexpr char kOutside[] = "outside";

constexpr int kRuns = 200;

// The real folder `dest`, a link `dest.link` beside it to `outside`, and a work folder.
// The real folder is also held by a handle of the test's own (which lets others rename
// it), so that each run can be arranged in it whatever name it has at that moment: each
// run has names of its own, created or written through that handle, never deleted
// (Wine deletes and renames by the name a file was opened by). `outside` holds a file
// of every name.
struct RaceScene {
  ScopedTempFolder root;
  mutable RecordingHost host;
  std::wstring dest = root / L"dest";
  std::wstring link = root / L"dest.link";
  std::wstring outside = root / L"outside";
  CWorkFolder work;
  host::UniqueFile real;
  std::unique_ptr<UnixSymlink> symlink;

  RaceScene() {
    CreateDirectoryW(dest.c_str(), nullptr);
    CreateDirectoryW(outside.c_str(), nullptr);
    for (int i = 0; i < kRuns; ++i) WriteFileBytes(outside + L"\\" + Name(i), kOutside);
    host.State().workFolder = root / L"work\\";
    work.Prepare(host.State().workFolder);
    real.Reset(CreateFileW(dest.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    symlink = std::make_unique<UnixSymlink>(outside, link);
  }

  static std::wstring Name(int i) { return L"a" + std::to_wstring(i) + L".dll"; }
  void Put(const std::wstring& name, const std::string& bytes, DWORD attributes) const {
    host::UniqueFile file;
    ASSERT_EQ(host::nt::OpenRelative(real.Get(), name, GENERIC_WRITE, 0, 2 /* create */, 0x40, attributes, file), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  void NewFileInWork(const std::wstring& name) const { WriteFileBytes(host.State().workFolder + name, kNew); }
  // What the real folder holds under the name, read through the test's handle; empty
  // when nothing.
  std::string Content(const std::wstring& name) const {
    host::UniqueFile file;
    if (host::nt::OpenRelative(real.Get(), name, GENERIC_READ, 7, 1 /* open */, 0x40, 0, file)) return {};
    std::string bytes(64, '\0');
    DWORD got = 0;
    ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
  }
  // Backups and copies left in the real folder.
  std::vector<std::wstring> Leftovers() const {
    std::vector<std::wstring> found;
    for (const std::wstring& name : host::NamesIn(real.Get()))
      if (name.find(kBackupSuffix) != std::wstring::npos || name.find(kCopySuffix) != std::wstring::npos)
        found.push_back(name);
    return found;
  }
};

// One way through a command, arranged before each run, with what the real folder must
// hold under the name afterwards, whatever the race did: the new file after a success,
// else what stood there before.
struct RaceRow {
  const char* name;
  std::function<void(RaceScene&, const std::wstring&)> arrange;
  std::function<bool(RaceScene&, const std::wstring&)> run;
  const char* before;  // nullptr: nothing
  bool appends = false;  // the new bytes go after the old ones
};

bool Replace(RaceScene& s, const std::wstring& name) { return ReplaceDestinationFile(s.host, name, s.dest, &s.work); }

// The version history's own steps: its folder held, the file opened for appending.
bool AppendHistory(RaceScene& s, const std::wstring& name) {
  host::CDestinationFolders folders;
  try {
    host::CHeldItem file;
    if (folders.Hold(s.dest).OpenForAppending(name, file) != ERROR_SUCCESS) return false;
    SetFilePointer(file.Get(), 0, nullptr, FILE_END);
    DWORD written = 0;
    return WriteFile(file.Get(), kNew, sizeof kNew - 1, &written, nullptr);
  } catch (const CFileException&) {
    return false;
  }
}

const RaceRow kRows[] = {
    {"new file", [](RaceScene& s, const std::wstring& n) { s.NewFileInWork(n); }, Replace, nullptr},
    {"old file",
     [](RaceScene& s, const std::wstring& n) {
       s.Put(n, kOld, FILE_ATTRIBUTE_NORMAL);
       s.NewFileInWork(n);
     },
     Replace, kOld},
    {"read-only old file",
     [](RaceScene& s, const std::wstring& n) {
       s.Put(n, kOld, FILE_ATTRIBUTE_READONLY);
       s.NewFileInWork(n);
     },
     Replace, kOld},
    {"failed move then restore", [](RaceScene& s, const std::wstring& n) { s.Put(n, kOld, FILE_ATTRIBUTE_NORMAL); },
     Replace, kOld},
    {"version history", [](RaceScene& s, const std::wstring& n) { s.Put(n, kOld, FILE_ATTRIBUTE_NORMAL); },
     AppendHistory, kOld, true},
};

void PrintTo(const RaceRow& r, std::ostream* os) { *os << r.name; }

class DestinationRace : public ::testing::TestWithParam<RaceRow> {};

TEST_P(DestinationRace, EachCommandEndsWholeInTheRealFolder) {
  const RaceRow& row = GetParam();
  RaceScene s;
  ASSERT_TRUE(s.real);
  const auto before = TreeSnapshot(s.outside);
  long moves = 0;
  int done = 0, torn = 0;
  {
    NameSwapper racer(s.dest);
    ASSERT_TRUE(racer.Valid());
    for (int i = 0; i < kRuns; ++i) {
      const std::wstring name = RaceScene::Name(i);
      row.arrange(s, name);
      ASSERT_FALSE(HasFatalFailure());
      s.host.items.clear();
      const bool ok = row.run(s, name);
      // Got past the folder's check: in place, or the old file removed and put back.
      const std::vector<std::wstring> restored{
          L"File: " + s.host.State().workFolder + name + L" -> " + s.dest + L"\\" + name + L" COULD NOT BE REPLACED !",
          L"\t" + host::SystemErrorText(ERROR_FILE_NOT_FOUND).value()};
      done += ok || s.host.items == restored;
      const std::string now = s.Content(name);
      const bool whole = row.appends ? now == (ok ? std::string(kOld) + kNew : std::string(kOld))
                                                  : now == (ok ? kNew : (row.before ? row.before : ""));
      torn += !whole;
    }
    moves = racer.Stop();
  }
  EXPECT_GT(moves, 0) << "the racer never moved the folder";
  EXPECT_GT(done, 0) << "no command got past the folder's check";
  std::cout << moves << " moves of the folder, " << done << " of " << kRuns << " commands through\n";
  EXPECT_EQ(torn, 0) << "commands that left the name with neither file";
  EXPECT_EQ(TreeSnapshot(s.outside), before);
  EXPECT_EQ(s.Leftovers(), std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, DestinationRace, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RaceRow>& param) {
                           return ScenarioTestName(param.param.name);
                         });

// The attack made exactly once at a named step. Before the folder is held, a Unix tool
// exchanges it with the link (the system would let any process of the user rename it
// then), and the link is refused with nothing touched. Once it is held, the same
// user's rename of it is refused, and the command ends in the real folder.
RaceScene* g_scene = nullptr;
const wchar_t* g_swapAt = nullptr;
bool g_swapped = false;

void SwapAtStep(const wchar_t* step) {
  if (g_scene && g_swapAt && std::wstring(step) == g_swapAt) {
    // Before the hold, and right after it by a Unix tool, which no Windows sharing stops.
    const bool exchange = std::wstring(g_swapAt) == L"command-start" || std::wstring(g_swapAt) == L"folder-held";
    g_swapAt = nullptr;
    g_swapped = exchange ? ExchangeNames(g_scene->dest, g_scene->link) : MoveAwayAndBack(g_scene->dest);
  }
}

TEST(DestinationSwapAtStep, ALinkSwappedInIsRefusedAndTheHeldFolderStays) {
  struct Row {
    const wchar_t* step;
    bool swapped;  // and so the command refused
  };
  for (const Row& r : {Row{L"command-start", true}, Row{L"backup-made", false}, Row{L"old-file-removed", false},
                       Row{L"new-file-moved", false}}) {
    SCOPED_TRACE(Narrow(r.step));
    RaceScene s;
    if (!s.symlink->Valid()) GTEST_SKIP() << "needs Wine (a Unix link)";
    const std::wstring name = RaceScene::Name(0);
    s.Put(name, kOld, FILE_ATTRIBUTE_READONLY);
    s.NewFileInWork(name);
    const auto before = TreeSnapshot(s.outside);
    g_scene = &s;
    g_swapAt = r.step;
    const host::StepHook previous = host::SetStepHook(SwapAtStep);
    const bool replaced = ReplaceDestinationFile(s.host, name, s.dest, &s.work);
    host::SetStepHook(previous);
    g_scene = nullptr;
    EXPECT_EQ(g_swapAt, nullptr) << "the step was not reached";
    EXPECT_EQ(g_swapped, r.swapped);
    EXPECT_EQ(replaced, !r.swapped);
    EXPECT_EQ(TreeSnapshot(s.outside), before);
    EXPECT_EQ(s.Content(name), r.swapped ? kOld : kNew);
    EXPECT_EQ(s.Leftovers(), std::vector<std::wstring>{});
    if (r.swapped) {
      ASSERT_TRUE(ExchangeNames(s.dest, s.link));
    }
  }
}

// Under Wine a rename relative to a held folder goes by that folder's path: a Unix tool
// that exchanges the held folder with the link right after the hold sends the move to
// the link's target. Each move is checked by opening its name again relative to the held
// folder: the command fails with the move failure items (or, over an old file, with its
// removal's), the new file goes back into the work folder, and the old file and the
// link's target stay as they were.
TEST(DestinationSwapAtStep, AMoveSentElsewhereBySwapAfterTheHoldFailsAndIsPutBack) {
  for (const bool oldFile : {false, true}) {
    SCOPED_TRACE(oldFile ? "a read-only old file" : "no old file");
    RaceScene s;
    if (!s.symlink->Valid()) GTEST_SKIP() << "needs Wine (a Unix link)";
    // A name the link's target does not hold, so that a move sent there would succeed.
    const std::wstring name = L"swapped.dll";
    if (oldFile) s.Put(name, kOld, FILE_ATTRIBUTE_READONLY);
    s.NewFileInWork(name);
    const auto before = TreeSnapshot(s.outside);
    g_scene = &s;
    g_swapAt = L"folder-held";
    g_swapped = false;
    const host::StepHook previous = host::SetStepHook(SwapAtStep);
    const bool replaced = ReplaceDestinationFile(s.host, name, s.dest, &s.work);
    host::SetStepHook(previous);
    g_scene = nullptr;
    ASSERT_TRUE(g_swapped) << "the step was not reached, or the exchange failed";
    ASSERT_TRUE(ExchangeNames(s.dest, s.link));
    EXPECT_FALSE(replaced);
    // A name the folder's listing showed goes to the old file first, not to the move
    // that would fail on it: here the old file cannot be taken through the swapped
    // folder, and the command fails as its removal, with whatever the system says.
    if (oldFile) {
      ASSERT_EQ(s.host.items.size(), 2u);
      EXPECT_EQ(s.host.items[0], L"File: " + name + L" OLD FILE COULD NOT BE DELETED !");
    } else {
      EXPECT_EQ(s.host.items, (std::vector<std::wstring>{
                                  L"File: " + s.host.State().workFolder + name + L" -> " + s.dest + L"\\" + name +
                                      L" COULD NOT BE REPLACED !",
                                  L"\t" + host::SystemErrorText(host::kMoveLandedElsewhere).value()}));
    }
    EXPECT_EQ(TreeSnapshot(s.outside), before);
    EXPECT_EQ(s.Content(name), oldFile ? kOld : "");
    EXPECT_EQ(ReadFileBytes(s.host.State().workFolder + name), kNew);
    EXPECT_EQ(s.Leftovers(), std::vector<std::wstring>{});
  }
}

// The racer that plants a link instead of leaving the name empty, where only a process
// outside Wine can: from the moment the destination folder is held until the command is
// done, a Unix process exchanges it with the link over and over. Every rename or link that
// Wine sends to the link's target by the folder's name must be caught by the check after
// it: a command may fail, but none may report success with its file outside the folder.
// (What ends where after a failure is Wine's: its renames of a handle go by the path the
// handle was opened or renamed by, so a move may even fail with the file moved, and
// moving it back can take whatever that path leads to by then. Windows renames the
// handle itself, and refuses the exchange while the folder is held.)
UnixExchanger* g_racer = nullptr;
long g_exchanges = 0;

void RaceAfterTheHold(const wchar_t* step) {
  if (!g_racer) return;
  if (std::wstring(step) == L"folder-held") g_racer->Run();
  if (std::wstring(step) == L"command-done") g_exchanges += g_racer->Pause();
}

TEST(DestinationUnixRace, ALinkSwappedInOverAndOverAfterTheHoldNeverEndsInSuccessElsewhere) {
  RaceScene s;
  if (!s.symlink->Valid()) GTEST_SKIP() << "needs Wine (a Unix link)";
  UnixExchanger racer(s.dest, s.link);
  ASSERT_TRUE(racer.Valid());
  constexpr int kCommands = 100;
  int succeeded = 0, elsewhere = 0;
  g_racer = &racer;
  g_exchanges = 0;
  const host::StepHook previous = host::SetStepHook(RaceAfterTheHold);
  for (int i = 0; i < kCommands; ++i) {
    // Names the link's target does not hold, so that a move sent there would succeed;
    // every other one replaces a read-only old file.
    const std::wstring name = L"r" + std::to_wstring(i) + L".dll";
    if (i % 2) s.Put(name, kOld, FILE_ATTRIBUTE_READONLY);
    ASSERT_FALSE(HasFatalFailure());
    s.NewFileInWork(name);
    if (!ReplaceDestinationFile(s.host, name, s.dest, &s.work)) continue;
    ++succeeded;
    elsewhere += s.Content(name) != kNew;
  }
  host::SetStepHook(previous);
  g_racer = nullptr;
  std::cout << g_exchanges << " exchanges, " << succeeded << " of " << kCommands << " commands succeeded\n";
  EXPECT_GT(g_exchanges, 0) << "the racer never exchanged the names";
  EXPECT_EQ(elsewhere, 0) << "commands reported successful with the file outside the folder";
}

}  // namespace
