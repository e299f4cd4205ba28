// Self-contained emergency gear (DALI device type 1, IEC 62386-202): the
// battery, the modes, the function and duration tests, the gear's own test
// schedule and its lamp times, and the device type 1 frames that reach them.
// The frames are decoded here from the standard's numbers on their own,
// never with the console's code, so a fault in either shows up.
//
// Emergency processes run on the gear's own clock: the virtual
// installation's time multiplied by a time scale (1, or more to let a
// 3-hour duration test pass in seconds). Frame timing, fades, send-twice
// windows and IDENTIFY DEVICE stay on the installation's time. The state is
// worked out lazily from the time gone by at each frame, event by event
// (battery empty or full, a test's end, mains failure and return), so hours
// of gear time cost a handful of steps.
//
// Not thread-safe by itself: the gear's owner (the interface chip, under the
// library's lock) calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "microseconds.h"

namespace brenlink {

inline constexpr std::uint8_t kDeviceTypeEmergency = 1;

// The gear's FEATURES when the installation does not say: integral
// emergency gear, auto-test capable, adjustable emergency level.
inline constexpr std::uint8_t kEmergencyFeatureIntegral = 0x01;
inline constexpr std::uint8_t kEmergencyFeatureMaintained = 0x02;
inline constexpr std::uint8_t kEmergencyFeatureAutoTest = 0x08;
inline constexpr std::uint8_t kEmergencyFeatureAdjustableLevel = 0x10;
inline constexpr std::uint8_t kEmergencyFeatureReLight = 0x80;
inline constexpr std::uint8_t kDefaultEmergencyFeatures =
    kEmergencyFeatureIntegral | kEmergencyFeatureAutoTest | kEmergencyFeatureAdjustableLevel;

// Factory settings (also what PERFORM DTR SELECTED FUNCTION 0 restores).
inline constexpr std::uint8_t kDefaultFunctionTestIntervalDays = 7;
inline constexpr std::uint8_t kDefaultDurationTestIntervalWeeks = 52;
inline constexpr std::uint8_t kDefaultTestExecutionTimeoutDays = 7;
inline constexpr std::uint8_t kDefaultProlongHalfMinutes = 4;
inline constexpr std::uint16_t kDefaultTestDelayQuarterHours = 0;
// What a battery and its lamp are when the installation does not say.
inline constexpr unsigned kDefaultRatedDurationMinutes = 180;
inline constexpr unsigned kDefaultBatteryMinutes = 200;
inline constexpr unsigned kDefaultRechargeHours = 24;
inline constexpr std::uint8_t kFullBatteryCharge = 254;
inline constexpr std::uint8_t kDefaultMinimumChargeToTest = 25;
inline constexpr unsigned kDefaultFunctionTestSeconds = 10;
inline constexpr unsigned kDefaultMainsFailureMinutes = 5;
inline constexpr std::uint8_t kDefaultEmergencyMaxLevel = 254;
inline constexpr std::uint8_t kDefaultEmergencyMinLevel = 1;
// DURATION TEST INTERVAL takes 0 to 97 weeks.
inline constexpr std::uint8_t kMaxDurationTestIntervalWeeks = 97;

// The environment variable that sets the time scale; it wins over the
// installation file's top-level "timeScale".
inline constexpr const char* kTimeScaleSetting = "BRENLINK_SIM_TIME_SCALE";
inline constexpr double kMinTimeScale = 1;
// No gear needs more than a year of its time in a second.
inline constexpr double kMaxTimeScale = 365.0 * 24 * 3600;

// Faults of one emergency gear; each is fixed by its value, so a run that
// shows one shows it again on the next.
struct EmergencyFaults {
  // The battery empties this many minutes into any discharge (the lamp
  // running from the battery without a break), whatever its charge.
  std::optional<unsigned> batteryFailsAfterMinutes;
  // A test fails at once: emergency lamp failure, battery failure, circuit
  // failure, each with the test's own failed bit.
  bool lampFailure = false;
  bool batteryFailure = false;
  bool circuitFailure = false;
  // START FUNCTION TEST and START DURATION TEST are ignored.
  bool refusesTests = false;
  // This many minutes into a test the mains fails, for mainsFailureMinutes.
  std::optional<unsigned> mainsFailureAfterMinutes;
  unsigned mainsFailureMinutes = kDefaultMainsFailureMinutes;
};

// What one emergency gear is when the installation powers up.
struct EmergencySettings {
  unsigned ratedDurationMinutes = kDefaultRatedDurationMinutes;
  unsigned batteryMinutes = kDefaultBatteryMinutes;        // a full battery lasts this long (1 or more)
  std::uint8_t batteryCharge = kFullBatteryCharge;         // 0 to 254
  unsigned rechargeHours = kDefaultRechargeHours;          // empty to full (1 or more)
  std::uint8_t minimumChargeToTest = kDefaultMinimumChargeToTest;
  std::uint8_t features = kDefaultEmergencyFeatures;
  std::uint8_t emergencyLevel = kDefaultEmergencyMaxLevel;  // min..max, or 255 (MASK)
  std::uint8_t emergencyMinLevel = kDefaultEmergencyMinLevel;
  std::uint8_t emergencyMaxLevel = kDefaultEmergencyMaxLevel;
  std::uint8_t functionTestIntervalDays = kDefaultFunctionTestIntervalDays;
  std::uint8_t durationTestIntervalWeeks = kDefaultDurationTestIntervalWeeks;
  std::uint8_t testExecutionTimeoutDays = kDefaultTestExecutionTimeoutDays;
  std::uint8_t prolongHalfMinutes = kDefaultProlongHalfMinutes;
  std::uint16_t testDelayQuarterHours = kDefaultTestDelayQuarterHours;
  unsigned functionTestSeconds = kDefaultFunctionTestSeconds;
  unsigned lampEmergencyHours = 0;
  unsigned lampTotalOperationHours = 0;
  // The time to the next automatic test, in quarter hours from power-up;
  // none: the test delay and one interval (the gear counts its intervals
  // from its installation).
  std::optional<unsigned> nextFunctionTestQuarterHours;
  std::optional<unsigned> nextDurationTestQuarterHours;
  EmergencyFaults faults;
  // Set by the running installation, not by its file: the gear's time per
  // unit of the installation's time, and the installation's time at
  // power-up (the emergency clock starts there).
  double timeScale = 1;
  Microseconds poweredUpAt = 0;
};

// The time scale: from the environment's text if it is a number from 1 to
// kMaxTimeScale, else the file's `fileScale`; a bad environment value is
// named in `problem` (one sentence) and ignored.
double ResolveTimeScale(const std::optional<std::string>& environmentValue, double fileScale, std::string& problem);
// The same, reading kTimeScaleSetting from this process's environment.
double TimeScaleFromEnvironment(double fileScale, std::string& problem);

// The emergency part of one gear.
class EmergencyGear {
 public:
  explicit EmergencyGear(const EmergencySettings& settings);

