#include "host/file.h"
#include "host/probe.h"
#include "host/system.h"
#include "host/zip_win.h"
#include "install/file_replacement.h"

#include <aclapi.h>
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

using namespace testing_support;

namespace {

constexpr char kNew[] = "new file";
constexpr char kOld[] = "old file";

// A work folder with the new files, and a product folder with the old ones.
struct Scene {
  ScopedTempFolder root;
  RecordingHost host;
  std::wstring work = root / L"work\\";
  std::wstring product = root / L"product";

  Scene() {
    CreateDirectoryW(work.c_str(), nullptr);
    CreateDirectoryW(product.c_str(), nullptr);
    host.State().workFolder = work;
  }
  std::wstring Old(const std::wstring& name) const { return product + L"\\" + name; }
  std::wstring New(const std::wstring& name) const { return work + name; }
  // The backups beside the old files, in the product folder and its subfolder.
  std::vector<std::wstring> Backups() const {
    std::vector<std::wstring> found;
    for (const std::wstring& folder : {product, product + L"\\sub"}) {
      WIN32_FIND_DATAW data{};
      HANDLE find = FindFirstFileW((folder + L"\\~*" + kBackupSuffix).c_str(), &data);
      if (find == INVALID_HANDLE_VALUE) continue;
      do found.push_back(folder + L"\\" + data.cFileName);
      while (FindNextFileW(find, &data));
      FindClose(find);
    }
    return found;
  }
};

void ExpectReadOnlyWithSampleTime(const std::wstring& path) {
  EXPECT_TRUE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
  const FILETIME time = LastWriteTime(path), sample = SampleFileTime();
  EXPECT_EQ(CompareFileTime(&time, &sample), 0);
}

std::wstring FileErrorText(DWORD code, const std::wstring& path) {
  return L"\t" + CFileException(code, path).ErrorMessage();
}

std::wstring MoveErrorText(DWORD code) {
  return L"\t" + host::SystemErrorText(code).value();
}

struct Case {
  const char* name;
  std::function<void(Scene&)> arrange;  // may keep something alive in `hold`
  std::wstring fileName;
  std::function<std::wstring(const Scene&)> destination;
  bool result;
  std::function<std::vector<std::wstring>(const Scene&)> items;
  std::function<void(const Scene&)> check;
  bool backupStays = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<HeldByOtherProcess> g_hold;

const Case kCases[] = {
    {"no old file",
     [](Scene& s) { WriteFileBytes(s.New(L"a.dll"), kNew); },
     L"a.dll", [](const Scene& s) { return s.product + L"\\"; }, true,
     [](const Scene&) { return std::vector<std::wstring>{L"File: a.dll successful updated !"}; },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
       EXPECT_FALSE(PathExists(s.New(L"a.dll")));
     }},
    {"read-only old file, read-only new file keeps its own attributes",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       SetAttributes(s.Old(L"a.dll"), FILE_ATTRIBUTE_READONLY);
       WriteFileBytes(s.New(L"a.dll"), kNew);
       SetLastWriteTime(s.New(L"a.dll"), SampleFileTime());
       SetAttributes(s.New(L"a.dll"), FILE_ATTRIBUTE_READONLY);
     },
     L"a.dll", [](const Scene& s) { return s.product + L"\\"; }, true,
     [](const Scene&) { return std::vector<std::wstring>{L"File: a.dll successful updated !"}; },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
       ExpectReadOnlyWithSampleTime(s.Old(L"a.dll"));
     }},
    {"old file held open by another process",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       WriteFileBytes(s.New(L"a.dll"), kNew);
       g_hold = std::make_unique<HeldByOtherProcess>(s.Old(L"a.dll"), 0);
       ASSERT_TRUE(g_hold->Valid());
     },
     L"a.dll", [](const Scene& s) { return s.product + L"\\"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{L"File: a.dll OLD FILE COULD NOT BE DELETED !",
                                        FileErrorText(ERROR_SHARING_VIOLATION, s.Old(L"a.dll"))};
     },
     [](const Scene& s) {
       g_hold.reset();
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kOld);
       EXPECT_EQ(ReadFileBytes(s.New(L"a.dll")), kNew);
     }},
    {"a folder at the destination path",
     [](Scene& s) {
       CreateDirectoryW(s.Old(L"a.dll").c_str(), nullptr);
       WriteFileBytes(s.New(L"a.dll"), kNew);
     },
     L"a.dll", [](const Scene& s) { return s.product + L"\\"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{L"File: a.dll OLD FILE COULD NOT BE DELETED !",
                                        FileErrorText(ERROR_ACCESS_DENIED, s.Old(L"a.dll"))};
     },
     [](const Scene& s) {
       EXPECT_EQ(GetPathKind(s.Old(L"a.dll")), PathKind::Directory);
       EXPECT_TRUE(PathExists(s.New(L"a.dll")));
     }},
    {"destination folder missing: not created",
     [](Scene& s) { WriteFileBytes(s.New(L"a.dll"), kNew); },
     L"a.dll", [](const Scene& s) { return s.product + L"\\missing\\"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.product + L"\\missing\\a.dll COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_PATH_NOT_FOUND)};
     },
     [](const Scene& s) {
       EXPECT_FALSE(PathExists(s.product + L"\\missing"));
       EXPECT_TRUE(PathExists(s.New(L"a.dll")));
     }},
    {"destination folder ending in several backslashes",
     [](Scene& s) { WriteFileBytes(s.New(L"a.dll"), kNew); },
     L"a.dll", [](const Scene& s) { return s.product + L"\\missing\\\\\\"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.product + L"\\missing\\a.dll COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_PATH_NOT_FOUND)};
     },
     nullptr},
    {"file name holding a relative path",
     [](Scene& s) {
       WriteFileBytes(s.New(L"sub\\a.dll"), kNew);
       WriteFileBytes(s.Old(L"sub\\a.dll"), kOld);
     },
     L"sub\\a.dll", [](const Scene& s) { return s.product + L"\\\\"; }, true,
     [](const Scene&) { return std::vector<std::wstring>{L"File: sub\\a.dll successful updated !"}; },
     [](const Scene& s) { EXPECT_EQ(ReadFileBytes(s.Old(L"sub\\a.dll")), kNew); }},
    {"empty command line: the drive root cannot be removed",
     nullptr, L"", [](const Scene&) { return std::wstring(L"\\"); }, false,
     [](const Scene&) {
       return std::vector<std::wstring>{L"File:  OLD FILE COULD NOT BE DELETED !",
                                        FileErrorText(ERROR_ACCESS_DENIED, L"\\")};
     },
     nullptr},
    {"empty file name with nothing at the destination: the work folder is not moved",
     nullptr, L"", [](const Scene& s) { return s.product + L"\\missing"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.work + L" -> " + s.product + L"\\missing\\ COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_INVALID_NAME)};
     },
     [](const Scene& s) { EXPECT_EQ(GetPathKind(s.work), PathKind::Directory); }},
    {"a folder as source: moved with what it holds",
     [](Scene& s) { WriteFileBytes(s.New(L"Plugins\\Sub\\b.dll"), kNew); },
     L"Plugins", [](const Scene& s) { return s.product; }, true,
     [](const Scene&) { return std::vector<std::wstring>{L"File: Plugins successful updated !"}; },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"Plugins\\Sub\\b.dll")), kNew);
       EXPECT_FALSE(PathExists(s.New(L"Plugins")));
     }},
    // What a user added to the folder since the first run must not go.
    {"a folder source over the folder an earlier run put there: the removal fails, nothing is touched",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"Plugins\\added.dll"), kOld);
       WriteFileBytes(s.New(L"Plugins\\Sub\\b.dll"), kNew);
     },
     L"Plugins", [](const Scene& s) { return s.product; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{L"File: Plugins OLD FILE COULD NOT BE DELETED !",
                                        FileErrorText(ERROR_ACCESS_DENIED, s.Old(L"Plugins"))};
     },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"Plugins\\added.dll")), kOld);
       EXPECT_FALSE(PathExists(s.Old(L"Plugins\\Sub")));
       EXPECT_EQ(ReadFileBytes(s.New(L"Plugins\\Sub\\b.dll")), kNew);
       EXPECT_EQ(TreeSnapshot(s.product).size(), 2u) << "Plugins and its added.dll, no folder put aside";
     }},
    // The system's path rules drop a trailing blank or dot of the last component, on
    // both sides of the move; a blank inside a name stays.
    {"a file name with trailing blanks and dots: the file without them is replaced",
     [](Scene& s) {
       WriteFileBytes(s.New(L"my render.dll"), kNew);
       WriteFileBytes(s.Old(L"my render.dll"), kOld);
     },
     L"my render.dll .", [](const Scene& s) { return s.product; }, true,
     [](const Scene&) { return std::vector<std::wstring>{L"File: my render.dll . successful updated !"}; },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"my render.dll")), kNew);
       EXPECT_EQ(TreeSnapshot(s.product).size(), 1u);
     }},
    // An inner component keeps its blanks, as on the way to the file the system sees
    // them: "sub " is another folder than "sub", which does not exist.
    {"a destination folder ending in a blank is not the folder without it",
     [](Scene& s) {
       WriteFileBytes(s.New(L"a.dll"), kNew);
       WriteFileBytes(s.Old(L"sub\\a.dll"), kOld);
     },
     L"a.dll", [](const Scene& s) { return s.product + L"\\sub \\"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.product + L"\\sub \\a.dll COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_PATH_NOT_FOUND)};
     },
     [](const Scene& s) { EXPECT_EQ(ReadFileBytes(s.Old(L"sub\\a.dll")), kOld); }},
    {"a name that leads back to the work folder: refused as an invalid name, nothing moved",
     [](Scene& s) { CreateDirectoryW(s.New(L"Bin").c_str(), nullptr); },
     L"Bin\\..", [](const Scene& s) { return s.product + L"\\missing"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"Bin\\..") + L" -> " + s.Old(L"missing\\Bin\\..") + L" COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_INVALID_NAME)};
     },
     [](const Scene& s) {
       EXPECT_EQ(GetPathKind(s.work), PathKind::Directory);
       EXPECT_EQ(GetPathKind(s.Old(L"missing")), PathKind::None);
     }},
    {"source missing: the removed old file is put back as it was",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       SetLastWriteTime(s.Old(L"a.dll"), SampleFileTime());
       SetAttributes(s.Old(L"a.dll"), FILE_ATTRIBUTE_READONLY);
     },
     L"a.dll", [](const Scene& s) { return s.product; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.Old(L"a.dll") + L" COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_FILE_NOT_FOUND)};
     },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kOld);
       ExpectReadOnlyWithSampleTime(s.Old(L"a.dll"));
     }},
    // A scanner holds files open with delete sharing: the removal only marks the old
    // file, whose name stays until the scanner lets go, so neither the move nor the
    // restore can take the name. The backup is then the only copy and must stay.
    {"old file held open with delete sharing: the restore fails and the backup stays",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       g_hold = std::make_unique<HeldByOtherProcess>(s.Old(L"a.dll"), FILE_SHARE_WRITE | FILE_SHARE_DELETE);
       ASSERT_TRUE(g_hold->Valid());
     },
     L"a.dll", [](const Scene& s) { return s.product; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.Old(L"a.dll") + L" COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_FILE_NOT_FOUND)};
     },
     [](const Scene& s) {
       g_hold.reset();
       const std::vector<std::wstring> backups = s.Backups();
       ASSERT_EQ(backups.size(), 1u);
       EXPECT_EQ(ReadFileBytes(backups[0]), kOld);
     },
     true},
    // Moving the file onto its own name would report success for a file that the end of
    // the run deletes with the work folder.
    {"destination is the work folder: the file is not moved onto itself",
     [](Scene& s) { WriteFileBytes(s.New(L"a.dll"), kNew); },
     L"a.dll", [](const Scene& s) { return s.work; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{
           L"File: " + s.New(L"a.dll") + L" -> " + s.New(L"a.dll") + L" COULD NOT BE REPLACED !",
           MoveErrorText(ERROR_FILE_NOT_FOUND)};
     },
     [](const Scene& s) { EXPECT_EQ(ReadFileBytes(s.New(L"a.dll")), kNew); }},
    {"file names that leave the work folder: nothing is removed",
     [](Scene& s) {
       WriteFileBytes(s.Old(L"a.dll"), kOld);
       WriteFileBytes(s.root / L"a.dll", kOld);
     },
     L"..\\a.dll", [](const Scene& s) { return s.product + L"\\sub"; }, false,
     [](const Scene& s) {
       return std::vector<std::wstring>{L"File: " + s.New(L"..\\a.dll") + L" -> " + s.product +
                                            L"\\sub\\..\\a.dll COULD NOT BE REPLACED !",
                                        MoveErrorText(ERROR_INVALID_NAME)};
     },
     [](const Scene& s) {
       EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kOld);
       EXPECT_EQ(ReadFileBytes(s.root / L"a.dll"), kOld);
     }},
};

