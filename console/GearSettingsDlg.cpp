/*
 * Shows the settings of one DALI gear in a dialog, checks what was typed and writes the
 * differences to the gear on a worker thread. m_values and m_colour hold what is known of the
 * gear: ShowValues fills the controls from them, ReadFields compares the controls with them, and
 * the step that follows a write puts the values read back into them. Apply and the colour test
 * both go through StartWork, which keeps their buttons disabled until the closing step has run.
 * Only one piece of work runs at a time, and closing the dialog meanwhile waits for it to end.
 */
#include "GearSettingsDlg.h"

#include <cwctype>
#include <iterator>
#include <utility>

#include "resource.h"

using quendal::GearSettingValues;
using quendal::SettingKind;

namespace {
// The constructor gives this message to m_worker and the message map routes it to OnWorkPosted;
// both must use the same number, or finished work is never shown.
constexpr UINT WM_SETTINGS_WORK_POSTED = WM_APP + 2;
constexpr const wchar_t* kCaption = L"Settings of gear";
constexpr const wchar_t* kNotInScene = L"not in scene";
constexpr const wchar_t* kNoColourText = L"This gear has no colour temperature.";
// Starts with the full stop, so the refusals it is added to must end without one.
constexpr const wchar_t* kRefusedTail = L".\r\n\r\nNothing was sent to the gear.";
constexpr unsigned kFadeSteps = 16;  // fade time 0 to 15, fade rate 1 to 15
// Power-on and system failure level may also be 255, the DALI MASK; maximum, minimum and scene
// levels stop at 254.
constexpr std::uint8_t kHighestLevelOrMask = 255;
constexpr std::uint8_t kHighestLevel = 254;
constexpr std::uint8_t kFirstFadeRate = 1;
// Scene n lives in the control IDC_SCENE_FIRST + n, so these ids must follow one another without a
// gap, and there may be no more of them than m_values.scenes has entries.
constexpr int kSceneCount = IDC_SCENE_LAST - IDC_SCENE_FIRST + 1;
// Larger than any five-digit number, so it cannot be mistaken for a value that NumberOf accepts.
constexpr unsigned kNoValue = 0xFFFFFFFF;

std::wstring FieldText(HWND dialog, int id) {
  wchar_t text[64] = {};
  ::GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
  return text;
}

std::wstring Trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  // Without this return, npos would go to substr as the start position, which throws.
  if (first == std::wstring::npos) return {};
  // For "  50 " the first non-blank is at 2 and the last at 3, so 3 - 2 + 1 = 2 characters are
  // kept.
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// A whole number of at most `highest`, or kNoValue.
unsigned NumberOf(const std::wstring& text, unsigned highest) {
  const std::wstring digits = Trimmed(text);
  // Five digits at most keep the sum below from overflowing. Length counts, not value: "000050" is
  // refused although it means 50.
  if (digits.empty() || digits.size() > 5) return kNoValue;
  unsigned value = 0;
  for (wchar_t digit : digits) {
    if (!std::iswdigit(digit)) return kNoValue;
    value = value * 10 + static_cast<unsigned>(digit - L'0');
  }
  return value <= highest ? value : kNoValue;
}

// What a field whose value was not read shows: "not read (no answer)".
std::wstring NotRead(const quendal::UnreadFields& unread, quendal::SettingKey key) {
  // The plain words stand in when m_unread gives no reason. ReadFields compares a field with this
  // same text to see that nobody typed in it, so showing and reading must both build it here.
  return quendal::NotReadText(unread, quendal::SettingField(key)).value_or(L"not read");
}

// One numeric field: its control, the setting behind it, its name in refusals and the largest
// number accepted. ShowValues and ReadFields both loop over the table below, so a row added there
// is shown and read alike.
struct LevelField {
  int id;
  SettingKind kind;
  const wchar_t* name;
  std::uint8_t highest;
};
constexpr LevelField kLevelFields[] = {
    {IDC_MAX_LEVEL, SettingKind::kMaxLevel, L"maximum level", kHighestLevel},
    {IDC_MIN_LEVEL, SettingKind::kMinLevel, L"minimum level", kHighestLevel},
    {IDC_POWER_ON_LEVEL, SettingKind::kPowerOnLevel, L"power-on level", kHighestLevelOrMask},
    {IDC_FAILURE_LEVEL, SettingKind::kSystemFailureLevel, L"system failure level", kHighestLevelOrMask},
};
}  // namespace

