// One timed run for tools/bench-setup-run, in the Wine prefix that the script set up:
//   setup_run_bench setup FOLDER [CLEAR]   PatchSetup.exe in FOLDER, clicked like a user:
//                                          seconds from the Install click until the final
//                                          state is shown and the program is idle again
//   setup_run_bench extract ZIP [CLEAR]    the same package extracted by the program's own
//                                          reader and writer, nothing else: seconds
//   setup_run_bench run FOLDER EXE ARGS... EXE started with ARGS in FOLDER (a quiet or
//                                          passive run, the floor, the peer's installer):
//                                          seconds from its start until it has ended with 0
// Before each, the work folder (and the folder CLEAR, when given) is removed, and so are
// the logs of earlier unattended runs, so that every run starts alike; that is not timed. Prints the seconds alone, or "failed: ...".
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "core/zip_reader.h"
#include "host/zip_win.h"
#include "wizard_driver.h"

namespace {

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

int TimeSetup(const std::wstring& folder) {
  e2e::SetupProcess setup(folder);
  HWND wizard = setup.WaitForWizard();
  if (!wizard) return Fail("the wizard did not appear");
  if (!e2e::Click(GetDlgItem(wizard, 1005))) return Fail("cannot click Yes");
  if (!e2e::WaitUntil([&] { return e2e::ReadControl(wizard, 1006).visible; })) return Fail("no install page");
  HWND close = GetDlgItem(wizard, 1007);

  const double start = bench::Now();
  if (!e2e::Click(GetDlgItem(wizard, 1006))) return Fail("cannot click Install");
  // Asking often would load the server that the run itself needs.
  while (!IsWindowVisible(close) && setup.Running()) Sleep(5);
  // Answered once the run has returned to the dialog's own loop.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored);
  const double seconds = bench::Now() - start;

  if (!setup.Running()) return Fail("the program ended during the run");
  const std::wstring status = e2e::EditText(GetDlgItem(wizard, 1010)).value_or(L"");
  const std::wstring success = L"Installation successful finished !\r\n";
  if (status.size() < success.size() || status.compare(status.size() - success.size(), success.size(), success) != 0)
    return Fail("the installation did not succeed");
  if (!e2e::Click(close)) return Fail("cannot click Close");
  if (setup.WaitForExit().value_or(1) != 0) return Fail("the program did not end with 0");
  std::printf("%.3f\n", seconds);
  return 0;
}

std::wstring Quoted(const std::wstring& argument) {
  return argument.find_first_of(L" \t") == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

int TimeProcess(const std::wstring& folder, int argc, wchar_t** argv) {
  std::wstring commandLine;
  for (int i = 0; i < argc; ++i) commandLine += (i ? L" " : L"") + Quoted(argv[i]);
  // What the program prints (the floor its own seconds) is not this run's figure.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  const double start = bench::Now();
  const BOOL started = CreateProcessW(argv[0], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                      &startup, &process);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return Fail("cannot start the program");
  const DWORD waited = WaitForSingleObject(process.hProcess, 30 * 60 * 1000);
  const double seconds = bench::Now() - start;
  DWORD code = 1;
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (waited != WAIT_OBJECT_0) return Fail("the program did not end within 30 minutes");
  if (code != 0) {
    std::printf("failed: the program ended with %lu\n", code);
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

// The logs that unattended runs leave in the temporary folder, one a run.
void RemoveRunLogs() {
  const std::wstring temp = bench::TempFolder();
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((temp + L"PelvaroPatch-*.log").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do DeleteFileW((temp + found.cFileName).c_str());
  while (FindNextFileW(find, &found));
  FindClose(find);
}

int TimeExtraction(const std::wstring& package) {
  const std::wstring work = bench::WorkFolder();
  const double start = bench::Now();
  zip::CZipReader reader(host::DecodeOemName);
  reader.Open(host::OpenZipSource(package));
  host::WinEntryWriter writer;
  for (int i = 0; i < reader.GetCount(); ++i)
    if (!reader.Extract(i, work, writer)) return Fail("an entry was not extracted");
  reader.Close();
  std::printf("%.3f\n", bench::Now() - start);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  bench::RemoveTree(bench::WorkFolder());
  RemoveRunLogs();
  if (mode == L"run" && argc >= 4) return TimeProcess(argv[2], argc - 3, argv + 3);
  if (argc < 3 || argc > 4)
    return Fail("usage: setup_run_bench setup FOLDER [CLEAR] | extract ZIP [CLEAR] | run FOLDER EXE [ARGS...]");
  if (argc == 4) {
    bench::RemoveTree(argv[3]);
    CreateDirectoryW(argv[3], nullptr);
  }
  try {
    if (mode == L"setup") return TimeSetup(argv[2]);
    if (mode == L"extract") return TimeExtraction(argv[2]);
  } catch (...) {
    return Fail("an error was raised");
  }
  return Fail("unknown mode");
}
