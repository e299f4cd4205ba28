// The settings of one gear: maximum and minimum level (with the physical
// minimum), power-on and system-failure level, fade time and rate, scenes 0
// to 15 (a level, or not in scene) and, for tunable white, the colour
// temperature at power on, with Test to see a colour for a moment; Colour...
// opens the gear's colour of every type (CGearColourDlg, below).
//
// Opened with what was read from the gear. Apply checks every value against
// the gear's limits before anything is sent, writes only what was changed,
// each read back, and says what the gear took; the fields then show what
// the gear holds. The writing runs on a thread of the dialog's own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CloseAfterWork.h"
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
  quendal::GearSettings m_values;
  std::optional<quendal::ColourSettings> m_colour;
  std::optional<std::uint16_t> m_colourNow;  // mirek

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter: Apply
  void OnCancel() override;
  afx_msg void OnBnClickedApply();
  afx_msg void OnBnClickedColourTest();
  afx_msg void OnBnClickedColours();
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  // The fields as typed: false (and a box saying which) when one is not a number in range.
  // A field whose value was not read is left alone unless a value was typed in it.
  bool ReadFields(quendal::GearSettingsWanted& wanted, std::optional<unsigned>& kelvin);
  void ShowValues();
  // Tc's physical limits in words; the kelvin field and Test only for a gear that has them.
  void ShowColourLimits();
  void SetStatus(const std::wstring& text);
  void StartWork(const std::wstring& title, CWorkerThread::Work work);
  void EnableButtons(bool working);
  quendal::SettingLimits Limits() const;

  quendal::DaliBusAddress m_bus;
  std::uint8_t m_shortAddress;
  std::wstring m_gearName;
  quendal::Reading<std::uint8_t> m_physicalMinimum;
  CWorkerThread m_worker;
  CCloseAfterWork m_close;
};

// The colour of one gear of device type 8, of every type it has (xy, colour
// temperature, primary N, RGBWAF), as ReadGearColours reads it: its colour
// types, Tc's limits, its primaries and the colour it holds now, with power
// on, at a system failure and with each scene, each shown as read, "not
// set" or "not read (why)". The operator chooses where a colour goes (now,
// power on, system failure, a scene), its type and its values (x and y with
// a picker, the system's colour dialog, converted from sRGB and clipped to
// the gear's gamut; kelvin within the gear's limits; the level of each
// primary or RGBWAF channel the gear has) and Set writes that one colour,
// only when it differs from what the gear holds, read back, with its
// outcome told. A gear with colour temperature also shows Tc's physical
// coolest and warmest limits in kelvin; Set limits writes the ones typed
// that differ from what the gear holds (1 to 65534 mirek, the coolest not
// warmer than the warmest, else refused before anything is sent), read
// back, with the outcome told. Reads and writes run on a thread of the
// dialog's own; Close or Esc during work stops it after its frame and
// closes.
class CGearColourDlg : public CDialogEx {
 public:
  CGearColourDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName, CWnd* pParent);
  ~CGearColourDlg() override;

  // What the dialog read and wrote last (none: no read finished).
  std::optional<quendal::ColoursReadResult> m_read;
  // Opens the system's colour dialog at `initial` (sRGB) and gives the
  // chosen colour; none when cancelled or unavailable. ChooseColor from
  // comdlg32, loaded when first needed; tests put their own here.
  std::function<std::optional<COLORREF>(HWND owner, COLORREF initial)> m_chooseColour;

  // Where a colour goes, in the Where box's order.
  enum class Target { kNow, kPowerOn, kSystemFailure, kFirstScene };

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter: Set, or Set limits from a physical limit's field
  void OnCancel() override;
  afx_msg void OnBnClickedSet();
  afx_msg void OnBnClickedPick();
  afx_msg void OnBnClickedRefresh();
  afx_msg void OnBnClickedSetPhysicalLimits();
  afx_msg void OnCbnSelchangeWhere();
  afx_msg void OnCbnSelchangeType();
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void StartRead(std::wstring before);
  void ShowRead(const quendal::ColoursReadResult& read, const std::wstring& before);
  // The held colour of the chosen target, its words, and the fields from it.
  void ShowTarget();
  // The value fields for the chosen type: labels, which show, and their ranges.
  void ShowFields(const std::optional<quendal::Colour>& from);
  quendal::ColourType ChosenType() const;
  int ChosenWhere() const;
  // The colour at `where` as read; null for no such target.
  quendal::Reading<quendal::Colour>* HeldAt(int where);
  // The colour `held` where it is one of the chosen type; none otherwise.
  std::optional<quendal::Colour> HeldOfChosenType(const quendal::Reading<quendal::Colour>* held) const;
  // The fields as a colour of the chosen type; none (and a box saying why) when one is not in range.
  std::optional<quendal::Colour> ColourOfFields();
  // The physical limits' fields from what was read (blank: not read), shown
  // only for a gear with colour temperature.
  void ShowPhysicalLimits();
  // The physical limits typed that differ from what was read, into
  // `wanted`: false (and a box saying why) when one is no kelvin within 1 to
  // 65534 mirek, the coolest would be warmer than the warmest, or one typed
  // cannot be checked because the other was neither read nor typed.
  bool PhysicalLimitsOfFields(quendal::ColoursWanted& wanted);
  void EnableButtons();
  void SetStatus(const std::wstring& text);
  bool EndWork();

  quendal::DaliBusAddress m_bus;
  std::uint8_t m_shortAddress;
  std::wstring m_gearName;
  CWorkerThread m_worker;
  CCloseAfterWork m_close;
};
