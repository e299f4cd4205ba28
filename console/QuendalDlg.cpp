#include "QuendalDlg.h"

#include <cwchar>

#include "bridge_library_check.h"
#include "hooks.h"
#include "resource.h"

namespace {
// The level field takes at most three digits: 0 to 254 fit, 999 is refused at Send.
constexpr int kLevelFieldDigits = 3;
constexpr const wchar_t* kLevelFilter = L"0123456789";
// The progress bar counts the scan's 7-bit addresses.
constexpr short kScanProgressLow = 0;
constexpr short kScanProgressHigh = 128;
}  // namespace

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
END_MESSAGE_MAP()

CQuendalDlg::CQuendalDlg() : CDialogEx(IDD_QUENDAL_DIALOG, nullptr) {
  m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_QUENDAL));
}

// The icon is a shared resource icon: nothing destroys it.
CQuendalDlg::~CQuendalDlg() = default;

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

  m_levelEdit.m_bFilterOn = CMyEdit::kFilterOn;
  m_levelEdit.SetFilter(kLevelFilter, CMyEdit::kOnlyFilterCharacters);
  m_levelEdit.LimitText(kLevelFieldDigits);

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

  // The dialog manager puts the focus on the first control that takes it.
  return TRUE;
}

void CQuendalDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogEx::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect rect;
  GetClientRect(&rect);
  POINT origin = MinimisedIconOrigin(rect, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
  dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

HCURSOR CQuendalDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CQuendalDlg::TraceHexByte(const wchar_t* prefix, BYTE value) {
  std::wstring line = prefix;
  wchar_t hex[8] = {};
  std::swprintf(hex, std::size(hex), L"%02X\r\n", value);
  line += hex;
  DebugOutput(line.c_str());
}

// ---------------------------------------------------------------------------
// The operator's handlers.

void CQuendalDlg::OnBnClickedSearch() {}

void CQuendalDlg::OnClose() {
  // The default handling ends the console as Cancel does.
  CDialogEx::OnClose();
}

void CQuendalDlg::OnBnClickedSend() {}

void CQuendalDlg::OnCbnSelchangeBridge() {}

void CQuendalDlg::OnCbnSelchangeDeviceType() {}

void CQuendalDlg::OnCbnSelchangeCommandType() {}

void CQuendalDlg::ScanI2cBus() {}
