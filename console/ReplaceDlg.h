// Replacing a failed gear: says in words what must hold for a replacement
// by elimination, and lets the operator choose the failed gear among the
// gear of the installation file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework.h"

class CReplaceDlg : public CDialogEx {
 public:
  struct Choice {
    std::uint8_t shortAddress = 0;
    std::wstring label;
  };
  // `gear`: the file's gear; `preselected`: the short address chosen first, if any.
  CReplaceDlg(std::vector<Choice> gear, std::optional<std::uint8_t> preselected, CWnd* pParent);

  // As chosen at OK.
  std::uint8_t m_shortAddress = 0;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<Choice> m_gear;
  std::optional<std::uint8_t> m_preselected;
};
