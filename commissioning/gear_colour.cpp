// Tunable white: colour temperature of device type 8 gear.
#include "gear_colour.h"

#include <algorithm>

#include "commissioning_frames.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;

namespace {

using work::Session;

// Mirek and kelvin are each a million divided by the other.
inline constexpr unsigned kMirekKelvinProduct = 1000000;
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr std::uint8_t kLowByte = 0xFF;

unsigned Reciprocal(unsigned value) { return value == 0 ? 0 : (kMirekKelvinProduct + value / 2) / value; }


std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> kBitsPerByte); }
std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & kLowByte); }

// The frames of one extended command to one gear: ENABLE DEVICE TYPE 8, then the command.
std::optional<FrameResult> Extended(Session& session, std::uint8_t shortAddress, std::uint8_t opcode) {
  if (!session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeColour))) return std::nullopt;
  return session.Send(MakeShortCommandFrame(shortAddress, opcode));
}

// An extended command sent twice. Most gear take ENABLE DEVICE TYPE 8 once,
// then the command twice back to back (a frame between the halves breaks the
// pair for them); others want the enable before each frame.
enum class PairForm { kEnableOnce, kEnableBeforeEach };
PairForm Other(PairForm form) {
  return form == PairForm::kEnableOnce ? PairForm::kEnableBeforeEach : PairForm::kEnableOnce;
}
// The frames sent (0 when the work stopped).
unsigned ExtendedTwice(Session& session, std::uint8_t shortAddress, std::uint8_t opcode, PairForm form) {
  if (form == PairForm::kEnableBeforeEach) {
    for (int twice = 0; twice < 2; ++twice) {
      if (!Extended(session, shortAddress, opcode)) return 0;
    }
    return 4;
  }
  if (!session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeColour))) return 0;
  if (!session.SendTwice(MakeShortCommandFrame(shortAddress, opcode))) return 0;
  return 3;
}

// A colour value: DTR0 chooses, QUERY COLOUR VALUE answers the high byte and
// leaves the low byte in DTR0. DTR0 is read back before the query: a gear
// that missed it would answer another value cleanly. Asked again, from DTR0
// on, while a step is not answered or not confirmed. `stopped` when the
// work stopped.
struct ColourValue {
  bool stopped = false;
  std::optional<std::uint16_t> value;
  const char* why = kUnreadNoAnswer;
};
ColourValue ReadColourValue(Session& session, std::uint8_t shortAddress, std::uint8_t which) {
  ColourValue read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, which))) return {true, std::nullopt, kUnreadStopped};
    const auto chosen = session.Query(shortAddress, kQueryContentDtr0);
    if (!chosen) return {true, std::nullopt, kUnreadStopped};
    if (chosen->outcome != FrameOutcome::kAnswer || chosen->answer != which) {
      read.why = chosen->outcome == FrameOutcome::kNoAnswer ? kUnreadNoAnswer
                 : chosen->outcome == FrameOutcome::kCollided ? kUnreadGarbled
                                                               : kUnreadNotConfirmed;
      continue;
    }
    const auto high = Extended(session, shortAddress, kColourQueryColourValue);
    if (!high) return {true, std::nullopt, kUnreadStopped};
    if (high->outcome != FrameOutcome::kAnswer) {
      read.why = high->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    // An 8-bit value is the answer alone (gear differ in what they leave in DTR0).
    if (IsEightBitColourValue(which)) {
      read.value = high->answer == kColourMask8 ? kColourMask : high->answer;
      return read;
    }
    const auto low = session.Query(shortAddress, kQueryContentDtr0);
    if (!low) return {true, std::nullopt, kUnreadStopped};
    if (low->outcome != FrameOutcome::kAnswer) {
      read.why = low->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    read.value = static_cast<std::uint16_t>(high->answer << kBitsPerByte | low->answer);
    return read;
  }
  return read;
}

// A colour read after a level query, which must be answered: the stored
// colours load into the report colour with their level's query (a gear that
// missed it still reports the colour of the query before), and gear that give
// the actual colour from their report colour have it after QUERY ACTUAL LEVEL.
ColourValue ReadColourAfterLevel(Session& session, std::uint8_t shortAddress, std::uint8_t levelQuery,
                                 std::uint8_t which, std::optional<std::uint8_t>* level = nullptr) {
  ColourValue read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Query(shortAddress, levelQuery);
    if (!answer) return {true, std::nullopt, kUnreadStopped};
    if (answer->outcome != FrameOutcome::kAnswer) {
      read.why = answer->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    if (level) *level = answer->answer;
    read = ReadColourValue(session, shortAddress, which);
    if (read.stopped || read.value) return read;
  }
  return read;
}

ColourValue ReadStoredColour(Session& session, std::uint8_t shortAddress, std::uint8_t levelQuery,
                             std::optional<std::uint8_t>* level = nullptr) {
  return ReadColourAfterLevel(session, shortAddress, levelQuery, kColourValueReportTemperature, level);
}

ColourValue ReadActualColour(Session& session, std::uint8_t shortAddress) {
  return ReadColourAfterLevel(session, shortAddress, kQueryActualLevel, kColourValueTemperature);
}

