// The work folder under Wine: where it lies, and how the run takes it over from
// whatever an unelevated process of the same user may have put there.
#include "install/work_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "host/security.h"
#include "host/zip_win.h"
#include "test_support.h"

using namespace testing_support;

namespace {

TEST(WorkFolder, IsBelowTheTemporaryFolderWithExactlyOneTrailingBackslash) {
  struct Case {
    std::optional<std::wstring> temp;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\ann\\AppData\\Local\\Temp\\", L"C:\\Users\\ann\\AppData\\Local\\Temp\\PelvaroPatch\\"},
      {L"D:\\tmp", L"D:\\tmp\\PelvaroPatch\\"},
      {L"C:\\", L"C:\\PelvaroPatch\\"},
      {std::nullopt, L"C:\\temp\\PelvaroPatch\\"},
  };
  for (const Case& c : cases) {
    const std::wstring folder = WorkFolderFrom(c.temp);
    EXPECT_EQ(folder, c.expected);
    EXPECT_NE(folder.substr(folder.size() - 2), L"\\\\");
  }
}

TEST(SystemDrive, IsTheFirstTwoCharactersOrTheFallbackWithBackslash) {
  EXPECT_EQ(SystemDriveFrom(L"C:\\Windows\\system32\\spool\\drivers\\color"), L"C:");
  EXPECT_EQ(SystemDriveFrom(L"\\\\server\\share\\color"), L"\\\\");  // whatever they are
  EXPECT_EQ(SystemDriveFrom(std::nullopt), L"C:\\");
}

TEST(SystemDrive, TheQueriesAnswerOnThisMachine) {
  EXPECT_EQ(QuerySystemDrive().size(), 2u) << "the colour folder is readable here";
  const std::wstring work = QueryWorkFolder();
  EXPECT_TRUE(work.ends_with(L"\\PelvaroPatch\\"));
  EXPECT_NE(work, L"C:\\temp\\PelvaroPatch\\") << "the temporary folder is readable here";
}

// A folder outside the work folder that a planted link points at, with a file whose
// bytes must come through every test unchanged.
struct Target {
  explicit Target(const ScopedTempFolder& root) : folder(root / L"target") {
    WriteFileBytes(folder + L"\\precious.dll", "precious");
    SetAttributes(folder + L"\\precious.dll", FILE_ATTRIBUTE_READONLY);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFileBytes(folder + L"\\precious.dll"), "precious");
    EXPECT_TRUE(Attributes(folder + L"\\precious.dll") & FILE_ATTRIBUTE_READONLY);
  }
  std::wstring folder;
};

