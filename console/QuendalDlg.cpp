/*
 * Runs the operator's console: Search lists the bridges, a scan of the chosen bridge lists the
 * chips on its I2C bus, and Send puts a DALI command, level or query out through that pair.
 * Selected rows carry the state: a row number indexes the matching array of handles, chip
 * addresses or table rows, or is cast to an enum value, so each list must keep the order of its
 * array or enum. Without a chosen bridge and chip, Send and the Installation window stop with a
 * message. Changing the addressing mode resets the command type, which decides whether the command
 * list or the level field shows.
 */
#include "QuendalDlg.h"

#include <algorithm>
#include <cwctype>
#include <cwchar>

#include "InstallationDlg.h"
#include "bridge_library_check.h"
#include "chip.h"
#include "scan.h"
#include "hooks.h"
#include "resource.h"

namespace {
// The texts the console shows.
constexpr const wchar_t* kNoDeviceText = L"No Dimmora found on USB. Please check your device.";
constexpr const wchar_t* kNoDeviceCaption = L"Error: No device";
constexpr const wchar_t* kErrorCaption = L"Error";
constexpr const wchar_t* kOutOfRangeText = L"Number is out of range. Please choose a number between 0 and 254.";
constexpr const wchar_t* kChooseBridgeText = L"No Dimmora is selected. Please choose a bridge in the Brennik list.";
constexpr const wchar_t* kChooseChipText =
    L"No I2C address is selected. Please choose the interface chip's address in the I2C-Address list.";
constexpr const wchar_t* kChooseAddressText = L"No address is selected. Please choose a group or short address.";
constexpr const wchar_t* kChooseCommandText = L"No DALI command is selected. Please choose one.";
constexpr const wchar_t* kQueryCaption = L"Query";
constexpr const wchar_t* kQueryResultFormat = L"Query result: 0x%02X ( %d )";
constexpr const wchar_t* kQueryNoAnswerText = L"Query result: no answer came (DALI: NO)";
constexpr const wchar_t* kQueryFailedFormat = L"Query failed: %ls (status 0x%02X)";
constexpr const wchar_t* kTracePrefix = L"I2C-Address: ";
// Takes the 7-bit address first and the shifted write address second: chip 0x2C reads "2C (8bit:
// 58)".
constexpr const wchar_t* kChipLabelFormat = L"%02X (8bit: %02X)";
constexpr const wchar_t* kBridgesLeftOutFormat =
    L"Search: %u more Dimmora bridge(s) found than the bridge list has room for (%u); left out.\r\n";
constexpr const wchar_t* kCountNotBelievedFormat =
    L"Search: the bridge library counted %lu bridges; not believed, only bridges 1 to %lu were asked.\r\n";
constexpr const wchar_t* kCommandTypeCommand = L"Command";
constexpr const wchar_t* kCommandTypeDacp = L"DACP";
constexpr const wchar_t* kCommandTypeQuery = L"Query";
constexpr const wchar_t* kInstallationMenuText = L"&Installation...";
// The system keeps its own flags in the low four bits of a system command.
constexpr UINT kSystemCommandMask = 0xFFF0;

// The level field takes at most three digits: 0 to 254 fit, 999 is refused at Send.
constexpr int kLevelFieldDigits = 3;
constexpr const wchar_t* kLevelFilter = L"0123456789";
// The progress bar counts the scan's 7-bit addresses.
constexpr short kScanProgressLow = 0;
// One past the highest 7-bit address, 127.
constexpr short kScanProgressHigh = 128;
}  // namespace

// Centres the icon, with the odd pixel going to the left and top margin: a client 101 wide and an
// icon 32 wide give (101 - 32 + 1) / 2 = 35, which leaves 34 on the other side.
POINT MinimisedIconOrigin(const RECT& client, int iconWidth, int iconHeight) {
  // Signed division truncates toward zero: a client area narrower than the
  // icon puts it at 0, not at -1.
  return POINT{(client.right - client.left - iconWidth + 1) / 2, (client.bottom - client.top - iconHeight + 1) / 2};
}

