/*
 * Gives tests real files, folders, registry values and child processes to work on, and undoes the
 * changes in destructors, so that the order in which objects are declared decides the order of
 * clean-up. Helper programs are steered through a pair of named events: the constructor waits for
 * one, and Finish() signals the other. Unix tools under Wine cannot be waited for, so they are
 * followed by polling for paths and small control files. The plain file functions throw when an
 * open or a write fails, while the objects that hold or arrange something record failure for
 * Valid(). RecordingHost takes the wizard's place and keeps what it is told in memory.
 */
#include "test_support.h"

#include <aclapi.h>

#include "core/text.h"
#include "fixture_product.h"
#include "host/system.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace testing_support {

namespace {

// GetTempPathW ends its result with a backslash. It is stripped here because ScopedTempFolder puts
// its own in front of the folder name.
std::wstring TempRoot() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, buffer);
  if (n == 0) throw std::runtime_error("no temp folder");
  std::wstring root(buffer, n);
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  return root;
}

// Works upwards until it meets a folder that exists, then creates the missing ones on the way
// back. For "C:\a\b.txt" the parent is "C:\a"; the nested call finds its backslash at index 2 and
// stops at the drive, and then "C:\a" is made. Failures are not reported here: they show when
// WriteFileBytes opens the file.
void CreateParents(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash < 3) return;
  const std::wstring parent = path.substr(0, slash);
  if (GetFileAttributesW(parent.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  CreateParents(parent);
  CreateDirectoryW(parent.c_str(), nullptr);
}

}  // namespace

// On success the DACL pointer can itself be null, which Windows uses for an object without a DACL,
// so callers must tell failure by the descriptor and not by `dacl`.
DaclOf ReadDacl(const std::wstring& path) {
  DaclOf result;
  // READ_CONTROL is all that reading the DACL takes, and FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  const host::UniqueFile file(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return result;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &result.dacl, nullptr,
                      &descriptor) == ERROR_SUCCESS)
    result.descriptor.Reset(descriptor);
  else
    result.dacl = nullptr;
  return result;
}

// The earlier folder is read before the change, since the destructor goes back to it whether or
// not the change worked. A failed change does not throw; the test has to ask Changed().
ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& folder) {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, buffer);
  previous_ = buffer;
  changed_ = SetCurrentDirectoryW(folder.c_str()) != 0;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(previous_.c_str()); }

ScopedTempFolder::ScopedTempFolder() {
  static unsigned counter = 0;
  const std::wstring root = TempRoot();
  // A name can be taken already, for instance by a folder left from an earlier process with the
  // same id, so the counter moves on: pst4312_1, then pst4312_2. Any other error throws, as trying
  // further numbers would loop without end.
  for (;;) {
    path_ = root + L"\\pst" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create temp folder");
  }
}

ScopedTempFolder::~ScopedTempFolder() {
  RemoveTree(path_);
}

// Empties a folder depth first, because RemoveDirectoryW only takes an empty one. A missing path
// is fine, and failed deletions are passed over without a report, which suits the destructor that
// calls this.
void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(find, &data));
      // The search handle has to be closed before the folder is removed, because an open search
      // keeps the folder in use.
      FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses a read-only file, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

namespace {

// `folder` must end in a backslash, and `relative` must be empty or end in one, as the parts are
// simply joined. An entry is the attributes in decimal, a colon and the bytes: a file with only
// the archive attribute (32) that holds "abc" gives "32:abc", a plain folder "16:".
void AddToSnapshot(const std::wstring& folder, const std::wstring& relative, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + relative + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = relative + name;
    const bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    std::string& entry = out[path];
    entry = std::to_string(data.dwFileAttributes) + ":";
    if (isFolder)
      AddToSnapshot(folder, path + L"\\", out);
    else
      entry += ReadFileBytes(folder + path);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

// Keys are relative, so trees at two different places can be compared as well. A folder that
// cannot be listed adds no entries, so a missing one gives an empty map; check that it exists
// where that matters.
std::map<std::wstring, std::string> TreeSnapshot(const std::wstring& folder) {
  std::map<std::wstring, std::string> out;
  AddToSnapshot(folder + L"\\", L"", out);
  return out;
}

// A failed creation is recorded as a test failure without leaving the constructor, and `key_` may
// then be null.
TestRegistryKey::TestRegistryKey(std::wstring path, Afterwards afterwards) : path_(std::move(path)) {
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key_, &disposition),
            ERROR_SUCCESS)
      << Narrow(path_);
  // `disposition` starts at 0, which is not REG_CREATED_NEW_KEY, so a RemoveIfCreated key whose
  // creation failed is not deleted afterwards.
  remove_ = afterwards == Afterwards::Remove || disposition == REG_CREATED_NEW_KEY;
}

