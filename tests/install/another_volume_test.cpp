// Destinations on another volume than the work folder: T: is a tmpfs of 8 MiB that the
// tmpfs_drive fixture maps (root only; without it these tests skip and say why). A
// rename cannot cross volumes there, as it cannot between two disks of a server.

#include "host/file.h"
#include "host/system.h"
#include "host/step_hook.h"
#include "install/file_replacement.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;

namespace {

// Both texts are eight characters long, so a file's size cannot tell old from new and the checks
// compare the bytes.
constexpr char kNew[] = "new file";
constexpr char kOld[] = "old file";

// Asks only whether the root of T: answers, not its size or that it is a volume of its own; the
// rows below count on both.
bool DriveTPresent() { return GetFileAttributesW(L"T:\\") != INVALID_FILE_ATTRIBUTES; }

// The work folder below the temporary folder (C:), the product folder on T:.
struct VolumeScene {
  // Declared before the work folder and so destroyed after it: the temporary folder still exists
  // while the work folder is torn down.
  ScopedTempFolder root;
  mutable RecordingHost host;
  CWorkFolder work;
  // The process id keeps test processes running at the same time out of each other's folder;
  // scenes within one process share the name one after the other.
  std::wstring product = L"T:\\product" + std::to_wstring(GetCurrentProcessId());
  std::wstring filler = L"T:\\filler" + std::to_wstring(GetCurrentProcessId());

  VolumeScene() {
    RemoveTree(product);
    CreateDirectoryW(product.c_str(), nullptr);
    // The trailing backslash is needed, because New appends the file name directly.
    host.State().workFolder = root / L"work\\";
    work.Prepare(host.State().workFolder);
  }
  // Unlike the temporary folder, T: outlives the scene: a filler left there would leave the next
  // test no room.
  ~VolumeScene() {
    RemoveTree(product);
    DeleteFileW(filler.c_str());
  }
  std::wstring Old(const std::wstring& name) const { return product + L"\\" + name; }
  std::wstring New(const std::wstring& name) const { return host.State().workFolder + name; }
  // Writes until the volume refuses: nothing more fits on it afterwards.
  void Fill() const {
    host::UniqueFile file(CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // A fatal failure here leaves only Fill, so the caller has to ask HasFatalFailure before it
    // goes on.
    ASSERT_TRUE(file);
    const std::string piece(64 * 1024, 'f');
    DWORD written = 0;
    // Ends on a write that fails and also on one that succeeds short, as the last piece may when
    // less than 64 KiB is free. A volume of 8 MiB takes at most 128 whole pieces.
    while (WriteFile(file.Get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) &&
           written == piece.size()) {
    }
  }
  // One match of either pattern is enough for false. A search that fails counts as no match, so
  // the product folder has to exist for the answer to mean anything.
  bool NoCompanions() const {
    for (const wchar_t* pattern : {L"\\~*", L"\\*.PatchSetup*"}) {
      WIN32_FIND_DATAW data{};
      HANDLE find = FindFirstFileW((product + pattern).c_str(), &data);
      if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        return false;
      }
    }
    return true;
  }
};

std::wstring MoveFailure(const VolumeScene& s, const std::wstring& name) {
  return L"File: " + s.New(name) + L" -> " + s.Old(name) + L" COULD NOT BE REPLACED !";
}

struct Row {
  const char* name;
  std::function<void(VolumeScene&)> arrange;
  const wchar_t* fileName;
  bool result;
  // A function rather than a list, because the expected lines can contain the scene's paths, which
  // are known only once the scene exists.
  std::function<std::vector<std::wstring>(const VolumeScene&)> items;
  std::function<void(const VolumeScene&)> check;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"new file",
     [](VolumeScene& s) { WriteFileBytes(s.New(L"a.dll"), kNew); }, L"a.dll", true,
     [](const VolumeScene&) { return std::vector<std::wstring>{L"File: a.dll successful updated !"}; },
     [](const VolumeScene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
       EXPECT_FALSE(PathExists(s.New(L"a.dll")));
       EXPECT_FALSE(Attributes(s.Old(L"a.dll")) & FILE_ATTRIBUTE_HIDDEN);
     }},
    {"read-only old file replaced by a read-only new file with its time",
     [](VolumeScene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       SetAttributes(s.Old(L"a.dll"), FILE_ATTRIBUTE_READONLY);
       WriteFileBytes(s.New(L"a.dll"), kNew);
       SetLastWriteTime(s.New(L"a.dll"), SampleFileTime());
       // Set last, since a read-only file can no longer be opened for writing its content.
       SetAttributes(s.New(L"a.dll"), FILE_ATTRIBUTE_READONLY);
     },
     L"a.dll", true,
     [](const VolumeScene&) { return std::vector<std::wstring>{L"File: a.dll successful updated !"}; },
     [](const VolumeScene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
       // Masked so that other attributes, such as the archive bit, do not matter: read-only must
       // have come across and hidden must not be set.
       EXPECT_EQ(Attributes(s.Old(L"a.dll")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
                 static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
       const FILETIME time = LastWriteTime(s.Old(L"a.dll")), sample = SampleFileTime();
       EXPECT_EQ(CompareFileTime(&time, &sample), 0);
       EXPECT_FALSE(PathExists(s.New(L"a.dll")));
     }},
    // A move to another volume moves files only.
    {"folder source: the old file is put back",
     [](VolumeScene& s) {
       WriteFileBytes(s.Old(L"Plugins"), kOld);
       // The file below it makes Plugins a folder in the work folder, while the product folder has
       // a plain file of that name.
       WriteFileBytes(s.New(L"Plugins\\b.dll"), kNew);
     },
     L"Plugins", false,
     [](const VolumeScene& s) {
       return std::vector<std::wstring>{MoveFailure(s, L"Plugins"),
                                        L"\t" + host::SystemErrorText(ERROR_NOT_SAME_DEVICE).value()};
     },
     [](const VolumeScene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"Plugins")), kOld);
       EXPECT_EQ(ReadFileBytes(s.New(L"Plugins\\b.dll")), kNew);
     }},
    {"full volume: no partial file, the old file is put back",
     [](VolumeScene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       WriteFileBytes(s.New(L"a.dll"), std::string(1 << 20, 'n'));
       // Filled last, because the old file needs room on T: too. The new file of 1 MiB would fit
       // on the empty volume, so only the filler makes its copy fail.
       s.Fill();
     },
     L"a.dll", false,
     [](const VolumeScene& s) {
       return std::vector<std::wstring>{MoveFailure(s, L"a.dll"),
                                        L"\t" + host::SystemErrorText(ERROR_DISK_FULL).value()};
     },
     [](const VolumeScene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kOld);
       EXPECT_TRUE(PathExists(s.New(L"a.dll")));
     }},
};

