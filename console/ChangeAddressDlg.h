// A new short address for one gear: moved to a free address, or swapped
// with the gear at another.
#pragma once

#include <cstdint>
#include <vector>

#include "framework.h"

class CChangeAddressDlg : public CDialogEx {
 public:
  // `taken`: the short addresses at which gear are known to answer.
  CChangeAddressDlg(std::uint8_t shortAddress, std::vector<std::uint8_t> taken, CWnd* pParent);

  // As chosen at OK.
  bool m_bSwap = false;
  std::uint8_t m_target = 0;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnBnClickedMoveOrSwap();

  DECLARE_MESSAGE_MAP()

 private:
  // The free addresses for a move, the other gear's for a swap.
  void FillTargets();

  std::uint8_t m_shortAddress;
  std::vector<std::uint8_t> m_taken;
  CComboBox m_targetCombo;
};