// Each case twice: by name alone, and as the run does it, with the new file taken
// through the held work folder (checked, and renamed through the checked handle).
class FileReplacement : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(FileReplacement, LogsItsItemsAndLeavesTheFilesAsExpected) {
  const auto& [c, held] = GetParam();
  Scene scene;
  CWorkFolder work;
  if (held) work.Prepare(scene.work);
  if (c.arrange) c.arrange(scene);
  ASSERT_FALSE(HasFatalFailure());
  const std::wstring destination = c.destination(scene);
  bool oldFileGone = true;
  EXPECT_EQ(ReplaceDestinationFile(scene.host, c.fileName, destination, held ? &work : nullptr, &oldFileGone),
            c.result);
  EXPECT_EQ(scene.host.items, c.items(scene));
  // For the exit code: no case leaves the old file's name gone (a failed restore leaves
  // it to the scanner that holds it).
  EXPECT_FALSE(oldFileGone);
  if (c.check) c.check(scene);
  g_hold.reset();
  EXPECT_EQ(scene.Backups().size(), c.backupStays ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacement, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& param) {
                           return ScenarioTestName(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_held" : "_by_name");
                         });

}  // namespace

namespace {

// A folder that a planted link leads to, with a file that must stay as it is.
struct LinkTarget {
  explicit LinkTarget(const Scene& s) : folder(s.root / L"target") { WriteFileBytes(folder + L"\\a.dll", kOld); }
  std::wstring folder;
};

TEST(FileReplacementLinks, ADestinationReachedThroughALinkIsNotTouched) {
  struct Row {
    const wchar_t* link;         // below the product folder
    const wchar_t* destination;  // below the product folder
  };
  for (const Row& c : {Row{L"link", L"link\\"}, Row{L"link", L"link\\sub\\"}}) {
    Scene s;
    LinkTarget target(s);
    CreateDirectoryW((target.folder + L"\\sub").c_str(), nullptr);
    WriteFileBytes(target.folder + L"\\sub\\a.dll", kOld);
    WriteFileBytes(s.New(L"a.dll"), kNew);
    UnixSymlink link(target.folder, s.Old(c.link));
    if (!link.Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md (mklink /J)";
    EXPECT_FALSE(ReplaceDestinationFile(s.host, L"a.dll", s.Old(c.destination)));
    EXPECT_EQ(s.host.items, (std::vector<std::wstring>{L"File: a.dll OLD FILE COULD NOT BE DELETED !",
                                                       FileErrorText(ERROR_ACCESS_DENIED, s.Old(c.link))}));
    EXPECT_EQ(ReadFileBytes(target.folder + L"\\a.dll"), kOld);
    EXPECT_EQ(ReadFileBytes(target.folder + L"\\sub\\a.dll"), kOld);
    EXPECT_EQ(ReadFileBytes(s.New(L"a.dll")), kNew);
  }
}

// A substituted drive or a mapped folder is the user's arrangement, not a planted link.
TEST(FileReplacementLinks, ADestinationOnADriveLetterMappedToAFolderIsReplaced) {
  Scene s;
  WriteFileBytes(s.Old(L"a.dll"), kOld);
  WriteFileBytes(s.New(L"a.dll"), kNew);
  MappedDrive drive(L'Q', s.product);
  if (!drive.Valid()) GTEST_SKIP() << "needs Wine; on Windows: subst Q: <folder>";
  EXPECT_TRUE(ReplaceDestinationFile(s.host, L"a.dll", L"Q:\\"));
  EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
}

// The new file is taken from the work folder only: a same-user process that swapped it
// for a link after the extraction gets nothing moved, and the old file is back; whether
// or not the file's identity was noted where it was written, and a file that was not
// swapped is taken by that identity.
TEST(FileReplacementLinks, ASourceSwappedForALinkIsNotMoved) {
  struct Row {
    const char* name;
    bool noted;    // the file written through the writer, its identity noted
    bool swapped;  // then swapped for a link to a file outside
  };
  for (const Row& c : {Row{"noted, not swapped", true, false}, Row{"noted, swapped", true, true},
                       Row{"not noted, swapped", false, true}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    LinkTarget target(s);
    WriteFileBytes(s.Old(L"a.dll"), kOld);
    CWorkFolder work;
    work.Prepare(s.work);
    if (c.noted) {
      host::WinEntryWriter writer(work.Held());
      std::unique_ptr<zip::IEntryFile> file = writer.CreateOrTruncate(s.New(L"a.dll"));
      file->Write(kNew, std::strlen(kNew));
      file->Close();
      work.Own().NoteWritten(host::PathKey(s.New(L"a.dll")), false, writer.TakeWrittenIdentity());
      ASSERT_NE(work.Own().WrittenIdentity(host::PathKey(s.New(L"a.dll"))), nullptr);
    }
    if (!c.swapped) {
      EXPECT_TRUE(ReplaceDestinationFile(s.host, L"a.dll", s.product, &work));
      EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew);
      continue;
    }
    if (c.noted) DeleteFileW(s.New(L"a.dll").c_str());
    UnixSymlink swapped(target.folder + L"\\a.dll", s.New(L"a.dll"));
    if (!swapped.Valid()) GTEST_SKIP() << "needs Wine";
    EXPECT_FALSE(ReplaceDestinationFile(s.host, L"a.dll", s.product, &work));
    EXPECT_EQ(s.host.items, (std::vector<std::wstring>{L"File: " + s.New(L"a.dll") + L" -> " + s.Old(L"a.dll") +
                                                           L" COULD NOT BE REPLACED !",
                                                       MoveErrorText(ERROR_ACCESS_DENIED)}));
    EXPECT_EQ(ReadFileBytes(target.folder + L"\\a.dll"), kOld);
    EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kOld);
  }
}

// Wine derives a file's DACL from its Unix permission bits and keeps neither the
// protected flag nor inherited entries, so there the reset shows only as a file that
// can still be read (Wine's own inheritance sometimes left it with no entry at all) and
// keeps its attributes (the read-only case above). Windows shows the DACL.
TEST(FileReplacementRights, TheInstalledFileInheritsFromItsNewFolder) {
  Scene s;
  WriteFileBytes(s.New(L"a.dll"), kNew);
  ASSERT_TRUE(ReplaceDestinationFile(s.host, L"a.dll", s.product));
  EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), kNew) << "a DACL that hands nothing down must not lock the file";
  const DaclOf read = ReadDacl(s.Old(L"a.dll"));
  ASSERT_TRUE(read.descriptor) << GetLastError();
  const PACL dacl = read.dacl;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(read.descriptor.Get(), &control, &revision));
  if (!RunningUnderWine()) {
    EXPECT_FALSE(control & SE_DACL_PROTECTED);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      EXPECT_TRUE(ace->AceFlags & INHERITED_ACE) << "entry " << i << " is the file's own";
    }
  }
}

}  // namespace

