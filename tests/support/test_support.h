#pragma once
// Helpers for the Windows tests: real temporary folders that remove themselves, file
// bytes and attributes, child processes, and a recording stand-in for the wizard.

#include "host/win_handle.h"
#include "install/setup_host.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The DACL of what stands at the path (a folder too), read through a handle of its own;
// `descriptor` owns what `dacl` points into. A descriptor of null when it cannot be read.
struct DaclOf {
  host::UniqueLocal descriptor;
  PACL dacl = nullptr;
};
DaclOf ReadDacl(const std::wstring& path);

// The process's current folder set to `folder` while the object lives, and the earlier
// one back afterwards, also when an assertion failed.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& folder);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
  bool Changed() const { return changed_; }

 private:
  std::wstring previous_;
  bool changed_;
};

// A fresh folder below the user's temporary folder; removed with everything in it
// (read-only files included) when the object goes, also when an assertion failed.
class ScopedTempFolder {
 public:
  ScopedTempFolder();
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  // The folder's path without a trailing backslash.
  const std::wstring& Path() const { return path_; }
  // Path() + "\" + relative.
  std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

 private:
  std::wstring path_;
};

void RemoveTree(const std::wstring& path);

// Everything below a folder, each path relative to it, with its attributes and, for a
// file, its bytes: two snapshots compare equal when nothing in the tree changed.
std::map<std::wstring, std::string> TreeSnapshot(const std::wstring& folder);

// Writes bytes to a file, creating missing parent folders.
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
// Everything below a folder, by path: attributes, the three times and the bytes. Under
// Wine the first read of a file after it was written moves its access time, so take one
// snapshot and throw it away before the one to compare with.
std::map<std::wstring, std::string> FolderSnapshot(const std::wstring& folder);
bool PathExists(const std::wstring& path);
DWORD Attributes(const std::wstring& path);
void SetAttributes(const std::wstring& path, DWORD attributes);
FILETIME LastWriteTime(const std::wstring& path);
void SetLastWriteTime(const std::wstring& path, const FILETIME& time);
// A fixed local time (2021-03-04 05:06:08) as a file time, for times that must survive.
FILETIME SampleFileTime();

// A key of the 32-bit registry view under HKEY_LOCAL_MACHINE that a test writes to,
// created when missing. A scratch key of the test's own is removed with its values when
// the object goes; a key that others own (the product's) only when the test created it.
class TestRegistryKey {
 public:
  enum class Afterwards { Remove, RemoveIfCreated };
  TestRegistryKey(std::wstring path, Afterwards afterwards);
  ~TestRegistryKey();
  TestRegistryKey(const TestRegistryKey&) = delete;
  TestRegistryKey& operator=(const TestRegistryKey&) = delete;

  HKEY Get() const { return key_; }
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) const;
  void SetText(const wchar_t* name, const std::wstring& text) const;

 private:
  std::wstring path_;
  bool remove_;
  HKEY key_ = nullptr;
};

// Holds a file open with the given sharing, so that others are refused as on Windows.
class HeldFile {
 public:
  HeldFile(const std::wstring& path, DWORD access, DWORD share);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A helper program beside the test program, started with `arguments` and an event
// name, holding something until the object goes (helper_events.h). Valid() is true once
// the helper has said that it holds it.
class HelperProcess {
 public:
  HelperProcess(const std::wstring& exeName, const std::wstring& arguments);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  bool Valid() const { return valid_; }
  // Releases the helper and waits for it to end: its exit code (0xFFFFFFFF when it
  // did not end).
  DWORD Finish();

 private:
  HANDLE process_ = nullptr;
  HANDLE release_ = nullptr;
  bool valid_ = false;
};

// Holds a file open in another process (file_holder.exe) until the object goes. Valid()
// is false when that process could not open the file.
class HeldByOtherProcess : public HelperProcess {
 public:
  HeldByOtherProcess(const std::wstring& path, DWORD share)
      : HelperProcess(L"file_holder.exe", L"\"" + path + L"\" " + std::to_wstring(share)) {}
};

// The product's stand-in (product_standin.exe), holding the product's single-instance
// mutex until the object goes.
class ProductStandIn : public HelperProcess {
 public:
  ProductStandIn() : HelperProcess(L"product_standin.exe", L"") {}
};

// Runs a program with a command line (program path quoted first) in a working folder
// and waits; returns its exit code.
DWORD RunProcess(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                 DWORD timeoutMs = 120000);
// This test program's own path.
std::wstring SelfPath();

// Wine's own file system arrangements, made through Unix tools that Wine starts like
// any program. Windows has neither: there each returns false, and the tests that need
// them say where docs/security.md gives the commands for a real machine.
//  - a Unix symbolic link at `link` to `target` (Wine shows a link to a folder as a
//    reparse point, and resolves both kinds in final paths); the link itself goes with
//    the object, its target stays;
//  - a drive letter that stands for a folder, as a substituted drive does, until the
//    object goes.
bool RunningUnderWine();
class UnixSymlink {
 public:
  UnixSymlink(const std::wstring& target, const std::wstring& link);
  ~UnixSymlink();
  UnixSymlink(const UnixSymlink&) = delete;
  UnixSymlink& operator=(const UnixSymlink&) = delete;
  bool Valid() const { return valid_; }