BEGIN_MESSAGE_MAP(CGearSettingsDlg, CDialogEx)
  ON_BN_CLICKED(IDC_APPLY, &CGearSettingsDlg::OnBnClickedApply)
  ON_BN_CLICKED(IDC_COLOUR_TEST, &CGearSettingsDlg::OnBnClickedColourTest)
  ON_MESSAGE(WM_SETTINGS_WORK_POSTED, &CGearSettingsDlg::OnWorkPosted)
END_MESSAGE_MAP()

CGearSettingsDlg::CGearSettingsDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                                   const quendal::SettingsReadResult& read, const quendal::ColourReadResult& colour,
                                   CWnd* pParent)
    : CDialogEx(IDD_GEAR_SETTINGS, pParent),
      m_values(read.values),
      m_colour(colour.colour),
      m_colourNow(colour.actual),
      m_bus(bus),
      m_shortAddress(shortAddress),
      m_gearName(std::move(gearName)),
      m_physicalMinimum(read.physicalMinimum),
      m_unread(read.unread),
      m_worker(WM_SETTINGS_WORK_POSTED) {}

BOOL CGearSettingsDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText((std::wstring(kCaption) + L" " + std::to_wstring(m_shortAddress)).c_str());
  SetDlgItemText(IDC_SETTINGS_GEAR, m_gearName.c_str());
  // The position in the list is later taken as the value, so both combo boxes must keep the order
  // of insertion; a sorting style would put "10" before "2".
  for (unsigned step = 0; step < kFadeSteps; ++step) {
    const std::wstring time = std::to_wstring(step) + L": " + quendal::FadeTimeText(step);
    ::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(time.c_str()));
    // Fade rate has no 0, so its list is one behind: position 0 is rate 1 and position 14 is rate
    // 15.
    if (step < kFirstFadeRate) continue;
    const std::wstring rate = std::to_wstring(step) + L": " + quendal::FadeRateText(step);
    ::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
  }
  // The list offers just this one choice; a level is typed into the box.
  for (int scene = 0; scene < kSceneCount; ++scene) {
    ::SendDlgItemMessageW(m_hWnd, IDC_SCENE_FIRST + scene, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNotInScene));
  }
  // The pointer from c_str() belongs to a temporary string that lives until the end of this call,
  // so it must not be moved into a variable first.
  SetDlgItemText(IDC_PHYSICAL_MIN, m_physicalMinimum
                                       ? (L"The gear's physical minimum: " + std::to_wstring(*m_physicalMinimum)).c_str()
                                       : L"The gear's physical minimum: not known");
  // One limit alone is not enough: the range text needs both, and without both the kelvin field
  // and the test stay disabled.
  const bool tunable = m_colour && m_colour->physicalCoolest && m_colour->physicalWarmest;
  SetDlgItemText(IDC_COLOUR_LIMITS,
                 tunable ? (L"From " + std::to_wstring(quendal::MirekToKelvin(*m_colour->physicalWarmest)) + L" K to " +
                            std::to_wstring(quendal::MirekToKelvin(*m_colour->physicalCoolest)) + L" K")
                               .c_str()
                         : kNoColourText);
  GetDlgItem(IDC_COLOUR_KELVIN)->EnableWindow(tunable);
  GetDlgItem(IDC_COLOUR_TEST)->EnableWindow(tunable);
  // Comes after the lists are filled, since a combo box cannot select an entry it does not have
  // yet.
  ShowValues();
  return TRUE;
}

// The base class is not called, as it would close the dialog. Both ways of closing end with
// IDCANCEL, so the result code does not tell a caller whether anything was written.
void CGearSettingsDlg::OnOK() { OnBnClickedApply(); }