// Whether the gear has colour temperature: none when QUERY COLOUR TYPE
// FEATURES got no clean answer after the asks (`why` says why).
std::optional<bool> HasColourTemperature(Session& session, std::uint8_t shortAddress, const char** why = nullptr) {
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto features = Extended(session, shortAddress, kColourQueryColourTypeFeatures);
    if (!features) return std::nullopt;
    if (features->outcome == FrameOutcome::kAnswer) return (features->answer & kColourTypeColourTemperature) != 0;
    if (why) *why = features->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
  }
  return std::nullopt;
}

void Judge(ColourChange& change) {
  change.outcome = change.after == change.asked                                 ? SettingOutcome::kWritten
                   : change.after.IsNotRead() || change.after == change.before ? SettingOutcome::kRefused
                                                                                : SettingOutcome::kClipped;
}

// A value read, or not read with why.
Reading<std::uint16_t> ReadingOf(const ColourValue& value) {
  return value.value ? Reading<std::uint16_t>(*value.value) : Reading<std::uint16_t>::NotRead(value.why);
}
// A value where MASK means none stored, or the gear does not know it.
Reading<std::uint16_t> ReadingOrNotSet(const ColourValue& value) {
  return value.value ? Reading<std::uint16_t>::ValueOrNotSet(*value.value, kColourMask)
                     : Reading<std::uint16_t>::NotRead(value.why);
}

std::uint8_t SceneQuery(unsigned scene) { return static_cast<std::uint8_t>(kQuerySceneLevel + scene); }

// Stores one Tc limit (STORE COLOUR TEMPERATURE Tc LIMIT, DTR2 `limit`)
// when it differs from what selector `which` reads, and reads it back into
// `change` (asked filled in). A limit read back clean and just as before was
// not taken: the other form of the pair, once (`form` keeps the one this
// gear took last). Clipped, or not read, is not tried again. False when the
// work stopped.
bool WriteLimit(Session& session, std::uint8_t shortAddress, std::uint8_t limit, std::uint8_t which, PairForm& form,
                ColourChange& change, unsigned& writingFrames) {
  const ColourValue before = ReadColourValue(session, shortAddress, which);
  if (before.stopped) return false;
  change.before = ReadingOf(before);
  if (change.before == change.asked) {
    change.after = change.before;
    change.outcome = SettingOutcome::kUnchanged;
    return true;
  }
  // What the gear holds could not be read: nothing is written on a guess.
  if (change.before.IsNotRead()) {
    change.outcome = SettingOutcome::kRefused;
    return true;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) form = Other(form);
    if (!session.Send(MakeSpecialFrame(kSpecialDtr2, limit))) return false;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr1, High(change.asked)))) return false;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, Low(change.asked)))) return false;
    const unsigned frames = ExtendedTwice(session, shortAddress, kColourStoreColourTemperatureLimit, form);
    if (frames == 0) return false;
    writingFrames += 3 + frames;
    const ColourValue after = ReadColourValue(session, shortAddress, which);
    if (after.stopped) return false;
    change.after = ReadingOf(after);
    if (change.after.IsNotRead() || change.after != change.before) break;
  }
  Judge(change);
  return true;
}

}  // namespace

Colour Colour::Xy(std::uint16_t x, std::uint16_t y) {
  Colour colour;
  colour.type = ColourType::kXy;
  colour.values[0] = x;
  colour.values[1] = y;
  return colour;
}

Colour Colour::Temperature(std::uint16_t mirek) {
  Colour colour;
  colour.type = ColourType::kColourTemperature;
  colour.values[0] = mirek;
  return colour;
}

ColourFeatures DecodeColourTypeFeatures(std::uint8_t features) {
  ColourFeatures decoded;
  decoded.xy = (features & kColourTypeXy) != 0;
  decoded.colourTemperature = (features & kColourTypeColourTemperature) != 0;
  decoded.primaries = std::min<unsigned>((features & kColourTypePrimaryCountMask) >> kColourTypePrimaryCountShift, kMaxPrimaries);
  decoded.rgbwafChannels =
      std::min<unsigned>((features & kColourTypeRgbwafCountMask) >> kColourTypeRgbwafCountShift, kMaxRgbwafChannels);
  return decoded;
}

unsigned ColourValueCount(ColourType type, const ColourFeatures& features) {
  switch (type) {
    case ColourType::kXy: return 2;
    case ColourType::kColourTemperature: return 1;
    case ColourType::kPrimary: return features.primaries;
    case ColourType::kRgbwaf: return features.rgbwafChannels;
    case ColourType::kNone: break;
  }
  return 0;
}

bool SameColour(const Colour& a, const Colour& b, const ColourFeatures& features) {
  if (a.type != b.type) return false;
  for (unsigned i = 0; i < ColourValueCount(a.type, features); ++i) {
    if (a.values[i] != b.values[i]) return false;
  }
  return a.type != ColourType::kRgbwaf || a.control == b.control;
}

