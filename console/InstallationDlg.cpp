/*
 * Runs the Installation window as a cycle of job and finish. A button handler gathers what it
 * needs on the window's thread and hands a job to m_work; the job talks to the bus on the worker
 * thread and returns a closure, which runs back in the window and changes m_rows. m_rows is the
 * one model of the list: ShowRows sorts it, refills the list control from it and refreshes the
 * buttons. A row belongs to a line by the line's words, and a list item by its place in
 * m_knownLines, so a line must be in m_knownLines before its rows are shown.
 */
#include "InstallationDlg.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <utility>

#include "ChangeAddressDlg.h"
#include "GearSettingsDlg.h"
#include "GroupsDlg.h"
#include "ReplaceDlg.h"
#include "WalkDlg.h"
#include "bridge_library.h"
#include "InstallationFile.h"
#include "InstallationText.h"
#include "LineWork.h"
#include "LuminaireDataDlg.h"
#include "WindowSettings.h"
#include "scan.h"
#include "resource.h"
#include "utf8.h"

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
constexpr const wchar_t* kReaddressAllQuestion = L"Readdress every gear on this bus?";
constexpr const wchar_t* kReaddressLinesQuestion = L"Readdress every gear on these lines: ";
constexpr const wchar_t* kReaddressAllWarning =
    L"\r\n\r\nEvery short address on the bus will change: all gear lose their addresses and are addressed anew. "
    L"Anything that reaches gear by short address (groups stay, but building controllers and plans do not) "
    L"will need the new addresses.";
constexpr const wchar_t* kStoppingText = L"Cancelling: the work stops after its current frame and leaves the bus clean.";
constexpr const wchar_t* kClosingText =
    L"Closing: the work stops after its current frame and leaves the bus clean, then the window closes.";
constexpr const wchar_t* kExportFilter = L"CSV files (*.csv)|*.csv|All files (*.*)|*.*||";
constexpr const wchar_t* kExportExtension = L"csv";
constexpr const wchar_t* kExportFileName = L"installation.csv";
constexpr const wchar_t* kInstallationFilter = L"Installation files (*.json)|*.json|All files (*.*)|*.*||";
constexpr const wchar_t* kInstallationExtension = L"json";
constexpr const wchar_t* kInstallationFileName = L"installation.json";
// The choice of lines, in the Lines box's order.
enum class LinesChoice { kThisLine, kThisBridge, kAllBridges };
constexpr const wchar_t* kThisLineChoice = L"This line (";
constexpr const wchar_t* kThisBridgeChoice = L"All chips of this bridge";
constexpr const wchar_t* kAllBridgesChoice = L"All bridges found";
// The chip's address in the installation file is the 7-bit one.
constexpr int kWriteAddressShift = 1;

// Room beside a column's text, in pixels: the margins of a cell and of a
// heading, and the sort arrow beside the heading of the sorted column.
constexpr int kCellPadding = 14;
constexpr int kHeadingPadding = 14;
constexpr int kSortArrowRoom = 28;
// Steps of the progress bar per gear while a line's luminaire data is read.
constexpr unsigned kProgressPerGear = 100;

// Gives the system's words for an error code, ready to stand inside a sentence: callers add their
// own full stop. Where the system has no text for the code the result is "error " and the number,
// for example "error 1234".
std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast; the system allocates the text and LocalFree below must release it.
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed for placeholders such
  // as %1.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  if (text) ::LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return message;
}

// Each list item carries its gear's short address plus one in its low
// byte (0 for a gear without one), and its line's place among the lines
// the window knows above it.
constexpr DWORD_PTR kNoAddressData = 0;
constexpr DWORD_PTR kAddressDataMask = 0xFF;
constexpr int kLineDataShift = 8;

// Compares the handle and the chip alone. The serial is left out because two bridges may report
// the same one, and their lines must still count as different.
bool SameLine(const quendal::Line& a, const quendal::Line& b) {
  return a.bus.bridge == b.bus.bridge && a.bus.chip == b.bus.chip;
}

// The bridge's serial number, as the installation file and the lines name it.
std::string BridgeSerial(quendal::BridgeHandle bridge) {
  // The buffer starts as zeros, so a missing library function or a null bridge leaves an empty
  // serial. The length is taken with a bound, so a serial that fills the whole buffer without a
  // terminator is still read within it.
  wchar_t serial[BRENLINK_SERIAL_UNITS] = {};
  const quendal::BridgeLibrary& library = quendal::BoundBridgeLibrary();
  if (library.SerialNumber && bridge) library.SerialNumber(bridge, serial);
  return quendal::Utf8FromWide(std::wstring(serial, ::wcsnlen(serial, BRENLINK_SERIAL_UNITS)));
}

// The line's bridge number of `bridge` among `every` bridge found: its
// place where another of them reports the same serial, else 0.
unsigned BridgeNumber(quendal::BridgeHandle bridge, const std::vector<quendal::BridgeHandle>& every) {
  // Built in the same order as `every`, so that one index names the same bridge in both lists.
  std::vector<std::string> serials;
  for (quendal::BridgeHandle each : every) serials.push_back(BridgeSerial(each));
  const auto at = std::find(every.begin(), every.end(), bridge);
  // A bridge that is not in the list gets 0, the same answer as one whose serial is unique.
  return at == every.end() ? 0 : quendal::TwinBridgeNumber(serials, static_cast<std::size_t>(at - every.begin()));
}

// Every chip that answers on the I2C bus of each bridge, a line each, in
// the bridges' order and by address.
std::vector<quendal::Line> FindLines(const std::vector<quendal::BridgeHandle>& bridges,
                                     const std::vector<quendal::BridgeHandle>& every) {
  std::vector<quendal::Line> lines;
  for (quendal::BridgeHandle bridge : bridges) {
    const std::string serial = BridgeSerial(bridge);
    const unsigned number = BridgeNumber(bridge, every);
    quendal::ScanI2cAddresses(bridge, [&](std::uint8_t address, bool answered) {
      // The scan reports 7-bit addresses, while a line holds the chip in its 8-bit write form:
      // 0x20 is stored as 0x40. OnInitDialog shifts the console's own chip the other way for the
      // installation file.
      if (answered) lines.push_back({{bridge, static_cast<std::uint8_t>(address << kWriteAddressShift)}, serial, number});
    });
  }
  return lines;
}

// The phases of addressing in which gear may take a short address.
bool MayGiveAddresses(quendal::WorkPhase phase) {
  // Decided by exclusion: a phase other than these two counts as giving addresses, and so would a
  // phase added later. StartAddressing uses the answer to judge whether gear found after a stop
  // can be new.
  return phase != quendal::WorkPhase::kScanning && phase != quendal::WorkPhase::kClearing;
}

// Tells whether the window may send work to a row's gear: it must have a short address and be
// expected to answer there alone. Newly addressed gear passes. SelectedGear, the walk, the
// emergency dialog and the luminaire read rely on this test when they dereference shortAddress
// without a check of their own.
bool Addressable(const GearRow& row) {
  return row.shortAddress && row.known != GearKnown::kDuplicate && row.known != GearKnown::kBeingAddressed &&
         row.known != GearKnown::kMissing;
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
  ON_BN_CLICKED(IDC_SAVE_FILE, &CInstallationDlg::OnBnClickedSaveFile)
  ON_BN_CLICKED(IDC_COMPARE_FILE, &CInstallationDlg::OnBnClickedCompareFile)
  ON_BN_CLICKED(IDC_RESTORE_FILE, &CInstallationDlg::OnBnClickedRestoreFile)
  ON_BN_CLICKED(IDC_REPLACE_GEAR, &CInstallationDlg::OnBnClickedReplaceGear)
  ON_BN_CLICKED(IDC_EMERGENCY, &CInstallationDlg::OnBnClickedEmergency)
  ON_BN_CLICKED(IDC_LUMINAIRE_DATA, &CInstallationDlg::OnBnClickedLuminaireData)
  ON_BN_CLICKED(IDC_READ_LUMINAIRES, &CInstallationDlg::OnBnClickedReadLuminaires)
  ON_NOTIFY(NM_DBLCLK, IDC_GEAR_LIST, &CInstallationDlg::OnNmDblclkGearList)
  ON_BN_CLICKED(IDC_EXPORT, &CInstallationDlg::OnBnClickedExport)
  ON_BN_CLICKED(IDC_STOP_WORK, &CInstallationDlg::OnBnClickedStopWork)
  ON_CBN_SELCHANGE(IDC_LINES, &CInstallationDlg::OnCbnSelchangeLines)
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_GEAR_LIST, &CInstallationDlg::OnLvnColumnClickGearList)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_GEAR_LIST, &CInstallationDlg::OnLvnItemChangedGearList)
  ON_MESSAGE(WM_WORK_POSTED, &CInstallationDlg::OnWorkPosted)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CInstallationDlg::CInstallationDlg(const quendal::DaliBusAddress& bus, std::wstring busName,
                                   std::vector<quendal::BridgeHandle> bridges, CWnd* pParent)
    : CDialogEx(IDD_INSTALLATION, pParent),
      m_bus(bus),
      m_busName(std::move(busName)),
      m_bridges(std::move(bridges)),
      m_work(WM_WORK_POSTED, m_workProgress, WorkView()),
      m_closing(std::make_shared<std::atomic<bool>>(false)) {}

