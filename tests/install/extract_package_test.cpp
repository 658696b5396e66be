// The package extraction under Wine on real files: Patch.zip in the current directory,
// the work folder below it, and each way the stage ends the process.
//
// A death test's child runs the test again from its start, so each test that ends the
// process works in a folder of a fixed name that the parent prepares and the child
// only uses.
#include "install/extract_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../core/zip_builder.h"
#include "core/zip_exception.h"
#include "host/file.h"
#include "host/system.h"
#include "install/install_run.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr char kMissingBox[] =
    "^ERROR BOX: Zip file does not exist \\(Patch\\.zip\\) !\\s*Installation has failed\\.\\s*$";
constexpr char kExtractionBox[] = "ERROR BOX: Error during extraction \\(Patch\\.zip\\) !\\s*Installation has failed\\.";

bool InChild() { return testing::internal::InDeathTestChild(); }

// A host that, in a death test's child, also writes every status item to stderr, so that
// the parent sees the items that came before the box.
class EchoingHost : public RecordingHost {
 public:
  void ShowStatus(const std::wstring& item) override {
    if (InChild()) std::fprintf(stderr, "STATUS: %s\n", Narrow(item).c_str());
    RecordingHost::ShowStatus(item);
  }
};

// The current directory with Patch.zip in it and the work folder below; the current
// directory is restored when the scene goes.
class Scene {
 public:
  // `workRoot`, when given, is where the work folder goes instead (another drive).
  explicit Scene(const std::wstring& name, const std::wstring& workRoot = L"") {
    wchar_t buffer[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, buffer);
    path_ = std::wstring(buffer) + L"ps-extract-" + name;
    if (!InChild()) {
      RemoveTree(path_);
      CreateDirectoryW(path_.c_str(), nullptr);
    }
    GetCurrentDirectoryW(MAX_PATH, buffer);
    previous_ = buffer;
    SetCurrentDirectoryW(path_.c_str());
    work_ = (workRoot.empty() ? path_ : workRoot + L"ps-extract-" + name) + L"\\work\\";
    if (!workRoot.empty() && !InChild()) RemoveTree(work_.substr(0, work_.size() - 6));
    host.State().workFolder = work_;
  }
  ~Scene() {
    SetCurrentDirectoryW(previous_.c_str());
    if (!InChild()) {
      RemoveTree(path_);
      RemoveTree(work_.substr(0, work_.size() - 6));
    }
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // One run's extraction: the work folder is held until it returns.
  void Extract() {
    CWorkFolder workFolder;
    ExtractPackage(host, workFolder);
  }
  std::wstring Work(const std::wstring& relative) const { return work_ + relative; }
  std::wstring Package() const { return path_ + L"\\Patch.zip"; }
  void Put(const std::vector<ziptest::Member>& members) const { WriteFileBytes(Package(), ziptest::Build(members).bytes); }
  // An archive that the build made with zip or zipfile.
  void PutFixture(const std::string& name) const {
    const std::wstring self = SelfPath();
    const std::wstring fixture = self.substr(0, self.find_last_of(L'\\')) + L"\\..\\core\\zip_fixtures\\" + Widen(name);
    ASSERT_TRUE(PathExists(fixture)) << Narrow(fixture);
    WriteFileBytes(Package(), ReadFileBytes(fixture));
  }

  EchoingHost host;

 private:
  std::wstring path_;
  std::wstring work_;
  std::wstring previous_;
};

ziptest::Member Entry(std::string name, std::string data, std::uint32_t attributes = 0x20) {
  ziptest::Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  m.attributes = attributes;
  return m;
}

std::vector<std::wstring> OpenedLines(const std::wstring& workFolder) {
  return {L"ZIP file opened...", L"Extracting files to:\r\n" + workFolder};
}

std::string Lines(const std::string& name, int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i) + " of " + name + "\n";
  return s;
}

