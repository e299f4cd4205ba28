#include "InstallationDlg.h"

#include <algorithm>
#include <utility>

#include "ChangeAddressDlg.h"
#include "GearSettingsDlg.h"
#include "GroupsDlg.h"
#include "WalkDlg.h"
#include "InstallationText.h"
#include "WindowSettings.h"
#include "resource.h"

using quendal::GearColumn;
using quendal::GearKnown;
using quendal::GearRow;

namespace {
// Posted by the worker thread when steps wait for the window.
constexpr UINT WM_WORK_POSTED = WM_APP + 1;

constexpr const wchar_t* kCaption = L"Installation";
constexpr const wchar_t* kCaptionFormat = L"Installation \u2013 ";
constexpr const wchar_t* kFirstHint =
    L"Read installation lists the gear on this bus; Address new gear gives short addresses to gear that have none.";
constexpr const wchar_t* kReaddressAllQuestion =
    L"Readdress every gear on this bus?\r\n\r\n"
    L"Every short address on the bus will change: all gear lose their addresses and are addressed anew. "
    L"Anything that reaches gear by short address (groups stay, but building controllers and plans do not) "
    L"will need the new addresses.";
constexpr const wchar_t* kStoppingText = L"Cancelling: the work stops after its current frame and leaves the bus clean.";
constexpr const wchar_t* kClosingText =
    L"Closing: the work stops after its current frame and leaves the bus clean, then the window closes.";
constexpr const wchar_t* kExportFilter = L"CSV files (*.csv)|*.csv|All files (*.*)|*.*||";
constexpr const wchar_t* kExportExtension = L"csv";
constexpr const wchar_t* kExportFileName = L"installation.csv";

// Room beside a column's text, in pixels: the margins of a cell and of a
// heading, and the sort arrow beside the heading of the sorted column.
constexpr int kCellPadding = 14;
constexpr int kHeadingPadding = 14;
constexpr int kSortArrowRoom = 16;
// The marquee's step while the total is not known, in milliseconds.
constexpr int kMarqueeInterval = 30;
constexpr short kProgressLow = 0;

std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return message;
}

// Each list item carries its gear's short address plus one; 0 for a gear
// without one.
constexpr DWORD_PTR kNoAddressData = 0;
DWORD_PTR ItemData(const GearRow& row) { return row.shortAddress ? *row.shortAddress + DWORD_PTR{1} : kNoAddressData; }

// The phases of addressing in which gear may take a short address.
bool MayGiveAddresses(quendal::WorkPhase phase) {
  return phase != quendal::WorkPhase::kScanning && phase != quendal::WorkPhase::kClearing;
}

bool Addressable(const GearRow& row) {
  return row.shortAddress && row.known != GearKnown::kDuplicate && row.known != GearKnown::kBeingAddressed;
}
}  // namespace

BEGIN_MESSAGE_MAP(CInstallationDlg, CDialogEx)
  ON_BN_CLICKED(IDC_READ_INSTALLATION, &CInstallationDlg::OnBnClickedReadInstallation)
  ON_BN_CLICKED(IDC_ADDRESS_NEW, &CInstallationDlg::OnBnClickedAddressNew)
  ON_BN_CLICKED(IDC_READDRESS_ALL, &CInstallationDlg::OnBnClickedReaddressAll)
  ON_BN_CLICKED(IDC_CHECK_REPAIR, &CInstallationDlg::OnBnClickedCheckRepair)
  ON_BN_CLICKED(IDC_IDENTIFY, &CInstallationDlg::OnBnClickedIdentify)
  ON_BN_CLICKED(IDC_CHANGE_ADDRESS, &CInstallationDlg::OnBnClickedChangeAddress)
  ON_BN_CLICKED(IDC_GROUPS, &CInstallationDlg::OnBnClickedGroups)
  ON_BN_CLICKED(IDC_SETTINGS, &CInstallationDlg::OnBnClickedSettings)
  ON_BN_CLICKED(IDC_WALK, &CInstallationDlg::OnBnClickedWalk)
  ON_NOTIFY(NM_DBLCLK, IDC_GEAR_LIST, &CInstallationDlg::OnNmDblclkGearList)
  ON_BN_CLICKED(IDC_EXPORT, &CInstallationDlg::OnBnClickedExport)
  ON_BN_CLICKED(IDC_STOP_WORK, &CInstallationDlg::OnBnClickedStopWork)
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_GEAR_LIST, &CInstallationDlg::OnLvnColumnClickGearList)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_GEAR_LIST, &CInstallationDlg::OnLvnItemChangedGearList)
  ON_MESSAGE(WM_WORK_POSTED, &CInstallationDlg::OnWorkPosted)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CInstallationDlg::CInstallationDlg(const quendal::DaliBusAddress& bus, std::wstring busName, CWnd* pParent)
    : CDialogEx(IDD_INSTALLATION, pParent),
      m_bus(bus),
      m_busName(std::move(busName)),
      m_worker(WM_WORK_POSTED),
      m_closing(std::make_shared<std::atomic<bool>>(false)) {}