void CGearSettingsDlg::OnCancel() {
  // The writing is never cut off halfway: it stops after its frame, then the dialog closes.
  if (m_worker.IsRunning()) {
    // The closing step in StartWork looks at this flag and ends the dialog. Closing right here
    // would destroy m_worker and the controls while the work still refers to them.
    m_bCloseWhenDone = true;
    m_worker.RequestCancel();
    return;
  }
  CDialogEx::OnCancel();
}

void CGearSettingsDlg::OnBnClickedApply() {
  // Enter arrives here through OnOK even while the Apply button is disabled, so the button's state
  // alone does not prevent a second start.
  if (m_worker.IsRunning()) return;
  GearSettingValues wanted;
  std::optional<unsigned> kelvin;
  if (!ReadFields(wanted, kelvin)) return;
  const std::wstring refusal = quendal::OutOfLimits(wanted, kelvin, Limits());
  if (!refusal.empty()) {
    MessageBox((refusal + kRefusedTail).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  quendal::ColourSettings colour;
  // Compared in mirek, the unit the gear stores, because the field shows a rounded conversion.
  // 4000 K is 250 mirek, so with 250 stored nothing is asked; with no stored value known, a typed
  // one always counts as a change.
  const bool colourAsked = kelvin && m_colour && quendal::KelvinToMirek(*kelvin) != m_colour->powerOn;
  if (colourAsked) colour.powerOn = static_cast<std::uint16_t>(quendal::KelvinToMirek(*kelvin));
  // The values are captured by copy, so typing in the fields while the work runs does not change
  // what is written.
  StartWork(L"Writing", [this, bus = m_bus, address = m_shortAddress, wanted, colour,
                         colourAsked](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    // Ties the write to the thread's own cancel flag, so that a cancel asked for in OnCancel can
    // reach it between frames.
    control.cancel = &thread.CancelFlag();
    const quendal::SettingsWriteResult written = quendal::WriteGearSettings(bus, address, wanted, control);
    std::optional<quendal::ColourWriteResult> coloured;
    // After a cancel or a lost link no more frames are started. Any other end, even with settings
    // the gear did not take, still lets the colour be written.
    if (colourAsked && written.end != quendal::WorkEnd::kCancelled && written.end != quendal::WorkEnd::kLinkFailed) {
      coloured = quendal::WriteGearColour(bus, address, colour, std::nullopt, control);
    }
    // Runs later through OnWorkPosted, not on the worker thread, which is why it may touch the
    // members and the controls.
    return [this, written, coloured] {
      for (const quendal::SettingChange& change : written.changes) {
        // A change without a value read back leaves the old one standing. What is taken over here
        // is the base for the next Apply, so it is not sent again.
        if (change.after) quendal::SettingOf(m_values, change.key) = change.after;
      }
      if (coloured && m_colour) {
        for (const quendal::ColourChange& change : coloured->changes) {
          if (change.name == "powerOn" && change.after) m_colour->powerOn = change.after;
        }
      }
      // Fills all fields anew, so a typed value the gear did not take gives way to the one it
      // holds.
      ShowValues();
      SetStatus(quendal::ApplySummary(written, coloured ? &*coloured : nullptr));
      if (written.end == quendal::WorkEnd::kLinkFailed) {
        MessageBox(quendal::FailureText(written).c_str(), kCaption, MB_OK | MB_ICONERROR);
      }
    };
  });
}

void CGearSettingsDlg::OnBnClickedColourTest() {
  if (m_worker.IsRunning()) return;
  GearSettingValues ignored;
  std::optional<unsigned> kelvin;
  // ReadFields goes through the whole dialog, so a mistyped level stops the test too; of its
  // results only the kelvin is used.
  if (!ReadFields(ignored, kelvin)) return;
  // The 0 only fills the argument when nothing was typed; the test of kelvin below then decides,
  // and the refusal made from 0 is not shown.
  const std::wstring refusal = quendal::OutOfLimits({}, kelvin.value_or(0), Limits());
  if (!kelvin || !refusal.empty()) {
    MessageBox(((kelvin ? refusal : std::wstring(L"Please type a colour temperature in kelvin")) + kRefusedTail).c_str(),
               kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  const auto mirek = static_cast<std::uint16_t>(quendal::KelvinToMirek(*kelvin));
  StartWork(L"Testing the colour", [this, bus = m_bus, address = m_shortAddress,
                                    mirek](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    // The empty settings ask for nothing to be stored; mirek is passed apart from them as the
    // colour to show now.
    const quendal::ColourWriteResult shown = quendal::WriteGearColour(bus, address, {}, mirek, control);
    return [this, shown, mirek] {
      if (shown.end == quendal::WorkEnd::kDone) {
        // The gear holds mirek: the kelvin it shows, rounded, may differ from those typed.
        m_colourNow = mirek;
        SetStatus(L"The gear shows " + std::to_wstring(quendal::MirekToKelvin(mirek)) + L" K now (" +
                  std::to_wstring(mirek) + L" mirek), until its level changes; nothing is stored until Apply.");
      } else {
        SetStatus(L"The colour could not be shown: " + quendal::FailureText(shown));
      }
    };
  });
}

LRESULT CGearSettingsDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

void CGearSettingsDlg::StartWork(const std::wstring& title, CWorkerThread::Work work) {
  // Wraps the work so that its own closing step runs inside a common one, which first enables the
  // buttons again.
  m_worker.Start(this, [this, work = std::move(work)](CWorkerThread& thread) -> CWorkerThread::Step {
    CWorkerThread::Step shown = work(thread);
    return [this, shown = std::move(shown)] {
      EnableButtons(false);
      if (m_bCloseWhenDone) {
        EndDialog(IDCANCEL);
        return;
      }
      if (shown) shown();
    };
  });
  // The closing step can only run once control is back in the message loop, so it cannot enable
  // the buttons before they are disabled here.
  SetStatus(title + L"...");
  EnableButtons(true);
}

// Despite the name, true disables: `working` says that work has begun. The test button also stays
// disabled for gear without both colour limits.
void CGearSettingsDlg::EnableButtons(bool working) {
  const bool tunable = m_colour && m_colour->physicalCoolest && m_colour->physicalWarmest;
  GetDlgItem(IDC_APPLY)->EnableWindow(!working);
  GetDlgItem(IDC_COLOUR_TEST)->EnableWindow(!working && tunable);
}

// Puts only the differences from m_values into `wanted`; what stays empty there is not to be
// written. On false it may be partly filled and must be thrown away.
bool CGearSettingsDlg::ReadFields(GearSettingValues& wanted, std::optional<unsigned>& kelvin) {
  auto refuse = [&](const std::wstring& text) {
    MessageBox((text + kRefusedTail).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_MAX_LEVEL));
    return false;
  };
  for (const LevelField& field : kLevelFields) {
    std::wstring text = FieldText(m_hWnd, field.id);
    const bool read = quendal::SettingOf(m_values, {field.kind}).has_value();
    // Applies only to a value that was not read: blank or the untouched "not read" text means no
    // wish. A field whose value was read is refused when emptied.
    if (!read && (Trimmed(text).empty() || text == NotRead(m_unread, {field.kind}))) continue;
    const unsigned value = NumberOf(text, field.highest);
    if (value == kNoValue) {
      return refuse(L"The " + std::wstring(field.name) + L" must be a number from 0 to " +
                    std::to_wstring(field.highest) + L"; \"" + text + L"\" is not");
    }
    const auto level = static_cast<std::uint8_t>(value);
    // An unread setting is an empty optional, which differs from any number, so a level typed
    // there is always wanted.
    if (quendal::SettingOf(m_values, {field.kind}) != level) quendal::SettingOf(wanted, {field.kind}) = level;
  }
  const int fadeTime = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_GETCURSEL, 0, 0));
  const int fadeRate = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_GETCURSEL, 0, 0));
  // No selection gives -1 and asks for nothing, which is also how an unread fade time stays alone.
  if (fadeTime >= 0 && m_values.fadeTime != fadeTime) wanted.fadeTime = static_cast<std::uint8_t>(fadeTime);
  if (fadeRate >= 0 && m_values.fadeRate != fadeRate + kFirstFadeRate) {
    wanted.fadeRate = static_cast<std::uint8_t>(fadeRate + kFirstFadeRate);
  }
  for (int scene = 0; scene < kSceneCount; ++scene) {
    std::wstring text = FieldText(m_hWnd, IDC_SCENE_FIRST + scene);
    text = Trimmed(text);
    const quendal::SettingKey key{SettingKind::kScene, static_cast<unsigned>(scene)};
    if (!m_values.scenes[static_cast<std::size_t>(scene)] && (text.empty() || text == NotRead(m_unread, key))) {
      continue;
    }
    // Emptying a scene whose level was read takes the gear out of it, just like choosing "not in
    // scene".
    std::uint8_t level = quendal::kSceneNotSet;
    if (!text.empty() && text != kNotInScene) {
      const unsigned value = NumberOf(text, kHighestLevel);
      if (value == kNoValue) {
        return refuse(L"Scene " + std::to_wstring(scene) + L" must be a level from 0 to 254, or \"" + kNotInScene +
                      L"\"; \"" + text + L"\" is not");
      }
      level = static_cast<std::uint8_t>(value);
    }
    if (m_values.scenes[static_cast<std::size_t>(scene)] != level) wanted.scenes[static_cast<std::size_t>(scene)] = level;
  }
  // OnInitDialog disables this field for gear without colour limits; kelvin then stays empty and
  // no colour is written.
  if (::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_COLOUR_KELVIN))) {
    std::wstring text = FieldText(m_hWnd, IDC_COLOUR_KELVIN);
    // A blank field means no wish about the colour; it does not erase the stored one.
    if (!Trimmed(text).empty()) {
      const unsigned value = NumberOf(text, 99999);
      if (value == kNoValue) return refuse(L"The colour temperature must be a number of kelvin; \"" + text + L"\" is not");
      kelvin = value;
    }
  }
  return true;
}