namespace {

// Hidden backups and copies that earlier runs left for a name can never be put back
// once the name holds a new file. Those of other names, files that only look alike, and
// all of them after a command that failed stay.
// Backups and copies an earlier run left for the name go before this run makes its own,
// whether the command then succeeds or fails, so that they never take its room.
TEST(FileReplacementLeftovers, EarlierRunsBackupsOfThatNameGoFirstAndOnlyThose) {
  const std::vector<std::wstring> ofTheName = {L"~a.dll.1.PatchSetupBackup", L"~A.DLL.12.PatchSetupBackup",
                                               L"~a.dll.3.PatchSetupCopy"};
  const std::vector<std::wstring> others = {L"~b.dll.1.PatchSetupBackup", L"~a.dll.x.PatchSetupBackup",
                                            L"~a.dll.1.PatchSetupBackup.txt", L"a.dll.1.PatchSetupBackup",
                                            L"~a.dll.1.PatchSetupBackup.dir"};
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "success" : "failure");
    Scene s;
    WriteFileBytes(s.Old(L"a.dll"), kOld);
    WriteFileBytes(s.New(L"a.dll"), kNew);
    for (const std::wstring& name : ofTheName) {
      WriteFileBytes(s.Old(name), "earlier");
      SetAttributes(s.Old(name), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    }
    for (const std::wstring& name : others) WriteFileBytes(s.Old(name), "other");
    CreateDirectoryW(s.Old(L"~a.dll.2.PatchSetupBackup").c_str(), nullptr);  // no file of ours
    std::unique_ptr<HeldByOtherProcess> hold;
    if (!succeeds) {
      hold = std::make_unique<HeldByOtherProcess>(s.Old(L"a.dll"), 0);
      ASSERT_TRUE(hold->Valid());
    }
    EXPECT_EQ(ReplaceDestinationFile(s.host, L"a.dll", s.product), succeeds);
    hold.reset();
    for (const std::wstring& name : ofTheName) EXPECT_FALSE(PathExists(s.Old(name))) << Narrow(name);
    EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), succeeds ? kNew : kOld);
    for (const std::wstring& name : others) EXPECT_TRUE(PathExists(s.Old(name))) << Narrow(name);
    EXPECT_TRUE(PathExists(s.Old(L"~a.dll.2.PatchSetupBackup")));
  }
}

