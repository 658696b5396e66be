// How the cost of one status line grows with the log: the real wizard, on the screen,
// takes 5,000 lines, and the time per line is printed for each block of 500. The last
// block should cost about what the first did. For contrast, the same lines pushed by
// rewriting the whole log each time.
//   append_status_bench [LINES]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "ui/setup_dlg.h"

namespace {

constexpr UINT kStart = WM_APP + 1;

std::wstring Line(int i) {
  wchar_t text[128];
  swprintf(text, 128, L"File: Bin\\Plugins\\module_%05d.dll successful updated !", i);
  return text;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class BenchDialog : public ui::CSetupDlg {
 public:
  BenchDialog(int lines, int block, bool wholeLog) : block_(block), lines_(lines), wholeLog_(wholeLog) {}
  const int block_;
  std::vector<double> blocks;   // mean microseconds per line, per block
  std::vector<double> medians;  // median microseconds per line, per block
  bool textMatches = false;

 protected:
  BOOL OnInitDialog() override {
    BOOL result = CSetupDlg::OnInitDialog();
    ShowInstallPage();
    PostMessageW(GetSafeHwnd(), kStart, 0, 0);
    return result;
  }

  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (message != kStart) return CSetupDlg::OnMessage(message, wParam, lParam, handled);
    handled = true;
    double blockStart = Now();
    std::wstring wholeLog;
    std::vector<double> lineTimes;
    for (int i = 1; i <= lines_; ++i) {
      const double lineStart = Now();
      if (wholeLog_) {
        // What the box would cost if every line rewrote the whole log.
        wholeLog += Line(i) + L"\r\n";
        SetDlgItemTextW(GetSafeHwnd(), 1010, wholeLog.c_str());
        const WPARAM n = wholeLog.size();
        SendMessageW(GetDlgItem(1010), EM_SETSEL, n, static_cast<LPARAM>(n));
        SendMessageW(GetDlgItem(1010), EM_SCROLLCARET, 0, 0);
        UpdateWindow(GetDlgItem(1010));
      } else {
        AppendStatus(Line(i));
      }
      const double now = Now();
      lineTimes.push_back((now - lineStart) * 1e6);
      if (i % block_ == 0) {
        blocks.push_back((now - blockStart) * 1e6 / block_);
        // The X server under Wine stalls now and then for tens of milliseconds; the
        // median shows what a line costs without those stalls.
        std::nth_element(lineTimes.begin(), lineTimes.begin() + lineTimes.size() / 2, lineTimes.end());
        medians.push_back(lineTimes[lineTimes.size() / 2]);
        lineTimes.clear();
        blockStart = now;
      }
    }
    HWND box = GetDlgItem(1010);
    std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
    shown.resize(static_cast<size_t>(GetWindowTextW(box, shown.data(), static_cast<int>(shown.size()))));
    textMatches = shown == (wholeLog_ ? wholeLog : State().statusLog.Text());
    EndDialog(IDOK);
    return 0;
  }

 private:
  int lines_;
  bool wholeLog_;
};

void Report(const char* name, const BenchDialog& dialog) {
  const size_t block = static_cast<size_t>(dialog.block_);
  std::printf("%s\n  lines        mean us/line  median us/line\n", name);
  for (size_t i = 0; i < dialog.blocks.size(); ++i)
    std::printf("  %5zu-%-5zu %12.1f %14.1f\n", i * block + 1, (i + 1) * block, dialog.blocks[i], dialog.medians[i]);
  if (!dialog.blocks.empty())
    std::printf("  last/first block: mean %.2f, median %.2f\n", dialog.blocks.back() / dialog.blocks.front(),
                dialog.medians.back() / dialog.medians.front());
  std::printf("  box text equals the log: %s\n\n", dialog.textMatches ? "yes" : "NO");
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int lines = argc > 1 ? _wtoi(argv[1]) : 5000;
  BenchDialog appended(lines, 500, false);
  appended.DoModal();
  Report("AppendStatus", appended);
  // The whole-log form grows with the square of the log; a short run shows the trend.
  BenchDialog rewritten(std::min(lines, 400), 100, true);
  rewritten.DoModal();
  Report("whole log rewritten per line (for contrast)", rewritten);
  // The goal is a figure to read, like the other benchmarks' goals; only a box whose
  // text is not the log fails the run.
  if (!appended.blocks.empty())
    std::printf("append_last_block / append_first_block = %.2f (goal <= 1.5, medians)\n",
                appended.medians.back() / appended.medians.front());
  return appended.textMatches && rewritten.textMatches ? 0 : 1;
}