// The worker's own destructor waits for a work that is still running; the
// window has seen to that already when it closed.
CInstallationDlg::~CInstallationDlg() = default;

void CInstallationDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_GEAR_LIST, m_gearList);
  DDX_Control(pDX, IDC_READ_FULL, m_readFull);
  DDX_Control(pDX, IDC_WORK_PROGRESS, m_workProgress);
}

BOOL CInstallationDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText((kCaptionFormat + m_busName).c_str());

  // Double-buffered, so the list does not flicker while it fills.
  m_gearList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const quendal::WindowLooks looks = quendal::LoadWindowLooks(quendal::kGearColumnCount);
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    m_gearList.InsertColumn(column, quendal::ColumnHeading(static_cast<GearColumn>(column)), LVCFMT_LEFT);
    if (!looks.columnWidths.empty()) m_handWidths[column] = looks.columnWidths[column];
  }
  m_gearList.SetSortMark(static_cast<int>(m_sortColumn), m_bSortAscending);
  SizeColumns();
  OpeningSize();
  m_readFull.SetCheck(BST_CHECKED);
  SetStatus(kFirstHint);
  UpdateButtons();
  return TRUE;
}

// ---------------------------------------------------------------------------
// The operator's buttons.

void CInstallationDlg::OnBnClickedReadInstallation() {
  const auto depth = m_readFull.GetCheck() == BST_CHECKED ? quendal::InventoryDepth::kFull
                                                          : quendal::InventoryDepth::kQuick;
  StartWork(L"Reading the installation", [this, bus = m_bus, depth](const quendal::WorkControl& control) -> Finish {
    quendal::InventoryResult result = quendal::TakeInventory(bus, depth, control);
    return [this, result = std::move(result), depth] { ShowInventory(result, depth); };
  });
}

void CInstallationDlg::OnBnClickedAddressNew() { StartAddressing(quendal::AddressingScope::kNewGearOnly); }