// A name whose file exists only as an earlier run's backup (that run was cut off between
// the removal and the move) gets the last backup's content back before anything else,
// whether the command then succeeds or fails; the older backups go.
TEST(FileReplacementLeftovers, ANameLeftWithoutItsFileGetsItsBackupBackFirst) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "success" : "failure");
    Scene s;
    WriteFileBytes(s.Old(L"~a.dll.1.PatchSetupBackup"), "older");
    WriteFileBytes(s.Old(L"~a.dll.3.PatchSetupBackup"), kOld);
    SetAttributes(s.Old(L"~a.dll.3.PatchSetupBackup"), FILE_ATTRIBUTE_HIDDEN);
    // Without the new file the move fails: the name still holds the old content then.
    if (succeeds) WriteFileBytes(s.New(L"a.dll"), kNew);
    EXPECT_EQ(ReplaceDestinationFile(s.host, L"a.dll", s.product), succeeds);
    ASSERT_TRUE(PathExists(s.Old(L"a.dll")));
    EXPECT_EQ(ReadFileBytes(s.Old(L"a.dll")), succeeds ? kNew : kOld);
    if (!succeeds) EXPECT_EQ(Attributes(s.Old(L"a.dll")) & FILE_ATTRIBUTE_HIDDEN, 0u);
    for (const wchar_t* name : {L"~a.dll.1.PatchSetupBackup", L"~a.dll.3.PatchSetupBackup"})
      EXPECT_FALSE(PathExists(s.Old(name))) << Narrow(name);
  }
}

