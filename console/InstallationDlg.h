// The Installation window: the gear on the DALI bus that the console has
// chosen, and the commissioning work on it (read, address, check and
// repair, identify, a gear's settings, change an address, groups, walking
// the floor to label the gear, export) and the installation file (save,
// compare, restore, replace a failed gear). Its size and the column widths
// set by hand are kept in the user's settings.
//
// Long work runs on a worker thread; the window stays responsive, follows
// its progress, and can cancel it between frames. Closing the window while
// work runs cancels it and closes once the bus is left clean.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GearTable.h"
#include "commissioning.h"
#include "framework.h"
#include "gear_colour.h"
#include "gear_settings.h"
#include "installation_file.h"
#include "installation_work.h"

class CInstallationDlg : public CDialogEx {
 public:
  // `busName` names the bridge and chip in the caption.
  CInstallationDlg(const quendal::DaliBusAddress& bus, std::wstring busName, CWnd* pParent);
  ~CInstallationDlg() override;

  // Public so that tests can look at what the window holds.
  std::vector<quendal::GearRow> m_rows;  // in the list's order
  CListCtrl m_gearList;
  CButton m_readFull;
  CProgressCtrl m_workProgress;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  afx_msg void OnBnClickedReadInstallation();
  afx_msg void OnBnClickedAddressNew();
  afx_msg void OnBnClickedReaddressAll();
  afx_msg void OnBnClickedCheckRepair();
  afx_msg void OnBnClickedIdentify();
  afx_msg void OnBnClickedChangeAddress();
  afx_msg void OnBnClickedGroups();
  afx_msg void OnBnClickedSettings();
  afx_msg void OnBnClickedWalk();
  afx_msg void OnBnClickedSaveFile();
  afx_msg void OnBnClickedCompareFile();
  afx_msg void OnBnClickedRestoreFile();
  afx_msg void OnBnClickedReplaceGear();
  afx_msg void OnNmDblclkGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnBnClickedExport();
  afx_msg void OnBnClickedStopWork();
  afx_msg void OnLvnColumnClickGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnLvnItemChangedGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();

  DECLARE_MESSAGE_MAP()

 private:
  // What runs on the window's thread once the work has ended.
  using Finish = std::function<void()>;
  // The work itself: runs on the worker thread and touches no window.
  using Job = std::function<Finish(const quendal::WorkControl& control)>;
  // Also told of each step of progress, on the window's thread.
  using Follow = std::function<void(const quendal::WorkProgress& progress)>;

  void StartWork(std::wstring title, Job job, Follow follow = {});
  void ShowProgress(const quendal::WorkProgress& progress);
  void EndWork(const Finish& finish);

  void StartAddressing(quendal::AddressingScope scope);
  void StartGroupChange(std::uint8_t shortAddress, quendal::GroupChange change);
  void ShowFoundGear(const quendal::WorkProgress& progress);
  // How an addressing ended, as the window takes it.
  struct AddressingEnd {
    quendal::AddressingResult result;
    quendal::AddressingResult told;  // as the bus tells it (after a cancel or a link failure, read back)
    std::optional<quendal::InventoryResult> readBack;  // that read, when there was one
    bool givingBegan = false;  // the work got past the scan (or clearing): gear were initialised and randomised
  };
  void ShowAddressing(const AddressingEnd& end, quendal::AddressingScope scope);
  void ShowCheck(const quendal::CheckResult& result);
  void ShowInventory(const quendal::InventoryResult& result, quendal::InventoryDepth depth);
  void EditGroups(std::uint8_t shortAddress, std::uint16_t groups);
  void EditSettings(std::uint8_t shortAddress, const quendal::SettingsReadResult& settings,
                    const quendal::ColourReadResult& colour);

  // The outcome in the status line; a failure of the link or a refusal in a
  // box as well.
  void Tell(const quendal::WorkReport& report, const std::wstring& summary);
  void SetStatus(const std::wstring& text);
  void ShowRows();
  void UpdateButtons();
  // The row of the gear selected in the list, when it has a short address
  // of its own; else null.
  quendal::GearRow* SelectedGear();
  quendal::GearRow* RowAt(std::uint8_t shortAddress);
  void PutRow(const quendal::GearRow& row);
  std::vector<std::uint8_t> TakenAddresses() const;
  bool WriteCsv(const std::wstring& path);
  // The installation file the operator chooses to open, read and checked:
  // null (and a box saying why) when it cannot be read or holds no bus of
  // this bridge and chip.
  std::optional<quendal::InstallationFile> OpenInstallationFile(std::wstring& path);
  quendal::InstalledBus* OurBus(quendal::InstallationFile& file);
  // The rows take what a full read of the bus found (and the file's labels).
  void TakeBusRead(const quendal::InstalledBus& read, const quendal::InstalledBus* file);
  void ShowSaved(const std::wstring& path, quendal::InstallationFile file, const quendal::BusReadResult& read);
  void ShowCompared(const std::wstring& path, const quendal::InstalledBus& file, const quendal::BusReadResult& read);
  void AskToRestore(const std::wstring& path, const quendal::InstalledBus& file, const quendal::RestoreResult& plan);
  void ShowRestored(const std::wstring& path, const quendal::RestoreResult& result);
  void ShowReplaced(const quendal::InstalledBus& file, std::uint8_t shortAddress, const quendal::ReplaceResult& result);
  // Each column as wide as its heading and widest cell, unless the
  // operator set its width by hand.
  void SizeColumns();
  // Widths the operator set by hand since the window last sized the columns.
  void NoteHandSetWidths();
  // The opening size: the one kept from the last time, else wide enough
  // for every column (within the screen).
  void OpeningSize();

  quendal::DaliBusAddress m_bus;
  std::wstring m_busName;
  // How the installation file names this bus: the bridge's serial and the chip's 7-bit address.
  std::string m_bridgeSerial;
  std::uint8_t m_chip = 0;
  CWorkerThread m_worker;
  std::wstring m_workTitle;
  Follow m_follow;
  // Gear of the running addressing that have a row in the list.
  unsigned m_gearShown = 0;
  bool m_bCloseWhenDone = false;
  // The same, for the work's thread: a closing window wants no more reading.
  std::shared_ptr<std::atomic<bool>> m_closing;
  quendal::GearColumn m_sortColumn = quendal::GearColumn::kAddress;
  bool m_bSortAscending = true;
  // Per column: the width the window gave it last, and the width the
  // operator set by hand (0: none, sized to its content).
  std::array<int, quendal::kGearColumnCount> m_givenWidths{};
  std::array<int, quendal::kGearColumnCount> m_handWidths{};
};