TestRegistryKey::~TestRegistryKey() {
  if (key_) RegCloseKey(key_);
  // The view flag must match the one used at creation, or the deletion would look in the other
  // registry view. RegDeleteKeyExW takes the values along but refuses a key that still has
  // subkeys.
  if (remove_) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), KEY_WOW64_32KEY, 0);
}

void TestRegistryKey::Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) const {
  // ASSERT_EQ returns from this method only: the calling test is marked as failed but runs on.
  ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS) << Narrow(name);
}

void TestRegistryKey::SetText(const wchar_t* name, const std::wstring& text) const {
  // The size of REG_SZ data is in bytes and includes the terminating null: "AB" is (2 + 1) * 2 = 6
  // bytes.
  Set(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Replaces the contents of an existing file. Nothing is shared while writing, so the call throws
// when another handle to the file is open for reading or writing.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  CreateParents(path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + Narrow(path));
  DWORD wrote = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  // Closed before the result is checked, so that the throw below leaves no handle open.
  CloseHandle(file);
  if (!ok || wrote != bytes.size()) throw std::runtime_error("short write " + Narrow(path));
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + Narrow(path));
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives INVALID_FILE_ATTRIBUTES for a missing path, where LastWriteTime throws.
DWORD Attributes(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

void SetAttributes(const std::wstring& path, DWORD attributes) {
  if (!SetFileAttributesW(path.c_str(), attributes)) throw std::runtime_error("cannot set attributes");
}

FILETIME LastWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) throw std::runtime_error("no status");
  return data.ftLastWriteTime;
}

// Works for folders too, thanks to FILE_FLAG_BACKUP_SEMANTICS. The null arguments to SetFileTime
// leave the creation and access times as they are.
void SetLastWriteTime(const std::wstring& path, const FILETIME& time) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open for times");
  const BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot set time");
}

FILETIME SampleFileTime() {
  // The third field is the day of the week, which SystemTimeToFileTime ignores; the 4 after it is
  // the day of the month.
  SYSTEMTIME local{2021, 3, 0, 4, 5, 6, 8, 0};
  FILETIME localTime{}, utc{};
  SystemTimeToFileTime(&local, &localTime);
  LocalFileTimeToFileTime(&localTime, &utc);
  return utc;
}

HeldFile::HeldFile(const std::wstring& path, DWORD access, DWORD share)
    : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}

HeldFile::~HeldFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// Both events are created before the child starts, so the child's own CreateEventW calls open
// these same objects by name. The process id and the counter keep the names of several helpers
// apart. If the child cannot be started, `process_` stays null and Valid() is false.
HelperProcess::HelperProcess(const std::wstring& exeName, const std::wstring& arguments) {
  static unsigned counter = 0;
  const std::wstring name =
      L"PatchSetupTestHelper" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
  release_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  const std::wstring self = SelfPath();
  // The + 1 keeps the backslash: "C:\t\tests.exe" gives "C:\t\" and then the helper's name.
  const std::wstring exe = self.substr(0, self.find_last_of(L'\\') + 1) + exeName;
  // The event name goes last, where the helpers expect it: argv[3] for file_holder, argv[2] for
  // name_swapper. The string is not const because CreateProcessW may write to its command line
  // buffer.
  std::wstring commandLine = L"\"" + exe + L"\" " + (arguments.empty() ? L"" : arguments + L" ") + name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    HANDLE waits[] = {ready, process_};
    // Waiting for the process as well ends the wait at once when the child gives up, as
    // file_holder does with exit code 1. That yields WAIT_OBJECT_0 + 1 and so leaves the object
    // invalid, as does the timeout. With both signalled the lower index is reported, so `ready`
    // must stay first.
    valid_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
  }
  CloseHandle(ready);
}

