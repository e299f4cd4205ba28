/*
 * Models one lighting gear on a simulated bus: it takes two-byte forward frames with the time of
 * arrival, changes its state and gives back the one-byte answer, or nothing when it stays silent.
 * Receive first settles the device type enable and the pairing of repeated frames, then hands the
 * frame to the handler for memory banks, special commands, extensions, configuration, levels or
 * queries. Level changes end in fade_, and the present level is worked out from it on demand, so
 * callers must pass times that do not go backwards. Separate stateless code turns the same two
 * bytes into words.
 */
#include "control_gear.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace brenlink {

namespace {

// The first byte of a forward frame (IEC 62386-102):
//   0AAA AAAS  short address A          100G GGGS  group G
//   1111 111S  broadcast                1111 110S  broadcast to gear without short address
//   101x xxx1, 110x xxx1 (0xA1 to 0xCB) special commands, the data byte is their argument
// S (bit 0) clear: the data byte is a direct arc power level; set: a command.
inline constexpr std::uint8_t kSelectorBit = 0x01;
inline constexpr std::uint8_t kShortAddressFlag = 0x80;  // clear in a short address
inline constexpr std::uint8_t kGroupPatternMask = 0xE0;
inline constexpr std::uint8_t kGroupPattern = 0x80;
inline constexpr std::uint8_t kBroadcast = 0xFE;               // and 0xFF
inline constexpr std::uint8_t kBroadcastUnaddressed = 0xFC;    // and 0xFD
// The trace text treats the whole span up to kLastSpecial as special commands, including the bytes
// in it that have no name here.
inline constexpr std::uint8_t kFirstSpecial = 0xA0;
inline constexpr std::uint8_t kLastSpecial = 0xCB;
inline constexpr std::uint8_t kSpecialSetDtr0 = 0xA3;
inline constexpr std::uint8_t kSpecialSetDtr1 = 0xC3;
inline constexpr std::uint8_t kSpecialSetDtr2 = 0xC5;
// The other special commands, named in the trace.
inline constexpr std::uint8_t kSpecialTerminate = 0xA1;
inline constexpr std::uint8_t kSpecialInitialise = 0xA5;
inline constexpr std::uint8_t kSpecialRandomise = 0xA7;
inline constexpr std::uint8_t kSpecialCompare = 0xA9;
inline constexpr std::uint8_t kSpecialWithdraw = 0xAB;
inline constexpr std::uint8_t kSpecialSearchAddressH = 0xB1;
inline constexpr std::uint8_t kSpecialSearchAddressM = 0xB3;
inline constexpr std::uint8_t kSpecialSearchAddressL = 0xB5;
inline constexpr std::uint8_t kSpecialProgramShortAddress = 0xB7;
inline constexpr std::uint8_t kSpecialVerifyShortAddress = 0xB9;
inline constexpr std::uint8_t kSpecialQueryShortAddress = 0xBB;
inline constexpr std::uint8_t kSpecialEnableDeviceType = 0xC1;

// Commands (data byte with S set).
enum Opcode : std::uint8_t {
  kOff = 0x00,
  kUp = 0x01,
  kDown = 0x02,
  kStepUp = 0x03,
  kStepDown = 0x04,
  kRecallMaxLevel = 0x05,
  kRecallMinLevel = 0x06,
  kStepDownAndOff = 0x07,
  kOnAndStepUp = 0x08,
  // Only the two ends of the scene range are listed; the scene number is the opcode less
  // kGoToScene0, so 0x13 means scene 3.
  kGoToScene0 = 0x10,
  kGoToScene15 = 0x1F,
  kQueryStatus = 0x90,
  kQueryControlGear = 0x91,
  kQueryLampFailure = 0x92,
  kQueryLampPowerOn = 0x93,
  kQueryLimitError = 0x94,
  kQueryResetState = 0x95,
  kQueryMissingShortAddress = 0x96,
  kQueryVersionNumber = 0x97,
  kQueryContentDtr0 = 0x98,
  kQueryDeviceType = 0x99,
  kQueryPhysicalMinimum = 0x9A,
  kQueryPowerFailure = 0x9B,
  kQueryContentDtr1 = 0x9C,
  kQueryContentDtr2 = 0x9D,
  kQueryActualLevel = 0xA0,
  kQueryMaxLevel = 0xA1,
  kQueryMinLevel = 0xA2,
  kQueryPowerOnLevel = 0xA3,
  kQuerySystemFailureLevel = 0xA4,
  kQueryFadeTimeRate = 0xA5,
  // Works like the go to scene range: opcode less kQuerySceneLevel0 is the index into scenes_.
  kQuerySceneLevel0 = 0xB0,
  kQuerySceneLevel15 = 0xBF,
  kQueryNextDeviceType = 0xA7,
  kQueryGroups0To7 = 0xC0,
  kQueryGroups8To15 = 0xC1,
  kQueryRandomAddressH = 0xC2,
  kQueryRandomAddressM = 0xC3,
  kQueryRandomAddressL = 0xC4,
};
// Configuration commands: a gear takes one only when it comes twice.
inline constexpr std::uint8_t kFirstConfiguration = 0x20;
// Opcodes above this and below kQueryStatus (0x82 to 0x8F) go to Command, which changes no level
// for them.
inline constexpr std::uint8_t kLastConfiguration = 0x81;
// QUERY NEXT DEVICE TYPE's answer after the last device type.
inline constexpr std::uint8_t kNoMoreDeviceTypes = 0xFE;
inline constexpr std::uint8_t kResetCommand = 0x20;
inline constexpr std::uint8_t kIdentifyDeviceCommand = 0x25;
inline constexpr std::uint8_t kSetShortAddressCommand = 0x80;
inline constexpr std::uint8_t kAddToGroup0 = 0x60;
inline constexpr std::uint8_t kRemoveFromGroup0 = 0x70;

// Up and Down fade at the fade rate for this long.
inline constexpr Microseconds kUpDownFade = 200 * kMicrosecondsPerMillisecond;
// The step rate falls by the square root of two per setting: rate 2 gives 253 steps a second, rate
// 7 about 44.7.
inline constexpr double kFadeRateBase = 506.0;  // steps per second at rate 0, halved every two settings
inline constexpr double kFadeTimeBase = 0.5;    // seconds at setting 0, doubled every two settings
inline constexpr double kMicrosecondsPerSecond = 1e6;

// A "no" is silence on the bus, not a byte, so an asker cannot tell it from a gear that did not
// hear the question.
std::optional<std::uint8_t> YesNo(bool yes) { return yes ? std::optional<std::uint8_t>(kYes) : std::nullopt; }

// Keeps the low eight bits, which the random address queries use to cut one byte out of a wider
// number.
std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value); }

}  // namespace

