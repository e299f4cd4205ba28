/*
 * Binds C++ objects to window handles and routes each bound window's messages to its object.
 * Binding replaces the window's procedure with WindowProcedure, which finds the object in a
 * per-thread table and calls WindowProc. OnWndMsg then tries commands, notifications, colour
 * requests or the message map, and what stays unhandled goes to the procedure saved at binding.
 * The same table lets FromHandle return the bound object before falling back to a plain wrapper.
 * WM_NCDESTROY undoes the binding, after which the object can be bound again.
 */
#include "wnd.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app.h"
#include "layout.h"

IMPLEMENT_DYNAMIC(CWnd, CObject)

namespace {
// Windows are bound on their own thread and used there only.
std::unordered_map<HWND, CWnd*>& BoundWindows() {
  thread_local std::unordered_map<HWND, CWnd*> bound;
  return bound;
}
std::unordered_map<HWND, std::unique_ptr<CWnd>>& HandleWrappers() {
  thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> wrappers;
  return wrappers;
}
// The message being handled now, for Default().
thread_local MSG currentMessage{};

// The layout resource: filed under this type name, with the dialog
// template's name; its records are described in layout.h.
constexpr const wchar_t* kLayoutResourceType = L"AFX_DIALOG_LAYOUT";
constexpr WORD kLayoutVersion = 0;
constexpr std::size_t kLayoutEntryWords = 4;

WORD LayoutWord(const BYTE* data, std::size_t index) {
  WORD value;
  // Copies the bytes, so the resource data needs no WORD alignment.
  std::memcpy(&value, data + index * sizeof(WORD), sizeof value);
  return value;
}
}  // namespace

CMenu* CMenu::FromHandle(HMENU hMenu) {
  if (!hMenu) return nullptr;
  thread_local std::unordered_map<HMENU, std::unique_ptr<CMenu>> wrappers;
  std::unique_ptr<CMenu>& wrapper = wrappers[hMenu];
  if (!wrapper) {
    wrapper = std::make_unique<CMenu>();
    wrapper->m_hMenu = hMenu;
  }
  return wrapper.get();
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Wrappers made by FromHandle have no saved procedure, so destroying one leaves its window
  // alone.
  if (m_pfnSuper) UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  auto found = BoundWindows().find(hWnd);
  return found == BoundWindows().end() ? nullptr : found->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  if (CWnd* bound = FromHandlePermanent(hWnd)) return bound;
  std::unique_ptr<CWnd>& wrapper = HandleWrappers()[hWnd];
  if (!wrapper) {
    wrapper = std::make_unique<CWnd>();
    wrapper->m_hWnd = hWnd;
  }
  return wrapper.get();
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
  // One object per window and one window per object. A second binding would save WindowProcedure
  // itself as the previous procedure, and DefWindowProc would then re-enter it without end.
  if (m_hWnd || !::IsWindow(hWnd) || FromHandlePermanent(hWnd)) return FALSE;
  // Entered in the table before the procedure is swapped, because WindowProcedure passes messages
  // for unknown windows to DefWindowProcW, bypassing the control's own procedure.
  BoundWindows()[hWnd] = this;
  m_hWnd = hWnd;
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WindowProcedure)));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  HWND control = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
  return control && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
  HWND hWnd = m_hWnd;
  if (!hWnd) return nullptr;
  if (m_pfnSuper) ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  BoundWindows().erase(hWnd);
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  return hWnd;
}

