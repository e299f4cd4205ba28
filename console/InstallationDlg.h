// The Installation window: the gear on the DALI bus that the console has
// chosen, and the commissioning work on it (read, address, check and
// repair, identify, a gear's settings, change an address, groups, walking
// the floor to label the gear, export), the installation file (save,
// compare, restore, replace a failed gear) and the emergency gear of a line
// (Emergency...: status, tests, the log book's report).
//
// Read installation, Address new gear, Readdress all and Check and repair
// work on the lines chosen in its Lines box: the console's line, every chip
// of its bridge, or every chip of every bridge the console found, all at
// once, each line's rows named by their line. A gear's own work (identify,
// settings, address, groups, walk) goes to the line of its row; the
// installation file's commands work on the console's line. Its size and
// the column widths set by hand are kept in the user's settings.
//
// The window shows and asks. Long work runs on a worker thread through
// CLineWork (LineWork.h), which follows its progress in the window's status
// line and bar; what the file commands put into the rows and the words
// they tell are InstallationFile.h's. The window stays responsive and can
// cancel work between frames. Closing the window while work runs cancels
// it and closes once the bus is left clean. Everything here runs on the
// window's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EmergencyDlg.h"
#include "GearTable.h"
#include "LineWork.h"
#include "commissioning.h"
#include "framework.h"
#include "gear_colour.h"
#include "gear_settings.h"
#include "installation_file.h"
#include "installation_work.h"
#include "lines.h"

class CInstallationDlg : public CDialogEx {
 public:
  // `busName` names the bridge and chip in the caption; `bridges` are all
  // bridges the console found (for the choice of lines), `bus`'s among them.
  CInstallationDlg(const quendal::DaliBusAddress& bus, std::wstring busName,
                   std::vector<quendal::BridgeHandle> bridges, CWnd* pParent);
  ~CInstallationDlg() override;

  // Public so that tests can look at what the window holds.
  std::vector<quendal::GearRow> m_rows;  // in the list's order
  CListCtrl m_gearList;
  CButton m_readFull;
  CProgressCtrl m_workProgress;
  CComboBox m_linesChoice;
  // The lines the line-wide work goes to: the console's line first.
  std::vector<quendal::Line> m_lines;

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
  afx_msg void OnBnClickedEmergency();
  // One gear's luminaire data in its dialog; the same read for every gear of a line, into the D4i columns.
  afx_msg void OnBnClickedLuminaireData();
  afx_msg void OnBnClickedReadLuminaires();
  afx_msg void OnNmDblclkGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnBnClickedExport();
  afx_msg void OnBnClickedStopWork();
  afx_msg void OnCbnSelchangeLines();
  afx_msg void OnLvnColumnClickGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnLvnItemChangedGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();

  DECLARE_MESSAGE_MAP()

 private:
  using Finish = quendal::CLineWork::Finish;
  using Job = quendal::CLineWork::Job;
  using Follow = quendal::CLineWork::Follow;
  using LineJob = quendal::CLineWork::LineJob;
  using LineFollow = quendal::CLineWork::LineFollow;
  using LineOutcome = quendal::LineOutcome;

  // A piece of work on the worker thread (CLineWork::Start).
  void StartWork(std::wstring title, Job job, Follow follow = {});
  // The same work on every chosen line at once (CLineWork::StartOnLines).
  void StartOnLines(std::wstring title, LineJob job, LineFollow follow = {});
  // How the running work shows in this window: its status line, its boxes,
  // its buttons and focus; closing once the work has ended when asked to.
  quendal::CLineWork::View WorkView();
  // The lines the scan found become the chosen ones, the console's first.
  void TakeLines(const std::vector<quendal::Line>& found);

  void StartAddressing(quendal::AddressingScope scope);
  void StartGroupChange(const quendal::Line& line, std::uint8_t shortAddress, quendal::GroupChange change);
  void ShowFoundGear(const std::wstring& line, const quendal::WorkProgress& progress);
  // How an addressing ended, as the window takes it.
  struct AddressingEnd {
    quendal::AddressingResult result;
    quendal::AddressingResult told;  // as the bus tells it (after a cancel or a link failure, read back)
    std::optional<quendal::InventoryResult> readBack;  // that read, when there was one
    bool givingBegan = false;  // the work got past the scan (or clearing): gear were initialised and randomised
  };
  // Each shows a line's rows and gives its outcome.
  LineOutcome ShowAddressing(const std::wstring& line, const AddressingEnd& end, quendal::AddressingScope scope);
  LineOutcome ShowCheck(const std::wstring& line, const quendal::CheckResult& result);
  LineOutcome ShowInventory(const std::wstring& line, const quendal::InventoryResult& result,
                            quendal::InventoryDepth depth);
  // The emergency status a full read found on a line, into its rows; gives
  // the words it adds to the line's summary.
  std::wstring ShowEmergencySweep(const std::wstring& line, const quendal::EmergencySweepResult& sweep,
                                  const quendal::LogAppended& logged);
  // The log of a line's emergency gear (who they are, from the rows); the
  // window must have an installation file.
  quendal::EmergencyLog EmergencyLogOf(const quendal::Line& line) const;
  void EditGroups(const quendal::Line& line, std::uint8_t shortAddress, std::uint16_t groups);
  void EditSettings(const quendal::Line& line, std::uint8_t shortAddress, const quendal::SettingsReadResult& settings,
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
  quendal::GearRow* RowAt(const std::wstring& line, std::uint8_t shortAddress);
  // A row of that line.
  quendal::GearRow LineRow(quendal::GearKnown known, std::optional<std::uint8_t> shortAddress,
                           const std::wstring& line) const;
  // The line a row is on: the console's line for a row of no line known.
  quendal::Line LineOf(const quendal::GearRow& row) const;
  // Where a line stands among the lines the window has named.
  std::size_t LineNumber(const std::wstring& line);
  void PutRow(const quendal::GearRow& row);
  std::vector<std::uint8_t> TakenAddresses(const std::wstring& line) const;
  bool WriteCsv(const std::wstring& path);
  // The installation file the operator chooses to open, read and checked:
  // null (and a box saying why) when it cannot be read or holds no bus of
  // this bridge and chip.
  // True, and the operator told why, when another bridge reports this one's
  // serial: the installation file cannot tell their buses apart.
  bool FileCannotTellOurBusApart();
  std::optional<quendal::InstallationFile> OpenInstallationFile(std::wstring& path);
  quendal::InstalledBus* OurBus(quendal::InstallationFile& file);
  // Each shows what a file command's work found or did (InstallationFile.h
  // puts it into the rows and words); a restore's dry run asks before writing.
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
  std::vector<quendal::BridgeHandle> m_bridges;
  quendal::Line m_thisLine;
  std::wstring m_thisLineName;
  // Every line the window has named; a list item's data tells its row's line by its place here.
  std::vector<quendal::Line> m_knownLines;
  // How the installation file names this bus: the bridge's serial and the chip's 7-bit address.
  std::string m_bridgeSerial;
  std::uint8_t m_chip = 0;
  // The installation file last saved or opened: the emergency log book lies beside it.
  std::optional<std::filesystem::path> m_installationFile;
  // The work running on the worker thread, and its progress.
  quendal::CLineWork m_work;
  // Per line: gear of the running addressing that have a row in the list.
  std::map<std::wstring, unsigned> m_gearShown;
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
