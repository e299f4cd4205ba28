// For tests only: hooks through which a test sees every message box (and
// answers it) without a window that would wait for a user, sees every debug
// line, and finds each dialog a program shows. Nothing in the program sets
// them; without them the channels go to Windows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "channels.h"

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT flags = 0;
};

// Gives the button the user would have pressed (IDOK, IDYES, ...).
using MessageBoxHook = std::function<int(const MessageBoxRequest& request)>;
using DebugOutputHook = std::function<void(const std::wstring& line)>;

// Each gives the hook that was in place; an empty hook removes it.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

class CDialog;
// Runs after a dialog's own initialisation, when it is about to be shown, so
// a test can find the dialog that a program runs.
using DialogShownHook = std::function<void(CDialog& dialog)>;
DialogShownHook SetDialogShownHook(DialogShownHook hook);
void NotifyDialogShown(CDialog& dialog);
