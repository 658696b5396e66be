#pragma once
// Every message box of the program goes through here. Tests that run the installation
// in-process replace the presenter, since nobody is there to click a real box; the
// end-to-end tests use the real one and click it.

#include <windows.h>

#include <string>

using MessageBoxPresenter = int (*)(HWND owner, const std::wstring& text, const wchar_t* caption,
                                    UINT type);

// caption may be null: the system then shows its default title.
int ShowMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type);
// Returns the presenter it replaces; null restores the real MessageBoxW.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);
