/*
 * Simulates a self-contained emergency lighting gear: its battery, its mains failures, its
 * function and duration tests, and the device type 1 commands and queries that steer and read it.
 * Each frame first walks the gear's own scaled clock to the present, event by event, then answers
 * a query or, when heard twice, carries out a command. Between events the battery charges or
 * drains at a constant rate, so the state is only brought up to date by that walk. Commands and
 * answers rely on it having been done first. A snapshot turns the state back into settings from
 * which a gear can be built.
 */
#include "gear_emergency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace brenlink {

namespace {

// Device type 1 frames (after ENABLE DEVICE TYPE 1), by their numbers.
// Control commands, taken when heard twice.
inline constexpr std::uint8_t kRest = 0xE0;
inline constexpr std::uint8_t kInhibit = 0xE1;
inline constexpr std::uint8_t kReLightResetInhibit = 0xE2;
inline constexpr std::uint8_t kStartFunctionTest = 0xE3;
inline constexpr std::uint8_t kStartDurationTest = 0xE4;
inline constexpr std::uint8_t kStopTest = 0xE5;
inline constexpr std::uint8_t kResetFunctionTestDoneFlag = 0xE6;
inline constexpr std::uint8_t kResetDurationTestDoneFlag = 0xE7;
inline constexpr std::uint8_t kResetLampTime = 0xE8;
// Configuration commands with DTR0, taken when heard twice.
inline constexpr std::uint8_t kStoreDtrAsEmergencyLevel = 0xE9;
inline constexpr std::uint8_t kStoreTestDelayTimeHighByte = 0xEA;
inline constexpr std::uint8_t kStoreTestDelayTimeLowByte = 0xEB;
inline constexpr std::uint8_t kStoreFunctionTestInterval = 0xEC;
inline constexpr std::uint8_t kStoreDurationTestInterval = 0xED;
inline constexpr std::uint8_t kStoreTestExecutionTimeout = 0xEE;
inline constexpr std::uint8_t kStoreProlongTime = 0xEF;
inline constexpr std::uint8_t kStartIdentification = 0xF0;
// Queries, answered once.
inline constexpr std::uint8_t kQueryBatteryCharge = 0xF1;
inline constexpr std::uint8_t kQueryTestTiming = 0xF2;
inline constexpr std::uint8_t kQueryDurationTestResult = 0xF3;
inline constexpr std::uint8_t kQueryLampEmergencyTime = 0xF4;
inline constexpr std::uint8_t kQueryLampTotalOperationTime = 0xF5;
inline constexpr std::uint8_t kQueryEmergencyLevel = 0xF6;
inline constexpr std::uint8_t kQueryEmergencyMinLevel = 0xF7;
inline constexpr std::uint8_t kQueryEmergencyMaxLevel = 0xF8;
inline constexpr std::uint8_t kQueryRatedDuration = 0xF9;
inline constexpr std::uint8_t kQueryEmergencyMode = 0xFA;
inline constexpr std::uint8_t kQueryFeatures = 0xFB;
inline constexpr std::uint8_t kQueryFailureStatus = 0xFC;
inline constexpr std::uint8_t kQueryEmergencyStatus = 0xFD;
inline constexpr std::uint8_t kPerformDtrSelectedFunction = 0xFE;  // a control command
inline constexpr std::uint8_t kQueryExtendedVersionNumber = 0xFF;
inline constexpr std::uint8_t kExtendedVersion = 1;
inline constexpr std::uint8_t kRestoreFactorySettings = 0;  // PERFORM DTR SELECTED FUNCTION, DTR0

// QUERY TEST TIMING: DTR0 chooses.
inline constexpr std::uint8_t kTimingNextFunctionHigh = 0;
inline constexpr std::uint8_t kTimingNextFunctionLow = 1;
inline constexpr std::uint8_t kTimingNextDurationHigh = 2;
inline constexpr std::uint8_t kTimingNextDurationLow = 3;
inline constexpr std::uint8_t kTimingFunctionInterval = 4;
inline constexpr std::uint8_t kTimingDurationInterval = 5;
inline constexpr std::uint8_t kTimingExecutionTimeout = 6;
inline constexpr std::uint8_t kTimingProlong = 7;

// EMERGENCY MODE: one of these.
inline constexpr std::uint8_t kModeRest = 0x01;
inline constexpr std::uint8_t kModeNormal = 0x02;
inline constexpr std::uint8_t kModeEmergency = 0x04;
inline constexpr std::uint8_t kModeExtendedEmergency = 0x08;
inline constexpr std::uint8_t kModeFunctionTest = 0x10;
inline constexpr std::uint8_t kModeDurationTest = 0x20;
// FAILURE STATUS.
inline constexpr std::uint8_t kFailureCircuit = 0x01;
inline constexpr std::uint8_t kFailureBatteryDuration = 0x02;
inline constexpr std::uint8_t kFailureBattery = 0x04;
inline constexpr std::uint8_t kFailureLamp = 0x08;
inline constexpr std::uint8_t kFailureFunctionMaxDelay = 0x10;
inline constexpr std::uint8_t kFailureDurationMaxDelay = 0x20;
inline constexpr std::uint8_t kFailureFunctionTest = 0x40;
inline constexpr std::uint8_t kFailureDurationTest = 0x80;
// What a test finds about the gear itself, whatever its kind.
inline constexpr std::uint8_t kFailureFoundByAnyTest = kFailureCircuit | kFailureBattery | kFailureLamp;
// EMERGENCY STATUS.
inline constexpr std::uint8_t kStatusInhibit = 0x01;
inline constexpr std::uint8_t kStatusFunctionDone = 0x02;
inline constexpr std::uint8_t kStatusDurationDone = 0x04;
inline constexpr std::uint8_t kStatusBatteryFull = 0x08;
inline constexpr std::uint8_t kStatusFunctionPending = 0x10;
inline constexpr std::uint8_t kStatusDurationPending = 0x20;
inline constexpr std::uint8_t kStatusIdentification = 0x40;

inline constexpr std::uint8_t kMask = 0xFF;
inline constexpr std::uint16_t kLargestQuarterHours = 0xFFFE;  // 0xFFFF would read as MASK

// Times on the gear's clock, in microseconds.
inline constexpr std::int64_t kSecond = 1'000'000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kQuarterHour = 15 * kMinute;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
inline constexpr std::int64_t kWeek = 7 * kDay;
inline constexpr std::int64_t kHalfMinute = 30 * kSecond;
inline constexpr std::int64_t kInhibitTime = 15 * kMinute;
inline constexpr std::int64_t kIdentificationTime = 10 * kSecond;
// Stands in for a stored timeout of 0 days, which would otherwise report a waiting test as overdue
// at once.
inline constexpr std::int64_t kZeroExecutionTimeout = 15 * kMinute;
inline constexpr std::int64_t kDurationUnit = 2 * kMinute;            // DURATION TEST RESULT, RATED DURATION
inline constexpr std::int64_t kLampEmergencyTimeUnit = kHour;
// The query rounds up to this unit, so 5 hours of operation read as 2, while emergency time rounds
// down to whole hours.
inline constexpr std::int64_t kLampOperationTimeUnit = 4 * kHour;
// Energy is counted in microseconds of lamp time; what lies within one of
// them of a mark counts as there (the steps are worked out in doubles).
inline constexpr double kEnergyTolerance = 1.0;

// Caps at the top only, so units must not be negative. A duration beyond 510 minutes, 255 units of
// two minutes, still reads 255 instead of wrapping round.
std::uint8_t Saturated(std::int64_t units) { return static_cast<std::uint8_t>(std::min<std::int64_t>(units, kMask)); }

// Splits a 16-bit value for transport: 0x0123 gives 0x01 here and 0x23 from Low.
std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// %g drops trailing zeros, so a scale of 60 prints as "60" and not as "60.000000".
std::string TimeScaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

}  // namespace