TEST(ExtractPackage, ToolMadePackageLandsWithTimesAndAttributes) {
  Scene scene(L"tool");
  scene.PutFixture("python.zip");
  scene.Extract();
  EXPECT_EQ(OpenedLines(scene.host.State().workFolder), scene.host.items);
  EXPECT_TRUE(scene.host.boxes.empty());
  // big.dat alone is ten pieces; after each the window is given its turn.
  EXPECT_GE(scene.host.keepResponsiveCalls, 10);

  const struct {
    const wchar_t* path;
    const char* name;
    int lines;
    DWORD attributes;
  } files[] = {
      {L"Patch.txt", "Patch.txt", 10, FILE_ATTRIBUTE_ARCHIVE},
      {L"big.dat", "big.dat", 120000, FILE_ATTRIBUTE_ARCHIVE},
      {L"ro.dll", "ro.dll", 5, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {L"hidden.dll", "hidden.dll", 5, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {L"nobit\\file.txt", "nobit/file.txt", 7, FILE_ATTRIBUTE_ARCHIVE},
      {L"twice.txt", "twice.txt", 2, FILE_ATTRIBUTE_ARCHIVE},  // the later of the two
  };
  for (const auto& f : files) {
    const std::wstring path = scene.Work(f.path);
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Lines(f.name, f.lines), ReadFileBytes(path));
    EXPECT_EQ(f.attributes, Attributes(path));
    SYSTEMTIME utc{}, local{};
    const FILETIME written = LastWriteTime(path);
    FileTimeToSystemTime(&written, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    EXPECT_EQ(2021, local.wYear);
    EXPECT_EQ(15, local.wDay);
    EXPECT_EQ(10, local.wHour);
    EXPECT_EQ(30, local.wSecond);
  }
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, Attributes(scene.Work(L"withbit")) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, Attributes(scene.Work(L"nobit")) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ExtractPackage, SubfoldersAndFolderEntriesFromInfoZip) {
  Scene scene(L"infozip");
  scene.PutFixture("infozip.zip");
  scene.Extract();
  EXPECT_EQ(Lines("sub/deeper/leaf.txt", 2), ReadFileBytes(scene.Work(L"sub\\deeper\\leaf.txt")));
  EXPECT_TRUE(Attributes(scene.Work(L"emptydir")) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(Attributes(scene.Work(L"readonly.txt")) & FILE_ATTRIBUTE_READONLY);
}

TEST(ExtractPackage, EmptyPackageLogsBothLinesAndReturns) {
  Scene scene(L"empty");
  scene.PutFixture("empty.zip");
  scene.Extract();
  EXPECT_EQ(OpenedLines(scene.host.State().workFolder), scene.host.items);
  EXPECT_EQ(Attributes(scene.Work(L"")), FILE_ATTRIBUTE_DIRECTORY) << "created anew, and empty";
  // Closed: the package can be written again.
  HeldFile writer(scene.Package(), GENERIC_WRITE, 0);
  EXPECT_TRUE(writer.Valid());
}

// The pre-clean still serves a package that holds a name twice: a read-only first copy
// is deleted before the second is written, in a subfolder too.
TEST(ExtractPackage, NameHeldTwiceReplacesAReadOnlyFirstCopy) {
  Scene scene(L"twice");
  scene.Put({Entry("dup.dll", "first", 0x21), Entry("sub/dup.dll", "first", 0x21), Entry("dup.dll", "second"),
             Entry("sub/dup.dll", "second")});
  scene.Extract();
  EXPECT_EQ(OpenedLines(scene.host.State().workFolder), scene.host.items);
  EXPECT_TRUE(scene.host.boxes.empty());
  for (const wchar_t* name : {L"dup.dll", L"sub\\dup.dll"}) {
    EXPECT_EQ(ReadFileBytes(scene.Work(name)), "second") << Narrow(name);
    EXPECT_EQ(Attributes(scene.Work(name)), FILE_ATTRIBUTE_ARCHIVE) << Narrow(name);
  }
}

// A work folder left by an earlier run goes as a whole, read-only files and folders
// included: nothing of it can be mistaken for the package's.
TEST(ExtractPackage, LeftoverWorkFolderIsRemovedAsAWhole) {
  Scene scene(L"leftover");
  scene.Put({Entry("a.dll", "new a"), Entry("sub/b.dll", "new b"), Entry("sub/", "", 0x10)});
  for (const wchar_t* name : {L"a.dll", L"sub\\b.dll", L"old\\deeper\\c.dll"}) {
    WriteFileBytes(scene.Work(name), "old");
    SetAttributes(scene.Work(name), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(Attributes(scene.Work(name)) & FILE_ATTRIBUTE_READONLY);
  }
  WriteFileBytes(scene.Work(L"b.dll"), "not the package's");
  scene.Extract();
  EXPECT_EQ("new a", ReadFileBytes(scene.Work(L"a.dll")));
  EXPECT_EQ("new b", ReadFileBytes(scene.Work(L"sub\\b.dll")));
  EXPECT_FALSE(PathExists(scene.Work(L"b.dll")));
  EXPECT_FALSE(PathExists(scene.Work(L"old")));
  EXPECT_EQ(OpenedLines(scene.host.State().workFolder), scene.host.items);

  // A second run over its own read-only output and existing folders.
  scene.Put({Entry("a.dll", "again", 0x21), Entry("sub/", "", 0x10)});
  scene.Extract();
  scene.Extract();
  EXPECT_EQ("again", ReadFileBytes(scene.Work(L"a.dll")));
}

TEST(ExtractPackage, DamagedPackageRaisesTheZipError) {
  Scene scene(L"damaged");
  WriteFileBytes(scene.Package(), "this is not an archive");
  EXPECT_THROW(scene.Extract(), CZipException);
  EXPECT_TRUE(scene.host.items.empty());

  ziptest::Member bad = Entry("first.dll", "fine");
  ziptest::Member badCrc = Entry("bad.dll", "damaged data");
  badCrc.crc = 1;
  scene.Put({bad, badCrc});
  EXPECT_THROW(scene.Extract(), CZipException);
  EXPECT_EQ("fine", ReadFileBytes(scene.Work(L"first.dll")));
  EXPECT_EQ("damaged data", ReadFileBytes(scene.Work(L"bad.dll")));  // stays, damaged
}

TEST(ExtractPackageDeathTest, NoPackage) {
  Scene scene(L"missing");
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1), kMissingBox);
}

// A ZIP error passes every scope of the extraction; the run turns it into its critical
// error, with nothing logged by the extraction before it.
TEST(ExtractPackageDeathTest, DamagedPackageEndsInTheRunsCriticalError) {
  constexpr char kCritical[] =
      "ERROR BOX: Critical Error occured during installation !\\s* Installation has failed\\.\\s*$";
  {
    Scene scene(L"notzip");
    if (!InChild()) WriteFileBytes(scene.Package(), "this is not an archive");
    EXPECT_EXIT(CInstallRun().Run(scene.host), testing::ExitedWithCode(1), std::string("^") + kCritical);
  }
  {
    // Entries counted twice over one local header: the way a small package declares
    // terabytes.
    Scene scene(L"shared");
    if (!InChild()) {
      ziptest::Built b = ziptest::Build({Entry("a.dll", "data"), Entry("b.dll", "data")});
      b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.local[0]));
      WriteFileBytes(scene.Package(), b.bytes);
    }
    EXPECT_EXIT(CInstallRun().Run(scene.host), testing::ExitedWithCode(1), std::string("^") + kCritical);
    EXPECT_FALSE(PathExists(scene.Work(L"")));
  }
  {
    Scene scene(L"badcrc");
    ziptest::Member bad = Entry("bad.dll", "damaged data");
    bad.crc = 1;
    if (!InChild()) scene.Put({bad});
    EXPECT_EXIT(CInstallRun().Run(scene.host), testing::ExitedWithCode(1),
                std::string("STATUS: Extracting files to:\\s*.*work\\\\\\s*") + kCritical);
    EXPECT_EQ("damaged data", ReadFileBytes(scene.Work(L"bad.dll")));
  }
}

