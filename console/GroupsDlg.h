// The groups of one gear: a check box for each of the 16 groups.
#pragma once

#include <cstdint>

#include "framework.h"

class CGroupsDlg : public CDialogEx {
 public:
  CGroupsDlg(std::uint8_t shortAddress, std::uint16_t groups, CWnd* pParent);

  // Bit g set: the gear is to be in group g (as the boxes stood at OK).
  std::uint16_t m_groups;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::uint8_t m_shortAddress;
};
