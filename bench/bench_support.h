#pragma once
// What the Win32 benchmark programs share: the clock, the clean start of a run, and the
// cheapest way the system offers to show a growing log in an edit control, against which
// the wizard's status box is measured.
#include <windows.h>

#include <filesystem>
#include <string>

namespace bench {

// The wizard's frame: it fills and paints its status box at most this often (kFrameMs of
// the dialog).
constexpr ULONGLONG kWizardFrameMs = 100;

inline double Now() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The temporary folder, with its backslash.
inline std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  return temp;
}

// The folder a setup run extracts into.
inline std::wstring WorkFolder() { return TempFolder() + L"PelvaroPatch\\"; }

inline void RemoveTree(const std::wstring& path) {
  std::error_code ignored;
  // Read-only entries of the package come out read-only.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(path, ignored);
}

// A multi-line edit control of the status box's kind, painted at most once a frame, in
// one of two ways. Per line: each line replaces the empty selection at the end of the
// text with drawing off, where the replacement leaves the caret for the next one. Batched
// (as the wizard does): the lines of a frame wait and go in as one insertion when the
// frame comes. A frame scrolls to the end, marks the whole box for painting and paints
// it. The drawing is switched off by the default window handling of WM_SETREDRAW, which
// leaves the edit control nothing to draw, not even its scroll bar.
class BareStatusBox {
 public:
  explicit BareStatusBox(HWND edit, ULONGLONG frameMs = 50, bool batched = false)
      : edit_(edit),
        frameMs_(frameMs),
        batched_(batched),
        length_(static_cast<WPARAM>(GetWindowTextLengthW(edit))) {
    SendMessageW(edit_, EM_SETSEL, length_, static_cast<LPARAM>(length_));
  }

  void Append(const std::wstring& line) {
    if (batched_) {
      pending_ += line;
      pending_ += L"\r\n";
    } else {
      Insert(line + L"\r\n");
    }
    Tick();
  }

  // A frame when one is due.
  void Tick() {
    const ULONGLONG now = GetTickCount64();
    if (now - lastFrame_ >= frameMs_) Frame();
  }

  void Frame() {
    lastFrame_ = GetTickCount64();
    if (!pending_.empty()) {
      Insert(pending_);
      pending_.clear();
    }
    if (held_) {
      DefWindowProcW(edit_, WM_SETREDRAW, TRUE, 0);
      held_ = false;
    }
    SendMessageW(edit_, EM_SETSEL, length_, static_cast<LPARAM>(length_));
    SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
    RedrawWindow(edit_, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
  }

 private:
  void Insert(const std::wstring& text) {
    Hold();
    SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    length_ += text.size();
  }

  void Hold() {
    if (held_) return;
    DefWindowProcW(edit_, WM_SETREDRAW, FALSE, 0);
    held_ = true;
  }

  HWND edit_;
  ULONGLONG frameMs_;
  bool batched_;
  WPARAM length_;
  std::wstring pending_;
  ULONGLONG lastFrame_ = 0;
  bool held_ = false;
};

}  // namespace bench
