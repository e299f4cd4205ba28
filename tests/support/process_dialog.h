// Finding the dialog window that another process shows (Windows only): for
// tests and benchmarks that start Quendal.exe itself.
#pragma once

#include <windows.h>

#include <cwchar>

namespace quendal::testing {

struct DialogSearch {
  DWORD process;
  HWND found;
};

inline BOOL CALLBACK TakeVisibleDialog(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<DialogSearch*>(lParam);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  if (owner != search->process || std::wcscmp(className, L"#32770") != 0 || !::IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

// The visible dialog-class window of `process`, or null if it shows none yet.
inline HWND VisibleDialogOf(DWORD process) {
  DialogSearch search{process, nullptr};
  ::EnumWindows(&TakeVisibleDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace quendal::testing
