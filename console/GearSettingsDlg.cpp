/*
 * Two dialogs that show and change what one DALI gear stores: its levels, fades, scenes and
 * power-on colour temperature in the first, its colours of several types in the second. A button
 * handler checks the typed fields against the values held, then gives m_worker copies of what is
 * wanted. The work talks to the bus and returns a step, which OnWorkPosted runs to take the values
 * read back into m_values, m_colour or m_read and refill the fields. No work starts while other
 * work runs, and a step asks m_close whether the dialog is to close before it shows its result.
 */
#include "GearSettingsDlg.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <tuple>
#include <utility>

#include <commdlg.h>

#include "SystemLibrary.h"
#include "resource.h"

using quendal::GearSettingsWanted;
using quendal::SettingKind;

namespace {
// Given to m_worker in the constructor and mapped to OnWorkPosted below; both must name the same
// message, or finished work would not be shown.
constexpr UINT WM_SETTINGS_WORK_POSTED = WM_APP + 2;
constexpr const wchar_t* kCaption = L"Settings of gear";
constexpr const wchar_t* kNotInScene = L"not in scene";
constexpr const wchar_t* kNoColourText = L"This gear has no colour temperature.";
constexpr const wchar_t* kRefusedTail = L".\r\n\r\nNothing was sent to the gear.";
constexpr unsigned kFadeSteps = 16;  // fade time 0 to 15, fade rate 1 to 15
constexpr std::uint8_t kHighestLevelOrMask = 255;
constexpr std::uint8_t kHighestLevel = 254;
constexpr std::uint8_t kFirstFadeRate = 1;
// Counted from the resource ids, which must run without a gap, since scene n is reached as
// IDC_SCENE_FIRST + n.
constexpr int kSceneCount = IDC_SCENE_LAST - IDC_SCENE_FIRST + 1;
// Lies above the 99999 that five digits can give, so NumberOf can return it without meeting a real
// number.
constexpr unsigned kNoValue = 0xFFFFFFFF;

// Gives at most 63 characters, as the buffer keeps one for the end; longer text is cut. The buffer
// starts zeroed, so a control that cannot be read gives an empty string.
std::wstring FieldText(HWND dialog, int id) {
  wchar_t text[64] = {};
  ::GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
  return text;
}

// Takes off spaces and tabs only. For "  85 " the first kept character is at 2 and the last at 3,
// so 3 - 2 + 1 = 2 characters remain. Text of blanks alone leaves by the early return, as it has
// no first character to count from.
std::wstring Trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// A whole number of at most `highest`, or kNoValue.
unsigned NumberOf(const std::wstring& text, unsigned highest) {
  const std::wstring digits = Trimmed(text);
  // Five digits at most keep the sum below 100000, so it cannot overflow before it is compared
  // with `highest`. Leading zeros count as digits: "0254" is 254, but "000254" is refused.
  if (digits.empty() || digits.size() > 5) return kNoValue;
  unsigned value = 0;
  for (wchar_t digit : digits) {
    // A sign, a decimal point or a blank between digits ends here, so "-1" and "25 4" give
    // kNoValue rather than part of a number.
    if (!std::iswdigit(digit)) return kNoValue;
    value = value * 10 + static_cast<unsigned>(digit - L'0');
  }
  return value <= highest ? value : kNoValue;
}

// What a field whose value was not read shows: "not read (no answer)".
// What a setting's field shows when it was not read.
std::wstring NotRead(const quendal::Reading<std::uint8_t>& setting) {
  // ReadFields compares a field's text with this result to recognise an untouched field, so it and
  // ShowValues must both take the words from here.
  return setting.NotAsked() ? L"not read" : quendal::NotReadText(setting);
}

// One level field: `highest` bounds what may be typed, `name` goes into the refusal, and `kind`
// finds the setting both among the values held and among those wanted.
struct LevelField {
  int id;
  SettingKind kind;
  const wchar_t* name;
  std::uint8_t highest;
};
// ReadFields and ShowValues both walk this table, so a level added here is read, checked and shown
// alike. Power-on and system failure level take 255 (MASK) as well, while maximum and minimum stop
// at 254.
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
  ON_BN_CLICKED(IDC_COLOURS, &CGearSettingsDlg::OnBnClickedColours)
  ON_MESSAGE(WM_SETTINGS_WORK_POSTED, &CGearSettingsDlg::OnWorkPosted)
END_MESSAGE_MAP()

CGearSettingsDlg::CGearSettingsDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                                   const quendal::SettingsReadResult& read, const quendal::ColourReadResult& colour,
                                   CWnd* pParent)
    : CDialogEx(IDD_GEAR_SETTINGS, pParent),
      m_values(read.values),
      m_colour(colour.colour),
      m_colourNow(colour.actual.Known()),
      m_bus(bus),
      m_shortAddress(shortAddress),
      m_gearName(std::move(gearName)),
      m_physicalMinimum(read.physicalMinimum),
      m_worker(WM_SETTINGS_WORK_POSTED) {}

// Fills the boxes before it calls ShowValues, which selects fade items by position and would find
// none in an empty box. Nothing is read from the bus here: the values came with the constructor.
BOOL CGearSettingsDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText((std::wstring(kCaption) + L" " + std::to_wstring(m_shortAddress)).c_str());
  SetDlgItemText(IDC_SETTINGS_GEAR, m_gearName.c_str());
  // An item's position is the fade time itself, but the fade rate less one, because rate 0 gets no
  // item: rate 7 is item 6. ReadFields and ShowValues count on this, so the items must stay in the
  // order they are added.
  for (unsigned step = 0; step < kFadeSteps; ++step) {
    const std::wstring time = std::to_wstring(step) + L": " + quendal::FadeTimeText(step);
    ::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(time.c_str()));
    if (step < kFirstFadeRate) continue;
    const std::wstring rate = std::to_wstring(step) + L": " + quendal::FadeRateText(step);
    ::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
  }
  // The list offers only the words for being out of the scene. A level is typed into the box
  // instead, and ReadFields tells the two apart by this text.
  for (int scene = 0; scene < kSceneCount; ++scene) {
    ::SendDlgItemMessageW(m_hWnd, IDC_SCENE_FIRST + scene, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNotInScene));
  }
  // The strings made here live until the end of the whole call, so c_str() stays valid while the
  // control takes its text.
  SetDlgItemText(IDC_PHYSICAL_MIN, m_physicalMinimum.HasValue()
                                       ? (L"The gear's physical minimum: " + std::to_wstring(m_physicalMinimum.value())).c_str()
                                       : L"The gear's physical minimum: not known");
  ShowColourLimits();
  ShowValues();
  return TRUE;
}

// Enter applies and leaves the dialog open: the base class's OnOK, which would close it, is not
// called.
void CGearSettingsDlg::OnOK() { OnBnClickedApply(); }

void CGearSettingsDlg::OnCancel() {
  // The writing is never cut off halfway: it stops after its frame, then the dialog closes.
  if (m_close.Request(m_worker) == CCloseAfterWork::Answer::kCloseNow) CDialogEx::OnCancel();
}