void CInstallationDlg::OnBnClickedReaddressAll() {
  if (MessageBox(kReaddressAllQuestion, kCaption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return;
  StartAddressing(quendal::AddressingScope::kEveryGear);
}

void CInstallationDlg::OnBnClickedCheckRepair() {
  StartWork(L"Checking the short addresses", [this, bus = m_bus](const quendal::WorkControl& control) -> Finish {
    constexpr bool kRepair = true;
    quendal::CheckResult result = quendal::CheckAddresses(bus, kRepair, control);
    return [this, result = std::move(result)] { ShowCheck(result); };
  });
}

void CInstallationDlg::OnBnClickedIdentify() {
  const GearRow* gear = SelectedGear();
  if (!gear) return;
  const std::uint8_t address = *gear->shortAddress;
  StartWork(L"Identifying gear " + std::to_wstring(address),
            [this, bus = m_bus, address](const quendal::WorkControl& control) -> Finish {
              const unsigned seconds = quendal::kDefaultIdentifySeconds;
              quendal::IdentifyResult result = quendal::IdentifyGear(bus, address, seconds, control);
              return [this, result, address, seconds] {
                Tell(result, quendal::IdentifySummary(result, address, seconds));
              };
            });
}

void CInstallationDlg::OnBnClickedChangeAddress() {
  const GearRow* gear = SelectedGear();
  if (!gear) return;
  const std::uint8_t from = *gear->shortAddress;
  CChangeAddressDlg choice(from, TakenAddresses(), this);
  if (choice.DoModal() != IDOK) return;
  const std::uint8_t to = choice.m_target;
  const bool swap = choice.m_bSwap;
  StartWork(swap ? L"Swapping two addresses" : L"Moving a gear",
            [this, bus = m_bus, from, to, swap](const quendal::WorkControl& control) -> Finish {
              quendal::WorkReport report =
                  swap ? quendal::SwapGear(bus, from, to, control) : quendal::MoveGear(bus, from, to, control);
              return [this, report, from, to, swap] {
                if (report.end == quendal::WorkEnd::kDone) {
                  GearRow* first = RowAt(from);
                  GearRow* second = RowAt(to);
                  if (first) first->shortAddress = to;
                  if (swap && second) second->shortAddress = from;
                  ShowRows();
                }
                Tell(report, swap ? quendal::SwapSummary(report, from, to) : quendal::MoveSummary(report, from, to));
              };
            });
}

void CInstallationDlg::OnBnClickedGroups() {
  const GearRow* gear = SelectedGear();
  if (!gear) return;
  const std::uint8_t address = *gear->shortAddress;
  if (gear->groups) {
    EditGroups(address, *gear->groups);
    return;
  }
  // Not read yet: read the gear's groups first (a change of nothing only reads).
  StartGroupChange(address, quendal::GroupChange{});
}

void CInstallationDlg::OnBnClickedSettings() {
  const GearRow* gear = SelectedGear();
  if (!gear || m_worker.IsRunning()) return;
  const std::uint8_t address = *gear->shortAddress;
  StartWork(L"Reading the settings of gear " + std::to_wstring(address),
            [this, bus = m_bus, address](const quendal::WorkControl& control) -> Finish {
              const quendal::SettingsReadResult settings = quendal::ReadGearSettings(bus, address, control);
              quendal::ColourReadResult colour;
              if (settings.end == quendal::WorkEnd::kDone) colour = quendal::ReadGearColour(bus, address, control);
              return [this, address, settings, colour] { EditSettings(address, settings, colour); };
            });
}

void CInstallationDlg::OnBnClickedWalk() {
  if (m_worker.IsRunning()) return;
  // The gear in the list's order, from the one selected.
  std::vector<CWalkDlg::Gear> gear;
  std::size_t first = 0;
  const GearRow* selected = SelectedGear();
  for (const GearRow& row : m_rows) {
    if (!Addressable(row)) continue;
    if (selected && row.shortAddress == selected->shortAddress) first = gear.size();
    gear.push_back({*row.shortAddress, row.label});
  }
  if (gear.empty()) return;
  CWalkDlg walk(m_bus, std::move(gear), first, this);
  walk.DoModal();
  unsigned labelled = 0;
  for (const CWalkDlg::Gear& each : walk.m_gear) {
    GearRow* row = RowAt(each.shortAddress);
    if (!row || row->label == each.label) continue;
    row->label = each.label;
    ++labelled;
  }
  ShowRows();
  SetStatus(labelled == 0 ? std::wstring(L"No label changed.")
                          : std::to_wstring(labelled) + (labelled == 1 ? L" label" : L" labels") +
                                L" typed; Save installation... keeps them in the installation file.");
}

void CInstallationDlg::OnNmDblclkGearList(NMHDR*, LRESULT* pResult) {
  // A double-click on a gear opens its settings.
  OnBnClickedSettings();
  *pResult = 0;
}

void CInstallationDlg::OnBnClickedExport() {
  CFileDialog save(FALSE, kExportExtension, kExportFileName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kExportFilter,
                   this);
  if (save.DoModal() != IDOK) return;
  const std::wstring path = save.GetPathName();
  if (!WriteCsv(path)) return;
  SetStatus(L"Exported " + std::to_wstring(m_rows.size()) + L" rows to " + path + L".");
}

void CInstallationDlg::OnBnClickedStopWork() {
  if (!m_worker.IsRunning()) return;
  m_worker.RequestCancel();
  SetStatus(kStoppingText);
  UpdateButtons();
}

void CInstallationDlg::OnOK() {
  // Enter where no button has the focus (in the list, say) does nothing:
  // the window closes only by Close, Esc or its close box.
}

void CInstallationDlg::OnCancel() {
  // Esc, Close and the close box all come here. Work on the bus is never
  // cut off halfway: it is cancelled, and the window closes when it has
  // left the bus clean.
  if (m_worker.IsRunning()) {
    m_bCloseWhenDone = true;
    *m_closing = true;
    m_worker.RequestCancel();
    SetStatus(kClosingText);
    UpdateButtons();
    return;
  }
  CDialogEx::OnCancel();
}

void CInstallationDlg::OnLvnColumnClickGearList(NMHDR* pNMHDR, LRESULT* pResult) {
  const auto* click = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  const auto column = static_cast<GearColumn>(click->iSubItem);
  // A second click on the same column turns the order round, as in Explorer.
  m_bSortAscending = column == m_sortColumn ? !m_bSortAscending : true;
  m_sortColumn = column;
  m_gearList.SetSortMark(static_cast<int>(m_sortColumn), m_bSortAscending);
  ShowRows();
  *pResult = 0;
}

void CInstallationDlg::OnLvnItemChangedGearList(NMHDR*, LRESULT* pResult) {
  UpdateButtons();
  *pResult = 0;
}

LRESULT CInstallationDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

void CInstallationDlg::OnDestroy() {
  // Kept for the next opening: the size as last left (not maximised) and
  // the widths set by hand.
  NoteHandSetWidths();
  WINDOWPLACEMENT place{};
  place.length = sizeof(place);
  quendal::WindowLooks looks;
  if (::GetWindowPlacement(m_hWnd, &place)) {
    const RECT& normal = place.rcNormalPosition;
    looks.size = SIZE{normal.right - normal.left, normal.bottom - normal.top};
  }
  looks.columnWidths.assign(m_handWidths.begin(), m_handWidths.end());
  quendal::SaveWindowLooks(looks);
  CDialogEx::OnDestroy();
}

// ---------------------------------------------------------------------------
// The work and what the window shows of it.

void CInstallationDlg::StartWork(std::wstring title, Job job, Follow follow) {
  m_workTitle = std::move(title);
  m_follow = std::move(follow);
  m_worker.Start(this, [this, job = std::move(job)](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const quendal::WorkProgress& progress) {
      thread.PostToWindow([this, progress] { ShowProgress(progress); });
    };
    Finish finish = job(control);
    return [this, finish = std::move(finish)] { EndWork(finish); };
  });
  SetStatus(m_workTitle + L"...");
  m_workProgress.SetMarquee(TRUE, kMarqueeInterval);
  UpdateButtons();
  // The focus leaves the button just disabled for Cancel, so Enter or Space
  // cannot reach a button that is off, and the keyboard still works.
  ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, IDC_STOP_WORK)), TRUE);
}

