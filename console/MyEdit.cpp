#include "MyEdit.h"

#include <utility>

namespace {
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBlack = RGB(0x00, 0x00, 0x00);

// Editing keys that always reach the control, filter or not.
constexpr UINT kCopy = 3;        // Ctrl+C
constexpr UINT kBackspace = 8;
constexpr UINT kPaste = 22;      // Ctrl+V
constexpr UINT kCut = 24;        // Ctrl+X
}  // namespace

IMPLEMENT_DYNAMIC(CMyEdit, CEdit)

BEGIN_MESSAGE_MAP(CMyEdit, CEdit)
  ON_WM_CHAR()
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CMyEdit::CMyEdit() : m_crBackground(kWhite), m_crText(kBlack), m_brBackground(kWhite) {}

CMyEdit::~CMyEdit() = default;

void CMyEdit::SetFilter(std::wstring filter, BYTE mode) {
  m_strFilter = std::move(filter);
  m_nFilterMode = mode;
}

void CMyEdit::OnChar(UINT nChar, UINT, UINT) {
  if (m_bFilterOn != kFilterOn) {
    Default();
    return;
  }
  if (nChar == kCopy || nChar == kBackspace || nChar == kPaste || nChar == kCut) {
    Default();
    return;
  }
  if (m_nFilterMode != kOnlyFilterCharacters) {
    // A mode this field does not know filters nothing.
    Default();
    return;
  }
  if (m_strFilter.find(static_cast<wchar_t>(nChar)) != std::wstring::npos) Default();
  // Anything else is swallowed: the control never sees it, and nothing beeps.
}

HBRUSH CMyEdit::CtlColor(CDC* pDC, UINT) {
  pDC->SetTextColor(m_crText);
  pDC->SetBkColor(m_crBackground);
  return m_brBackground;
}