// A folder moved out of the work folder brings the work folder's protected rights (the
// run's account only); it and everything in it must take the product folder's instead.
// Wine derives DACLs from permission bits, so there it shows only as files the product
// can still read; Windows shows every entry inherited (docs/security.md: icacls /t).
TEST(FileReplacementRights, AMovedFolderInheritsAsAWholeTree) {
  Scene s;
  CWorkFolder work;
  work.Prepare(s.work);
  WriteFileBytes(s.New(L"Plugins\\Sub\\b.dll"), kNew);
  WriteFileBytes(s.New(L"Plugins\\c.dll"), kNew);
  SetAttributes(s.New(L"Plugins\\c.dll"), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(ReplaceDestinationFile(s.host, L"Plugins", s.product, &work));
  EXPECT_TRUE(Attributes(s.Old(L"Plugins\\c.dll")) & FILE_ATTRIBUTE_READONLY);
  for (const wchar_t* item : {L"Plugins", L"Plugins\\Sub", L"Plugins\\Sub\\b.dll", L"Plugins\\c.dll"}) {
    SCOPED_TRACE(Narrow(item));
    const DaclOf read = ReadDacl(s.Old(item));
    ASSERT_TRUE(read.descriptor) << GetLastError();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(read.descriptor.Get(), &control, &revision));
    if (RunningUnderWine()) continue;
    EXPECT_FALSE(control & SE_DACL_PROTECTED);
    for (DWORD i = 0; read.dacl && i < read.dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      ASSERT_TRUE(GetAce(read.dacl, i, reinterpret_cast<void**>(&ace)));
      EXPECT_TRUE(ace->AceFlags & INHERITED_ACE) << "entry " << i << " is the item's own";
    }
  }
  EXPECT_EQ(ReadFileBytes(s.Old(L"Plugins\\Sub\\b.dll")), kNew);
  EXPECT_EQ(ReadFileBytes(s.Old(L"Plugins\\c.dll")), kNew);
}

}  // namespace