void CInstallationDlg::ShowProgress(const quendal::WorkProgress& progress) {
  if (!m_worker.CancelRequested()) SetStatus(quendal::ProgressText(m_workTitle, progress));
  if (progress.total > 0) {
    m_workProgress.SetMarquee(FALSE, 0);
    m_workProgress.SetRange(kProgressLow, static_cast<short>(progress.total));
    m_workProgress.SetPos(static_cast<int>(progress.done));
  } else {
    m_workProgress.SetMarquee(TRUE, kMarqueeInterval);
  }
  if (m_follow) m_follow(progress);
}

void CInstallationDlg::EndWork(const Finish& finish) {
  m_follow = {};
  m_workProgress.SetMarquee(FALSE, 0);
  m_workProgress.SetPos(kProgressLow);
  if (m_bCloseWhenDone) {
    EndDialog(IDCANCEL);
    return;
  }
  UpdateButtons();
  ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_gearList.m_hWnd), TRUE);
  if (finish) finish();
}

void CInstallationDlg::StartAddressing(quendal::AddressingScope scope) {
  const bool everyGear = scope == quendal::AddressingScope::kEveryGear;
  m_gearShown = 0;
  StartWork(
      everyGear ? L"Readdressing every gear" : L"Addressing new gear",
      [this, bus = m_bus, scope, closing = m_closing](const quendal::WorkControl& control) -> Finish {
        quendal::AddressingRequest request;
        request.scope = scope;
        // Whether the work got as far as giving addresses: before that (the
        // scan of short addresses, or clearing them) no gear can have been
        // newly addressed, whatever answers afterwards.
        AddressingEnd end;
        quendal::WorkControl watched{[&](const quendal::WorkProgress& progress) {
                                       if (MayGiveAddresses(progress.phase)) end.givingBegan = true;
                                       if (control.progress) control.progress(progress);
                                     },
                                     control.cancel};
        end.result = quendal::AddressGear(bus, request, watched);
        end.told = end.result;
        const quendal::WorkEnd how = end.result.end;
        if ((how == quendal::WorkEnd::kCancelled || how == quendal::WorkEnd::kLinkFailed) && !closing->load()) {
          // What a cancel or a failure left is read from the bus (presence
          // only, a few seconds; quietly: a read that fails too changes
          // nothing), so the list and the summary tell what the gear hold.
          quendal::WorkControl reading{control.progress, nullptr};
          end.readBack = quendal::TakeInventory(bus, quendal::InventoryDepth::kQuick, reading);
          if (end.givingBegan) end.told = quendal::AsTheBusTells(end.result, *end.readBack);
        }
        return [this, end = std::move(end), scope] { ShowAddressing(end, scope); };
      },
      [this](const quendal::WorkProgress& progress) {
        if (progress.phase == quendal::WorkPhase::kSearching) ShowFoundGear(progress);
      });
}

