/*
 * Checks registry reads, special folders, product state and named mutexes against the running
 * system. The registry test writes its own values under a scratch key, while two others read what
 * the installed fixture product registered, so that product must be installed before they run.
 */
#include "fixture_product.h"
#include "host/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <vector>

using namespace testing_support;

namespace {

constexpr wchar_t kScratchKey[] = L"SOFTWARE\\PatchSetupTests\\Host";

// The value's type does not matter: its bytes are read as UTF-16 text up to the first null or the
// end of the data.
TEST(Registry, ReadsTextFromTheThirtyTwoBitView) {
  TestRegistryKey key(kScratchKey, TestRegistryKey::Afterwards::Remove);
  const std::wstring text = L"C:\\Program Files\\Quendrel\\Pelvaro\\";
  key.Set(L"sz", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  const wchar_t unterminated[] = {L'A', L'B', L'C'};
  key.Set(L"unterminated", REG_BINARY, unterminated, sizeof unterminated);
  // The size passed is all 12 bytes, both nulls included, yet the read must stop at "ab".
  const wchar_t embedded[] = L"ab\0cd";
  key.Set(L"embedded", REG_SZ, embedded, sizeof embedded);
  // Stored low byte first as 41 00 42 00, which makes the two units 0x0041 and 0x0042.
  const DWORD number = 0x00420041;  // "AB" read as UTF-16
  key.Set(L"dword", REG_DWORD, &number, sizeof number);
  const wchar_t odd[] = {L'X', L'Y'};
  key.Set(L"odd", REG_BINARY, odd, 3);  // an odd byte count: the half unit is dropped
  // Fills the read buffer to its last byte with no null, and must still come back whole; one unit
  // more gives ERROR_MORE_DATA.
  const std::vector<wchar_t> exact(host::kRegistryBufferBytes / sizeof(wchar_t), L'z');
  key.Set(L"exact", REG_BINARY, exact.data(), host::kRegistryBufferBytes);
  const std::vector<wchar_t> tooLong(host::kRegistryBufferBytes / sizeof(wchar_t) + 1, L'z');
  key.Set(L"toolong", REG_SZ, tooLong.data(), static_cast<DWORD>(tooLong.size() * sizeof(wchar_t)));

  struct Row { const wchar_t* key; const wchar_t* value; LONG result; std::wstring text; };
  const Row rows[] = {
      {kScratchKey, L"sz", ERROR_SUCCESS, text},
      {kScratchKey, L"unterminated", ERROR_SUCCESS, L"ABC"},
      {kScratchKey, L"embedded", ERROR_SUCCESS, L"ab"},
      {kScratchKey, L"dword", ERROR_SUCCESS, L"AB"},
      {kScratchKey, L"odd", ERROR_SUCCESS, L"X"},
      {kScratchKey, L"exact", ERROR_SUCCESS, std::wstring(exact.begin(), exact.end())},
      {kScratchKey, L"toolong", ERROR_MORE_DATA, L"unchanged"},
      {kScratchKey, L"missing", ERROR_FILE_NOT_FOUND, L"unchanged"},
      {L"SOFTWARE\\PatchSetupTests\\NoSuchKey", L"sz", ERROR_FILE_NOT_FOUND, L"unchanged"},
  };
  for (const Row& r : rows) {
    // A known starting text shows that a failed read leaves the caller's string alone.
    std::wstring read = L"unchanged";
    EXPECT_EQ(host::ReadHklmValue(r.key, r.value, read), r.result) << Narrow(r.value);
    EXPECT_EQ(read, r.text) << Narrow(r.value);
  }
}

TEST(Registry, TheInstalledProductRegistersItsFolder) {
  std::wstring folder;
  ASSERT_EQ(host::ReadHklmValue(fixture_product::kRegistryKey, fixture_product::kRegistryValue, folder),
            ERROR_SUCCESS);
  // A missing file fails this check too: GetFileAttributesW then returns a value with all bits
  // set, the directory bit among them. The registered folder must end in a backslash, since the
  // rest of the path is joined on directly.
  EXPECT_EQ(GetFileAttributesW((folder + L"Bin\\render.dll").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u)
      << Narrow(folder);
  std::wstring programFiles;
  ASSERT_EQ(host::ReadHklmValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir", programFiles),
            ERROR_SUCCESS);
  // Matches "Program Files (x86)" as well, so either name passes.
  EXPECT_NE(programFiles.find(L"Program Files"), std::wstring::npos) << Narrow(programFiles);
}

TEST(SpecialFolders, GiveTheShellsPathsAndNothingForVirtualFolders) {
  // The drive letter is cut off because it can vary. The one-character fallback keeps substr(1) in
  // range, so a missing path fails the comparison instead of throwing.
  EXPECT_EQ(host::GetSpecialFolderPath(CSIDL_FONTS).value_or(L"?").substr(1), L":\\windows\\Fonts");
  EXPECT_FALSE(host::GetSpecialFolderPath(CSIDL_PROGRAMS).value_or(L"").empty());
  for (int virtualFolder : {CSIDL_CONTROLS, CSIDL_BITBUCKET, CSIDL_DRIVES, CSIDL_NETWORK})
    EXPECT_EQ(host::GetSpecialFolderPath(virtualFolder), std::nullopt) << virtualFolder;
}

TEST(Folders, TempAndColourFolders) {
  const auto temp = host::GetTempFolder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(temp->back(), L'\\');
  const auto color = host::GetColorDirectory();
  ASSERT_TRUE(color.has_value());
  EXPECT_EQ(color->substr(1, 2), L":\\") << Narrow(*color);
}

TEST(ProductState, InstalledAndUnknownProducts) {
  EXPECT_EQ(host::QueryProductState(fixture_product::kProductCode), 5);
  EXPECT_EQ(host::QueryProductState(L"{00000000-1111-2222-3333-444444444444}"), -1);
}

TEST(NamedMutex, ReportsThatItAlreadyExists) {
  // The process id keeps test runs going on at the same time from meeting each other's mutex.
  const std::wstring name = L"PatchSetupTests-" + std::to_wstring(GetCurrentProcessId());
  const host::MutexResult first = host::CreateNamedMutex(name);
  ASSERT_NE(first.handle, nullptr);
  EXPECT_NE(first.lastError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The first handle must still be open here, since a named mutex disappears with its last handle.
  // An existing mutex still yields a valid handle, so only lastError tells the two results apart.
  const host::MutexResult second = host::CreateNamedMutex(name);
  ASSERT_NE(second.handle, nullptr);
  EXPECT_EQ(second.lastError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(second.handle);
  CloseHandle(first.handle);
}

}  // namespace