BEGIN_MESSAGE_MAP(CQuendalDlg, CDialogEx)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_SEARCH, &CQuendalDlg::OnBnClickedSearch)
  ON_WM_CLOSE()
  ON_BN_CLICKED(IDC_SEND, &CQuendalDlg::OnBnClickedSend)
  ON_CBN_SELCHANGE(IDC_BRIDGE, &CQuendalDlg::OnCbnSelchangeBridge)
  ON_CBN_SELCHANGE(IDC_DEVICE_TYPE, &CQuendalDlg::OnCbnSelchangeDeviceType)
  ON_CBN_SELCHANGE(IDC_COMMAND_TYPE, &CQuendalDlg::OnCbnSelchangeCommandType)
  ON_WM_DESTROY()
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

CQuendalDlg::CQuendalDlg() : CDialogEx(IDD_QUENDAL_DIALOG, nullptr) {
  m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_QUENDAL));
}

// The icon is a shared resource icon: nothing destroys it.
CQuendalDlg::~CQuendalDlg() = default;

// Ties each member to its control by resource ID. Until this has run the members have no window
// behind them, so OnInitDialog calls the base class before it touches any of them.
void CQuendalDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_ADDRESS, m_addressCombo);
  DDX_Control(pDX, IDC_COMMAND_TYPE, m_commandTypeCombo);
  DDX_Control(pDX, IDC_COMMAND, m_commandCombo);
  DDX_Control(pDX, IDC_BRIDGE, m_bridgeCombo);
  DDX_Control(pDX, IDC_DEVICE_TYPE, m_deviceTypeCombo);
  DDX_Control(pDX, IDC_LEVEL, m_levelEdit);
  DDX_Control(pDX, IDC_I2C_ADDRESS, m_i2cAddressCombo);
  DDX_Control(pDX, IDC_SCAN_PROGRESS, m_scanProgress);
}

BOOL CQuendalDlg::OnInitDialog() {
  // Binds the controls; the template's list items are already in.
  CDialogEx::OnInitDialog();

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_hOpenAll = nullptr;

  // The filter needs both the flag and the mode, because OnChar passes everything through when
  // either is different. Pasted text gets past it as well, which is why SendTypedLevel parses and
  // checks the range again.
  m_levelEdit.m_bFilterOn = CMyEdit::kFilterOn;
  m_levelEdit.SetFilter(kLevelFilter, CMyEdit::kOnlyFilterCharacters);
  m_levelEdit.LimitText(kLevelFieldDigits);

  // These tables fill the command list and later translate its selected row back to an opcode, so
  // one table must serve both steps.
  m_commandTable = quendal::DaliCommands();
  m_queryTable = quendal::DaliQueries();

  m_levelEdit.ShowWindow(SW_HIDE);

  // The address and command lists are still empty and stay unselected.
  m_deviceTypeCombo.SetCurSel(static_cast<int>(quendal::AddressingMode::Broadcast));
  m_addressCombo.SetCurSel(0);
  m_commandCombo.SetCurSel(0);
  m_commandTypeCombo.SetCurSel(static_cast<int>(quendal::CommandType::Command));

  m_scanProgress.SetRange(kScanProgressLow, kScanProgressHigh);
  m_scanProgress.SetPos(kScanProgressLow);

  m_chipAddressList.fill(0);

  // The Installation window is reached from the system menu, below a separator.
  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    // GetSystemMenu(FALSE) hands out this window's own copy of the menu, so the added items do not
    // show up in other windows.
    systemMenu->AppendMenu(MF_SEPARATOR);
    systemMenu->AppendMenu(MF_STRING, IDM_INSTALLATION, kInstallationMenuText);
  }

  // The dialog manager puts the focus on the first control that takes it.
  return TRUE;
}

void CQuendalDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogEx::OnPaint();
    return;
  }
  CPaintDC dc(this);
  // A minimised window paints its own icon here, so the background behind it is erased first, into
  // the same device context.
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect rect;
  GetClientRect(&rect);
  POINT origin = MinimisedIconOrigin(rect, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
  dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

HCURSOR CQuendalDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

// Writes one debug line from the prefix and two hex digits: the prefix "I2C-Address: " with 0x58
// gives "I2C-Address: 58".
void CQuendalDlg::TraceHexByte(const wchar_t* prefix, BYTE value) {
  std::wstring line = prefix;
  wchar_t hex[8] = {};
  std::swprintf(hex, std::size(hex), L"%02X\r\n", value);
  line += hex;
  DebugOutput(line.c_str());
}

// ---------------------------------------------------------------------------
// The operator's handlers.

void CQuendalDlg::OnBnClickedSearch() {
  m_bridgeCombo.ResetContent();
  if (!BridgeLibraryUsable(*this)) {
    EnableDaliControls(FALSE);
    return;
  }
  // The size of m_bridgeList goes in as the limit on listed bridges. ListBridges relies on it when
  // it stores the handles by position without a bounds check of its own.
  const quendal::Discovery found = quendal::DiscoverBridges(m_bridgeList.size());
  m_hOpenAll = found.openAll;
  if (!m_hOpenAll) {
    MessageBox(kNoDeviceText, kNoDeviceCaption, MB_OK | MB_ICONERROR);
    EnableDaliControls(FALSE);
    return;
  }
  ListBridges(found);

  // A single bridge needs no choice. Selecting a row from code raises no selection-change message,
  // so the two things OnCbnSelchangeBridge would do, enabling Send and scanning, are done here
  // directly. With several bridges they wait for the operator's choice.
  if (found.count == 1) {
    m_bridgeCombo.SetCurSel(0);
    GetDlgItem(IDC_SEND)->EnableWindow(TRUE);
    ScanI2cBus();
  }
  m_deviceTypeCombo.EnableWindow(TRUE);
  m_addressCombo.EnableWindow(FALSE);
  m_commandTypeCombo.EnableWindow(TRUE);
  m_commandCombo.EnableWindow(TRUE);
  m_levelEdit.EnableWindow(TRUE);
  // The command list shows what the chosen command type offers, so a repeated
  // Search made while "DACP" or "Query" is chosen keeps them in agreement.
  ShowCommandsOfChosenType();
}

void CQuendalDlg::OnClose() {
  CloseBridges();
  // The default handling ends the console as Cancel does.
  CDialogEx::OnClose();
}

void CQuendalDlg::OnDestroy() {
  // Esc and Enter end the console without a close request; the bridges are
  // released on those ways too, and only once.
  CloseBridges();
  CDialogEx::OnDestroy();
}

void CQuendalDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // Windows may set the low four bits of nID, so they are masked off before the comparison: 0x0013
  // becomes 0x0010. The menu ID must therefore have its own low four bits clear, or it would never
  // match.
  if ((nID & kSystemCommandMask) == IDM_INSTALLATION) {
    OpenInstallationWindow();
    return;
  }
  CDialogEx::OnSysCommand(nID, lParam);
}

void CQuendalDlg::OpenInstallationWindow() {
  quendal::BridgeHandle bridge = nullptr;
  std::uint8_t chip = 0;
  // The second check runs only if the first succeeds, so the operator gets one message at a time,
  // about the bridge first.
  if (!ChosenBridge(bridge) || !ChosenChip(chip)) return;
  std::wstring bridgeName, chipName;
  m_bridgeCombo.GetWindowText(bridgeName);
  m_i2cAddressCombo.GetWindowText(chipName);
  // Modal: the console waits, so no two pieces of work share the bus.
  std::vector<quendal::BridgeHandle> bridges;
  // m_bridgeList has a fixed size and may be only partly filled; the empty slots are left out of
  // the list handed on.
  for (quendal::BridgeHandle listed : m_bridgeList) {
    if (listed) bridges.push_back(listed);
  }
  CInstallationDlg installation(quendal::DaliBusAddress{bridge, chip}, bridgeName + L", I2C-Address " + chipName,
                                std::move(bridges), this);
  installation.DoModal();
}

