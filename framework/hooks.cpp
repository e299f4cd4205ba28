/*
 * Sends message boxes and debug lines to Windows or to installed callbacks, and tells a callback
 * about dialogs. Each callback sits in a function-local static, so it exists at its first use
 * whatever the static initialisation order.
 */
#include "hooks.h"

#include <utility>

namespace {
MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}
DebugOutputHook& LineHook() {
  static DebugOutputHook hook;
  return hook;
}
DialogShownHook& ShownHook() {
  static DialogShownHook hook;
  return hook;
}
}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
  if (BoxHook()) {
    // Null strings become empty ones here, since a std::wstring cannot be built from null.
    return BoxHook()(MessageBoxRequest{owner, text ? text : L"", caption ? caption : L"", flags});
  }
  return ::MessageBoxW(owner, text, caption, flags);
}

void DebugOutput(const wchar_t* text) {
  ::OutputDebugStringW(text);
  // Unlike a message box, a debug line reaches Windows even when a hook is set.
  if (LineHook()) LineHook()(text ? text : L"");
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(BoxHook(), std::move(hook)); }

DebugOutputHook SetDebugOutputHook(DebugOutputHook hook) { return std::exchange(LineHook(), std::move(hook)); }

DialogShownHook SetDialogShownHook(DialogShownHook hook) { return std::exchange(ShownHook(), std::move(hook)); }

void NotifyDialogShown(CDialog& dialog) {
  if (ShownHook()) ShownHook()(dialog);
}
