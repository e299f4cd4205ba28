// Emergency gear (device type 1, IEC 62386-202) as commissioning work: find
// the emergency gear of a line and read their state, read and write their
// test schedule, run function and duration tests (staggered in batches so
// neighbouring luminaires never go dark together), stop tests, and the small
// control commands (identify, inhibit, re-light, resets).
//
// Every function follows the rules of commissioning.h: it blocks, tells its
// progress, stops between frames on cancel, and its result tells what each
// gear holds after any ending. ENABLE DEVICE TYPE 1 goes before every device
// type 1 frame. Every query is asked again within the session's budget when
// its answer is lost or garbled; a value never answered cleanly is a
// reading not read, with why, never taken for 0 or "not set". The work uses
// no special command but DTR0, DTR1 and ENABLE DEVICE TYPE, so it needs no
// TERMINATE.
//
// Times: the tests' waits go through the one pause function (the virtual
// clock in tests), so a 3-hour duration test costs no wall time there. The
// log book needs wall times: the request's `now` gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "dali.h"
#include "emergency_frames.h"
#include "gear_settings.h"
#include "reading.h"

namespace quendal {

// ---- Status ------------------------------------------------------------------

// The fields of EmergencyStatus as UnreadOf (and the installation file) names them.
inline constexpr const char* kEmergencyFieldMode = "emergency.mode";
inline constexpr const char* kEmergencyFieldStatus = "emergency.status";
inline constexpr const char* kEmergencyFieldFailureStatus = "emergency.failureStatus";
inline constexpr const char* kEmergencyFieldBatteryCharge = "emergency.batteryCharge";
inline constexpr const char* kEmergencyFieldFeatures = "emergency.features";
inline constexpr const char* kEmergencyFieldRatedDuration = "emergency.ratedDuration";
inline constexpr const char* kEmergencyFieldDurationTestResult = "emergency.durationTestResult";
inline constexpr const char* kEmergencyFieldLampEmergencyTime = "emergency.lampEmergencyTime";
inline constexpr const char* kEmergencyFieldLampTotalOperationTime = "emergency.lampTotalOperationTime";
inline constexpr const char* kEmergencyFieldLevel = "emergency.level";
inline constexpr const char* kEmergencyFieldMinLevel = "emergency.minLevel";
inline constexpr const char* kEmergencyFieldMaxLevel = "emergency.maxLevel";
// A gear whose device types could not be read (in a sweep).
inline constexpr const char* kEmergencyFieldDeviceTypes = "deviceTypes";

// What one emergency gear holds, each byte as the gear answered it, or not
// read with why. The bits are those of emergency_frames.h (kMode...,
// kStatus..., kFailure..., kFeature...).
struct EmergencyStatus {
  std::uint8_t shortAddress = 0;
  Reading<std::uint8_t> mode;             // QUERY EMERGENCY MODE
  Reading<std::uint8_t> emergencyStatus;  // QUERY EMERGENCY STATUS
  Reading<std::uint8_t> failureStatus;    // QUERY FAILURE STATUS
  // 0 (deep discharge) to 254 (full); not set: the gear does not know it (it answered 255).
  Reading<std::uint8_t> batteryCharge;
  Reading<std::uint8_t> features;
  Reading<std::uint8_t> ratedDuration;  // 2-minute units; 255: 510 minutes or more
  // 2-minute units; 255: 510 minutes or more. It means something only while
  // emergencyStatus has kStatusDurationTestDone.
  Reading<std::uint8_t> durationTestResult;
  Reading<std::uint8_t> lampEmergencyTime;       // hours; 255: that or more
  Reading<std::uint8_t> lampTotalOperationTime;  // 4-hour units; 255: that or more
  Reading<std::uint8_t> emergencyLevel;          // 255 (MASK): not known to the gear
  Reading<std::uint8_t> emergencyMinLevel;
  Reading<std::uint8_t> emergencyMaxLevel;
};

// Whether `reading` holds a value with any of `bits` set (a byte not read
// shows nothing).
inline bool ShowsAny(const Reading<std::uint8_t>& reading, std::uint8_t bits) {
  return reading.HasValue() && (reading.value() & bits) != 0;
}

// The fields of `status` not read, named kEmergencyField... with why, in the
// order they are asked: {"emergency.mode", "no answer"}.
UnreadFields UnreadOf(const EmergencyStatus& status);

// Minutes of a 2-minute-unit time (rated duration, duration test result):
// 255 gives 510, which means "510 or more".
unsigned EmergencyDurationMinutes(std::uint8_t units);

// The gear's operating mode in one word: "rest", "normal", "emergency",
// "extended emergency", "function test", "duration test"; "inhibit" when
// the mode is normal and `status` (when given) shows inhibit, or the
// hard-wired inhibit input is active; "unknown" when none of the mode bits
// is set. Several mode bits at once (a gear the standard does not allow)
// give the words joined by ", ".
std::wstring DescribeEmergencyMode(std::uint8_t mode, std::optional<std::uint8_t> status = std::nullopt);
// One entry per failure bit set: "circuit failure", "battery duration
// failure", "battery failure", "emergency lamp failure", "function test not
// done in time", "duration test not done in time", "function test failed",
// "duration test failed". Empty: no failure.
std::vector<std::wstring> DescribeEmergencyFailures(std::uint8_t failureStatus);
// One entry per status bit set: "inhibit", "function test done", "duration
// test done", "battery fully charged", "function test pending", "duration
// test pending", "identification active", "physically selected".
std::vector<std::wstring> DescribeEmergencyStatusBits(std::uint8_t emergencyStatus);
// One entry per feature bit set: "integral emergency gear", "maintained",
// "switched maintained", "automatic tests", "adjustable emergency level",
// "hard-wired inhibit", "physical selection", "re-light in rest mode".
std::vector<std::wstring> DescribeEmergencyFeatures(std::uint8_t features);

// A present gear whose device types could not be read: it may be emergency
// gear, so it is named, never left out in silence.
struct GearNotTyped {
  std::uint8_t shortAddress = 0;
  std::string why;  // "no answer", "the answers were garbled", "the work stopped first"
};

struct EmergencySweepResult : WorkReport {
  // The emergency gear found (device type 1 in the gear's list), by short
  // address, each with its status read; after a cancel or a failure those
  // reached so far (fields not reached not read, kUnreadStopped).
  std::vector<EmergencyStatus> gear;
  // Present gear whose device types were not read.
  std::vector<GearNotTyped> typesNotRead;
  // Short addresses where several gear answered: not read (check and repair first).
  std::vector<std::uint8_t> duplicates;
  // Present gear of other device types only.
  std::vector<std::uint8_t> others;
};

// Asks every short address whether gear is there, reads the device types of
// each present gear (ReadDeviceTypes: several types through QUERY NEXT
// DEVICE TYPE), and reads the status of each emergency gear as
// ReadEmergencyStatus does. Progress: kScanning (done of 64), then kReading
// (done of the emergency gear found).
EmergencySweepResult SweepEmergencyGear(const DaliBusAddress& bus, const WorkControl& control = {});

// Reads the status of the gear at `addresses` (taken as emergency gear, not
// asked for presence first): every field of EmergencyStatus, each query
// behind ENABLE DEVICE TYPE 1. A gear that answers nothing has every field
// not read ("no answer"). Only `gear` is filled. Progress: kReading.
EmergencySweepResult ReadEmergencyStatus(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses,
                                         const WorkControl& control = {});

// ---- Schedule -------------------------------------------------------------------

// The schedule fields as UnreadOf and the changes name them.
inline constexpr const char* kScheduleFieldFunctionTestInterval = "emergency.functionTestIntervalDays";
inline constexpr const char* kScheduleFieldDurationTestInterval = "emergency.durationTestIntervalWeeks";
inline constexpr const char* kScheduleFieldExecutionTimeout = "emergency.executionTimeoutDays";
inline constexpr const char* kScheduleFieldProlongTime = "emergency.prolongHalfMinutes";
inline constexpr const char* kScheduleFieldNextFunctionTest = "emergency.nextFunctionTestQuarterHours";
inline constexpr const char* kScheduleFieldNextDurationTest = "emergency.nextDurationTestQuarterHours";
inline constexpr const char* kScheduleFieldTestDelay = "emergency.testDelayQuarterHours";

// A time to the next test whose two bytes both read MASK: the gear runs no
// automatic test, read as "not set".
inline constexpr std::uint16_t kNoAutomaticTest = 0xFFFF;

// The gear's own test schedule (read through QUERY TEST TIMING).
struct EmergencySchedule {
  Reading<std::uint8_t> functionTestIntervalDays;   // 0: no automatic function test
  Reading<std::uint8_t> durationTestIntervalWeeks;  // 0: no automatic duration test
  Reading<std::uint8_t> executionTimeoutDays;       // 0: 15 minutes
  Reading<std::uint8_t> prolongHalfMinutes;
  // Quarter hours until the gear starts its next test by itself; not set
  // when it runs none (kNoAutomaticTest). Read as one 16-bit value (the high
  // byte's query copies the low byte into DTR1 in the same moment).
  Reading<std::uint16_t> nextFunctionTestQuarterHours;
  Reading<std::uint16_t> nextDurationTestQuarterHours;
  friend bool operator==(const EmergencySchedule&, const EmergencySchedule&) = default;
};

// The fields of `schedule` not read, named kScheduleField... with why, in
// the order they are asked.
UnreadFields UnreadOf(const EmergencySchedule& schedule);

struct EmergencyScheduleReadResult : WorkReport {
  std::uint8_t shortAddress = 0;
  // Where nothing answers at the address, every field is not read ("no
  // answer", or kUnreadStopped).
  EmergencySchedule schedule;
};

// Reads the schedule of the gear at `shortAddress`: DTR0 = the selector
// (confirmed with QUERY CONTENT DTR0 before each QUERY TEST TIMING), then
// the query; for a time to the next test the high byte, then DTR1 for its
// low byte (QUERY CONTENT DTR1). A selector that could not be confirmed
// leaves its field not read (kUnreadNotConfirmed). kRefused when nothing
// answers at the address. Progress: kReading (done of 6).
EmergencyScheduleReadResult ReadEmergencySchedule(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                                  const WorkControl& control = {});

// What to write. Each field left alone keeps the gear's value; one with a
// value sets it to that. The schedule has no "not set": a field asked as not
// set is refused. A field never comes from a value not read (WantedFrom).
struct EmergencyScheduleWrite {
  Wanted<std::uint8_t> functionTestIntervalDays;   // 0 to 255, 0: off
  Wanted<std::uint8_t> durationTestIntervalWeeks;  // 0 to kMaxDurationTestInterval, 0: off
  Wanted<std::uint8_t> executionTimeoutDays;       // 0: 15 minutes
  Wanted<std::uint8_t> prolongHalfMinutes;
  // The delay before the first automatic test, in quarter hours: STORE
  // TEST DELAY TIME HIGH BYTE, then LOW BYTE.
  Wanted<std::uint16_t> testDelayQuarterHours;
};

struct EmergencyScheduleChange {
  std::string field;  // kScheduleField...
  unsigned asked = 0;
  // As read before writing; the test delay cannot be read, so its reading
  // stays "not asked".
  Reading<unsigned> before;
  Reading<unsigned> after;  // as read back; "not asked" where nothing was read back
  // kUnchanged (held already, nothing sent), kWritten (read back as asked),
  // kRefused (read back otherwise), kNotDone (the work stopped first, DTR0
  // could not be confirmed so nothing was stored, or the read-back got no
  // clean answer: `why` says which). The test delay cannot be read back:
  // kWritten there means both bytes were stored behind a confirmed DTR0.
  SettingOutcome outcome = SettingOutcome::kNotDone;
  std::wstring why;  // for anything but kWritten and kUnchanged
};

struct EmergencyScheduleWriteResult : WorkReport {
  std::uint8_t shortAddress = 0;
  std::vector<EmergencyScheduleChange> changes;  // one per field asked, in the order of the request
  EmergencySchedule schedule;  // read back after writing: what the gear holds
};

// Reads the schedule, then writes each field asked that differs (and was
// read): DTR0 = value, confirmed with QUERY CONTENT DTR0, then ENABLE
// DEVICE TYPE 1 and the STORE command twice; then reads the schedule back.
// A field whose value before could not be read is still written (its
// outcome then follows the read-back); a DTR0 not confirmed stores nothing.
// kRefused for a duration test interval above kMaxDurationTestInterval, a
// field asked as not set, or when nothing answers (nothing sent); kUnverified when a field was not
// taken. Progress: kConfiguring (done of the fields asked).
EmergencyScheduleWriteResult WriteEmergencySchedule(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                                    const EmergencyScheduleWrite& write,
                                                    const WorkControl& control = {});

// ---- Tests ------------------------------------------------------------------------

enum class EmergencyTestKind { kFunction, kDuration };
// "function test", "duration test".
const wchar_t* EmergencyTestKindName(EmergencyTestKind kind);

// Between two polls of the running tests, in milliseconds of the pause
// function's time. A poll asks each gear one query behind its enable, about
// 75 ms of bus with the link's exchanges: at 2 minutes a whole line of 64
// gear tested at once keeps the bus busy about 4 % of the time (a staggered
// half, 2 %), within the 5 % we allow polling; 1 minute would take 8 % for
// 64 gear. An end is then seen within 2 minutes, and a mains failure (its
// emergency mode and the prolong time after it) of a few minutes is seen.
inline constexpr unsigned kDefaultEmergencyPollMilliseconds = 120'000;
// How long a test may run before the gear counts as never finished: a
// function test lasts seconds to a minute or two; a duration test its rated
// duration, plus a margin for a gear whose clock runs slow.
inline constexpr unsigned kFunctionTestLimitMinutes = 5;
inline constexpr unsigned kDurationTestMarginMinutes = 30;
// A recharged battery takes a day or so (the usual rating is 24 hours).
inline constexpr unsigned kDefaultRechargeBudgetMinutes = 30 * 60;

// The virtual installation runs its emergency gear this many times as fast
// as wall time when the environment says so; a front end passes the same
// factor as EmergencyTestRequest::gearTimeScale (and polls as often in the
// gear's time), so a 3-hour test there takes seconds.
inline constexpr const char* kGearTimeScaleVariable = "BRENLINK_SIM_TIME_SCALE";
// The factor from that variable's value: 1 when null, empty or not a number
// of at least 1 (the virtual installation then ignores it too).
double GearTimeScale(const char* value);
// The poll interval for gear running that many times as fast: the default
// divided by it, at least 1 ms.
unsigned EmergencyPollMilliseconds(double gearTimeScale);

struct EmergencyTestRequest {
  EmergencyTestKind kind = EmergencyTestKind::kFunction;
  // The gear to test by short address, in batches tested one after
  // another: a batch starts only once every battery of the batch before is
  // fully charged again (status kStatusBatteryFullyCharged, or charge 254),
  // within `rechargeBudgetMilliseconds`. One batch tests all at once.
  std::vector<std::vector<std::uint8_t>> batches;
  unsigned pollMilliseconds = kDefaultEmergencyPollMilliseconds;
  // How long a test may run before the gear counts as never finished (a
  // STOP TEST is then sent to it). None: kFunctionTestLimitMinutes for a
  // function test; for a duration test the gear's rated duration (510
  // minutes where it was not read) plus kDurationTestMarginMinutes.
  std::optional<std::uint64_t> limitMilliseconds;
  // How long a test may stay pending (the gear delays it, for a battery not
  // charged enough) before it counts as not done in time. None: the gear's
  // execution timeout (read before the start; 7 days where not read) plus a
  // poll. A gear that flags "max delay exceeded" ends at once.
  std::optional<std::uint64_t> pendingLimitMilliseconds;
  // How long to wait for a batch's batteries to recharge before the next.
  // Past it the run ends (kUnverified) before the next batch, and says so.
  std::uint64_t rechargeBudgetMilliseconds = std::uint64_t{kDefaultRechargeBudgetMinutes} * 60'000;
  // Batches before this index are taken as done (a run picked up again):
  // nothing is sent to their gear and the result does not list them; the
  // batch at this index still waits for the recharge of the one before.
  std::size_t resumeFromBatch = 0;
  // The wall time in Unix seconds, for the log book; empty: the system clock.
  std::function<std::int64_t()> now;
  // How many times as fast as the pause function's clock the gear's own
  // clock runs: 1 on a real bus; more where the virtual installation speeds
  // its emergency gear up. The limits above (given or by default) are times
  // of the gear, so each is divided by it; the poll interval is not.
  double gearTimeScale = 1;
};

// The gear of one walk (in walk order) in two interleaved halves: positions
// 1, 3, 5, ... then 2, 4, 6, ..., so neighbouring luminaires are never
// tested at once. Fewer than two gear: one batch (or none).
std::vector<std::vector<std::uint8_t>> StaggerByPosition(const std::vector<std::uint8_t>& walkOrder);

// A gear and the groups it belongs to (bit g: group g).
struct GearInGroups {
  std::uint8_t shortAddress = 0;
  std::uint16_t groups = 0;
};
// One batch per group, in the order of the group numbers; a gear in several
// groups goes in its lowest group's batch, gear in no group form a last
// batch. Empty groups give no batch.
std::vector<std::vector<std::uint8_t>> StaggerByGroups(const std::vector<GearInGroups>& gear);

enum class EmergencyTestOutcome {
  kPassed,         // the test ran to its end and the gear shows no failure
  kFailed,         // the test ended with a failure (failureStatus says which)
  kNotStarted,     // neither running nor pending after START (asked again)
  kNotDoneInTime,  // pending past its execution timeout or our wait
  kNeverFinished,  // still running past the limit (STOP TEST was sent)
  kCutByMains,     // the gear went to emergency mode during the test
  kStopped,        // cancelled by the operator: STOP TEST was sent
  kNotRead,        // the test ended, but its result could not be read
  // The test ended with neither a done flag nor pending, and no emergency
  // mode was seen: stopped by another controller, or a mains failure
  // shorter than a poll.
  kEndedWithoutResult,
  // The run ended (link failure, budget) with the gear in this state:
  kRunning,        // the test was still running on the gear
  kPending,        // the test was still pending on the gear
  kNotReached,     // the run ended before this gear's batch started
};
// "passed", "failed", "not started", "not done in time", "never finished",
// "cut short by a mains failure", "stopped", "result not read", "ended
// without a result", "still running", "still pending", "not reached".
const wchar_t* EmergencyTestOutcomeName(EmergencyTestOutcome outcome);

struct GearTestResult {
  std::uint8_t shortAddress = 0;
  std::size_t batch = 0;  // index into the request's batches
  EmergencyTestOutcome outcome = EmergencyTestOutcome::kNotReached;
  // Read when the test ended (the failure status also after a STOP TEST the
  // run sent); "not asked" where the run never got that far, kUnreadStopped
  // where it stopped first.
  Reading<std::uint8_t> failureStatus;
  Reading<std::uint8_t> emergencyStatus;
  // Duration test: the battery's duration reached, in minutes (DURATION
  // TEST RESULT; 510 means 510 or more).
  Reading<unsigned> batteryDurationMinutes;
  // Read before the start; not set: the gear does not know it (it answered 255).
  Reading<std::uint8_t> batteryChargeAtStart;
  // Duration test: RATED DURATION as read before the start (2-minute
  // units, 255: 510 minutes or more); "not asked" for a function test.
  Reading<std::uint8_t> ratedDuration;
  // The gear's execution timeout, read before the start where the request
  // sets no pending limit ("not asked" where it does).
  Reading<std::uint8_t> executionTimeoutDays;
  // The test started on a battery not fully charged (charge below 254):
  // a duration test then says less about the battery.
  bool startedPartlyCharged = false;
  // The gear was running a test of this kind when the run began: it was
  // followed, not started anew.
  bool resumed = false;
  // Wall time (the request's `now`) when the test was seen running or
  // pending after START, and when it was seen ended; none: not seen.
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  // The same on the pause function's clock, in milliseconds since the run began.
  std::optional<std::uint64_t> startedAtMilliseconds;
  std::optional<std::uint64_t> endedAtMilliseconds;
  std::wstring why;  // in words: what was seen ("the gear answered no START", "battery failure")
};

struct EmergencyTestResult : WorkReport {
  EmergencyTestKind kind = EmergencyTestKind::kFunction;
  // Every gear of the request from resumeFromBatch on, batch by batch, also
  // after a cancel or a failure (each as far as known).
  std::vector<GearTestResult> gear;
  // Batches whose every gear ended (those skipped by resumeFromBatch
  // included): a later run can go on with resumeFromBatch = batchesDone.
  std::size_t batchesDone = 0;
  // Bus time the polls took, and their queries (each ask counted), against
  // the run's length; all on the pause function's clock, which counts the
  // pauses asked for and leaves out the link's report exchanges (a few
  // milliseconds a frame), so both come out a little short of the wall's.
  std::uint64_t pollingBusMilliseconds = 0;
  unsigned pollQueries = 0;
  std::uint64_t runMilliseconds = 0;
};

// Runs the tests batch by batch. For each batch: reads each gear's mode,
// status, battery charge, rated duration (duration test) and execution
// timeout; a gear already running a test of the kind asked is followed
// (resumed), one running the other kind or in emergency mode is not started
// (kNotStarted, why). The rest get ENABLE DEVICE TYPE 1 and START FUNCTION
// TEST or START DURATION TEST sent twice, and each is confirmed (mode shows
// the test, or status shows it pending); one showing neither gets START once
// more, then counts kNotStarted. Then every poll interval one query per gear
// still testing (EMERGENCY MODE; EMERGENCY STATUS for a pending one), paused
// with Session::Wait so a cancel is seen; a test ends when the mode no
// longer shows it. Then its status, failure status and (duration test)
// DURATION TEST RESULT are read: a gear in emergency mode (or whose test
// ended with neither done flag nor failure) was cut by the mains. A batch
// after the first waits for the batteries of the batch before to recharge,
// polling EMERGENCY STATUS and BATTERY CHARGE.
// Cancel: STOP TEST (twice) goes to every gear still testing or pending,
// their mode and status are read back, and they count kStopped. A link
// failure leaves each gear as last seen (kRunning, kPending, kNotReached).
// kRefused when no gear is given or a short address is out of range or
// listed twice (nothing sent). Progress: kTesting (done: gear ended of all
// gear), kCharging between batches.
EmergencyTestResult RunEmergencyTests(const DaliBusAddress& bus, const EmergencyTestRequest& request,
                                      const WorkControl& control = {});

// One gear after STOP TEST.
struct GearAfterStop {
  std::uint8_t shortAddress = 0;
  Reading<std::uint8_t> mode;             // read back
  Reading<std::uint8_t> emergencyStatus;  // read back
  std::wstring why;                       // for a value not read, or a gear still testing
  // True when the read-back shows a test running or pending (or could not tell).
  bool stillTesting = true;
};
struct EmergencyStopResult : WorkReport {
  std::vector<GearAfterStop> gear;  // in the order given
};

// STOP TEST (ENABLE DEVICE TYPE 1, then the command twice) to each gear,
// then its mode and status read back. The stop goes out to every gear also
// after a cancel, since a stop is what a cancel asks for. kUnverified when
// a gear still shows a test (or could not be read).
EmergencyStopResult StopEmergencyTests(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses,
                                       const WorkControl& control = {});

// Whether `opcode` is one of the control commands SendEmergencyCommand
// sends: REST, INHIBIT, RE-LIGHT/RESET INHIBIT, START FUNCTION TEST, START
// DURATION TEST, STOP TEST, RESET FUNCTION TEST DONE FLAG, RESET DURATION
// TEST DONE FLAG, RESET LAMP TIME and START IDENTIFICATION (not the
// commands that take DTR0: stores and PERFORM DTR SELECTED FUNCTION).
bool IsEmergencyControlCommand(std::uint8_t opcode);

// ENABLE DEVICE TYPE 1 and the command, twice where the table says, to
// `address` (a short, group or broadcast address byte with the selector
// bit, as MakeAddressByte gives it | kSelectorBit). kRefused (nothing
// sent) for an opcode IsEmergencyControlCommand does not accept, or an
// address byte without the selector bit.
WorkReport SendEmergencyCommand(const DaliBusAddress& bus, DaliAddressByte address, std::uint8_t opcode,
                                const WorkControl& control = {});

}  // namespace quendal
