#include "app.h"

namespace {
CWinApp* theApplication = nullptr;
COccManager* controlContainer = nullptr;
const CRuntimeClass* defaultVisualManager = nullptr;
}  // namespace

// Empty: an application routes the Help command to OnHelp in its own map.
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const wchar_t* lpszAppName) : m_strAppName(lpszAppName ? lpszAppName : L"") {
  theApplication = this;
}

CWinApp::~CWinApp() {
  if (theApplication == this) theApplication = nullptr;
}

CWinApp* AfxGetApp() { return theApplication; }

HINSTANCE AfxGetResourceHandle() { return ::GetModuleHandleW(nullptr); }

BOOL CWinApp::InitInstance() {
  if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) {
    m_hrRestartRegistration = RegisterWithRestartManager(
        (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RECOVERY) != 0, AFX_RESTART_IDENTIFIER_SWITCH);
  }
  return TRUE;
}

HRESULT CWinApp::RegisterWithRestartManager(BOOL, const std::wstring& restartIdentifier) {
  // Restart only: no recovery callback is registered, whatever is asked.
  constexpr DWORD kRestartInAllCases = 0;
  return ::RegisterApplicationRestart(restartIdentifier.c_str(), kRestartInAllCases);
}

int CWinApp::Run() {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ExitInstance();
  return static_cast<int>(message.wParam);
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::OnHelp() {
  // No help content ships with the program, so F1 shows nothing: better
  // than a box complaining about a missing help file.
}

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = ::GetModuleHandleW(nullptr);
  if (app->m_strAppName.empty()) {
    // The default name: the program file's, without folder and extension.
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    name.erase(0, name.find_last_of(L"\\/") + 1);
    app->m_strAppName = name.substr(0, name.find_last_of(L'.'));
  }
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

void AfxEnableControlContainer(COccManager* pOccManager) {
  static COccManager defaultManager;
  controlContainer = pOccManager ? pOccManager : &defaultManager;
}

COccManager* AfxGetControlContainer() { return controlContainer; }

IMPLEMENT_DYNAMIC(CMFCVisualManager, CObject)
IMPLEMENT_DYNAMIC(CMFCVisualManagerWindows, CMFCVisualManager)

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* managerClass) { defaultVisualManager = managerClass; }

const CRuntimeClass* CMFCVisualManager::GetDefaultManagerClass() { return defaultVisualManager; }