HelperProcess::~HelperProcess() {
  // Has to come before release_ is closed, because Finish() signals that event to let the child
  // go.
  Finish();
  CloseHandle(release_);
}

// Only the first call can give the exit code. It clears `process_`, so a later one, such as the
// destructor's after NameSwapper::Stop(), returns 0xFFFFFFFF without waiting.
DWORD HelperProcess::Finish() {
  SetEvent(release_);
  DWORD code = 0xFFFFFFFF;
  if (process_) {
    if (WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
  }
  return code;
}

// An empty `folder` leaves the child in this process's current folder. Unlike the helpers, the
// child inherits inheritable handles.
DWORD RunProcess(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                 DWORD timeoutMs) {
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    throw std::runtime_error("cannot start " + Narrow(program));
  CloseHandle(process.hThread);
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    // The code passed here does not reach the caller: `code` is still 0xFFFFFFFF, which is what a
    // timeout returns.
    TerminateProcess(process.hProcess, 0xDEAD);
  }
  CloseHandle(process.hProcess);
  return code;
}

namespace {

// The Unix path Wine keeps a Windows path at; empty outside Wine.
std::string UnixPath(const std::wstring& path) {
  using Fn = char*(CDECL*)(LPCWSTR);
  // Looked up at run time because only Wine's kernel32 exports this function. Elsewhere the result
  // is empty, which makes the Wine-only objects below invalid.
  auto convert = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unix = convert(path.c_str());
  if (!unix) return {};
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Starts a Unix tool of the Wine host with its arguments. Wine gives no handle that
// waits for a Unix process: the caller polls for the tool's effect.
bool StartUnixTool(const std::wstring& tool, const std::vector<std::string>& arguments) {
  // Wine by default maps Z: to the root of the Unix file system, so this names a tool in /bin.
  std::wstring line = L"Z:\\bin\\" + tool;
  for (const std::string& a : arguments) line += L" \"" + Widen(a) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Waits up to ten seconds for a path to appear (or to go).
bool AwaitPath(const std::wstring& path, bool present) {
  for (int i = 0; i < 200; ++i) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    Sleep(50);
  }
  return false;
}

// Wine keeps each drive letter as a symbolic link in the prefix's dosdevices folder, in lower
// case: with WINEPREFIX at /tmp/w, L'X' gives /tmp/w/dosdevices/x:. Without the variable the
// result is empty and no drive is mapped.
std::string DriveDevice(wchar_t letter) {
  char prefix[1024] = {};
  if (!GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix)) return {};
  return std::string(prefix) + "/dosdevices/" + static_cast<char>(std::tolower(letter)) + ":";
}

}  // namespace

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

UnixSymlink::UnixSymlink(const std::wstring& target, const std::wstring& link)
    : link_(link), unixLink_(UnixPath(link)) {
  const std::string from = UnixPath(target);
  if (from.empty() || unixLink_.empty() || !StartUnixTool(L"ln", {"-s", from, unixLink_})) return;
  valid_ = AwaitPath(link, true);
}

UnixSymlink::~UnixSymlink() {
  // Waits until the link is gone, so that a folder removal that follows does not meet it.
  if (valid_ && StartUnixTool(L"rm", {"-f", unixLink_})) AwaitPath(link_, false);
}

namespace {

// Exchanges the two names atomically (renameat2 with RENAME_EXCHANGE), then says so.
const char kExchangeScript[] = R"(import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
ok = libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2) == 0
with open(sys.argv[3] + '.part', 'w') as f:
    f.write('1' if ok else '0')
os.rename(sys.argv[3] + '.part', sys.argv[3])
)";

}  // namespace

