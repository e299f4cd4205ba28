// The Emergency dialog: the emergency gear (device type 1) of one line, each
// with its mode, battery, last results and failures; function and duration
// tests on them (the duration test staggered in two interleaved halves by
// default, so neighbouring luminaires never go dark together), Stop tests,
// Refresh status, and Open report (the inspector's page of the last 12
// months, from the log book).
//
// It reads the line's status when it opens. Tests and reads run on a
// thread of the dialog's own, so the dialog never freezes; a running
// test's batch, gear done and time elapsed show below the list. Stop tests
// during a run stops it (STOP TEST to every gear still testing); Close or
// Esc during a run asks whether to stop the tests and closes once the bus
// is left clean. When the window has an installation file, every test
// result, status read and stop is appended to its log book, with the
// user's name as the operator.
//
// Everything here runs on the dialog's (the window's) thread but the work,
// which touches no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloseAfterWork.h"
#include "commissioning.h"
#include "emergency.h"
#include "framework.h"
#include "log_book.h"

namespace quendal {

// Who a gear is, for its log records.
struct LoggedGear {
  std::string label;     // UTF-8; empty: none
  std::string identity;  // "GTIN 4012345000017, number 0x0000000000011171"; empty: not known
};

// Where and by whom the records of one line go.
struct EmergencyLog {
  std::filesystem::path book;    // the log book, beside the installation file
  std::string installationName;  // "floor.json", for a new book's header
  std::string who;               // the operator
  std::string bridge;            // the line: the bridge's serial
  std::uint8_t chip = 0;         // and the chip's 7-bit address
  std::map<std::uint8_t, LoggedGear> gear;  // by short address
};

// The log of the installation file `installationFile` for that line.
EmergencyLog EmergencyLogFor(const std::filesystem::path& installationFile, std::string bridge, std::uint8_t chip);

// "GTIN 4012345000017, number 0x0000000000011171", as much as is known; "" for nothing.
std::string IdentityText(std::optional<std::uint64_t> gtin, std::optional<std::uint64_t> number);

// The user's name for "who" (GetUserNameW, else USERNAME); "unknown operator"
// when neither gives one.
std::string OperatorName();

struct LogAppended {
  std::size_t records = 0;  // records written
  std::string error;        // empty, or what failed in words naming the file (log_book.h)
};
// Each appends one record per gear to `log.book`: a status read (gear the
// work never reached before it stopped left out), a test run (every gear
// of the run, as FillTestRecord of emergency_log.h words it), a stop. Nothing is written for no gear. Any thread.
LogAppended AppendStatusRecords(const EmergencyLog& log, const std::vector<EmergencyStatus>& gear);
// `ratedMinutes`: each gear's rated duration where read before the run.
LogAppended AppendTestRecords(const EmergencyLog& log, const EmergencyTestResult& result,
                              const std::map<std::uint8_t, unsigned>& ratedMinutes);
LogAppended AppendStopRecords(const EmergencyLog& log, const EmergencyStopResult& result);

// The inspector's report of the last 12 months up to `today` ("2026-11-05")
// for the installation file `installationFile`: its emergency gear, the
// log book beside it and the book's verification. Written (to a temporary
// file, then renamed) beside the file as floor-emergency-report-2026-11-05.html.
// Today's date in UTC, as the report takes it: "2026-11-05".
std::string TodayUtc();
struct ReportWritten {
  std::filesystem::path path;  // on success
  std::wstring error;          // empty on success; else what failed, naming the file
};
ReportWritten WriteEmergencyReportBeside(const std::filesystem::path& installationFile, const std::string& today);

}  // namespace quendal