void CInstallationDlg::StartGroupChange(std::uint8_t shortAddress, quendal::GroupChange change) {
  const bool onlyReading = change.add == 0 && change.remove == 0;
  StartWork((onlyReading ? L"Reading the groups of gear " : L"Changing the groups of gear ") +
                std::to_wstring(shortAddress),
            [this, bus = m_bus, shortAddress, change, onlyReading](const quendal::WorkControl& control) -> Finish {
              quendal::GroupResult result = quendal::ChangeGroups(bus, shortAddress, change, control);
              return [this, result, shortAddress, onlyReading] {
                if (result.end == quendal::WorkEnd::kDone) {
                  if (GearRow* gear = RowAt(shortAddress)) gear->groups = result.groups;
                  ShowRows();
                }
                if (onlyReading && result.end == quendal::WorkEnd::kDone) {
                  SetStatus({});
                  EditGroups(shortAddress, result.groups);
                  return;
                }
                Tell(result, quendal::GroupsSummary(result, shortAddress));
              };
            });
}

void CInstallationDlg::EditGroups(std::uint8_t shortAddress, std::uint16_t groups) {
  CGroupsDlg choice(shortAddress, groups, this);
  if (choice.DoModal() != IDOK || choice.m_groups == groups) return;
  quendal::GroupChange change;
  change.add = static_cast<std::uint16_t>(choice.m_groups & ~groups);
  change.remove = static_cast<std::uint16_t>(groups & ~choice.m_groups);
  StartGroupChange(shortAddress, change);
}

void CInstallationDlg::EditSettings(std::uint8_t shortAddress, const quendal::SettingsReadResult& settings,
                                    const quendal::ColourReadResult& colour) {
  if (settings.end != quendal::WorkEnd::kDone) {
    Tell(settings, L"The settings of gear " + std::to_wstring(shortAddress) + L" could not be read: " +
                       quendal::FailureText(settings));
    return;
  }
  SetStatus({});
  GearRow* gear = RowAt(shortAddress);
  CGearSettingsDlg dialog(m_bus, shortAddress, quendal::GearName(gear ? *gear : quendal::RowFor(GearKnown::kPresent, shortAddress)),
                          settings, colour, this);
  dialog.DoModal();
  // What the dialog left the gear holding.
  if ((gear = RowAt(shortAddress)) != nullptr) {
    if (dialog.m_colour) {
      gear->colourCoolest = dialog.m_colour->physicalCoolest;
      gear->colourWarmest = dialog.m_colour->physicalWarmest;
    }
    gear->colourNow = dialog.m_colourNow;
    ShowRows();
  }
}