// Works in two halves: the checks here on the window's thread, the writing on the worker's, whose
// returned step brings the result back. A refusal ends it before the work is started.
void CGearSettingsDlg::OnBnClickedApply() {
  // OnOK calls this directly, so the disabled Apply button alone would not keep a second work from
  // starting.
  if (m_worker.IsRunning()) return;
  GearSettingsWanted wanted;
  std::optional<unsigned> kelvin;
  if (!ReadFields(wanted, kelvin)) return;
  // `wanted` holds only what differs from the values held, so OutOfLimits gets the maximum level
  // last read and the gear's physical limits beside it.
  const std::wstring refusal = quendal::OutOfLimits(wanted, kelvin, Limits());
  if (!refusal.empty()) {
    MessageBox((refusal + kRefusedTail).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  quendal::ColourWanted colour;
  // Compared in mirek, the unit the gear stores: a power-on colour of 250 mirek shows as 4000 K,
  // and 4000 K left in the field turns back into 250, so no colour is asked for. When the stored
  // colour has no value, a typed one counts as asked.
  const bool colourAsked = kelvin && m_colour &&
                           !(m_colour->powerOn.HasValue() && quendal::KelvinToMirek(*kelvin) == m_colour->powerOn.value());
  if (colourAsked) colour.powerOn = static_cast<std::uint16_t>(quendal::KelvinToMirek(*kelvin));
  // The work gets copies of all it needs, since it runs on another thread while the fields stay
  // open to typing. It uses `this` for nothing but the step it returns.
  StartWork(L"Writing", [this, bus = m_bus, address = m_shortAddress, wanted, colour,
                         colourAsked](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    const quendal::SettingsWriteResult written = quendal::WriteGearSettings(bus, address, wanted, control);
    std::optional<quendal::ColourWriteResult> coloured;
    // The colour follows only when the writing of the settings was neither cancelled nor ended by
    // a failed link; otherwise `coloured` stays empty and ApplySummary gets a null pointer for it.
    if (colourAsked && written.end != quendal::WorkEnd::kCancelled && written.end != quendal::WorkEnd::kLinkFailed) {
      coloured = quendal::WriteGearColour(bus, address, colour, std::nullopt, control);
    }
    return [this, written, coloured] {
      for (const quendal::SettingChange& change : written.changes) {
        // Only a value read back replaces the one held. A change whose reading failed keeps the
        // older value, and the next Apply compares with that.
        if (change.after.IsRead()) quendal::SettingOf(m_values, change.key) = change.after;
      }
      if (coloured && m_colour) {
        for (const quendal::ColourChange& change : coloured->changes) {
          // The power-on colour is the only stored colour this dialog has a field for.
          if (change.name == "powerOn" && change.after.IsRead()) m_colour->powerOn = change.after;
        }
      }
      // Must come after the values are taken over: the fields then show what the gear is known to
      // hold rather than what was typed, so a value that was refused or altered is seen at once.
      ShowValues();
      SetStatus(quendal::ApplySummary(written, coloured ? &*coloured : nullptr));
      if (written.end == quendal::WorkEnd::kLinkFailed) {
        MessageBox(quendal::FailureText(written).c_str(), kCaption, MB_OK | MB_ICONERROR);
      }
    };
  });
}

// Shows the typed colour on the gear without storing it: WriteGearColour gets an empty set of
// stored colours and, apart from it, the mirek to show now.
void CGearSettingsDlg::OnBnClickedColourTest() {
  if (m_worker.IsRunning()) return;
  // ReadFields goes through the whole dialog, so a level that is no number stops the colour test
  // too. The settings it gathers are dropped.
  GearSettingsWanted ignored;
  std::optional<unsigned> kelvin;
  if (!ReadFields(ignored, kelvin)) return;
  // With no settings wanted, only the colour temperature is checked. The 0 used for a blank field
  // never reaches the user as a refusal, because the test on `kelvin` below chooses the request to
  // type one.
  const std::wstring refusal = quendal::OutOfLimits({}, kelvin.value_or(0), Limits());
  if (!kelvin || !refusal.empty()) {
    MessageBox(((kelvin ? refusal : std::wstring(L"Please type a colour temperature in kelvin")) + kRefusedTail).c_str(),
               kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // Kelvin and mirek do not map one to one: 3000 K is 333 mirek, and 333 mirek is 3003 K. The
  // status text below therefore works from the mirek sent.
  const auto mirek = static_cast<std::uint16_t>(quendal::KelvinToMirek(*kelvin));
  StartWork(L"Testing the colour", [this, bus = m_bus, address = m_shortAddress,
                                    mirek](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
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

// Both limits must be known before the field and the test button are enabled. Mirek runs against
// kelvin, so the warmest limit, the larger mirek, gives the lower end: 500 and 200 mirek read
// "From 2000 K to 5000 K".
void CGearSettingsDlg::ShowColourLimits() {
  const bool tunable = m_colour && m_colour->physicalCoolest.HasValue() && m_colour->physicalWarmest.HasValue();
  SetDlgItemText(IDC_COLOUR_LIMITS,
                 tunable ? (L"From " + std::to_wstring(quendal::MirekToKelvin(m_colour->physicalWarmest.value())) + L" K to " +
                            std::to_wstring(quendal::MirekToKelvin(m_colour->physicalCoolest.value())) + L" K")
                               .c_str()
                         : kNoColourText);
  // ReadFields asks whether this field is enabled and skips it when not, so this line also decides
  // whether Apply can send a colour.
  GetDlgItem(IDC_COLOUR_KELVIN)->EnableWindow(tunable);
  GetDlgItem(IDC_COLOUR_TEST)->EnableWindow(tunable);
}

// The colour dialog starts work of its own on the same bus, so it must not open while this
// dialog's work runs. Its object outlives its window, which is why m_read can still be asked after
// DoModal.
void CGearSettingsDlg::OnBnClickedColours() {
  if (m_worker.IsRunning()) return;
  CGearColourDlg colours(m_bus, m_shortAddress, m_gearName, this);
  colours.DoModal();
  // Tc's physical limits, as the colour dialog read or wrote them last.
  if (colours.m_read && m_colour) {
    // Each limit is taken only when the colour dialog has a value for it, so a failed reading
    // there does not wipe out one known here.
    if (colours.m_read->physicalCoolest.HasValue()) m_colour->physicalCoolest = colours.m_read->physicalCoolest.value();
    if (colours.m_read->physicalWarmest.HasValue()) m_colour->physicalWarmest = colours.m_read->physicalWarmest.value();
    ShowColourLimits();
  }
  // The colour temperature stored with power on, as the colour dialog left it.
  if (colours.m_read && colours.m_read->powerOn.IsRead() && m_colour) {
    // A reading that failed does not get this far; the older value then stays.
    const quendal::Reading<quendal::Colour>& powerOn = colours.m_read->powerOn;
    // None stored, or a power-on colour of another type, is no colour temperature: the kelvin field goes blank.
    m_colour->powerOn = powerOn.HasValue() && powerOn.value().type == quendal::ColourType::kColourTemperature
                            ? quendal::Reading<std::uint16_t>(powerOn.value().values[0])
                            : quendal::Reading<std::uint16_t>::NotSet();
    // Refills the fields from the held values, so that the next Apply compares with what the
    // colour dialog left. Text typed but not applied is replaced.
    ShowValues();
  }
}

// The worker's message arrives on the window's thread, and RunPosted runs the step there, where
// controls may be touched.
LRESULT CGearSettingsDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

// Wraps the work so that each result passes the same gate: buttons back, then closing if that was
// asked for, then the result. A work may return an empty step, which shows nothing.
void CGearSettingsDlg::StartWork(const std::wstring& title, CWorkerThread::Work work) {
  m_worker.Start(this, [this, work = std::move(work)](CWorkerThread& thread) -> CWorkerThread::Step {
    CWorkerThread::Step shown = work(thread);
    return [this, shown = std::move(shown)] {
      EnableButtons(false);
      // When the dialog closes here the result is dropped: showing it would reach for controls of
      // a window that is going away.
      if (m_close.EndIfAsked(*this)) return;
      if (shown) shown();
    };
  });
  // The step waits until the window handles the worker's message, so it cannot run before these
  // two lines and have its own text overwritten by them.
  SetStatus(title + L"...");
  EnableButtons(true);
}

// Takes the state from its caller instead of asking m_worker. The Colours button stays enabled;
// its handler itself turns away a click during work.
void CGearSettingsDlg::EnableButtons(bool working) {
  // The same condition as in ShowColourLimits. The two must agree, or the end of a work would
  // enable the colour test for a gear without a known range.
  const bool tunable = m_colour && m_colour->physicalCoolest.HasValue() && m_colour->physicalWarmest.HasValue();
  GetDlgItem(IDC_APPLY)->EnableWindow(!working);
  GetDlgItem(IDC_COLOUR_TEST)->EnableWindow(!working && tunable);
}

// Collects only what differs from the values held; a setting left alone stays unset in `wanted`.
// Returns false once the user has been told of the first bad field, and the callers then drop
// whatever was gathered.
bool CGearSettingsDlg::ReadFields(GearSettingsWanted& wanted, std::optional<unsigned>& kelvin) {
  auto refuse = [&](const std::wstring& text) {
    MessageBox((text + kRefusedTail).c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_MAX_LEVEL));
    return false;
  };
  for (const LevelField& field : kLevelFields) {
    std::wstring text = FieldText(m_hWnd, field.id);
    const quendal::Reading<std::uint8_t>& held = quendal::SettingOf(m_values, {field.kind});
    // A setting that was not read is left alone while its field is blank or still shows the "not
    // read" words; a number typed over them is taken. For a setting that was read, a blank field
    // goes on to NumberOf and is refused.
    if (held.IsNotRead() && (Trimmed(text).empty() || text == NotRead(held))) continue;
    const unsigned value = NumberOf(text, field.highest);
    if (value == kNoValue) {
      return refuse(L"The " + std::wstring(field.name) + L" must be a number from 0 to " +
                    std::to_wstring(field.highest) + L"; \"" + text + L"\" is not");
    }
    const auto level = static_cast<std::uint8_t>(value);
    if (held != level) quendal::SettingOf(wanted, {field.kind}) = level;
  }
  // CB_GETCURSEL gives -1 when nothing is selected, as ShowValues leaves the box for a fade value
  // that was not read. The tests for >= 0 below then leave the setting alone.
  const int fadeTime = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_GETCURSEL, 0, 0));
  const int fadeRate = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_GETCURSEL, 0, 0));
  if (fadeTime >= 0 && m_values.fadeTime != static_cast<std::uint8_t>(fadeTime)) {
    wanted.fadeTime = static_cast<std::uint8_t>(fadeTime);
  }
  // Adds back the rate the list leaves out: item 6 is rate 7.
  if (fadeRate >= 0 && m_values.fadeRate != static_cast<std::uint8_t>(fadeRate + kFirstFadeRate)) {
    wanted.fadeRate = static_cast<std::uint8_t>(fadeRate + kFirstFadeRate);
  }
  for (int scene = 0; scene < kSceneCount; ++scene) {
    std::wstring text = FieldText(m_hWnd, IDC_SCENE_FIRST + scene);
    text = Trimmed(text);
    const quendal::Reading<std::uint8_t>& held = m_values.scenes[static_cast<std::size_t>(scene)];
    if (held.IsNotRead() && (text.empty() || text == NotRead(held))) continue;
    // Starts as "not set", the wish to have the gear out of the scene. Blank text or the list's
    // words leave it so, and a number replaces it. A blank field thus removes a scene that was
    // read, while one that was not read has been passed over above.
    auto level = quendal::Wanted<std::uint8_t>::NotSet();
    if (!text.empty() && text != kNotInScene) {
      // Scenes stop at 254: 255 is refused, as being out of the scene has words of its own.
      const unsigned value = NumberOf(text, kHighestLevel);
      if (value == kNoValue) {
        return refuse(L"Scene " + std::to_wstring(scene) + L" must be a level from 0 to 254, or \"" + kNotInScene +
                      L"\"; \"" + text + L"\" is not");
      }
      level = static_cast<std::uint8_t>(value);
    }
    // Asked for both cases, a level and no scene, so that what the gear holds already is not sent
    // again.
    if (!level.HeldBy(held)) wanted.scenes[static_cast<std::size_t>(scene)] = level;
  }
  // The field is disabled for a gear without a known colour range. Blank text leaves `kelvin`
  // empty, which Apply takes as no colour asked for and the colour test answers with a request to
  // type one.
  if (::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_COLOUR_KELVIN))) {
    std::wstring text = FieldText(m_hWnd, IDC_COLOUR_KELVIN);
    if (!Trimmed(text).empty()) {
      const unsigned value = NumberOf(text, 99999);
      if (value == kNoValue) return refuse(L"The colour temperature must be a number of kelvin; \"" + text + L"\" is not");
      kelvin = value;
    }
  }
  return true;
}