// The environment value wins over the file's when it is a whole, finite number in range. Unset or
// empty quietly means the file's scale; anything else does too, but fills problem. Since problem
// is cleared first, an empty one tells the caller that nothing was ignored. fileScale itself is
// not checked here.
double ResolveTimeScale(const std::optional<std::string>& environmentValue, double fileScale, std::string& problem) {
  problem.clear();
  if (!environmentValue || environmentValue->empty()) return fileScale;
  const std::string& text = *environmentValue;
  char* end = nullptr;
  const double scale = std::strtod(text.c_str(), &end);
  // The end pointer catches text with no number at all and text with a tail, such as "60x". The
  // finite check is needed for NaN, which would slip through both range comparisons because each
  // is false for it.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(scale) || scale < kMinTimeScale ||
      scale > kMaxTimeScale) {
    problem = std::string(kTimeScaleSetting) + "=\"" + text +
              "\" is not a number from 1 to " + std::to_string(static_cast<long long>(kMaxTimeScale)) +
              " (gear seconds per second); it is ignored, and the emergency gear run at the time scale " +
              TimeScaleText(fileScale) + ".";
    return fileScale;
  }
  return scale;
}

double TimeScaleFromEnvironment(double fileScale, std::string& problem) {
  // getenv returns null for an unset variable, and a std::string must not be built from null, so
  // that case becomes nullopt.
  const char* value = std::getenv(kTimeScaleSetting);
  return ResolveTimeScale(value ? std::optional<std::string>(value) : std::nullopt, fileScale, problem);
}

