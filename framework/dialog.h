// Dialogs: modal runs from a template in the program's resources, with the
// template's list items and layout applied; and the standard save dialog.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>

#include "wnd.h"

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // Runs the dialog from its template in the program's resources; gives
  // what EndDialog was given, or -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  BOOL OnCmdMsg(UINT nID, UINT nCode) override;

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp;
  const wchar_t* m_lpszTemplateName;
  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()

 private:
  // Sends the items of the dialog-initialisation resource to their controls.
  void ExecuteDlgInit();
  static INT_PTR CALLBACK DialogProcedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
};

class CDialogEx : public CDialog {
 public:
  explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : CDialog(nIDTemplate, pParentWnd) {}

 protected:
  DECLARE_MESSAGE_MAP()
};

// The standard open or save dialog of the system.
class CFileDialog {
 public:
  // `lpszFilter` pairs a description with its patterns, each ended by "|",
  // the list by "||": L"CSV files (*.csv)|*.csv|All files (*.*)|*.*||".
  CFileDialog(BOOL bOpenFileDialog, const wchar_t* lpszDefExt = nullptr, const wchar_t* lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const wchar_t* lpszFilter = nullptr,
              CWnd* pParentWnd = nullptr);
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK with a file chosen, IDCANCEL when the user cancelled or the
  // dialog could not be shown (also when the system's common dialog library,
  // loaded at the first call, is missing). Window's thread only.
  INT_PTR DoModal();
  std::wstring GetPathName() const { return m_strPathName; }

 private:
  bool m_bOpenFileDialog;
  std::wstring m_strDefExt;
  std::wstring m_strFilter;  // with the system's zero separators
  std::wstring m_strPathName;
  DWORD m_dwFlags;
  CWnd* m_pParentWnd;
};