void CInstallationDlg::ShowFoundGear(const quendal::WorkProgress& progress) {
  // A gear that has just taken its short address gets its row at once; a
  // gear found with no address free waits for the result as "being
  // addressed", so every gear found so far has a row.
  if (progress.addressed) {
    GearRow row = quendal::RowFor(GearKnown::kNewlyAddressed, progress.addressed->shortAddress);
    row.randomAddress = progress.addressed->randomAddress;
    PutRow(row);
    ++m_gearShown;
  }
  for (; m_gearShown < progress.done; ++m_gearShown) m_rows.push_back(quendal::RowFor(GearKnown::kBeingAddressed));
  ShowRows();
}

void CInstallationDlg::ShowAddressing(const AddressingEnd& end, quendal::AddressingScope scope) {
  const quendal::AddressingResult& result = end.result;
  const quendal::AddressingResult& told = end.told;
  const std::optional<quendal::InventoryResult>& readBack = end.readBack;
  std::erase_if(m_rows, [](const GearRow& row) { return row.known == GearKnown::kBeingAddressed; });
  // Gear left without an address by an earlier run drew new random
  // addresses in this one: the result lists them anew.
  if (end.givingBegan) {
    std::erase_if(m_rows, [](const GearRow& row) { return row.known == GearKnown::kNoFreeAddress; });
  }
  // After readdressing, no earlier row tells the truth any more.
  if (scope == quendal::AddressingScope::kEveryGear) m_rows.clear();
  for (const quendal::AddressedGear& gear : told.addressed) {
    GearRow row = quendal::RowFor(GearKnown::kNewlyAddressed, gear.shortAddress);
    // Only the work knows the random addresses of the gear it found; a gear
    // that only the read after a cancel found shows none.
    const bool found = std::any_of(result.addressed.begin(), result.addressed.end(),
                                   [&](const quendal::AddressedGear& each) { return each.shortAddress == gear.shortAddress; });
    if (found) row.randomAddress = gear.randomAddress;
    PutRow(row);
  }
  for (const quendal::Repair& repair : result.repairs) {
    for (std::uint8_t address : repair.given) {
      if (!RowAt(address)) PutRow(quendal::RowFor(GearKnown::kNewlyAddressed, address));
    }
  }
  for (std::uint32_t randomAddress : result.unaddressed) {
    GearRow row = quendal::RowFor(GearKnown::kNoFreeAddress);
    row.randomAddress = randomAddress;
    m_rows.push_back(row);
  }
  // The other gear the read after a stop found: as they answer, not new.
  if (readBack && readBack->end == quendal::WorkEnd::kDone) {
    for (const quendal::GearRecord& record : readBack->gear) {
      if (!RowAt(record.shortAddress)) PutRow(quendal::RowOf(record, quendal::InventoryDepth::kQuick));
    }
  }
  ShowRows();
  Tell(told, quendal::AddressingSummary(told, scope));
}

void CInstallationDlg::ShowCheck(const quendal::CheckResult& result) {
  if (result.end == quendal::WorkEnd::kDone) {
    // What answers now: one gear at each present address and at each address
    // a repair gave; several at the duplicates left.
    std::vector<GearRow> rows;
    auto keep = [&](std::uint8_t address, GearKnown known) {
      GearRow* earlier = RowAt(address);
      GearRow row = earlier && earlier->known != GearKnown::kDuplicate && known != GearKnown::kDuplicate
                        ? *earlier
                        : quendal::RowFor(known, address);
      rows.push_back(row);
    };
    for (std::uint8_t address : result.present) keep(address, GearKnown::kPresent);
    for (const quendal::Repair& repair : result.repairs) {
      // One gear of each duplicate keeps the address: it is not new there.
      for (std::uint8_t address : repair.given) {
        const bool kept = std::find(result.duplicates.begin(), result.duplicates.end(), address) != result.duplicates.end();
        keep(address, kept ? GearKnown::kPresent : GearKnown::kNewlyAddressed);
      }
    }
    for (std::uint8_t address : result.unrepaired) keep(address, GearKnown::kDuplicate);
    for (std::uint8_t address : result.duplicates) {
      const bool listed = std::any_of(rows.begin(), rows.end(), [&](const GearRow& row) { return row.shortAddress == address; });
      if (!listed) keep(address, GearKnown::kPresent);  // repaired: one gear kept it
    }
    m_rows = std::move(rows);
    ShowRows();
  }
  Tell(result, quendal::CheckSummary(result));
}

