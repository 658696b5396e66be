// How the cost of one status line grows with the log: the real wizard, on the screen,
// takes 5,000 lines, half a millisecond of busy work apart, and the time per line (the
// work not counted) is printed for each block of 500. Beside it,
// in the same window, the same lines go into the same box by the cheapest way the system
// offers (bench::BareStatusBox); the two take turns, ROUNDS times (default 3), and the
// goal compares the medians of their last blocks. For contrast, the same lines pushed by
// rewriting the whole log each time.
//   append_status_bench [LINES [ROUNDS]]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ui/setup_dlg.h"

namespace {

constexpr UINT kStart = WM_APP + 1;
constexpr double kWorkSeconds = 0.0005;

std::wstring Line(int i) {
  wchar_t text[128];
  swprintf(text, 128, L"File: Bin\\Plugins\\module_%05d.dll successful updated !", i);
  return text;
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

enum class Way { Appended, Bare, Rewritten };

class BenchDialog : public ui::CSetupDlg {
 public:
  BenchDialog(int lines, int block, Way way) : block_(block), lines_(lines), way_(way) {}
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
    std::wstring wholeLog;
    std::vector<double> lineTimes;
    bench::BareStatusBox bare(GetDlgItem(1010));
    for (int i = 1; i <= lines_; ++i) {
      // A run's lines come with its work between them, a millisecond or so a file: the
      // frames fall between lines as they do there. The work itself is not counted.
      for (const double until = bench::Now() + kWorkSeconds; bench::Now() < until;) {
      }
      const double lineStart = bench::Now();
      if (way_ == Way::Bare) {
        wholeLog += Line(i) + L"\r\n";
        bare.Append(Line(i));
      } else if (way_ == Way::Rewritten) {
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
      const double now = bench::Now();
      lineTimes.push_back((now - lineStart) * 1e6);
      if (i % block_ == 0) {
        double sum = 0;
        for (double t : lineTimes) sum += t;
        blocks.push_back(sum / block_);
        // The X server under Wine stalls now and then for tens of milliseconds; the
        // median shows what a line costs without those stalls.
        medians.push_back(Median(lineTimes));
        lineTimes.clear();
      }
    }
    if (way_ == Way::Appended) ShowPending();
    if (way_ == Way::Bare) bare.Frame();
    HWND box = GetDlgItem(1010);
    std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
    shown.resize(static_cast<size_t>(GetWindowTextW(box, shown.data(), static_cast<int>(shown.size()))));
    textMatches = shown == (way_ == Way::Appended ? State().statusLog.Text() : wholeLog);
    EndDialog(IDOK);
    return 0;
  }

 private:
  int lines_;
  Way way_;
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
  const int rounds = argc > 2 ? _wtoi(argv[2]) : 3;
  std::vector<double> ours, bare;  // mean microseconds per line in the last block, per round
  bool textMatches = true;
  for (int round = 1; round <= rounds; ++round) {
    for (Way way : {Way::Appended, Way::Bare}) {
      BenchDialog dialog(lines, 500, way);
      dialog.DoModal();
      if (round == rounds) Report(way == Way::Appended ? "AppendStatus" : "bare edit control, same box", dialog);
      textMatches = textMatches && dialog.textMatches;
      if (!dialog.blocks.empty()) (way == Way::Appended ? ours : bare).push_back(dialog.blocks.back());
    }
  }
  // The whole-log form grows with the square of the log; a short run shows the trend.
  BenchDialog rewritten(std::min(lines, 400), 100, Way::Rewritten);
  rewritten.DoModal();
  Report("whole log rewritten per line (for contrast)", rewritten);
  // The goal is a figure to read, like the other benchmarks' goals; only a box whose
  // text is not the log fails the run.
  if (!ours.empty() && !bare.empty()) {
    std::printf("last block, mean us/line by round: AppendStatus");
    for (double v : ours) std::printf(" %.1f", v);
    std::printf(", bare");
    for (double v : bare) std::printf(" %.1f", v);
    std::printf("\nstatus_box_last_500 / bare_edit_last_500 = %.2f (goal <= 1.1)\n", Median(ours) / Median(bare));
  }
  return textMatches && rewritten.textMatches ? 0 : 1;
}