// Setting 0 means no fade at all and must be caught first, since the formula would give half a
// second for it. Setting 4 gives 0.5 * sqrt(16) = 2 seconds, returned as 2000000.
Microseconds FadeTimeDuration(std::uint8_t fadeTime) {
  if (fadeTime == 0) return 0;
  return static_cast<Microseconds>(kFadeTimeBase * std::sqrt(std::pow(2.0, fadeTime)) * kMicrosecondsPerSecond);
}

double FadeRateStepsPerSecond(std::uint8_t fadeRate) { return kFadeRateBase / std::sqrt(std::pow(2.0, fadeRate)); }

// The minimum level falls back to the physical minimum when none is set. An empty device type list
// becomes the LED type alone, so deviceTypes_ starts with at least one entry, which the device
// type query counts on. The fault sequence starts from the inverted seed, so it does not begin in
// the same state as the random addresses.
ControlGear::ControlGear(const GearSettings& settings)
    : shortAddress_(settings.shortAddress),
      groups_(settings.groups),
      scenes_(settings.scenes),
      powerOnLevel_(settings.powerOnLevel),
      systemFailureLevel_(settings.systemFailureLevel),
      physicalMinimum_(settings.physicalMinimum),
      minLevel_(settings.minLevel.value_or(settings.physicalMinimum)),
      maxLevel_(settings.maxLevel),
      fadeTime_(settings.fadeTime),
      fadeRate_(settings.fadeRate),
      lampFailure_(settings.lampFailure),
      deviceTypes_(settings.deviceTypes.empty() ? std::vector<std::uint8_t>{kDeviceTypeLed} : settings.deviceTypes),
      version_(settings.version),
      randomAddress_(settings.randomAddress & kRandomAddressMask),
      randomAddresses_(settings.randomAddresses),
      fixedRandomAddress_(settings.fixedRandomAddress),
      randomState_(settings.randomSeed),
      missesFrames_(settings.missesFrames),
      unstableRandomAddress_(settings.unstableRandomAddress),
      levelUnknown_(settings.levelUnknown),
      faultState_(~settings.randomSeed),
      extras_(settings.extras) {
  fade_.from = fade_.to = settings.actualLevel;
  // Explicit emergency settings win, even when the device type list does not name that type.
  // Without them, a gear that lists the emergency type still gets an emergency part, with default
  // settings.
  if (settings.emergency) {
    emergency_.emplace(*settings.emergency);
  } else if (std::find(deviceTypes_.begin(), deviceTypes_.end(), kDeviceTypeEmergency) != deviceTypes_.end()) {
    emergency_.emplace(EmergencySettings{});
  }
  if (settings.banks) banks_.emplace(*settings.banks);
}