class CEmergencyDlg : public CDialogEx {
 public:
  // A gear the window lists on the line.
  struct KnownGear {
    std::uint8_t shortAddress = 0;
    std::wstring label;
    std::optional<std::uint64_t> gtin;
    std::optional<std::uint64_t> serial;  // the identification number
  };
  struct Line {
    quendal::DaliBusAddress bus;
    std::wstring name;         // "SIMEM001 chip 0x20", for the head of the dialog
    std::string bridgeSerial;  // as the installation file and the log book name the line
    std::uint8_t chip = 0;     // 7-bit
    // The line's gear in the window's order (the order the floor was
    // walked in, as far as the window knows): the halves of a staggered test follow it.
    std::vector<KnownGear> gear;
  };
  // `installationFile`: the file the window saved or opened; none: nothing is logged.
  CEmergencyDlg(Line line, std::optional<std::filesystem::path> installationFile, CWnd* pParent);
  ~CEmergencyDlg() override;

  // Every emergency gear the dialog read, as last read, in the list's order.
  std::vector<quendal::EmergencyStatus> m_status;
  CListCtrl m_gearList;
  // Opens the written report; gives false when it could not. ShellExecute
  // by default; tests put their own here before pressing Open report.
  std::function<bool(const std::wstring& path)> m_openDocument;
  // Today's date for the report ("2026-11-05"); the system's UTC date by default.
  std::function<std::string()> m_today;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter runs nothing: a test starts only by its button
  void OnCancel() override;
  afx_msg void OnBnClickedFunctionTest();
  afx_msg void OnBnClickedDurationTest();
  afx_msg void OnBnClickedStopTests();
  afx_msg void OnBnClickedRefreshStatus();
  afx_msg void OnBnClickedOpenReport();
  afx_msg void OnLvnItemChangedGearList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void StartWork(CWorkerThread::Work work);
  void StartTests(quendal::EmergencyTestKind kind, std::vector<std::vector<std::uint8_t>> batches);
  void ShowSwept(const quendal::EmergencySweepResult& result, const quendal::LogAppended& logged);
  void ShowTested(const quendal::EmergencyTestResult& result, const std::optional<quendal::EmergencySweepResult>& after,
                  const quendal::LogAppended& logged);
  void ShowStopped(const quendal::EmergencyStopResult& result, const quendal::LogAppended& logged);
  void ShowTestProgress(const quendal::WorkProgress& progress);
  void ShowReadProgress(const quendal::WorkProgress& progress);
  void ShowProgressLine();
  // True when the dialog closes now (the work ended as it was asked to close).
  bool EndWork();
  // Takes a fresh read of these gear into m_status, in the list's order.
  void TakeStatus(const std::vector<quendal::EmergencyStatus>& read);
  void ShowList();
  void UpdateButtons();
  void SetProgressText(const std::wstring& text);
  // The gear selected in the list, or every gear listed when none is.
  std::vector<std::uint8_t> ChosenGear() const;
  // The log of this line; none without an installation file.
  std::optional<quendal::EmergencyLog> Log() const;
  // The gear's label as the window knows it.
  std::wstring LabelOf(std::uint8_t shortAddress) const;
  // What the log book took, for the end of a status line; a box as well
  // when it could not be written.
  std::wstring LogWords(const quendal::LogAppended& logged);

  Line m_line;
  std::optional<std::filesystem::path> m_installationFile;
  std::string m_operator;
  CWorkerThread m_worker;
  CButton m_staggered;
  CProgressCtrl m_progress;
  // Per gear: what the last test run or stop did, for the list.
  std::map<std::uint8_t, std::wstring> m_lastTest;
  // The running test: its kind and batches, what it last told, and when it began.
  std::optional<quendal::EmergencyTestKind> m_testKind;
  std::vector<std::vector<std::uint8_t>> m_batches;
  std::optional<quendal::WorkProgress> m_testProgress;
  std::size_t m_batch = 0;  // the batch testing, or whose batteries recharge
  unsigned long long m_startedTicks = 0;
  // Its flag tells the work's thread as well: a closing dialog reads nothing more.
  CCloseAfterWork m_close;
};
