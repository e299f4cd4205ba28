// The level field: an edit control that lets through only the characters
// of its filter as they are typed, drawn black on white.
#pragma once

#include <string>

#include "framework.h"

class CMyEdit : public CEdit {
  DECLARE_DYNAMIC(CMyEdit)

 public:
  // Filter mode: let through only the characters of the filter text.
  static constexpr BYTE kOnlyFilterCharacters = 1;
  // m_bFilterOn filters only while it holds exactly this.
  static constexpr BYTE kFilterOn = 1;

  CMyEdit();
  ~CMyEdit() override;

  void SetFilter(std::wstring filter, BYTE mode);

 protected:
  std::wstring m_strFilter;
  BYTE m_nFilterMode = 0;

 public:
  BYTE m_bFilterOn = 0;

 protected:
  COLORREF m_crBackground;
  COLORREF m_crText;
  CBrush m_brBackground;

  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);

  DECLARE_MESSAGE_MAP()
};
