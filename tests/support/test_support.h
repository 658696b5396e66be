#pragma once
// Helpers for the Windows tests: real temporary folders that remove themselves, file
// bytes and attributes, child processes, and a recording stand-in for the wizard.

#include "install/setup_host.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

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

// Holds a file open in another process (file_holder.exe beside the test program) until
// the object goes. Valid() is false when that process could not open the file.
class HeldByOtherProcess {
 public:
  HeldByOtherProcess(const std::wstring& path, DWORD share);
  ~HeldByOtherProcess();
  HeldByOtherProcess(const HeldByOtherProcess&) = delete;
  HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;
  bool Valid() const { return valid_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE release_ = nullptr;
  bool valid_ = false;
};

// Runs a program with a command line (program path quoted first) in a working folder
// and waits; returns its exit code.
DWORD RunProcess(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                 DWORD timeoutMs = 120000);
// This test program's own path.
std::wstring SelfPath();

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
  void AppendStatus(std::wstring item) override;
  void ErrorBox(const std::wstring& text) override;
  void OnRunStart() override { ++runStarts; }
  void OnFinalState() override { ++finalStates; }

  // The status log split at CR LF (the last, empty piece dropped).
  std::vector<std::wstring> StatusLines() const;

  std::vector<std::wstring> items;
  std::vector<std::wstring> boxes;
  int runStarts = 0;
  int finalStates = 0;

 private:
  SetupState state_;
};

}  // namespace testing_support