// Bit 0 says what the data byte is, not who is meant, so it plays no part in the match. Address
// byte 0x0B is short address 5 and 0x85 is group 2. A gear without a short address matches no
// short address frame but does match both kinds of broadcast. Address bytes outside these patterns
// reach nobody.
bool ControlGear::IsAddressed(std::uint8_t addressByte) const {
  const std::uint8_t withoutSelector = addressByte & ~kSelectorBit;
  if (!(addressByte & kShortAddressFlag)) return shortAddress_ && *shortAddress_ == (addressByte >> 1);
  if ((addressByte & kGroupPatternMask) == kGroupPattern) return groups_ & (1u << ((addressByte >> 1) & 0x0F));
  if (withoutSelector == kBroadcast) return true;
  if (withoutSelector == kBroadcastUnaddressed) return !shortAddress_;
  return false;
}

std::optional<std::uint8_t> ControlGear::Receive(std::uint8_t addressByte, std::uint8_t dataByte, Microseconds now) {
  // A frame this gear misses does not reach it at all.
  if (missesFrames_ > 0 && MissesFrame()) return std::nullopt;
  // A frame taken here returns before the next line clears enabledDeviceType_, so the enable lasts
  // until the following frame. While the gear is deaf the frame is not offered, so no enable can
  // be stored then.
  if (now >= deafUntil_ && TakesDeviceTypeEnable(addressByte, dataByte)) return std::nullopt;
  // The enable holds for one frame only: it is cleared here whatever that frame turns out to be,
  // even one meant for another gear.
  const std::uint8_t enabledNow = std::exchange(enabledDeviceType_, 0);
  std::uint8_t enabledForFirstHalf = 0;
  // Pairing is done before the deaf and address checks, so it also sees frames that this gear then
  // ignores. Moving it below them would change which two frames count as a pair.
  const bool twice = CompletesPair(addressByte, dataByte, now, enabledNow, &enabledForFirstHalf);
  const std::uint8_t enabledDeviceType = EnabledForFrame(enabledNow, enabledForFirstHalf, twice);
  // After RESET the gear hears nothing for a while.
  if (now < deafUntil_) return std::nullopt;
  // The result is an optional inside an optional: the outer one says the frame was dealt with, the
  // inner one is the answer. A handled frame may therefore still return silence.
  if (auto handled = MemoryBankFrame(addressByte, dataByte, twice, now)) return *handled;
  if (IsSpecialCommand(addressByte)) return Special(addressByte, dataByte, twice, now);
  if (!IsAddressed(addressByte)) return std::nullopt;
  // A level or scene command ends the identification.
  if (!(addressByte & kSelectorBit) || dataByte <= kGoToScene15) identifyUntil_ = 0;
  // Another command to this gear breaks off the listing of device types. Commands to other gear
  // have already returned above, so they leave the listing alone, and a direct level does not
  // touch it either.
  if ((addressByte & kSelectorBit) && dataByte != kQueryNextDeviceType) listingDeviceTypes_ = false;
  if (addressByte & kSelectorBit) {
    // Extensions are asked before the standard opcode ranges, so an opcode they take never reaches
    // Configuration, Command or Query.
    if (auto handled = Extension(dataByte, enabledDeviceType, twice, now)) return *handled;
  }
  if ((addressByte & kSelectorBit) && dataByte >= kFirstConfiguration && dataByte <= kLastConfiguration) {
    // A first, single frame gets here too, with `twice` false; the flag is passed on and the frame
    // has no answer either way.
    Configuration(dataByte, twice, now);
    return std::nullopt;
  }
  if (!(addressByte & kSelectorBit)) {
    DirectArcPower(dataByte, now);
    return std::nullopt;
  }
  if (dataByte < kQueryStatus) {
    Command(dataByte, now);
    return std::nullopt;
  }
  return Query(dataByte, now);
}

