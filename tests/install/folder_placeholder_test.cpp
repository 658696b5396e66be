// Placeholders resolved against the prefix's real registry and shell folders, and the
// privileges error that a failed registry read ends the process with.
#include "install/folder_placeholder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "../core/command_line_cases.h"
#include "core/text.h"
#include "host/file.h"
#include "host/system.h"
#include "install/file_replacement.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Made and removed by the tests that use it, so values of any type can be written here without
// touching the product's own key.
constexpr wchar_t kScratchKey[] = L"SOFTWARE\\PatchSetupTests\\FolderPlaceholder";
// A subkey that no test here creates. The read therefore fails at opening the key, even while its
// parent exists.
constexpr wchar_t kMissingKey[] = L"SOFTWARE\\PatchSetupTests\\FolderPlaceholder\\NotThere";
// A regular expression that the death tests match against the child process's stderr. The \s*
// accepts any line breaks or blanks between the two sentences.
constexpr char kPrivilegesBox[] = "ERROR BOX: You need administrative privileges to install the Hotfix !\\s*Aborting !";

// A value of the 32-bit view that the test may change: put back as it was (or removed
// again, with its key when the test created that) when the object goes.
class RegistryValueGuard {
 public:
  // Saves the value's type and bytes as found. An absent value leaves saved_ without a vector,
  // which differs from an empty vector for a value of zero bytes: the first is deleted at the end,
  // the second written back.
  RegistryValueGuard(const wchar_t* keyPath, const wchar_t* valueName)
      : key_(keyPath, TestRegistryKey::Afterwards::RemoveIfCreated), valueName_(valueName) {
    // The first query passes no buffer and only learns the type and byte count. The second then
    // fills a vector of exactly that size.
    DWORD size = 0;
    if (RegQueryValueExW(key_.Get(), valueName, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      EXPECT_EQ(RegQueryValueExW(key_.Get(), valueName, nullptr, &type_, saved_->data(), &size), ERROR_SUCCESS);
    }
  }
  // The body runs before key_ is destroyed, so the key is still open while the value is put back,
  // and only afterwards may key_ remove the key.
  ~RegistryValueGuard() {
    if (saved_)
      RegSetValueExW(key_.Get(), valueName_.c_str(), 0, type_, saved_->data(), static_cast<DWORD>(saved_->size()));
    else
      RegDeleteValueW(key_.Get(), valueName_.c_str());
  }
  // A copy would restore the value a second time, possibly over a later change.
  RegistryValueGuard(const RegistryValueGuard&) = delete;
  RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

  const TestRegistryKey& Key() const { return key_; }

 private:
  TestRegistryKey key_;
  std::wstring valueName_;
  // Kept with the bytes so that the value returns with its original registry type, not as plain
  // text.
  DWORD type_ = REG_NONE;
  std::optional<std::vector<BYTE>> saved_;
};

// The machine's folders as other calls than the resolver's report them.
std::wstring ShellFolderByOtherMeans(int csidl) {
  // SHGetFolderPathW takes no buffer length and requires room for MAX_PATH characters. A folder
  // without a file-system path makes it fail, and the empty result stands for that case in the
  // tests below.
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return L"";
  return buffer;
}

std::wstring ProgramFilesByOtherMeans() {
  HKEY key = nullptr;
  // KEY_WOW64_32KEY selects the 32-bit view whatever the bitness of the test program. EXPECT is
  // used because ASSERT can't return from a function that has a result.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  wchar_t buffer[MAX_PATH] = {};
  // Counted in bytes, not characters, as RegGetValueW expects; that call also guarantees a
  // terminating null.
  DWORD bytes = sizeof(buffer);
  EXPECT_EQ(RegGetValueW(key, nullptr, L"ProgramFilesDir", RRF_RT_REG_SZ, nullptr, buffer, &bytes), ERROR_SUCCESS);
  RegCloseKey(key);
  return buffer;
}

// Gives each test a known install folder and system drive. The guard member is constructed before
// SetUp writes INST_DIR, so it saves the machine's own value and puts it back when the fixture is
// destroyed.
class FolderPlaceholder : public testing::Test {
 protected:
  // An install folder with trailing backslashes, which the parser strips.
  static constexpr wchar_t kInstallFolder[] = L"C:\\Program Files\\Quendrel Test\\Pelvaro\\\\";

  void SetUp() override {
    installFolder_.Key().SetText(L"INST_DIR", kInstallFolder);
    // Stored with its backslash, as when the colour folder could not be read.
    host_.State().systemDrive = L"C:\\";
  }