// Puts the held values into the fields, over anything typed there.
void CGearSettingsDlg::ShowValues() {
  for (const LevelField& field : kLevelFields) {
    const auto& value = quendal::SettingOf(m_values, {field.kind});
    SetDlgItemText(field.id, value.HasValue() ? std::to_wstring(value.value()).c_str() : NotRead(value).c_str());
  }
  // A fade value without a reading selects item -1, which clears the box. Rate 7 selects item 6,
  // since the list starts at rate 1.
  const auto& fadeTime = m_values.fadeTime;
  const auto& fadeRate = m_values.fadeRate;
  ::SendDlgItemMessageW(m_hWnd, IDC_FADE_TIME, CB_SETCURSEL, fadeTime.HasValue() ? fadeTime.value() : -1, 0);
  ::SendDlgItemMessageW(m_hWnd, IDC_FADE_RATE, CB_SETCURSEL,
                        fadeRate.HasValue() ? static_cast<WPARAM>(fadeRate.value() - kFirstFadeRate) : -1, 0);
  for (int scene = 0; scene < kSceneCount; ++scene) {
    // A scene has three states: not read, read as out of the scene, and a level. value() is
    // reached only for the last.
    const auto& value = m_values.scenes[static_cast<std::size_t>(scene)];
    SetDlgItemText(IDC_SCENE_FIRST + scene, value.IsNotRead() ? NotRead(value).c_str()
                                            : value.IsNotSet() ? kNotInScene
                                                               : std::to_wstring(value.value()).c_str());
  }
  // A blank field stands both for no stored colour temperature and for one not read; ReadFields
  // takes either as nothing asked for.
  const bool stored = m_colour && m_colour->powerOn.HasValue();
  SetDlgItemText(IDC_COLOUR_KELVIN, stored ? std::to_wstring(quendal::MirekToKelvin(m_colour->powerOn.value())).c_str() : L"");
}

void CGearSettingsDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_SETTINGS_STATUS, text.c_str()); }

// A limit that is not known stays an empty optional. maxLevel is the one last read from the gear;
// a newly typed one reaches OutOfLimits through `wanted`.
quendal::SettingLimits CGearSettingsDlg::Limits() const {
  quendal::SettingLimits limits;
  limits.physicalMinimum = m_physicalMinimum.Known();
  limits.maxLevel = m_values.maxLevel.Known();
  if (m_colour) {
    limits.coolestMirek = m_colour->physicalCoolest.Known();
    limits.warmestMirek = m_colour->physicalWarmest.Known();
  }
  return limits;
}

// ---------------------------------------------------------------------------
// The colour of every type.

