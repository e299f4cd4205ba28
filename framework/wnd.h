// Windows: the object bound to a window handle, its message routing, menus
// and data exchange.
#pragma once

#include <memory>
#include <string>

#include "channels.h"
#include "drawing.h"
#include "object.h"

class CMFCDynamicLayout;

// A menu handle the window system owns (a window's system menu, say).
class CMenu {
 public:
  HMENU m_hMenu = nullptr;
  // A wrapper of the handle that lives as long as the thread.
  static CMenu* FromHandle(HMENU hMenu);
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const wchar_t* lpszNewItem = nullptr) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
  }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
};

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object bound to the window, or null.
  static CWnd* FromHandlePermanent(HWND hWnd);
  // The bound object, or else a wrapper of the handle that lives as long as
  // the thread (as MFC's temporary objects, without the idle-time sweep).
  static CWnd* FromHandle(HWND hWnd);

  // Binding: from now on this object's message map sees the window's
  // messages, and Default() hands them to the window's own procedure.
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();

  CWnd* GetDlgItem(int nID) const;
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetWindowText(std::wstring& text) const;
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  void SetDlgItemText(int nID, const wchar_t* text) { ::SetDlgItemTextW(m_hWnd, nID, text); }
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  // Off while many changes are made, so the window paints once, after them.
  void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, static_cast<WPARAM>(bRedraw)); }
  void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  // The window's system menu, to add items to (bRevert false).
  CMenu* GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }
  // A modal message box owned by this window (through the framework's hook).
  int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK);

  // Controls that move and grow with the window, or null when nothing does.
  CMFCDynamicLayout* GetDynamicLayout() const { return m_pDynamicLayout.get(); }
  // Reads the layout resource named like the dialog template; a resource
  // without entries (or none) leaves every control where it is.
  BOOL LoadDynamicLayoutResource(const wchar_t* lpszResourceName);

  // The framework's window procedure for every bound window.
  static LRESULT CALLBACK WindowProcedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs the map's handler; false when the map has none.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // A message the parent reflects to this control; false when unhandled.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The window's own handling of the message being handled now.
  LRESULT Default();
  virtual void PostNcDestroy() {}

  afx_msg void OnPaint() { Default(); }
  afx_msg void OnClose() { Default(); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
  afx_msg BOOL OnHelpInfo(HELPINFO* info);

  DECLARE_MESSAGE_MAP()

 private:
  WNDPROC m_pfnSuper = nullptr;
  std::unique_ptr<CMFCDynamicLayout> m_pDynamicLayout;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds `control` to the dialog's control `nIDC` the first time; later
// exchanges leave the binding as it is.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);