void CInstallationDlg::ShowInventory(const quendal::InventoryResult& result, quendal::InventoryDepth depth) {
  // A whole read replaces the list; a read cut short adds what it found.
  if (result.end == quendal::WorkEnd::kDone) m_rows.clear();
  for (const quendal::GearRecord& record : result.gear) PutRow(quendal::RowOf(record, depth));
  ShowRows();
  Tell(result, quendal::InventorySummary(result, depth));
}

void CInstallationDlg::Tell(const quendal::WorkReport& report, const std::wstring& summary) {
  SetStatus(summary);
  if (report.end == quendal::WorkEnd::kLinkFailed) {
    MessageBox(quendal::FailureText(report).c_str(), kCaption, MB_OK | MB_ICONERROR);
  } else if (report.end == quendal::WorkEnd::kRefused) {
    MessageBox(quendal::FailureText(report).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
  }
}

// ---------------------------------------------------------------------------
// The list and the buttons.

void CInstallationDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_WORK_STATUS, text.c_str()); }

void CInstallationDlg::ShowRows() {
  const int selectedItem = m_gearList.GetNextItem(-1, LVNI_SELECTED);
  const DWORD_PTR selected = selectedItem < 0 ? kNoAddressData : m_gearList.GetItemData(selectedItem);
  quendal::SortRows(m_rows, m_sortColumn, m_bSortAscending);

  // Painted once, when every row is in.
  m_gearList.SetRedraw(FALSE);
  m_gearList.DeleteAllItems();
  for (std::size_t index = 0; index < m_rows.size(); ++index) {
    const int item = static_cast<int>(index);
    m_gearList.InsertItem(item, quendal::CellText(m_rows[index], GearColumn::kAddress).c_str());
    m_gearList.SetItemData(item, ItemData(m_rows[index]));
    for (int column = 1; column < quendal::kGearColumnCount; ++column) {
      m_gearList.SetItemText(item, column, quendal::CellText(m_rows[index], static_cast<GearColumn>(column)).c_str());
    }
    if (selected != kNoAddressData && ItemData(m_rows[index]) == selected) {
      m_gearList.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      m_gearList.EnsureVisible(item, FALSE);
    }
  }
  SizeColumns();
  m_gearList.SetRedraw(TRUE);
  m_gearList.Invalidate(FALSE);
  UpdateButtons();
}

void CInstallationDlg::NoteHandSetWidths() {
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    const int now = m_gearList.GetColumnWidth(column);
    if (m_givenWidths[column] != 0 && now != m_givenWidths[column]) m_handWidths[column] = now;
  }
}

void CInstallationDlg::SizeColumns() {
  NoteHandSetWidths();
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    const auto which = static_cast<GearColumn>(column);
    int width = m_handWidths[column];
    if (width == 0) {
      width = m_gearList.GetStringWidth(quendal::ColumnHeading(which)) + kHeadingPadding +
              (which == m_sortColumn ? kSortArrowRoom : 0);
      for (const GearRow& row : m_rows) {
        width = std::max(width, m_gearList.GetStringWidth(quendal::CellText(row, which).c_str()) + kCellPadding);
      }
    }
    m_gearList.SetColumnWidth(column, width);
    m_givenWidths[column] = m_gearList.GetColumnWidth(column);
  }
}

