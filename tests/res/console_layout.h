// The console's layout as its template must give it: the expected values the
// template tests compare against.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "resource.h"

namespace quendal::testing {

// Atoms by which a dialog template names the predefined control classes.
inline constexpr std::uint16_t kButtonAtom = 0x0080;
inline constexpr std::uint16_t kEditAtom = 0x0081;
inline constexpr std::uint16_t kStaticAtom = 0x0082;
inline constexpr std::uint16_t kComboBoxAtom = 0x0085;
// A marker of this table, not a class: it tells a reader of ExpectedControl to compare the class
// by name.
inline constexpr std::uint16_t kNoAtom = 0;
// The progress bar is a common control without a predefined atom, so a template has to name its
// class as a string.
inline constexpr const wchar_t* kProgressClass = L"msctls_progress32";

inline constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD kDropDownList = kChildVisible | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
inline constexpr DWORD kPushButton = kChildVisible | BS_PUSHBUTTON | WS_TABSTOP;
// WS_GROUP belongs to the expected style of a text label even though a label takes no input;
// leaving it out would make the label rows differ from the template.
inline constexpr DWORD kLabelLeft = kChildVisible | SS_LEFT | WS_GROUP;
inline constexpr DWORD kLabelRight = kChildVisible | SS_RIGHT | WS_GROUP;

// The rows below are filled by position, so a field moved or inserted here changes the meaning of
// every row after that place.
struct ExpectedControl {
  DWORD id;
  std::uint16_t class_atom;       // kNoAtom: the class is kProgressClass
  const wchar_t* title;
  // In dialog units, not pixels. For a combo box cy takes in the dropped list, which is why those
  // rows have 30 where a button has 14.
  short x, y, cx, cy;
  // The whole style word and not just the bits of interest; WS_DISABLED marks the controls that
  // start out disabled.
  DWORD style;
};

// The table's ids are DWORD, and a negative constant would not be allowed in the braces without
// this cast; the customary -1 becomes 0xFFFFFFFF. Several rows share this id, so it cannot be used
// to find one control.
inline constexpr DWORD kNoId = static_cast<DWORD>(IDC_STATIC);

// In template order.
inline constexpr std::array<ExpectedControl, 17> kConsoleControls{{
    {IDC_BRIDGE, kComboBoxAtom, L"", 80, 11, 126, 30, kDropDownList},
    {IDC_SEARCH, kButtonAtom, L"Search", 219, 10, 50, 14, kPushButton},
    {IDC_DEVICE_TYPE, kComboBoxAtom, L"", 80, 65, 84, 30, kDropDownList | WS_DISABLED},
    {IDC_ADDRESS, kComboBoxAtom, L"", 80, 82, 48, 30, kDropDownList | WS_DISABLED},
    {IDC_COMMAND_TYPE, kComboBoxAtom, L"", 80, 98, 67, 30, kDropDownList | WS_DISABLED},
    {IDC_LEVEL, kEditAtom, L"", 79, 113, 40, 14,
     kChildVisible | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_DISABLED},
    {IDC_COMMAND, kComboBoxAtom, L"", 80, 114, 126, 30, kDropDownList | WS_DISABLED},
    {IDC_SEND, kButtonAtom, L"Send", 219, 113, 50, 14, kPushButton | WS_DISABLED},
    {kNoId, kStaticAtom, L"Address:", 7, 84, 67, 8, kLabelRight},
    {kNoId, kStaticAtom, L"DALI command:", 7, 116, 67, 8, kLabelRight},
    {kNoId, kStaticAtom, L"Command type:", 7, 99, 67, 8, kLabelRight},
    {kNoId, kStaticAtom, L"Brennik:", 7, 13, 67, 8, kLabelLeft},
    {kNoId, kStaticAtom, L"", 7, 57, 269, 1, kChildVisible | SS_ETCHEDHORZ},
    {kNoId, kStaticAtom, L"Device type:", 7, 68, 67, 8, kLabelRight},
    {IDC_I2C_ADDRESS, kComboBoxAtom, L"", 80, 30, 71, 30, kDropDownList | CBS_SORT},
    {kNoId, kStaticAtom, L"I2C-Address:", 7, 33, 67, 8, kLabelLeft},
    {IDC_SCAN_PROGRESS, kNoAtom, L"", 188, 30, 80, 12, kChildVisible | WS_BORDER},
}};

// The controls the tab key visits, in order, when all are enabled and shown.
inline constexpr std::array<DWORD, 9> kTabOrder{IDC_BRIDGE,      IDC_SEARCH, IDC_DEVICE_TYPE,
                                                IDC_ADDRESS,     IDC_COMMAND_TYPE, IDC_LEVEL,
                                                IDC_COMMAND,     IDC_SEND,   IDC_I2C_ADDRESS};

}  // namespace quendal::testing
