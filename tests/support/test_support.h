#pragma once
// Helpers for the Windows tests: real temporary folders that remove themselves, file
// bytes and attributes, child processes, and a recording stand-in for the wizard.

#include "install/setup_host.h"

#include <windows.h>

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

  // The status log split at CR LF (the last, empty piece dropped).
  std::vector<std::wstring> StatusLines() const;

  std::vector<std::wstring> items;
  std::vector<std::wstring> boxes;
  int runStarts = 0;
  int finalStates = 0;
  int keepResponsiveCalls = 0;

 protected:
  void ShowStatus(const std::wstring& item) override { items.push_back(item); }

 private:
  SetupState state_;
};

}  // namespace testing_support