TEST(ExtractPackageDeathTest, FolderNamedLikeThePackage) {
  Scene scene(L"folder");
  if (!InChild()) CreateDirectoryW(scene.Package().c_str(), nullptr);
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              "^ERROR BOX: Access denied\\..*\\s*Installtion has failed\\.\\s*$");
}

TEST(ExtractPackageDeathTest, EncryptedEntryEndsAfterTheEntriesBeforeIt) {
  Scene scene(L"encrypted");
  if (!InChild()) scene.PutFixture("encrypted.zip");
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: Extracting files to:\\s*.*work\\\\\\s*") + kExtractionBox);
  EXPECT_EQ(Lines("plain.txt", 4), ReadFileBytes(scene.Work(L"plain.txt")));
  EXPECT_FALSE(PathExists(scene.Work(L"secret.txt")));
}

TEST(ExtractPackageDeathTest, DotDotEntryIsNotWrittenNorPreCleaned) {
  Scene scene(L"dotdot");
  if (!InChild()) {
    scene.Put({Entry("../outside.dll", "evil")});
    WriteFileBytes(scene.Work(L"..\\outside.dll"), "precious");
  }
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1), kExtractionBox);
  EXPECT_EQ("precious", ReadFileBytes(scene.Work(L"..\\outside.dll")));
}