  // A device type 1 frame (opcode 0xE0 to 0xFF, after ENABLE DEVICE TYPE 1)
  // addressed to this gear, heard at installation time `now`. `twice`: it
  // completes a pair (the commands take effect only then). `dtr` is the
  // gear's DTR0..DTR2: STORE commands read DTR0, QUERY TEST TIMING reads
  // its selector in DTR0 and writes DTR1. Gives the answer of a query, or
  // none (commands, unknown opcodes).
  std::optional<std::uint8_t> Frame(std::uint8_t opcode, bool twice, std::array<std::uint8_t, 3>& dtr,
                                    Microseconds now);

  // What the gear holds at `now`, as settings it could power up with again
  // (no faults: the state file keeps none).
  EmergencySettings Snapshot(Microseconds now) const;

 private:
  // Gear time: microseconds on the emergency clock.
  using GearTime = std::int64_t;
  enum class Test { kNone, kFunction, kDuration };
  struct Pending {
    GearTime since = 0;
    bool timeoutReported = false;
  };

  GearTime GearNow(Microseconds now) const;
  // Works the state out up to gear time `target`, event by event.
  void AdvanceTo(GearTime target);
  std::optional<GearTime> NextEvent() const;
  void RunFor(GearTime span);
  void HandleEventsAt();
  bool LampOnBattery() const;
  bool MainsPresent() const { return !mainsFailedUntil_; }
  double Full() const;
  double TestThreshold() const;
  GearTime TimeToCharge(double energy) const;
  GearTime ExecutionTimeout() const;
  void RequestTest(Test kind);
  // Starts a pending test if nothing stands in its way; true if it did.
  bool TryStart(Test kind);
  void StartTest(Test kind);
  void EndTest(bool passed);
  // Ends the running test as failed, with these failure bits found.
  void FailTest(std::uint8_t failureBits);
  void CutTestByMainsFailure();
  void BatteryEmptied();
  std::uint8_t Mode() const;
  std::uint8_t Status() const;
  std::uint8_t BatteryCharge() const;
  std::uint16_t QuarterHoursTo(const std::optional<GearTime>& due) const;
  std::optional<std::uint8_t> TestTiming(std::array<std::uint8_t, 3>& dtr) const;
  void Command(std::uint8_t opcode, std::uint8_t dtr0);
  bool AutoTest() const;

  EmergencySettings settings_;
  GearTime gearNow_ = 0;
  Microseconds lastNow_ = 0;
  // Battery energy as microseconds of lamp time left (0 to Full()).
  double energy_ = 0;
  // The lamp running from the battery without a break since then.
  std::optional<GearTime> dischargeSince_;
  GearTime lampEmergencyTime_ = 0;
  GearTime lampOperationTime_ = 0;
  Test running_ = Test::kNone;
  GearTime testStartedAt_ = 0;
  std::optional<Pending> functionPending_;
  std::optional<Pending> durationPending_;
  std::optional<GearTime> nextFunctionDue_;
  std::optional<GearTime> nextDurationDue_;
  std::optional<GearTime> mainsFailedUntil_;  // the mains returns then
  std::optional<GearTime> prolongUntil_;      // extended emergency
  bool rest_ = false;
  GearTime inhibitUntil_ = 0;
  GearTime identifyUntil_ = 0;
  std::uint8_t failure_ = 0;
  std::uint8_t doneFlags_ = 0;  // the status bits of the done flags
  std::uint8_t durationResult_ = 0;
  std::uint8_t testDelayHigh_ = 0;
  std::uint8_t testDelayLow_ = 0;
};

}  // namespace brenlink
