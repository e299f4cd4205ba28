/*
 * Lets the user pick a new short address for one gear. The move or swap choice decides which
 * addresses the list offers, so each click on either rebuilds it. OK stores the choice and the
 * address in public fields for the caller to read; no frame is sent here.
 */
#include "ChangeAddressDlg.h"

#include <algorithm>
#include <string>

#include "commissioning.h"
#include "resource.h"

namespace {
constexpr const wchar_t* kCaption = L"Change address";
constexpr const wchar_t* kChooseTargetText = L"Please choose the short address in the list.";
}  // namespace

BEGIN_MESSAGE_MAP(CChangeAddressDlg, CDialogEx)
  ON_BN_CLICKED(IDC_MOVE, &CChangeAddressDlg::OnBnClickedMoveOrSwap)
  ON_BN_CLICKED(IDC_SWAP, &CChangeAddressDlg::OnBnClickedMoveOrSwap)
END_MESSAGE_MAP()

CChangeAddressDlg::CChangeAddressDlg(std::uint8_t shortAddress, std::vector<std::uint8_t> taken, CWnd* pParent)
    : CDialogEx(IDD_CHANGE_ADDRESS, pParent), m_shortAddress(shortAddress), m_taken(std::move(taken)) {}

BOOL CChangeAddressDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  m_targetCombo.SubclassDlgItem(IDC_TARGET_ADDRESS, this);
  SetDlgItemText(IDC_CHANGE_GEAR, (L"The gear at short address " + std::to_wstring(m_shortAddress) + L":").c_str());
  ::CheckRadioButton(m_hWnd, IDC_MOVE, IDC_SWAP, IDC_MOVE);
  // Checking a radio button from code raises no click message, so the first fill is made here.
  FillTargets();
  return TRUE;
}

void CChangeAddressDlg::OnBnClickedMoveOrSwap() { FillTargets(); }

void CChangeAddressDlg::FillTargets() {
  const bool swap = ::IsDlgButtonChecked(m_hWnd, IDC_SWAP) == BST_CHECKED;
  m_targetCombo.ResetContent();
  for (unsigned address = quendal::kFirstShortAddress; address <= quendal::kLastShortAddress; ++address) {
    const bool taken = std::find(m_taken.begin(), m_taken.end(), address) != m_taken.end();
    // With gear 5 and taken {5, 7}, a move offers neither 5 nor 7, and a swap offers only 7.
    if (address == m_shortAddress || taken != swap) continue;
    const int item = m_targetCombo.AddString(std::to_wstring(address).c_str());
    m_targetCombo.SetItemData(item, address);
  }
  // On an empty list this selects nothing, which OnOK sees as CB_ERR.
  m_targetCombo.SetCurSel(0);
}

void CChangeAddressDlg::OnOK() {
  const int item = m_targetCombo.GetCurSel();
  if (item == CB_ERR) {
    MessageBox(kChooseTargetText, kCaption, MB_OK | MB_ICONINFORMATION);
    // Without the base OnOK the dialog stays open, and the result fields keep their values.
    return;
  }
  m_bSwap = ::IsDlgButtonChecked(m_hWnd, IDC_SWAP) == BST_CHECKED;
  m_target = static_cast<std::uint8_t>(m_targetCombo.GetItemData(item));
  CDialogEx::OnOK();
}
