#include "host/destination.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The rule alone, over every owner and kind: Wine can make neither a junction nor a
// mount point, nor give a link an owner of its own.
TEST(LinkTrust, OnlyMountPointsAndLinksOfTheMachinesOwnAccountsAreFollowed) {
  using host::LinkKind;
  using host::LinkOwner;
  struct Row {
    LinkOwner owner;
    bool junction, symbolicLink, mountPoint;
  } rows[] = {
      {LinkOwner::System, true, true, true},
      {LinkOwner::Administrators, true, true, true},
      {LinkOwner::TrustedInstaller, true, true, true},
      {LinkOwner::User, false, false, true},
      {LinkOwner::Unreadable, false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.owner));
    EXPECT_EQ(host::LinkIsTrusted(LinkKind::Junction, r.owner), r.junction);
    EXPECT_EQ(host::LinkIsTrusted(LinkKind::SymbolicLink, r.owner), r.symbolicLink);
    EXPECT_EQ(host::LinkIsTrusted(LinkKind::MountPoint, r.owner), r.mountPoint);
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
