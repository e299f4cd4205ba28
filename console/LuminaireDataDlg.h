// The Luminaire data dialog: one gear's bank 1 (luminaire data) and its
// D4i banks 202 to 207 (energy, diagnostics, maintenance) as a list of
// bank, field, value and unit, where a value the gear's maker did not give,
// one the gear does not measure and one the bus did not give read "value
// unknown", "not implemented" and "not read" in words.
//
// It reads the banks when it opens, and again on Refresh, on a thread of
// the dialog's own with progress and Cancel, so it never freezes. A
// writable field of bank 1, chosen in the list, takes a new value typed
// below it; Write sends it behind the bank's lock byte, reads it back and
// says what the gear took, then the bank is read again. Copy puts the list
// on the clipboard as CSV. Close or Esc during work asks, then stops after
// the frame in flight (the bus left clean) and closes.
//
// Everything here runs on the dialog's (the window's) thread but the work,
// which touches no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloseAfterWork.h"
#include "GearTable.h"
#include "bank_reader.h"
#include "commissioning.h"
#include "framework.h"

namespace quendal {

struct LuminaireRead {
  LuminaireData data;  // every bank reached, in kLuminaireBanks' order
  WorkReport report;   // kDone, or why the read stopped before the last bank
};

// Reads the banks of kLuminaireBanks of the gear at `shortAddress` in one
// piece of work (ReadMemoryBanks), keeping the banks before the first that
// the work broke off in (cancelled, link failed; refused: no single gear
// answers, nothing kept) and `report` set to how it broke off; else every
// bank, each kDone or kUnverified as read, and `report` kDone. Progress in
// kReading with done and total in hundredths of a bank. Blocks; any thread.
LuminaireRead ReadLuminaireBanks(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});

// A typed value for a writable field of bank 1: a whole number (as the
// gear holds it: the layout's factors there are 1) or ASCII text. None,
// and `why` in words, when the text is no such value.
std::optional<BankFieldWrite> ParseBankFieldValue(const BankField& field, const std::wstring& typed, std::wstring& why);

}  // namespace quendal

class CLuminaireDataDlg : public CDialogEx {
 public:
  // `gearName` heads the dialog; `known`: what the window read before (shown
  // until the dialog's own read is in).
  CLuminaireDataDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                    std::optional<quendal::LuminaireData> known, CWnd* pParent);
  ~CLuminaireDataDlg() override;

  // What the dialog read last (none: no read finished).
  std::optional<quendal::LuminaireData> m_data;
  CListCtrl m_fieldList;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter: Write when a value is typed, else nothing
  void OnCancel() override;
  afx_msg void OnBnClickedRefresh();
  afx_msg void OnBnClickedWrite();
  afx_msg void OnBnClickedCopy();
  afx_msg void OnBnClickedStop();
  afx_msg void OnLvnItemChangedFieldList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void StartRead(const std::wstring& before);
  void ShowRead(const quendal::LuminaireRead& read, const std::wstring& before);
  void ShowProgress(const quendal::WorkProgress& progress);
  // True when the dialog closes now (the work ended as it was asked to close).
  bool EndWork();
  void ShowList();
  void UpdateButtons();
  void SetStatus(const std::wstring& text);
  // The line chosen in the list, or null.
  const quendal::LuminaireLine* ChosenLine() const;

  quendal::DaliBusAddress m_bus;
  std::uint8_t m_shortAddress;
  std::wstring m_gearName;
  std::vector<quendal::LuminaireLine> m_lines;  // in the list's order
  CWorkerThread m_worker;
  CProgressCtrl m_progress;
  std::wstring m_workTitle;
  CCloseAfterWork m_close;
};