// Bus time counts from poweredUpAt, so the first frame advances the gear by the time since then.
EmergencyGear::EmergencyGear(const EmergencySettings& settings) : settings_(settings), lastNow_(settings.poweredUpAt) {
  // Both values end up as divisors in the charging sums, so zero is raised to one.
  settings_.batteryMinutes = std::max(settings_.batteryMinutes, 1u);
  settings_.rechargeHours = std::max(settings_.rechargeHours, 1u);
  // Full() reads settings_.batteryMinutes, so this must follow the clamp above. A stored charge
  // above the full mark counts as full.
  energy_ = Full() * std::min(settings.batteryCharge, kFullBatteryCharge) / kFullBatteryCharge;
  lampEmergencyTime_ = settings.lampEmergencyHours * kHour;
  lampOperationTime_ = settings.lampTotalOperationHours * kHour;
  testDelayHigh_ = High(settings.testDelayQuarterHours);
  testDelayLow_ = Low(settings.testDelayQuarterHours);
  if (AutoTest()) {
    // A gear counts its intervals from its installation, shifted by its test
    // delay, so a new floor does not start a discharge at once.
    const std::int64_t delay = std::int64_t{settings.testDelayQuarterHours} * kQuarterHour;
    // An interval of 0 means no automatic test of this kind, and the due time stays unset. A
    // stored next test wins over the calculated one; otherwise a delay of 8 quarter hours and an
    // interval of 7 days put the first test at 7 days and 2 hours of gear time.
    if (settings.functionTestIntervalDays != 0) {
      nextFunctionDue_ = settings.nextFunctionTestQuarterHours
                             ? std::int64_t{*settings.nextFunctionTestQuarterHours} * kQuarterHour
                             : delay + settings.functionTestIntervalDays * kDay;
    }
    if (settings.durationTestIntervalWeeks != 0) {
      nextDurationDue_ = settings.nextDurationTestQuarterHours
                             ? std::int64_t{*settings.nextDurationTestQuarterHours} * kQuarterHour
                             : delay + settings.durationTestIntervalWeeks * kWeek;
    }
  }
}

// Due times are only set behind this check, so a gear without the feature tests itself only when
// commanded.
bool EmergencyGear::AutoTest() const { return settings_.features & kEmergencyFeatureAutoTest; }

// Energy is the lamp time left in microseconds, so a 60-minute battery holds 3.6e9.
double EmergencyGear::Full() const { return static_cast<double>(settings_.batteryMinutes) * kMinute; }

// The charge a test needs before it may start, on the same scale as the battery charge that the
// gear reports.
double EmergencyGear::TestThreshold() const {
  return Full() * settings_.minimumChargeToTest / kFullBatteryCharge;
}

// Charging is linear: with 24 recharge hours, a battery that lacks half its charge needs 12 hours.
// Rounding up keeps the event from falling before the mark is reached. The energy asked for should
// lie above the present one, or the time comes out negative.
EmergencyGear::GearTime EmergencyGear::TimeToCharge(double energy) const {
  const double rechargeTime = static_cast<double>(settings_.rechargeHours) * kHour;
  return static_cast<GearTime>(std::ceil((energy - energy_) * rechargeTime / Full()));
}

EmergencyGear::GearTime EmergencyGear::ExecutionTimeout() const {
  return settings_.testExecutionTimeoutDays == 0 ? kZeroExecutionTimeout : settings_.testExecutionTimeoutDays * kDay;
}

// Turns bus time into gear time by scaling what has passed since lastNow_: at scale 60, one second
// on the bus is one minute for the gear. A time at or before lastNow_ gives the present gear time,
// so the gear's clock does not run backwards. gearNow_ and lastNow_ must therefore move on
// together, as Frame does.
EmergencyGear::GearTime EmergencyGear::GearNow(Microseconds now) const {
  if (now <= lastNow_) return gearNow_;
  return gearNow_ + std::llround(static_cast<double>(now - lastNow_) * settings_.timeScale);
}

// Decides between draining and charging in RunFor. A running test comes before the energy check on
// purpose: with an empty battery it must still count as discharging, so that HandleEventsAt
// reaches BatteryEmptied and fails the test. With the mains present and no test, only the prolong
// time keeps the lamp on the battery.
bool EmergencyGear::LampOnBattery() const {
  if (running_ != Test::kNone) return true;
  if (energy_ < kEnergyTolerance) return false;
  if (!MainsPresent()) return !rest_;
  return prolongUntil_.has_value();
}