namespace {
// Must be the message given to m_worker in the constructor below, or no read or write would reach
// OnWorkPosted.
constexpr UINT WM_COLOUR_WORK_POSTED = WM_APP + 5;
constexpr const wchar_t* kColourCaption = L"Colour of gear";
constexpr const wchar_t* kColourReadingTitle = L"Reading the colour";
constexpr const wchar_t* kColourClosingText =
    L"Closing: the work stops after its current frame and leaves the bus clean, then the dialog closes.";
constexpr const wchar_t* kColourCloseQuestion =
    L"The gear's colour is being read or written. Stop after the current frame (the bus is left clean) and close?";
constexpr const wchar_t* kCommonDialogsLibrary = L"comdlg32.dll";
// Looked up by name at run time; when it is not found, the picker gives no colour.
constexpr const char* kChooseColourFunction = "ChooseColorW";
// The resource needs this many labels and edit fields with consecutive ids, as slot n is reached
// by adding n to the first id.
constexpr int kValueSlots = static_cast<int>(quendal::kMaxPrimaries) + 1;  // six levels and RGBWAF's control byte
constexpr unsigned kHighestPrimaryLevel = 0xFFFE;  // 0xFFFF is MASK
constexpr unsigned kHighestRgbwafLevel = 254;
constexpr unsigned kHighestControlByte = 255;
constexpr unsigned kHighestKelvin = 99999;
constexpr int kTextMost = 64;
constexpr int kCoordinateDecimals = 4;
// Item n of the target box carries name n, and the same number is compared with the Target values,
// so the order must match Target and the count kFixedTargets. The scenes follow, scene 5 being
// item 8.
constexpr const wchar_t* kWhereNames[] = {L"Now (activate)", L"Power-on colour", L"System-failure colour"};
constexpr int kFixedTargets = 3;
// In channel order: a gear with three channels uses Red, Green and Blue, so the order must be that
// of a colour's values.
constexpr const wchar_t* kRgbwafLabels[quendal::kMaxPrimaries] = {L"Red", L"Green", L"Blue", L"White", L"Amber", L"Freecolour"};
// The lowest colour temperature a physical limit takes: below it lies more than 65534 mirek.
constexpr unsigned kLowestLimitKelvin = 16;
// Matched against the name of each change WriteGearColours reports, to tell the coolest limit from
// the warmest.
constexpr const char* kPhysicalCoolestName = "physicalCoolest";
constexpr const wchar_t* kPhysicalCoolestWords = L"Physical coolest limit";
constexpr const wchar_t* kPhysicalWarmestWords = L"Physical warmest limit";
// ShowPhysicalLimits shows and hides these together, so a control added to that group belongs here
// as well.
constexpr int kPhysicalLimitControls[] = {IDC_COLOUR_PHYSICAL_TITLE, IDC_COLOUR_PHYSICAL_COOLEST_LABEL,
                                          IDC_COLOUR_PHYSICAL_COOLEST, IDC_COLOUR_PHYSICAL_WARMEST_LABEL,
                                          IDC_COLOUR_PHYSICAL_WARMEST, IDC_COLOUR_PHYSICAL_SET};

struct TypeChoice {
  quendal::ColourType type;
  const wchar_t* name;
};
// The order of the type box. ShowRead adds those the gear has and selects the first; ShowTarget
// then moves to the type of the colour held, if there is one.
constexpr TypeChoice kTypeChoices[] = {
    {quendal::ColourType::kXy, L"xy"},
    {quendal::ColourType::kColourTemperature, L"Colour temperature"},
    {quendal::ColourType::kPrimary, L"Primary N"},
    {quendal::ColourType::kRgbwaf, L"RGBWAF"},
};

// Primary N and RGBWAF are told by a count, where 0 means the gear lacks the type.
bool HasType(const quendal::ColourFeatures& features, quendal::ColourType type) {
  switch (type) {
    case quendal::ColourType::kXy: return features.xy;
    case quendal::ColourType::kColourTemperature: return features.colourTemperature;
    case quendal::ColourType::kPrimary: return features.primaries > 0;
    case quendal::ColourType::kRgbwaf: return features.rgbwafChannels > 0;
    case quendal::ColourType::kNone: break;
  }
  return false;
}

// The words follow a name and a colon in the status line, so they start in lower case and end
// without a full stop.
std::wstring OutcomeWords(quendal::SettingOutcome outcome) {
  switch (outcome) {
    case quendal::SettingOutcome::kUnchanged: return L"the gear held it already";
    case quendal::SettingOutcome::kWritten: return L"set and read back";
    case quendal::SettingOutcome::kClipped: return L"set, but the gear holds another value";
    case quendal::SettingOutcome::kRefused: return L"refused";
    case quendal::SettingOutcome::kNotDone: return L"not done";
  }
  return {};
}

// A decimal from 0 up to (not including) 1, as typed: "0.3127".
std::optional<double> CoordinateOf(const std::wstring& text) {
  const std::wstring typed = Trimmed(text);
  if (typed.empty()) return std::nullopt;
  wchar_t* end = nullptr;
  // Reads the decimal mark of the C locale, the same one swprintf uses when the fields are filled,
  // so text written by this dialog reads back.
  const double value = std::wcstod(typed.c_str(), &end);
  // The whole text must be used up, so "0.3x" is refused. The range test is a negation because a
  // NaN fails both comparisons and must be refused too. "0.9999" passes, "1" does not.
  if (end != typed.c_str() + typed.size() || !(value >= 0 && value < 1)) return std::nullopt;
  return value;
}

// "not read (no answer)".
std::wstring NotReadWords(const std::string& why) { return L"not read (" + std::wstring(why.begin(), why.end()) + L")"; }

}  // namespace

BEGIN_MESSAGE_MAP(CGearColourDlg, CDialogEx)
  ON_BN_CLICKED(IDC_COLOUR_SET, &CGearColourDlg::OnBnClickedSet)
  ON_BN_CLICKED(IDC_COLOUR_PICK, &CGearColourDlg::OnBnClickedPick)
  ON_BN_CLICKED(IDC_COLOUR_REFRESH, &CGearColourDlg::OnBnClickedRefresh)
  ON_BN_CLICKED(IDC_COLOUR_PHYSICAL_SET, &CGearColourDlg::OnBnClickedSetPhysicalLimits)
  ON_CBN_SELCHANGE(IDC_COLOUR_WHERE, &CGearColourDlg::OnCbnSelchangeWhere)
  ON_CBN_SELCHANGE(IDC_COLOUR_TYPE, &CGearColourDlg::OnCbnSelchangeType)
  ON_MESSAGE(WM_COLOUR_WORK_POSTED, &CGearColourDlg::OnWorkPosted)
END_MESSAGE_MAP()

CGearColourDlg::CGearColourDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                               CWnd* pParent)
    : CDialogEx(IDD_GEAR_COLOUR, pParent),
      m_bus(bus),
      m_shortAddress(shortAddress),
      m_gearName(std::move(gearName)),
      m_worker(WM_COLOUR_WORK_POSTED) {
  // The system's colour dialog, from the system folder when first used: the
  // console's start-up imports none of comdlg32.
  m_chooseColour = [](HWND owner, COLORREF initial) -> std::optional<COLORREF> {
    using ChooseColourFunction = BOOL(WINAPI*)(LPCHOOSECOLORW);
    // Looked up once and kept for later calls. A function that is not found gives no colour, just
    // as when the user cancels.
    static const auto choose = quendal::SystemFunction<ChooseColourFunction>(kCommonDialogsLibrary, kChooseColourFunction);
    if (!choose) return std::nullopt;
    // Static, so the custom colours the user mixes last from one opening to the next; ChooseColorW
    // needs room for 16.
    static COLORREF custom[16] = {};
    CHOOSECOLORW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.rgbResult = initial;
    dialog.lpCustColors = custom;
    // CC_RGBINIT makes the dialog start at rgbResult; without it `initial` would be ignored.
    // CC_FULLOPEN opens the custom colour part at once.
    dialog.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!choose(&dialog)) return std::nullopt;
    return dialog.rgbResult;
  };
}

CGearColourDlg::~CGearColourDlg() = default;