std::uint8_t ControlGear::ActualLevel(Microseconds now) const {
  // Once its time is up a fade needs no tidying: its end level simply becomes the answer. The same
  // line serves levels set at once, which have duration 0.
  if (fade_.duration == 0 || now >= fade_.start + fade_.duration) return fade_.to;
  // A fade to off runs down to the minimum level and drops to 0 only at its end. From 200 with a
  // minimum of 100, halfway gives 150, and the end gives 0.
  const int target = fade_.to == 0 ? minLevel_ : fade_.to;
  const double part = static_cast<double>(now - fade_.start) / static_cast<double>(fade_.duration);
  // The cast cuts towards zero, so the level stays on the starting side of the exact value: from
  // 100 to 201, halfway is 150, and from 201 to 100 it is 151.
  return Byte(fade_.from + static_cast<int>((target - fade_.from) * part));
}

// Goes by time alone; the end moment itself no longer counts as running, in step with ActualLevel.
bool ControlGear::FadeRunning(Microseconds now) const {
  return fade_.duration != 0 && now < fade_.start + fade_.duration;
}

// The state is compared afresh on each call, so setting the values back by hand counts as well as
// a reset command. The level alone would not do, because a fade that has just begun still shows
// its starting level. The short address plays no part.
bool ControlGear::InResetState(Microseconds now) const {
  const bool scenesUnset = std::all_of(scenes_.begin(), scenes_.end(), [](std::uint8_t level) { return level == kMask; });
  return ActualLevel(now) == kResetLevel && !FadeRunning(now) && powerOnLevel_ == kResetLevel &&
         systemFailureLevel_ == kResetLevel && minLevel_ == physicalMinimum_ && maxLevel_ == kResetLevel &&
         fadeTime_ == kResetFadeTime && fadeRate_ == kResetFadeRate && scenesUnset && groups_ == 0;
}

std::uint8_t ControlGear::StatusByte(Microseconds now) const {
  std::uint8_t status = 0;
  if (lampFailure_) status |= kGearStatusLampFailure;
  // A failed lamp is not reported as on even while the gear holds a level above 0; the query for
  // lamp power reads this bit and follows the same rule.
  if (ActualLevel(now) > 0 && !lampFailure_) status |= kGearStatusLampOn;
  if (limitError_) status |= kGearStatusLimitError;
  if (FadeRunning(now)) status |= kGearStatusFadeRunning;
  if (InResetState(now)) status |= kGearStatusResetState;
  if (!shortAddress_) status |= kGearStatusMissingShortAddress;
  if (powerFailure_) status |= kGearStatusPowerFailure;
  return status;
}

// A fade of duration 0 replaces whatever was running, so this is also how a fade is stopped.
void ControlGear::SetLevelNow(std::uint8_t level, Microseconds now) { fade_ = {level, level, now, 0}; }

void ControlGear::FadeTo(std::uint8_t level, Microseconds duration, Microseconds now) {
  // Starting from the present level, not the old target, lets a new fade take over in the middle
  // of another without a jump.
  std::uint8_t from = ActualLevel(now);
  // Must come before the ignition step below, which would otherwise light a dark lamp at its
  // minimum level for the length of the fade.
  if (from == 0 && level == 0) return SetLevelNow(0, now);
  // A lamp that is off ignites at its minimum level and fades from there.
  if (from == 0) from = minLevel_;
  if (duration == 0) return SetLevelNow(level, now);
  fade_ = {from, level, now, duration};
}

// A requested level outside minimum..maximum is held at the limit and
// remembered as the limit error; 0 switches off, 255 stops a running fade.
void ControlGear::DirectArcPower(std::uint8_t level, Microseconds now) {
  // Cleared for each direct level, including 255, which changes nothing but the course of a fade.
  powerFailure_ = false;
  // Freezes the level the fade has reached and leaves limitError_ as it was.
  if (level == kMask) return SetLevelNow(ActualLevel(now), now);
  std::uint8_t target = level;
  if (level != 0) {
    // With limits 85 and 254, a request for 10 gives 85 and sets the limit error, while 100 passes
    // unchanged and clears it. std::clamp requires that minLevel_ is not above maxLevel_.
    target = std::clamp(level, minLevel_, maxLevel_);
    limitError_ = target != level;
  } else {
    // Switching off lies below the minimum but is not a limit error, so it skips the clamp.
    limitError_ = false;
  }
  FadeTo(target, FadeTimeDuration(fadeTime_), now);
}