class AnotherVolume : public ::testing::TestWithParam<Row> {};

TEST_P(AnotherVolume, TheFileIsCopiedAcrossOrNothingIsLeft) {
  if (!DriveTPresent()) GTEST_SKIP() << "no T: drive: another volume needs root to mount a tmpfs (tools/tmpfs-drive)";
  const Row& r = GetParam();
  // Made only after the skip above, as its constructor already creates a folder on T:.
  VolumeScene s;
  r.arrange(s);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ReplaceDestinationFile(s.host, r.fileName, s.product, &s.work), r.result);
  EXPECT_EQ(s.host.items, r.items(s));
  r.check(s);
  EXPECT_TRUE(s.NoCompanions()) << "a backup or a partial copy stayed";
}

// The row names contain spaces and colons, which GoogleTest does not accept in a test name, so
// they are converted first.
INSTANTIATE_TEST_SUITE_P(Rows, AnotherVolume, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) {
                           return ScenarioTestName(param.param.name);
                         });

// The steps a replacement reaches, in order, for the test below.
std::vector<std::wstring> g_steps;
// The hook receives nothing but the step's name, so the list is global and must be cleared before
// each run.
void RecordStep(const wchar_t* step) { g_steps.push_back(step); }

// The copy is made before anything of the old file is touched: on a volume where no
// backup can be kept (FAT, many shares), a full disk would otherwise cost the old file.
TEST(AnotherVolumeOrder, TheCopyComesBeforeTheOldFileIsTouched) {
  if (!DriveTPresent()) GTEST_SKIP() << "no T: drive: another volume needs root to mount a tmpfs (tools/tmpfs-drive)";
  struct Case {
    bool full;
    std::vector<std::wstring> steps;
  };
  // With room, the copy is reported before the backup and the removal. On the full volume none of
  // the three appears: the command goes from holding the folder straight to its end.
  for (const Case& c : {Case{false, {L"command-start", L"folder-held", L"new-file-copied", L"backup-made",
                                     L"old-file-removed", L"new-file-moved", L"command-done"}},
                        Case{true, {L"command-start", L"folder-held", L"command-done"}}}) {
    SCOPED_TRACE(c.full ? "full volume" : "room for the copy");
    VolumeScene s;
    WriteFileBytes(s.Old(L"a.dll"), kOld);
    WriteFileBytes(s.New(L"a.dll"), std::string(1 << 20, 'n'));
    if (c.full) s.Fill();
    g_steps.clear();
    const host::StepHook previous = host::SetStepHook(RecordStep);
    ReplaceDestinationFile(s.host, L"a.dll", s.product, &s.work);
    // The earlier hook goes back before the checks, so that later tests in this process do not
    // record into the list.
    host::SetStepHook(previous);
    // Dropped from both cases, so the comparison does not depend on how many parts were written
    // before the copy ended or failed.
    std::erase(g_steps, std::wstring(L"copy-part-written"));
    EXPECT_EQ(g_steps, c.steps);
    EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), c.full ? kOld : std::string(1 << 20, 'n'));
  }
}

}  // namespace
