#include "dialog.h"

#include <algorithm>
#include <vector>

namespace {
// Room for the path the user picks; the dialog refuses longer ones itself.
constexpr std::size_t kPathRoom = 32768;

// The common dialogs' library (and the shell libraries it brings) is loaded
// the first time a file dialog opens, not at the program's start: only the
// Installation window's Export uses it. Taken from the system folder only,
// never from the program's or the current folder.
constexpr const wchar_t* kCommonDialogsLibrary = L"comdlg32.dll";
constexpr const char* kOpenFunction = "GetOpenFileNameW";
constexpr const char* kSaveFunction = "GetSaveFileNameW";
using FileNameFunction = BOOL(WINAPI*)(OPENFILENAMEW*);

struct CommonDialogs {
  FileNameFunction open = nullptr;
  FileNameFunction save = nullptr;
};

// Loaded once and kept for the rest of the process; both null when the
// library or a function is missing.
const CommonDialogs& TheCommonDialogs() {
  static const CommonDialogs dialogs = [] {
    CommonDialogs found;
    HMODULE library = ::LoadLibraryExW(kCommonDialogsLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return found;
    found.open = reinterpret_cast<FileNameFunction>(reinterpret_cast<void*>(::GetProcAddress(library, kOpenFunction)));
    found.save = reinterpret_cast<FileNameFunction>(reinterpret_cast<void*>(::GetProcAddress(library, kSaveFunction)));
    return found;
  }();
  return dialogs;
}
}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const wchar_t* lpszDefExt, const wchar_t* lpszFileName, DWORD dwFlags,
                         const wchar_t* lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog != FALSE),
      m_strDefExt(lpszDefExt ? lpszDefExt : L""),
      m_strFilter(lpszFilter ? lpszFilter : L""),
      m_strPathName(lpszFileName ? lpszFileName : L""),
      m_dwFlags(dwFlags),
      m_pParentWnd(pParentWnd) {
  // The system separates the filter's parts with zeros where MFC's form has "|".
  std::replace(m_strFilter.begin(), m_strFilter.end(), L'|', L'\0');
}

INT_PTR CFileDialog::DoModal() {
  std::vector<wchar_t> path(kPathRoom, L'\0');
  std::copy_n(m_strPathName.begin(), std::min(m_strPathName.size(), kPathRoom - 1), path.begin());
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  request.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = path.data();
  request.nMaxFile = static_cast<DWORD>(path.size());
  request.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
  request.Flags = m_dwFlags | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  const FileNameFunction ask = m_bOpenFileDialog ? TheCommonDialogs().open : TheCommonDialogs().save;
  if (!ask || !ask(&request)) return IDCANCEL;
  m_strPathName = path.data();
  return IDOK;
}