void ControlGear::FadeAtRate(bool up, Microseconds now) {
  const std::uint8_t from = ActualLevel(now);
  if (from == 0) return;  // Up and Down never switch a lamp on
  const double stepsPerSecond = FadeRateStepsPerSecond(fadeRate_);
  // At rate 7 this is 44.7 * 0.2 = 8.9, cut to 8 steps. At slow rates the product falls below one
  // (0.56 at rate 15), and the floor of 1 keeps the command from doing nothing.
  const int steps = std::max(1, static_cast<int>(stepsPerSecond * kUpDownFade / kMicrosecondsPerSecond));
  const int target = up ? std::min<int>(maxLevel_, from + steps) : std::max<int>(minLevel_, from - steps);
  // The time follows from the whole steps really to be made, so it may differ from 200 ms: 8 steps
  // at rate 7 take about 179 ms, and one step at rate 15 about 358 ms.
  const auto duration =
      static_cast<Microseconds>(std::abs(target - from) / stepsPerSecond * kMicrosecondsPerSecond);
  // Already at the limit there is no way to go; setting the level also ends a fade that was
  // passing through it.
  if (duration == 0) return SetLevelNow(Byte(target), now);
  fade_ = {from, Byte(target), now, duration};
}

void ControlGear::Command(std::uint8_t opcode, Microseconds now) {
  const std::uint8_t level = ActualLevel(now);
  const bool on = level > 0;
  // The level commands clear the power failure mark here. Scenes do so through DirectArcPower, and
  // only when the scene holds a level.
  if (opcode <= kOnAndStepUp) powerFailure_ = false;
  switch (opcode) {
    case kOff: return SetLevelNow(0, now);
    case kUp: return FadeAtRate(true, now);
    case kDown: return FadeAtRate(false, now);
    case kStepUp:
      // A dark lamp stays dark; only kOnAndStepUp may light it by a step.
      if (on) SetLevelNow(std::min<std::uint8_t>(maxLevel_, Byte(level + 1)), now);
      return;
    case kStepDown:
      // Off is level 0, so the check for `on` also keeps the subtraction from wrapping round to
      // 255.
      if (on) SetLevelNow(std::max<std::uint8_t>(minLevel_, Byte(level - 1)), now);
      return;
    case kRecallMaxLevel: return SetLevelNow(maxLevel_, now);
    case kRecallMinLevel: return SetLevelNow(minLevel_, now);
    case kStepDownAndOff:
      // At the minimum the next step is off: with a minimum of 85, level 86 goes to 85 and 85 goes
      // to 0.
      if (on) SetLevelNow(level <= minLevel_ ? 0 : Byte(level - 1), now);
      return;
    case kOnAndStepUp:
      // A dark lamp starts at the minimum level itself, not one step above it.
      SetLevelNow(on ? std::min<std::uint8_t>(maxLevel_, Byte(level + 1)) : minLevel_, now);
      return;
    default:
      break;
  }
  if (opcode >= kGoToScene0 && opcode <= kGoToScene15) {
    const std::uint8_t sceneLevel = scenes_[opcode - kGoToScene0];
    // 255 marks a scene this gear has no part in, so level, limit error and power failure mark all
    // stay. Other scene levels are treated as a direct level, with the limits and the fade time.
    if (sceneLevel != kMask) DirectArcPower(sceneLevel, now);
  }
}

