#include "QuendalApp.h"

#include <commctrl.h>

#include "QuendalDlg.h"

namespace {
// The name under which the framework would keep the application's settings.
// Nothing is read or written under it.
constexpr const wchar_t* kSettingsKey = L"Vom lokalen Anwendungs-Assistenten generierte Anwendungen";
}  // namespace

BEGIN_MESSAGE_MAP(CQuendalApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuendalApp::CQuendalApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

CQuendalApp::~CQuendalApp() = default;

BOOL CQuendalApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  CWinApp::InitInstance();

  AfxEnableControlContainer();

  CShellManager* shellManager = new CShellManager;

  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

  SetRegistryKey(kSettingsKey);

  CQuendalDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();

  if (shellManager != nullptr) delete shellManager;

  // No message loop follows: the program ends here.
  return FALSE;
}
