// The settings of one gear: maximum and minimum level (with the physical
// minimum), power-on and system-failure level, fade time and rate, scenes 0
// to 15 (a level, or not in scene) and, for tunable white, the colour
// temperature at power on, with Test to see a colour for a moment.
//
// Opened with what was read from the gear. Apply checks every value against
// the gear's limits before anything is sent, writes only what was changed,
// each read back, and says what the gear took; the fields then show what
// the gear holds. The writing runs on a thread of the dialog's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "GearTable.h"
#include "InstallationText.h"
#include "commissioning.h"
#include "framework.h"
#include "gear_colour.h"
#include "gear_settings.h"

class CGearSettingsDlg : public CDialogEx {
 public:
  // `read`: the gear's settings and physical minimum; `colour`: its colour
  // temperature (none: not tunable white). `gearName` heads the dialog.
  CGearSettingsDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                   const quendal::SettingsReadResult& read, const quendal::ColourReadResult& colour, CWnd* pParent);

  // What the gear holds as the dialog closes, as far as it knows.
  quendal::GearSettingValues m_values;
  std::optional<quendal::ColourSettings> m_colour;
  std::optional<std::uint16_t> m_colourNow;  // mirek

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter: Apply
  void OnCancel() override;
  afx_msg void OnBnClickedApply();
  afx_msg void OnBnClickedColourTest();
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  // The fields as typed: false (and a box saying which) when one is not a number in range.
  // A field whose value was not read is left alone unless a value was typed in it.
  bool ReadFields(quendal::GearSettingValues& wanted, std::optional<unsigned>& kelvin);
  void ShowValues();
  void SetStatus(const std::wstring& text);
  void StartWork(const std::wstring& title, CWorkerThread::Work work);
  void EnableButtons(bool working);
  quendal::SettingLimits Limits() const;

  quendal::DaliBusAddress m_bus;
  std::uint8_t m_shortAddress;
  std::wstring m_gearName;
  std::optional<std::uint8_t> m_physicalMinimum;
  quendal::UnreadFields m_unread;  // why each value not read was not
  CWorkerThread m_worker;
  bool m_bCloseWhenDone = false;
};
