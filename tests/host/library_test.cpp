#include "test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

std::wstring BesideSelf(const std::wstring& name) {
  std::wstring self = SelfPath();
  return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

// A download folder with the program and planted msi.dll and mscms.dll beside it.
class PlantedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"library_probe.exe", L"msi.dll", L"mscms.dll"})
      ASSERT_TRUE(CopyFileW(BesideSelf(name).c_str(), (dir_ / name).c_str(), FALSE)) << Narrow(name);
    // Under Wine its own libraries win over files beside the program unless told
    // otherwise: the test runs with msi and mscms set to native first (see the test's
    // environment), as Windows searches, so a planted copy is a real candidate.
  }

  ScopedTempFolder dir_;
};

TEST_F(PlantedFolder, ABareNameWouldLoadThePlantedCopy) {
  EXPECT_EQ(RunProcess(dir_ / L"library_probe.exe", L"plain", dir_.Path()), 2u);
}

TEST_F(PlantedFolder, TheProgramLoadsOnlyFromTheSystemFolder) {
  EXPECT_EQ(RunProcess(dir_ / L"library_probe.exe", L"safe", dir_.Path()), 0u);
}

}  // namespace