namespace {

bool Has(const ColourFeatures& features, ColourType type) {
  return type != ColourType::kNone && ColourValueCount(type, features) > 0 &&
         (type != ColourType::kXy || features.xy) && (type != ColourType::kColourTemperature || features.colourTemperature);
}

// Where each type's values start among QUERY COLOUR VALUE's selectors (of
// the colour now; the report colour's are kColourValueReport further on).
std::uint8_t FirstSelector(ColourType type) {
  switch (type) {
    case ColourType::kXy: return kColourValueX;
    case ColourType::kColourTemperature: return kColourValueTemperature;
    case ColourType::kPrimary: return kColourValuePrimaryLevel;
    default: return kColourValueRed;
  }
}

ColourType TypeOfCode(std::uint8_t code) {
  switch (code) {
    case kColourTypeCodeXy: return ColourType::kXy;
    case kColourTypeCodeTc: return ColourType::kColourTemperature;
    case kColourTypeCodePrimary: return ColourType::kPrimary;
    case kColourTypeCodeRgbwaf: return ColourType::kRgbwaf;
    default: return ColourType::kNone;
  }
}

constexpr ColourType kTypes[] = {ColourType::kXy, ColourType::kColourTemperature, ColourType::kPrimary,
                                 ColourType::kRgbwaf};

// A whole colour read after its level's query. `stopped` when the work stopped.
struct WholeColour {
  bool stopped = false;
  std::optional<Colour> colour;
  const char* why = kUnreadNoAnswer;
  std::optional<std::uint8_t> level;  // the level query's answer
};

// The values of a colour of `type` from `base` on (its first one already
// read when `known`); none (with `why`) when one is not read.
std::optional<Colour> ReadValues(Session& session, std::uint8_t shortAddress, const ColourFeatures& features,
                                 ColourType type, std::uint8_t base, std::optional<std::uint16_t> known,
                                 ColourValue& failed) {
  Colour colour;
  colour.type = type;
  if (known) colour.values[0] = *known;
  const std::uint8_t first = static_cast<std::uint8_t>(base + FirstSelector(type));
  for (unsigned i = known ? 1 : 0; i < ColourValueCount(type, features); ++i) {
    const ColourValue value = ReadColourValue(session, shortAddress, static_cast<std::uint8_t>(first + i));
    if (!value.value) {
      failed = value;
      return std::nullopt;
    }
    colour.values[i] = *value.value;
  }
  if (type == ColourType::kRgbwaf) {
    const ColourValue control =
        ReadColourValue(session, shortAddress, static_cast<std::uint8_t>(base + kColourValueRgbwafControl));
    if (!control.value) {
      failed = control;
      return std::nullopt;
    }
    colour.control = static_cast<std::uint8_t>(*control.value);
  }
  return colour;
}

// The colour after `levelQuery`: the colour now (`base` 0, after QUERY
// ACTUAL LEVEL) or the report colour it loaded (`base` kColourValueReport).
// Its type: for the report colour of a gear of several types, the report
// colour type when it names a type the gear has; otherwise (and for the colour now, which has no type
// selector) the type whose first value is not MASK; none of them: no colour.
// Asked again from the level query on while any step is not answered.
//
// `typeShown`: whether this gear has named a type of its own in a report
// colour type before. Such a gear keeps the type code, so its MASK there is
// taken as no colour stored; before that, MASK is confirmed by the first
// value of each type reading MASK too (a gear might not keep the code).
WholeColour ReadWholeColour(Session& session, std::uint8_t shortAddress, const ColourFeatures& features,
                            std::uint8_t levelQuery, std::uint8_t base, bool& typeShown) {
  WholeColour read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Query(shortAddress, levelQuery);
    if (!answer) return {true, std::nullopt, kUnreadStopped, std::nullopt};
    if (answer->outcome != FrameOutcome::kAnswer) {
      read.why = answer->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    read.level = answer->answer;
    ColourValue failed;
    ColourType type = ColourType::kNone;
    // With one type, its first value tells as much as the type would.
    if (base == kColourValueReport && std::count_if(std::begin(kTypes), std::end(kTypes), [&](ColourType t) {
                                        return Has(features, t);
                                      }) > 1) {
      const ColourValue code =
          ReadColourValue(session, shortAddress, static_cast<std::uint8_t>(base + kColourValueColourType));
      if (code.stopped) return {true, std::nullopt, kUnreadStopped, std::nullopt};
      if (!code.value) {
        read.why = code.why;
        continue;
      }
      if (Has(features, TypeOfCode(static_cast<std::uint8_t>(*code.value)))) type = TypeOfCode(static_cast<std::uint8_t>(*code.value));
      if (*code.value == kColourMask && typeShown) {
        read.colour = Colour{};
        return read;
      }
    }
    bool unread = false;
    std::optional<std::uint16_t> probed;
    for (const ColourType probe : kTypes) {
      if (type != ColourType::kNone) break;
      if (!Has(features, probe)) continue;
      const ColourValue value = ReadColourValue(session, shortAddress, static_cast<std::uint8_t>(base + FirstSelector(probe)));
      if (value.stopped) return {true, std::nullopt, kUnreadStopped, std::nullopt};
      if (!value.value) {
        read.why = value.why;
        unread = true;
        break;
      }
      if (*value.value != kColourMask) {
        type = probe;
        probed = value.value;
      }
    }
    if (unread) continue;
    if (type == ColourType::kNone) {
      read.colour = Colour{};
      return read;
    }
    read.colour = ReadValues(session, shortAddress, features, type, base, probed, failed);
    if (failed.stopped) return {true, std::nullopt, kUnreadStopped, std::nullopt};
    if (read.colour) {
      if (base == kColourValueReport && !probed) typeShown = true;
      return read;
    }
    read.why = failed.why;
  }
  return read;
}

// QUERY COLOUR TYPE FEATURES: none when no clean answer came (`why` says why).
std::optional<ColourFeatures> ReadFeatures(Session& session, std::uint8_t shortAddress, const char*& why) {
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto features = Extended(session, shortAddress, kColourQueryColourTypeFeatures);
    if (!features) return std::nullopt;
    if (features->outcome == FrameOutcome::kAnswer) return DecodeColourTypeFeatures(features->answer);
    why = features->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
  }
  return std::nullopt;
}

