// DALI control gear as IEC 62386-101 and -102 describe it: the variables of
// one LED driver, and its reaction to the forward frames it hears on its bus.
// The frames are decoded here from the standard's bit patterns alone, so a
// fault in the console's own frame building shows up as wrong behaviour of
// the gear rather than being mirrored by shared code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "gear_banks.h"
#include "gear_emergency.h"
#include "gear_settings.h"

namespace brenlink {

inline constexpr unsigned kShortAddressCount = 64;
inline constexpr unsigned kGroupCount = 16;
inline constexpr unsigned kSceneCount = 16;

// "No value" in the gear's level variables (a scene that is not set) and
// "no change" as a direct arc power level.
inline constexpr std::uint8_t kMask = 0xFF;
// The answer "YES" to a yes/no query; "NO" is no answer at all.
inline constexpr std::uint8_t kYes = 0xFF;
inline constexpr std::uint8_t kMaxArcPower = 254;

// Reset values, and what a gear is when the installation does not say.
inline constexpr std::uint8_t kResetLevel = 254;           // power-on, system-failure, actual, maximum level
inline constexpr std::uint8_t kResetFadeTime = 0;
inline constexpr std::uint8_t kResetFadeRate = 7;
inline constexpr std::uint8_t kDefaultPhysicalMinimum = 1;
inline constexpr std::uint8_t kDeviceTypeLed = 6;
inline constexpr std::uint8_t kVersionNumber = 8;  // 2.0: major version in bits 7..2
// IDENTIFY DEVICE came with version 2.0; older gear do not know it.
inline constexpr std::uint8_t kFirstVersionWithIdentify = 8;
// Random and search addresses are 24 bits; this is also their reset value.
inline constexpr std::uint32_t kRandomAddressMask = 0xFFFFFF;
inline constexpr unsigned kMaxFadeSetting = 15;

// The bits of the gear's status byte (query 0x90).
inline constexpr std::uint8_t kGearStatusFailure = 0x01;         // the control gear itself fails (never, here)
inline constexpr std::uint8_t kGearStatusLampFailure = 0x02;
inline constexpr std::uint8_t kGearStatusLampOn = 0x04;          // arc power on
inline constexpr std::uint8_t kGearStatusLimitError = 0x08;      // last requested level was outside min..max
inline constexpr std::uint8_t kGearStatusFadeRunning = 0x10;
inline constexpr std::uint8_t kGearStatusResetState = 0x20;
inline constexpr std::uint8_t kGearStatusMissingShortAddress = 0x40;
inline constexpr std::uint8_t kGearStatusPowerFailure = 0x80;    // no arc power command since power-on

// What one gear is when the installation powers up.
struct GearSettings {
  std::optional<std::uint8_t> shortAddress;  // 0 to 63, or none
  std::uint16_t groups = 0;                  // bit g: member of group g
  std::array<std::uint8_t, kSceneCount> scenes = [] {
    std::array<std::uint8_t, kSceneCount> none{};
    none.fill(kMask);
    return none;
  }();
  std::uint8_t actualLevel = kResetLevel;
  std::uint8_t powerOnLevel = kResetLevel;
  std::uint8_t systemFailureLevel = kResetLevel;
  std::uint8_t physicalMinimum = kDefaultPhysicalMinimum;
  std::optional<std::uint8_t> minLevel;  // none: the physical minimum
  std::uint8_t maxLevel = kResetLevel;
  std::uint8_t fadeTime = kResetFadeTime;
  std::uint8_t fadeRate = kResetFadeRate;
  bool lampFailure = false;
  // One device type; with more than one, QUERY DEVICE TYPE answers MASK and
  // QUERY NEXT DEVICE TYPE gives them in turn.
  std::vector<std::uint8_t> deviceTypes{kDeviceTypeLed};
  std::uint8_t version = kVersionNumber;
  // The random address held from an earlier RANDOMISE (the reset value if never).
  std::uint32_t randomAddress = kRandomAddressMask;
  // What RANDOMISE gives: first these, in order, then draws from the seeded
  // generator; with `fixedRandomAddress`, always that (a gear that cannot
  // make random numbers, or two gear made to clash).
  std::vector<std::uint32_t> randomAddresses;
  std::optional<std::uint32_t> fixedRandomAddress;
  // The installation's seed; the chip mixes in its address and the gear's place.
  std::uint64_t randomSeed = 0;
  // Faults of this gear, drawn from its own seeded generator (apart from its
  // random addresses): the chance (0 to 1) that it misses a forward frame
  // (hears nothing of it, answers nothing); and a gear that never holds one
  // random address, drawing a new one at every COMPARE, so no search can pin
  // it down.
  double missesFrames = 0;
  bool unstableRandomAddress = false;
  // A gear that cannot tell its level (its lamp starting, say) answers
  // QUERY ACTUAL LEVEL with MASK.
  bool levelUnknown = false;
  // Extended fade time, memory bank 0, colour temperature (gear_settings.h).
  GearExtras extras;
  // Emergency gear (device type 1, gear_emergency.h); a gear with device
  // type 1 and none of these gets the defaults.
  std::optional<EmergencySettings> emergency;
  // Memory banks beyond bank 0 and the D4i banks (gear_banks.h).
  std::optional<BanksSettings> banks;
};

class ControlGear {
 public:
  explicit ControlGear(const GearSettings& settings);

