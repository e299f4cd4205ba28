// The application framework the console is written against: the shape of
// MFC's classes (CWinApp, CDialogEx, CComboBox, message maps, data exchange),
// built directly on the Win32 API, holding only what the console uses.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "hooks.h"

#define afx_msg

// ---------------------------------------------------------------------------
// Run-time class information

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;
  // Null: the class cannot be created by its name.
  CObject* (*m_pfnCreateObject)();

  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  bool IsKindOf(const CRuntimeClass* runtimeClass) const;

 protected:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

#define RUNTIME_CLASS(className) (&className::class##className)

#define DECLARE_DYNAMIC(className)        \
 public:                                  \
  static const CRuntimeClass class##className; \
  const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(className, baseClassName)                                          \
  const CRuntimeClass className::class##className = {#className, sizeof(className),          \
                                                     RUNTIME_CLASS(baseClassName), nullptr}; \
  const CRuntimeClass* className::GetRuntimeClass() const { return RUNTIME_CLASS(className); }

// ---------------------------------------------------------------------------
// Message maps: static tables, one a class, each naming its base class's.

class CCmdTarget;

// Calls one handler with what the message carries, and gives what the
// window procedure returns.
using AfxHandlerCall = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND for commands and control notifications
  UINT nCode;     // the notification code; 0 for commands and window messages
  UINT nID;       // the command or control identifier; 0 for window messages
  AfxHandlerCall pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// A control answers the messages its parent reflects back to it under this
// base: the parent's WM_CTLCOLOR* becomes WM_REFLECT_BASE + WM_CTLCOLOR.
inline constexpr UINT WM_REFLECT_BASE = 0xBC00;
// The colour request of 16-bit Windows, which the reflected form still names.
inline constexpr UINT WM_CTLCOLOR = 0x0019;
// The framework's Help command (F1).
inline constexpr UINT ID_HELP = 0xE146;

namespace afx_calls {
template <class>
struct MemberOf;
template <class Class, class Function>
struct MemberOf<Function Class::*> {
  using type = Class;
};
template <auto member>
using Owner = typename MemberOf<decltype(member)>::type;

template <auto member>
LRESULT Void(CCmdTarget* target, WPARAM, LPARAM) {
  (static_cast<Owner<member>*>(target)->*member)();
  return 0;
}
template <auto member>
LRESULT Handle(CCmdTarget* target, WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>((static_cast<Owner<member>*>(target)->*member)());
}
template <auto member>
LRESULT Char(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  (static_cast<Owner<member>*>(target)->*member)(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
  return 0;
}
template <auto member>
LRESULT HelpInfo(CCmdTarget* target, WPARAM, LPARAM lParam) {
  return (static_cast<Owner<member>*>(target)->*member)(reinterpret_cast<HELPINFO*>(lParam));
}
// Reflected colour requests: wParam the device context, lParam the kind.
template <auto member>
LRESULT CtlColor(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
}  // namespace afx_calls

#define DECLARE_MESSAGE_MAP()                    \
 protected:                                      \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
    using ThisClass [[maybe_unused]] = theClass;                                 \
    using TheBaseClass = baseClass;                                              \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                      \
  {0, 0, 0, nullptr}};                                                         \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
  return &messageMap;                                                          \
  }

#define ON_WM_PAINT() {WM_PAINT, 0, 0, &afx_calls::Void<&ThisClass::OnPaint>},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, &afx_calls::Void<&ThisClass::OnClose>},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, &afx_calls::Void<&ThisClass::OnDestroy>},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, 0, &afx_calls::Handle<&ThisClass::OnQueryDragIcon>},
#define ON_WM_CHAR() {WM_CHAR, 0, 0, &afx_calls::Char<&ThisClass::OnChar>},
#define ON_WM_HELPINFO() {WM_HELP, 0, 0, &afx_calls::HelpInfo<&ThisClass::OnHelpInfo>},
#define ON_WM_CTLCOLOR_REFLECT() \
  {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, &afx_calls::CtlColor<&ThisClass::CtlColor>},
