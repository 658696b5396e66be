// What Windows and the user see of PatchSetup.exe before it runs: its version
// information and its manifest, read from the shipped file.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "scenario.h"
#include "test_support.h"

namespace e2e {
namespace {


// The block's size is asked first, then the block is copied into a buffer, and VerQueryValueW
// finds the values in it. All three functions come from version.dll at run time, so they may be
// called only until FreeLibrary.
TEST(Resources, VersionInformationNamesMakerProductAndVersion) {
  using GetSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using GetInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  HMODULE version = LoadLibraryW(L"version.dll");
  ASSERT_TRUE(version);
  // The step through void* avoids the compiler warning for a direct cast between unrelated
  // function pointer types.
  auto getSize = reinterpret_cast<GetSizeFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeW")));
  auto getInfo = reinterpret_cast<GetInfoFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoW")));
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")));
  const std::wstring exe = BuiltSetupExe();
  DWORD handle = 0;
  const DWORD size = getSize(exe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(getInfo(exe.c_str(), 0, size, data.data()));

  // Each query returns an address inside data, so nothing is freed, and data must stay alive and
  // unresized while fixed and value are used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(query(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor one. The last two parts are
  // checked only in the strings below, as 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u) << "1.0";
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Field {
    const wchar_t* name;
    const wchar_t* value;
  };
  for (const Field& f : {Field{L"CompanyName", L"Quendrel"}, Field{L"ProductName", L"Pelvaro Patch Setup"},
                         Field{L"FileDescription", L"Pelvaro Patch setup"}, Field{L"FileVersion", L"1.0.0.0"},
                         Field{L"ProductVersion", L"1.0.0.0"}, Field{L"OriginalFilename", L"PatchSetup.exe"}}) {
    wchar_t* value = nullptr;
    // 040904b0 is language 0409 (US English) with code page 04b0 (1200, Unicode). Strings stored
    // under another language block would not be found here.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + f.name;
    ASSERT_TRUE(query(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        << testing_support::Narrow(f.name);
    EXPECT_EQ(std::wstring(value), f.value) << testing_support::Narrow(f.name);
  }
  FreeLibrary(version);
}

TEST(Resources, ManifestAsksForAdministratorCommonControls6AndDpiAwareness) {
  const std::wstring exe = BuiltSetupExe();
  // Mapped as data, the exe runs no code, and its resources can be read without the administrator
  // rights that its manifest asks for.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(found) << "no application manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // The resource need not end in a zero, so its length comes from SizeofResource. The string
  // copies the text before FreeLibrary unmaps it.
  const std::string manifest(text, SizeofResource(module, found));
  FreeLibrary(module);
  for (const char* part : {"level=\"requireAdministrator\"", "name=\"Microsoft.Windows.Common-Controls\"",
                           "version=\"6.0.0.0\"", "<dpiAware>true</dpiAware>",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// The banner and the icon as the dialogs draw them, and the system menu's About entry
// (a menu of another process cannot be read from here, its text can).
TEST(Resources, BannerIconAndAboutEntry) {
  HMODULE module = LoadLibraryExW(BuiltSetupExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  wchar_t entry[64] = {};
  EXPECT_GT(LoadStringW(module, 101, entry, 64), 0);
  EXPECT_EQ(std::wstring(entry), L"&About Kestrum...");

  HRSRC banner = FindResourceW(module, MAKEINTRESOURCEW(129), MAKEINTRESOURCEW(2));  // RT_BITMAP
  ASSERT_TRUE(banner);
  // A bitmap resource begins with the info header; the file header of a .bmp is not stored.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, banner)));
  EXPECT_EQ(header->biWidth, 498);
  EXPECT_EQ(header->biHeight, 59);
  EXPECT_EQ(header->biBitCount, 24);
  EXPECT_EQ(header->biCompression, static_cast<DWORD>(BI_RGB));
  // 96 / 0.0254 is about 3779.5, rounded to 3780 pixels per metre.
  EXPECT_EQ(header->biXPelsPerMeter, 3780) << "96 dots per inch";
  EXPECT_EQ(header->biYPelsPerMeter, 3780);
  // The same art drawn for scaled displays, in the 1x art's proportions.
  for (auto [id, width, height] : {std::tuple{130, 747, 88}, std::tuple{131, 996, 118}}) {
    // 498 x 59 times 1.5 is 747 x 88.5, held as 88; times 2 it is 996 x 118.
    HRSRC art = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
    ASSERT_TRUE(art) << id;
    const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, art)));
    EXPECT_EQ(info->biWidth, width) << id;
    EXPECT_EQ(info->biHeight, height) << id;
  }

#pragma pack(push, 2)
  // An image's entry takes 14 bytes in the resource. With default packing the DWORD would round
  // the struct up to 16, and entries[1] would be read two bytes too late.
  struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(module, group)));
  // Three WORDs come first, the last of them the count, so the entries begin at dir + 3. The loop
  // below reads three entries and needs the count confirmed first.
  ASSERT_EQ(dir[2], 3) << "three images";
  const auto* entries = reinterpret_cast<const GroupEntry*>(dir + 3);
  struct Want {
    int size, bits;
  };
  // Compared by position, so the order of the images in the icon counts too.
  const Want want[] = {{32, 4}, {16, 4}, {32, 8}};  // 16, 16 and 256 colours
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].width, want[i].size) << "image " << i;
    EXPECT_EQ(entries[i].height, want[i].size) << "image " << i;
    EXPECT_EQ(entries[i].bitCount, want[i].bits) << "image " << i;
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace e2e