std::optional<std::uint8_t> ControlGear::Query(std::uint8_t opcode, Microseconds now) {
  switch (opcode) {
    case kQueryDeviceType:
      // One type is answered directly. With several, the answer is 255 and a listing starts: for
      // types 1 and 6, the next device type queries give 1, 6 and 254, then 255 because the
      // listing is over.
      if (deviceTypes_.size() == 1) return deviceTypes_.front();
      listingDeviceTypes_ = true;
      nextDeviceType_ = 0;
      return kMask;
    case kQueryNextDeviceType:
      if (!listingDeviceTypes_) return kMask;
      if (nextDeviceType_ < deviceTypes_.size()) return deviceTypes_[nextDeviceType_++];
      listingDeviceTypes_ = false;
      return kNoMoreDeviceTypes;
    // The 24-bit address goes out in three bytes: 0x123456 gives 0x12, 0x34 and 0x56.
    case kQueryRandomAddressH: return Byte(randomAddress_ >> 16);
    case kQueryRandomAddressM: return Byte(randomAddress_ >> 8);
    case kQueryRandomAddressL: return Byte(randomAddress_);
    case kQueryStatus: return StatusByte(now);
    case kQueryControlGear: return kYes;
    case kQueryLampFailure: return YesNo(lampFailure_);
    case kQueryLampPowerOn: return YesNo(StatusByte(now) & kGearStatusLampOn);
    case kQueryLimitError: return YesNo(limitError_);
    case kQueryResetState: return YesNo(InResetState(now));
    case kQueryMissingShortAddress: return YesNo(!shortAddress_);
    case kQueryVersionNumber: return version_;
    case kQueryContentDtr0: return dtr_[0];
    case kQueryPhysicalMinimum: return physicalMinimum_;
    case kQueryPowerFailure: return YesNo(powerFailure_);
    case kQueryContentDtr1: return dtr_[1];
    case kQueryContentDtr2: return dtr_[2];
    // Only the answer is hidden; the level goes on being tracked, and the status byte still tells
    // whether the lamp is on.
    case kQueryActualLevel: return levelUnknown_ ? kMask : ActualLevel(now);
    case kQueryMaxLevel: return maxLevel_;
    case kQueryMinLevel: return minLevel_;
    case kQueryPowerOnLevel: return powerOnLevel_;
    case kQuerySystemFailureLevel: return systemFailureLevel_;
    // Fade time sits in the high four bits and fade rate in the low four: time 4 and rate 7 answer
    // 0x47.
    case kQueryFadeTimeRate: return Byte(fadeTime_ << 4 | fadeRate_);
    case kQueryGroups0To7: return Byte(groups_ & 0xFF);
    case kQueryGroups8To15: return Byte(groups_ >> 8);
    default: break;
  }
  if (opcode >= kQuerySceneLevel0 && opcode <= kQuerySceneLevel15) return scenes_[opcode - kQuerySceneLevel0];
  // An opcode not known here gets no answer, which looks the same on the bus as a "no".
  return std::nullopt;
}

namespace {

// Returns nullptr for opcodes without a fixed name; DescribeForwardFrame then tries the numbered
// ranges (scenes, groups) and at last prints the opcode in hexadecimal. A new single command needs
// a line here to be named in the trace.
const char* CommandName(std::uint8_t opcode) {
  switch (opcode) {
    case kOff: return "off";
    case kUp: return "up";
    case kDown: return "down";
    case kStepUp: return "step up";
    case kStepDown: return "step down";
    case kRecallMaxLevel: return "recall max level";
    case kRecallMinLevel: return "recall min level";
    case kStepDownAndOff: return "step down and off";
    case kOnAndStepUp: return "on and step up";
    case kQueryStatus: return "query status";
    case kQueryControlGear: return "query control gear present";
    case kQueryLampFailure: return "query lamp failure";
    case kQueryLampPowerOn: return "query lamp power on";
    case kQueryLimitError: return "query limit error";
    case kQueryResetState: return "query reset state";
    case kQueryMissingShortAddress: return "query missing short address";
    case kQueryVersionNumber: return "query version number";
    case kQueryContentDtr0: return "query content DTR0";
    case kQueryDeviceType: return "query device type";
    case kQueryPhysicalMinimum: return "query physical minimum";
    case kQueryPowerFailure: return "query power failure";
    case kQueryContentDtr1: return "query content DTR1";
    case kQueryContentDtr2: return "query content DTR2";
    case kQueryActualLevel: return "query actual level";
    case kQueryMaxLevel: return "query max level";
    case kQueryMinLevel: return "query min level";
    case kQueryPowerOnLevel: return "query power on level";
    case kQuerySystemFailureLevel: return "query system failure level";
    case kQueryFadeTimeRate: return "query fade time/fade rate";
    case kQueryGroups0To7: return "query groups 0-7";
    case kQueryGroups8To15: return "query groups 8-15";
    case kQueryNextDeviceType: return "query next device type";
    case kQueryRandomAddressH: return "query random address H";
    case kQueryRandomAddressM: return "query random address M";
    case kQueryRandomAddressL: return "query random address L";
    case kResetCommand: return "reset";
    case kIdentifyDeviceCommand: return "identify device";
    case kSetShortAddressCommand: return "set short address";
    default: return nullptr;
  }
}

// The three DTR commands are missing because the caller words them itself with their value;
// nullptr makes it print both bytes in hexadecimal.
const char* SpecialName(std::uint8_t addressByte) {
  switch (addressByte) {
    case kSpecialTerminate: return "terminate";
    case kSpecialInitialise: return "initialise";
    case kSpecialRandomise: return "randomise";
    case kSpecialCompare: return "compare";
    case kSpecialWithdraw: return "withdraw";
    case kSpecialSearchAddressH: return "search address H";
    case kSpecialSearchAddressM: return "search address M";
    case kSpecialSearchAddressL: return "search address L";
    case kSpecialProgramShortAddress: return "program short address";
    case kSpecialVerifyShortAddress: return "verify short address";
    case kSpecialQueryShortAddress: return "query short address";
    case kSpecialEnableDeviceType: return "enable device type";
    default: return nullptr;
  }
}

}  // namespace