// The worker's own destructor waits for a work that is still running; the
// window has seen to that already when it closed.
CInstallationDlg::~CInstallationDlg() = default;

// Runs first from CDialogEx::OnInitDialog and ties the control members to their windows. Until
// then m_gearList, m_readFull, m_workProgress and m_linesChoice have no window to act on.
void CInstallationDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_GEAR_LIST, m_gearList);
  DDX_Control(pDX, IDC_READ_FULL, m_readFull);
  DDX_Control(pDX, IDC_WORK_PROGRESS, m_workProgress);
  DDX_Control(pDX, IDC_LINES, m_linesChoice);
}

// The order matters here: the base call attaches the controls, the columns must exist before they
// are sized, and OpeningSize adds up the widths that SizeColumns has just set. The line members
// are filled before the Lines box, whose first entry carries the console line's name.
BOOL CInstallationDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText((kCaptionFormat + m_busName).c_str());

  // Double-buffered, so the list does not flicker while it fills.
  m_gearList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  // The loop below indexes columnWidths by column without a bounds check, so a list that is not
  // empty must hold a width for each of the kGearColumnCount columns.
  const quendal::WindowLooks looks = quendal::LoadWindowLooks(quendal::kGearColumnCount);
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    m_gearList.InsertColumn(column, quendal::ColumnHeading(static_cast<GearColumn>(column)), LVCFMT_LEFT);
    // A saved width of 0 means the operator never set that column by hand; SizeColumns then fits
    // it to its contents.
    if (!looks.columnWidths.empty()) m_handWidths[column] = looks.columnWidths[column];
  }
  m_gearList.SetSortMark(static_cast<int>(m_sortColumn), m_bSortAscending);
  SizeColumns();
  OpeningSize();
  m_readFull.SetCheck(BST_CHECKED);
  m_bridgeSerial = BridgeSerial(m_bus.bridge);
  m_chip = static_cast<std::uint8_t>(m_bus.chip >> kWriteAddressShift);
  m_thisLine = quendal::Line{m_bus, m_bridgeSerial, BridgeNumber(m_bus.bridge, m_bridges)};
  m_thisLineName = quendal::DescribeLine(m_thisLine);
  // Two lists with different lives: m_knownLines holds the lines that rows and list items may
  // refer to, with the console's line at place 0, while m_lines holds the lines the next work goes
  // to and is replaced with each choice in the Lines box.
  m_knownLines = {m_thisLine};
  m_lines = {m_thisLine};
  const std::wstring thisLineChoice = kThisLineChoice + m_thisLineName + L")";
  const std::wstring choices[] = {thisLineChoice, kThisBridgeChoice, kAllBridgesChoice};
  // The choices open as wide as their words, past the box's own width.
  HDC dc = ::GetDC(m_linesChoice.m_hWnd);
  // A fresh device context measures with its own default font, so the box's font is selected first
  // for the widths to fit what is drawn. The previous font goes back in before the context is
  // released.
  const HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(m_linesChoice.SendMessage(WM_GETFONT, 0, 0)));
  int widest = 0;
  for (const std::wstring& choice : choices) {
    m_linesChoice.AddString(choice.c_str());
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, choice.c_str(), static_cast<int>(choice.size()), &extent);
    widest = std::max(widest, static_cast<int>(extent.cx));
  }
  ::SelectObject(dc, previous);
  ::ReleaseDC(m_linesChoice.m_hWnd, dc);
  // The widest choice plus the text margins, plus a scroll bar's width in case the opened list
  // shows one.
  m_linesChoice.SendMessage(CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + kCellPadding + ::GetSystemMetrics(SM_CXVSCROLL)), 0);
  m_linesChoice.SetCurSel(static_cast<int>(LinesChoice::kThisLine));
  SetStatus(kFirstHint);
  UpdateButtons();
  return TRUE;
}

// ---------------------------------------------------------------------------
// The operator's buttons.

void CInstallationDlg::OnBnClickedReadInstallation() {
  // The check box is read once, here on the window's thread, and the depth travels with the job;
  // ticking it later does not alter a read under way.
  const auto depth = m_readFull.GetCheck() == BST_CHECKED ? quendal::InventoryDepth::kFull
                                                          : quendal::InventoryDepth::kQuick;
  // A full read reads the emergency gear's status too, into the log book where the window has a file.
  std::map<std::wstring, quendal::EmergencyLog> logs;
  // Built before the work starts because EmergencyLogOf walks m_rows, which belongs to the
  // window's thread. The job carries its own copy and finds each line's log by the line's name.
  // The labels and identities in it are therefore those the list held before this read.
  if (m_installationFile && depth == quendal::InventoryDepth::kFull) {
    for (const quendal::Line& line : m_lines) logs[quendal::DescribeLine(line)] = EmergencyLogOf(line);
  }
  StartOnLines(L"Reading the installation",
               [this, depth, logs](const quendal::Line& line, const quendal::WorkControl& control) -> quendal::CLineWork::LineFinish {
                 quendal::InventoryResult result = quendal::TakeInventory(line.bus, depth, control);
                 const std::wstring name = quendal::DescribeLine(line);
                 std::optional<quendal::EmergencySweepResult> emergency;
                 quendal::LogAppended logged;
                 // The emergency sweep needs a finished full inventory, since that supplies the
                 // device types and duplicates it selects by. After a cancel or a failure the line
                 // goes straight to its finish without a sweep.
                 if (depth == quendal::InventoryDepth::kFull && result.end == quendal::WorkEnd::kDone) {
                   std::vector<std::uint8_t> addresses;
                   for (const quendal::GearRecord& gear : result.gear) {
                     // Types that could not be read count as no types, so such a gear is left out
                     // of the emergency sweep.
                     const std::vector<std::uint8_t> types = gear.deviceTypes.Known().value_or(std::vector<std::uint8_t>{});
                     const bool typed = std::find(types.begin(), types.end(), quendal::kDeviceTypeEmergency) != types.end();
                     // At a duplicate address several gear would answer the same query at once, so
                     // no single status could be read there.
                     if (typed && !gear.duplicate) addresses.push_back(gear.shortAddress);
                   }
                   if (!addresses.empty()) {
                     emergency = quendal::ReadEmergencyStatus(line.bus, addresses, control);
                     const auto log = logs.find(name);
                     // The log is written here on the worker. Its outcome, a count or an error, is
                     // carried in `logged`, because only the window's part may show a message box.
                     if (log != logs.end()) logged = quendal::AppendStatusRecords(log->second, emergency->gear);
                   }
                 }
                 return [this, name, result = std::move(result), depth, emergency = std::move(emergency), logged] {
                   // ShowInventory has to come first: after a whole read it replaces the line's
                   // rows, and the sweep then writes its statuses into the new ones. The other way
                   // round the statuses would be erased with the old rows.
                   quendal::LineOutcome outcome = ShowInventory(name, result, depth);
                   if (emergency) outcome.summary += ShowEmergencySweep(name, *emergency, logged);
                   return outcome;
                 };
               });
}

void CInstallationDlg::OnBnClickedAddressNew() { StartAddressing(quendal::AddressingScope::kNewGearOnly); }

