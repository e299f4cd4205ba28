// Drawing: rectangles, device contexts and the brushes that windows own.
#pragma once

#include "object.h"

struct CRect : RECT {
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  // The right and bottom edges are exclusive, so CRect(10, 5, 30, 25) is 20 wide and 20 high;
  // swapped edges give a negative result.
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Borrows its device context: the destructor releases nothing, so whoever obtained the handle must
// give it back.
class CDC {
 public:
  CDC() = default;
  explicit CDC(HDC hDC) : m_hDC(hDC) {}
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC() = default;

  HDC GetSafeHdc() const { return m_hDC; }
  COLORREF SetTextColor(COLORREF colour) { return ::SetTextColor(m_hDC, colour); }
  COLORREF SetBkColor(COLORREF colour) { return ::SetBkColor(m_hDC, colour); }
  BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

  HDC m_hDC = nullptr;
};

class CWnd;

// BeginPaint in the constructor, EndPaint in the destructor.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  // A copy of the handle, so EndPaint gets the window BeginPaint got even if the CWnd is unbound
  // during painting.
  HWND m_hWnd;
};

// Owns its GDI brush and deletes it with itself.
class CBrush {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) : m_hObject(::CreateSolidBrush(colour)) {}
  CBrush(const CBrush&) = delete;
  CBrush& operator=(const CBrush&) = delete;
  ~CBrush();

  BOOL CreateSolidBrush(COLORREF colour);
  HBRUSH GetSafeHandle() const { return m_hObject; }
  operator HBRUSH() const { return m_hObject; }

 private:
  HBRUSH m_hObject = nullptr;
};

// Defined here because the local CDC needs the complete class, which object.h only declares. It
// lives for this one call, so a handler must not keep its address.
template <auto member>
LRESULT afx_calls::CtlColor(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  CDC dc(reinterpret_cast<HDC>(wParam));
  return reinterpret_cast<LRESULT>(
      (static_cast<Owner<member>*>(target)->*member)(&dc, static_cast<UINT>(lParam)));
}