void CQuendalDlg::OnBnClickedSend() {
  const int mode = m_deviceTypeCombo.GetCurSel();
  const int address = m_addressCombo.GetCurSel();
  // Computed before the checks below, so even a refused Send changes m_daliAddress. The value is
  // used only once those checks have passed, by the command and level paths; a query takes the
  // short address itself.
  m_daliAddress = quendal::MakeAddressByte(static_cast<quendal::AddressingMode>(mode), static_cast<unsigned>(address));

  quendal::BridgeHandle bridge = nullptr;
  std::uint8_t chip = 0;
  if (!ChosenBridge(bridge) || !ChosenChip(chip)) return;
  // Broadcast is exempt because it addresses no single group or gear, and its address list may
  // still be empty, which makes GetCurSel return CB_ERR.
  if (mode != static_cast<int>(quendal::AddressingMode::Broadcast) && address == CB_ERR) {
    MessageBox(kChooseAddressText, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }

  // With no command type selected the value matches no case, and nothing is sent.
  switch (static_cast<quendal::CommandType>(m_commandTypeCombo.GetCurSel())) {
    case quendal::CommandType::Command:
      SendChosenCommand(bridge, chip);
      break;
    case quendal::CommandType::Dacp:
      SendTypedLevel(bridge, chip);
      break;
    case quendal::CommandType::Query:
      SendChosenQuery(bridge, chip, static_cast<unsigned>(address));
      break;
  }
}

void CQuendalDlg::OnCbnSelchangeBridge() {
  GetDlgItem(IDC_SEND)->EnableWindow(TRUE);
  if (SelectedBridge()) ScanI2cBus();
}

void CQuendalDlg::OnCbnSelchangeDeviceType() {
  // Example: with queries listed, a change from Short to Group removes "Query" and selects
  // "Command". If the list were not refilled, the selected query's row number would be looked up
  // in the command table and send an unrelated command.
  const bool commandsShown = m_commandListShows == CommandList::kCommands;
  switch (static_cast<quendal::AddressingMode>(m_deviceTypeCombo.GetCurSel())) {
    case quendal::AddressingMode::Broadcast:
      m_addressCombo.EnableWindow(FALSE);
      FillCommandTypes(false);
      break;
    case quendal::AddressingMode::Group:
      FillAddresses(quendal::kGroupCount);
      FillCommandTypes(false);
      break;
    case quendal::AddressingMode::Short:
      FillAddresses(quendal::kShortAddressCount);
      FillCommandTypes(true);
      break;
  }
  // The command type is back at "Command": the command list and the level
  // field follow it at once, so Send never goes out with a label the
  // operator does not see. When they show the commands already, the
  // operator's choice among them stays.
  if (!commandsShown) ShowCommandsOfChosenType();
}

void CQuendalDlg::OnCbnSelchangeCommandType() { ShowCommandsOfChosenType(); }

// Fills the chip list and m_chipAddressList side by side, so that row n of one belongs to entry n
// of the other; ChosenChip depends on that. The callback runs while ScanI2cAddresses is working,
// which is why it can count in a local variable.
void CQuendalDlg::ScanI2cBus() {
  m_i2cAddressCombo.ResetContent();
  m_scanProgress.SetPos(kScanProgressLow);
  std::uint8_t found = 0;
  quendal::ScanI2cAddresses(SelectedBridge(), [&](std::uint8_t address, bool answered) {
    if (answered) {
      // The address moves up one bit to make room for the read/write bit, which stays 0 for
      // writing: 0x2C becomes 0x58. This shifted form is what is stored and later sent to.
      const std::uint8_t writeAddress = static_cast<std::uint8_t>(address << 1);
      m_chipAddressList[found] = writeAddress;
      wchar_t label[32];
      std::swprintf(label, std::size(label), kChipLabelFormat, address, writeAddress);
      m_i2cAddressCombo.AddString(label);
      ++found;
    }
    m_scanProgress.SetPos(address);
    // The scan holds the console's messages; paint the bar now so it moves.
    ::UpdateWindow(m_scanProgress.m_hWnd);
  });
  // With no chip or several, nothing is selected, and ChosenChip asks the operator to choose
  // before anything is sent.
  if (found == 1) m_i2cAddressCombo.SetCurSel(0);
  m_scanProgress.SetPos(kScanProgressLow);
}

// ---------------------------------------------------------------------------
// The steps the handlers share.

void CQuendalDlg::EnableDaliControls(BOOL enable) {
  m_deviceTypeCombo.EnableWindow(enable);
  m_addressCombo.EnableWindow(enable);
  m_commandTypeCombo.EnableWindow(enable);
  m_commandCombo.EnableWindow(enable);
  m_levelEdit.EnableWindow(enable);
  GetDlgItem(IDC_SEND)->EnableWindow(enable);
}

// Stores each handle at the position its label takes in the list, so SelectedBridge can go from
// row to handle. Bridges that did not fit and a count that was not believed are reported in the
// debug output only, without a message box.
void CQuendalDlg::ListBridges(const quendal::Discovery& found) {
  for (std::size_t entry = 0; entry < found.listed.size(); ++entry) {
    m_bridgeList[entry] = found.listed[entry].handle;
    m_bridgeCombo.AddString(found.listed[entry].label.c_str());
  }
  wchar_t line[160];
  if (found.countNotBelieved) {
    std::swprintf(line, std::size(line), kCountNotBelievedFormat, static_cast<unsigned long>(found.count),
                  static_cast<unsigned long>(quendal::kMaxBelievedBridgeCount));
    DebugOutput(line);
  }
  if (found.leftOut > 0) {
    std::swprintf(line, std::size(line), kBridgesLeftOutFormat, static_cast<unsigned>(found.leftOut),
                  static_cast<unsigned>(m_bridgeList.size()));
    DebugOutput(line);
  }
}

void CQuendalDlg::CloseBridges() {
  quendal::CloseBridges(m_hOpenAll);
  // Cleared so that the second call, from OnDestroy after OnClose, no longer holds the old handle.
  m_hOpenAll = nullptr;
}

// Gives null when no row is selected, since CB_ERR is negative, and also when the selected slot
// holds no handle. Callers need to test only for null.
quendal::BridgeHandle CQuendalDlg::SelectedBridge() const {
  const int entry = m_bridgeCombo.GetCurSel();
  if (entry < 0 || static_cast<std::size_t>(entry) >= m_bridgeList.size()) return nullptr;
  return m_bridgeList[static_cast<std::size_t>(entry)];
}

bool CQuendalDlg::ChosenBridge(quendal::BridgeHandle& bridge) {
  bridge = SelectedBridge();
  if (bridge) return true;
  MessageBox(kChooseBridgeText, kErrorCaption, MB_OK | MB_ICONINFORMATION);
  return false;
}

// Gives the 8-bit write address, not the 7-bit one. On failure it shows the message itself and
// leaves chip unchanged, so callers just return.
bool CQuendalDlg::ChosenChip(std::uint8_t& chip) {
  const int entry = m_i2cAddressCombo.GetCurSel();
  if (entry < 0 || static_cast<std::size_t>(entry) >= m_chipAddressList.size()) {
    MessageBox(kChooseChipText, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  chip = m_chipAddressList[static_cast<std::size_t>(entry)];
  return true;
}

// Numbers start at 0 and follow one another, so the selected row is itself the group or short
// address that OnBnClickedSend uses.
void CQuendalDlg::FillAddresses(unsigned count) {
  m_addressCombo.EnableWindow(TRUE);
  m_addressCombo.ResetContent();
  for (unsigned number = 0; number < count; ++number) {
    m_addressCombo.AddString(std::to_wstring(number).c_str());
  }
  m_addressCombo.SetCurSel(0);
}

// The order must match the values of CommandType, because the selected row is cast to it. Query
// comes last, so leaving it out does not shift the other two.
void CQuendalDlg::FillCommandTypes(bool withQuery) {
  m_commandTypeCombo.ResetContent();
  m_commandTypeCombo.AddString(kCommandTypeCommand);
  m_commandTypeCombo.AddString(kCommandTypeDacp);
  if (withQuery) m_commandTypeCombo.AddString(kCommandTypeQuery);
  m_commandTypeCombo.SetCurSel(static_cast<int>(quendal::CommandType::Command));
}

template <std::size_t Rows>
void CQuendalDlg::ShowCommandList(const std::array<quendal::DaliCommandEntry, Rows>& table) {
  for (const quendal::DaliCommandEntry& row : table) m_commandCombo.AddString(std::wstring(row.label).c_str());
  m_levelEdit.ShowWindow(SW_HIDE);
  m_commandCombo.ShowWindow(SW_SHOW);
}

// Brings the list, the visible control and m_commandListShows into line with the chosen type. The
// list is emptied first because ShowCommandList only appends. For DACP it stays empty and is
// hidden behind the level field.
void CQuendalDlg::ShowCommandsOfChosenType() {
  m_commandCombo.ResetContent();
  m_commandListShows = CommandList::kEmpty;
  switch (static_cast<quendal::CommandType>(m_commandTypeCombo.GetCurSel())) {
    case quendal::CommandType::Command:
      ShowCommandList(m_commandTable);
      m_commandListShows = CommandList::kCommands;
      break;
    case quendal::CommandType::Dacp:
      m_levelEdit.ShowWindow(SW_SHOW);
      m_commandCombo.ShowWindow(SW_HIDE);
      break;
    case quendal::CommandType::Query:
      ShowCommandList(m_queryTable);
      m_commandListShows = CommandList::kQueries;
      break;
  }
  // On the empty list of the DACP case this selects nothing and does no harm.
  m_commandCombo.SetCurSel(0);
}

// The caller must pass the table the list currently shows, since only the row number is checked,
// not which table it came from. The pointer leads into that table; null means the operator has
// already been told.
template <std::size_t Rows>
const quendal::DaliCommandEntry* CQuendalDlg::ChosenRow(const std::array<quendal::DaliCommandEntry, Rows>& table) {
  const int row = m_commandCombo.GetCurSel();
  if (row < 0 || static_cast<std::size_t>(row) >= Rows) {
    MessageBox(kChooseCommandText, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    return nullptr;
  }
  return &table[static_cast<std::size_t>(row)];
}

void CQuendalDlg::SendChosenCommand(quendal::BridgeHandle bridge, std::uint8_t chip) {
  if (const quendal::DaliCommandEntry* row = ChosenRow(m_commandTable)) {
    quendal::SendCommand(bridge, chip, m_daliAddress, row->opcode);
  }
}

void CQuendalDlg::SendTypedLevel(quendal::BridgeHandle bridge, std::uint8_t chip) {
  std::wstring text;
  m_levelEdit.GetWindowText(text);
  // An empty field parses as 0, which is in range and goes out as level 0. A minus sign can get in
  // by pasting, so negative values are refused too: "-5" gives -5.
  const long long level = ParseLevelText(text);
  if (level < 0 || level > quendal::kMaxArcPowerLevel) {
    MessageBox(kOutOfRangeText, kErrorCaption, MB_ICONINFORMATION);
    return;
  }
  quendal::SendLevel(bridge, chip, m_daliAddress, static_cast<int>(level));
  TraceHexByte(kTracePrefix, chip);
}

void CQuendalDlg::SendChosenQuery(quendal::BridgeHandle bridge, std::uint8_t chip, unsigned shortAddress) {
  const quendal::DaliCommandEntry* row = ChosenRow(m_queryTable);
  if (!row) return;
  std::uint8_t answer = 0;
  const quendal::LinkStatus status = quendal::SendQuery(bridge, chip, shortAddress, row->opcode, answer);
  const std::wstring text = QueryResultText(status, answer);
  // No answer is a regular DALI reply meaning NO, so it is shown without the error icon; other
  // failures get it.
  MessageBox(text.c_str(), kQueryCaption, status == quendal::kLinkOk || status == quendal::kLinkNoAnswer
                                              ? MB_OK
                                              : MB_OK | MB_ICONERROR);
}

// Decimal, as the C library reads it: white space, one sign, digits up to
// the first other character; no digits give 0. Saturates instead of
// overflowing, so a long pasted number is simply out of range.
long long ParseLevelText(const std::wstring& text) {
  // Far above any level, yet small enough that ten times it plus a digit fits easily in a long
  // long. Once reached, each further digit gives a larger number that is cut back to the same cap.
  constexpr long long kBeyondAnyLevel = 1000000;
  std::size_t at = 0;
  while (at < text.size() && std::iswspace(text[at])) ++at;
  bool negative = false;
  // Steps over a single sign: "+7" gives 7, while "--7" stops at the second sign and gives 0.
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = std::min(value * 10 + (text[at] - L'0'), kBeyondAnyLevel);
  }
  return negative ? -value : value;
}

// The answer byte is read only when the status is kLinkOk. An answer of 0x80 gives "Query result:
// 0x80 ( 128 )"; a failure shows the status description and its code instead.
std::wstring QueryResultText(quendal::LinkStatus status, std::uint8_t answer) {
  wchar_t text[256];
  if (status == quendal::kLinkOk) {
    std::swprintf(text, std::size(text), kQueryResultFormat, answer, answer);
  } else if (status == quendal::kLinkNoAnswer) {
    return kQueryNoAnswerText;
  } else {
    std::swprintf(text, std::size(text), kQueryFailedFormat, quendal::DescribeLinkStatus(status).c_str(),
                  static_cast<unsigned>(status));
  }
  return text;
}
