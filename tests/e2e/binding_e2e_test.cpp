// A bound exe installs its own package and nothing else; a development exe installs any.
// The bound exe is the one built here the way a release is, bound to the package packed
// beside it; PS_BOUND_SETUP_EXE and PS_BOUND_PACKAGE (POSIX paths, in the environment)
// put a release exe and its package in their place.

#include <gtest/gtest.h>

#include "scenario.h"
#include "test_support.h"
#include "wizard_driver.h"

namespace e2e {
namespace {

using testing_support::Narrow;

const std::wstring kExtractionBox = L"Error during extraction (Patch.zip) !\nInstallation has failed.";

enum class Exe { Bound, Development };
enum class Package {
  Own,           // the package the exe is bound to
  OneByteOff,    // the same with one byte of its local header's time changed: still a valid package
  Truncated,     // its first half
  Other,         // another valid package for the installed product
  SwappedLater,  // its own at start, then swapped for OneByteOff before Install is clicked
};

struct Case {
  const char* name;
  Exe exe;
  Package package;
  bool installs;
};

std::wstring FromEnvironment(const wchar_t* name, const wchar_t* builtHere) {
  wchar_t value[4096] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return BuildTreePath(n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring(builtHere));
}

std::wstring BoundExe() { return FromEnvironment(L"PS_BOUND_SETUP_EXE", PS_BOUND_SETUP_EXE); }

std::string OwnPackage() {
  return testing_support::ReadFileBytes(FromEnvironment(L"PS_BOUND_PACKAGE", PS_BOUND_PACKAGE));
}

std::string OneByteOff() {
  // Byte 10 is the low byte of the first entry's time in its local header, which the
  // reader does not compare with the central directory: only the hash sees the change.
  std::string bytes = OwnPackage();
  bytes[10] = static_cast<char>(bytes[10] ^ 0x02);
  return bytes;
}

std::string OtherPackageList() { return CommandListHeader() + "render.dll,<OSKELMAINDIR>\\Bin\r\n"; }

bool FolderIsEmptyOrMissing(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find, &found));
  FindClose(find);
  return empty;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Binding : public testing::TestWithParam<Case> {};

TEST_P(Binding, InstallsOnlyTheBoundPackage) {
  const Case& c = GetParam();
  Scenario scenario(OtherPackageList(), {{"render.dll", "render.dll of another package"}});
  const std::wstring zip = scenario / L"Patch.zip";
  if (c.exe == Exe::Bound) {
    ASSERT_TRUE(CopyFileW(BoundExe().c_str(), (scenario / L"PatchSetup.exe").c_str(), FALSE));
  }
  switch (c.package) {
    case Package::Own:
    case Package::SwappedLater: testing_support::WriteFileBytes(zip, OwnPackage()); break;
    case Package::OneByteOff: testing_support::WriteFileBytes(zip, OneByteOff()); break;
    case Package::Truncated: {
      const std::string own = OwnPackage();
      testing_support::WriteFileBytes(zip, own.substr(0, own.size() / 2));
      break;
    }
    case Package::Other: break;
  }
  const std::string package = testing_support::ReadFileBytes(zip);
  const std::wstring product = InstallFolder();
  // Every package here replaces render.dll: a marker shows whether one was installed.
  const std::string render = "render.dll before the run";
  testing_support::WriteFileBytes(product + L"\\Bin\\render.dll", render);

  SetupProcess setup(scenario.Folder());
  HWND wizard = setup.WaitForWizard();
  ASSERT_TRUE(wizard);
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1005)));
  ASSERT_TRUE(WaitUntil([&] { return ReadControl(wizard, 1008).visible; }));
  if (c.package == Package::SwappedLater) {
    // The exe is running and its wizard is up; nothing holds the package yet.
    ASSERT_TRUE(DeleteFileW(zip.c_str()));
    testing_support::WriteFileBytes(zip, OneByteOff());
  }
  ASSERT_TRUE(Click(GetDlgItem(wizard, 1006)));

  if (c.installs) {
    ASSERT_TRUE(WaitUntil([&] { return ReadControl(wizard, 1007).visible; }, 60000));
    const std::wstring status = EditText(GetDlgItem(wizard, 1010)).value_or(L"");
    EXPECT_TRUE(status.starts_with(L"ZIP file opened...\r\n")) << Narrow(status);
    EXPECT_TRUE(status.ends_with(L"\r\nInstallation successful finished !\r\n")) << Narrow(status);
    EXPECT_NE(testing_support::ReadFileBytes(product + L"\\Bin\\render.dll"), render);
    ASSERT_TRUE(Click(GetDlgItem(wizard, 1007)));
    const auto code = setup.WaitForExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    return;
  }
  auto box = setup.WaitForBox(60000);
  ASSERT_TRUE(box);
  EXPECT_EQ(Narrow(box->text), Narrow(kExtractionBox));
  EXPECT_EQ(box->owner, wizard);
  EXPECT_EQ(box->icon, BoxIcon::Error);
  // Checked before the package is read as one: not even "ZIP file opened..." is logged.
  EXPECT_EQ(Narrow(EditText(GetDlgItem(wizard, 1010)).value_or(L"?")), "");
  EXPECT_TRUE(FolderIsEmptyOrMissing(WorkFolder())) << "nothing extracted";
  EXPECT_EQ(testing_support::ReadFileBytes(product + L"\\Bin\\render.dll"), render);
  ASSERT_TRUE(ClickBoxButton(*box, IDOK));
  const auto code = setup.WaitForExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u);
  if (c.package != Package::SwappedLater) {
    EXPECT_EQ(testing_support::ReadFileBytes(zip), package) << "the package was written to";
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, Binding,
                         testing::Values(Case{"OwnPackage", Exe::Bound, Package::Own, true},
                                         Case{"OneByteChanged", Exe::Bound, Package::OneByteOff, false},
                                         Case{"Truncated", Exe::Bound, Package::Truncated, false},
                                         Case{"SwappedForAnotherValidPackage", Exe::Bound, Package::Other, false},
                                         Case{"ReplacedAfterStartBeforeInstall", Exe::Bound, Package::SwappedLater, false},
                                         Case{"DevelopmentExeTakesTheSwappedPackage", Exe::Development, Package::Other, true},
                                         Case{"DevelopmentExeTakesTheChangedByte", Exe::Development, Package::OneByteOff, true}),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The support log names the exe's binding and the package it read, each hash found its
// own way (the exe's from the release build, the package's read at run time), so that
// support sees at a glance whether the two belong together.
TEST(BoundLog, NamesTheBindingThePatchVersionAndThePackageHash) {
  Scenario scenario(OtherPackageList(), {});
  ASSERT_TRUE(CopyFileW(BoundExe().c_str(), (scenario / L"PatchSetup.exe").c_str(), FALSE));
  testing_support::WriteFileBytes(scenario / L"Patch.zip", OwnPackage());
  SetupProcess setup(scenario.Folder(), L"/quiet /log \"" + (scenario / L"setup.log") + L"\"");
  EXPECT_EQ(setup.WaitForExit(), 0u);
  const SupportLog log = ParseSupportLog(testing_support::ReadFileBytes(scenario / L"setup.log"));
  const std::string exe = log.Field("exe");
  // The version is the patch line's, as the exe's own version resource gives it back.
  const std::string bound = ", file version 5.1.3.0, bound to the package with SHA-256 ";
  ASSERT_NE(exe.find(bound), std::string::npos) << exe;
  const std::string hash = exe.substr(exe.find(bound) + bound.size());
  EXPECT_EQ(hash.size(), 64u) << hash;
  EXPECT_EQ(log.Field("package"), Narrow(scenario / L"Patch.zip") + ", SHA-256 " + hash);
  EXPECT_EQ(log.Field("patch version"), "5.1.3#Hotfix 3, printing fixes");
  EXPECT_EQ(log.result.rfind("[result] installed, exit code 0, ", 0), 0u) << log.result;
}

}  // namespace
}  // namespace e2e