// Sets up an empty dialog, then starts the first read. Until that has ended there is no type to
// choose, so the value fields and physical limits are hidden and Set is disabled.
BOOL CGearColourDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText((std::wstring(kColourCaption) + L" " + std::to_wstring(m_shortAddress)).c_str());
  SetDlgItemText(IDC_COLOUR_GEAR, m_gearName.c_str());
  for (const wchar_t* name : kWhereNames) {
    ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_WHERE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  // Added right after the fixed targets, so that an item's number less kFixedTargets is its scene.
  for (unsigned scene = 0; scene < quendal::kSceneCount; ++scene) {
    const std::wstring name = L"Scene " + std::to_wstring(scene) + L" colour";
    ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_WHERE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_WHERE, CB_SETCURSEL, static_cast<WPARAM>(Target::kPowerOn), 0);
  for (int slot = 0; slot < kValueSlots; ++slot) {
    ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_VALUE_FIRST + slot, EM_LIMITTEXT, kTextMost, 0);
  }
  for (int id : {IDC_COLOUR_PHYSICAL_COOLEST, IDC_COLOUR_PHYSICAL_WARMEST}) {
    ::SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kTextMost, 0);
  }
  // The type box is still empty, so the type is kNone and all value slots are hidden.
  ShowFields(std::nullopt);
  ShowPhysicalLimits();
  StartRead({});
  return TRUE;
}

void CGearColourDlg::OnOK() {
  // Enter in a physical limit's field sets the limits, not a colour.
  const HWND focus = ::GetFocus();
  // Without the test on `focus`, no focus at all and a control that does not exist would both be
  // null and compare equal.
  if (focus && (focus == ::GetDlgItem(m_hWnd, IDC_COLOUR_PHYSICAL_COOLEST) ||
                focus == ::GetDlgItem(m_hWnd, IDC_COLOUR_PHYSICAL_WARMEST))) {
    OnBnClickedSetPhysicalLimits();
    return;
  }
  // Neither way closes the dialog, as the base class's OnOK is not called.
  OnBnClickedSet();
}

void CGearColourDlg::OnCancel() {
  // The work is never cut off halfway: asked first, then stopped after its frame, and the dialog closes.
  const auto confirm = [this] {
    return MessageBox(kColourCloseQuestion, kColourCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  // Only kCloseNow reaches the base class. After kAfterWork the dialog stays until the work's step
  // calls EndWork, which finds the request and closes it.
  switch (m_close.Request(m_worker, confirm)) {
    case CCloseAfterWork::Answer::kCloseNow: CDialogEx::OnCancel(); return;
    case CCloseAfterWork::Answer::kAfterWork: SetStatus(kColourClosingText); return;
    case CCloseAfterWork::Answer::kKeepOpen: return;
  }
}

LRESULT CGearColourDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

// The steps of this dialog call this before anything else. True means the dialog is closing, and
// the step must return without touching a control. EnableButtons asks m_worker itself, so the
// worker must already count as idle while its step runs.
bool CGearColourDlg::EndWork() {
  if (m_close.EndIfAsked(*this)) return true;
  EnableButtons();
  return false;
}

void CGearColourDlg::OnBnClickedRefresh() {
  if (m_worker.IsRunning()) return;
  StartRead({});
}

// `before` is put ahead of the final status text, so that a message can outlast the read that
// follows it. It is copied into the work, as the caller's string is gone by then.
void CGearColourDlg::StartRead(std::wstring before) {
  m_worker.Start(this, [this, bus = m_bus, address = m_shortAddress, before = std::move(before)](CWorkerThread& thread)
                           -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    // Reads the features, limits and colours in one go, so a later change of target or type needs
    // no bus and works from m_read.
    const quendal::ColoursReadResult read = quendal::ReadGearColours(bus, address, control);
    return [this, read, before] { ShowRead(read, before); };
  });
  // Must come after Start: EnableButtons asks m_worker whether it runs, and would leave the
  // buttons enabled if asked earlier.
  SetStatus(std::wstring(kColourReadingTitle) + L"...");
  EnableButtons();
}

void CGearColourDlg::ShowRead(const quendal::ColoursReadResult& read, const std::wstring& before) {
  if (EndWork()) return;
  // A read that stopped early is not taken over: m_read and the fields stay as they were before
  // it.
  if (read.end != quendal::WorkEnd::kDone) {
    SetStatus(before + L"Reading stopped: " + quendal::FailureText(read) + L".");
    return;
  }
  m_read = read;
  std::wstring words;
  if (!read.features.HasValue()) {
    // No answer to the features' query is what a gear without colour gives, and what a lost answer gives.
    words = read.features.why() != quendal::kUnreadNotAsked
                ? L"Colour types " + NotReadWords(read.features.why()) +
                      L": the gear has no colour control (device type 8), or its answer was lost."
                : L"This gear has no colour control (device type 8).";
  } else {
    const quendal::ColourFeatures& features = read.features.value();
    words = L"Colour types: " + quendal::ColourFeatureWords(features) + L".";
    if (features.colourTemperature) {
      auto kelvin = [&](const quendal::Reading<std::uint16_t>& mirek) {
        return mirek.HasValue() ? std::to_wstring(quendal::MirekToKelvin(mirek.value())) + L" K" : NotReadWords(mirek.why());
      };
      words += L" Colour temperature from " + kelvin(read.warmest) + L" to " + kelvin(read.coolest) + L" (physically " +
               kelvin(read.physicalWarmest) + L" to " + kelvin(read.physicalCoolest) + L").";
    }
    if (features.xy) {
      // This only chooses the words. OnBnClickedPick does the clipping, with ColourGamut of the
      // same primaries.
      words += quendal::GamutFromPrimaries(read.primaries) ? L" The picker keeps to the triangle of its primaries."
                                                           : L" Its primaries are not known: the picker keeps to the spectrum locus.";
    }
  }
  SetDlgItemText(IDC_COLOUR_FEATURES, words.c_str());
  ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_RESETCONTENT, 0, 0);
  if (read.features.HasValue()) {
    // The box was emptied just before, so a second read does not double the types. Each item
    // carries its type as item data because positions depend on what the gear has: for one with
    // colour temperature alone, that is item 0.
    for (const TypeChoice& choice : kTypeChoices) {
      if (!HasType(read.features.value(), choice.type)) continue;
      const auto item = ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.name));
      ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_SETITEMDATA, static_cast<WPARAM>(item),
                            static_cast<LPARAM>(choice.type));
    }
    ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_SETCURSEL, 0, 0);
  }
  // Must come after the type box is filled: ShowTarget looks for the held colour's type among its
  // items and then fills the fields.
  ShowTarget();
  ShowPhysicalLimits();
  SetStatus(before + (read.features.HasValue() ? L"Read." : L""));
  EnableButtons();
}

// A limit that was not read is shown as a blank field, which PhysicalLimitsOfFields takes as one
// to leave alone. Without colour temperature the controls are hidden and their texts cleared.
void CGearColourDlg::ShowPhysicalLimits() {
  const bool shown = m_read && m_read->features.HasValue() && m_read->features.value().colourTemperature;
  for (int id : kPhysicalLimitControls) ::ShowWindow(::GetDlgItem(m_hWnd, id), shown ? SW_SHOW : SW_HIDE);
  auto kelvin = [](const quendal::Reading<std::uint16_t>& mirek) {
    return mirek.HasValue() ? std::to_wstring(quendal::MirekToKelvin(mirek.value())) : std::wstring();
  };
  SetDlgItemText(IDC_COLOUR_PHYSICAL_COOLEST, shown ? kelvin(m_read->physicalCoolest).c_str() : L"");
  SetDlgItemText(IDC_COLOUR_PHYSICAL_WARMEST, shown ? kelvin(m_read->physicalWarmest).c_str() : L"");
}

// Gives the place inside m_read itself, so that the step of a write can store through it what was
// read back. Null before the first read and when nothing is selected: -1 - 3 = -4 is no scene.
// Item 8 gives scene 8 - 3 = 5.
quendal::Reading<quendal::Colour>* CGearColourDlg::HeldAt(int where) {
  if (!m_read) return nullptr;
  switch (where) {
    case static_cast<int>(Target::kNow): return &m_read->actual;
    case static_cast<int>(Target::kPowerOn): return &m_read->powerOn;
    case static_cast<int>(Target::kSystemFailure): return &m_read->systemFailure;
    default: break;
  }
  const int scene = where - kFixedTargets;
  if (scene < 0 || scene >= static_cast<int>(quendal::kSceneCount)) return nullptr;
  return &m_read->scenes[static_cast<std::size_t>(scene)];
}

