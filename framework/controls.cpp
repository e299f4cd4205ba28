/*
 * Packs arguments into the common controls' structures and sends them as messages to the wrapped
 * window. The wrappers keep no copy of columns, rows or text, so each getter asks the control
 * afresh. A list row must exist through InsertItem before SetItemText, SetItemData or SetItemState
 * can address it.
 */
#include "controls.h"

#include <vector>

IMPLEMENT_DYNAMIC(CEdit, CWnd)

void CProgressCtrl::SetMarquee(BOOL bOn, int nInterval) {
  // The marquee needs the bar's marquee style, which only it uses.
  const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  const LONG_PTR wanted = bOn ? (style | PBS_MARQUEE) : (style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  // The whole style value is replaced, hence the other bits carried over in `wanted`.
  if (wanted != style) ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, wanted);
  SendMessage(PBM_SETMARQUEE, static_cast<WPARAM>(bOn), static_cast<LPARAM>(nInterval));
}

int CListCtrl::InsertColumn(int nCol, const wchar_t* lpszColumnHeading, int nFormat, int nWidth) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = nFormat;
  column.pszText = const_cast<wchar_t*>(lpszColumnHeading);
  column.iSubItem = nCol;
  // With a negative width the mask omits LVCF_WIDTH, so the control ignores cx instead of
  // receiving -1.
  if (nWidth >= 0) {
    column.mask |= LVCF_WIDTH;
    column.cx = nWidth;
  }
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(&column)));
}

int CListCtrl::GetColumnCount() const {
  HWND header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
  return header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void CListCtrl::SetSortMark(int nCol, bool bAscending) {
  HWND header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
  if (!header) return;
  const int columns = GetColumnCount();
  // Visiting every column clears old arrows; an nCol matching none, such as -1, leaves no arrow at
  // all.
  for (int each = 0; each < columns; ++each) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(each), reinterpret_cast<LPARAM>(&item));
    // The format was read first so that alignment and other flags survive the write back.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (each == nCol) item.fmt |= bAscending ? HDF_SORTUP : HDF_SORTDOWN;
    ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(each), reinterpret_cast<LPARAM>(&item));
  }
}

// The text goes to the first column. Use the returned index for later calls, since a sorting list
// or an nItem past the end can place the row elsewhere; -1 means failure.
int CListCtrl::InsertItem(int nItem, const wchar_t* lpszItem) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = nItem;
  item.pszText = const_cast<wchar_t*>(lpszItem);
  return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, const wchar_t* lpszText) {
  LVITEMW item{};
  item.iSubItem = nSubItem;
  item.pszText = const_cast<wchar_t*>(lpszText);
  // This message takes the row from wParam, so iItem stays unset.
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

std::wstring CListCtrl::GetItemText(int nItem, int nSubItem) const {
  // The control copies at most the room it is given: grow until it fits.
  std::vector<wchar_t> text(64);
  for (;;) {
    LVITEMW item{};
    item.iSubItem = nSubItem;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto copied = static_cast<std::size_t>(
        SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
    // The count excludes the closing zero, and a full buffer may hold cut text: with 64 units, 62
    // copied is accepted but 63 retries with 128. Zero copied ends the loop with an empty string.
    if (copied + 1 < text.size()) return std::wstring(text.data(), copied);
    text.resize(text.size() * 2);
  }
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = nItem;
  item.lParam = static_cast<LPARAM>(dwData);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = nItem;
  SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // The zeroed structure makes a failed read give 0, the same as a stored 0.
  return static_cast<DWORD_PTR>(item.lParam);
}

// Only the bits in nMask change; an nItem of -1 applies the change to all rows.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  LVITEMW item{};
  item.state = nState;
  item.stateMask = nMask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}
