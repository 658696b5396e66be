// AppendStatus on the real wizard window: the status box must show exactly the text
// that rewriting the whole log would give, whatever the items hold and however long the
// log grows. Items reach the box a frame at a time, so the tests look once a frame has
// been shown (ShowPending, which every box and the end of the process go through).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/message_box.h"
#include "ui/setup_dlg.h"

namespace ui {
namespace {

constexpr UINT kRun = WM_APP + 7;

// Runs `body` inside the wizard's modal loop, once its window is up.
class ProbeDialog : public CSetupDlg {
 public:
  explicit ProbeDialog(std::function<void(ProbeDialog&)> body) : body_(std::move(body)) {}

  std::wstring BoxText() {
    HWND box = GetDlgItem(1010);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(box, text.data(), static_cast<int>(text.size()))));
    return text;
  }

 protected:
  BOOL OnInitDialog() override {
    BOOL result = CSetupDlg::OnInitDialog();
    PostMessageW(GetSafeHwnd(), kRun, 0, 0);
    return result;
  }
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (message != kRun) return CSetupDlg::OnMessage(message, wParam, lParam, handled);
    handled = true;
    body_(*this);
    EndDialog(IDOK);
    return 0;
  }

 private:
  std::function<void(ProbeDialog&)> body_;
};

TEST(AppendStatus, BoxShowsExactlyTheWholeLogForEveryKindOfItem) {
  const std::wstring items[] = {L"ZIP file opened...", L"", L"\r\nChecking Pelvaro version...",
                                L"Installing Patch version: 5.1.3\r\n", L"two\r\nlines", L"tab\there"};
  ProbeDialog dialog([&](ProbeDialog& d) {
    std::wstring expected;
    // All of them within one frame, then each in a frame of its own.
    for (const std::wstring& item : items) {
      d.AppendStatus(item);
      expected += item + L"\r\n";
      EXPECT_EQ(d.State().statusLog.Text(), expected);
    }
    d.ShowPending();
    EXPECT_EQ(d.BoxText(), expected);
    for (const std::wstring& item : items) {
      d.AppendStatus(item);
      expected += item + L"\r\n";
      d.ShowPending();
      EXPECT_EQ(d.BoxText(), expected);
    }
    DWORD start = 0, end = 0;
    SendMessageW(d.GetDlgItem(1010), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, expected.size()) << "the caret sits after the last character";
    EXPECT_EQ(end, expected.size());
    Sleep(110);  // past a frame
    d.KeepResponsive();
    EXPECT_FALSE(IsWindowVisible(d.GetDlgItem(1010))) << "the box, hidden on this page, stays hidden";
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
}

// Items reach the box only at frames, but the wizard's thread answers another program
// only inside a frame's pump: whatever that program reads is the whole log of that
// moment, never the box of an earlier frame.
struct ReadFromOutside {
  static inline ProbeDialog* dialog = nullptr;
  static inline WNDPROC original = nullptr;
  // The log when the box answered, and what the box answered.
  static inline std::vector<std::pair<std::wstring, std::wstring>> answers;

  static LRESULT CALLBACK Hook(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcW(original, box, message, wParam, lParam);
    if (message == WM_GETTEXT && InSendMessage())
      answers.emplace_back(dialog->State().statusLog.Text(), reinterpret_cast<const wchar_t*>(lParam));
    return result;
  }
};

TEST(AppendStatus, AnotherThreadReadingTheBoxDuringTheRunGetsTheWholeLog) {
  ProbeDialog dialog([](ProbeDialog& d) {
    d.ShowInstallPage();
    HWND box = d.GetDlgItem(1010);
    ReadFromOutside::dialog = &d;
    ReadFromOutside::original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReadFromOutside::Hook)));
    std::atomic<bool> done = false, finished = false;
    std::thread reader([&] {
      std::vector<wchar_t> text(1 << 20);
      DWORD_PTR ignored = 0;
      while (!done) {
        SendMessageTimeoutW(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                            &ignored);
        Sleep(5);
      }
      finished = true;
    });
    // About half a second of items, with a run's work between them: several frames.
    const auto work = [] {
      LARGE_INTEGER f, start, now;
      QueryPerformanceFrequency(&f);
      QueryPerformanceCounter(&start);
      do QueryPerformanceCounter(&now);
      while ((now.QuadPart - start.QuadPart) * 2000 < f.QuadPart);
    };
    for (int i = 0; i < 1000; ++i) {
      work();
      d.AppendStatus(L"File: module_" + std::to_wstring(i) + L".dll successful updated !");
    }
    done = true;
    d.ShowPending();
    while (!finished) {  // the reader's last request answered
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      Sleep(1);
    }
    reader.join();
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReadFromOutside::original));
    ASSERT_GE(ReadFromOutside::answers.size(), 3u) << "the reader was answered at frames during the run";
    for (const auto& [log, text] : ReadFromOutside::answers) EXPECT_TRUE(text == log) << "the box lagged the log";
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
}