// Works from the two bytes alone, without any gear's state, so it tells what was sent and not
// whether a gear acted on it. Bytes 0x0B 0x05 give "short 5, recall max level", and 0x85 0x64
// gives "group 2, add to group 4".
std::string DescribeForwardFrame(std::uint8_t addressByte, std::uint8_t dataByte) {
  char text[96];
  // Special commands come first because their address byte names no receiver and their data byte
  // is an argument, not an opcode.
  if (addressByte >= kFirstSpecial && addressByte <= kLastSpecial) {
    if (addressByte == kSpecialSetDtr0 || addressByte == kSpecialSetDtr1 || addressByte == kSpecialSetDtr2) {
      const int dtr = addressByte == kSpecialSetDtr0 ? 0 : addressByte == kSpecialSetDtr1 ? 1 : 2;
      std::snprintf(text, sizeof text, "set DTR%d to %u", dtr, dataByte);
    } else if (const char* name = SpecialName(addressByte)) {
      std::snprintf(text, sizeof text, "%s %02X", name, dataByte);
    } else {
      std::snprintf(text, sizeof text, "special command %02X %02X", addressByte, dataByte);
    }
    return text;
  }
  std::string who;
  const std::uint8_t withoutSelector = addressByte & ~kSelectorBit;
  if (!(addressByte & kShortAddressFlag)) {
    who = "short " + std::to_string(addressByte >> 1);
  } else if ((addressByte & kGroupPatternMask) == kGroupPattern) {
    who = "group " + std::to_string((addressByte >> 1) & 0x0F);
  } else if (withoutSelector == kBroadcast) {
    who = "broadcast";
  } else if (withoutSelector == kBroadcastUnaddressed) {
    who = "broadcast unaddressed";
  } else {
    // What is left here is 0xCC to 0xFB, which IsAddressed matches to no gear either.
    std::snprintf(text, sizeof text, "reserved address byte %02X", addressByte);
    return text;
  }
  if (!(addressByte & kSelectorBit)) {
    if (dataByte == kMask) return who + ", direct arc power 255 (no change)";
    return who + ", direct arc power " + std::to_string(dataByte);
  }
  // Fixed names are tried before the ranges below, so an opcode added to CommandName inside a
  // range would lose its scene or group number.
  if (const char* name = CommandName(dataByte)) return who + ", " + name;
  if (dataByte >= kGoToScene0 && dataByte <= kGoToScene15) {
    return who + ", go to scene " + std::to_string(dataByte - kGoToScene0);
  }
  if (dataByte >= kQuerySceneLevel0 && dataByte <= kQuerySceneLevel15) {
    return who + ", query scene level " + std::to_string(dataByte - kQuerySceneLevel0);
  }
  if (dataByte >= kAddToGroup0 && dataByte < kAddToGroup0 + kGroupCount) {
    return who + ", add to group " + std::to_string(dataByte - kAddToGroup0);
  }
  if (dataByte >= kRemoveFromGroup0 && dataByte < kRemoveFromGroup0 + kGroupCount) {
    return who + ", remove from group " + std::to_string(dataByte - kRemoveFromGroup0);
  }
  // The remaining opcodes, among them configuration commands without a name, show up in
  // hexadecimal: 0xFF 0x2A gives "broadcast, command 2A".
  std::snprintf(text, sizeof text, ", command %02X", dataByte);
  return who + text;
}

}  // namespace brenlink