// Cut at its NUL, the entry's path is the work folder's parent: the pre-clean must not
// try to delete it (that would log the pre-clean failure first), and nothing changes.
TEST(ExtractPackageDeathTest, NameWithNulIsNotWrittenNorPreCleaned) {
  Scene scene(L"nul");
  if (!InChild()) {
    scene.Put({Entry(std::string("..\0\\evil.dll", 12), "evil")});
    WriteFileBytes(scene.Work(L"..\\beside.txt"), "mine");
  }
  const std::wstring around = scene.Work(L"..");
  const auto before = TreeSnapshot(around);
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: Extracting files to:\\s*.*work\\\\\\s*") + kExtractionBox);
  // The work folder itself is made afresh, empty; nothing else around it changes.
  auto after = TreeSnapshot(around);
  EXPECT_EQ(after.erase(L"work"), 1u);
  EXPECT_EQ(before, after);
}

// Any text of the system's as a pattern of the death tests' simple regular expressions:
// letters, digits and blanks stand for themselves, anything else for any character.
std::string AsPattern(const std::wstring& text) {
  std::string pattern;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') break;
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L' ';
    pattern += plain ? static_cast<char>(c) : '.';
  }
  return pattern;
}

// A package that declares more than the work folder's volume has free: refused before
// the first entry, with the system's text for a full disk, and nothing written. The
// entries each declare the largest size a 32-bit field holds, as many as it takes.
TEST(ExtractPackageDeathTest, PackageLargerThanTheFreeSpaceIsRefusedFirst) {
  Scene scene(L"bomb");
  const std::uint64_t kEntrySize = 0xFFFFFFFF;
  // One entry more than needed, so that space freed meanwhile by others does not matter.
  const std::uint64_t entries = GetFreeSpaceForFolder(scene.Work(L"")) / kEntrySize + 2;
  if (entries > 65535) GTEST_SKIP() << "the volume has more free space than a package can declare";
  if (!InChild()) {
    std::vector<ziptest::Member> members;
    for (std::uint64_t i = 0; i < entries; ++i) {
      ziptest::Member m = Entry("f" + std::to_string(i), "x");
      m.method = 0;
      m.size = static_cast<std::uint32_t>(kEntrySize);
      members.push_back(m);
    }
    scene.Put(members);
  }
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: Extracting files to:\\s*.*work\\\\\\s*ERROR BOX: ") +
                  AsPattern(host::SystemErrorText(ERROR_DISK_FULL).value()) + ".*\\s*Installtion has failed\\.\\s*$");
  EXPECT_FALSE(PathExists(scene.Work(L"")));
}