  // The gear hears a forward frame that ended at `now`; gives the answer
  // byte when the frame is a query this gear answers.
  std::optional<std::uint8_t> Receive(std::uint8_t addressByte, std::uint8_t dataByte, Microseconds now);

  std::uint8_t ActualLevel(Microseconds now) const;
  std::uint8_t StatusByte(Microseconds now) const;
  const std::optional<std::uint8_t>& ShortAddress() const { return shortAddress_; }
  std::uint16_t Groups() const { return groups_; }
  std::uint32_t RandomAddress() const { return randomAddress_; }
  // IDENTIFY DEVICE shows (for 10 s, or until a level command).
  bool Identifying(Microseconds now) const { return now < identifyUntil_; }
  // Mixes the gear's place (its chip and position) into the installation's
  // seed, so each gear draws its own random addresses, the same on every run.
  void MixIntoSeed(std::uint64_t place);
  // What the gear holds now, as settings it could power up with again (for
  // the state file kept between runs).
  GearSettings Snapshot(Microseconds now) const;

 private:
  // A change of the actual level spread over time. `to` 0 means: fade down
  // to the minimum level, then switch off at the end.
  struct Fade {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    Microseconds start = 0;
    Microseconds duration = 0;
  };
  bool IsAddressed(std::uint8_t addressByte) const;
  void Command(std::uint8_t opcode, Microseconds now);
  std::optional<std::uint8_t> Query(std::uint8_t opcode, Microseconds now);
  void SetLevelNow(std::uint8_t level, Microseconds now);
  void FadeTo(std::uint8_t level, Microseconds duration, Microseconds now);
  void DirectArcPower(std::uint8_t level, Microseconds now);
  void FadeAtRate(bool up, Microseconds now);
  bool FadeRunning(Microseconds now) const;
  bool InResetState(Microseconds now) const;
  // Commissioning (gear_commissioning.cpp).
  enum class Initialisation { kDisabled, kEnabled, kWithdrawn };
  struct HeardFrame {
    std::uint8_t address;
    std::uint8_t data;
    Microseconds at;
    std::uint8_t enabledDeviceType;  // ENABLE DEVICE TYPE right before it
  };
  // True when this frame is the second of a pair the gear accepts: the same
  // frame heard just before, within 100 ms. Every frame on the bus goes
  // through here, so any frame between breaks a pair.
  // `enabledDeviceType` is kept with the first half; the second half gives
  // back the one of the first in `enabledForFirstHalf`.
  bool CompletesPair(std::uint8_t addressByte, std::uint8_t dataByte, Microseconds now,
                     std::uint8_t enabledDeviceType = 0, std::uint8_t* enabledForFirstHalf = nullptr);
  bool IsSpecialCommand(std::uint8_t addressByte) const;
  std::optional<std::uint8_t> Special(std::uint8_t command, std::uint8_t argument, bool twice, Microseconds now);
  void Configuration(std::uint8_t opcode, bool twice, Microseconds now);
  Initialisation InitialisationState(Microseconds now) const;
  std::uint32_t DrawRandomAddress();
  bool MissesFrame();
  void Reset(Microseconds now);
  // Settings, memory bank 0 and colour (gear_settings.cpp). ENABLE DEVICE
  // TYPE comes before each frame of an extended command, also between the
  // two of a pair, so it is taken apart from the pair rule; it holds for the
  // next frame only.
  bool TakesDeviceTypeEnable(std::uint8_t addressByte, std::uint8_t dataByte);
  ExtendedPairForm PairForm() const;
  // The device type enabled for this frame, as this gear's pair form has it.
  std::uint8_t EnabledForFrame(std::uint8_t enabledNow, std::uint8_t enabledForFirstHalf, bool twice) const;
  bool SecondEdition() const;
  // The answer (or no answer) to a frame handled there; none when the rest
  // of the gear handles it.
  std::optional<std::optional<std::uint8_t>> Extension(std::uint8_t opcode, std::uint8_t enabledDeviceType,
                                                       bool twice, Microseconds now);
  // Memory banks beyond bank 0 (gear_banks.cpp): as Extension.
  std::optional<std::optional<std::uint8_t>> MemoryBankFrame(std::uint8_t addressByte, std::uint8_t dataByte, bool twice,
                                                             Microseconds now);

