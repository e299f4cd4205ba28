// What the screenshot drivers share: they work another process's windows
// from outside, under the same Wine prefix.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace drive {

// The window class of dialogs and message boxes.
inline constexpr const wchar_t* kDialogClass = L"#32770";
inline constexpr const wchar_t* kConsoleCaption = L"Quendal";
// Long enough for a handler that runs a bus scan on a noisy machine.
inline constexpr DWORD kHandlerTimeoutMs = 30000;

inline std::string Narrow(std::wstring_view text) {
  std::string out;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  out.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// A message to another process's window that waits for its handling, but
// never for ever (a handler stuck in a box would hold us otherwise).
inline std::optional<LRESULT> Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  DWORD timeoutMs = kHandlerTimeoutMs) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result)) return std::nullopt;
  return static_cast<LRESULT>(result);
}

}  // namespace drive