#define ON_COMMAND(id, memberFunction) {WM_COMMAND, 0, static_cast<UINT>(id), &afx_calls::Void<memberFunction>},
#define ON_CONTROL(code, id, memberFunction) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), &afx_calls::Void<memberFunction>},
#define ON_BN_CLICKED(id, memberFunction) ON_CONTROL(BN_CLICKED, id, memberFunction)
#define ON_CBN_SELCHANGE(id, memberFunction) ON_CONTROL(CBN_SELCHANGE, id, memberFunction)

class CCmdTarget : public CObject {
 public:
  // Runs the handler the map (or a base class's map) has for this command or
  // notification; false when there is none.
  virtual BOOL OnCmdMsg(UINT nID, UINT nCode);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry for the message, searching this class's map and then
  // each base class's in turn.
  const AFX_MSGMAP_ENTRY* FindEntry(UINT nMessage, UINT nCode, UINT nID) const;
};

// ---------------------------------------------------------------------------
// Drawing

struct CRect : RECT {
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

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

template <auto member>
LRESULT afx_calls::CtlColor(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  CDC dc(reinterpret_cast<HDC>(wParam));
  return reinterpret_cast<LRESULT>(
      (static_cast<Owner<member>*>(target)->*member)(&dc, static_cast<UINT>(lParam)));
}

// ---------------------------------------------------------------------------
// Windows

class CDataExchange;

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd() = default;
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
  void GetWindowText(std::wstring& text) const;
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  // A modal message box owned by this window (through the framework's hook).
  int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK);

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
  afx_msg BOOL OnHelpInfo(HELPINFO* info);

  DECLARE_MESSAGE_MAP()

 private:
  WNDPROC m_pfnSuper = nullptr;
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

// ---------------------------------------------------------------------------
// Controls: thin wrappers of the standard controls' messages.

class CComboBox : public CWnd {
 public:
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int AddString(const wchar_t* text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  int SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  void LimitText(int nChars) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
  int SetPos(int nPos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};

// ---------------------------------------------------------------------------
// The application

// What restart-manager support the application object asks for.
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RECOVERY = 0x02;
// The switch the restart manager would put on a restarted program's command
// line; nothing here reads it.
inline constexpr const wchar_t* AFX_RESTART_IDENTIFIER_SWITCH = L"/RestartByRestartManager";

class CWinApp : public CCmdTarget {
 public:
  // There is one application object; it makes itself known to the framework.
  explicit CWinApp(const wchar_t* lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  // The message loop, for an application whose InitInstance gives true.
  virtual int Run();
  virtual int ExitInstance();

  // Registers the program for a restart after a crash or an update.
  virtual HRESULT RegisterWithRestartManager(BOOL bRegisterRecoveryCallback, const std::wstring& restartIdentifier);
  // Stores the key's name; no setting is read or written under it.
  void SetRegistryKey(const wchar_t* lpszRegistryKey) { m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : L""; }

  afx_msg void OnHelp();

  HINSTANCE m_hInstance = nullptr;
  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  std::wstring m_strAppName;
  std::wstring m_strRegistryKey;
  // What RegisterWithRestartManager gave, once it has run.
  HRESULT m_hrRestartRegistration = E_PENDING;

 protected:
  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();
// The framework's start-up and exit path, for WinMain.
int AfxWinMain();

// The control container: MFC hosts ActiveX controls through it. The console
// hosts none; the switch is kept so the start-up reads as it is meant.
class COccManager {};
void AfxEnableControlContainer(COccManager* pOccManager = nullptr);
COccManager* AfxGetControlContainer();

// Shell namespace support for the framework's shell dialogs; the console
// shows none, so it holds nothing.
class CShellManager {};

class CMFCVisualManager : public CObject {
  DECLARE_DYNAMIC(CMFCVisualManager)
 public:
  // The look of the framework's own controls; plain Win32 controls draw
  // themselves, so the console's window looks the same whatever is set.
  static void SetDefaultManager(const CRuntimeClass* managerClass);
  static const CRuntimeClass* GetDefaultManagerClass();
};

class CMFCVisualManagerWindows : public CMFCVisualManager {
  DECLARE_DYNAMIC(CMFCVisualManagerWindows)
};