int CGearColourDlg::ChosenWhere() const {
  return static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_WHERE, CB_GETCURSEL, 0, 0));
}

// The type comes from the item's data, not from its position. An empty or unselected box gives a
// negative item, hence kNone, for which nothing is shown or set.
quendal::ColourType CGearColourDlg::ChosenType() const {
  const auto item = ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_GETCURSEL, 0, 0);
  if (item < 0) return quendal::ColourType::kNone;
  return static_cast<quendal::ColourType>(::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_GETITEMDATA, static_cast<WPARAM>(item), 0));
}

void CGearColourDlg::OnCbnSelchangeWhere() { ShowTarget(); }
// A type chosen by hand keeps the target. The fields fill only when the colour held there is of
// that type and go blank otherwise, so numbers of one type are not carried over to another.
void CGearColourDlg::OnCbnSelchangeType() { ShowFields(HeldOfChosenType(HeldAt(ChosenWhere()))); }

// What a colour's values mean depends on its type (a coordinate, a mirek, a level), so a held
// colour of another type must not reach ShowFields.
std::optional<quendal::Colour> CGearColourDlg::HeldOfChosenType(const quendal::Reading<quendal::Colour>* held) const {
  if (!held || !held->HasValue() || held->value().type != ChosenType()) return std::nullopt;
  return held->value();
}

// Runs when the target changes and after a read or write. It goes by m_read alone and sends
// nothing.
void CGearColourDlg::ShowTarget() {
  const int where = ChosenWhere();
  const quendal::Reading<quendal::Colour>* held = HeldAt(where);
  std::wstring words = L"The gear holds: ";
  // Must be tested first: the last branch uses the features to word the colour and would have
  // none. Without them the line stays empty.
  if (!m_read || !m_read->features.HasValue()) {
    words.clear();
  } else if (!held) {
    words += L"not read";
  } else if (held->IsNotRead()) {
    words += NotReadWords(held->why());
  } else {
    words += held->HasValue() ? quendal::ColourWords(held->value(), m_read->features.value()) : std::wstring(L"not set");
  }
  SetDlgItemText(IDC_COLOUR_HELD, words.c_str());
  // The type box follows the colour held there, where it is one of the gear's.
  if (held && held->HasValue()) {
    // When the held type is not among the items, the selection stays as it is and HeldOfChosenType
    // gives nothing, so the fields are left blank.
    const int count = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_GETCOUNT, 0, 0));
    for (int item = 0; item < count; ++item) {
      if (static_cast<quendal::ColourType>(::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_GETITEMDATA, item, 0)) ==
          held->value().type) {
        ::SendDlgItemMessageW(m_hWnd, IDC_COLOUR_TYPE, CB_SETCURSEL, item, 0);
      }
    }
  }
  ShowFields(HeldOfChosenType(held));
}

// The labels decide how many slots are visible, the values what stands in them. Without `from`
// there are fewer values than labels, and the remaining fields are blank.
void CGearColourDlg::ShowFields(const std::optional<quendal::Colour>& from) {
  const quendal::ColourType type = ChosenType();
  const quendal::ColourFeatures features =
      m_read && m_read->features.HasValue() ? m_read->features.value() : quendal::ColourFeatures{};
  std::vector<std::wstring> labels, values;
  switch (type) {
    case quendal::ColourType::kXy:
      labels = {L"x (0 to 1):", L"y (0 to 1):"};
      if (from) {
        for (int n = 0; n < 2; ++n) {
          wchar_t text[32];
          // Turns the stored number into a fraction with CoordinateValue; ColourOfFields goes the
          // other way with ColourCoordinate.
          std::swprintf(text, std::size(text), L"%.*f", kCoordinateDecimals, quendal::CoordinateValue(from->values[static_cast<std::size_t>(n)]));
          values.push_back(text);
        }
      }
      break;
    case quendal::ColourType::kColourTemperature:
      labels = {L"Kelvin:"};
      if (from) values = {std::to_wstring(quendal::MirekToKelvin(from->values[0]))};
      break;
    case quendal::ColourType::kPrimary:
      for (unsigned n = 0; n < features.primaries; ++n) {
        labels.push_back(L"Primary " + std::to_wstring(n) + L" (0 to " + std::to_wstring(kHighestPrimaryLevel) + L"):");
        if (from) values.push_back(std::to_wstring(from->values[n]));
      }
      break;
    case quendal::ColourType::kRgbwaf:
      for (unsigned n = 0; n < features.rgbwafChannels; ++n) {
        labels.push_back(std::wstring(kRgbwafLabels[n]) + L" (0 to " + std::to_wstring(kHighestRgbwafLevel) + L"):");
        if (from) values.push_back(std::to_wstring(from->values[n]));
      }
      labels.push_back(L"Control byte:");
      // Fills up the channel slots with blanks when no colour is held, so that the control byte
      // lands in its own slot: three channels make four labels, so three values come first and the
      // control byte is at index 3.
      values.resize(labels.size() - 1);
      values.push_back(from ? std::to_wstring(from->control) : L"0");
      break;
    case quendal::ColourType::kNone:
      break;
  }
  // Walks all slots, not just those in use, so that labels and numbers of the type shown before
  // are cleared and hidden.
  for (int slot = 0; slot < kValueSlots; ++slot) {
    const bool shown = static_cast<std::size_t>(slot) < labels.size();
    const auto at = static_cast<std::size_t>(slot);
    SetDlgItemText(IDC_COLOUR_LABEL_FIRST + slot, shown ? labels[at].c_str() : L"");
    SetDlgItemText(IDC_COLOUR_VALUE_FIRST + slot, shown && at < values.size() ? values[at].c_str() : L"");
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_COLOUR_LABEL_FIRST + slot), shown ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_COLOUR_VALUE_FIRST + slot), shown ? SW_SHOW : SW_HIDE);
  }
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_COLOUR_PICK), type == quendal::ColourType::kXy ? SW_SHOW : SW_HIDE);
  // The chosen type may have changed, and Set and Pick depend on it.
  EnableButtons();
}

// Works the state out from m_worker, m_read and the type box, so it must run after a change to one
// of them. The physical limits go by the gear's features, not by the chosen type.
void CGearColourDlg::EnableButtons() {
  const bool working = m_worker.IsRunning();
  const bool any = m_read && m_read->features.HasValue() && ChosenType() != quendal::ColourType::kNone;
  GetDlgItem(IDC_COLOUR_SET)->EnableWindow(!working && any);
  GetDlgItem(IDC_COLOUR_PICK)->EnableWindow(!working && any);
  GetDlgItem(IDC_COLOUR_REFRESH)->EnableWindow(!working);
  const bool temperature = m_read && m_read->features.HasValue() && m_read->features.value().colourTemperature;
  GetDlgItem(IDC_COLOUR_PHYSICAL_SET)->EnableWindow(!working && temperature);
}

void CGearColourDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_COLOUR_STATUS, text.c_str()); }

