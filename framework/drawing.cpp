/*
 * Ties paint sessions and solid brushes to the lifetime of objects; a brush takes a colour only
 * while it holds no handle.
 */
#include "drawing.h"

#include "wnd.h"

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }

CBrush::~CBrush() {
  if (m_hObject) ::DeleteObject(m_hObject);
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
  if (m_hObject) return FALSE;
  m_hObject = ::CreateSolidBrush(colour);
  return m_hObject != nullptr;
}