// The frames that make `colour` the temporary colour (false when the work stopped).
bool SetTemporary(Session& session, std::uint8_t shortAddress, const ColourFeatures& features, const Colour& colour,
                  unsigned& frames) {
  const auto send = [&](std::uint8_t address, std::uint8_t data) {
    ++frames;
    return session.Send(MakeSpecialFrame(address, data));
  };
  const auto value16 = [&](std::uint16_t value) { return send(kSpecialDtr1, High(value)) && send(kSpecialDtr0, Low(value)); };
  const auto extended = [&](std::uint8_t opcode) {
    frames += 2;
    return Extended(session, shortAddress, opcode).has_value();
  };
  switch (colour.type) {
    case ColourType::kXy:
      return value16(colour.values[0]) && extended(kColourSetTemporaryX) && value16(colour.values[1]) &&
             extended(kColourSetTemporaryY);
    case ColourType::kColourTemperature:
      return value16(colour.values[0]) && extended(kColourSetTemporaryColourTemperature);
    case ColourType::kPrimary:
      for (unsigned n = 0; n < features.primaries; ++n) {
        if (!send(kSpecialDtr2, static_cast<std::uint8_t>(n)) || !value16(colour.values[n]) ||
            !extended(kColourSetTemporaryPrimaryLevel)) {
          return false;
        }
      }
      return true;
    case ColourType::kRgbwaf: {
      // A channel the gear lacks gets MASK.
      const auto level = [&](unsigned channel) {
        return channel < features.rgbwafChannels ? static_cast<std::uint8_t>(colour.values[channel]) : kColourMask8;
      };
      constexpr unsigned kPerCommand = 3;  // DTR0, DTR1, DTR2
      if (!send(kSpecialDtr0, level(0)) || !send(kSpecialDtr1, level(1)) || !send(kSpecialDtr2, level(2)) ||
          !extended(kColourSetTemporaryRgbLevel)) {
        return false;
      }
      if (features.rgbwafChannels > kPerCommand &&
          (!send(kSpecialDtr0, level(3)) || !send(kSpecialDtr1, level(4)) || !send(kSpecialDtr2, level(5)) ||
           !extended(kColourSetTemporaryWafLevel))) {
        return false;
      }
      return send(kSpecialDtr0, colour.control) && extended(kColourSetTemporaryRgbwafControl);
    }
    case ColourType::kNone: break;
  }
  return true;
}

// Why a colour asked for cannot be written to this gear; null when it can.
const wchar_t* Unwritable(const Colour& colour, const ColourFeatures& features) {
  if (colour.type == ColourType::kNone) return L"a stored colour cannot be taken away";
  if (!Has(features, colour.type)) return L"the gear has no colour of this type";
  for (unsigned i = 0; i < ColourValueCount(colour.type, features); ++i) {
    if (colour.values[i] == kColourMask) return L"a value is missing";
    if (colour.type == ColourType::kRgbwaf && colour.values[i] > kLastRgbwafLevel) return L"a level is above 254";
  }
  if (colour.type == ColourType::kRgbwaf && colour.control == kColourMask8) return L"its RGBWAF control is missing";
  return nullptr;
}

// Whether `held` is `colour` as far as the gear holds it (of no type: none stored).
bool Holds(const Reading<Colour>& held, const Colour& colour, const ColourFeatures& features) {
  if (colour.type == ColourType::kNone) return held.IsNotSet();
  return held.HasValue() && SameColour(held.value(), colour, features);
}
bool SameReading(const Reading<Colour>& a, const Reading<Colour>& b, const ColourFeatures& features) {
  if (a.IsNotSet() || b.IsNotSet()) return a.IsNotSet() && b.IsNotSet();
  return a.HasValue() && b.HasValue() && SameColour(a.value(), b.value(), features);
}

