#include "host/destination.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testing_support;

namespace {

// The rule alone, over every owner, DACL and kind: Wine can make neither a junction nor
// a mount point, nor give a link an owner or a DACL of its own.
TEST(LinkTrust, OnlyMountPointsAndLinksThatOnlyTheMachinesOwnAccountsCanChangeAreFollowed) {
  using host::LinkDacl;
  using host::LinkKind;
  using host::LinkOwner;
  const LinkOwner machine[] = {LinkOwner::System, LinkOwner::Administrators, LinkOwner::TrustedInstaller};
  const LinkOwner others[] = {LinkOwner::User, LinkOwner::Unreadable};
  for (const LinkDacl dacl : {LinkDacl::MachineOnly, LinkDacl::OthersMayChange, LinkDacl::Unreadable}) {
    SCOPED_TRACE(static_cast<int>(dacl));
    for (const LinkKind kind : {LinkKind::Junction, LinkKind::SymbolicLink}) {
      for (const LinkOwner owner : machine)
        EXPECT_EQ(host::LinkIsTrusted(kind, owner, dacl), dacl == LinkDacl::MachineOnly) << static_cast<int>(owner);
      for (const LinkOwner owner : others) EXPECT_FALSE(host::LinkIsTrusted(kind, owner, dacl));
    }
    // A volume mount point names a volume, which only an administrator can mount.
    for (const LinkOwner owner : machine) EXPECT_TRUE(host::LinkIsTrusted(LinkKind::MountPoint, owner, dacl));
    for (const LinkOwner owner : others) EXPECT_TRUE(host::LinkIsTrusted(LinkKind::MountPoint, owner, dacl));
  }
}

// A link's DACL as the rule reads it, built as Windows keeps it: which entries let an
// account other than the machine's own change the link.
TEST(LinkTrust, ADaclLetsOthersChangeTheLinkOnlyThroughAnAllowedWritingRight) {
  struct Entry {
    WELL_KNOWN_SID_TYPE who;
    bool allow;
    ACCESS_MASK rights;
    BYTE flags;
  };
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    host::LinkDacl expected;
  };
  constexpr BYTE kInheritOnly = INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const Entry system{WinLocalSystemSid, true, GENERIC_ALL, 0}, admins{WinBuiltinAdministratorsSid, true, FILE_ALL_ACCESS, 0};
  const Row rows[] = {
      {"empty: nobody may do anything", {}, host::LinkDacl::MachineOnly},
      {"SYSTEM and Administrators alone (an administrator's junction)", {system, admins}, host::LinkDacl::MachineOnly},
      {"and Users may read and list",
       {system, admins, {WinBuiltinUsersSid, true, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0}},
       host::LinkDacl::MachineOnly},
      {"Users' full control passed down to children only",
       {system, admins, {WinBuiltinUsersSid, true, FILE_ALL_ACCESS, kInheritOnly}},
       host::LinkDacl::MachineOnly},
      {"Everyone denied all", {system, admins, {WinWorldSid, false, FILE_ALL_ACCESS, 0}}, host::LinkDacl::MachineOnly},
      {"Users may modify", {system, admins, {WinBuiltinUsersSid, true, FILE_GENERIC_WRITE | DELETE, 0}},
       host::LinkDacl::OthersMayChange},
      {"Everyone may delete it", {system, {WinWorldSid, true, DELETE, 0}}, host::LinkDacl::OthersMayChange},
      {"Authenticated Users may change its rights", {admins, {WinAuthenticatedUserSid, true, WRITE_DAC, 0}},
       host::LinkDacl::OthersMayChange},
      {"Users may take it over", {admins, {WinBuiltinUsersSid, true, WRITE_OWNER, 0}}, host::LinkDacl::OthersMayChange},
      {"Users may write its attributes", {admins, {WinBuiltinUsersSid, true, FILE_WRITE_ATTRIBUTES, 0}},
       host::LinkDacl::OthersMayChange},
      {"Everyone full control (generic)", {{WinWorldSid, true, GENERIC_ALL, 0}}, host::LinkDacl::OthersMayChange},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<BYTE> buffer(1024);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    for (const Entry& e : r.entries) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof sid;
      ASSERT_TRUE(CreateWellKnownSid(e.who, nullptr, sid, &size));
      ASSERT_TRUE(e.allow ? AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.rights, sid)
                          : AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.rights, sid));
    }
    EXPECT_EQ(host::ClassifyLinkDacl(true, acl), r.expected);
  }
  // No DACL at all grants everyone everything.
  EXPECT_EQ(host::ClassifyLinkDacl(false, nullptr), host::LinkDacl::OthersMayChange);
}