TEST(WorkFolderLinks, AWorkFolderOrAFolderAboveItThatIsALinkIsRefusedUntouched) {
  struct Case {
    const wchar_t* link;  // below the scene's root
    const wchar_t* work;  // the work folder, below the scene's root
  };
  const Case cases[] = {{L"PelvaroPatch", L"PelvaroPatch\\"}, {L"above", L"above\\PelvaroPatch\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.work));
    ScopedTempFolder root;
    Target target(root);
    CreateDirectoryW((target.folder + L"\\PelvaroPatch").c_str(), nullptr);
    UnixSymlink link(target.folder, root / c.link);
    if (!link.Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md (mklink /J)";
    ASSERT_TRUE(Attributes(root / c.link) & FILE_ATTRIBUTE_REPARSE_POINT);
    CWorkFolder work;
    try {
      work.Prepare(root / c.work);
      ADD_FAILURE() << "a link on the way was taken";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.OsError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(e.Path(), root / c.link);
    }
    EXPECT_EQ(work.Held(), nullptr);
    target.ExpectUntouched();
    EXPECT_TRUE(PathExists(target.folder + L"\\PelvaroPatch"));
  }
}

// Windows deletes a link as a link. Wine follows every symbolic link it opens, so there
// the link cannot be removed without touching its target: it stays, named, and the rest
// of the leftover goes.
TEST(WorkFolderLinks, LinksInsideALeftoverNeverCostTheirTargets) {
  ScopedTempFolder root;
  Target target(root);
  const std::wstring work = root / L"PelvaroPatch";
  WriteFileBytes(work + L"\\old.dll", "old");
  UnixSymlink folderLink(target.folder, work + L"\\folder-link");
  UnixSymlink fileLink(target.folder + L"\\precious.dll", work + L"\\file-link.dll");
  if (!folderLink.Valid() || !fileLink.Valid()) GTEST_SKIP() << "needs Wine; on Windows see docs/security.md";
  CWorkFolder folder;
  folder.Prepare(work + L"\\");
  ASSERT_NE(folder.Held(), nullptr);
  EXPECT_FALSE(PathExists(work + L"\\old.dll"));
  std::vector<std::wstring> stayed;
  for (const host::ItemThatStays& item : folder.LeftBehind().Items()) stayed.push_back(item.path);
  std::sort(stayed.begin(), stayed.end());
  if (RunningUnderWine())
    EXPECT_EQ(stayed, (std::vector<std::wstring>{work + L"\\file-link.dll", work + L"\\folder-link"}));
  else
    EXPECT_TRUE(stayed.empty());
  target.ExpectUntouched();
}

TEST(WorkFolderHeld, CannotBeRenamedAwayWhileHeldAndTakesNothingThroughALink) {
  ScopedTempFolder root;
  Target target(root);
  const std::wstring path = root / L"PelvaroPatch";
  {
    CWorkFolder work;
    work.Prepare(path + L"\\");
    ASSERT_NE(work.Held(), nullptr);
    EXPECT_FALSE(MoveFileW(path.c_str(), (root / L"away").c_str()));

    // An entry's file: through a planted link it fails before its target loses a byte.
    UnixSymlink planted(target.folder + L"\\precious.dll", path + L"\\a.dll");
    if (planted.Valid()) {
      SetAttributes(target.folder + L"\\precious.dll", FILE_ATTRIBUTE_NORMAL);
      host::WinEntryWriter writer(work.Held());
      EXPECT_THROW(writer.CreateOrTruncate(path + L"\\a.dll"), CFileException);
      EXPECT_EQ(ReadFileBytes(target.folder + L"\\precious.dll"), "precious");
    }
    // A new name is made where CreateFileW would make it, and the file made is the one
    // whose identity the writer gives.
    struct Row {
      const wchar_t* entry;
      const wchar_t* file;
    };
    for (const Row& c : {Row{L"b.dll", L"b.dll"}, Row{L"c.dll. ", L"c.dll"}, Row{L"Sub\\d.dll", L"Sub\\d.dll"}}) {
      CreateDirectoryW((path + L"\\Sub").c_str(), nullptr);
      host::WinEntryWriter writer(work.Held());
      std::unique_ptr<zip::IEntryFile> file = writer.CreateOrTruncate(path + L"\\" + c.entry);
      file->Write("b", 1);
      file->Close();
      EXPECT_EQ(ReadFileBytes(path + L"\\" + c.file), "b") << c.entry;
      const host::UniqueFile written(CreateFileW((path + L"\\" + c.file).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(written) << c.entry;
      const host::FileIdentity identity = writer.TakeWrittenIdentity();
      EXPECT_TRUE(identity.known) << c.entry;
      EXPECT_TRUE(identity == work.Held()->IdentityInside(written.Get())) << c.entry;
      EXPECT_FALSE(writer.TakeWrittenIdentity().known) << "given once";
    }
  }
  EXPECT_TRUE(MoveFileW(path.c_str(), (root / L"away").c_str())) << "let go when the object went";
}

// GetTempPathW gives 8.3 names for a long user name; the final paths that are compared
// must not make every run fail then.
TEST(WorkFolderHeld, ATemporaryFolderGivenWithAShortNameIsTheSameFolder) {
  ScopedTempFolder root;
  const std::wstring longFolder = root / L"A rather long folder name";
  CreateDirectoryW(longFolder.c_str(), nullptr);
  wchar_t shortName[MAX_PATH + 1] = {};
  ASSERT_TRUE(GetShortPathNameW(longFolder.c_str(), shortName, MAX_PATH));
  ASSERT_NE(std::wstring(shortName), longFolder) << "the fixture needs an 8.3 name";
  CWorkFolder work;
  work.Prepare(std::wstring(shortName) + L"\\PelvaroPatch\\");
  const std::wstring file = std::wstring(shortName) + L"\\PelvaroPatch\\Patch.txt";
  WriteFileBytes(file, "x");
  HeldFile opened(file, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(opened.Valid());
  const host::UniqueFile handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(handle);
  EXPECT_NO_THROW(work.CheckInside(handle.Get(), file));
}

// The DACL as SDDL text, empty (and a failure) where it cannot be converted.
std::wstring DaclText(const DaclOf& read) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(read.descriptor.Get(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr)) {
    ADD_FAILURE() << "the DACL cannot be read as text";
    return {};
  }
  const host::UniqueLocal owned(text);
  return text;
}

// Wine keeps a file's rights as Unix permission bits: it maps the DACL it is given onto
// them and derives the DACL it reports from them, so the protected flag and the
// administrators' entry do not come back there. What it does keep: nobody else.
TEST(WorkFolderHeld, OnlyTheRunsOwnAccountMayEnter) {
  ScopedTempFolder root;
  const std::wstring path = root / L"PelvaroPatch";
  CWorkFolder work;
  work.Prepare(path + L"\\");
  const DaclOf read = ReadDacl(path);
  ASSERT_TRUE(read.descriptor);
  const std::wstring sddl = DaclText(read);
  for (const wchar_t* everyone : {L";WD)", L";BU)", L";AU)"}) EXPECT_EQ(sddl.find(everyone), std::wstring::npos) << Narrow(sddl);
  if (!RunningUnderWine()) {
    EXPECT_EQ(sddl, host::RunFolderSddl());
  }
}

// Who may own a work folder that the run keeps because something in it stayed: the
// run's own accounts, and the user only where the run's own folders are the user's too.
TEST(WorkFolderTakeOver, TrustsOnlyOwnersThatCannotTakeTheFolderBack) {
  const auto sid = [](const wchar_t* text) {
    PSID raw = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &raw)) << Narrow(text);
    const host::UniqueLocal owned(raw);
    const BYTE* bytes = static_cast<const BYTE*>(raw);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(raw));
  };
  const std::vector<BYTE> system = sid(L"S-1-5-18"), admins = sid(L"S-1-5-32-544"),
                          user = sid(L"S-1-5-21-1-2-3-1001"), other = sid(L"S-1-5-21-1-2-3-1002"),
                          users = sid(L"S-1-5-21-1-2-3-513"), none;
  struct Case {
    const char* what;
    const std::vector<BYTE>& owner;
    const std::vector<BYTE>& defaultOwner;
    bool elevated;
    bool trusted;
  };
  const Case cases[] = {
      {"SYSTEM's", system, admins, true, true},
      {"the administrators'", admins, admins, true, true},
      {"elevated, the user's, made by an unelevated process", user, admins, true, false},
      {"elevated, the user's, where the run's own folders are the user's", user, user, true, true},
      {"elevated, the user's, where the default owner is a group of the user's (Wine)", user, users, true, true},
      {"elevated, the user's, the default owner unknown", user, none, true, false},
      {"unelevated, the user's", user, admins, false, true},
      {"another user's", other, admins, true, false},
      {"another user's, unelevated", other, user, false, false},
  };
  for (const Case& c : cases) {
    PSID owner = const_cast<BYTE*>(c.owner.data());
    EXPECT_EQ(host::RunMayTakeOverFolderOwnedBy(owner, user, c.defaultOwner, c.elevated), c.trusted) << c.what;
  }
  EXPECT_FALSE(host::RunMayTakeOverFolderOwnedBy(nullptr, user, admins, false)) << "an owner that cannot be read";
}

// Taken over, the folder that stays gets the run's DACL through the held handle.
TEST(WorkFolderTakeOver, AKeptFolderIsHeldAndGetsTheRunsRights) {
  ScopedTempFolder root;
  const std::wstring path = root / L"PelvaroPatch";
  WriteFileBytes(path + L"\\stale.log", "held");
  HeldByOtherProcess held(path + L"\\stale.log", FILE_SHARE_READ);
  ASSERT_TRUE(held.Valid());
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, [] {
    static PSECURITY_DESCRIPTOR open = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr);
    return open;
  }()));
  CWorkFolder work;
  work.Prepare(path + L"\\");
  ASSERT_NE(work.Held(), nullptr);
  EXPECT_FALSE(MoveFileW(path.c_str(), (root / L"away").c_str())) << "held";
  const DaclOf read = ReadDacl(path);
  ASSERT_TRUE(read.descriptor);
  const std::wstring text = DaclText(read);
  // Wine derives the DACL it reports from Unix permission bits, which keep reading for
  // everyone; what it must not keep is the planted full control.
  if (!RunningUnderWine()) {
    EXPECT_EQ(text, host::RunFolderSddl());
  }
  constexpr DWORD kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                             GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < read.dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(read.dacl, i, reinterpret_cast<void**>(&ace)));
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && IsWellKnownSid(&ace->SidStart, WinWorldSid)) {
      EXPECT_EQ(ace->Mask & kWriting, 0u) << Narrow(text);
    }
  }
}

}  // namespace