void JudgeColour(ColoursChange& change, const ColourFeatures& features) {
  change.outcome = Holds(change.after, change.asked, features) ? SettingOutcome::kWritten
                   : change.after.IsNotRead() || SameReading(change.after, change.before, features)
                       ? SettingOutcome::kRefused
                       : SettingOutcome::kClipped;
}

}  // namespace

namespace {

// What of a gear's colours a read takes: all it tells, or what it stores.
enum class ColourParts { kEverything, kStored };

// A colour read, no colour there (not set), or not read with why.
Reading<Colour> ReadingOf(const WholeColour& read) {
  if (!read.colour) return Reading<Colour>::NotRead(read.why);
  return read.colour->type == ColourType::kNone ? Reading<Colour>::NotSet() : Reading<Colour>(*read.colour);
}

ColoursReadResult ReadColours(const DaliBusAddress& bus, std::uint8_t shortAddress, ColourParts parts,
                              const WorkControl& control) {
  ColoursReadResult result;
  Session session(bus, control, result);
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  const char* why = kUnreadNoAnswer;
  const auto features = ReadFeatures(session, shortAddress, why);
  if (!features) {
    if (!session.Stopped()) result.features = Reading<ColourFeatures>::NotRead(why);
    return result;
  }
  const bool everything = parts == ColourParts::kEverything;
  for (unsigned ask = 0; everything && ask < work::kAsks && !result.status.IsRead(); ++ask) {
    const auto status = Extended(session, shortAddress, kColourQueryColourStatus);
    if (!status) return result;
    if (status->outcome == FrameOutcome::kAnswer) result.status = status->answer;
    why = status->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
  }
  if (everything && !result.status.IsRead()) result.status = Reading<std::uint8_t>::NotRead(why);
  for (unsigned n = 0; everything && n < features->primaries; ++n) {
    Primary& primary = result.primaries.emplace_back();
    const std::uint8_t first = static_cast<std::uint8_t>(kColourValuePrimaryX + n * kColourValuePrimaryStride);
    const struct {
      std::uint8_t which;
      Reading<std::uint16_t>* into;
    } values[] = {{first, &primary.x},
                  {static_cast<std::uint8_t>(first + 1), &primary.y},
                  {static_cast<std::uint8_t>(first + 2), &primary.ty}};
    for (const auto& value : values) {
      const ColourValue read = ReadColourValue(session, shortAddress, value.which);
      if (read.stopped) return result;
      *value.into = ReadingOrNotSet(read);
    }
  }
  if (features->colourTemperature) {
    const struct {
      std::uint8_t which;
      Reading<std::uint16_t>* into;
    } limits[] = {{kColourValuePhysicalCoolest, &result.physicalCoolest},
                  {kColourValuePhysicalWarmest, &result.physicalWarmest},
                  {kColourValueCoolest, &result.coolest},
                  {kColourValueWarmest, &result.warmest}};
    for (const auto& limit : limits) {
      const ColourValue read = ReadColourValue(session, shortAddress, limit.which);
      if (read.stopped) return result;
      *limit.into = ReadingOf(read);
    }
  }
  bool typeShown = false;
  if (everything) {
    const WholeColour actual = ReadWholeColour(session, shortAddress, *features, kQueryActualLevel, 0, typeShown);
    if (actual.stopped) return result;
    result.actual = ReadingOf(actual);
  }
  const WholeColour powerOn =
      ReadWholeColour(session, shortAddress, *features, kQueryPowerOnLevel, kColourValueReport, typeShown);
  if (powerOn.stopped) return result;
  result.powerOn = ReadingOf(powerOn);
  const WholeColour failure =
      ReadWholeColour(session, shortAddress, *features, kQuerySystemFailureLevel, kColourValueReport, typeShown);
  if (failure.stopped) return result;
  result.systemFailure = ReadingOf(failure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const WholeColour stored =
        ReadWholeColour(session, shortAddress, *features, SceneQuery(scene), kColourValueReport, typeShown);
    if (stored.stopped) return result;
    result.scenes[scene] = ReadingOf(stored);
    session.Tell(WorkPhase::kReading, scene + 1, kSceneCount);
  }
  result.features = *features;
  return result;
}

}  // namespace

ColoursReadResult ReadGearColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  return ReadColours(bus, shortAddress, ColourParts::kEverything, control);
}

ColoursReadResult ReadStoredColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  return ReadColours(bus, shortAddress, ColourParts::kStored, control);
}

UnreadFields UnreadColours(const ColoursReadResult& read) {
  UnreadFields unread;
  // Not asked (a part not taken, or the work stopped first) is no value lost.
  const auto note = [&](const std::string& field, const auto& reading) {
    if (reading.IsNotRead() && reading.why() != kUnreadNotAsked) unread.push_back({field, reading.why()});
  };
  note("colour", read.features);
  note("colours.status", read.status);
  for (std::size_t n = 0; n < read.primaries.size(); ++n) {
    const std::string field = "colours.primaries." + std::to_string(n);
    note(field + ".x", read.primaries[n].x);
    note(field + ".y", read.primaries[n].y);
    note(field + ".ty", read.primaries[n].ty);
  }
  note("colours.physicalCoolest", read.physicalCoolest);
  note("colours.physicalWarmest", read.physicalWarmest);
  note("colours.coolest", read.coolest);
  note("colours.warmest", read.warmest);
  note("colours.actual", read.actual);
  note("colours.powerOn", read.powerOn);
  note("colours.systemFailure", read.systemFailure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    note("colours.scenes." + std::to_string(scene), read.scenes[scene]);
  }
  return unread;
}

