/*
 * Steps through a list of gear, keeping the label typed for each while a worker thread makes the
 * gear shown identify itself. Next, Previous and the list all lead to GoTo, which stores the
 * label, shows the new gear and starts Identify. While the worker is busy, GoTo and OnCancel only
 * leave a note (m_next, m_bCloseWhenDone) and ask it to cancel; the step that ends the work then
 * acts on the note.
 */
#include "WalkDlg.h"

#include <utility>

#include "InstallationText.h"
#include "resource.h"

namespace {
// The constructor hands this number to the worker and the message map routes it to OnWorkPosted;
// both need the same one.
constexpr UINT WM_WALK_WORK_POSTED = WM_APP + 3;
constexpr int kLabelUnits = 256;
constexpr const wchar_t* kLastGearText = L"That was the last gear. Done keeps the labels.";
constexpr const wchar_t* kFirstGearText = L"This is the first gear.";
}  // namespace

BEGIN_MESSAGE_MAP(CWalkDlg, CDialogEx)
  ON_BN_CLICKED(IDC_WALK_NEXT, &CWalkDlg::OnBnClickedNext)
  ON_BN_CLICKED(IDC_WALK_PREVIOUS, &CWalkDlg::OnBnClickedPrevious)
  ON_CBN_SELCHANGE(IDC_WALK_CHOOSE, &CWalkDlg::OnCbnSelchangeChoose)
  ON_MESSAGE(WM_WALK_WORK_POSTED, &CWalkDlg::OnWorkPosted)
END_MESSAGE_MAP()

CWalkDlg::CWalkDlg(const quendal::DaliBusAddress& bus, std::vector<Gear> gear, std::size_t first, CWnd* pParent)
    : CDialogEx(IDD_WALK, pParent),
      m_gear(std::move(gear)),
      m_bus(bus),
      m_current(first < m_gear.size() ? first : 0),
      m_worker(WM_WALK_WORK_POSTED) {}

// The list is filled before GoTo, which selects the starting gear's entry in it.
BOOL CWalkDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  for (const Gear& gear : m_gear) {
    const std::wstring item = L"Short address " + std::to_wstring(gear.shortAddress);
    ::SendDlgItemMessageW(m_hWnd, IDC_WALK_CHOOSE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  ::SendDlgItemMessageW(m_hWnd, IDC_WALK_LABEL, EM_LIMITTEXT, kLabelUnits - 1, 0);
  GoTo(m_current);
  return FALSE;  // the focus is in the label field
}

// Leaves out the base class's OnOK, which would close the dialog on Enter.
void CWalkDlg::OnOK() { OnBnClickedNext(); }

void CWalkDlg::OnCancel() {
  KeepLabel();
  // The gear shown is set back to its level before the dialog closes.
  if (m_worker.IsRunning()) {
    m_bCloseWhenDone = true;
    m_worker.RequestCancel();
    return;
  }
  CDialogEx::OnCancel();
}

void CWalkDlg::OnBnClickedNext() {
  // Written as an addition because size() - 1 would wrap for an empty list; this way an empty list
  // stops here too.
  if (m_current + 1 >= m_gear.size()) {
    KeepLabel();
    SetStatus(kLastGearText);
    return;
  }
  GoTo(m_current + 1);
}

void CWalkDlg::OnBnClickedPrevious() {
  if (m_current == 0) {
    KeepLabel();
    SetStatus(kFirstGearText);
    return;
  }
  GoTo(m_current - 1);
}

// Runs for the operator's own choice only: the CB_SETCURSEL in GoTo sends no CBN_SELCHANGE, so the
// two do not call each other in a loop.
void CWalkDlg::OnCbnSelchangeChoose() {
  const int chosen = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_WALK_CHOOSE, CB_GETCURSEL, 0, 0));
  if (chosen >= 0) GoTo(static_cast<std::size_t>(chosen));
}

LRESULT CWalkDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

void CWalkDlg::KeepLabel() {
  if (m_gear.empty()) return;
  wchar_t text[kLabelUnits] = {};
  ::GetDlgItemTextW(m_hWnd, IDC_WALK_LABEL, text, kLabelUnits);
  m_gear[m_current].label = text;
}

void CWalkDlg::GoTo(std::size_t index) {
  if (m_gear.empty()) return;
  // During OnInitDialog the window is still hidden and the label field not yet filled; keeping it
  // then would wipe the starting gear's label.
  if (::IsWindowVisible(m_hWnd)) KeepLabel();
  m_current = index;
  const Gear& gear = m_gear[m_current];
  const std::wstring place = L"Gear " + std::to_wstring(m_current + 1) + L" of " + std::to_wstring(m_gear.size()) +
                             L": short address " + std::to_wstring(gear.shortAddress);
  SetDlgItemText(IDC_WALK_GEAR, place.c_str());
  ::SendDlgItemMessageW(m_hWnd, IDC_WALK_CHOOSE, CB_SETCURSEL, m_current, 0);
  SetDlgItemText(IDC_WALK_LABEL, gear.label.c_str());
  // Focus in the label, its text chosen, so typing replaces it.
  HWND label = ::GetDlgItem(m_hWnd, IDC_WALK_LABEL);
  ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(label), TRUE);
  ::SendMessageW(label, EM_SETSEL, 0, -1);
  // Comes after the focus has moved to the label: disabling a button that has the focus would
  // leave the keyboard without a target.
  GetDlgItem(IDC_WALK_PREVIOUS)->EnableWindow(m_current > 0);
  // One gear shows itself at a time: the one before stops first.
  if (m_worker.IsRunning()) {
    // Only whether m_next is set matters later, as Identify reads m_current. Several quick moves
    // therefore end at the last gear chosen, and those passed over are not identified.
    m_next = m_current;
    m_worker.RequestCancel();
    return;
  }
  Identify();
}

void CWalkDlg::Identify() {
  const std::uint8_t address = m_gear[m_current].shortAddress;
  SetStatus(L"Gear " + std::to_wstring(address) + L" shows itself...");
  // The bus and address are captured by value, so moving on does not change what the running work
  // uses. The work itself touches no window; that is left to the step it returns.
  m_worker.Start(this, [this, bus = m_bus, address](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    const unsigned seconds = quendal::kDefaultIdentifySeconds;
    const quendal::IdentifyResult result = quendal::IdentifyGear(bus, address, seconds, control);
    return [this, result, address, seconds] {
      // Closing is tested first, so it wins over a move still waiting in m_next.
      if (m_bCloseWhenDone) {
        EndDialog(IDCANCEL);
        return;
      }
      if (m_next) {
        m_next.reset();
        Identify();
        return;
      }
      SetStatus(quendal::IdentifySummary(result, address, seconds));
      if (result.end == quendal::WorkEnd::kLinkFailed) {
        MessageBox(quendal::FailureText(result).c_str(), L"Walk the floor", MB_OK | MB_ICONERROR);
      }
    };
  });
}

void CWalkDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_WALK_STATUS, text.c_str()); }