void CGearSettingsDlg::ShowValues() {
  for (const LevelField& field : kLevelFields) {
    const auto& value = quendal::SettingOf(m_values, {field.kind});
    SetDlgItemText(field.id, value ? std::to_wstring(*value).c_str() : NotRead(m_unread, {field.kind}).c_str());
  }
  ::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_SETCURSEL, m_values.fadeTime ? *m_values.fadeTime : -1, 0);
  ::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_SETCURSEL,
                        m_values.fadeRate ? static_cast<WPARAM>(*m_values.fadeRate - kFirstFadeRate) : -1, 0);
  for (int scene = 0; scene < kSceneCount; ++scene) {
    const auto& value = m_values.scenes[static_cast<std::size_t>(scene)];
    const quendal::SettingKey key{SettingKind::kScene, static_cast<unsigned>(scene)};
    SetDlgItemText(IDC_SCENE_FIRST + scene, !value                              ? NotRead(m_unread, key).c_str()
                                            : *value == quendal::kSceneNotSet ? kNotInScene
                                                                              : std::to_wstring(*value).c_str());
  }
  // The mask stands for no particular colour, so converting it would show a meaningless number of
  // kelvin; the field stays empty instead.
  const bool stored = m_colour && m_colour->powerOn && *m_colour->powerOn != quendal::kColourMask;
  SetDlgItemText(IDC_COLOUR_KELVIN, stored ? std::to_wstring(quendal::MirekToKelvin(*m_colour->powerOn)).c_str() : L"");
}

void CGearSettingsDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_SETTINGS_STATUS, text.c_str()); }

quendal::SettingLimits CGearSettingsDlg::Limits() const {
  quendal::SettingLimits limits;
  limits.physicalMinimum = m_physicalMinimum;
  // This is the maximum the gear holds now; a newly typed one travels in `wanted`.
  limits.maxLevel = m_values.maxLevel;
  if (m_colour) {
    limits.coolestMirek = m_colour->physicalCoolest;
    limits.warmestMirek = m_colour->physicalWarmest;
  }
  return limits;
}
