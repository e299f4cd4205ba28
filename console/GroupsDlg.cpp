/*
 * Shows a 16-bit group mask as check boxes and builds it anew from them on OK. Box IDC_GROUP_FIRST
 * + g stands for bit g, so the ids must run on without a gap. After Cancel, m_groups still holds
 * what the constructor was given.
 */
#include "GroupsDlg.h"

#include <string>

#include "resource.h"

namespace {
constexpr int kGroupCount = IDC_GROUP_LAST - IDC_GROUP_FIRST + 1;
}  // namespace

CGroupsDlg::CGroupsDlg(std::uint8_t shortAddress, std::uint16_t groups, CWnd* pParent)
    : CDialogEx(IDD_GROUPS, pParent), m_groups(groups), m_shortAddress(shortAddress) {}

BOOL CGroupsDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetDlgItemText(IDC_GROUPS_GEAR, (L"Groups of the gear at short address " + std::to_wstring(m_shortAddress) + L":").c_str());
  for (int group = 0; group < kGroupCount; ++group) {
    ::CheckDlgButton(m_hWnd, IDC_GROUP_FIRST + group, (m_groups & (1u << group)) ? BST_CHECKED : BST_UNCHECKED);
  }
  return TRUE;
}

void CGroupsDlg::OnOK() {
  m_groups = 0;
  for (int group = 0; group < kGroupCount; ++group) {
    if (::IsDlgButtonChecked(m_hWnd, IDC_GROUP_FIRST + group) == BST_CHECKED) {
      m_groups = static_cast<std::uint16_t>(m_groups | (1u << group));
    }
  }
  CDialogEx::OnOK();
}