  RegistryValueGuard installFolder_{L"SOFTWARE\\Quendrel\\Pelvaro", L"INST_DIR"};
  RecordingHost host_;
};

TEST_F(FolderPlaceholder, EveryCommandLineOfTheTableWithTheMachinesFolders) {
  using command_line_cases::Folder;
  // The expected folder for each row. Trailing backslashes may differ from the parser's result,
  // since the comparison trims them before adding the row's suffix.
  const auto folder = [&](Folder f) -> std::wstring {
    switch (f) {
      case Folder::None: return L"";
      case Folder::Install: return kInstallFolder;
      case Folder::ProgramFiles: return ProgramFilesByOtherMeans();
      case Folder::SystemDrive: return L"C:";
      case Folder::Fonts: return ShellFolderByOtherMeans(CSIDL_FONTS);
      case Folder::Programs: return ShellFolderByOtherMeans(CSIDL_PROGRAMS);
    }
    return L"";
  };
  // The fixture's folders must be real for the rows to show anything.
  for (Folder f : {Folder::ProgramFiles, Folder::Fonts, Folder::Programs})
    ASSERT_GT(text::TrimRight(folder(f), L'\\').size(), 3u) << static_cast<int>(f);

  for (const auto& c : command_line_cases::Cases()) {
    const ParsedCommand parsed = ParseCommandLine(host_, c.line);
    EXPECT_EQ(parsed.fileName, c.fileName) << Narrow(c.line);
    EXPECT_EQ(parsed.destinationFolder, text::TrimRight(folder(c.folder), L'\\') + c.suffix) << Narrow(c.line);
  }
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(host_.items.empty());
}

TEST_F(FolderPlaceholder, ResolvesEachNameFromItsSourceAsItStands) {
  // The resolver returns the text untrimmed: the drive keeps its backslash here and the install
  // folder keeps both of its own. Stripping is left to the parser.
  EXPECT_EQ(ResolveFolderPlaceholder(host_, L"*"), L"C:\\");
  EXPECT_EQ(ResolveFolderPlaceholder(host_, L"OSKELMAINDIR"), kInstallFolder);
  EXPECT_EQ(ResolveFolderPlaceholder(host_, L"PROGRAMFILESDIR"), ProgramFilesByOtherMeans());
  // Names must match exactly, including case and blanks. An empty name, another spelling or a
  // trailing space falls through to the Programs folder.
  for (const wchar_t* other : {L"", L"ProgramFilesDir", L"oskelmaindir", L"CSIDL_FONTS "})
    EXPECT_EQ(ResolveFolderPlaceholder(host_, other), ShellFolderByOtherMeans(CSIDL_PROGRAMS)) << Narrow(other);
}

// Within one run each registry folder is read once: a change made after the first read
// is not seen, while the other sources are still asked each time.
TEST_F(FolderPlaceholder, RunReadsEachRegistryFolderOnce) {
  CRunFolders folders(host_);
  EXPECT_EQ(folders.Resolve(L"OSKELMAINDIR"), kInstallFolder);
  // Parse shares the value that Resolve read. The two trailing backslashes are stripped, then \Bin
  // and one closing backslash follow.
  EXPECT_EQ(folders.Parse(L"a.dll,<OSKELMAINDIR>\\Bin").destinationFolder, L"C:\\Program Files\\Quendrel Test\\Pelvaro\\Bin\\");
  installFolder_.Key().SetText(L"INST_DIR", L"D:\\Elsewhere");
  EXPECT_EQ(folders.Resolve(L"OSKELMAINDIR"), kInstallFolder);
  EXPECT_EQ(folders.Parse(L"a.dll,<OSKELMAINDIR>").destinationFolder, L"C:\\Program Files\\Quendrel Test\\Pelvaro\\");
  EXPECT_EQ(folders.Resolve(L"PROGRAMFILESDIR"), ProgramFilesByOtherMeans());
  // The drive comes from the host's state at each call, so this change shows at once, unlike the
  // registry change above.
  host_.State().systemDrive = L"E:";
  EXPECT_EQ(folders.Resolve(L"*"), L"E:");
  // A new run reads the registry anew.
  EXPECT_EQ(CRunFolders(host_).Resolve(L"OSKELMAINDIR"), L"D:\\Elsewhere");
}

// The ids against the system's own constants, and each name resolved to that folder.
TEST_F(FolderPlaceholder, ShellFolderNamesGiveTheSystemsFolders) {
#define WIDEN2(s) L##s
#define WIDEN(s) WIDEN2(s)
// ROW(CSIDL_FONTS) gives the pair of L"CSIDL_FONTS" and the constant's number: # takes the
// argument's spelling before it is expanded, while the second use expands.
#define ROW(name) {WIDEN(#name), name}
  // Compared with kShellFolders index by index, so the order here must be that of the table.
  const ShellFolderName rows[] = {
      ROW(CSIDL_ALTSTARTUP),       ROW(CSIDL_APPDATA),        ROW(CSIDL_COMMON_APPDATA),
      ROW(CSIDL_BITBUCKET),        ROW(CSIDL_COMMON_ALTSTARTUP), ROW(CSIDL_COMMON_DESKTOPDIRECTORY),
      ROW(CSIDL_COMMON_FAVORITES), ROW(CSIDL_COMMON_PROGRAMS), ROW(CSIDL_COMMON_STARTMENU),
      ROW(CSIDL_COMMON_STARTUP),   ROW(CSIDL_CONTROLS),       ROW(CSIDL_COOKIES),
      ROW(CSIDL_DESKTOP),          ROW(CSIDL_DESKTOPDIRECTORY), ROW(CSIDL_DRIVES),
      ROW(CSIDL_FAVORITES),        ROW(CSIDL_FONTS),          ROW(CSIDL_HISTORY),
      ROW(CSIDL_INTERNET),         ROW(CSIDL_INTERNET_CACHE), ROW(CSIDL_NETHOOD),
      ROW(CSIDL_NETWORK),          ROW(CSIDL_PERSONAL),       ROW(CSIDL_PRINTERS),
      ROW(CSIDL_PRINTHOOD),        ROW(CSIDL_PROGRAMS),       ROW(CSIDL_RECENT),
      ROW(CSIDL_SENDTO),           ROW(CSIDL_STARTMENU),      ROW(CSIDL_STARTUP),
      ROW(CSIDL_TEMPLATES),
  };
#undef ROW
#undef WIDEN
#undef WIDEN2
  // Must stop the test on a mismatch, because the loop indexes rows by the size of kShellFolders.
  ASSERT_EQ(std::size(rows), kShellFolders.size());
  for (std::size_t i = 0; i < kShellFolders.size(); ++i) {
    const std::string name = Narrow(std::wstring(rows[i].name));
    EXPECT_EQ(kShellFolders[i].name, rows[i].name) << "row " << i + 1;
    EXPECT_EQ(kShellFolders[i].id, rows[i].id) << name;
    const std::wstring other = ShellFolderByOtherMeans(rows[i].id);
    EXPECT_EQ(ResolveFolderPlaceholder(host_, std::wstring(rows[i].name)),
              other.empty() ? L"<" + std::wstring(rows[i].name) + L">" : other)
        << name;
  }
  // Folders without a file-system path give the placeholder's own text, and are never
  // created.
  for (const wchar_t* virtualFolder : {L"CSIDL_CONTROLS", L"CSIDL_BITBUCKET", L"CSIDL_DRIVES", L"CSIDL_NETWORK"})
    EXPECT_EQ(ResolveFolderPlaceholder(host_, virtualFolder), L"<" + std::wstring(virtualFolder) + L">")
        << Narrow(virtualFolder);
}

// A shell folder without a path must not turn the destination into the root of the
// current drive: the command fails at the move, and the file there stays as it was.
TEST_F(FolderPlaceholder, ShellFolderWithoutAPathFailsTheCommandAtTheMove) {
  ScopedTempFolder folder;
  host_.State().workFolder = folder / L"work\\";
  const std::wstring name = L"ps-placeholder-probe.ini";
  WriteFileBytes(host_.State().workFolder + name, "new");
  const std::wstring atRoot = folder.Path().substr(0, 3) + name;
  // Ends the test before anything is written there if the temp path doesn't start with a drive
  // letter, as with a network path.
  ASSERT_EQ(L":\\", atRoot.substr(1, 2));
  // Refers to atRoot, which is declared earlier and so outlives it. The attributes are reset first
  // because DeleteFileW refuses a read-only file.
  struct RemovedAfterwards {
    const std::wstring& path;
    ~RemovedAfterwards() {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } removed{atRoot};
  WriteFileBytes(atRoot, "the system's own");

  bool replaced = false;
  {
    // A path that starts with a backslash is taken from the root of the current drive. Moving to
    // the temp folder makes that the drive holding atRoot, so an empty folder text would hit the
    // probe file.
    const ScopedCurrentDirectory inFolder(folder.Path());
    ASSERT_TRUE(inFolder.Changed());
    const ParsedCommand parsed = ParseCommandLine(host_, name + L",<CSIDL_CONTROLS>");
    replaced = ReplaceDestinationFile(host_, parsed.fileName, parsed.destinationFolder);
  }
  const std::string atRootBytes = ReadFileBytes(atRoot);

  EXPECT_FALSE(replaced);
  EXPECT_EQ("the system's own", atRootBytes);
  EXPECT_EQ("new", ReadFileBytes(host_.State().workFolder + name));
  // The destination keeps the placeholder's text. Windows forbids < and > in file names, hence the
  // invalid-name error on the second, indented item.
  const std::vector<std::wstring> items = {
      L"File: " + host_.State().workFolder + name + L" -> <CSIDL_CONTROLS>\\" + name + L" COULD NOT BE REPLACED !",
      L"\t" + host::SystemErrorText(ERROR_INVALID_NAME).value()};
  EXPECT_EQ(items, host_.items);
}

TEST(ReadRegistryFolder, TakesTheValuesBytesAsTextWhateverItsType) {
  TestRegistryKey key(kScratchKey, TestRegistryKey::Afterwards::Remove);
  RecordingHost host;
  key.SetText(L"sz", L" C:\\Some Folder\\ ");
  const std::wstring unexpanded = L"%SystemRoot%\\x";
  key.Set(L"expand", REG_EXPAND_SZ, unexpanded.c_str(),
           static_cast<DWORD>((unexpanded.size() + 1) * sizeof(wchar_t)));
  const DWORD dword = 0x00410042;  // the UTF-16 units 'B', 'A'
  key.Set(L"dword", REG_DWORD, &dword, sizeof(dword));
  // Four bytes without a null: the text must end where the data ends.
  const wchar_t unterminated[] = {L'A', L'B'};
  key.Set(L"binary", REG_BINARY, unterminated, sizeof(unterminated));
  // sizeof covers the inner null and the closing one, 26 bytes in all, yet only the text before
  // the first null is expected back.
  const wchar_t twoStrings[] = L"first\0second";
  key.Set(L"multi", REG_MULTI_SZ, twoStrings, sizeof(twoStrings));
  // The largest value that fits the 20,048-byte buffer.
  const std::wstring largest(host::kRegistryBufferBytes / sizeof(wchar_t), L'z');
  key.Set(L"largest", REG_BINARY, largest.data(), host::kRegistryBufferBytes);

  struct Row { const wchar_t* value; std::wstring text; };
  const Row rows[] = {
      {L"sz", L" C:\\Some Folder\\ "}, {L"expand", unexpanded}, {L"dword", L"BA"},
      {L"binary", L"AB"},              {L"multi", L"first"},    {L"largest", largest},
  };
  for (const Row& r : rows) EXPECT_EQ(ReadRegistryFolder(host, kScratchKey, r.value), r.text) << Narrow(r.value);
  EXPECT_TRUE(host.boxes.empty());
}

TEST(ReadRegistryFolderDeathTest, MissingKeyValueOrOversizedValueEndTheProcess) {
  TestRegistryKey key(kScratchKey, TestRegistryKey::Afterwards::Remove);
  // Two bytes over the limit, one more UTF-16 unit than the largest value accepted above.
  const std::vector<BYTE> oversized(host::kRegistryBufferBytes + 2, 'z');
  key.Set(L"oversized", REG_BINARY, oversized.data(), static_cast<DWORD>(oversized.size()));
  struct Row { const wchar_t* key; const wchar_t* value; };
  // One row for each way to fail: the key can't be opened, the value is absent, the value doesn't
  // fit.
  const Row rows[] = {{kMissingKey, L"INST_DIR"}, {kScratchKey, L"missing"}, {kScratchKey, L"oversized"}};
  for (const Row& r : rows) {
    RecordingHost host;
    // The read runs in a child process, so its exit leaves the loop running. Both the exit code 1
    // and the box text must match.
    EXPECT_EXIT(ReadRegistryFolder(host, r.key, r.value), testing::ExitedWithCode(1), kPrivilegesBox)
        << Narrow(r.value);
  }
}

using FolderPlaceholderDeathTest = FolderPlaceholder;

TEST_F(FolderPlaceholderDeathTest, InstallFolderThatIsNotRegisteredEndsTheProcess) {
  // On Windows the child runs the test again from its start, so SetUp writes the value and this
  // line deletes it there too. The parent's guard restores the machine's value afterwards.
  ASSERT_EQ(RegDeleteValueW(installFolder_.Key().Get(), L"INST_DIR"), ERROR_SUCCESS);
  EXPECT_EXIT(ResolveFolderPlaceholder(host_, L"OSKELMAINDIR"), testing::ExitedWithCode(1), kPrivilegesBox);
  // The parser resolves the placeholder while parsing, so the process ends before any command is
  // returned.
  EXPECT_EXIT(ParseCommandLine(host_, L"readme.txt,<OSKELMAINDIR>"), testing::ExitedWithCode(1), kPrivilegesBox);
}

}  // namespace
