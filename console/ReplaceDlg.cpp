/*
 * Offers the gear handed in as a combo box, one entry each in the same order, and turns the entry
 * chosen at OK back into a short address. The entry's position is the only link to m_gear. The
 * replacement's conditions are shown as text, not checked here.
 */
#include "ReplaceDlg.h"

#include <utility>

#include "resource.h"

namespace {
constexpr const wchar_t* kConditions =
    L"A failed gear is replaced by elimination. Exactly one gear of the installation file must be missing from "
    L"the bus (the failed one), and exactly one new gear without a short address must be on it, of the same "
    L"device type. The new gear then takes the failed gear's short address, and its settings, scenes, groups "
    L"and colour from the file. When a condition does not hold, nothing is written and you are told which.";
constexpr const wchar_t* kChooseText = L"Please choose the failed gear in the list.";
}  // namespace

CReplaceDlg::CReplaceDlg(std::vector<Choice> gear, std::optional<std::uint8_t> preselected, CWnd* pParent)
    : CDialogEx(IDD_REPLACE, pParent), m_gear(std::move(gear)), m_preselected(preselected) {}

BOOL CReplaceDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetDlgItemText(IDC_REPLACE_TEXT, kConditions);
  for (std::size_t index = 0; index < m_gear.size(); ++index) {
    const Choice& gear = m_gear[index];
    std::wstring item = L"Short address " + std::to_wstring(gear.shortAddress);
    if (!gear.label.empty()) item += L": " + gear.label;
    ::SendDlgItemMessageW(m_hWnd, IDC_REPLACE_ADDRESS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    // An empty m_preselected equals no address, so nothing is chosen then. The box must keep the
    // order of adding: sorted, "Short address 10" would come before "Short address 2".
    if (m_preselected == gear.shortAddress) ::SendDlgItemMessageW(m_hWnd, IDC_REPLACE_ADDRESS, CB_SETCURSEL, index, 0);
  }
  return TRUE;
}

void CReplaceDlg::OnOK() {
  const int chosen = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_REPLACE_ADDRESS, CB_GETCURSEL, 0, 0));
  // Without a selection CB_GETCURSEL gives CB_ERR (-1); returning before the base class's OnOK
  // keeps the dialog open.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= m_gear.size()) {
    MessageBox(kChooseText, L"Replace failed gear", MB_OK | MB_ICONINFORMATION);
    return;
  }
  // Stays 0 after Cancel, which is also a valid short address, so the caller has to go by
  // DoModal's result.
  m_shortAddress = m_gear[static_cast<std::size_t>(chosen)].shortAddress;
  CDialogEx::OnOK();
}