ColoursWriteResult WriteGearColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColoursWanted& wanted,
                                    const WorkControl& control) {
  ColoursWriteResult result;
  Session session(bus, control, result);
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  const char* why = kUnreadNoAnswer;
  const auto features = ReadFeatures(session, shortAddress, why);
  bool typeShown = false;
  if (session.Stopped()) return result;
  if (!features) {
    session.Refuse(L"the gear at short address " + Number(shortAddress) +
                   L" did not tell which colour types it has (no clean answer); nothing was written");
    return result;
  }
  std::wstring problems;
  const auto problem = [&](ColoursChange& change, const std::wstring& what) {
    change.why = what;
    problems += (problems.empty() ? L"" : L"; ") + std::wstring(change.name.begin(), change.name.end()) + L": " + what;
  };
  // The physical limits, the warmest first when the coolest moves past the warmest the gear holds now.
  if (wanted.physicalCoolest.Asks() || wanted.physicalWarmest.Asks()) {
    // Not set is no limit at all.
    const auto inRange = [](const Wanted<std::uint16_t>& limit) {
      return limit.Leaves() || (limit.HasValue() && limit.value() >= kFirstMirek && limit.value() <= kLastColourValue);
    };
    const bool valid = inRange(wanted.physicalCoolest) && inRange(wanted.physicalWarmest) &&
                       (!wanted.physicalCoolest.HasValue() || !wanted.physicalWarmest.HasValue() ||
                        wanted.physicalCoolest.value() <= wanted.physicalWarmest.value());
    if (!features->colourTemperature || !valid) {
      session.Refuse(!features->colourTemperature
                         ? L"the gear at short address " + Number(shortAddress) + L" has no colour temperature; nothing was written"
                         : std::wstring(L"physical limits must be 1 to 65534 mirek, the coolest not above the warmest; nothing was written"));
      return result;
    }
    const bool warmestFirst = wanted.physicalCoolest.HasValue() && wanted.physicalWarmest.HasValue();
    struct Limit {
      const char* name;
      Wanted<std::uint16_t> asked;
      std::uint8_t limit;
      std::uint8_t which;
    };
    const Limit coolest{"physicalCoolest", wanted.physicalCoolest, kLimitPhysicalCoolest, kColourValuePhysicalCoolest};
    const Limit warmest{"physicalWarmest", wanted.physicalWarmest, kLimitPhysicalWarmest, kColourValuePhysicalWarmest};
    PairForm form = PairForm::kEnableOnce;
    for (const Limit& limit : warmestFirst ? std::array{warmest, coolest} : std::array{coolest, warmest}) {
      if (limit.asked.Leaves()) continue;
      ColourChange change;
      change.name = limit.name;
      change.asked = limit.asked.value();
      if (!WriteLimit(session, shortAddress, limit.limit, limit.which, form, change, result.writingFrames)) return result;
      ColoursChange told;
      told.name = change.name;
      told.asked = Colour::Temperature(change.asked);
      told.before = change.before.Map(Colour::Temperature);
      told.after = change.after.Map(Colour::Temperature);
      told.outcome = change.outcome;
      if (told.outcome == SettingOutcome::kClipped) {
        problem(told, L"clipped to " + Number(change.after.Known().value_or(0)) + L" mirek");
      }
      if (told.outcome == SettingOutcome::kRefused) {
        problem(told, change.before.IsRead() ? L"refused" : L"not written: its value could not be read");
      }
      result.changes.push_back(told);
    }
  }
  struct Stored {
    std::string name;
    Wanted<Colour> asked;
    std::uint8_t query;
    std::uint8_t command;
  };
  std::vector<Stored> stored = {{"powerOn", wanted.powerOn, kQueryPowerOnLevel, kCommandSetPowerOnLevel},
                                {"systemFailure", wanted.systemFailure, kQuerySystemFailureLevel, kCommandSetSystemFailureLevel}};
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    stored.push_back({"scene " + std::to_string(scene), wanted.scenes[scene], SceneQuery(scene),
                      static_cast<std::uint8_t>(kCommandSetScene + scene)});
  }
  if (wanted.activate.Asks()) stored.push_back({"actual", wanted.activate, kQueryActualLevel, kColourActivate});
  for (const Stored& one : stored) {
    if (one.asked.Leaves()) continue;
    const bool activating = one.command == kColourActivate;
    ColoursChange change;
    change.name = one.name;
    // Not set is asked as a colour of no type.
    change.asked = one.asked.HasValue() ? one.asked.value() : Colour{};
    const WholeColour before =
        ReadWholeColour(session, shortAddress, *features, one.query, activating ? 0 : kColourValueReport, typeShown);
    if (before.stopped) return result;
    change.before = ReadingOf(before);
    if (Holds(change.before, change.asked, *features)) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
      result.changes.push_back(change);
      continue;
    }
    const wchar_t* cannot = Unwritable(change.asked, *features);
    if (!cannot && change.before.IsNotRead()) cannot = L"not written: what it holds could not be read";
    if (!cannot && !activating && one.command >= kCommandSetScene && before.level == kSceneNotSet) {
      cannot = L"the gear is not part of this scene";
    }
    if (cannot) {
      change.outcome = SettingOutcome::kRefused;
      problem(change, cannot);
      result.changes.push_back(change);
      continue;
    }
    if (!SetTemporary(session, shortAddress, *features, change.asked, result.writingFrames)) return result;
    if (activating) {
      if (!Extended(session, shortAddress, kColourActivate)) return result;
      result.writingFrames += 2;
    } else {
      if (!session.Send(MakeSpecialFrame(kSpecialDtr0, *before.level))) return result;
      if (!session.SendTwice(MakeShortCommandFrame(shortAddress, one.command))) return result;
      result.writingFrames += 3;
    }
    const WholeColour after =
        ReadWholeColour(session, shortAddress, *features, one.query, activating ? 0 : kColourValueReport, typeShown);
    if (after.stopped) return result;
    change.after = ReadingOf(after);
    JudgeColour(change, *features);
    if (change.outcome == SettingOutcome::kClipped) problem(change, L"the gear holds another colour");
    if (change.outcome == SettingOutcome::kRefused) {
      problem(change, change.after.IsRead() ? L"refused" : L"not confirmed: its value could not be read back");
    }
    result.changes.push_back(change);
  }
  if (!problems.empty()) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not take every colour: " + problems);
  }
  return result;
}