TEST(ExtractPackageDeathTest, LeftoverHeldByAnotherProcess) {
  Scene scene(L"held");
  std::unique_ptr<HeldByOtherProcess> holder;
  if (!InChild()) {
    scene.Put({Entry("a.dll", "new")});
    WriteFileBytes(scene.Work(L"a.dll"), "old");
    holder = std::make_unique<HeldByOtherProcess>(scene.Work(L"a.dll"), FILE_SHARE_READ);
    ASSERT_TRUE(holder->Valid());
  }
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: File: .*\\\\work\\\\a\\.dll COULD NOT DELETE EXISTING FILE IN TEMP DIRECTORY !\\s*"
                          "STATUS: \t.*\\S.*\\s*") +
                  kExtractionBox);
  holder.reset();
  EXPECT_EQ("old", ReadFileBytes(scene.Work(L"a.dll")));
}

// A file of an earlier run's, or a folder, held open by another program (a log viewer,
// a scanner): it cannot be deleted, and stays. It blocks only the names it holds, and
// the support log names it; the status box shows what it always showed.
TEST(ExtractPackage, ALeftoverThatCannotBeDeletedBlocksOnlyTheNamesItHolds) {
  struct Case {
    const char* name;
    std::vector<std::wstring> held;  // below the work folder; a trailing backslash: a folder
    std::vector<std::wstring> stay;  // what the support log names as left behind
  };
  const Case cases[] = {
      {"unrelated files", {L"stale.log", L"old\\deeper\\c.log"},
       {L"stale.log", L"old\\deeper\\c.log", L"old\\deeper", L"old"}},
      // "sub2" begins like the package's "sub" and is another name.
      {"a folder named like one of the package's", {L"sub2\\x.log"}, {L"sub2\\x.log", L"sub2"}},
      // The package's own folder stays for a file held in it, and its entry goes into it.
      {"a file held in a folder the package writes into", {L"sub\\x.log"}, {L"sub\\x.log", L"sub"}},
      {"the work folder itself", {L""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(L"heldaside");
    scene.Put({Entry("a.dll", "new a"), Entry("sub/b.dll", "new b")});
    WriteFileBytes(scene.Work(L"a.dll"), "an earlier run's");  // removable: replaced
    std::vector<std::unique_ptr<HeldByOtherProcess>> holders;
    for (const std::wstring& name : c.held) {
      std::wstring path = scene.Work(name);
      if (name.empty()) path.pop_back();  // the folder, by its name without the backslash
      else WriteFileBytes(path, "held");
      holders.push_back(std::make_unique<HeldByOtherProcess>(path, FILE_SHARE_READ));
      ASSERT_TRUE(holders.back()->Valid());
    }
    scene.Extract();
    EXPECT_EQ(OpenedLines(scene.host.State().workFolder), scene.host.items);
    EXPECT_TRUE(scene.host.boxes.empty());
    EXPECT_EQ(ReadFileBytes(scene.Work(L"a.dll")), "new a");
    EXPECT_EQ(ReadFileBytes(scene.Work(L"sub\\b.dll")), "new b");
    // The kept work folder is a note of its own, first.
    ASSERT_EQ(scene.host.notes.size(), c.stay.size() + 1);
    EXPECT_NE(scene.host.notes[0].find(L"could not be deleted as a whole; it is kept"), std::wstring::npos);
    for (const std::wstring& name : c.stay) {
      const std::wstring named = L": " + scene.Work(name) + L" (";
      EXPECT_EQ(std::count_if(scene.host.notes.begin(), scene.host.notes.end(),
                              [&](const std::wstring& note) { return note.find(named) != std::wstring::npos; }),
                1)
          << Narrow(name);
    }
    for (const std::wstring& name : c.held)
      if (!name.empty()) {
        EXPECT_EQ(ReadFileBytes(scene.Work(name)), "held");
      }
  }
}

// A held leftover at an entry's path, or one that is no plain folder (a file, a link)
// where the package writes below it: the run ends as the pre-clean failure for what
// stays, with the system's reason.
TEST(ExtractPackageDeathTest, ALeftoverInTheWayOfAnEntryEndsTheRunAsThePreClean) {
  struct Case {
    const wchar_t* name;
    const wchar_t* held;  // a file; with `link`, a folder link of that name instead
    std::vector<ziptest::Member> package;
    const char* named;  // the item in the pre-clean line, as a pattern below the work folder
    DWORD error;
    bool link = false;
  };
  const Case cases[] = {
      {L"heldname", L"a.dll", {Entry("a.dll", "new")}, "a\\.dll", ERROR_SHARING_VIOLATION},
      {L"heldasfolder", L"sub", {Entry("a.dll", "new"), Entry("sub/b.dll", "new")}, "sub", ERROR_SHARING_VIOLATION},
      // Wine cannot open a link as itself, so the link stays; an entry below it would be
      // written wherever it leads. Last: where no link can be made, the test ends there.
      {L"linkasfolder", L"sub", {Entry("a.dll", "new"), Entry("sub/b.dll", "new")}, "sub", ERROR_ACCESS_DENIED,
       true},
  };
  for (const Case& c : cases) {
    // A scene of its own per case: a death test's child runs every case's scene again.
    Scene scene(c.name);
    const std::wstring target = scene.Package() + L".target";
    std::unique_ptr<HeldByOtherProcess> holder;
    std::unique_ptr<UnixSymlink> link;
    if (!InChild()) {
      scene.Put(c.package);
      if (c.link) {
        WriteFileBytes(target + L"\\keep.txt", "old");
        CreateDirectoryW(scene.Work(L"").c_str(), nullptr);
        link = std::make_unique<UnixSymlink>(target, scene.Work(c.held));
        if (!link->Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md (mklink /J)";
      } else {
        WriteFileBytes(scene.Work(c.held), "old");
        holder = std::make_unique<HeldByOtherProcess>(scene.Work(c.held), FILE_SHARE_READ);
        ASSERT_TRUE(holder->Valid());
      }
    }
    EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
                std::string("STATUS: File: .*\\\\work\\\\") + c.named +
                    " COULD NOT DELETE EXISTING FILE IN TEMP DIRECTORY !\\s*STATUS: \t" +
                    AsPattern(host::SystemErrorText(c.error).value()) + ".*\\s*" + kExtractionBox);
    holder.reset();
    if (!InChild()) {
      EXPECT_EQ("old", ReadFileBytes(c.link ? target + L"\\keep.txt" : scene.Work(c.held))) << Narrow(c.name);
      EXPECT_FALSE(PathExists(target + L"\\b.dll")) << Narrow(c.name);
    }
  }
}

// The folder that an earlier entry's path made stands where a later entry is a file:
// the pre-clean tries to delete it, as for any name that is there, and cannot.
TEST(ExtractPackageDeathTest, AFileEntryWhereAnEarlierEntryMadeAFolderIsThePreCleanFailure) {
  Scene scene(L"folderthenfile");
  if (!InChild()) scene.Put({Entry("sub/a.dll", "a"), Entry("sub", "a file")});
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: File: .*\\\\work\\\\sub COULD NOT DELETE EXISTING FILE IN TEMP DIRECTORY !\\s*"
                          "STATUS: \t") +
                  AsPattern(host::SystemErrorText(ERROR_ACCESS_DENIED).value()) + ".*\\s*" + kExtractionBox);
  EXPECT_EQ("a", ReadFileBytes(scene.Work(L"sub\\a.dll")));
}

