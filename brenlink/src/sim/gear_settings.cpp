// The gear's settings commands (IEC 62386-102), memory bank 0 and the
// colour temperature of device type 8 (IEC 62386-209), as the gear hears
// them: numbers from the standard, decoded here on their own.
#include "gear_settings.h"

#include <algorithm>

#include "control_gear.h"

namespace brenlink {

namespace {

inline constexpr std::uint8_t kSelector = 0x01;
inline constexpr std::uint8_t kEnableDeviceType = 0xC1;  // special command, argument: the device type

// Configuration commands with DTR0 (accepted when heard twice).
inline constexpr std::uint8_t kReset = 0x20;
inline constexpr std::uint8_t kSetMaxLevel = 0x2A;
inline constexpr std::uint8_t kSetMinLevel = 0x2B;
inline constexpr std::uint8_t kSetSystemFailureLevel = 0x2C;
inline constexpr std::uint8_t kSetPowerOnLevel = 0x2D;
inline constexpr std::uint8_t kSetFadeTime = 0x2E;
inline constexpr std::uint8_t kSetFadeRate = 0x2F;
inline constexpr std::uint8_t kSetExtendedFadeTime = 0x30;
inline constexpr std::uint8_t kSetScene0 = 0x40;
inline constexpr std::uint8_t kSetScene15 = 0x4F;
inline constexpr std::uint8_t kRemoveFromScene0 = 0x50;
inline constexpr std::uint8_t kRemoveFromScene15 = 0x5F;
// Queries.
inline constexpr std::uint8_t kQueryActualLevel = 0xA0;
inline constexpr std::uint8_t kQueryPowerOnLevel = 0xA3;
inline constexpr std::uint8_t kQuerySystemFailureLevel = 0xA4;
inline constexpr std::uint8_t kQueryExtendedFadeTime = 0xA8;
inline constexpr std::uint8_t kQuerySceneLevel0 = 0xB0;
inline constexpr std::uint8_t kQuerySceneLevel15 = 0xBF;
inline constexpr std::uint8_t kReadMemoryLocation = 0xC5;  // bank DTR1, location DTR0; DTR0 moves on

// Device type 8 extended commands start here (gear_colour.cpp).
inline constexpr std::uint8_t kFirstExtendedCommand = 0xE0;
inline constexpr std::uint8_t kMinFadeRate = 1;
inline constexpr std::uint8_t kMaxFade = 15;

inline constexpr std::uint8_t kSecondEditionVersion = 8;  // 2.0
inline constexpr std::uint8_t kVersion101 = 8;
inline constexpr std::uint8_t kNone = 0xFF;

// Memory bank 0. Both editions: 0x00 last accessible location, 0x02 last
// accessible bank, 0x03..0x08 GTIN (high byte first), 0x09 and 0x0A firmware
// version major and minor. First edition: 0x01 checksum, 0x0B..0x0E
// identification number (4 bytes), nothing further. Second edition: 0x01
// reserved, 0x0B..0x12 identification number (8 bytes), 0x13 and 0x14
// hardware version, 0x15 to 0x17 the versions of parts 101, 102 and 103,
// 0x18 control device units, 0x19 control gear units, 0x1A this unit's index.
inline constexpr std::uint8_t kGtinAt = 0x03;
inline constexpr unsigned kGtinBytes = 6;
inline constexpr std::uint8_t kFirmwareAt = 0x09;
inline constexpr std::uint8_t kIdentificationAt = 0x0B;
inline constexpr unsigned kFirstEditionIdentificationBytes = 4;
inline constexpr unsigned kSecondEditionIdentificationBytes = 8;
inline constexpr std::uint8_t kFirstEditionLast = 0x0E;
inline constexpr std::uint8_t kSecondEditionLast = 0x1A;
inline constexpr std::uint8_t kHardwareAt = 0x13;
inline constexpr std::uint8_t kPartVersionsAt = 0x15;

void PutBigEndian(std::vector<std::uint8_t>& bank, std::uint8_t at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    bank[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}


}  // namespace

std::vector<std::uint8_t> MemoryBank0(const GearIdentity& identity, bool secondEdition, std::uint8_t version) {
  const std::uint8_t layoutLast = secondEdition ? kSecondEditionLast : kFirstEditionLast;
  std::vector<std::uint8_t> bank(layoutLast + 1u, kNone);
  bank[0x00] = layoutLast;
  bank[0x02] = 0;  // bank 0 is the only one
  PutBigEndian(bank, kGtinAt, identity.gtin, kGtinBytes);
  bank[kFirmwareAt] = identity.firmwareMajor;
  bank[kFirmwareAt + 1] = identity.firmwareMinor;
  if (secondEdition) {
    PutBigEndian(bank, kIdentificationAt, identity.identificationNumber, kSecondEditionIdentificationBytes);
    bank[kHardwareAt] = identity.hardwareMajor;
    bank[kHardwareAt + 1] = identity.hardwareMinor;
    bank[kPartVersionsAt] = kVersion101;
    bank[kPartVersionsAt + 1] = version;
    bank[kPartVersionsAt + 2] = kNone;  // no control device in this unit
    bank[0x18] = 0;
    bank[0x19] = 1;
    bank[0x1A] = 0;
  } else {
    PutBigEndian(bank, kIdentificationAt, identity.identificationNumber, kFirstEditionIdentificationBytes);
    unsigned sum = 0;
    for (std::size_t i = 2; i < bank.size(); ++i) sum += bank[i];
    bank[0x01] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  }
  if (identity.lastLocation && *identity.lastLocation < layoutLast) {
    bank.resize(*identity.lastLocation + 1u);
    bank[0x00] = *identity.lastLocation;
  }
  return bank;
}

bool ControlGear::SecondEdition() const { return extras_.secondEdition.value_or(version_ >= kSecondEditionVersion); }

bool ControlGear::TakesDeviceTypeEnable(std::uint8_t addressByte, std::uint8_t dataByte) {
  if (addressByte != kEnableDeviceType) return false;
  enabledDeviceType_ = dataByte;
  // A gear that wants the enable once counts it as a frame between the
  // halves of a pair.
  if (PairForm() == ExtendedPairForm::kEnableOnce) lastPairCandidate_.reset();
  return true;
}

ExtendedPairForm ControlGear::PairForm() const {
  if (extras_.colour) return extras_.colour->pairForm;
  // Emergency gear take their pairs either way, so neither form of the
  // console's goes unheard.
  return emergency_ ? ExtendedPairForm::kEither : ExtendedPairForm::kEnableBeforeEach;
}

std::uint8_t ControlGear::EnabledForFrame(std::uint8_t enabledNow, std::uint8_t enabledForFirstHalf, bool twice) const {
  if (!twice) return enabledNow;
  // Either way, the first half of a pair must have been enabled.
  if (PairForm() == ExtendedPairForm::kEnableBeforeEach) return enabledForFirstHalf == enabledNow ? enabledNow : 0;
  return enabledForFirstHalf;
}

std::optional<std::optional<std::uint8_t>> ControlGear::Extension(std::uint8_t opcode, std::uint8_t enabledDeviceType,
                                                                  bool twice, Microseconds now) {
  using Answer = std::optional<std::optional<std::uint8_t>>;
  const Answer noAnswer{std::optional<std::uint8_t>{}};
  const bool secondEdition = SecondEdition();
  ColourTemperature* colour = extras_.colour ? &*extras_.colour : nullptr;
  const auto dtr0 = dtr_[0];

  // Device type 8: only right after ENABLE DEVICE TYPE 8, and only for gear
  // of that type; other gear do not answer an extended command.
  if (opcode >= kFirstExtendedCommand) {
    if (enabledDeviceType == kDeviceTypeEmergency && emergency_) return Answer{emergency_->Frame(opcode, twice, dtr_, now)};
    if (enabledDeviceType != kDeviceTypeColour || !colour) return noAnswer;
    return Answer{ColourCommand(*colour, colourRegisters_, opcode, twice, dtr_)};
  }

  // The colour a level's query reports along with it.
  if (colour) {
    Colour& report = colourRegisters_.report;
    if (opcode == kQueryActualLevel) report = ActualColour(*colour);
    if (opcode == kQueryPowerOnLevel) report = colour->powerOn;
    if (opcode == kQuerySystemFailureLevel) report = colour->systemFailure;
    if (opcode >= kQuerySceneLevel0 && opcode <= kQuerySceneLevel15) report = colour->scenes[opcode - kQuerySceneLevel0];
  }
  if (opcode == kQueryExtendedFadeTime) {
    if (!secondEdition) return noAnswer;
    return Answer{extras_.extendedFadeTime};
  }
  if (opcode == kReadMemoryLocation) {
    if (dtr_[1] != 0) return noAnswer;  // bank 0 only
    const std::vector<std::uint8_t> bank = MemoryBank0(extras_.identity, secondEdition, version_);
    if (dtr0 >= bank.size()) return noAnswer;
    if (dtr_[0] < 0xFF) ++dtr_[0];
    return Answer{bank[dtr0]};
  }
  if (opcode == kReset && twice) {
    // RESET: settings, as the rest of the gear does; the rest goes on there.
    extras_.extendedFadeTime = 0;
    colourRegisters_ = ColourRegisters{};
    if (colour) ResetColour(*colour, colourRegisters_);
    return std::nullopt;
  }

  const bool setting = (opcode >= kSetMaxLevel && opcode <= kSetExtendedFadeTime) ||
                       (opcode >= kSetScene0 && opcode <= kRemoveFromScene15);
  if (!setting) return std::nullopt;
  if (!twice) return noAnswer;
  // The temporary colour goes with power-on, system-failure and scene
  // levels, and is used up by it.
  const auto storeColour = [&](Colour& into) { StoreTemporaryColour(colourRegisters_, into); };
  switch (opcode) {
    case kSetMaxLevel:
      maxLevel_ = std::clamp<std::uint8_t>(dtr0, minLevel_, kMaxArcPower);
      if (ActualLevel(now) > maxLevel_) SetLevelNow(maxLevel_, now);
      return noAnswer;
    case kSetMinLevel:
      minLevel_ = std::clamp<std::uint8_t>(dtr0, physicalMinimum_, maxLevel_);
      if (const auto level = ActualLevel(now); level != 0 && level < minLevel_) SetLevelNow(minLevel_, now);
      return noAnswer;
    case kSetSystemFailureLevel:
      systemFailureLevel_ = dtr0;
      if (colour) storeColour(colour->systemFailure);
      return noAnswer;
    case kSetPowerOnLevel:
      powerOnLevel_ = dtr0;
      if (colour) storeColour(colour->powerOn);
      return noAnswer;
    case kSetFadeTime: fadeTime_ = std::min(dtr0, kMaxFade); return noAnswer;
    case kSetFadeRate: fadeRate_ = std::clamp(dtr0, kMinFadeRate, kMaxFade); return noAnswer;
    case kSetExtendedFadeTime:
      if (!secondEdition) return noAnswer;
      extras_.extendedFadeTime =
          (dtr0 >> kExtendedFadeMultiplierShift) > kMaxExtendedFadeMultiplier ? 0 : (dtr0 & 0x7F);
      return noAnswer;
    default: break;
  }
  if (opcode >= kSetScene0 && opcode <= kSetScene15) {
    scenes_[opcode - kSetScene0] = dtr0;
    if (colour) storeColour(colour->scenes[opcode - kSetScene0]);
  } else {
    scenes_[opcode - kRemoveFromScene0] = kMask;
    if (colour) colour->scenes[opcode - kRemoveFromScene0] = Colour{};
  }
  return noAnswer;
}

GearSettings ControlGear::Snapshot(Microseconds now) const {
  GearSettings settings;
  settings.shortAddress = shortAddress_;
  settings.groups = groups_;
  settings.scenes = scenes_;
  settings.actualLevel = ActualLevel(now);
  settings.powerOnLevel = powerOnLevel_;
  settings.systemFailureLevel = systemFailureLevel_;
  settings.physicalMinimum = physicalMinimum_;
  settings.minLevel = minLevel_;
  settings.maxLevel = maxLevel_;
  settings.fadeTime = fadeTime_;
  settings.fadeRate = fadeRate_;
  settings.lampFailure = lampFailure_;
  settings.deviceTypes = deviceTypes_;
  settings.version = version_;
  settings.randomAddress = randomAddress_;
  settings.fixedRandomAddress = fixedRandomAddress_;
  settings.extras = extras_;
  if (emergency_) settings.emergency = emergency_->Snapshot(now);
  if (banks_) {
    // The counters run on to `now` in a copy: taking a snapshot changes nothing.
    GearBanks banks = *banks_;
    banks.Advance(ActualLevel(now), now);
    settings.banks = banks.Snapshot();
  }
  return settings;
}

}  // namespace brenlink