void CGearColourDlg::OnBnClickedPick() {
  if (m_worker.IsRunning() || !m_read || ChosenType() != quendal::ColourType::kXy) return;
  // The picker starts at the coordinates typed, where they are some.
  COLORREF initial = RGB(255, 255, 255);
  const auto x = CoordinateOf(FieldText(m_hWnd, IDC_COLOUR_VALUE_FIRST));
  const auto y = CoordinateOf(FieldText(m_hWnd, IDC_COLOUR_VALUE_FIRST + 1));
  // One coordinate alone gives no colour, so the picker then starts at white.
  if (x && y) {
    const auto rgb = quendal::SrgbOfChromaticity({*x, *y});
    initial = RGB(rgb[0], rgb[1], rgb[2]);
  }
  const std::optional<COLORREF> chosen = m_chooseColour ? m_chooseColour(m_hWnd, initial) : std::nullopt;
  if (!chosen) return;
  const auto point = quendal::ChromaticityOfSrgb(GetRValue(*chosen), GetGValue(*chosen), GetBValue(*chosen));
  // For black X + Y + Z is 0, and x = X / (X + Y + Z) has no value; the fields keep what they
  // held.
  if (!point) {
    SetStatus(L"Black has no colour coordinates: choose a colour with some light in it.");
    return;
  }
  // Puts the point within the gear's gamut and only fills the fields; nothing is sent until Set.
  // Comparing the clipped point with the chosen one decides which words the status gets.
  const quendal::Chromaticity clipped = quendal::ClipToGamut(*point, quendal::ColourGamut(m_read->primaries));
  wchar_t text[32];
  std::swprintf(text, std::size(text), L"%.*f", kCoordinateDecimals, clipped.x);
  SetDlgItemText(IDC_COLOUR_VALUE_FIRST, text);
  std::swprintf(text, std::size(text), L"%.*f", kCoordinateDecimals, clipped.y);
  SetDlgItemText(IDC_COLOUR_VALUE_FIRST + 1, text);
  SetStatus(clipped == *point ? L"The chosen colour's coordinates are in the fields; Set writes them."
                              : L"The chosen colour lies outside what the gear can make: the nearest it can make is in the "
                                L"fields; Set writes them.");
}

// The caller must have checked that m_read and its features hold values, as OnBnClickedSet does;
// they are used here without a test. An empty result means nothing is to be sent, and for a bad
// field the user has been told why.
std::optional<quendal::Colour> CGearColourDlg::ColourOfFields() {
  auto refuse = [&](const std::wstring& text) -> std::optional<quendal::Colour> {
    MessageBox((text + kRefusedTail).c_str(), kColourCaption, MB_OK | MB_ICONINFORMATION);
    return std::nullopt;
  };
  const quendal::ColourType type = ChosenType();
  const quendal::ColourFeatures& features = m_read->features.value();
  quendal::Colour colour;
  colour.type = type;
  // Shows the refusal itself and returns false, so its callers only return nullopt; a refusal of
  // their own would put up a second box.
  auto number = [&](int slot, unsigned highest, const std::wstring& name, std::uint16_t& into) {
    const std::wstring text = FieldText(m_hWnd, IDC_COLOUR_VALUE_FIRST + slot);
    const unsigned value = NumberOf(text, highest);
    if (value == kNoValue) {
      refuse(L"The " + name + L" must be a number from 0 to " + std::to_wstring(highest) + L"; \"" + text + L"\" is not");
      return false;
    }
    into = static_cast<std::uint16_t>(value);
    return true;
  };
  switch (type) {
    case quendal::ColourType::kXy:
      for (int n = 0; n < 2; ++n) {
        const std::wstring text = FieldText(m_hWnd, IDC_COLOUR_VALUE_FIRST + n);
        const auto value = CoordinateOf(text);
        if (!value) return refuse(std::wstring(n == 0 ? L"x" : L"y") + L" must be a number from 0 to below 1; \"" + text + L"\" is not");
        colour.values[static_cast<std::size_t>(n)] = quendal::ColourCoordinate(*value);
      }
      break;
    case quendal::ColourType::kColourTemperature: {
      std::uint16_t kelvin = 0;
      if (!number(0, kHighestKelvin, L"colour temperature", kelvin)) return std::nullopt;
      const unsigned mirek = quendal::KelvinToMirek(kelvin);
      const quendal::Reading<std::uint16_t>& coolest = m_read->physicalCoolest;
      const quendal::Reading<std::uint16_t>& warmest = m_read->physicalWarmest;
      // Checked only when both limits are known. Cooler means fewer mirek: with limits of 200 and
      // 500, a typed 8000 K gives 125, lies below the coolest and is refused, and the text names
      // the range as 2000 K to 5000 K.
      if (coolest.HasValue() && warmest.HasValue() && (mirek < coolest.value() || mirek > warmest.value())) {
        return refuse(L"The colour temperature must lie from " + std::to_wstring(quendal::MirekToKelvin(warmest.value())) +
                      L" K to " + std::to_wstring(quendal::MirekToKelvin(coolest.value())) +
                      L" K (the gear's physical limits); " + std::to_wstring(kelvin) + L" K does not");
      }
      colour = quendal::Colour::Temperature(static_cast<std::uint16_t>(mirek));
      break;
    }
    case quendal::ColourType::kPrimary:
      // Reads as many slots as ShowFields labelled for this type; the two loops must go by the
      // same count.
      for (unsigned n = 0; n < features.primaries; ++n) {
        if (!number(static_cast<int>(n), kHighestPrimaryLevel, L"level of primary " + std::to_wstring(n), colour.values[n])) {
          return std::nullopt;
        }
      }
      break;
    case quendal::ColourType::kRgbwaf: {
      for (unsigned n = 0; n < features.rgbwafChannels; ++n) {
        // Put in lower case for use within the sentence: "The red level must be a number from 0 to
        // 254".
        std::wstring name = kRgbwafLabels[n];
        name[0] = static_cast<wchar_t>(std::towlower(name[0]));
        if (!number(static_cast<int>(n), kHighestRgbwafLevel, name + L" level", colour.values[n])) return std::nullopt;
      }
      std::uint16_t control = 0;
      // The control byte is in the slot right after the last channel, slot 3 for three channels,
      // where ShowFields put it.
      if (!number(static_cast<int>(features.rgbwafChannels), kHighestControlByte, L"control byte", control)) return std::nullopt;
      colour.control = static_cast<std::uint8_t>(control);
      break;
    }
    case quendal::ColourType::kNone:
      return std::nullopt;
  }
  return colour;
}

// One click writes one target. The result comes back through m_read into the held line and the
// fields.
void CGearColourDlg::OnBnClickedSet() {
  if (m_worker.IsRunning() || !m_read || !m_read->features.HasValue()) return;
  const int where = ChosenWhere();
  const quendal::Reading<quendal::Colour>* held = HeldAt(where);
  if (!held) return;
  // A colour not read is written only when asked for, never on a guess; one held already is not sent again.
  const std::optional<quendal::Colour> colour = ColourOfFields();
  if (!colour) return;
  // Now is left out of this shortcut: activating is sent even when the colour equals the one last
  // read. A target whose colour was not read has nothing to compare with and is written.
  if (held->HasValue() && quendal::SameColour(held->value(), *colour, m_read->features.value()) &&
      where != static_cast<int>(Target::kNow)) {
    SetStatus(L"The gear holds that colour already: nothing was sent.");
    return;
  }
  // Only the chosen target is set below; the others stay unset in `wanted`, which asks for no
  // change to them.
  quendal::ColoursWanted wanted;
  if (where == static_cast<int>(Target::kNow)) {
    wanted.activate = *colour;
  } else if (where == static_cast<int>(Target::kPowerOn)) {
    wanted.powerOn = *colour;
  } else if (where == static_cast<int>(Target::kSystemFailure)) {
    wanted.systemFailure = *colour;
  } else {
    wanted.scenes[static_cast<std::size_t>(where - kFixedTargets)] = *colour;
  }
  // Copied for the step, which words the values read back by the features they were checked
  // against.
  const quendal::ColourFeatures features = m_read->features.value();
  m_worker.Start(this, [this, bus = m_bus, address = m_shortAddress, wanted, where, features](CWorkerThread& thread)
                           -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    const quendal::ColoursWriteResult written = quendal::WriteGearColours(bus, address, wanted, control);
    return [this, written, where, features] {
      if (EndWork()) return;
      std::wstring text;
      for (const quendal::ColoursChange& change : written.changes) {
        // Uses the target captured at the click. The box can still be changed during the work, so
        // asking it now could name another one.
        std::wstring name = where < kFixedTargets ? std::wstring(kWhereNames[where])
                                                  : L"Scene " + std::to_wstring(where - kFixedTargets) + L" colour";
        text += name + L": " + OutcomeWords(change.outcome);
        if (change.after.IsRead()) {
          text += L" (the gear holds " +
                  (change.after.HasValue() ? quendal::ColourWords(change.after.value(), features) : std::wstring(L"not set")) +
                  L")";
        }
        text += L". ";
        // Storing the value in m_read is what lets ShowTarget and the next Set see the gear's new
        // colour. A failed reading leaves the older value in place.
        if (quendal::Reading<quendal::Colour>* held = HeldAt(where); held && change.after.IsRead()) *held = change.after;
      }
      if (written.end != quendal::WorkEnd::kDone && written.end != quendal::WorkEnd::kUnverified) {
        text += quendal::FailureText(written) + L".";
      }
      SetStatus(text);
      // Must come after the changes are in m_read. It shows the target selected now, which may no
      // longer be the one written.
      ShowTarget();
      if (written.end == quendal::WorkEnd::kLinkFailed) {
        MessageBox(quendal::FailureText(written).c_str(), kColourCaption, MB_OK | MB_ICONERROR);
      }
    };
  });
  SetStatus(L"Writing...");
  EnableButtons();
}