unsigned MirekToKelvin(unsigned mirek) { return Reciprocal(mirek); }
unsigned KelvinToMirek(unsigned kelvin) { return Reciprocal(kelvin); }

ColourReadResult ReadGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  ColourReadResult result;
  Session session(bus, control, result);
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  const char* why = kUnreadNoAnswer;
  const auto has = HasColourTemperature(session, shortAddress, &why);
  if (!has) {
    if (!session.Stopped()) result.colourTemperature = Reading<bool>::NotRead(why);
    return result;
  }
  result.colourTemperature = *has;
  if (!*has) return result;
  ColourSettings colour;
  const struct {
    std::uint8_t which;
    Reading<std::uint16_t>* into;
  } limits[] = {{kColourValuePhysicalCoolest, &colour.physicalCoolest},
                {kColourValuePhysicalWarmest, &colour.physicalWarmest},
                {kColourValueCoolest, &colour.coolest},
                {kColourValueWarmest, &colour.warmest}};
  for (const auto& limit : limits) {
    const ColourValue value = ReadColourValue(session, shortAddress, limit.which);
    if (value.stopped) return result;
    *limit.into = ReadingOf(value);
  }
  const ColourValue actual = ReadActualColour(session, shortAddress);
  if (actual.stopped) return result;
  result.actual = ReadingOf(actual);
  const ColourValue powerOn = ReadStoredColour(session, shortAddress, kQueryPowerOnLevel);
  if (powerOn.stopped) return result;
  colour.powerOn = ReadingOrNotSet(powerOn);
  const ColourValue failure = ReadStoredColour(session, shortAddress, kQuerySystemFailureLevel);
  if (failure.stopped) return result;
  colour.systemFailure = ReadingOrNotSet(failure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const ColourValue stored = ReadStoredColour(session, shortAddress, SceneQuery(scene));
    if (stored.stopped) return result;
    colour.scenes[scene] = ReadingOrNotSet(stored);
    session.Tell(WorkPhase::kReading, scene + 1, kSceneCount);
  }
  result.colour = colour;
  return result;
}

UnreadFields UnreadColour(const ColourReadResult& read) {
  UnreadFields unread;
  // Not asked (the work stopped first) is no value lost.
  const auto note = [&](const std::string& field, const auto& reading) {
    if (reading.IsNotRead() && reading.why() != kUnreadNotAsked) unread.push_back({field, reading.why()});
  };
  note("colour", read.colourTemperature);
  if (!read.colour) return unread;
  const ColourSettings& c = *read.colour;
  note("colour.physicalCoolest", c.physicalCoolest);
  note("colour.physicalWarmest", c.physicalWarmest);
  note("colour.coolest", c.coolest);
  note("colour.warmest", c.warmest);
  note("colour.actual", read.actual);
  note("colour.powerOn", c.powerOn);
  note("colour.systemFailure", c.systemFailure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) note("colour.scenes." + std::to_string(scene), c.scenes[scene]);
  return unread;
}

