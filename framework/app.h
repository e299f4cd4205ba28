// The application: the one application object, its start-up and exit, and
// the framework services that start-up switches on.
#pragma once

#include <string>

#include "wnd.h"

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
