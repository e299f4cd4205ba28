// The control gear's side of commissioning (IEC 62386-102): the special
// commands that find gear by their random addresses and give them short
// addresses, the configuration commands that must come twice, RESET and
// IDENTIFY DEVICE.
#include <algorithm>

#include "control_gear.h"

namespace brenlink {

namespace {

// Special commands: the first byte names the command, the second is its argument.
enum SpecialCommand : std::uint8_t {
  kTerminate = 0xA1,
  kSetDtr0 = 0xA3,
  kInitialise = 0xA5,
  kRandomise = 0xA7,
  kCompare = 0xA9,
  kWithdraw = 0xAB,
  kSearchAddressH = 0xB1,
  kSearchAddressM = 0xB3,
  kSearchAddressL = 0xB5,
  kProgramShortAddress = 0xB7,
  kVerifyShortAddress = 0xB9,
  kQueryShortAddress = 0xBB,
  kEnableDeviceType = 0xC1,
  kSetDtr1 = 0xC3,
  kSetDtr2 = 0xC5,
};
// Special commands are 101x xxx1 and 110x xxx1.
inline constexpr std::uint8_t kFirstSpecialCommand = 0xA1;
inline constexpr std::uint8_t kLastSpecialCommand = 0xDF;
inline constexpr std::uint8_t kSelector = 0x01;

// INITIALISE's argument: all gear, gear without short address, or 0AAA AAA1.
inline constexpr std::uint8_t kInitialiseAll = 0x00;
inline constexpr std::uint8_t kInitialiseWithoutShortAddress = 0xFF;
// A short address as an argument: 0AAA AAA1; bit 7 and bit 0 tell the form.
inline constexpr std::uint8_t kArgumentFormMask = 0x81;
inline constexpr std::uint8_t kArgumentForm = 0x01;

// Configuration commands.
enum ConfigurationCommand : std::uint8_t {
  kReset = 0x20,
  kIdentifyDevice = 0x25,
  kAddToGroup0 = 0x60,
  kAddToGroup15 = 0x6F,
  kRemoveFromGroup0 = 0x70,
  kRemoveFromGroup15 = 0x7F,
  kSetShortAddress = 0x80,
};

inline constexpr Microseconds kSecond = 1000 * kMicrosecondsPerMillisecond;
// A gear stays in its initialisation state this long after INITIALISE.
inline constexpr Microseconds kInitialisationWindow = 15 * 60 * kSecond;
// The second frame of a pair must come within this time of the first.
inline constexpr Microseconds kPairWindow = 100 * kMicrosecondsPerMillisecond;
// RANDOMISE takes up to this long; until then the gear does not compare.
inline constexpr Microseconds kRandomiseTime = 100 * kMicrosecondsPerMillisecond;
// After RESET the gear may hear nothing for this long.
inline constexpr Microseconds kResetDeafness = 300 * kMicrosecondsPerMillisecond;
inline constexpr Microseconds kIdentifyDuration = 10 * kSecond;

inline constexpr unsigned kSearchByteShiftH = 16;
inline constexpr unsigned kSearchByteShiftM = 8;
inline constexpr unsigned kSearchByteShiftL = 0;
inline constexpr std::uint32_t kByteMask = 0xFF;
// A chance drawn from the top 53 bits of a 64-bit random number.
inline constexpr unsigned kChanceShift = 11;
inline constexpr double kChanceScale = 0x1.0p-53;

std::optional<std::uint8_t> ArgumentShortAddress(std::uint8_t argument) {
  if ((argument & kArgumentFormMask) != kArgumentForm) return std::nullopt;
  return static_cast<std::uint8_t>(argument >> 1);
}

std::uint32_t WithByte(std::uint32_t address, std::uint8_t value, unsigned shift) {
  return (address & ~(kByteMask << shift)) | (std::uint32_t{value} << shift);
}

// splitmix64: small, and the same on every platform.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void ControlGear::MixIntoSeed(std::uint64_t place) {
  std::uint64_t mixer = place;
  const std::uint64_t mixed = NextRandom(mixer);
  randomState_ ^= mixed;
  faultState_ ^= mixed;
}

bool ControlGear::MissesFrame() {
  return static_cast<double>(NextRandom(faultState_) >> kChanceShift) * kChanceScale < missesFrames_;
}

bool ControlGear::IsSpecialCommand(std::uint8_t addressByte) const {
  return addressByte >= kFirstSpecialCommand && addressByte <= kLastSpecialCommand && (addressByte & kSelector);
}

bool ControlGear::CompletesPair(std::uint8_t addressByte, std::uint8_t dataByte, Microseconds now,
                                std::uint8_t enabledDeviceType, std::uint8_t* enabledForFirstHalf) {
  const bool pair = lastPairCandidate_ && lastPairCandidate_->address == addressByte &&
                    lastPairCandidate_->data == dataByte && now - lastPairCandidate_->at <= kPairWindow;
  // The frame that completes a pair cannot start the next one.
  if (pair) {
    if (enabledForFirstHalf) *enabledForFirstHalf = lastPairCandidate_->enabledDeviceType;
    lastPairCandidate_.reset();
  } else {
    lastPairCandidate_ = HeardFrame{addressByte, dataByte, now, enabledDeviceType};
  }
  return pair;
}

ControlGear::Initialisation ControlGear::InitialisationState(Microseconds now) const {
  if (initialisation_ != Initialisation::kDisabled && now - initialisedAt_ > kInitialisationWindow) {
    return Initialisation::kDisabled;
  }
  return initialisation_;
}

std::uint32_t ControlGear::DrawRandomAddress() {
  if (fixedRandomAddress_) return *fixedRandomAddress_ & kRandomAddressMask;
  if (randomAddressesUsed_ < randomAddresses_.size()) return randomAddresses_[randomAddressesUsed_++] & kRandomAddressMask;
  return static_cast<std::uint32_t>(NextRandom(randomState_)) & kRandomAddressMask;
}

std::optional<std::uint8_t> ControlGear::Special(std::uint8_t command, std::uint8_t argument, bool twice,
                                                 Microseconds now) {
  const Initialisation state = InitialisationState(now);
  if (state == Initialisation::kDisabled) initialisation_ = Initialisation::kDisabled;
  const bool listening = state != Initialisation::kDisabled;
  const bool selected = listening && randomAddress_ == searchAddress_;
  switch (command) {
    case kTerminate:
      initialisation_ = Initialisation::kDisabled;
      return std::nullopt;
    case kSetDtr0: dtr_[0] = argument; return std::nullopt;
    case kSetDtr1: dtr_[1] = argument; return std::nullopt;
    case kSetDtr2: dtr_[2] = argument; return std::nullopt;
    case kEnableDeviceType: enabledDeviceType_ = argument; return std::nullopt;
    case kInitialise: {
      if (!twice) return std::nullopt;
      const auto target = ArgumentShortAddress(argument);
      const bool chosen = argument == kInitialiseAll ||
                          (argument == kInitialiseWithoutShortAddress && !shortAddress_) ||
                          (target && shortAddress_ == *target);
      if (chosen) {
        initialisation_ = Initialisation::kEnabled;
        initialisedAt_ = now;
      }
      return std::nullopt;
    }
    case kRandomise:
      if (twice && listening) {
        randomAddress_ = DrawRandomAddress();
        randomReadyAt_ = now + kRandomiseTime;
      }
      return std::nullopt;
    case kCompare:
      if (unstableRandomAddress_ && listening) {
        randomAddress_ = static_cast<std::uint32_t>(NextRandom(faultState_)) & kRandomAddressMask;
      }
      if (state == Initialisation::kEnabled && now >= randomReadyAt_ && randomAddress_ <= searchAddress_) return kYes;
      return std::nullopt;
    case kWithdraw:
      if (state == Initialisation::kEnabled && selected) initialisation_ = Initialisation::kWithdrawn;
      return std::nullopt;
    case kSearchAddressH:
      if (listening) searchAddress_ = WithByte(searchAddress_, argument, kSearchByteShiftH);
      return std::nullopt;
    case kSearchAddressM:
      if (listening) searchAddress_ = WithByte(searchAddress_, argument, kSearchByteShiftM);
      return std::nullopt;
    case kSearchAddressL:
      if (listening) searchAddress_ = WithByte(searchAddress_, argument, kSearchByteShiftL);
      return std::nullopt;
    case kProgramShortAddress:
      if (selected) {
        if (argument == kMask) shortAddress_.reset();
        if (const auto address = ArgumentShortAddress(argument)) shortAddress_ = *address;
      }
      return std::nullopt;
    case kVerifyShortAddress: {
      const auto address = ArgumentShortAddress(argument);
      if (listening && address && shortAddress_ == *address) return kYes;
      return std::nullopt;
    }
    case kQueryShortAddress:
      if (!selected) return std::nullopt;
      return shortAddress_ ? static_cast<std::uint8_t>(*shortAddress_ << 1 | kArgumentForm) : kMask;
    default:
      return std::nullopt;
  }
}

void ControlGear::Configuration(std::uint8_t opcode, bool twice, Microseconds now) {
  if (!twice) return;
  if (opcode >= kAddToGroup0 && opcode <= kAddToGroup15) {
    groups_ = static_cast<std::uint16_t>(groups_ | (1u << (opcode - kAddToGroup0)));
    return;
  }
  if (opcode >= kRemoveFromGroup0 && opcode <= kRemoveFromGroup15) {
    groups_ = static_cast<std::uint16_t>(groups_ & ~(1u << (opcode - kRemoveFromGroup0)));
    return;
  }
  switch (opcode) {
    case kReset: return Reset(now);
    case kIdentifyDevice:
      if (version_ >= kFirstVersionWithIdentify) identifyUntil_ = now + kIdentifyDuration;
      return;
    case kSetShortAddress:
      if (dtr_[0] == kMask) shortAddress_.reset();
      if (const auto address = ArgumentShortAddress(dtr_[0])) shortAddress_ = *address;
      return;
    default:
      return;
  }
}

// Every variable back to its reset value but the short address; for a while
// after, the gear hears nothing.
void ControlGear::Reset(Microseconds now) {
  SetLevelNow(kResetLevel, now);
  powerOnLevel_ = kResetLevel;
  systemFailureLevel_ = kResetLevel;
  minLevel_ = physicalMinimum_;
  maxLevel_ = kResetLevel;
  fadeTime_ = kResetFadeTime;
  fadeRate_ = kResetFadeRate;
  groups_ = 0;
  scenes_.fill(kMask);
  searchAddress_ = kRandomAddressMask;
  randomAddress_ = kRandomAddressMask;
  limitError_ = false;
  identifyUntil_ = 0;
  deafUntil_ = now + kResetDeafness;
}

}  // namespace brenlink