LRESULT CALLBACK CWnd::WindowProcedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = FromHandlePermanent(hWnd);
  if (!wnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);
  // Handlers can send further messages, which re-enter here. Saving and restoring the outer
  // message keeps Default() correct when a handler calls it after such a nested send.
  MSG outer = currentMessage;
  currentMessage = MSG{hWnd, message, wParam, lParam, 0, {0, 0}};
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  currentMessage = outer;
  if (message == WM_NCDESTROY) {
    // The window is gone; the object outlives it, unbound.
    BoundWindows().erase(hWnd);
    wnd->m_hWnd = nullptr;
    wnd->m_pfnSuper = nullptr;
    wnd->m_pDynamicLayout.reset();
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == wnd) app->m_pMainWnd = nullptr;
    // Comes last, and nothing touches wnd afterwards, so an override may delete the object.
    wnd->PostNcDestroy();
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *pResult = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    if (!entry) return FALSE;
    *pResult = entry->pfn(this, wParam, lParam);
    return TRUE;
  }
  // The anchored controls follow the window before its own handler runs.
  if (message == WM_SIZE && m_pDynamicLayout) m_pDynamicLayout->Adjust();
  // Set before the map is searched, so the class's own handler can still change the limits.
  if (message == WM_GETMINMAXINFO && m_pDynamicLayout) {
    auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
    limits->ptMinTrackSize.x = m_pDynamicLayout->GetMinSize().cx;
    limits->ptMinTrackSize.y = m_pDynamicLayout->GetMinSize().cy;
  }
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    // A control may answer its own colour request.
    CWnd* control = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
    // Without a bound control, or a brush from it, the request falls to default handling; this
    // window's own map is not consulted.
    return control && control->OnChildNotify(message, wParam, lParam, pResult);
  }
  const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0);
  if (!entry) return FALSE;
  *pResult = entry->pfn(this, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Menu and accelerator commands carry no control; their high word is not
  // a notification code.
  UINT code = lParam ? HIWORD(wParam) : 0;
  // An accelerator for command 1001 arrives as 0x000103E9 with lParam 0 and gives code 0; the same
  // wParam from a combo box, with its handle in lParam, gives code 1, CBN_SELCHANGE.
  return OnCmdMsg(LOWORD(wParam), code);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM, LRESULT* pResult) {
  if (message < WM_CTLCOLORMSGBOX || message > WM_CTLCOLORSTATIC) return FALSE;
  // The colour messages share one map entry, and the handler learns which it was from the
  // difference: WM_CTLCOLOREDIT, 0x0133, less WM_CTLCOLORMSGBOX, 0x0132, gives 1.
  const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
  if (!entry) return FALSE;
  // The kind of request, as CTLCOLOR_EDIT, CTLCOLOR_STATIC and the others number it.
  LRESULT brush = entry->pfn(this, wParam, static_cast<LPARAM>(message - WM_CTLCOLORMSGBOX));
  // A null brush counts as unhandled, so the parent's default procedure chooses one.
  if (!brush) return FALSE;
  *pResult = brush;
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  return DefWindowProc(currentMessage.message, currentMessage.wParam, currentMessage.lParam);
}

BOOL CWnd::OnHelpInfo(HELPINFO*) {
  // F1 anywhere in a window becomes the Help command of its top-level window,
  // which routes it on to the application.
  ::SendMessageW(::GetAncestor(m_hWnd, GA_ROOT), WM_COMMAND, ID_HELP, 0);
  return TRUE;
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

void CWnd::GetWindowText(std::wstring& text) const {
  // One extra place for the terminator. The reported length may exceed the real one, so the text
  // takes the count that GetWindowTextW returns.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(::GetWindowTextLengthW(m_hWnd)) + 1);
  int length = ::GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  text.assign(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

int CWnd::MessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
  return ShowMessageBox(m_hWnd, text, caption, type);
}


BOOL CWnd::LoadDynamicLayoutResource(const wchar_t* lpszResourceName) {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = ::FindResourceW(module, lpszResourceName, kLayoutResourceType);
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  auto* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
  if (!data) return FALSE;
  const std::size_t words = ::SizeofResource(module, found) / sizeof(WORD);
  if (words == 0 || LayoutWord(data, 0) != kLayoutVersion) return FALSE;

  auto layout = std::make_unique<CMFCDynamicLayout>(m_hWnd);
  std::size_t at = 1;
  // Records pair with child windows by position. Two controls need 1 + 2 * 4 = 9 words, read at 1
  // and 5; at 9 the loop stops. An incomplete last record is ignored.
  for (HWND control = ::GetWindow(m_hWnd, GW_CHILD); control && at + kLayoutEntryWords <= words;
       control = ::GetWindow(control, GW_HWNDNEXT), at += kLayoutEntryWords) {
    CMFCDynamicLayout::MoveSettings move{LayoutWord(data, at), LayoutWord(data, at + 1)};
    CMFCDynamicLayout::SizeSettings size{LayoutWord(data, at + 2), LayoutWord(data, at + 3)};
    // A record of four zeros adds no item but still uses up its control's turn.
    if (move.m_nXRatio || move.m_nYRatio || size.m_nXRatio || size.m_nYRatio) layout->AddItem(control, move, size);
  }
  // No anchors (the console's layout): nothing moves, as if there were no layout.
  if (layout->IsEmpty()) return FALSE;
  m_pDynamicLayout = std::move(layout);
  return TRUE;
}