bool ExchangeNames(const std::wstring& a, const std::wstring& b) {
  const std::wstring script = a + L".exchange.py", done = a + L".exchanged";
  // An answer left from an earlier call would end the wait below before this exchange was made.
  DeleteFileW(done.c_str());
  WriteFileBytes(script, kExchangeScript);
  if (!StartUnixTool(L"python3", {UnixPath(script), UnixPath(a), UnixPath(b), UnixPath(done)}) ||
      !AwaitPath(done, true))
    return false;
  // The script writes its answer under another name and then renames it, so once the file appears
  // it is complete.
  const bool ok = ReadFileBytes(done) == "1";
  DeleteFileW(done.c_str());
  DeleteFileW(script.c_str());
  return ok;
}

namespace {

// Rounds of exchanges: round k starts when CONTROL.go holds k, ends once CONTROL.stop
// holds k and the names are back, and is reported as "k n" in CONTROL.done.
const char kExchangerScript[] = R"(import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, control = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3]
def number(name):
    try:
        with open(control + name) as f:
            return int(f.read() or 0)
    except (OSError, ValueError):
        return 0
served = 0
open(control + '.ready', 'w').close()
while not os.path.exists(control + '.quit'):
    k = number('.go')
    if k <= served:
        time.sleep(0.001)
        continue
    n = 0
    while number('.stop') < k or n % 2:
        if libc.renameat2(-100, a, -100, b, 2) == 0:
            n += 1
    with open(control + '.done.part', 'w') as f:
        f.write('%d %d' % (k, n))
    os.rename(control + '.done.part', control + '.done')
    served = k
)";

}  // namespace

UnixExchanger::UnixExchanger(const std::wstring& a, const std::wstring& b) : control_(a + L".exchanger") {
  // Leftovers would mislead the new script: an old .go would start a round at once, .quit would
  // end it, and .ready would make this object valid too early.
  for (const wchar_t* end : {L".go", L".stop", L".done", L".quit", L".ready"}) DeleteFileW((control_ + end).c_str());
  WriteFileBytes(control_ + L".py", kExchangerScript);
  valid_ = StartUnixTool(L"python3", {UnixPath(control_ + L".py"), UnixPath(a), UnixPath(b), UnixPath(control_)}) &&
           AwaitPath(control_ + L".ready", true);
}

// Pause() comes first so that both names are back before the script ends. The script looks for
// .quit between rounds, about every millisecond when idle. That file is left in place for a script
// that is slow to see it; a later exchanger for the same path deletes it.
UnixExchanger::~UnixExchanger() {
  if (valid_) {
    Pause();
    WriteFileBytes(control_ + L".quit", "");
    Sleep(50);
  }
  for (const wchar_t* end : {L".go", L".stop", L".done", L".ready", L".py"}) DeleteFileW((control_ + end).c_str());
}

// Round numbers only rise, because the script ignores a number it has already served. Call Pause()
// before the next Run(): with rounds 1 and 2 both started, the script would end round 1 on seeing
// stop 2 and then report round 2 as "2 0".
void UnixExchanger::Run() {
  if (!valid_) return;
  WriteFileBytes(control_ + L".go", std::to_string(++round_));
}

long UnixExchanger::Pause() {
  if (!valid_ || round_ == 0) return 0;
  WriteFileBytes(control_ + L".stop", std::to_string(round_));
  // The number and the space must both match, so an earlier round's report is not taken for this
  // one. In round 3, "3 128" begins with "3 " and gives 128. The count is even, since the script
  // stops only after an even number of exchanges.
  const std::string want = std::to_string(round_) + " ";
  for (int i = 0; i < 10000; ++i) {
    if (PathExists(control_ + L".done")) {
      const std::string done = ReadFileBytes(control_ + L".done");
      if (done.rfind(want, 0) == 0) return std::stol(done.substr(want.size()));
    }
    Sleep(1);
  }
  // No report came within the 10000 tries. From here on Run() and Pause() return at once instead
  // of waiting again; -1 tells this apart from the 0 for no round.
  valid_ = false;
  return -1;
}

// Use a free letter: ln -sfn replaces an existing link, the wait would succeed at once on a drive
// already there, and the destructor removes the link without restoring an earlier one.
MappedDrive::MappedDrive(wchar_t letter, const std::wstring& folder)
    : root_(std::wstring(1, letter) + L":\\"), device_(DriveDevice(letter)) {
  const std::string to = UnixPath(folder);
  if (device_.empty() || to.empty() || !StartUnixTool(L"ln", {"-sfn", to, device_})) return;
  valid_ = AwaitPath(root_, true);
}

