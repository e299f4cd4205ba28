#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "dialog.h"

#include "app.h"
#include "hooks.h"

namespace {
// The dialog whose window DoModal is making; its first call from the dialog
// manager binds the window to it.
thread_local CDialog* dialogBeingMade = nullptr;

// The dialog-initialisation resource: filed under this type, with the
// dialog template's name. Records follow one another:
//   WORD control id (0 ends the resource), WORD message, DWORD length,
//   then `length` bytes of data.
constexpr WORD kDialogInitResourceType = 240;
constexpr std::size_t kDialogInitRecordHeader = 8;
// The message code stored for a combo box item: "add string" as 16-bit
// Windows numbered it. Its data is the item's 8-bit text with its zero.
constexpr WORD kDialogInitComboAddString = 0x0403;

template <typename Value>
Value ReadAt(const BYTE* data, std::size_t offset) {
  Value value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

std::wstring Widened(const char* text, std::size_t length) {
  if (length == 0) return {};
  int units = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), units);
  return wide;
}
}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = ::FindResourceW(module, m_lpszTemplateName, MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  auto* dialogTemplate = loaded ? static_cast<const DLGTEMPLATE*>(::LockResource(loaded)) : nullptr;
  if (!dialogTemplate) return -1;
  CDialog* outer = std::exchange(dialogBeingMade, this);
  INT_PTR result = ::DialogBoxIndirectParamW(module, dialogTemplate, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr,
                                             &CDialog::DialogProcedure, reinterpret_cast<LPARAM>(this));
  dialogBeingMade = outer;
  return result;
}

INT_PTR CALLBACK CDialog::DialogProcedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog manager calls this for every message of the dialog once it
  // has been made. The framework binds the window at the first call and from
  // then on sees each message first, in its own window procedure; what
  // comes here is only what the framework handed on as unhandled.
  if (!FromHandlePermanent(hWnd) && dialogBeingMade) {
    std::exchange(dialogBeingMade, nullptr)->SubclassWindow(hWnd);
    if (message == WM_INITDIALOG) return WindowProcedure(hWnd, message, wParam, lParam);
  }
  return FALSE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ExecuteDlgInit();
    LoadDynamicLayoutResource(m_lpszTemplateName);
    BOOL result = OnInitDialog();
    NotifyDialogShown(*this);
    return result;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CDialog::ExecuteDlgInit() {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = ::FindResourceW(module, m_lpszTemplateName, MAKEINTRESOURCEW(kDialogInitResourceType));
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  auto* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
  if (!data) return;  // a dialog whose lists start empty
  const std::size_t size = ::SizeofResource(module, found);
  std::size_t at = 0;
  while (at + sizeof(WORD) <= size) {
    WORD control = ReadAt<WORD>(data, at);
    if (control == 0 || at + kDialogInitRecordHeader > size) break;
    WORD message = ReadAt<WORD>(data, at + 2);
    DWORD length = ReadAt<DWORD>(data, at + 4);
    at += kDialogInitRecordHeader;
    if (length > size - at) break;  // a record cut short: take nothing from it
    if (message == kDialogInitComboAddString) {
      auto* text = reinterpret_cast<const char*>(data + at);
      std::wstring item = Widened(text, ::strnlen(text, length));
      ::SendDlgItemMessageW(m_hWnd, control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    at += length;
  }
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange exchange(this, bSaveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT nID, UINT nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  // Commands the dialog does not handle (Help, say) go on to the application.
  if (nCode != 0) return FALSE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
  if (!control.m_hWnd) control.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}
