/*
 * Each call looks at or acts on the dialog inside `console_.OnUi` and reads the result once that
 * returns, so the script's thread never touches the window directly. `Open()` must come first: it
 * stores the handle in `window_` that the other calls work on, and that handle stays set after the
 * window closes. Clicks on buttons are posted and then settled, while waits poll with short sleeps
 * between the looks. The limits count real milliseconds, not the virtual clock.
 */
#include "installation_driver.h"

#include <commctrl.h>

#include "InstallationDlg.h"
#include "resource.h"

namespace quendal::testing {

namespace {
// Work on the virtual clock ends within seconds; a window that takes this
// long is stuck.
constexpr DWORD kWorkLimitMs = 120000;
constexpr DWORD kDialogLimitMs = 20000;
constexpr DWORD kPollMs = 5;
constexpr const wchar_t* kDialogClass = L"#32770";

struct Search {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindCaption(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  wchar_t caption[256] = {};
  ::GetWindowTextW(window, caption, 256);
  // `rfind` from position 0 matches only at the start, so "Installation" finds a caption that goes
  // on with the bridge and chip.
  if (std::wstring(className) == kDialogClass && ::IsWindowVisible(window) &&
      std::wstring(caption).rfind(search->caption, 0) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

InstallationDriver::~InstallationDriver() {
  if (Showing()) console_.OnUi([&] { ::EndDialog(window_, IDCANCEL); });
}

HWND InstallationDriver::WaitForDialog(const std::wstring& caption) {
  const DWORD thread = ::GetWindowThreadProcessId(console_.Window(), nullptr);
  const DWORD start = ::GetTickCount();
  for (;;) {
    Search search{caption};
    console_.OnUi([&] { ::EnumThreadWindows(thread, &FindCaption, reinterpret_cast<LPARAM>(&search)); });
    if (search.found) return search.found;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (::GetTickCount() - start > kDialogLimitMs) return nullptr;
    ::Sleep(kPollMs);
  }
}

bool InstallationDriver::Open() {
  // Posted: the menu's command runs the window modally and returns only when it closes.
  console_.OnUi([&] { ::PostMessageW(console_.Window(), WM_SYSCOMMAND, IDM_INSTALLATION, 0); });
  window_ = WaitForDialog(L"Installation");
  return window_ != nullptr;
}

bool InstallationDriver::Showing() {
  bool showing = false;
  console_.OnUi([&] { showing = window_ && ::IsWindow(window_); });
  return showing;
}

bool InstallationDriver::Press(int id) {
  bool pressed = false;
  console_.OnUi([&] {
    HWND button = ::GetDlgItem(window_, id);
    if (!button || !::IsWindowEnabled(button) || !::IsWindowVisible(button)) return;
    ::PostMessageW(button, BM_CLICK, 0, 0);
    pressed = true;
  });
  // `Work()` asks for idle right after this; before the click is handled, the buttons would still
  // look as they do with no work running.
  console_.Settle();
  return pressed;
}

bool InstallationDriver::Work(int id) { return Press(id) && WaitUntilIdle(); }

bool InstallationDriver::WaitUntilIdle() {
  const DWORD start = ::GetTickCount();
  for (;;) {
    bool idle = false;
    console_.OnUi([&] {
      // MFC keeps its handle map per thread, so this lookup belongs on the window's own thread.
      // Null after the window has closed counts as idle, which ends the wait.
      auto* window = dynamic_cast<CInstallationDlg*>(CWnd::FromHandlePermanent(window_));
      idle = !window || !::IsWindowEnabled(::GetDlgItem(window_, IDC_STOP_WORK));
      // The Cancel button is off also while a cancel is under way: the work
      // has ended when the work buttons are back.
      idle = idle && (!window || ::IsWindowEnabled(::GetDlgItem(window_, IDC_READ_INSTALLATION)));
    });
    if (idle) return true;
    if (::GetTickCount() - start > kWorkLimitMs) return false;
    ::Sleep(kPollMs);
  }
}

bool InstallationDriver::Enabled(int id) {
  bool enabled = false;
  console_.OnUi([&] { enabled = ::IsWindowEnabled(::GetDlgItem(window_, id)); });
  return enabled;
}

std::wstring InstallationDriver::Status() {
  std::wstring text;
  console_.OnUi([&] {
    wchar_t buffer[1024] = {};
    ::GetDlgItemTextW(window_, IDC_WORK_STATUS, buffer, 1024);
    text = buffer;
  });
  return text;
}

std::vector<std::vector<std::wstring>> InstallationDriver::Rows() {
  std::vector<std::vector<std::wstring>> rows;
  console_.OnUi([&] {
    auto* window = dynamic_cast<CInstallationDlg*>(CWnd::FromHandlePermanent(window_));
    if (!window) return;
    // Columns of zero width are read too, so a cell's index is always its column's number.
    const int columns = window->m_gearList.GetColumnCount();
    for (int item = 0; item < window->m_gearList.GetItemCount(); ++item) {
      std::vector<std::wstring> cells;
      for (int column = 0; column < columns; ++column) cells.push_back(window->m_gearList.GetItemText(item, column));
      rows.push_back(cells);
    }
  });
  return rows;
}

std::vector<std::wstring> InstallationDriver::Column(int column) {
  std::vector<std::wstring> cells;
  for (const auto& row : Rows()) cells.push_back(row.at(static_cast<std::size_t>(column)));
  return cells;
}

// Column 0 holds the address, so both tests in the other overload compare the same cell: 7 looks
// for "7" there.
bool InstallationDriver::Select(unsigned shortAddress) { return Select(shortAddress, 0, std::to_wstring(shortAddress)); }

bool InstallationDriver::Select(unsigned shortAddress, int column, const std::wstring& text) {
  const std::vector<std::vector<std::wstring>> rows = Rows();
  for (std::size_t item = 0; item < rows.size(); ++item) {
    // Whole cells are compared, so 4 does not match "40"; the first matching row wins. Its index
    // holds only while the list keeps the order `Rows()` saw.
    if (rows[item].at(0) != std::to_wstring(shortAddress) || rows[item].at(static_cast<std::size_t>(column)) != text) {
      continue;
    }
    console_.OnUi([&] {
      LVITEMW state{};
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendDlgItemMessageW(window_, IDC_GEAR_LIST, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
    });
    return true;
  }
  return false;
}

void InstallationDriver::ClickHeader(int column) {
  console_.OnUi([&] {
    HWND header = reinterpret_cast<HWND>(::SendDlgItemMessageW(window_, IDC_GEAR_LIST, LVM_GETHEADER, 0, 0));
    RECT place{};
    ::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&place));
    // The header is a window of its own and the rectangle is in its coordinates. The middle keeps
    // clear of the dividers, where a press would start a resize: edges at 100 and 180 give x =
    // 140.
    const LPARAM point = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    ::SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, point);
    ::SendMessageW(header, WM_LBUTTONUP, 0, point);
  });
  console_.Settle();
}

}  // namespace quendal::testing