// Finds the earliest moment at which the state or the rate of charge can change, or nothing if no
// such moment lies ahead. Each condition handled by HandleEventsAt that depends on time needs its
// entry here, or the walk would step over it.
std::optional<EmergencyGear::GearTime> EmergencyGear::NextEvent() const {
  std::optional<GearTime> next;
  const auto consider = [&](std::optional<GearTime> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  if (running_ == Test::kFunction) consider(testStartedAt_ + settings_.functionTestSeconds * kSecond);
  if (running_ == Test::kDuration) consider(testStartedAt_ + settings_.ratedDurationMinutes * kMinute);
  if (running_ != Test::kNone && settings_.faults.mainsFailureAfterMinutes) {
    consider(testStartedAt_ + *settings_.faults.mainsFailureAfterMinutes * kMinute);
  }
  if (LampOnBattery()) {
    // The battery loses one microsecond of energy per microsecond, so the energy left is also the
    // time until it is empty.
    consider(gearNow_ + static_cast<GearTime>(std::ceil(energy_)));
    if (settings_.faults.batteryFailsAfterMinutes && dischargeSince_) {
      consider(*dischargeSince_ + *settings_.faults.batteryFailsAfterMinutes * kMinute);
    }
  } else if (MainsPresent() && (functionPending_ || durationPending_) && energy_ < TestThreshold()) {
    // Reaching the threshold matters only while a test waits for it, so charging is otherwise no
    // event.
    consider(gearNow_ + TimeToCharge(TestThreshold()));
  }
  consider(mainsFailedUntil_);
  consider(prolongUntil_);
  consider(nextFunctionDue_);
  consider(nextDurationDue_);
  for (const auto* pending : {&functionPending_, &durationPending_}) {
    // A reported timeout is left out, since its time lies in the past and would force the walk
    // into steps of 1 µs.
    if (*pending && !(*pending)->timeoutReported) consider((*pending)->since + ExecutionTimeout());
  }
  // Every event is handled where it falls, so the next lies ahead; a step
  // of at least 1 µs keeps the walk going whatever the rounding did.
  if (next) next = std::max(*next, gearNow_ + 1);
  return next;
}

// Applies one rate to the whole span, so the span must not cross an event. Tests and prolong time
// count as emergency time too. A gear without mains that is at rest or empty neither charges nor
// drains.
void EmergencyGear::RunFor(GearTime span) {
  if (span <= 0) return;
  if (LampOnBattery()) {
    energy_ = std::max(0.0, energy_ - static_cast<double>(span));
    lampEmergencyTime_ += span;
    lampOperationTime_ += span;
  } else if (MainsPresent()) {
    const double rechargeTime = static_cast<double>(settings_.rechargeHours) * kHour;
    energy_ = std::min(Full(), energy_ + static_cast<double>(span) * Full() / rechargeTime);
    // A maintained gear's lamp also runs on the mains.
    if (settings_.features & kEmergencyFeatureMaintained) lampOperationTime_ += span;
  }
}

// Walks to target in stretches between events. If a 30-second function test began 100 seconds
// before target and nothing else falls between, it drains for 30 seconds, ends the test and
// charges for the other 70. An event exactly at target is still handled, because the loop stops
// only when the next one lies beyond it.
void EmergencyGear::AdvanceTo(GearTime target) {
  while (true) {
    HandleEventsAt();
    const auto next = NextEvent();
    if (!next || *next > target) break;
    RunFor(*next - gearNow_);
    gearNow_ = *next;
  }
  // Covers the rest of the way after the last event. If target is already past, the span is not
  // positive, RunFor ignores it and the clock stays.
  RunFor(target - gearNow_);
  gearNow_ = std::max(gearNow_, target);
}

// Applies what is due at gearNow_, in an order that decides ties. Test ends come first, so a full
// 60-minute battery passes a 60-minute duration test although it runs empty at that very moment.
// Waiting tests are started near the end, once the mains, the prolong time and the charge are
// settled.
void EmergencyGear::HandleEventsAt() {
  const GearTime now = gearNow_;
  if (running_ == Test::kFunction && now >= testStartedAt_ + settings_.functionTestSeconds * kSecond) EndTest(true);
  if (running_ == Test::kDuration && now >= testStartedAt_ + settings_.ratedDurationMinutes * kMinute) EndTest(true);
  if (running_ != Test::kNone && settings_.faults.mainsFailureAfterMinutes &&
      now >= testStartedAt_ + *settings_.faults.mainsFailureAfterMinutes * kMinute) {
    CutTestByMainsFailure();
  }
  if (LampOnBattery()) {
    // This fault counts from the start of the unbroken discharge, which may be older than the
    // present state: a mains failure that cuts a test continues the test's discharge.
    const bool failsNow = settings_.faults.batteryFailsAfterMinutes && dischargeSince_ &&
                          now >= *dischargeSince_ + *settings_.faults.batteryFailsAfterMinutes * kMinute;
    if (energy_ < kEnergyTolerance || failsNow) BatteryEmptied();
  }
  if (mainsFailedUntil_ && now >= *mainsFailedUntil_) {
    mainsFailedUntil_.reset();
    // Back from rest the lamp stays off; from emergency it runs on for the
    // prolong time.
    const bool wasResting = std::exchange(rest_, false);
    // An empty battery has nothing to run on, so no prolong time starts. A setting of 4 gives 2
    // minutes.
    if (!wasResting && settings_.prolongHalfMinutes != 0 && energy_ >= kEnergyTolerance) {
      prolongUntil_ = now + settings_.prolongHalfMinutes * kHalfMinute;
    }
  }
  if (prolongUntil_ && now >= *prolongUntil_) prolongUntil_.reset();
  if (nextFunctionDue_ && now >= *nextFunctionDue_) {
    // The due time moves on before the request, because a test that starts at once sets it again
    // from its own start. Done the other way round, a second interval would be added on top.
    nextFunctionDue_ = *nextFunctionDue_ + settings_.functionTestIntervalDays * kDay;
    RequestTest(Test::kFunction);
  }
  if (nextDurationDue_ && now >= *nextDurationDue_) {
    nextDurationDue_ = *nextDurationDue_ + settings_.durationTestIntervalWeeks * kWeek;
    RequestTest(Test::kDuration);
  }
  if (functionPending_ && !functionPending_->timeoutReported && now >= functionPending_->since + ExecutionTimeout()) {
    // The test goes on waiting and can still start later; the mark only keeps the failure from
    // being reported again and from remaining an event.
    functionPending_->timeoutReported = true;
    failure_ |= kFailureFunctionMaxDelay;
  }
  if (durationPending_ && !durationPending_->timeoutReported && now >= durationPending_->since + ExecutionTimeout()) {
    durationPending_->timeoutReported = true;
    failure_ |= kFailureDurationMaxDelay;
  }
  // Rounding may leave the charge a fraction below the threshold at the moment meant to reach it.
  // Lifting it lets the waiting test start now instead of after more tiny steps.
  if (MainsPresent() && energy_ < TestThreshold() && energy_ >= TestThreshold() - kEnergyTolerance) {
    energy_ = TestThreshold();
  }
  // When both tests wait, the function test goes first; the duration test then finds one running
  // and stays pending.
  if (functionPending_) TryStart(Test::kFunction);
  if (durationPending_) TryStart(Test::kDuration);
  // Done last, as the steps above can switch the lamp to or from the battery. A start already
  // noted is kept while the discharge lasts.
  if (!LampOnBattery()) {
    dischargeSince_.reset();
  } else if (!dischargeSince_) {
    dischargeSince_ = now;
  }
}

// Clears the outcome of the last test of this kind and marks a new one as waiting, then starts it
// if the gear is ready. A request for the kind already running changes nothing; one for a test
// still waiting restarts its timeout. Circuit, battery and lamp failures stay until a test passes,
// and the last duration result stays until a new one is written.
void EmergencyGear::RequestTest(Test kind) {
  if (running_ == kind) return;
  if (kind == Test::kFunction) {
    failure_ &= ~(kFailureFunctionMaxDelay | kFailureFunctionTest);
    doneFlags_ &= ~kStatusFunctionDone;
    functionPending_ = Pending{gearNow_};
  } else {
    failure_ &= ~(kFailureBatteryDuration | kFailureDurationMaxDelay | kFailureDurationTest);
    doneFlags_ &= ~kStatusDurationDone;
    durationPending_ = Pending{gearNow_};
  }
  TryStart(kind);
}

// A refusal leaves the test pending, and HandleEventsAt tries again at later events. A test needs
// the mains, enough charge, no other test and no prolong time under way.
bool EmergencyGear::TryStart(Test kind) {
  if (running_ != Test::kNone || !MainsPresent() || prolongUntil_ || energy_ < TestThreshold()) return false;
  StartTest(kind);
  return true;
}

void EmergencyGear::StartTest(Test kind) {
  (kind == Test::kFunction ? functionPending_ : durationPending_).reset();
  running_ = kind;
  testStartedAt_ = gearNow_;
  dischargeSince_ = gearNow_;
  // The interval counts from the last test of its kind.
  if (kind == Test::kFunction && nextFunctionDue_) {
    nextFunctionDue_ = gearNow_ + settings_.functionTestIntervalDays * kDay;
  }
  if (kind == Test::kDuration && nextDurationDue_) {
    nextDurationDue_ = gearNow_ + settings_.durationTestIntervalWeeks * kWeek;
  }
  const EmergencyFaults& faults = settings_.faults;
  std::uint8_t found = 0;
  if (faults.circuitFailure) found |= kFailureCircuit;
  if (faults.batteryFailure) found |= kFailureBattery;
  if (faults.lampFailure) found |= kFailureLamp;
  // Simulated faults show at once, so a duration test fails with a result of 0. This must come
  // last: FailTest picks its bits by running_ and measures from testStartedAt_.
  if (found) FailTest(found);
}

// Ends the running test as failed; without one no bits are set. The done flag is set as well,
// since it says that the test was carried out and not that it passed. A duration test that fails
// after 95 minutes stores 47, as the two-minute units round down.
void EmergencyGear::FailTest(std::uint8_t failureBits) {
  if (running_ == Test::kFunction) {
    failure_ |= failureBits | kFailureFunctionTest;
    doneFlags_ |= kStatusFunctionDone;
  } else if (running_ == Test::kDuration) {
    failure_ |= failureBits | kFailureDurationTest;
    doneFlags_ |= kStatusDurationDone;
    durationResult_ = Saturated((gearNow_ - testStartedAt_) / kDurationUnit);
  }
  running_ = Test::kNone;
}

void EmergencyGear::EndTest(bool passed) {
  if (!passed) return FailTest(0);
  // A passed test found the gear sound.
  failure_ &= ~kFailureFoundByAnyTest;
  // running_ is cleared only at the end, because it decides which flag and result are written.
  if (running_ == Test::kFunction) doneFlags_ |= kStatusFunctionDone;
  if (running_ == Test::kDuration) {
    doneFlags_ |= kStatusDurationDone;
    durationResult_ = Saturated((gearNow_ - testStartedAt_) / kDurationUnit);
  }
  running_ = Test::kNone;
}

void EmergencyGear::CutTestByMainsFailure() {
  // The test is over without a result; the gear now does what it is for.
  running_ = Test::kNone;
  // Setting this end time is what takes the mains away until HandleEventsAt clears it. The cut
  // test gets no done flag and no failure bit, and is not put back among the waiting ones.
  mainsFailedUntil_ = gearNow_ + settings_.faults.mainsFailureMinutes * kMinute;
  prolongUntil_.reset();
  // Inhibited gear go to rest instead of lighting.
  rest_ = gearNow_ < inhibitUntil_;
}

// An empty battery is a battery failure in a function test but a duration failure in a duration
// test. FailTest clears running_, so the second check cannot also fire. If the mains are away, the
// mode still reads as emergency although the lamp is dark.
void EmergencyGear::BatteryEmptied() {
  energy_ = 0;
  if (running_ == Test::kFunction) FailTest(kFailureBattery);
  if (running_ == Test::kDuration) FailTest(kFailureBatteryDuration);
  prolongUntil_.reset();
}

// Tests are checked first because they run with the mains present and would otherwise read as
// normal mode.
std::uint8_t EmergencyGear::Mode() const {
  if (running_ == Test::kFunction) return kModeFunctionTest;
  if (running_ == Test::kDuration) return kModeDurationTest;
  if (!MainsPresent()) return rest_ ? kModeRest : kModeEmergency;
  if (prolongUntil_) return kModeExtendedEmergency;
  return kModeNormal;
}

std::uint8_t EmergencyGear::BatteryCharge() const {
  if (energy_ >= Full() - kEnergyTolerance) return kFullBatteryCharge;
  // The tiny addition keeps a charge that should be a whole step, but came out a hair low, from
  // being rounded down to the step below.
  return static_cast<std::uint8_t>(std::floor(energy_ / Full() * kFullBatteryCharge + 1e-9));
}

std::uint8_t EmergencyGear::Status() const {
  // Only the two done flags are stored; the other bits are worked out at each query, so they
  // cannot go stale.
  std::uint8_t status = doneFlags_;
  if (gearNow_ < inhibitUntil_) status |= kStatusInhibit;
  if (BatteryCharge() == kFullBatteryCharge) status |= kStatusBatteryFull;
  if (functionPending_) status |= kStatusFunctionPending;
  if (durationPending_) status |= kStatusDurationPending;
  if (gearNow_ < identifyUntil_) status |= kStatusIdentification;
  return status;
}

// Rounds up, so 16 minutes read as 2 and a test still ahead does not read as 0. No due time, or
// one already reached, gives 0.
std::uint16_t EmergencyGear::QuarterHoursTo(const std::optional<GearTime>& due) const {
  if (!due || *due <= gearNow_) return 0;
  const GearTime quarters = (*due - gearNow_ + kQuarterHour - 1) / kQuarterHour;
  return static_cast<std::uint16_t>(std::min<GearTime>(quarters, kLargestQuarterHours));
}

// Answers the timing that DTR0 selects, with MASK where no automatic test of that kind is planned.
// An unknown selector gets no answer. Asking for a high byte overwrites DTR1, which is why dtr is
// passed by reference.
std::optional<std::uint8_t> EmergencyGear::TestTiming(std::array<std::uint8_t, 3>& dtr) const {
  const std::uint8_t selector = dtr[0];
  const auto delay = [&](bool function) -> std::optional<std::uint16_t> {
    if (!AutoTest()) return std::nullopt;
    // A test that fell due and waits is due now.
    if (function ? functionPending_.has_value() : durationPending_.has_value()) return std::uint16_t{0};
    const auto& due = function ? nextFunctionDue_ : nextDurationDue_;
    if (!due) return std::nullopt;
    return QuarterHoursTo(due);
  };
  switch (selector) {
    case kTimingNextFunctionHigh:
    case kTimingNextDurationHigh: {
      const auto value = delay(selector == kTimingNextFunctionHigh);
      // The low byte goes with it, so the two halves belong together.
      dtr[1] = value ? Low(*value) : kMask;
      return value ? High(*value) : kMask;
    }
    case kTimingNextFunctionLow:
    case kTimingNextDurationLow: {
      const auto value = delay(selector == kTimingNextFunctionLow);
      return value ? Low(*value) : kMask;
    }
    case kTimingFunctionInterval: return AutoTest() ? settings_.functionTestIntervalDays : kMask;
    case kTimingDurationInterval: return AutoTest() ? settings_.durationTestIntervalWeeks : kMask;
    case kTimingExecutionTimeout: return settings_.testExecutionTimeoutDays;
    case kTimingProlong: return settings_.prolongHalfMinutes;
    default: return std::nullopt;
  }
}

// Expects gearNow_ to be current, as Frame sees to, since the times set here count from it.
// Commands that do not fit the present mode, the features or the range are ignored without a sign.
// Frame handles the events afterwards, so changes made here need not start or stop the lamp
// themselves.
void EmergencyGear::Command(std::uint8_t opcode, std::uint8_t dtr0) {
  switch (opcode) {
    case kRest:
      // Only a real mains failure can be put to rest; a running test is left alone.
      if (Mode() == kModeEmergency) rest_ = true;
      return;
    case kInhibit:
      if (Mode() == kModeNormal) inhibitUntil_ = gearNow_ + kInhibitTime;
      return;
    case kReLightResetInhibit:
      inhibitUntil_ = 0;
      if (rest_ && (settings_.features & kEmergencyFeatureReLight)) rest_ = false;
      return;
    case kStartFunctionTest:
      // This fault blocks commanded tests only, as tests that fall due call RequestTest directly.
      if (!settings_.faults.refusesTests) RequestTest(Test::kFunction);
      return;
    case kStartDurationTest:
      if (!settings_.faults.refusesTests) RequestTest(Test::kDuration);
      return;
    case kStopTest:
      // Drops the running and waiting tests without a result, a done flag or a failure. The due
      // times stay, so automatic tests go on.
      running_ = Test::kNone;
      functionPending_.reset();
      durationPending_.reset();
      return;
    case kResetFunctionTestDoneFlag: doneFlags_ &= ~kStatusFunctionDone; return;
    case kResetDurationTestDoneFlag: doneFlags_ &= ~kStatusDurationDone; return;
    case kResetLampTime:
      lampEmergencyTime_ = 0;
      lampOperationTime_ = 0;
      return;
    case kStoreDtrAsEmergencyLevel:
      if (!(settings_.features & kEmergencyFeatureAdjustableLevel)) return;
      // MASK is stored as it is, outside the range. Other levels are brought into the gear's
      // limits, whose minimum must not exceed the maximum.
      settings_.emergencyLevel =
          dtr0 == kMask ? kMask : std::clamp(dtr0, settings_.emergencyMinLevel, settings_.emergencyMaxLevel);
      return;
    case kStoreTestDelayTimeHighByte:
    case kStoreTestDelayTimeLowByte: {
      // Either byte alone reschedules both tests, combined with the other byte as last stored.
      // High 0x01 and low 0x20 make 288 quarter hours, or 72 hours.
      if (!AutoTest()) return;
      (opcode == kStoreTestDelayTimeHighByte ? testDelayHigh_ : testDelayLow_) = dtr0;
      // The next function test waits the delay from now, the next duration
      // test one interval more, so storing a delay never starts a discharge
      // of hours at once.
      const GearTime delay = GearTime{static_cast<std::uint16_t>(testDelayHigh_ << 8 | testDelayLow_)} * kQuarterHour;
      if (settings_.functionTestIntervalDays != 0) nextFunctionDue_ = gearNow_ + delay;
      if (settings_.durationTestIntervalWeeks != 0) {
        nextDurationDue_ = gearNow_ + delay + settings_.durationTestIntervalWeeks * kWeek;
      }
      return;
    }
    case kStoreFunctionTestInterval:
      if (!AutoTest()) return;
      settings_.functionTestIntervalDays = dtr0;
      // Clearing first makes 0 switch the automatic test off. A test already waiting is not
      // affected.
      nextFunctionDue_.reset();
      if (dtr0 != 0) nextFunctionDue_ = gearNow_ + dtr0 * kDay;
      return;
    case kStoreDurationTestInterval:
      // An interval above the limit is dropped whole and the old one stays in force.
      if (!AutoTest() || dtr0 > kMaxDurationTestIntervalWeeks) return;
      settings_.durationTestIntervalWeeks = dtr0;
      nextDurationDue_.reset();
      if (dtr0 != 0) nextDurationDue_ = gearNow_ + dtr0 * kWeek;
      return;
    // The timeout is read afresh at each check, so a new value also applies to tests already
    // waiting. A new prolong time, by contrast, leaves one already running as it is.
    case kStoreTestExecutionTimeout: settings_.testExecutionTimeoutDays = dtr0; return;
    case kStoreProlongTime: settings_.prolongHalfMinutes = dtr0; return;
    case kStartIdentification: identifyUntil_ = gearNow_ + kIdentificationTime; return;
    case kPerformDtrSelectedFunction:
      if (dtr0 != kRestoreFactorySettings) return;
      // Restores the stored settings only; lamp times, charge, failures and waiting tests are
      // kept.
      settings_.emergencyLevel = settings_.emergencyMaxLevel;
      settings_.functionTestIntervalDays = kDefaultFunctionTestIntervalDays;
      settings_.durationTestIntervalWeeks = kDefaultDurationTestIntervalWeeks;
      settings_.testExecutionTimeoutDays = kDefaultTestExecutionTimeoutDays;
      settings_.prolongHalfMinutes = kDefaultProlongHalfMinutes;
      testDelayHigh_ = High(kDefaultTestDelayQuarterHours);
      testDelayLow_ = Low(kDefaultTestDelayQuarterHours);
      if (AutoTest()) {
        nextFunctionDue_ = gearNow_ + kDefaultFunctionTestIntervalDays * kDay;
        nextDurationDue_ = gearNow_ + kDefaultDurationTestIntervalWeeks * kWeek;
      }
      return;
    default: return;
  }
}

// The entry point for device type 1 frames. Queries are answered whether heard once or twice and
// return before any command is tried; nullopt means that the gear stays silent. Only query test
// timing writes to dtr.
std::optional<std::uint8_t> EmergencyGear::Frame(std::uint8_t opcode, bool twice, std::array<std::uint8_t, 3>& dtr,
                                                 Microseconds now) {
  // The walk must use the old lastNow_, so that is updated afterwards. Swapping the two lines
  // would lose the time passed since the last frame.
  AdvanceTo(GearNow(now));
  lastNow_ = std::max(lastNow_, now);
  switch (opcode) {
    case kQueryBatteryCharge: return BatteryCharge();
    case kQueryTestTiming: return TestTiming(dtr);
    case kQueryDurationTestResult: return durationResult_;
    case kQueryLampEmergencyTime: return Saturated(lampEmergencyTime_ / kLampEmergencyTimeUnit);
    case kQueryLampTotalOperationTime:
      // It counts at the start of each 4-hour interval.
      return Saturated((lampOperationTime_ + kLampOperationTimeUnit - 1) / kLampOperationTimeUnit);
    case kQueryEmergencyLevel: return settings_.emergencyLevel;
    case kQueryEmergencyMinLevel: return settings_.emergencyMinLevel;
    case kQueryEmergencyMaxLevel: return settings_.emergencyMaxLevel;
    case kQueryRatedDuration: return Saturated(settings_.ratedDurationMinutes * kMinute / kDurationUnit);
    case kQueryEmergencyMode: return Mode();
    case kQueryFeatures: return settings_.features;
    case kQueryFailureStatus: return failure_;
    case kQueryEmergencyStatus: return Status();
    case kQueryExtendedVersionNumber: return kExtendedVersion;
    default: break;
  }
  if (twice) {
    Command(opcode, dtr[0]);
    // What a command changed takes effect at once (a test that can start, a
    // lamp that now runs from the battery).
    HandleEventsAt();
  }
  return std::nullopt;
}

// Works on a copy, so looking at the gear neither moves its clock nor ends a test. The result is
// coarser than the state: part hours of lamp time are dropped, and the time to the next test is
// rounded up to a quarter hour. Failures, done flags and the running test are not carried over.
EmergencySettings EmergencyGear::Snapshot(Microseconds now) const {
  EmergencyGear gear = *this;
  gear.AdvanceTo(gear.GearNow(now));
  EmergencySettings settings = gear.settings_;
  settings.batteryCharge = gear.BatteryCharge();
  settings.lampEmergencyHours = static_cast<unsigned>(gear.lampEmergencyTime_ / kHour);
  settings.lampTotalOperationHours = static_cast<unsigned>(gear.lampOperationTime_ / kHour);
  settings.testDelayQuarterHours = static_cast<std::uint16_t>(gear.testDelayHigh_ << 8 | gear.testDelayLow_);
  settings.nextFunctionTestQuarterHours.reset();
  settings.nextDurationTestQuarterHours.reset();
  // A waiting test is saved as 0 quarter hours. The constructor then makes it due from the start,
  // provided that the gear tests itself and the interval is not 0.
  if (gear.functionPending_) settings.nextFunctionTestQuarterHours = 0;
  else if (gear.nextFunctionDue_) settings.nextFunctionTestQuarterHours = gear.QuarterHoursTo(gear.nextFunctionDue_);
  if (gear.durationPending_) settings.nextDurationTestQuarterHours = 0;
  else if (gear.nextDurationDue_) settings.nextDurationTestQuarterHours = gear.QuarterHoursTo(gear.nextDurationDue_);
  return settings;
}

}  // namespace brenlink