// The free space as the entries will take it, on a small drive of its own (T:, 8 MiB):
// what an earlier run left there is gone first, and a name held twice takes the space of
// one copy at a time.
TEST(ExtractPackage, FreeSpaceIsCountedAsTheEntriesWillTakeIt) {
  if (GetPathKind(L"T:\\") != PathKind::Directory) GTEST_SKIP() << "no T: drive (it needs root to mount)";
  const std::string fiveMiB(5 << 20, 'x');
  Scene scene(L"space", L"T:\\");
  // Half the drive left by an earlier run, and an entry of the same size.
  WriteFileBytes(scene.Work(L"old.bin"), fiveMiB);
  scene.Put({Entry("new.bin", fiveMiB)});
  scene.Extract();
  EXPECT_EQ(ReadFileBytes(scene.Work(L"new.bin")), fiveMiB);
  EXPECT_FALSE(PathExists(scene.Work(L"old.bin")));

  scene.Put({Entry("twice.bin", fiveMiB), Entry("twice.bin", "the later copy")});
  scene.Extract();
  EXPECT_EQ(ReadFileBytes(scene.Work(L"twice.bin")), "the later copy");
  EXPECT_TRUE(scene.host.boxes.empty());
}

// An earlier copy larger than the later one takes its space until it is replaced: the
// most the entries hold at once decides, before anything is written.
TEST(ExtractPackageDeathTest, AnEarlierLargerCopyCountsUntilItIsReplaced) {
  if (GetPathKind(L"T:\\") != PathKind::Directory) GTEST_SKIP() << "no T: drive (it needs root to mount)";
  Scene scene(L"peak", L"T:\\");
  if (!InChild())
    scene.Put({Entry("big.bin", std::string(6 << 20, 'x')), Entry("other.bin", std::string(3 << 20, 'y')),
               Entry("big.bin", "small at last")});
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              std::string("STATUS: Extracting files to:\\s*.*work\\\\\\s*ERROR BOX: ") +
                  AsPattern(host::SystemErrorText(ERROR_DISK_FULL).value()) + ".*\\s*Installtion has failed\\.\\s*$");
  EXPECT_FALSE(PathExists(scene.Work(L"big.bin")));
}