  std::optional<std::uint8_t> shortAddress_;
  std::uint16_t groups_;
  std::array<std::uint8_t, kSceneCount> scenes_;
  std::uint8_t powerOnLevel_;
  std::uint8_t systemFailureLevel_;
  std::uint8_t physicalMinimum_;
  std::uint8_t minLevel_;
  std::uint8_t maxLevel_;
  std::uint8_t fadeTime_;
  std::uint8_t fadeRate_;
  bool lampFailure_;
  std::vector<std::uint8_t> deviceTypes_;
  std::uint8_t version_;
  unsigned nextDeviceType_ = 0;  // QUERY NEXT DEVICE TYPE's place in deviceTypes_
  bool listingDeviceTypes_ = false;
  std::uint32_t randomAddress_;
  std::uint32_t searchAddress_ = kRandomAddressMask;
  std::vector<std::uint32_t> randomAddresses_;
  std::size_t randomAddressesUsed_ = 0;
  std::optional<std::uint32_t> fixedRandomAddress_;
  std::uint64_t randomState_;
  double missesFrames_;
  bool unstableRandomAddress_;
  bool levelUnknown_;
  std::uint64_t faultState_;
  Initialisation initialisation_ = Initialisation::kDisabled;
  Microseconds initialisedAt_ = 0;
  // RANDOMISE takes time: until then the gear does not compare.
  Microseconds randomReadyAt_ = 0;
  Microseconds deafUntil_ = 0;      // after RESET
  Microseconds identifyUntil_ = 0;  // IDENTIFY DEVICE
  std::optional<HeardFrame> lastPairCandidate_;
  std::uint8_t enabledDeviceType_ = 0;
  bool limitError_ = false;
  bool powerFailure_ = true;
  std::array<std::uint8_t, 3> dtr_{};
  Fade fade_;
  GearExtras extras_;
  std::optional<EmergencyGear> emergency_;
  std::optional<GearBanks> banks_;
  bool writeEnabled_ = false;  // ENABLE WRITE MEMORY heard twice
  ColourRegisters colourRegisters_;
};

// Words for a forward frame, for the trace: "broadcast, recall max level",
// "short 5, query actual level", "group 3, direct arc power 128".
std::string DescribeForwardFrame(std::uint8_t addressByte, std::uint8_t dataByte);

// The fade time setting (0 to 15) as a duration; 0 means no fade.
Microseconds FadeTimeDuration(std::uint8_t fadeTime);
// The fade rate setting (1 to 15) in steps per second.
double FadeRateStepsPerSecond(std::uint8_t fadeRate);

}  // namespace brenlink
