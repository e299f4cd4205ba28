// Run-time class information and message maps: the static tables, one a
// class, each naming its base class's, through which a window's messages
// and commands reach its handlers.
#pragma once

#include <windows.h>
#include <commctrl.h>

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
// Message maps

class CCmdTarget;
class CDC;

// Calls one handler with what the message carries, and gives what the
// window procedure returns.
using AfxHandlerCall = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND for commands and control notifications, WM_NOTIFY for common controls'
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
template <auto member>
LRESULT Size(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  (static_cast<Owner<member>*>(target)->*member)(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)),
                                                 static_cast<short>(HIWORD(lParam)));
  return 0;
}
template <auto member>
LRESULT MinMaxInfo(CCmdTarget* target, WPARAM, LPARAM lParam) {
  (static_cast<Owner<member>*>(target)->*member)(reinterpret_cast<MINMAXINFO*>(lParam));
  return 0;
}
template <auto member>
LRESULT SysCommand(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  (static_cast<Owner<member>*>(target)->*member)(static_cast<UINT>(wParam), lParam);
  return 0;
}
// A message of the program's own: the handler gets both parameters and gives the result.
template <auto member>
LRESULT Message(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  return (static_cast<Owner<member>*>(target)->*member)(wParam, lParam);
}
// A common control's notification: the handler gets its header and sets the result.
template <auto member>
LRESULT Notify(CCmdTarget* target, WPARAM, LPARAM lParam) {
  LRESULT result = 0;
  (static_cast<Owner<member>*>(target)->*member)(reinterpret_cast<NMHDR*>(lParam), &result);
  return result;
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
#define ON_WM_SIZE() {WM_SIZE, 0, 0, &afx_calls::Size<&ThisClass::OnSize>},
#define ON_WM_GETMINMAXINFO() {WM_GETMINMAXINFO, 0, 0, &afx_calls::MinMaxInfo<&ThisClass::OnGetMinMaxInfo>},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, &afx_calls::SysCommand<&ThisClass::OnSysCommand>},
#define ON_WM_CTLCOLOR_REFLECT() \
  {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, &afx_calls::CtlColor<&ThisClass::CtlColor>},
#define ON_MESSAGE(message, memberFunction) \
  {static_cast<UINT>(message), 0, 0, &afx_calls::Message<memberFunction>},
#define ON_COMMAND(id, memberFunction) {WM_COMMAND, 0, static_cast<UINT>(id), &afx_calls::Void<memberFunction>},
#define ON_CONTROL(code, id, memberFunction) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), &afx_calls::Void<memberFunction>},
#define ON_BN_CLICKED(id, memberFunction) ON_CONTROL(BN_CLICKED, id, memberFunction)
#define ON_CBN_SELCHANGE(id, memberFunction) ON_CONTROL(CBN_SELCHANGE, id, memberFunction)
#define ON_NOTIFY(code, id, memberFunction) \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), &afx_calls::Notify<memberFunction>},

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