TEST(ExtractPackageDeathTest, TargetThatCannotBeCreatedIsAFileError) {
  Scene scene(L"filerror");
  if (!InChild()) {
    // A file where the entry's folder must go: the folder cannot be made, so neither
    // can the file.
    scene.Put({Entry("sub", "in the way"), Entry("sub/a.dll", "x")});
  }
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              "ERROR BOX: .*\\s*Installtion has failed\\.\\s*$");
}

}  // namespace

namespace {

// A work folder planted as a link by a process of the same user: the run ends as a file
// error before it has deleted or written anything, there or at the link's target.
TEST(ExtractPackageDeathTest, WorkFolderThatIsALinkEndsTheRunUntouched) {
  Scene scene(L"worklink");
  const std::wstring target = scene.Package() + L".target";
  std::unique_ptr<UnixSymlink> link;
  if (!InChild()) {
    scene.Put({Entry("a.dll", "new")});
    WriteFileBytes(target + L"\\a.dll", "precious");
    link = std::make_unique<UnixSymlink>(target, scene.Work(L"").substr(0, scene.Work(L"").size() - 1));
    if (!link->Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md (mklink /J)";
  }
  EXPECT_EXIT(scene.Extract(), testing::ExitedWithCode(1),
              "ERROR BOX: Access denied\\. \\(.*\\\\work\\)\\s*Installtion has failed\\.\\s*$");
  EXPECT_EQ(ReadFileBytes(target + L"\\a.dll"), "precious");
}

}  // namespace