ColourWriteResult WriteGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColourWanted& wanted,
                                  std::optional<std::uint16_t> activate, const WorkControl& control) {
  ColourWriteResult result;
  Session session(bus, control, result);
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  const auto has = HasColourTemperature(session, shortAddress);
  if (session.Stopped()) return result;
  if (!has) {
    session.Refuse(L"the gear at short address " + Number(shortAddress) +
                   L" did not tell whether it has colour temperature (no clean answer); nothing was written");
    return result;
  }
  if (!*has) {
    session.Refuse(L"the gear at short address " + Number(shortAddress) +
                   L" has no colour temperature (device type 8)");
    return result;
  }
  const auto setDtr10 = [&](std::uint16_t mirek) {
    if (!session.Send(MakeSpecialFrame(kSpecialDtr1, High(mirek)))) return false;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, Low(mirek)))) return false;
    result.writingFrames += 2;
    return true;
  };
  // The limits.
  const struct {
    const char* name;
    const Wanted<std::uint16_t>& asked;
    std::uint8_t limit;
    std::uint8_t which;
  } limits[] = {{"coolest", wanted.coolest, kLimitCoolest, kColourValueCoolest},
                {"warmest", wanted.warmest, kLimitWarmest, kColourValueWarmest}};
  // The form of the pair that this gear took last, tried first.
  PairForm form = PairForm::kEnableOnce;
  for (const auto& limit : limits) {
    // A limit is a value: not set is asked of none.
    if (!limit.asked.HasValue()) continue;
    ColourChange change;
    change.name = limit.name;
    change.asked = limit.asked.value();
    if (!WriteLimit(session, shortAddress, limit.limit, limit.which, form, change, result.writingFrames)) return result;
    result.changes.push_back(change);
  }
  // Colours stored with a level: the level is stored again with the colour.
  struct Stored {
    std::string name;
    Wanted<std::uint16_t> asked;
    std::uint8_t query;
    std::uint8_t command;
  };
  std::vector<Stored> stored = {{"powerOn", wanted.powerOn, kQueryPowerOnLevel, kCommandSetPowerOnLevel},
                                {"systemFailure", wanted.systemFailure, kQuerySystemFailureLevel,
                                 kCommandSetSystemFailureLevel}};
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    stored.push_back({"scene " + std::to_string(scene), wanted.scenes[scene], SceneQuery(scene),
                      static_cast<std::uint8_t>(kCommandSetScene + scene)});
  }
  for (const Stored& one : stored) {
    if (one.asked.Leaves()) continue;
    ColourChange change;
    change.name = one.name;
    change.asked = one.asked.HasValue() ? one.asked.value() : kColourMask;
    const bool noneAsked = change.asked == kColourMask;
    std::optional<std::uint8_t> level;
    const ColourValue before = ReadStoredColour(session, shortAddress, one.query, &level);
    if (before.stopped) return result;
    change.before = ReadingOrNotSet(before);
    if (noneAsked ? change.before.IsNotSet() : one.asked.HeldBy(change.before)) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
      result.changes.push_back(change);
      continue;
    }
    // A stored colour cannot be taken away (a temporary colour of MASK
    // leaves it), nor stored with a scene the gear is not part of.
    if (noneAsked || change.before.IsNotRead() || !level ||
        (one.command >= kCommandSetScene && *level == kSceneNotSet)) {
      change.outcome = SettingOutcome::kRefused;
      result.changes.push_back(change);
      continue;
    }
    if (!setDtr10(change.asked)) return result;
    if (!Extended(session, shortAddress, kColourSetTemporaryColourTemperature)) return result;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, *level))) return result;
    if (!session.SendTwice(MakeShortCommandFrame(shortAddress, one.command))) return result;
    result.writingFrames += 6;
    const ColourValue after = ReadStoredColour(session, shortAddress, one.query);
    if (after.stopped) return result;
    change.after = ReadingOrNotSet(after);
    Judge(change);
    result.changes.push_back(change);
  }
  if (activate) {
    ColourChange change;
    change.name = "actual";
    change.asked = *activate;
    const ColourValue before = ReadActualColour(session, shortAddress);
    if (before.stopped) return result;
    change.before = ReadingOf(before);
    if (!setDtr10(change.asked)) return result;
    if (!Extended(session, shortAddress, kColourSetTemporaryColourTemperature)) return result;
    if (!Extended(session, shortAddress, kColourActivate)) return result;
    result.writingFrames += 4;
    const ColourValue after = ReadActualColour(session, shortAddress);
    if (after.stopped) return result;
    change.after = ReadingOf(after);
    Judge(change);
    result.changes.push_back(change);
  }
  std::wstring problems;
  for (const ColourChange& change : result.changes) {
    if (change.outcome != SettingOutcome::kClipped && change.outcome != SettingOutcome::kRefused) continue;
    const std::wstring name(change.name.begin(), change.name.end());
    problems += (problems.empty() ? L"" : L"; ") + name +
                (change.asked == kColourMask
                     ? std::wstring(L": a stored colour cannot be taken away")
                     : L" " + Number(change.asked) + L" mirek: " +
                           (change.outcome == SettingOutcome::kClipped ? L"clipped to " + Number(change.after.Known().value_or(0))
                            : change.before.IsNotRead() ? std::wstring(L"not written: its value could not be read")
                                             : std::wstring(L"refused")));
  }
  if (!problems.empty()) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not take every colour: " + problems);
  }
  return result;
}

}  // namespace quendal