void CInstallationDlg::OpeningSize() {
  RECT frame{};
  GetWindowRect(&frame);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  const quendal::WindowLooks looks = quendal::LoadWindowLooks(quendal::kGearColumnCount);
  if (looks.size) {
    width = looks.size->cx;
    height = looks.size->cy;
  } else {
    // Wide enough for every column beside the list's border and a scroll bar.
    int columns = 0;
    for (int column = 0; column < quendal::kGearColumnCount; ++column) columns += m_gearList.GetColumnWidth(column);
    RECT inside{};
    m_gearList.GetClientRect(&inside);
    const int needed = columns + ::GetSystemMetrics(SM_CXVSCROLL);
    width += std::max(0, needed - static_cast<int>(inside.right - inside.left));
  }
  // Never larger than the screen's work area, nor smaller than the layout.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT work = frame;
  if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  width = std::max(std::min(width, static_cast<int>(work.right - work.left)), static_cast<int>(frame.right - frame.left));
  height = std::max(std::min(height, static_cast<int>(work.bottom - work.top)), static_cast<int>(frame.bottom - frame.top));
  // Centred on the screen at its new size.
  const int left = std::max(static_cast<int>(work.left), static_cast<int>(work.left + (work.right - work.left - width) / 2));
  const int top = std::max(static_cast<int>(work.top), static_cast<int>(work.top + (work.bottom - work.top - height) / 2));
  ::SetWindowPos(m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CInstallationDlg::UpdateButtons() {
  const bool working = m_worker.IsRunning();
  const bool gearChosen = !working && SelectedGear() != nullptr;
  for (int id : {IDC_READ_INSTALLATION, IDC_READ_FULL, IDC_ADDRESS_NEW, IDC_READDRESS_ALL, IDC_CHECK_REPAIR}) {
    GetDlgItem(id)->EnableWindow(!working);
  }
  for (int id : {IDC_IDENTIFY, IDC_SETTINGS, IDC_CHANGE_ADDRESS, IDC_GROUPS}) GetDlgItem(id)->EnableWindow(gearChosen);
  const bool anyGear = std::any_of(m_rows.begin(), m_rows.end(), Addressable);
  GetDlgItem(IDC_WALK)->EnableWindow(!working && anyGear);
  for (int id : {IDC_SAVE_FILE, IDC_COMPARE_FILE, IDC_RESTORE_FILE, IDC_REPLACE_GEAR}) GetDlgItem(id)->EnableWindow(!working);
  GetDlgItem(IDC_EXPORT)->EnableWindow(!working && !m_rows.empty());
  GetDlgItem(IDC_STOP_WORK)->EnableWindow(working && !m_worker.CancelRequested());
}

GearRow* CInstallationDlg::SelectedGear() {
  const int item = m_gearList.GetNextItem(-1, LVNI_SELECTED);
  const DWORD_PTR data = item < 0 ? kNoAddressData : m_gearList.GetItemData(item);
  if (data == kNoAddressData) return nullptr;
  GearRow* row = RowAt(static_cast<std::uint8_t>(data - 1));
  return row && Addressable(*row) ? row : nullptr;
}

GearRow* CInstallationDlg::RowAt(std::uint8_t shortAddress) {
  auto found = std::find_if(m_rows.begin(), m_rows.end(),
                            [&](const GearRow& row) { return row.shortAddress == shortAddress; });
  return found == m_rows.end() ? nullptr : &*found;
}

void CInstallationDlg::PutRow(const GearRow& row) {
  GearRow* earlier = row.shortAddress ? RowAt(*row.shortAddress) : nullptr;
  if (earlier) {
    *earlier = row;
  } else {
    m_rows.push_back(row);
  }
}

std::vector<std::uint8_t> CInstallationDlg::TakenAddresses() const {
  std::vector<std::uint8_t> taken;
  for (const GearRow& row : m_rows) {
    if (row.shortAddress) taken.push_back(*row.shortAddress);
  }
  return taken;
}

bool CInstallationDlg::WriteCsv(const std::wstring& path) {
  const std::string csv = quendal::CsvOf(m_rows);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     ::WriteFile(file, csv.data(), static_cast<DWORD>(csv.size()), &written, nullptr) &&
                     written == csv.size();
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (wrote) return true;
  const std::wstring text = L"The list could not be written to " + path + L": " + SystemMessage(error) + L".";
  MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
  return false;
}
