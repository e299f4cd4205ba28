// What the operator chose for the Installation window's looks, kept for the
// next opening in the user's own settings (HKEY_CURRENT_USER), never beside
// the program: the window's size, and the widths of the columns the
// operator set by hand.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace quendal {

// Under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kInstallationSettingsKey = L"Software\\Quendal\\Installation window";

struct WindowLooks {
  std::optional<SIZE> size;  // the window's outer size in pixels, as last left (not maximised)
  std::vector<int> columnWidths;  // per column; 0: sized to its content
};

// What was kept; nothing where nothing (or nothing readable) was.
// `columns`: how many columns the list has now (widths kept for another
// number of columns are not taken).
WindowLooks LoadWindowLooks(int columns);
// False when the user's settings could not be written.
bool SaveWindowLooks(const WindowLooks& looks);

}  // namespace quendal
