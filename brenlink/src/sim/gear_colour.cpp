// Device type 8 colour (IEC 62386-209) as the gear hears it: numbers from
// the standard, decoded here on their own.
#include "gear_colour.h"

#include <algorithm>
#include <utility>

#include "gear_settings.h"

namespace brenlink {

namespace {

// Carries out the colour commands a gear hears on the settings in `ColourTemperature` and the
// volatile `ColourRegisters`. `ColourCommand` takes an opcode and the three DTRs; the SET
// TEMPORARY commands collect values in `registers.temporary`, and `ActivateColour` merges them
// into `gear.actual`. Steps skip the temporary colour and change the actual one directly. Queries
// read through `ActualColour`, which works out a default while nothing is set, so code that needs
// the colour now calls it instead of reading `gear.actual`. MASK means "not given" on the way in
// and "not available" on the way out.
inline constexpr std::uint16_t kMask16 = 0xFFFF;
// The top of the range a step may reach. One more would be MASK, and a stepped coordinate would
// then read as no value.
inline constexpr std::uint16_t kLastValue = 0xFFFE;

// Extended commands (after ENABLE DEVICE TYPE 8). 16-bit values come in
// DTR1 (high byte) and DTR0 (low byte).
inline constexpr std::uint8_t kSetTemporaryX = 0xE0;
inline constexpr std::uint8_t kSetTemporaryY = 0xE1;
inline constexpr std::uint8_t kActivate = 0xE2;
inline constexpr std::uint8_t kXStepUp = 0xE3;
inline constexpr std::uint8_t kXStepDown = 0xE4;
inline constexpr std::uint8_t kYStepUp = 0xE5;
inline constexpr std::uint8_t kYStepDown = 0xE6;
inline constexpr std::uint8_t kSetTemporaryTc = 0xE7;
inline constexpr std::uint8_t kTcStepCooler = 0xE8;
inline constexpr std::uint8_t kTcStepWarmer = 0xE9;
inline constexpr std::uint8_t kSetTemporaryPrimaryLevel = 0xEA;  // DTR2: the primary
inline constexpr std::uint8_t kSetTemporaryRgb = 0xEB;           // DTR0, DTR1, DTR2: red, green, blue
inline constexpr std::uint8_t kSetTemporaryWaf = 0xEC;           // DTR0, DTR1, DTR2: white, amber, freecolour
inline constexpr std::uint8_t kSetTemporaryRgbwafControl = 0xED;
inline constexpr std::uint8_t kCopyReportToTemporary = 0xEE;
inline constexpr std::uint8_t kStoreTyPrimary = 0xF0;            // twice; DTR2: the primary
inline constexpr std::uint8_t kStoreXyPrimary = 0xF1;            // twice; DTR2: the primary
inline constexpr std::uint8_t kStoreTcLimit = 0xF2;              // twice; DTR2: which limit
inline constexpr std::uint8_t kStoreGearFeatures = 0xF3;         // twice
inline constexpr std::uint8_t kAssignColourToLinkedChannel = 0xF5;  // twice; DTR0: the colour
inline constexpr std::uint8_t kQueryGearFeatures = 0xF7;
inline constexpr std::uint8_t kQueryColourStatus = 0xF8;
inline constexpr std::uint8_t kQueryColourTypeFeatures = 0xF9;
inline constexpr std::uint8_t kQueryColourValue = 0xFA;  // DTR0 chooses; answer: high byte, DTR0 = low byte
inline constexpr std::uint8_t kQueryRgbwafControl = 0xFB;
inline constexpr std::uint8_t kQueryAssignedColour = 0xFC;  // DTR0: the channel
inline constexpr std::uint8_t kQueryExtendedVersionNumber = 0xFF;
inline constexpr std::uint8_t kExtendedVersion = 2;

// STORE COLOUR TEMPERATURE LIMIT, DTR2.
inline constexpr std::uint8_t kLimitCoolest = 0;
inline constexpr std::uint8_t kLimitWarmest = 1;
inline constexpr std::uint8_t kLimitPhysicalCoolest = 2;
inline constexpr std::uint8_t kLimitPhysicalWarmest = 3;

// QUERY COLOUR VALUE, DTR0: the colour now at 0 to 15, the temporary colour
// at 192 on and the report colour at 224 on (with their colour type at 16
// past each); the primaries' x, y, TY at 64 on, three to a primary.
inline constexpr unsigned kValueX = 0;
inline constexpr unsigned kValueTc = 2;
inline constexpr unsigned kValuePrimaryLevel = 3;
inline constexpr unsigned kValueRed = 9;
inline constexpr unsigned kValueRgbwafControl = 15;
inline constexpr unsigned kValueColourType = 16;
inline constexpr std::uint8_t kValuePrimaryX = 64;
// Six primaries of three values each from 64 on: 64 + 6 × 3 - 1 = 81.
inline constexpr std::uint8_t kValueLastPrimaryTy = 81;
inline constexpr unsigned kPrimaryStride = 3;
inline constexpr std::uint8_t kValueNumberOfPrimaries = 82;
// The four limits alternate set and physical here, an order unlike DTR2's in STORE COLOUR
// TEMPERATURE LIMIT, so the two numberings can't be swapped or derived from each other.
inline constexpr std::uint8_t kValueCoolest = 128;
inline constexpr std::uint8_t kValuePhysicalCoolest = 129;
inline constexpr std::uint8_t kValueWarmest = 130;
inline constexpr std::uint8_t kValuePhysicalWarmest = 131;
inline constexpr std::uint8_t kValueTemporary = 192;
inline constexpr std::uint8_t kValueReport = 224;

// QUERY COLOUR TYPE FEATURES: xy, Tc, then the count of primaries (bits 2
// to 4) and of RGBWAF channels (bits 5 to 7).
inline constexpr std::uint8_t kFeatureXy = 0x01;
inline constexpr std::uint8_t kFeatureTc = 0x02;
inline constexpr unsigned kPrimaryCountShift = 2;
inline constexpr unsigned kRgbwafCountShift = 5;
// QUERY COLOUR STATUS: out of range (bits 0, 1), the active type (bits 4 to 7).
inline constexpr std::uint8_t kStatusXyOutOfRange = 0x01;
inline constexpr std::uint8_t kStatusTcOutOfRange = 0x02;
inline constexpr std::uint8_t kStatusXyActive = 0x10;
inline constexpr std::uint8_t kStatusTcActive = 0x20;
inline constexpr std::uint8_t kStatusPrimaryActive = 0x40;
inline constexpr std::uint8_t kStatusRgbwafActive = 0x80;
// The temporary and report colour's type (selectors 208, 240): the status bits' codes.
inline constexpr std::uint8_t kTypeCodeXy = 0x10;
inline constexpr std::uint8_t kTypeCodeTc = 0x20;
inline constexpr std::uint8_t kTypeCodePrimary = 0x40;
inline constexpr std::uint8_t kTypeCodeRgbwaf = 0x80;
inline constexpr std::uint8_t kGearFeatureAutomaticActivation = 0x01;
inline constexpr std::uint8_t kLastColourCode = 6;  // freecolour
// The low six bits of the control byte stand for one channel each, bit 0 for channel 0; the two
// bits above them are not channels.
inline constexpr std::uint8_t kRgbwafChannelsMask = 0x3F;

// In units of 1/65536, so a step moves a coordinate by 256 / 65536, about 0.0039.
inline constexpr std::uint16_t kXyStep = 256;
// Where an xy gear stands when nothing was set: D65 (0.3127, 0.3290).
inline constexpr std::uint16_t kDefaultX = 20493;
inline constexpr std::uint16_t kDefaultY = 21561;

std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

// An 8-bit level from a DTR: MASK stays MASK.
std::uint16_t Level8(std::uint8_t dtr) { return dtr == kColourMask8 ? kMask16 : dtr; }

// `kNone` counts as a type the gear lacks, which is how `ActivateColour` does nothing when no
// temporary colour was set.
bool Capable(const ColourTemperature& gear, ColourType type) {
  switch (type) {
    case ColourType::kXy: return gear.xy;
    case ColourType::kTc: return gear.tc;
    case ColourType::kPrimary: return !gear.primaries.empty();
    case ColourType::kRgbwaf: return gear.rgbwafChannels > 0;
    case ColourType::kNone: break;
  }
  return false;
}

// Limits are in mirek, where cooler is the smaller number. A limit that was never set, or was
// reset, falls back to the physical one.
std::uint16_t Coolest(const ColourTemperature& gear) { return gear.coolest.value_or(gear.physicalCoolest); }
std::uint16_t Warmest(const ColourTemperature& gear) { return gear.warmest.value_or(gear.physicalWarmest); }

// Fills only the values the gear really has; the others stay MASK from the `Colour` initialiser,
// so a gear with three primaries shows MASK for the last three.
Colour DefaultColour(const ColourTemperature& gear, ColourType type) {
  Colour colour;
  colour.type = type;
  switch (type) {
    case ColourType::kXy: colour.values[0] = kDefaultX, colour.values[1] = kDefaultY; break;
    case ColourType::kTc: colour.values[0] = Warmest(gear); break;
    case ColourType::kPrimary:
      for (std::size_t n = 0; n < gear.primaries.size(); ++n) colour.values[n] = 0;
      break;
    case ColourType::kRgbwaf:
      for (unsigned c = 0; c < gear.rgbwafChannels; ++c) colour.values[c] = 0;
      // One bit for each channel present: four channels give (1 << 4) - 1 = 0x0F, six give 0x3F.
      colour.control = static_cast<std::uint8_t>((1u << gear.rgbwafChannels) - 1);  // all linked, channel control
      break;
    case ColourType::kNone: break;
  }
  return colour;
}

// A temporary colour of `type`: another type's values go.
Colour& Temporary(ColourRegisters& registers, ColourType type) {
  // Values of the same type add up over several commands, so x and then y end in one colour. A
  // change of type starts again from all MASK; otherwise leftovers, such as an x in `values[0]`,
  // would be taken for a mirek.
  if (registers.temporary.type != type) {
    registers.temporary = Colour{};
    registers.temporary.type = type;
  }
  return registers.temporary;
}

std::uint8_t TypeCode(ColourType type) {
  switch (type) {
    case ColourType::kXy: return kTypeCodeXy;
    case ColourType::kTc: return kTypeCodeTc;
    case ColourType::kPrimary: return kTypeCodePrimary;
    case ColourType::kRgbwaf: return kTypeCodeRgbwaf;
    case ColourType::kNone: break;
  }
  // No colour type is reported as MASK, which is what an empty temporary or report colour answers
  // at selectors 208 and 240.
  return kColourMask8;
}

// One of the 17 values of a colour (selector 0 to 16 of QUERY COLOUR
// VALUE's groups); MASK when the colour is not of its type. `eightBit`
// says the answer is one byte.
std::uint16_t ValueOf(const ColourTemperature& gear, const Colour& colour, unsigned which, bool& eightBit) {
  // Selectors 0 to 8 (x, y, Tc, primary levels) are 16-bit; 9 to 16 (channel levels, control,
  // colour type) are one byte.
  eightBit = which >= kValueRed;
  if (which < kValueTc) return colour.Is(ColourType::kXy) ? colour.values[which - kValueX] : kMask16;
  if (which == kValueTc) return colour.Is(ColourType::kTc) ? colour.values[0] : kMask16;
  if (which < kValueRed) {
    // Selectors 3 to 8 become primaries 0 to 5. The first primary the gear lacks, and those after
    // it, answer MASK.
    const unsigned n = which - kValuePrimaryLevel;
    return colour.Is(ColourType::kPrimary) && n < gear.primaries.size() ? colour.values[n] : kMask16;
  }
  if (which < kValueRgbwafControl) {
    const unsigned c = which - kValueRed;
    // `Low` also turns a level stored as the 16-bit MASK into the 8-bit one: 0xFFFF becomes 0xFF.
    return colour.Is(ColourType::kRgbwaf) && c < gear.rgbwafChannels ? Low(colour.values[c]) : kColourMask8;
  }
  if (which == kValueRgbwafControl) return colour.Is(ColourType::kRgbwaf) ? colour.control : kColourMask8;
  return TypeCode(colour.type);
}

// QUERY COLOUR VALUE for DTR0 `selector`: the value and whether it is one
// byte; none for a selector the gear does not know (no answer).
std::optional<std::uint16_t> Selected(const ColourTemperature& gear, const ColourRegisters& registers,
                                      std::uint8_t selector, bool& eightBit) {
  eightBit = false;
  // Stops before 16: unlike the temporary and report groups, the actual colour has no type
  // selector. Its type is read from the colour status instead.
  if (selector < kValueColourType) return ValueOf(gear, ActualColour(gear), selector, eightBit);
  if (selector >= kValuePrimaryX && selector <= kValueLastPrimaryTy) {
    // Selector 70 gives (70 - 64) / 3 = 2 with remainder 0, the x of primary 2; 71 and 72 are its
    // y and TY.
    const unsigned n = (selector - kValuePrimaryX) / kPrimaryStride;
    // A primary the gear lacks is still a known selector, so it answers MASK and does not stay
    // silent.
    if (n >= gear.primaries.size()) return kMask16;
    const ColourPrimary& primary = gear.primaries[n];
    switch ((selector - kValuePrimaryX) % kPrimaryStride) {
      case 0: return primary.x;
      case 1: return primary.y;
      default: return primary.ty;
    }
  }
  if (selector == kValueNumberOfPrimaries) {
    eightBit = true;
    return static_cast<std::uint16_t>(gear.primaries.size());
  }
  if (selector >= kValueCoolest && selector <= kValuePhysicalWarmest) {
    if (!gear.tc) return kMask16;
    switch (selector) {
      case kValueCoolest: return Coolest(gear);
      case kValuePhysicalCoolest: return gear.physicalCoolest;
      case kValueWarmest: return Warmest(gear);
      default: return gear.physicalWarmest;
    }
  }
  // The upper bound is inclusive, as the colour type sits 16 past the start: 192 to 208 here, 224
  // to 240 for the report colour.
  if (selector >= kValueTemporary && selector <= kValueTemporary + kValueColourType) {
    return ValueOf(gear, registers.temporary, selector - kValueTemporary, eightBit);
  }
  if (selector >= kValueReport && selector <= kValueReport + kValueColourType) {
    return ValueOf(gear, registers.report, selector - kValueReport, eightBit);
  }
  return std::nullopt;
}

std::uint8_t ColourStatus(const ColourTemperature& gear, const ColourRegisters& registers) {
  std::uint8_t status = 0;
  if (registers.xyOutOfRange) status |= kStatusXyOutOfRange;
  if (registers.tcOutOfRange) status |= kStatusTcOutOfRange;
  // Goes by the colour shown, so a gear whose colour was never set reports its default type as
  // active.
  switch (ActualColour(gear).type) {
    case ColourType::kXy: status |= kStatusXyActive; break;
    case ColourType::kTc: status |= kStatusTcActive; break;
    case ColourType::kPrimary: status |= kStatusPrimaryActive; break;
    case ColourType::kRgbwaf: status |= kStatusRgbwafActive; break;
    case ColourType::kNone: break;
  }
  return status;
}

// X/Y-COORDINATE STEP: at once, only while xy is the active type.
void StepXy(ColourTemperature& gear, ColourRegisters& registers, unsigned coordinate, bool up) {
  // Works on a copy, which may be the computed default. Writing it back below makes that default
  // the set colour: the first x step up on an untouched xy gear stores 20493 + 256 = 20749.
  Colour actual = ActualColour(gear);
  if (!actual.Is(ColourType::kXy)) return;
  std::uint16_t& value = actual.values[coordinate];
  // Computed as `int` so that a step below zero is seen and not wrapped: 100 - 256 = -156 sets the
  // flag and the coordinate stops at 0.
  const int stepped = value + (up ? kXyStep : -int{kXyStep});
  // Both coordinates share the flag, and each step sets it afresh, so a good y step clears what a
  // bad x step left.
  registers.xyOutOfRange = stepped < 0 || stepped > kLastValue;
  value = static_cast<std::uint16_t>(std::clamp(stepped, 0, int{kLastValue}));
  gear.actual = actual;
}

// COLOUR TEMPERATURE STEP: one mirek at once, within the limits, only while Tc is active.
void StepTc(ColourTemperature& gear, ColourRegisters& registers, bool warmer) {
  Colour actual = ActualColour(gear);
  if (!actual.Is(ColourType::kTc)) return;
  std::uint16_t& mirek = actual.values[0];
  // Reaching the limit is not out of range, only trying to pass it. With a warmest limit of 370, a
  // step from 369 gives 370 with the flag clear; the next one stays at 370 and sets it. The
  // inequality also refuses an outward step from a value already beyond the limit.
  const bool atLimit = warmer ? mirek >= Warmest(gear) : mirek <= Coolest(gear);
  registers.tcOutOfRange = atLimit;
  if (!atLimit) mirek = static_cast<std::uint16_t>(warmer ? mirek + 1 : mirek - 1);
  // Written even when the step was refused, so a Tc that was only the default becomes a set one
  // and no longer follows the warmest limit.
  gear.actual = actual;
}

}  // namespace

Colour Colour::Tc(std::uint16_t mirek) {
  Colour colour;
  colour.type = ColourType::kTc;
  colour.values[0] = mirek;
  return colour;
}

Colour Colour::Xy(std::uint16_t x, std::uint16_t y) {
  Colour colour;
  colour.type = ColourType::kXy;
  colour.values[0] = x;
  colour.values[1] = y;
  return colour;
}

// The order of the list decides the default of a gear with several types: Tc comes before xy, then
// primaries, then RGBWAF. The default is worked out on each call and not stored, so it follows
// later changes to the limits. A gear with no colour type gets an empty `Colour`.
Colour ActualColour(const ColourTemperature& gear) {
  if (gear.actual) return *gear.actual;
  for (const ColourType type : {ColourType::kTc, ColourType::kXy, ColourType::kPrimary, ColourType::kRgbwaf}) {
    if (Capable(gear, type)) return DefaultColour(gear, type);
  }
  return Colour{};
}

// Each count has a three-bit field, and capping it at six keeps it from spilling into the next
// one. For xy, Tc, four primaries and four channels: 0x03 | 4 << 2 | 4 << 5 = 0x93.
std::uint8_t ColourTypeFeatures(const ColourTemperature& gear) {
  return static_cast<std::uint8_t>((gear.xy ? kFeatureXy : 0) | (gear.tc ? kFeatureTc : 0) |
                                   std::min<std::size_t>(gear.primaries.size(), kMaxPrimaries) << kPrimaryCountShift |
                                   std::min(gear.rgbwafChannels, kMaxRgbwafChannels) << kRgbwafCountShift);
}

void ActivateColour(ColourTemperature& gear, ColourRegisters& registers) {
  // Emptied before the capability check, so a colour of a type the gear lacks is used up too and
  // can't surface at a later activation.
  const Colour asked = std::exchange(registers.temporary, Colour{});
  if (!Capable(gear, asked.type)) return;
  const Colour now = ActualColour(gear);
  // Values left MASK keep what the gear shows in that type.
  Colour next = now.type == asked.type ? now : DefaultColour(gear, asked.type);
  for (std::size_t i = 0; i < next.values.size(); ++i) {
    // If the gear shows x 20493, y 21561 and only x was given as 30000, the result is 30000,
    // 21561. An RGBWAF level of 255 arrives here as the 16-bit MASK, so it also means "leave this
    // channel".
    if (asked.values[i] != kMask16) next.values[i] = asked.values[i];
  }
  if (asked.control != kColourMask8) next.control = asked.control;
  switch (asked.type) {
    case ColourType::kTc: {
      const std::uint16_t clamped = std::clamp(next.values[0], Coolest(gear), Warmest(gear));
      // Set or cleared by each Tc activation. With limits 153 to 370, a request for 500 shows 370
      // and sets the flag; a request for 300 clears it.
      registers.tcOutOfRange = clamped != next.values[0];
      next.values[0] = clamped;
      break;
    }
    case ColourType::kPrimary:
      // SET TEMPORARY PRIMARY LEVEL accepts any index below six, whatever the gear has, so levels
      // for absent primaries are taken out here before they reach the actual colour.
      for (std::size_t n = gear.primaries.size(); n < next.values.size(); ++n) next.values[n] = kMask16;
      break;
    case ColourType::kRgbwaf:
      for (unsigned c = gear.rgbwafChannels; c < next.values.size(); ++c) next.values[c] = kMask16;
      break;
    default: break;
  }
  gear.actual = next;
}

void StoreTemporaryColour(ColourRegisters& registers, Colour& into) {
  // With no temporary colour set, `into` keeps the colour it held.
  if (registers.temporary.type != ColourType::kNone) into = registers.temporary;
  registers.temporary = Colour{};
}

void ResetColour(ColourTemperature& gear, ColourRegisters& registers) {
  // With both set limits gone, the physical ones apply again, and without an actual colour the
  // gear shows its default. The physical limits and the primaries are left as they are.
  gear.coolest.reset();
  gear.warmest.reset();
  gear.actual.reset();
  gear.powerOn = gear.systemFailure = Colour{};
  gear.scenes.fill(Colour{});
  registers = ColourRegisters{};
}

std::optional<std::uint8_t> ColourCommand(ColourTemperature& gear, ColourRegisters& registers, std::uint8_t opcode,
                                          bool twice, std::array<std::uint8_t, 3>& dtr) {
  // DTR1 = 0x01 and DTR0 = 0x72 give 0x0172 = 370. It is formed for every opcode, but only the
  // commands that take a 16-bit value use it.
  const std::uint16_t value = static_cast<std::uint16_t>(dtr[1] << 8 | dtr[0]);
  const std::uint8_t primary = dtr[2];
  switch (opcode) {
    case kSetTemporaryX: Temporary(registers, ColourType::kXy).values[0] = value; return std::nullopt;
    case kSetTemporaryY: Temporary(registers, ColourType::kXy).values[1] = value; return std::nullopt;
    case kActivate: ActivateColour(gear, registers); return std::nullopt;
    case kXStepUp: StepXy(gear, registers, 0, true); return std::nullopt;
    case kXStepDown: StepXy(gear, registers, 0, false); return std::nullopt;
    case kYStepUp: StepXy(gear, registers, 1, true); return std::nullopt;
    case kYStepDown: StepXy(gear, registers, 1, false); return std::nullopt;
    case kSetTemporaryTc:
      // The zero is dropped before `Temporary` is called, so a temporary colour already collected,
      // of whatever type, survives it.
      if (value != 0) Temporary(registers, ColourType::kTc).values[0] = value;  // 0 mirek is no colour
      return std::nullopt;
    case kTcStepCooler: StepTc(gear, registers, false); return std::nullopt;
    case kTcStepWarmer: StepTc(gear, registers, true); return std::nullopt;
    case kSetTemporaryPrimaryLevel:
      // The bound protects the six-entry `values` array; it is not the number of primaries the
      // gear has.
      if (primary < kMaxPrimaries) Temporary(registers, ColourType::kPrimary).values[primary] = value;
      return std::nullopt;
    case kSetTemporaryRgb:
    case kSetTemporaryWaf: {
      Colour& temporary = Temporary(registers, ColourType::kRgbwaf);
      // Red, green and blue go to entries 0 to 2, white, amber and freecolour to 3 to 5, so the
      // two commands complete one colour without overwriting each other.
      const std::size_t first = opcode == kSetTemporaryRgb ? 0 : 3;
      for (std::size_t i = 0; i < dtr.size(); ++i) temporary.values[first + i] = Level8(dtr[i]);
      return std::nullopt;
    }
    case kSetTemporaryRgbwafControl: Temporary(registers, ColourType::kRgbwaf).control = dtr[0]; return std::nullopt;
    // Copies the type as well, so an empty report colour clears the temporary one.
    case kCopyReportToTemporary: registers.temporary = registers.report; return std::nullopt;
    case kStoreTyPrimary:
      if (twice && primary < gear.primaries.size()) gear.primaries[primary].ty = value;
      return std::nullopt;
    case kStoreXyPrimary:
      // The coordinates come from the temporary colour, which must be xy by now; a coordinate that
      // was not given is stored as MASK. The temporary colour stays set afterwards.
      if (twice && primary < gear.primaries.size() && registers.temporary.Is(ColourType::kXy)) {
        gear.primaries[primary].x = registers.temporary.values[0];
        gear.primaries[primary].y = registers.temporary.values[1];
      }
      return std::nullopt;
    case kStoreTcLimit: {
      if (!twice || !gear.tc || value == kMask16) return std::nullopt;
      const std::uint16_t coolest = Coolest(gear), warmest = Warmest(gear);
      switch (dtr[2]) {
        case kLimitCoolest: gear.coolest = std::clamp(value, gear.physicalCoolest, warmest); break;
        case kLimitWarmest: gear.warmest = std::clamp(value, coolest, gear.physicalWarmest); break;
        case kLimitPhysicalCoolest: gear.physicalCoolest = std::clamp(value, kFirstMirek, gear.physicalWarmest); break;
        case kLimitPhysicalWarmest: gear.physicalWarmest = std::clamp(value, gear.physicalCoolest, kLastMirek); break;
        default: break;
      }
      return std::nullopt;
    }
    case kStoreGearFeatures:
      if (twice) gear.automaticActivation = (dtr[0] & kGearFeatureAutomaticActivation) != 0;
      return std::nullopt;
    case kAssignColourToLinkedChannel:
      // Returns before the temporary colour is cleared below, so its control byte is still there
      // when the completing command of the pair arrives.
      if (!twice) return std::nullopt;
      if (registers.temporary.control != kColourMask8 && dtr[0] <= kLastColourCode) {
        for (unsigned c = 0; c < gear.rgbwafChannels; ++c) {
          // The control byte names the channels to assign: 0x05 picks channels 0 and 2. Bits for
          // channels the gear lacks are never reached by the loop.
          if (registers.temporary.control & kRgbwafChannelsMask & (1u << c)) gear.assignedColours[c] = dtr[0];
        }
      }
      registers.temporary = Colour{};
      return std::nullopt;
    case kQueryGearFeatures: return gear.automaticActivation ? kGearFeatureAutomaticActivation : std::uint8_t{0};
    case kQueryColourStatus: return ColourStatus(gear, registers);
    case kQueryColourTypeFeatures: return ColourTypeFeatures(gear);
    case kQueryColourValue: {
      bool eightBit = false;
      const auto answer = Selected(gear, registers, dtr[0], eightBit);
      // An unknown selector leaves DTR0 unchanged as well as giving no answer.
      if (!answer) return std::nullopt;
      // An 8-bit value is the answer; such gear leave 0 in DTR0.
      if (eightBit) {
        dtr[0] = 0;
        return Low(*answer);
      }
      // This overwrites the selector, so DTR0 must be loaded again before another query. A Tc of
      // 370 (0x0172) answers 0x01 and leaves 0x72 here.
      dtr[0] = Low(*answer);
      return High(*answer);
    }
    case kQueryRgbwafControl: {
      const Colour actual = ActualColour(gear);
      return actual.Is(ColourType::kRgbwaf) ? actual.control : kColourMask8;
    }
    case kQueryAssignedColour:
      // DTR0 is used as an index, so the comparison must come before the array access; a channel
      // the gear lacks answers MASK.
      return dtr[0] < gear.rgbwafChannels ? gear.assignedColours[dtr[0]] : kColourMask8;
    case kQueryExtendedVersionNumber: return kExtendedVersion;
    default: return std::nullopt;
  }
}

}  // namespace brenlink
