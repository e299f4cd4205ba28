// The two places where the program speaks to the world outside its windows:
// message boxes and the debug-output channel. Both go to Windows unless a
// test has put a hook in place (hooks.h).
#pragma once

#include <windows.h>

// MessageBoxW, unless a hook is in place; then the hook alone decides.
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
// OutputDebugStringW, and the hook as well when one is in place.
void DebugOutput(const wchar_t* text);
