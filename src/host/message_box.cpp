/*
 * Shows a message box through a replaceable function pointer held in one process-wide variable;
 * while that is null, the arguments go unchanged to MessageBoxW.
 */
#include "host/message_box.h"

namespace {

MessageBoxPresenter g_presenter = nullptr;

}  // namespace

int ShowMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type) {
  if (g_presenter) return g_presenter(owner, text, caption, type);
  return MessageBoxW(owner, text.c_str(), caption, type);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  MessageBoxPresenter previous = g_presenter;
  g_presenter = presenter;
  return previous;
}