void CInstallationDlg::OnBnClickedReaddressAll() {
  std::wstring question = kReaddressAllQuestion;
  // With several lines chosen the question names each of them, since the work goes to all of
  // m_lines and not just the line in the caption. No is the default button, so a stray Enter
  // changes nothing.
  if (m_lines.size() > 1) {
    question = kReaddressLinesQuestion;
    for (std::size_t index = 0; index < m_lines.size(); ++index) {
      question += (index == 0 ? L"" : L", ") + quendal::DescribeLine(m_lines[index]);
    }
    question += L"?";
  }
  question += kReaddressAllWarning;
  if (MessageBox(question.c_str(), kCaption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return;
  StartAddressing(quendal::AddressingScope::kEveryGear);
}

void CInstallationDlg::OnBnClickedCheckRepair() {
  StartOnLines(L"Checking the short addresses",
               [this](const quendal::Line& line, const quendal::WorkControl& control) -> quendal::CLineWork::LineFinish {
                 constexpr bool kRepair = true;
                 quendal::CheckResult result = quendal::CheckAddresses(line.bus, kRepair, control);
                 return [this, name = quendal::DescribeLine(line), result = std::move(result)] {
                   return ShowCheck(name, result);
                 };
               });
}

void CInstallationDlg::OnBnClickedIdentify() {
  const GearRow* gear = SelectedGear();
  if (!gear) return;
  // The address is copied out, and the bus below is looked up at once, because `gear` points into
  // m_rows. That pointer must not outlive this handler: rows may be sorted or replaced before the
  // job or its finish runs.
  const std::uint8_t address = *gear->shortAddress;
  StartWork(L"Identifying gear " + std::to_wstring(address),
            [this, bus = LineOf(*gear).bus, address](const quendal::WorkControl& control) -> Finish {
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
  const quendal::Line line = LineOf(*gear);
  const std::wstring name = gear->line;
  // The dialog is given the addresses that the list shows on this line, so it can tell a free
  // target from one in use. Addresses of other lines do not matter: a short address is unique only
  // on its own line.
  CChangeAddressDlg choice(from, TakenAddresses(name), this);
  if (choice.DoModal() != IDOK) return;
  const std::uint8_t to = choice.m_target;
  const bool swap = choice.m_bSwap;
  StartWork(swap ? L"Swapping two addresses" : L"Moving a gear",
            [this, bus = line.bus, name, from, to, swap](const quendal::WorkControl& control) -> Finish {
              quendal::WorkReport report =
                  swap ? quendal::SwapGear(bus, from, to, control) : quendal::MoveGear(bus, from, to, control);
              return [this, report, name, from, to, swap] {
                if (report.end == quendal::WorkEnd::kDone) {
                  // Both rows are looked up before either is changed. When swapping 3 and 7, a
                  // lookup of 7 made after the first row had become 7 could return that same row,
                  // and the swap would undo itself in the list.
                  GearRow* first = RowAt(name, from);
                  GearRow* second = RowAt(name, to);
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
  // Known groups open the dialog at once, without touching the bus. Otherwise an empty change goes
  // out, and its finish comes back to EditGroups with the groups just read.
  if (gear->groups) {
    EditGroups(LineOf(*gear), address, *gear->groups);
    return;
  }
  // Not read yet: read the gear's groups first (a change of nothing only reads).
  StartGroupChange(LineOf(*gear), address, quendal::GroupChange{});
}

void CInstallationDlg::OnBnClickedSettings() {
  const GearRow* gear = SelectedGear();
  // The check for running work is needed although the button is off during work, since a
  // double-click on the list also comes through here.
  if (!gear || m_work.IsRunning()) return;
  const std::uint8_t address = *gear->shortAddress;
  StartWork(L"Reading the settings of gear " + std::to_wstring(address),
            [this, line = LineOf(*gear), address](const quendal::WorkControl& control) -> Finish {
              const quendal::SettingsReadResult settings = quendal::ReadGearSettings(line.bus, address, control);
              quendal::ColourReadResult colour;
              // The colour is read only after the settings succeeded. Otherwise `colour` stays as
              // constructed, and EditSettings returns on the failed settings before it uses it.
              if (settings.end == quendal::WorkEnd::kDone) colour = quendal::ReadGearColour(line.bus, address, control);
              return [this, line, address, settings, colour] { EditSettings(line, address, settings, colour); };
            });
}

void CInstallationDlg::OnBnClickedWalk() {
  if (m_work.IsRunning()) return;
  // The gear of one line in the list's order, from the one selected: the
  // selected gear's line, else the console's.
  std::vector<CWalkDlg::Gear> gear;
  // Stays 0, the top of the walk, when no gear is selected.
  std::size_t first = 0;
  const GearRow* selected = SelectedGear();
  const quendal::Line line = selected ? LineOf(*selected) : m_thisLine;
  const std::wstring name = quendal::DescribeLine(line);
  for (const GearRow& row : m_rows) {
    if (!Addressable(row) || row.line != name) continue;
    // The size before the push is the index the selected gear is about to get. Counting this way
    // keeps it right when rows of other lines or without a usable address are skipped.
    if (selected && row.shortAddress == selected->shortAddress) first = gear.size();
    gear.push_back({*row.shortAddress, row.label});
  }
  if (gear.empty()) return;
  CWalkDlg walk(line.bus, std::move(gear), first, this);
  walk.DoModal();
  unsigned labelled = 0;
  // The labels are taken over however the dialog was closed, as DoModal's result is not looked at.
  // Only labels that differ from the row's are written and counted.
  for (const CWalkDlg::Gear& each : walk.m_gear) {
    GearRow* row = RowAt(name, each.shortAddress);
    if (!row || row->label == each.label) continue;
    row->label = each.label;
    ++labelled;
  }
  ShowRows();
  SetStatus(labelled == 0 ? std::wstring(L"No label changed.")
                          : std::to_wstring(labelled) + (labelled == 1 ? L" label" : L" labels") +
                                L" typed; Save installation... keeps them in the installation file.");
}

void CInstallationDlg::OnBnClickedSaveFile() {
  if (FileCannotTellOurBusApart()) return;
  CFileDialog choose(FALSE, kInstallationExtension, kInstallationFileName, OFN_HIDEREADONLY, kInstallationFilter, this);
  if (m_work.IsRunning() || choose.DoModal() != IDOK) return;
  const std::wstring path = choose.GetPathName();
  // An existing file keeps its other buses, and the labels of gear that are still the same.
  quendal::InstallationFile file;
  // An existing file that cannot be read ends the save before any bus work, so it is not
  // overwritten with a file that lacks its other buses.
  if (quendal::InstallationFileExists(std::filesystem::path(path))) {
    quendal::InstallationFileRead read = quendal::ReadInstallationFile(std::filesystem::path(path));
    if (!read.file) {
      MessageBox((quendal::WideFromUtf8(read.error) + L".\r\n\r\nNothing was written.").c_str(), kCaption, MB_OK | MB_ICONERROR);
      return;
    }
    file = std::move(*read.file);
  }
  // The file's contents travel with the job but are changed and written only in ShowSaved, after
  // the bus has been read whole. Until then the file on disk is untouched.
  StartWork(L"Saving the installation",
            [this, bus = m_bus, serial = m_bridgeSerial, chip = m_chip, path, file = std::move(file)](
                const quendal::WorkControl& control) -> Finish {
              const quendal::BusReadResult read = quendal::ReadInstalledBus(bus, serial, chip, control);
              return [this, path, file, read] { ShowSaved(path, file, read); };
            });
}

void CInstallationDlg::OnBnClickedCompareFile() {
  std::wstring path;
  // A file returned here is known to hold this bus, which is why OurBus can be dereferenced below
  // without a test. The restore and replace handlers rest on the same promise. The job gets a copy
  // of the stored bus, so it does not depend on `file` after this handler returns.
  std::optional<quendal::InstallationFile> file = OpenInstallationFile(path);
  if (!file) return;
  StartWork(L"Comparing with the file", [this, bus = m_bus, serial = m_bridgeSerial, chip = m_chip, path,
                                         stored = *OurBus(*file)](const quendal::WorkControl& control) -> Finish {
    const quendal::BusReadResult read = quendal::ReadInstalledBus(bus, serial, chip, control);
    return [this, path, stored, read] { ShowCompared(path, stored, read); };
  });
}

void CInstallationDlg::OnBnClickedRestoreFile() {
  std::wstring path;
  std::optional<quendal::InstallationFile> file = OpenInstallationFile(path);
  if (!file) return;
  // First what would be written, read from the gear; the operator is asked with it in view.
  StartWork(L"Reading what a restore would write",
            [this, bus = m_bus, path, stored = *OurBus(*file)](const quendal::WorkControl& control) -> Finish {
              quendal::RestoreRequest request;
              // Makes this a rehearsal: the same restore call yields the plan that AskToRestore
              // shows, and the writing is a second job, started after the operator says yes.
              request.dryRun = true;
              const quendal::RestoreResult plan = quendal::RestoreInstalledBus(bus, stored, request, control);
              return [this, path, stored, plan] { AskToRestore(path, stored, plan); };
            });
}

void CInstallationDlg::OnBnClickedReplaceGear() {
  std::wstring path;
  std::optional<quendal::InstallationFile> file = OpenInstallationFile(path);
  if (!file) return;
  const quendal::InstalledBus stored = *OurBus(*file);
  std::vector<CReplaceDlg::Choice> gear;
  // The choices come from the file rather than the list, since the gear to be replaced may no
  // longer answer on the bus.
  for (const quendal::InstalledGear& each : stored.gear) gear.push_back({each.shortAddress, quendal::WideFromUtf8(each.label)});
  // A gear the last compare found missing is the likely one.
  std::optional<std::uint8_t> missing;
  // With several missing gear, the last in the list's present order is offered.
  for (const GearRow& row : m_rows) {
    if (row.known == GearKnown::kMissing && row.shortAddress) missing = row.shortAddress;
  }
  CReplaceDlg choice(std::move(gear), missing, this);
  if (choice.DoModal() != IDOK) return;
  const std::uint8_t address = choice.m_shortAddress;
  StartWork(L"Replacing gear " + std::to_wstring(address),
            [this, bus = m_bus, stored, address](const quendal::WorkControl& control) -> Finish {
              const quendal::ReplaceResult result = quendal::ReplaceGear(bus, stored, address, control);
              return [this, stored, address, result] { ShowReplaced(stored, address, result); };
            });
}

void CInstallationDlg::OnBnClickedEmergency() {
  if (m_work.IsRunning()) return;
  // The selected gear's line, else the console's; the gear in the list's order.
  const GearRow* selected = SelectedGear();
  const quendal::Line line = selected ? LineOf(*selected) : m_thisLine;
  const std::wstring name = quendal::DescribeLine(line);
  // An empty gear list is allowed here, unlike in the walk: the dialog may find emergency gear
  // itself and hand it back in m_status.
  CEmergencyDlg::Line emergencyLine{line.bus, name, line.bridgeSerial, line.Chip(), {}};
  for (const GearRow& row : m_rows) {
    if (Addressable(row) && row.line == name) emergencyLine.gear.push_back({*row.shortAddress, row.label, row.gtin, row.serial});
  }
  CEmergencyDlg dialog(std::move(emergencyLine), m_installationFile, this);
  dialog.DoModal();
  // What the dialog read last; gear it found that the list lacked join it.
  for (const quendal::EmergencyStatus& status : dialog.m_status) {
    GearRow* row = RowAt(name, status.shortAddress);
    if (!row) {
      GearRow found = LineRow(GearKnown::kPresent, status.shortAddress, name);
      // The type is set here because the gear's place in the dialog's results shows it to be
      // emergency gear, though no inventory has read its types.
      found.deviceTypes = {quendal::kDeviceTypeEmergency};
      PutRow(found);
      // Looked up again since PutRow works on m_rows from a copy: `found` is not the row in the
      // list, and earlier pointers may no longer hold once a row is added.
      row = RowAt(name, status.shortAddress);
    }
    row->emergency = status;
  }
  ShowRows();
}

void CInstallationDlg::OnBnClickedLuminaireData() {
  const GearRow* gear = SelectedGear();
  if (!gear || m_work.IsRunning()) return;
  const std::uint8_t address = *gear->shortAddress;
  const std::wstring name = gear->line;
  CLuminaireDataDlg dialog(LineOf(*gear).bus, address, quendal::GearName(*gear), gear->luminaire, this);
  dialog.DoModal();
  // Found anew by line and address instead of reusing `gear`, so nothing depends on the rows
  // having stayed in place while the dialog was open. A dialog that read nothing leaves the row's
  // earlier data alone.
  GearRow* row = RowAt(name, address);
  if (row && dialog.m_data) {
    row->luminaire = dialog.m_data;
    ShowRows();
  }
}

void CInstallationDlg::OnBnClickedReadLuminaires() {
  if (m_work.IsRunning()) return;
  // Every gear of one line in the list's order: the selected gear's line, else the console's.
  const GearRow* selected = SelectedGear();
  const quendal::Line line = selected ? LineOf(*selected) : m_thisLine;
  const std::wstring name = quendal::DescribeLine(line);
  std::vector<std::uint8_t> addresses;
  for (const GearRow& row : m_rows) {
    if (Addressable(row) && row.line == name) addresses.push_back(*row.shortAddress);
  }
  if (addresses.empty()) return;
  StartWork(L"Reading the luminaire data", [this, line, name, addresses](const quendal::WorkControl& control) -> Finish {
    std::vector<std::pair<std::uint8_t, quendal::LuminaireData>> read;
    quendal::WorkReport stopped;
    // The gear are read one after another, and `read` collects the finished ones. A cancel or a
    // failed link ends the loop but keeps what earlier gear gave.
    for (std::size_t index = 0; index < addresses.size(); ++index) {
      // Progress by gear: each gear's banks move the bar within its step.
      quendal::WorkControl gearControl;
      // The same cancel flag is passed on, so Stop takes effect inside a gear's read and not just
      // between two gear.
      gearControl.cancel = control.cancel;
      if (control.progress) {
        const auto count = static_cast<unsigned>(addresses.size());
        gearControl.progress = [&control, index, count](const quendal::WorkProgress& inner) {
          // Gear count in steps of 100. With three gear, the second (index 1) having 4 of its 8
          // steps done gives within = 50, so the bar stands at 150 of 300. A total of 0 counts as
          // no progress, which avoids dividing by zero.
          const unsigned within = inner.total > 0 ? inner.done * kProgressPerGear / inner.total : 0;
          control.progress(quendal::WorkProgress{quendal::WorkPhase::kReading,
                                                 static_cast<unsigned>(index) * kProgressPerGear + within,
                                                 count * kProgressPerGear, {}});
        };
      }
      const quendal::LuminaireRead one = quendal::ReadLuminaireBanks(line.bus, addresses[index], gearControl);
      // The gear being read at that moment is dropped, since its data is incomplete; its row keeps
      // what it showed before. `stopped` stays as constructed unless this branch runs, and the
      // finish takes that state for a normal end.
      if (one.report.end == quendal::WorkEnd::kCancelled || one.report.end == quendal::WorkEnd::kLinkFailed) {
        stopped = one.report;
        break;
      }
      // A gear that no longer answers alone at its address is left as it was shown.
      if (one.report.end == quendal::WorkEnd::kDone) read.emplace_back(addresses[index], one.data);
    }
    // The number of gear asked is carried separately, because `read` may be shorter after a stop
    // or where a gear did not answer alone. The summary needs both numbers, as in "read of 9 of 12
    // gear".
    return [this, name, read, stopped, asked = addresses.size()] {
      unsigned luminaires = 0;
      for (const auto& [address, data] : read) {
        GearRow* row = RowAt(name, address);
        if (!row) continue;
        row->luminaire = data;
        // Bank 1 alone does not make a gear count as having D4i banks; at least one of the energy,
        // diagnostics or maintenance banks must be present.
        const bool any = std::any_of(data.banks.begin(), data.banks.end(), [](const quendal::MemoryBankResult& bank) {
          return bank.bank != quendal::kBankLuminaire && bank.presence == quendal::BankPresence::kPresent;
        });
        luminaires += any;
      }
      ShowRows();
      std::wstring summary = L"Luminaire data read of " + std::to_wstring(read.size()) + L" of " +
                             std::to_wstring(asked) + L" gear on " + name + L": " + std::to_wstring(luminaires) +
                             L" with D4i banks.";
      if (stopped.end != quendal::WorkEnd::kDone) summary += L" Stopped: " + quendal::FailureText(stopped) + L".";
      Tell(stopped, summary);
    };
  });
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
  // WriteCsv shows its own message on failure, so the handler only has to leave the status line as
  // it was.
  if (!WriteCsv(path)) return;
  SetStatus(L"Exported " + std::to_wstring(m_rows.size()) + L" rows to " + path + L".");
}

void CInstallationDlg::OnBnClickedStopWork() {
  if (!m_work.IsRunning()) return;
  // This only asks: the work goes on until the job notices the flag. UpdateButtons then turns Stop
  // off, because CancelRequested holds from now on.
  m_work.RequestCancel();
  SetStatus(kStoppingText);
  UpdateButtons();
}

void CInstallationDlg::OnCbnSelchangeLines() {
  const auto choice = static_cast<LinesChoice>(m_linesChoice.GetCurSel());
  // The console's own line needs no scan, so the choice takes effect at once; the two wider
  // choices have to search the bridges first.
  if (choice == LinesChoice::kThisLine) {
    m_lines = {m_thisLine};
    ShowRows();
    SetStatus(L"The work goes to " + m_thisLineName + L".");
    return;
  }
  // The chips of the chosen bridges, as the I2C scan finds them.
  std::vector<quendal::BridgeHandle> bridges{m_bus.bridge};
  // Without a list of bridges, all bridges means the console's own.
  if (choice == LinesChoice::kAllBridges && !m_bridges.empty()) bridges = m_bridges;
  // The scan talks to the bridges, so it runs as work like the rest. m_lines keeps its former
  // value until TakeLines replaces it with the outcome.
  StartWork(L"Finding the lines", [this, bridges](const quendal::WorkControl&) -> Finish {
    std::vector<quendal::Line> lines = FindLines(bridges, m_bridges);
    return [this, lines = std::move(lines)] { TakeLines(lines); };
  });
}

void CInstallationDlg::TakeLines(const std::vector<quendal::Line>& found) {
  // The console's line stays first, and is kept even when the scan missed it.
  m_lines = {m_thisLine};
  for (const quendal::Line& line : found) {
    // The console's line is already in front; adding it again would send the work there twice.
    if (!SameLine(line, m_thisLine)) m_lines.push_back(line);
  }
  std::wstring names;
  for (const quendal::Line& line : m_lines) {
    const bool known = std::any_of(m_knownLines.begin(), m_knownLines.end(),
                                   [&](const quendal::Line& each) { return SameLine(each, line); });
    // Lines are only ever appended. A list item stores its line as a place in m_knownLines, so
    // removing or reordering entries would make items point at the wrong line. It also lets rows
    // of a line that is no longer chosen still be worked on.
    if (!known) m_knownLines.push_back(line);
    names += (names.empty() ? L"" : L", ") + quendal::DescribeLine(line);
  }
  if (m_lines.size() > 1) {
    // Gear of several lines: listed by line.
    m_sortColumn = GearColumn::kLine;
    m_bSortAscending = true;
    m_gearList.SetSortMark(static_cast<int>(m_sortColumn), m_bSortAscending);
  }
  ShowRows();
  SetStatus(std::to_wstring(m_lines.size()) + (m_lines.size() == 1 ? L" line: " : L" lines: ") + names + L".");
}

void CInstallationDlg::OnOK() {
  // Enter where no button has the focus (in the list, say) does nothing:
  // the window closes only by Close, Esc or its close box.
}

void CInstallationDlg::OnCancel() {
  // Esc, Close and the close box all come here. Work on the bus is never
  // cut off halfway: it is cancelled, and the window closes when it has
  // left the bus clean.
  if (m_work.IsRunning()) {
    // Two flags for two readers: m_bCloseWhenDone tells the window's own end-of-work step to close
    // the dialog, while m_closing is shared with the addressing job, which then skips its
    // read-back. m_closing is set before the cancel is requested, so a job that sees the cancel
    // also finds the window closing.
    m_bCloseWhenDone = true;
    *m_closing = true;
    m_work.RequestCancel();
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
  // Set only now, because the line above compares the clicked column with the one sorted until
  // this click.
  m_sortColumn = column;
  m_gearList.SetSortMark(static_cast<int>(m_sortColumn), m_bSortAscending);
  ShowRows();
  *pResult = 0;
}

void CInstallationDlg::OnLvnItemChangedGearList(NMHDR*, LRESULT* pResult) {
  // This also runs while ShowRows refills the list, since selecting an item sends the same
  // notification. By then m_rows is already sorted and complete, which UpdateButtons depends on.
  UpdateButtons();
  *pResult = 0;
}

LRESULT CInstallationDlg::OnWorkPosted(WPARAM, LPARAM) {
  // Here the steps that the worker left for the window are run, on the window's own thread. That
  // is why finish closures may touch m_rows and the controls without a lock.
  m_work.RunPosted();
  return 0;
}

void CInstallationDlg::OnDestroy() {
  // Kept for the next opening: the size as last left (not maximised) and
  // the widths set by hand.
  NoteHandSetWidths();
  WINDOWPLACEMENT place{};
  // GetWindowPlacement requires the structure's length to be set beforehand.
  place.length = sizeof(place);
  quendal::WindowLooks looks;
  if (::GetWindowPlacement(m_hWnd, &place)) {
    const RECT& normal = place.rcNormalPosition;
    looks.size = SIZE{normal.right - normal.left, normal.bottom - normal.top};
  }
  // Columns never set by hand are saved as 0, which the next opening reads as "fit to the
  // contents".
  looks.columnWidths.assign(m_handWidths.begin(), m_handWidths.end());
  quendal::SaveWindowLooks(looks);
  CDialogEx::OnDestroy();
}

// ---------------------------------------------------------------------------
// The work and what the window shows of it.

void CInstallationDlg::StartWork(std::wstring title, Job job, Follow follow) {
  m_work.Start(this, std::move(title), std::move(job), std::move(follow));
}

void CInstallationDlg::StartOnLines(std::wstring title, LineJob job, LineFollow follow) {
  m_work.StartOnLines(this, std::move(title), m_lines, std::move(job), std::move(follow));
}

// Called from the constructor's initialiser list, before the window exists. The closures therefore
// only capture `this` and reach for controls when the work calls them.
quendal::CLineWork::View CInstallationDlg::WorkView() {
  quendal::CLineWork::View view;
  view.setStatus = [this](const std::wstring& text) { SetStatus(text); };
  view.tell = [this](const quendal::WorkReport& report, const std::wstring& summary) { Tell(report, summary); };
  view.box = [this](const std::wstring& text, UINT flags) { MessageBox(text.c_str(), kCaption, flags); };
  view.started = [this] {
    UpdateButtons();
    // The focus leaves the button just disabled for Cancel, so Enter or Space
    // cannot reach a button that is off, and the keyboard still works.
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, IDC_STOP_WORK)), TRUE);
  };
  view.ended = [this] {
    // A close requested during the work is carried out here, once the work has ended. No button or
    // focus is updated after EndDialog, and the false returned tells the caller that the window is
    // going.
    if (m_bCloseWhenDone) {
      EndDialog(IDCANCEL);
      return false;
    }
    UpdateButtons();
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_gearList.m_hWnd), TRUE);
    return true;
  };
  return view;
}

// Each line's job gives up to three accounts: `result` is what the work itself knows, `readBack`
// is what a quick read found after a stop, and `told` is the version shown to the operator. They
// are equal in effect unless the work was cancelled or the link failed after addresses began to be
// given.
void CInstallationDlg::StartAddressing(quendal::AddressingScope scope) {
  const bool everyGear = scope == quendal::AddressingScope::kEveryGear;
  // The count of rows shown per line starts again at zero; a leftover count from an earlier run
  // would keep ShowFoundGear from adding rows for the gear found now.
  m_gearShown.clear();
  StartOnLines(
      everyGear ? L"Readdressing every gear" : L"Addressing new gear",
      [this, scope, closing = m_closing](const quendal::Line& line, const quendal::WorkControl& control) -> quendal::CLineWork::LineFinish {
        const quendal::DaliBusAddress bus = line.bus;
        quendal::AddressingRequest request;
        request.scope = scope;
        // Whether the work got as far as giving addresses: before that (the
        // scan of short addresses, or clearing them) no gear can have been
        // newly addressed, whatever answers afterwards.
        AddressingEnd end;
        // Wraps the caller's progress to note the phase on its way through. It refers to `end`,
        // which lives in the same job, so it must not be kept beyond the AddressGear call.
        quendal::WorkControl watched{[&](const quendal::WorkProgress& progress) {
                                       if (MayGiveAddresses(progress.phase)) end.givingBegan = true;
                                       if (control.progress) control.progress(progress);
                                     },
                                     control.cancel};
        end.result = quendal::AddressGear(bus, request, watched);
        // The default account; it is replaced below only where the read-back has something to
        // correct.
        end.told = end.result;
        const quendal::WorkEnd how = end.result.end;
        // Other ends are believed as they stand. When the window is closing the read-back is
        // skipped, since nobody would see its result and the close would have to wait for it.
        if ((how == quendal::WorkEnd::kCancelled || how == quendal::WorkEnd::kLinkFailed) && !closing->load()) {
          // What a cancel or a failure left is read from the bus (presence
          // only, a few seconds; quietly: a read that fails too changes
          // nothing), so the list and the summary tell what the gear hold.
          quendal::WorkControl reading{control.progress, nullptr};
          // Read with no cancel flag, because after a cancel the run's own flag is already set.
          end.readBack = quendal::TakeInventory(bus, quendal::InventoryDepth::kQuick, reading);
          if (end.givingBegan) end.told = quendal::AsTheBusTells(end.result, *end.readBack);
        }
        return [this, name = quendal::DescribeLine(line), end = std::move(end), scope] {
          return ShowAddressing(name, end, scope);
        };
      },
      [this](const std::wstring& line, const quendal::WorkProgress& progress) {
        // Only the search phase reports gear one by one; other phases just move the progress bar.
        if (progress.phase == quendal::WorkPhase::kSearching) ShowFoundGear(line, progress);
      });
}

void CInstallationDlg::StartGroupChange(const quendal::Line& line, std::uint8_t shortAddress,
                                        quendal::GroupChange change) {
  // An empty change serves as a read: the same job runs, and the finish opens the dialog on the
  // groups found instead of telling a summary.
  const bool onlyReading = change.add == 0 && change.remove == 0;
  StartWork((onlyReading ? L"Reading the groups of gear " : L"Changing the groups of gear ") +
                std::to_wstring(shortAddress),
            [this, line, shortAddress, change, onlyReading](const quendal::WorkControl& control) -> Finish {
              quendal::GroupResult result = quendal::ChangeGroups(line.bus, shortAddress, change, control);
              return [this, line, result, shortAddress, onlyReading] {
                if (result.end == quendal::WorkEnd::kDone) {
                  if (GearRow* gear = RowAt(quendal::DescribeLine(line), shortAddress)) gear->groups = result.groups;
                  ShowRows();
                }
                if (onlyReading && result.end == quendal::WorkEnd::kDone) {
                  SetStatus({});
                  // Closes the loop begun in OnBnClickedGroups: read, then ask, then start a
                  // second job with the real change. It ends there, as EditGroups starts nothing
                  // when the boxes were left unchanged.
                  EditGroups(line, shortAddress, result.groups);
                  return;
                }
                Tell(result, quendal::GroupsSummary(result, shortAddress));
              };
            });
}

// Gives back words to be added to the inventory's summary, which is why they begin with a
// semicolon. The rows must already be those of the new inventory; a status whose gear has no row
// is counted but shown nowhere.
std::wstring CInstallationDlg::ShowEmergencySweep(const std::wstring& line, const quendal::EmergencySweepResult& sweep,
                                                  const quendal::LogAppended& logged) {
  for (const quendal::EmergencyStatus& status : sweep.gear) {
    if (GearRow* row = RowAt(line, status.shortAddress)) row->emergency = status;
  }
  ShowRows();
  std::wstring words = L"; emergency gear read: " + std::to_wstring(sweep.gear.size());
  if (sweep.end != quendal::WorkEnd::kDone) words += L" (" + quendal::FailureText(sweep) + L")";
  if (!logged.error.empty()) {
    const std::wstring text = L"The emergency log book was not written: " + quendal::WideFromUtf8(logged.error) + L".";
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    words += L"; " + text;
  } else if (logged.records > 0 && m_installationFile) {
    words += L", kept in " + quendal::LogBookPathFor(*m_installationFile).filename().wstring();
  }
  return words;
}

// To be called only while m_installationFile has a value: it is dereferenced without a test. Rows
// of other lines and rows without a short address are left out, because the log's gear are keyed
// by short address within one line.
quendal::EmergencyLog CInstallationDlg::EmergencyLogOf(const quendal::Line& line) const {
  quendal::EmergencyLog log = quendal::EmergencyLogFor(*m_installationFile, line.bridgeSerial, line.Chip());
  const std::wstring name = quendal::DescribeLine(line);
  for (const GearRow& row : m_rows) {
    if (row.line == name && row.shortAddress) {
      log.gear[*row.shortAddress] = {quendal::Utf8FromWide(row.label), quendal::IdentityText(row.gtin, row.serial)};
    }
  }
  return log;
}

void CInstallationDlg::EditGroups(const quendal::Line& line, std::uint8_t shortAddress, std::uint16_t groups) {
  CGroupsDlg choice(shortAddress, groups, this);
  // Cancel and an unchanged set of boxes both end here, without any traffic on the bus.
  if (choice.DoModal() != IDOK || choice.m_groups == groups) return;
  quendal::GroupChange change;
  // Only the differences are sent. With groups 0 and 2 held (0x0005) and 1 and 2 chosen (0x0006),
  // add is 0x0002 and remove is 0x0001; group 2 is in neither. The casts bring the result back to
  // 16 bits after ~ has widened it to int.
  change.add = static_cast<std::uint16_t>(choice.m_groups & ~groups);
  change.remove = static_cast<std::uint16_t>(groups & ~choice.m_groups);
  StartGroupChange(line, shortAddress, change);
}

void CInstallationDlg::EditSettings(const quendal::Line& line, std::uint8_t shortAddress,
                                    const quendal::SettingsReadResult& settings, const quendal::ColourReadResult& colour) {
  if (settings.end != quendal::WorkEnd::kDone) {
    Tell(settings, L"The settings of gear " + std::to_wstring(shortAddress) + L" could not be read: " +
                       quendal::FailureText(settings));
    return;
  }
  SetStatus({});
  const std::wstring name = quendal::DescribeLine(line);
  GearRow* gear = RowAt(name, shortAddress);
  // If the row has gone from the list in the meantime, a temporary row with just the address and
  // the line supplies the dialog's title.
  CGearSettingsDlg dialog(line.bus, shortAddress,
                          quendal::GearName(gear ? *gear : LineRow(GearKnown::kPresent, shortAddress, name)), settings,
                          colour, this);
  dialog.DoModal();
  // What the dialog left the gear holding.
  if ((gear = RowAt(name, shortAddress)) != nullptr) {
    // The limits are replaced only where the dialog holds colour data, so gear without it keeps
    // the limits an earlier read gave.
    if (dialog.m_colour) {
      gear->colourCoolest = dialog.m_colour->physicalCoolest.Known();
      gear->colourWarmest = dialog.m_colour->physicalWarmest.Known();
    }
    gear->colourNow = dialog.m_colourNow;
    ShowRows();
  }
}

bool CInstallationDlg::FileCannotTellOurBusApart() {
  // The file finds a bus by the bridge's serial and the chip. A number other than 0 means another
  // connected bridge reports the same serial, so a save or restore could concern the wrong bus;
  // the operator is told and the action ends.
  if (m_thisLine.bridgeNumber == 0) return false;
  MessageBox(quendal::TwinSerialText(m_bridgeSerial).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
  return true;
}

// Returns a file only when it could be read and holds this bus; callers count on that. Every other
// case gives none: work running, a shared serial, the choice cancelled, an unreadable file or no
// such bus. Apart from running work and a cancelled choice, the operator has then been told why,
// so callers just return.
std::optional<quendal::InstallationFile> CInstallationDlg::OpenInstallationFile(std::wstring& path) {
  if (m_work.IsRunning() || FileCannotTellOurBusApart()) return std::nullopt;
  CFileDialog choose(TRUE, kInstallationExtension, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kInstallationFilter,
                     this);
  if (choose.DoModal() != IDOK) return std::nullopt;
  path = choose.GetPathName();
  quendal::InstallationFileRead read = quendal::ReadInstallationFile(std::filesystem::path(path));
  if (!read.file) {
    MessageBox((quendal::WideFromUtf8(read.error) + L".").c_str(), kCaption, MB_OK | MB_ICONERROR);
    return std::nullopt;
  }
  // The window's file from now on, which decides where a full read keeps its emergency log. It is
  // set before the search for this bus, so a readable file without this bus is remembered as well.
  m_installationFile = std::filesystem::path(path);
  if (!OurBus(*read.file)) {
    MessageBox(quendal::NoBusOfOursText(path, *read.file).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    return std::nullopt;
  }
  // The move is written out because read.file is a member, which a plain return would copy.
  return std::move(read.file);
}

// The pointer leads into `file` and is null where the file has no such bus; it must not be used
// after the file is gone or changed.
quendal::InstalledBus* CInstallationDlg::OurBus(quendal::InstallationFile& file) {
  return file.Find(m_bridgeSerial, m_chip);
}

// Takes the file by value because the bus read is merged into it here before it is written. The
// order is merge, write, then update the window, so a failed write leaves both m_rows and
// m_installationFile as they were.
void CInstallationDlg::ShowSaved(const std::wstring& path, quendal::InstallationFile file,
                                 const quendal::BusReadResult& read) {
  if (read.end != quendal::WorkEnd::kDone) {
    // A bus read in part is no record of the installation: the file stays as it was.
    Tell(read, quendal::FailureText(read) + L" " + path + L" was not written.");
    return;
  }
  const quendal::InstalledBus* saved = quendal::KeepBusRead(file, read.bus, m_rows, m_thisLineName, m_bridgeSerial, m_chip);
  const std::string error = quendal::WriteInstallationFile(std::filesystem::path(path), file);
  if (!error.empty()) {
    const std::wstring text = quendal::WideFromUtf8(error) + L".";
    SetStatus(text);
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return;
  }
  m_installationFile = std::filesystem::path(path);
  quendal::TakeBusRead(m_rows, m_thisLineName, *saved, nullptr);
  ShowRows();
  SetStatus(quendal::SavedSummary(path, *saved, read));
}

void CInstallationDlg::ShowCompared(const std::wstring& path, const quendal::InstalledBus& file,
                                    const quendal::BusReadResult& read) {
  // Only a complete read is noted in the rows. From a partial one, a gear that was merely not
  // reached could not be told from a gear that is gone.
  if (read.end == quendal::WorkEnd::kDone) {
    quendal::NoteComparison(m_rows, m_thisLineName, file, read);
    ShowRows();
  }
  // After an incomplete read the summary gets an empty list of differences, and the report itself
  // says how the read ended.
  Tell(read, quendal::CompareSummary(read, read.end == quendal::WorkEnd::kDone
                                               ? quendal::CompareInstalledBus(file, read)
                                               : std::vector<quendal::Difference>{},
                                     path));
}

void CInstallationDlg::AskToRestore(const std::wstring& path, const quendal::InstalledBus& file,
                                    const quendal::RestoreResult& plan) {
  // A rehearsal that ended unverified still leads on to the question below; any other unfinished
  // end is told and stops here.
  if (plan.end != quendal::WorkEnd::kDone && plan.end != quendal::WorkEnd::kUnverified) {
    Tell(plan, quendal::RestoreSummary(plan, path));
    return;
  }
  if (!quendal::RestoreWrites(plan)) {
    SetStatus(quendal::NothingToRestoreText(path, plan));
    // False here and true in ShowRestored: the notes of a rehearsal that leads to no writing do
    // not add rows for gear the list lacks.
    constexpr bool kAddMissing = false;
    quendal::NoteRestore(m_rows, m_thisLineName, plan, kAddMissing);
    ShowRows();
    return;
  }
  if (MessageBox(quendal::RestoreQuestion(path, plan).c_str(), kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
      IDYES) {
    SetStatus(L"Nothing restored.");
    return;
  }
  // The second job writes `changes`, worked out from the file and the plan before it starts, with
  // a default request instead of a dry run. The plan goes along and is combined with the outcome,
  // so ShowRestored gets a single result to note and to tell.
  StartWork(L"Restoring from the file", [this, bus = m_bus, path, changes = quendal::OnlyWhatDiffers(file, plan),
                                         plan](const quendal::WorkControl& control) -> Finish {
    const quendal::RestoreResult result =
        quendal::EveryGear(plan, quendal::RestoreInstalledBus(bus, changes, quendal::RestoreRequest{}, control));
    return [this, path, result] { ShowRestored(path, result); };
  });
}

void CInstallationDlg::ShowRestored(const std::wstring& path, const quendal::RestoreResult& result) {
  constexpr bool kAddMissing = true;
  quendal::NoteRestore(m_rows, m_thisLineName, result, kAddMissing);
  ShowRows();
  Tell(result, quendal::RestoreSummary(result, path));
}

void CInstallationDlg::ShowReplaced(const quendal::InstalledBus& file, std::uint8_t shortAddress,
                                    const quendal::ReplaceResult& result) {
  // The rows change only where the result has a random address, whatever way the work ended; the
  // operator is told the outcome in either case.
  if (result.randomAddress) {
    quendal::NoteReplaced(m_rows, m_thisLineName, file, shortAddress, result);
    ShowRows();
  }
  Tell(result, quendal::ReplacedSummary(shortAddress, result));
}

void CInstallationDlg::ShowFoundGear(const std::wstring& line, const quendal::WorkProgress& progress) {
  // A gear that has just taken its short address gets its row at once; a
  // gear found with no address free waits for the result as "being
  // addressed", so every gear found so far has a row.
  unsigned& shown = m_gearShown[line];
  if (progress.addressed) {
    GearRow row = LineRow(GearKnown::kNewlyAddressed, progress.addressed->shortAddress, line);
    row.randomAddress = progress.addressed->randomAddress;
    PutRow(row);
    ++shown;
  }
  // Brings the rows level with the count of gear found. If one row was shown and progress reports
  // 3 found, one of them just addressed, that gear gets its row (2 shown) and one "being
  // addressed" row follows (3 shown). These have no short address to be found by, so they are
  // appended directly and removed together in ShowAddressing.
  for (; shown < progress.done; ++shown) m_rows.push_back(LineRow(GearKnown::kBeingAddressed, std::nullopt, line));
  ShowRows();
}

// Clears the line's outdated rows first and then adds the new ones, from the most certain source
// to the least: addressed gear, repairs, duplicates, gear left without an address, and last the
// gear a read-back found. Addressed gear and duplicates come from `told`; repairs, random
// addresses and unaddressed gear come from `result`, since a read-back of presence cannot know
// them.
quendal::LineOutcome CInstallationDlg::ShowAddressing(const std::wstring& line, const AddressingEnd& end,
                                                               quendal::AddressingScope scope) {
  const quendal::AddressingResult& result = end.result;
  const quendal::AddressingResult& told = end.told;
  const std::optional<quendal::InventoryResult>& readBack = end.readBack;
  std::erase_if(m_rows, [&](const GearRow& row) { return row.line == line && row.known == GearKnown::kBeingAddressed; });
  // Gear left without an address by an earlier run drew new random
  // addresses in this one: the result lists them anew.
  if (end.givingBegan) {
    // Kept when the run stopped before giving began: such gear were not searched for again, so
    // their rows still say what is known.
    std::erase_if(m_rows, [&](const GearRow& row) { return row.line == line && row.known == GearKnown::kNoFreeAddress; });
  }
  // After readdressing, no earlier row of the line tells the truth any more.
  if (scope == quendal::AddressingScope::kEveryGear) std::erase_if(m_rows, [&](const GearRow& row) { return row.line == line; });
  for (const quendal::AddressedGear& gear : told.addressed) {
    GearRow row = LineRow(GearKnown::kNewlyAddressed, gear.shortAddress, line);
    // Only the work knows the random addresses of the gear it found; a gear
    // that only the read after a cancel found shows none. The final check
    // has the new gear draw anew: what it read back is what they hold.
    const auto found = std::find_if(result.addressed.begin(), result.addressed.end(),
                                    [&](const quendal::AddressedGear& each) { return each.shortAddress == gear.shortAddress; });
    // The random address read back by the final check is preferred; where that is absent, the one
    // seen when the gear was found stands.
    if (found != result.addressed.end()) row.randomAddress = found->randomAddressNow.value_or(found->randomAddress);
    PutRow(row);
  }
  for (const quendal::Repair& repair : result.repairs) {
    for (std::uint8_t address : repair.given) {
      // A gear listed above already has a fuller row with its random address, which must not be
      // replaced by a bare one.
      if (!RowAt(line, address)) PutRow(LineRow(GearKnown::kNewlyAddressed, address, line));
    }
  }
  // Several gear hold each duplicate left: one row says so.
  for (std::uint8_t address : told.duplicatesLeft) PutRow(LineRow(GearKnown::kDuplicate, address, line));
  for (std::uint32_t randomAddress : result.unaddressed) {
    GearRow row = LineRow(GearKnown::kNoFreeAddress, std::nullopt, line);
    row.randomAddress = randomAddress;
    m_rows.push_back(row);
  }
  // The other gear the read after a stop found: as they answer, not new.
  if (readBack && readBack->end == quendal::WorkEnd::kDone) {
    for (const quendal::GearRecord& record : readBack->gear) {
      // Rows already present win, because they know more than presence, be it a random address, a
      // label or the mark of a new gear.
      if (RowAt(line, record.shortAddress)) continue;
      GearRow row = quendal::RowOf(record, quendal::InventoryDepth::kQuick);
      row.line = line;
      PutRow(row);
    }
  }
  ShowRows();
  return {told, quendal::AddressingSummary(told, scope)};
}

// Builds the line's new rows in a separate list while m_rows still holds the old ones, then
// exchanges them in one go. A check that did not finish changes no row.
quendal::LineOutcome CInstallationDlg::ShowCheck(const std::wstring& line, const quendal::CheckResult& result) {
  if (result.end == quendal::WorkEnd::kDone) {
    // What answers now: one gear at each present address and at each address
    // a repair gave; several at the duplicates left.
    std::vector<GearRow> rows;
    auto keep = [&](std::uint8_t address, GearKnown known) {
      GearRow* earlier = RowAt(line, address);
      // A row's earlier facts are carried over only if one gear answered there before and one
      // answers now. Once either side is a duplicate, the old label or serial could belong to any
      // of the gear, so a bare row takes its place.
      GearRow row = earlier && earlier->known != GearKnown::kDuplicate && known != GearKnown::kDuplicate
                        ? *earlier
                        : LineRow(known, address, line);
      rows.push_back(row);
    };
    for (std::uint8_t address : result.present) keep(address, GearKnown::kPresent);
    for (const quendal::Repair& repair : result.repairs) {
      // One gear of each duplicate keeps the address: it is not new there.
      for (std::uint8_t address : repair.given) {
        // If a duplicate at 5 was repaired by giving 5 and 12, then 5 is among the duplicates and
        // shows as present, while 12 shows as newly addressed.
        const bool kept = std::find(result.duplicates.begin(), result.duplicates.end(), address) != result.duplicates.end();
        keep(address, kept ? GearKnown::kPresent : GearKnown::kNewlyAddressed);
      }
    }
    // Addresses the repair left shared: one row for the several gear there,
    // in place of any the repair listed there.
    for (const auto* left : {&result.unrepaired, &result.duplicatesLeft}) {
      for (std::uint8_t address : *left) {
        // Erasing first also keeps an address that is in both lists down to a single row.
        std::erase_if(rows, [&](const GearRow& row) { return row.shortAddress == address; });
        keep(address, GearKnown::kDuplicate);
      }
    }
    for (std::uint8_t address : result.duplicates) {
      const bool listed = std::any_of(rows.begin(), rows.end(), [&](const GearRow& row) { return row.shortAddress == address; });
      if (!listed) keep(address, GearKnown::kPresent);  // repaired: one gear kept it
    }
    // The line's rows are what answers now; the other lines' stay.
    std::erase_if(m_rows, [&](const GearRow& row) { return row.line == line; });
    // After this exchange `keep` must not be called again, since it looks for earlier rows in
    // m_rows.
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    ShowRows();
  }
  return {result, quendal::CheckSummary(result)};
}

quendal::LineOutcome CInstallationDlg::ShowInventory(const std::wstring& line,
                                                              const quendal::InventoryResult& result,
                                                              quendal::InventoryDepth depth) {
  // A whole read replaces the line's rows; a read cut short adds what it found.
  if (result.end == quendal::WorkEnd::kDone) std::erase_if(m_rows, [&](const GearRow& row) { return row.line == line; });
  for (const quendal::GearRecord& record : result.gear) {
    GearRow row = quendal::RowOf(record, depth);
    row.line = line;
    PutRow(row);
  }
  ShowRows();
  return {result, quendal::InventorySummary(result, depth)};
}

// The common end of most work: the summary always goes to the status line. A box appears as well
// for a failed link, as an error, and for refused work, as information; a cancel or another end
// needs no box.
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

// The one path from m_rows to the screen. It sorts m_rows itself, not a copy, so pointers and
// indexes into it taken earlier do not survive a call. The selection is kept by line and address
// instead of by position, because sorting moves the rows.
void CInstallationDlg::ShowRows() {
  const int selectedItem = m_gearList.GetNextItem(-1, LVNI_SELECTED);
  const DWORD_PTR selected = selectedItem < 0 ? kNoAddressData : m_gearList.GetItemData(selectedItem);
  const auto ItemData = [this](const GearRow& row) {
    // Rows without a short address all share the same data, so none of them can be told apart or
    // selected again after a refill.
    if (!row.shortAddress) return kNoAddressData;
    return (static_cast<DWORD_PTR>(LineNumber(row.line)) << kLineDataShift) | (*row.shortAddress + DWORD_PTR{1});
  };
  // Sorted after the selection was read from the old items and before the first new one goes in;
  // from here on item and row have the same index.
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
  // Done while drawing is still off, so the columns are not seen changing their widths.
  SizeColumns();
  m_gearList.SetRedraw(TRUE);
  m_gearList.Invalidate(FALSE);
  UpdateButtons();
}

// Detects a column the operator dragged by comparing its width with the one the window gave it
// last. A given width of 0 means hidden or not sized yet, and such a column is skipped; otherwise
// the first sizing would pass for a choice made by hand.
void CInstallationDlg::NoteHandSetWidths() {
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    const int now = m_gearList.GetColumnWidth(column);
    if (m_givenWidths[column] != 0 && now != m_givenWidths[column]) m_handWidths[column] = now;
  }
}

void CInstallationDlg::SizeColumns() {
  // Must run before any width is set below, or a width dragged since the last call would be
  // overwritten unnoticed.
  NoteHandSetWidths();
  // The Line column shows once the work goes to several lines or the list
  // holds gear of another line than the console's (the caption names that one).
  const bool severalLines = m_lines.size() > 1 || std::any_of(m_rows.begin(), m_rows.end(), [&](const GearRow& row) {
                              return row.line != m_thisLineName;
                            });
  // The Emergency column shows once a gear in the list has something to say there.
  const bool anyEmergency = std::any_of(m_rows.begin(), m_rows.end(), [](const GearRow& row) {
    return !quendal::CellText(row, GearColumn::kEmergency).empty();
  });
  // The D4i columns show once a gear's luminaire data has been read.
  const bool anyLuminaire = quendal::AnyLuminaireData(m_rows);
  for (int column = 0; column < quendal::kGearColumnCount; ++column) {
    const auto which = static_cast<GearColumn>(column);
    // Three cases in order: a column with nothing to show is hidden, a width set by hand is
    // respected, and anything else is fitted. Hiding does not erase the hand-set width, so it
    // applies again when the column returns.
    int width = m_handWidths[column];
    if ((which == GearColumn::kLine && !severalLines) || (which == GearColumn::kEmergency && !anyEmergency) ||
        (quendal::IsLuminaireColumn(which) && !anyLuminaire)) {
      width = 0;
    } else if (width == 0) {
      // A sorted column whose heading measures 60 pixels needs 60 + 14 + 28 = 102. If its widest
      // cell measures 120, the loop below raises that to 134.
      width = m_gearList.GetStringWidth(quendal::ColumnHeading(which)) + kHeadingPadding +
              (which == m_sortColumn ? kSortArrowRoom : 0);
      for (const GearRow& row : m_rows) {
        width = std::max(width, m_gearList.GetStringWidth(quendal::CellText(row, which).c_str()) + kCellPadding);
      }
    }
    m_gearList.SetColumnWidth(column, width);
    // The width is read back instead of remembered as asked, so an adjustment by the control is
    // not mistaken for one by the operator.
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
    // Hidden columns count as 0 here, so SizeColumns must have run before.
    for (int column = 0; column < quendal::kGearColumnCount; ++column) columns += m_gearList.GetColumnWidth(column);
    RECT inside{};
    m_gearList.GetClientRect(&inside);
    const int needed = columns + ::GetSystemMetrics(SM_CXVSCROLL);
    // With columns of 900 pixels in all, a 17 pixel scroll bar and 800 pixels inside the list, the
    // window grows by 117. It is not made narrower when the columns need less.
    width += std::max(0, needed - static_cast<int>(inside.right - inside.left));
  }
  // Never larger than the screen's work area, nor smaller than the layout.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // If the monitor cannot be queried, the window's present frame serves as the work area and the
  // size stays at the layout's.
  RECT work = frame;
  if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  // The layout's own size is applied last and so wins: a saved width of 2400 on a 1920 wide screen
  // becomes 1920, but a screen narrower than the layout still gets the full layout.
  width = std::max(std::min(width, static_cast<int>(work.right - work.left)), static_cast<int>(frame.right - frame.left));
  height = std::max(std::min(height, static_cast<int>(work.bottom - work.top)), static_cast<int>(frame.bottom - frame.top));
  // Centred on the screen at its new size.
  const int left = std::max(static_cast<int>(work.left), static_cast<int>(work.left + (work.right - work.left - width) / 2));
  // On a work area 600 high, a window of 700 would start 50 above it; the lower bound keeps its
  // title bar in reach.
  const int top = std::max(static_cast<int>(work.top), static_cast<int>(work.top + (work.bottom - work.top - height) / 2));
  ::SetWindowPos(m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Works out every button's state afresh from the work, the selection and the rows, so it can be
// called after any change and in any order. While work runs, Stop is the only one of these
// controls left on, and only until it has been pressed.
void CInstallationDlg::UpdateButtons() {
  const bool working = m_work.IsRunning();
  const bool gearChosen = !working && SelectedGear() != nullptr;
  for (int id : {IDC_READ_INSTALLATION, IDC_READ_FULL, IDC_ADDRESS_NEW, IDC_READDRESS_ALL, IDC_CHECK_REPAIR, IDC_LINES}) {
    GetDlgItem(id)->EnableWindow(!working);
  }
  for (int id : {IDC_IDENTIFY, IDC_SETTINGS, IDC_CHANGE_ADDRESS, IDC_GROUPS, IDC_LUMINAIRE_DATA}) {
    GetDlgItem(id)->EnableWindow(gearChosen);
  }
  // Rows without a usable address do not count: a list of missing or duplicate gear alone offers
  // neither the walk nor the luminaire read.
  const bool anyGear = std::any_of(m_rows.begin(), m_rows.end(), Addressable);
  GetDlgItem(IDC_READ_LUMINAIRES)->EnableWindow(!working && anyGear);
  GetDlgItem(IDC_WALK)->EnableWindow(!working && anyGear);
  GetDlgItem(IDC_EMERGENCY)->EnableWindow(!working);
  for (int id : {IDC_SAVE_FILE, IDC_COMPARE_FILE, IDC_RESTORE_FILE, IDC_REPLACE_GEAR}) GetDlgItem(id)->EnableWindow(!working);
  GetDlgItem(IDC_EXPORT)->EnableWindow(!working && !m_rows.empty());
  GetDlgItem(IDC_STOP_WORK)->EnableWindow(working && !m_work.CancelRequested());
}

// Undoes the packing that ShowRows put in the item and returns the selected row, or null if
// nothing is selected or its gear cannot be worked on. Callers may therefore use shortAddress
// without a test. The pointer leads into m_rows and holds only until the rows next change.
GearRow* CInstallationDlg::SelectedGear() {
  const int item = m_gearList.GetNextItem(-1, LVNI_SELECTED);
  const DWORD_PTR data = item < 0 ? kNoAddressData : m_gearList.GetItemData(item);
  if ((data & kAddressDataMask) == kNoAddressData) return nullptr;
  const std::size_t line = data >> kLineDataShift;
  // Guards the index below; the line part of the item data is only meaningful as a place in
  // m_knownLines.
  if (line >= m_knownLines.size()) return nullptr;
  GearRow* row = RowAt(quendal::DescribeLine(m_knownLines[line]), static_cast<std::uint8_t>((data & kAddressDataMask) - 1));
  return row && Addressable(*row) ? row : nullptr;
}

GearRow* CInstallationDlg::RowAt(const std::wstring& line, std::uint8_t shortAddress) {
  return quendal::FindRow(m_rows, line, shortAddress);
}

GearRow CInstallationDlg::LineRow(GearKnown known, std::optional<std::uint8_t> shortAddress,
                                  const std::wstring& line) const {
  return quendal::LineRow(known, shortAddress, line);
}

quendal::Line CInstallationDlg::LineOf(const GearRow& row) const {
  for (const quendal::Line& line : m_knownLines) {
    if (quendal::DescribeLine(line) == row.line) return line;
  }
  // A row whose line is not among the known ones is treated as gear on the console's line.
  return m_thisLine;
}

std::size_t CInstallationDlg::LineNumber(const std::wstring& line) {
  for (std::size_t index = 0; index < m_knownLines.size(); ++index) {
    if (quendal::DescribeLine(m_knownLines[index]) == line) return index;
  }
  // Only a line the window worked on names a row, and it was noted when the work began.
  return 0;
}

void CInstallationDlg::PutRow(const GearRow& row) { quendal::PutRow(m_rows, row); }

// Duplicates and missing gear are included, since any row with an address makes that address
// unsuitable as a free target.
std::vector<std::uint8_t> CInstallationDlg::TakenAddresses(const std::wstring& line) const {
  std::vector<std::uint8_t> taken;
  for (const GearRow& row : m_rows) {
    if (row.line == line && row.shortAddress) taken.push_back(*row.shortAddress);
  }
  return taken;
}

bool CInstallationDlg::WriteCsv(const std::wstring& path) {
  const std::string csv = quendal::CsvOf(m_rows);
  // CREATE_ALWAYS empties an existing file. The share mode of 0 asks for the file alone, so the
  // call fails while another program holds it open, and the operator sees the system's reason
  // below.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     ::WriteFile(file, csv.data(), static_cast<DWORD>(csv.size()), &written, nullptr) &&
                     written == csv.size();
  // Fetched before CloseHandle, which may set an error code of its own. It is used only where the
  // write failed.
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (wrote) return true;
  const std::wstring text = L"The list could not be written to " + path + L": " + SystemMessage(error) + L".";
  MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
  return false;
}