// A name removed through its held handle: a file of one name goes, read-only or not;
// a file with a second name elsewhere loses only this name, and its other name keeps
// its bytes, its read-only bit and its time.
TEST(HeldItemRemoval, RemovesOnlyOurNameAndLeavesWhatTheOtherNameSharesAsItWas) {
  struct Row {
    const char* name;
    DWORD attributes;
    bool secondName;
  } rows[] = {
      {"a plain file of one name", FILE_ATTRIBUTE_NORMAL, false},
      {"a read-only file of one name", FILE_ATTRIBUTE_READONLY, false},
      {"a read-only file with a second name elsewhere", FILE_ATTRIBUTE_READONLY, true},
      {"a plain file with a second name elsewhere", FILE_ATTRIBUTE_NORMAL, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedTempFolder root;
    CreateDirectoryW((root / L"Product").c_str(), nullptr);
    const std::wstring ours = root / L"Product\\a.dll", other = root / L"other.dll";
    WriteFileBytes(other, "shared bytes");
    SetLastWriteTime(other, SampleFileTime());
    SetAttributes(other, r.attributes);
    if (r.secondName) {
      ASSERT_TRUE(CreateHardLinkW(ours.c_str(), other.c_str(), nullptr));
    } else {
      ASSERT_TRUE(MoveFileW(other.c_str(), ours.c_str()));
    }
    host::CDestinationFolders folders;
    host::CHeldItem item;
    ASSERT_EQ(folders.Hold(root / L"Product").Open(L"a.dll", DELETE | FILE_WRITE_ATTRIBUTES, 7, item), 0u);
    EXPECT_EQ(item.LinkCount(), r.secondName ? 2u : 1u);
    item.RemoveName();
    item.Close();
    EXPECT_FALSE(PathExists(ours));
    if (!r.secondName) continue;
    EXPECT_EQ(ReadFileBytes(other), "shared bytes");
    EXPECT_EQ(Attributes(other) & FILE_ATTRIBUTE_READONLY, r.attributes & FILE_ATTRIBUTE_READONLY);
    const FILETIME time = LastWriteTime(other), expected = SampleFileTime();
    EXPECT_EQ(CompareFileTime(&time, &expected), 0);
  }
}

// A folder removed from the held folder's handle down: plain files, a read-only one and a
// subfolder go; a hard link inside to a read-only file elsewhere loses only its name, and
// a link to a folder elsewhere is never followed (under Wine, which opens such a link as
// its target, it stays, named among what stays, with the folder above it).
TEST(HeldFolderTreeRemoval, WalksFromTheHeldHandleAndNeverChangesWhatLiesElsewhere) {
  ScopedTempFolder root;
  const std::wstring product = root / L"Product", tree = root / L"Product\\~Plugins.1.PatchSetupBackup";
  const std::wstring outside = root / L"outside", shared = root / L"outside\\shared.dll";
  for (const std::wstring& folder : {product, tree, tree + L"\\sub", outside})
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WriteFileBytes(tree + L"\\a.dll", "a");
  WriteFileBytes(tree + L"\\sub\\b.dll", "b");
  SetAttributes(tree + L"\\sub\\b.dll", FILE_ATTRIBUTE_READONLY);
  WriteFileBytes(outside + L"\\keep.txt", "keep");
  WriteFileBytes(shared, "shared");
  SetAttributes(shared, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateHardLinkW((tree + L"\\link.dll").c_str(), shared.c_str(), nullptr));
  UnixSymlink folderLink(outside, tree + L"\\sub\\elsewhere");
  const auto before = TreeSnapshot(outside);

  host::CDestinationFolders folders;
  const std::vector<host::ItemThatStays> stays = folders.Hold(product).RemoveTree(L"~Plugins.1.PatchSetupBackup");

  EXPECT_EQ(TreeSnapshot(outside), before);
  EXPECT_EQ(Attributes(shared) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(PathExists(tree + L"\\a.dll"));
  EXPECT_FALSE(PathExists(tree + L"\\link.dll"));
  EXPECT_FALSE(PathExists(tree + L"\\sub\\b.dll"));
  std::vector<std::wstring> stayed;
  for (const host::ItemThatStays& item : stays) stayed.push_back(item.path);
  if (folderLink.Valid()) {
    EXPECT_EQ(stayed, (std::vector<std::wstring>{tree + L"\\sub\\elsewhere", tree + L"\\sub", tree}));
  } else {
    EXPECT_EQ(stayed, std::vector<std::wstring>{});
    EXPECT_FALSE(PathExists(tree));
  }
}

// What Wine can show of the walk: a followed link is seen by its final path (also one
// to a folder beside it, where only the name differs), and its neighbours, the same
// folders spelt in other letter case or with "." and "..", are held.
TEST(DestinationFolders, AreHeldOneFolderAtATimeAndNeverThroughALink) {
  ScopedTempFolder root;
  CreateDirectoryW((root / L"Product").c_str(), nullptr);
  CreateDirectoryW((root / L"Product\\Bin").c_str(), nullptr);
  CreateDirectoryW((root / L"other").c_str(), nullptr);
  WriteFileBytes(root / L"Product\\file", "x");
  WriteFileBytes(root / L"other\\a.dll", "x");
  UnixSymlink folderLink(root / L"other", root / L"Product\\link");
  UnixSymlink siblingLink(root / L"other", root / L"sibling");
  UnixSymlink fileLink(root / L"other\\a.dll", root / L"Product\\Bin\\a.dll");
  if (!folderLink.Valid() || !siblingLink.Valid() || !fileLink.Valid()) GTEST_SKIP() << "needs Wine (Unix links)";
  struct Row {
    std::wstring path;
    DWORD error;  // 0: held
    std::wstring named;  // what the error names
  } rows[] = {
      {root / L"Product\\Bin", 0, L""},
      {root / L"PRODUCT\\bin\\", 0, L""},
      {root / L"Product\\.\\Bin\\..\\Bin", 0, L""},
      {root / L"Product\\link", ERROR_ACCESS_DENIED, root / L"Product\\link"},
      {root / L"Product\\link\\deeper", ERROR_ACCESS_DENIED, root / L"Product\\link"},
      {root / L"sibling", ERROR_ACCESS_DENIED, root / L"sibling"},
      {root / L"Product\\missing\\Bin", ERROR_PATH_NOT_FOUND, root / L"Product\\missing"},
      {root / L"Product\\file\\Bin", ERROR_PATH_NOT_FOUND, root / L"Product\\file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(r.path));
    host::CDestinationFolders folders;
    try {
      const host::CDestinationFolder& held = folders.Hold(r.path);
      EXPECT_EQ(r.error, 0u);
      EXPECT_EQ(CompareStringOrdinal(held.FinalPath().c_str() + held.FinalPath().size() - 3, 3, L"Bin", 3, TRUE),
                CSTR_EQUAL);
    } catch (const CFileException& e) {
      EXPECT_EQ(e.OsError(), r.error);
      EXPECT_EQ(e.Path(), r.named);
    }
  }
  // In a held folder, a link to a file elsewhere is not opened as the file.
  host::CDestinationFolders folders;
  const host::CDestinationFolder& bin = folders.Hold(root / L"Product\\Bin");
  host::CHeldItem item;
  EXPECT_EQ(bin.Open(L"a.dll", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, item),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(bin.OpenForAppending(L"a.dll", item), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileBytes(root / L"other\\a.dll"), "x");
}

}  // namespace