// An edit box's text ends at its first NUL: the box shows a blank there, and the log,
// which keeps the byte as read, keeps it through a push and a pull (Close pulls the
// boxes' texts back before the dialog ends).
TEST(AppendStatus, ANulShowsAsABlankAndStaysInTheLog) {
  using namespace std::string_literals;
  ProbeDialog dialog([](ProbeDialog& d) {
    d.AppendStatus(L"File: a\0b.dll COULD NOT BE REPLACED !"s);
    d.AppendStatus(L"Installation failed !");
    const std::wstring log = L"File: a\0b.dll COULD NOT BE REPLACED !\r\nInstallation failed !\r\n"s;
    const std::wstring shown = L"File: a b.dll COULD NOT BE REPLACED !\r\nInstallation failed !\r\n";
    EXPECT_EQ(d.State().statusLog.Text(), log);
    d.ShowPending();
    EXPECT_EQ(d.BoxText(), shown);
    d.UpdateData(false);
    EXPECT_EQ(d.BoxText(), shown);
    d.UpdateData(true);
    EXPECT_EQ(d.State().statusLog.Text(), log);
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
}

// Far beyond an edit box's default limit of about 32,000 characters.
TEST(AppendStatus, KeepsEveryLineOfALongLog) {
  ProbeDialog dialog([](ProbeDialog& d) {
    const std::wstring line(97, L'x');
    for (int i = 0; i < 600; ++i) d.AppendStatus(line);
    EXPECT_EQ(d.State().statusLog.Text().size(), 600u * 99u);
    d.ShowPending();
    EXPECT_TRUE(d.BoxText() == d.State().statusLog.Text());
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
}

// The box's pixels as the screen has them.
std::vector<COLORREF> Pixels(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC dc = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, dc, 0, 0, SRCCOPY);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels.push_back(GetPixel(memory, x, y));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  return pixels;
}

// Items are painted at most once a frame during the run, but once the final state is
// reached the screen shows the box as a full repaint would: text, scroll position and
// scroll bar.
TEST(AppendStatus, FinalStateLeavesNothingUnpainted) {
  ProbeDialog dialog([](ProbeDialog& d) {
    d.ShowInstallPage();
    HWND box = d.GetDlgItem(1010);
    ASSERT_TRUE(IsWindowVisible(box));
    RedrawWindow(d.GetSafeHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    const std::vector<COLORREF> empty = Pixels(box);
    for (int i = 0; i < 50; ++i) d.AppendStatus(L"File: module_" + std::to_wstring(i) + L".dll successful updated !");
    // Between frames the box takes items without being drawable; whatever may come
    // next (a box, the end of the process) finds it shown again.
    d.ShowPending();
    EXPECT_TRUE(IsWindowVisible(box)) << "pending items are shown before a box or the end";
    d.AppendStatus(L"Installation successful finished !");
    // The final push leaves alone a box that already holds its member, but never one
    // that does not.
    SetWindowTextW(d.GetDlgItem(1002), L"stale");
    d.OnFinalState();
    EXPECT_TRUE(ControlText(d.GetDlgItem(1002)) == d.State().agreementText);
    EXPECT_TRUE(IsWindowVisible(box)) << "the final state shows the box";
    const std::vector<COLORREF> shown = Pixels(box);
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_NE(shown, empty) << "the box was painted at all";
    EXPECT_TRUE(shown == Pixels(box)) << "the final state left part of the box unpainted";
    EXPECT_TRUE(d.BoxText() == d.State().statusLog.Text());
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
}  // namespace ui