 private:
  std::wstring link_;
  std::string unixLink_;
  bool valid_ = false;
};
// A process of the same user (name_swapper.exe) that moves a folder away and back as
// fast as it can, as a racing attacker would to put a link under its name, until
// Stop(), which gives the number of moves it made.
class NameSwapper : public HelperProcess {
 public:
  explicit NameSwapper(const std::wstring& folder) : HelperProcess(L"name_swapper.exe", L"\"" + folder + L"\"") {}
  long Stop() { return static_cast<long>(Finish()); }
};
// The two names exchanged once, atomically, by a Unix tool; false when that could not
// be done.
bool ExchangeNames(const std::wstring& a, const std::wstring& b);
// A Unix process that exchanges two names over and over while told to, bound by no
// sharing of Windows handles (what Wine cannot refuse, and Windows refuses for a held
// folder). Run() starts a round and returns at once; Pause() ends it with the names as
// they were and gives the number of exchanges the round made.
class UnixExchanger {
 public:
  UnixExchanger(const std::wstring& a, const std::wstring& b);
  ~UnixExchanger();
  UnixExchanger(const UnixExchanger&) = delete;
  UnixExchanger& operator=(const UnixExchanger&) = delete;
  bool Valid() const { return valid_; }
  void Run();
  long Pause();

 private:
  std::wstring control_;
  int round_ = 0;
  bool valid_ = false;
};

class MappedDrive {
 public:
  MappedDrive(wchar_t letter, const std::wstring& folder);
  ~MappedDrive();
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;
  bool Valid() const { return valid_; }

 private:
  std::wstring root_;
  std::string device_;
  bool valid_ = false;
};

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// The installed product's install folder value, pointed at a folder of the test's own or
// removed, and put back as it was when the object goes. Valid() is false when the value
// could not be read at the start (the product is not installed).
class InstallDirOverride {
 public:
  InstallDirOverride();
  ~InstallDirOverride();
  InstallDirOverride(const InstallDirOverride&) = delete;
  InstallDirOverride& operator=(const InstallDirOverride&) = delete;
  bool Valid() const { return valid_; }
  // The install folder as the product's installation left it, with its trailing backslash.
  const std::wstring& Original() const { return original_; }
  // Sets the value, or removes it for nullopt.
  void Set(const std::optional<std::wstring>& value);

 private:
  std::wstring original_;
  bool valid_ = false;
};

// A parameterised test's name from a scenario's free text: all but letters and digits
// become "_".
std::string ScenarioTestName(const char* text);

// A stand-in for the wizard: records the status log and the calls, and writes every
// error box to stderr (prefixed "ERROR BOX: "), so death tests can match its text.
class RecordingHost : public ISetupHost {
 public:
  RecordingHost();
  SetupState& State() override { return state_; }
  void ErrorBox(const std::wstring& text) override;
  void OnRunStart() override { ++runStarts; }
  void OnFinalState() override { ++finalStates; }
  void KeepResponsive() override { ++keepResponsiveCalls; }
  void LogNote(const std::wstring& text) override { notes.push_back(text); }

  // The status log split at CR LF (the last, empty piece dropped).
  std::vector<std::wstring> StatusLines() const;

  std::vector<std::wstring> items;
  std::vector<std::wstring> boxes;
  std::vector<std::wstring> notes;  // what the support log would get besides items and boxes
  int runStarts = 0;
  int finalStates = 0;
  int keepResponsiveCalls = 0;

 protected:
  void ShowStatus(const std::wstring& item) override { items.push_back(item); }

 private:
  SetupState state_;
};

}  // namespace testing_support
