/*
 * Walks two kinds of static chain from a class to its bases: class records for type tests, and
 * message maps for finding handlers. Both walks start at a virtual getter, so a search begins with
 * the most derived class that declares a table.
 */
#include "object.h"

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* each = this; each; each = each->m_pBaseClass) {
    if (each == base) return true;
  }
  return false;
}

bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The null pfn ends a table; FindEntry has no other bound.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
  return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT nMessage, UINT nCode, UINT nID) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
      // The first match wins, so a derived class's entry hides its base's for the same message,
      // code and identifier.
      if (entry->nMessage == nMessage && entry->nCode == nCode && entry->nID == nID) return entry;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
  const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_COMMAND, nCode, nID);
  if (!entry) return FALSE;
  entry->pfn(this, 0, 0);
  return TRUE;
}