// Needs m_read, which the caller checks. Puts the changed limits into `wanted`, or returns false
// once the user has been told why they cannot be set.
bool CGearColourDlg::PhysicalLimitsOfFields(quendal::ColoursWanted& wanted) {
  auto refuse = [&](const std::wstring& text) {
    MessageBox((text + kRefusedTail).c_str(), kColourCaption, MB_OK | MB_ICONINFORMATION);
    return false;
  };
  // `read` and `typed` are kept apart because a blank field is not written, yet its read value
  // still counts when one limit is checked against the other.
  struct Limit {
    int id;
    const wchar_t* words;
    std::optional<std::uint16_t> read;   // none: not read
    std::optional<std::uint16_t> typed;  // mirek; none: left blank
  };
  Limit limits[] = {{IDC_COLOUR_PHYSICAL_COOLEST, kPhysicalCoolestWords, m_read->physicalCoolest.Known(), std::nullopt},
                    {IDC_COLOUR_PHYSICAL_WARMEST, kPhysicalWarmestWords, m_read->physicalWarmest.Known(), std::nullopt}};
  for (Limit& limit : limits) {
    const std::wstring text = Trimmed(FieldText(m_hWnd, limit.id));
    if (text.empty()) continue;  // a limit not read and left blank is left alone
    const unsigned kelvin = NumberOf(text, kHighestKelvin);
    // Text that is no number becomes 0 mirek, which must lie below kFirstMirek for the range test
    // to refuse it with the same words.
    const unsigned mirek = kelvin == kNoValue ? 0 : quendal::KelvinToMirek(kelvin);
    // The bounds are in mirek, the words in kelvin: 16 K is 62500 mirek, while 15 K would be more
    // than 66000, which 16 bits cannot hold. The cast below relies on this test.
    if (mirek < quendal::kFirstMirek || mirek > quendal::kLastColourValue) {
      return refuse(std::wstring(limit.words) + L" must be a colour temperature from " + std::to_wstring(kLowestLimitKelvin) +
                    L" K to " + std::to_wstring(kHighestKelvin) + L" K; \"" + text + L"\" is not");
    }
    limit.typed = static_cast<std::uint16_t>(mirek);
  }
  Limit& coolest = limits[0];
  Limit& warmest = limits[1];
  // What the gear would hold afterwards: the typed value, else the one read, else nothing known.
  const std::optional<std::uint16_t> coolestThen = coolest.typed ? coolest.typed : coolest.read;
  const std::optional<std::uint16_t> warmestThen = warmest.typed ? warmest.typed : warmest.read;
  // Each limit is checked against the other as the gear will hold it; one not known is never guessed.
  for (const auto& [typed, other, otherWords] :
       {std::tuple{&coolest, &warmest, kPhysicalWarmestWords}, std::tuple{&warmest, &coolest, kPhysicalCoolestWords}}) {
    // A typed limit equal to the one read changes nothing and passes. A changed one is refused
    // while the other is neither typed nor read.
    if (typed->typed && typed->typed != typed->read && !other->typed && !other->read) {
      return refuse(std::wstring(otherWords) + L" was not read, so the one typed cannot be checked against it: type both");
    }
  }
  // In mirek the coolest limit is the smaller number. A coolest of 2000 K (500 mirek) with a
  // warmest of 2500 K (400) is refused; equal limits pass.
  if (coolestThen && warmestThen && *coolestThen > *warmestThen) {
    return refuse(L"The physical coolest limit (" + std::to_wstring(quendal::MirekToKelvin(*coolestThen)) +
                  L" K) must not be warmer than the physical warmest limit (" +
                  std::to_wstring(quendal::MirekToKelvin(*warmestThen)) + L" K)");
  }
  // A limit left blank is left alone.
  if (coolest.typed && coolest.typed != coolest.read) wanted.physicalCoolest = *coolest.typed;
  // A limit the gear holds already is not put in `wanted`. One that was not read counts as
  // different from whatever is typed.
  if (warmest.typed && warmest.typed != warmest.read) wanted.physicalWarmest = *warmest.typed;
  return true;
}

void CGearColourDlg::OnBnClickedSetPhysicalLimits() {
  if (m_worker.IsRunning() || !m_read || !m_read->features.HasValue() || !m_read->features.value().colourTemperature) return;
  quendal::ColoursWanted wanted;
  if (!PhysicalLimitsOfFields(wanted)) return;
  // Ends here when both limits are blank or as held, before a work is started.
  if (wanted.physicalCoolest.Leaves() && wanted.physicalWarmest.Leaves()) {
    SetStatus(L"The gear holds those physical limits already: nothing was sent.");
    return;
  }
  m_worker.Start(this, [this, bus = m_bus, address = m_shortAddress, wanted](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    const quendal::ColoursWriteResult written = quendal::WriteGearColours(bus, address, wanted, control);
    return [this, written] {
      if (EndWork()) return;
      std::wstring text;
      for (const quendal::ColoursChange& change : written.changes) {
        // A change under another name is taken for the warmest limit, which holds because `wanted`
        // sets nothing but these two.
        const bool coolest = change.name == kPhysicalCoolestName;
        text += std::wstring(coolest ? kPhysicalCoolestWords : kPhysicalWarmestWords) + L": " + OutcomeWords(change.outcome);
        if (change.outcome == quendal::SettingOutcome::kRefused && !change.why.empty()) text += L" (" + change.why + L")";
        if (change.after.HasValue()) {
          // A limit comes back as a colour whose first value is the mirek. It goes into m_read, by
          // which ColourOfFields checks the next colour temperature.
          text += L" (the gear holds " + std::to_wstring(quendal::MirekToKelvin(change.after.value().values[0])) + L" K)";
          (coolest ? m_read->physicalCoolest : m_read->physicalWarmest) = change.after.value().values[0];
        }
        text += L". ";
      }
      if (written.end != quendal::WorkEnd::kDone && written.end != quendal::WorkEnd::kUnverified) {
        text += quendal::FailureText(written) + L".";
      }
      SetStatus(text);
      // Refills both fields from m_read, so a limit the gear altered is shown as it is held. The
      // readings must be stored first, as the loop above does.
      ShowPhysicalLimits();
      if (written.end == quendal::WorkEnd::kLinkFailed) {
        MessageBox(quendal::FailureText(written).c_str(), kColourCaption, MB_OK | MB_ICONERROR);
      }
    };
  });
  SetStatus(L"Writing the physical limits...");
  EnableButtons();
}