MappedDrive::~MappedDrive() {
  if (!valid_ || !StartUnixTool(L"rm", {"-f", device_}) || !AwaitPath(root_, false)) return;
  // Wine keeps its list of drives for up to a second and knows a drive's folder by its
  // inode: a folder made meanwhile that reuses the inode of the one just removed would
  // still read as this drive's root, for this process and others. Wait until the list
  // is read anew.
  Sleep(1100);
}

std::wstring SelfPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}

std::wstring Widen(const std::string& utf8) {
  return text::FromUtf8(utf8);
}

std::string Narrow(const std::wstring& wide) {
  return text::ToUtf8(wide);
}

RecordingHost::RecordingHost() {
  state_.systemDrive = L"C:";
  state_.workFolder = L"C:\\temp\\PelvaroPatch\\";
}

void RecordingHost::ErrorBox(const std::wstring& text) {
  boxes.push_back(text);
  std::fprintf(stderr, "ERROR BOX: %s\n", Narrow(text).c_str());
  // Flushed so that the text is out before a death test's process ends.
  std::fflush(stderr);
}

// "a\r\nb\r\n" gives "a" and "b": after the second line `start` is 6, the length of the log, so no
// empty piece is added. Empty lines in between are kept, and so is a last line without CR LF.
std::vector<std::wstring> RecordingHost::StatusLines() const {
  std::vector<std::wstring> lines;
  size_t start = 0;
  const std::wstring& log = state_.statusLog.Text();
  for (;;) {
    const size_t end = log.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      if (start < log.size()) lines.push_back(log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// `original_` is filled while `valid_` is being initialised, so it must stay declared before
// `valid_` in the class; otherwise its own construction would come after the read.
InstallDirOverride::InstallDirOverride()
    : valid_(host::ReadHklmValue(fixture_product::kRegistryKey, fixture_product::kRegistryValue, original_) ==
             ERROR_SUCCESS) {}

InstallDirOverride::~InstallDirOverride() {
  // Without a value read at the start there is nothing to put back, and writing the empty
  // `original_` would invent one.
  if (valid_) Set(original_);
}

void InstallDirOverride::Set(const std::optional<std::wstring>& value) {
  // The key object lives for this call only. If it had to create the key, it removes it again on
  // return, so the new value lasts only where the key existed before.
  const TestRegistryKey key(fixture_product::kRegistryKey, TestRegistryKey::Afterwards::RemoveIfCreated);
  if (value)
    key.SetText(fixture_product::kRegistryValue, *value);
  else
    RegDeleteValueW(key.Get(), fixture_product::kRegistryValue);
}

// GoogleTest takes only letters, digits and underscores in parameterised names: "no space: x"
// becomes "no_space__x". Names must also be unique, so texts that differ only in punctuation
// clash. The cast is needed because isalnum is undefined for negative char values.
std::string ScenarioTestName(const char* text) {
  std::string name;
  for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Everything below a folder: names, attributes, the three times and the bytes.
std::map<std::wstring, std::string> FolderSnapshot(const std::wstring& folder) {
  std::map<std::wstring, std::string> entries;
  // A std::function, because the lambda has to call itself for subfolders.
  std::function<void(const std::wstring&)> walk = [&](const std::wstring& at) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((at + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = at + L"\\" + name;
      char facts[128];
      // The low half of each time is padded to eight digits, so the two halves join without
      // ambiguity: high 1 and low 2 give 100000002. The times come from the directory listing,
      // taken before the file is read below.
      std::snprintf(facts, sizeof facts, "attr %lx c %lx%08lx w %lx%08lx a %lx%08lx ", data.dwFileAttributes,
                    data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime,
                    data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime,
                    data.ftLastAccessTime.dwHighDateTime, data.ftLastAccessTime.dwLowDateTime);
      const bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      entries[path] = facts + (isFolder ? std::string("folder") : ReadFileBytes(path));
      if (isFolder) walk(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  };
  walk(folder);
  return entries;
}

}  // namespace testing_support
