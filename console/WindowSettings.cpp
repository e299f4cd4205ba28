#include "WindowSettings.h"

#include <sstream>
#include <string>

#include "SystemLibrary.h"

namespace quendal {

namespace {
// The registry's library is loaded the first time the window's looks are
// read or kept, not at the program's start: only the Installation window
// uses it. Taken from the system folder only.
constexpr const wchar_t* kRegistryLibrary = L"advapi32.dll";

struct Registry {
  decltype(&::RegOpenKeyExW) open = nullptr;
  decltype(&::RegCreateKeyExW) create = nullptr;
  decltype(&::RegQueryValueExW) query = nullptr;
  decltype(&::RegSetValueExW) set = nullptr;
  decltype(&::RegCloseKey) close = nullptr;
  bool Usable() const { return open && create && query && set && close; }
};

// Loaded once and kept for the rest of the process; not usable when the
// library or a function is missing, and the looks are then neither read
// nor kept.
const Registry& TheRegistry() {
  static const Registry registry = [] {
    Registry found;
    found.open = SystemFunction<decltype(&::RegOpenKeyExW)>(kRegistryLibrary, "RegOpenKeyExW");
    found.create = SystemFunction<decltype(&::RegCreateKeyExW)>(kRegistryLibrary, "RegCreateKeyExW");
    found.query = SystemFunction<decltype(&::RegQueryValueExW)>(kRegistryLibrary, "RegQueryValueExW");
    found.set = SystemFunction<decltype(&::RegSetValueExW)>(kRegistryLibrary, "RegSetValueExW");
    found.close = SystemFunction<decltype(&::RegCloseKey)>(kRegistryLibrary, "RegCloseKey");
    return found;
  }();
  return registry;
}

constexpr const wchar_t* kSizeValue = L"Size";
constexpr const wchar_t* kColumnsValue = L"Column widths";
constexpr int kMaxTextUnits = 512;
constexpr int kMaxKeptPixels = 10000;  // larger numbers are not believed

std::wstring ReadText(HKEY key, const wchar_t* name) {
  wchar_t text[kMaxTextUnits] = {};
  DWORD bytes = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  if (TheRegistry().query(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return text;
}

// "640,480" -> {640, 480}; an unreadable number ends the list there.
std::vector<int> Numbers(const std::wstring& text) {
  std::vector<int> numbers;
  std::wstringstream in(text);
  std::wstring part;
  while (std::getline(in, part, L',')) {
    try {
      const int number = std::stoi(part);
      if (number < 0 || number > kMaxKeptPixels) break;
      numbers.push_back(number);
    } catch (...) {
      break;
    }
  }
  return numbers;
}

std::wstring Joined(const std::vector<int>& numbers) {
  std::wstring text;
  for (int number : numbers) text += (text.empty() ? L"" : L",") + std::to_wstring(number);
  return text;
}

bool WriteText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return TheRegistry().set(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}
}  // namespace

WindowLooks LoadWindowLooks(int columns) {
  WindowLooks looks;
  HKEY key = nullptr;
  if (!TheRegistry().Usable()) return looks;
  if (TheRegistry().open(HKEY_CURRENT_USER, kInstallationSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return looks;
  const std::vector<int> size = Numbers(ReadText(key, kSizeValue));
  if (size.size() == 2 && size[0] > 0 && size[1] > 0) looks.size = SIZE{size[0], size[1]};
  std::vector<int> widths = Numbers(ReadText(key, kColumnsValue));
  if (static_cast<int>(widths.size()) == columns) looks.columnWidths = std::move(widths);
  TheRegistry().close(key);
  return looks;
}

bool SaveWindowLooks(const WindowLooks& looks) {
  HKEY key = nullptr;
  if (!TheRegistry().Usable()) return false;
  if (TheRegistry().create(HKEY_CURRENT_USER, kInstallationSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool written = true;
  if (looks.size) written = WriteText(key, kSizeValue, Joined({looks.size->cx, looks.size->cy})) && written;
  written = WriteText(key, kColumnsValue, Joined(looks.columnWidths)) && written;
  TheRegistry().close(key);
  return written;
}

}  // namespace quendal
