// The console: the program's one window, a modal dialog.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "MyEdit.h"
#include "bridge_library.h"
#include "dali.h"
#include "discovery.h"
#include "link_status.h"
#include "framework.h"

// Handles of the bridges listed in the bridge list, entry for entry; Search
// lists no more than this table has room for.
inline constexpr std::size_t kBridgeListRoom = 16;
using BridgeList = std::array<quendal::BridgeHandle, kBridgeListRoom>;
// 8-bit write addresses of the chips listed in the chip-address list, entry
// for entry; a scan fills at most 127.
inline constexpr std::size_t kChipAddressListSize = 128;
using ChipAddressList = std::array<std::uint8_t, kChipAddressListSize>;

// Where the icon goes in a minimised window's client area: centred, each
// half rounded toward zero.
POINT MinimisedIconOrigin(const RECT& client, int iconWidth, int iconHeight);

class CQuendalDlg : public CDialogEx {
 public:
  CQuendalDlg();
  ~CQuendalDlg() override;

 public:
  // Members are public so that tests can look at the console's state.
  // Plain members start at zero: the bridge selection and the scan test the
  // tables for null before any Search has filled them.
  HICON m_hIcon{};
  quendal::BridgeHandle m_hOpenAll{};
  BridgeList m_bridgeList{};
  quendal::DaliAddressByte m_daliAddress{};
  ChipAddressList m_chipAddressList{};
  CComboBox m_addressCombo;
  CComboBox m_commandTypeCombo;
  CComboBox m_commandCombo;
  CComboBox m_bridgeCombo;
  CComboBox m_deviceTypeCombo;
  CMyEdit m_levelEdit;
  quendal::CommandTable m_commandTable{};
  quendal::QueryTable m_queryTable{};
  CComboBox m_i2cAddressCombo;
  CProgressCtrl m_scanProgress;
  // Which table the command list shows, kept when it is filled, so no handler
  // has to judge it from the list's items.
  enum class CommandList { kEmpty, kCommands, kQueries };
  CommandList m_commandListShows = CommandList::kEmpty;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnBnClickedSearch();
  afx_msg void OnClose();
  afx_msg void OnBnClickedSend();
  afx_msg void OnCbnSelchangeBridge();
  afx_msg void OnCbnSelchangeDeviceType();
  afx_msg void OnCbnSelchangeCommandType();

  afx_msg void OnDestroy();
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);

  void ScanI2cBus();
  // Writes "<prefix><byte as two upper-case hex digits>\r\n" to the
  // debug-output channel.
  void TraceHexByte(const wchar_t* prefix, BYTE value);

  DECLARE_MESSAGE_MAP()

 private:
  void EnableDaliControls(BOOL enable);
  void ListBridges(const quendal::Discovery& found);
  void CloseBridges();
  // The handle at the bridge list's selection; null without one.
  quendal::BridgeHandle SelectedBridge() const;
  // Each gives false, and asks the operator to choose, when there is none.
  bool ChosenBridge(quendal::BridgeHandle& bridge);
  bool ChosenChip(std::uint8_t& chip);
  void FillAddresses(unsigned count);
  void FillCommandTypes(bool withQuery);
  // The command list and the level field as the chosen command type wants them.
  void ShowCommandsOfChosenType();
  template <std::size_t Rows>
  void ShowCommandList(const std::array<quendal::DaliCommandEntry, Rows>& table);
  // The table row at the command list's selection, or null (and the operator
  // is asked to choose).
  template <std::size_t Rows>
  const quendal::DaliCommandEntry* ChosenRow(const std::array<quendal::DaliCommandEntry, Rows>& table);
  void SendChosenCommand(quendal::BridgeHandle bridge, std::uint8_t chip);
  void SendTypedLevel(quendal::BridgeHandle bridge, std::uint8_t chip);
  void SendChosenQuery(quendal::BridgeHandle bridge, std::uint8_t chip, unsigned shortAddress);
  // Runs the Installation window modally on the chosen bridge and chip.
  void OpenInstallationWindow();
};

// The level field's text as a number: white space, one sign, the digits up
// to the first other character; no digits give 0.
long long ParseLevelText(const std::wstring& text);
// What the query box says for a query's status and answer.
std::wstring QueryResultText(quendal::LinkStatus status, std::uint8_t answer);
