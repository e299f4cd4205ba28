// The two places where the console speaks to the world outside its window:
// message boxes and the debug-output channel. Both go to Windows unless a
// test has put a hook in place, so tests see every box (and answer it)
// without a window that would wait for a user, and see every debug line.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT flags = 0;
};

// Gives the button the user would have pressed (IDOK, IDYES, ...).
using MessageBoxHook = std::function<int(const MessageBoxRequest& request)>;
using DebugOutputHook = std::function<void(const std::wstring& line)>;

// MessageBoxW, unless a hook is in place; then the hook alone decides.
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
// OutputDebugStringW, and the hook as well when one is in place.
void DebugOutput(const wchar_t* text);

// Each gives the hook that was in place; an empty hook removes it.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

class CDialog;
// Runs after a dialog's own initialisation, when it is about to be shown, so
// a test can find the dialog that a program runs.
using DialogShownHook = std::function<void(CDialog& dialog)>;
DialogShownHook SetDialogShownHook(DialogShownHook hook);
void NotifyDialogShown(CDialog& dialog);
