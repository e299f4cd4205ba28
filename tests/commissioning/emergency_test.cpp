// Emergency gear on the virtual installation, on the virtual clock: the
// sweep finds them among other gear and names what it could not read; the
// schedule is written behind a confirmed DTR0 and read back; test runs end
// in the outcome each of the emergency model's fault switches calls for,
// staggered batches never discharge together, a cancel leaves no gear
// testing, a run picks up a test already running, and a noisy bus gives no
// wrong outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "brenlink_sim.h"
#include "emergency.h"
#include "installation_fixture.h"

namespace quendal::testing {
namespace {

// Each wide character is narrowed to one char, which holds only for plain ASCII text. The result
// is used only in failure messages, so a mangled letter would not change a verdict.
std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// An emergency gear at `address` with these "emergency" fields.
std::string EmergencyGear(unsigned address, const std::string& emergency = {}) {
  // The fields go in as raw JSON between the braces, so the caller supplies quotes and commas.
  // With the default empty string the gear still gets an "emergency": {} object and runs on the
  // model's own defaults.
  return GearAt(address, R"("deviceTypes": [1], "emergency": {)" + emergency + "}");
}

constexpr unsigned kMinute = 60'000;  // milliseconds
// 3,600,000 ms. As a 32-bit unsigned it holds about 49 days at most, so sums of run times below
// are widened to 64 bits first.
constexpr unsigned kHour = 60 * kMinute;

// The battery charge of each emergency gear, by short address, as the model holds it now.
std::map<unsigned, unsigned> Charges() {
  std::map<unsigned, unsigned> charges;
  for (const auto& gear : nlohmann::json::parse(brenlink::ChipGearJson(0, 0))) {
    // Both keys are required: other gear have no battery to report, and gear without a short
    // address have no key in the map. A missing "batteryCharge" would throw from at() rather than
    // pass as 0.
    if (gear.contains("emergency") && gear.contains("shortAddress")) {
      charges[gear.at("shortAddress").get<unsigned>()] = gear.at("emergency").at("batteryCharge").get<unsigned>();
    }
  }
  return charges;
}

using EmergencyWork = InstallationTest;

// ---- Sweep -------------------------------------------------------------------------

TEST_F(EmergencyWork, SweepFindsTheEmergencyGearAmongOthersAndReadsThem) {
  // Gear 5 lists type 1 second, so the sweep has to look past the first device type to find it.
  // Gear 0 and 7 have no type 1 and must end up in `others`.
  Install({GearAt(0, R"("deviceTypes": [6])"),
           EmergencyGear(3, R"("ratedDurationMinutes": 90, "batteryCharge": 100, "features": 15)"),
           GearAt(5, R"("deviceTypes": [6, 1], "emergency": {"faults": {"lampFailure": true}})"),
           GearAt(7, R"("deviceTypes": [8])")});
  const EmergencySweepResult sweep = SweepEmergencyGear(bus_);
  ASSERT_EQ(sweep.end, WorkEnd::kDone) << Words(sweep.message);
  ASSERT_EQ(sweep.gear.size(), 2u);
  EXPECT_EQ(sweep.others, (std::vector<std::uint8_t>{0, 7}));
  // Gear whose types could not be read are kept apart from `others`. An empty list here means each
  // of the four was really sorted by its types.
  EXPECT_TRUE(sweep.typesNotRead.empty());

  const EmergencyStatus& three = sweep.gear[0];
  EXPECT_EQ(three.shortAddress, 3);
  EXPECT_EQ(UnreadOf(three), UnreadFields{});
  EXPECT_EQ(three.mode, kModeNormal);
  EXPECT_EQ(three.batteryCharge, 100);
  EXPECT_EQ(three.features, 15);
  // The rated duration travels in steps of 2 minutes: 90 minutes is held as 45 and turned back by
  // the conversion.
  EXPECT_EQ(EmergencyDurationMinutes(three.ratedDuration.value()), 90u);
  EXPECT_EQ(three.failureStatus, 0);
  EXPECT_EQ(three.emergencyStatus.value() & kStatusBatteryFullyCharged, 0);
  EXPECT_EQ(DescribeEmergencyMode(three.mode.value(), three.emergencyStatus.Known()), L"normal");

  // A lamp failure shows only once a test found it.
  EXPECT_EQ(sweep.gear[1].shortAddress, 5);
  EXPECT_EQ(sweep.gear[1].failureStatus, 0);
  // Gear 5 was given no charge and reads as fully charged, so full is the model's default. Gear 3
  // was set to 100 and has this bit clear.
  EXPECT_EQ(sweep.gear[1].emergencyStatus.value() & kStatusBatteryFullyCharged, kStatusBatteryFullyCharged);
}

TEST_F(EmergencyWork, SweepNamesWhatItCouldNotReadAndTakesNoneForZero) {
  Install({EmergencyGear(2), EmergencyGear(4), GearAt(6, R"("deviceTypes": [6])")});
  // Gear 2 never answers QUERY FAILURE STATUS; gear 6's types never come.
  constexpr std::uint8_t kGear2 = 2 << 1 | 1;
  // A command's address byte is the short address shifted left with the low bit set: 6 << 1 | 1 =
  // 13, and 5 for gear 2.
  constexpr std::uint8_t kGear6 = 6 << 1 | 1;
  constexpr std::uint8_t kQueryDeviceType = 0x99;
  // Address and opcode are matched together, so the other queries to these two gear are still
  // answered. That is what lets gear 2 show one unread field beside a mode that was read.
  LoseAnswers([](std::uint8_t address, std::uint8_t data) {
    return (address == kGear2 && data == kEmergencyQueryFailureStatus) ||
           (address == kGear6 && data == kQueryDeviceType);
  });
  const EmergencySweepResult sweep = SweepEmergencyGear(bus_);
  ASSERT_EQ(sweep.end, WorkEnd::kDone) << Words(sweep.message);
  ASSERT_EQ(sweep.gear.size(), 2u);
  // Zero would mean "no failures", so a lost answer must stay distinguishable from a value of 0.
  EXPECT_TRUE(sweep.gear[0].failureStatus.IsNotRead());
  EXPECT_EQ(UnreadOf(sweep.gear[0]), (UnreadFields{{kEmergencyFieldFailureStatus, kUnreadNoAnswer}}));
  EXPECT_EQ(sweep.gear[0].mode, kModeNormal);
  EXPECT_EQ(UnreadOf(sweep.gear[1]), UnreadFields{});
  // Gear 6 belongs in neither `gear` nor `others`, because nothing is known of its types. It has
  // to be named here or it would vanish from the result.
  ASSERT_EQ(sweep.typesNotRead.size(), 1u);
  EXPECT_EQ(sweep.typesNotRead[0].shortAddress, 6);
  EXPECT_TRUE(sweep.others.empty());
}

TEST_F(EmergencyWork, ReadingOnANoisyBusGivesEachFieldRightOrNamesIt) {
  // Each seed gives the simulation a different run of lost and corrupted answers. The installation
  // is made and torn down within the pass, so no state carries over to the next seed.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({EmergencyGear(1, R"("batteryCharge": 77, "ratedDurationMinutes": 60)"), EmergencyGear(2)},
            R"("faults": {"lostAnswers": 0.2, "corruptedAnswers": 0.2})", seed);
    const EmergencySweepResult read = ReadEmergencyStatus(bus_, {1, 2});
    // Gear stay in the result even when some of their fields could not be read, and the indexing
    // below relies on it.
    ASSERT_EQ(read.gear.size(), 2u);
    const EmergencyStatus& one = read.gear[0];
    const UnreadFields unread = UnreadOf(one);
    // A field passes in one of two ways: it was read and equals the truth, or it was not read and
    // is listed in `unread`. A wrong value fails, and so does a gap that nobody names.
    const auto check = [&](const Reading<std::uint8_t>& value, std::uint8_t truth, const char* field) {
      if (value.IsRead()) {
        EXPECT_EQ(value, truth) << field;
      } else {
        EXPECT_TRUE(IsUnread(unread, field)) << field;
      }
    };
    check(one.batteryCharge, 77, kEmergencyFieldBatteryCharge);
    // 60 minutes in 2-minute steps is 30.
    check(one.ratedDuration, 30, kEmergencyFieldRatedDuration);
    check(one.mode, kModeNormal, kEmergencyFieldMode);
    check(one.failureStatus, 0, kEmergencyFieldFailureStatus);
    for (const Unread& entry : unread) EXPECT_NE(entry.why, "") << entry.field;
    // The next Install needs the previous installation gone. GoogleTest calls TearDown once more
    // after the body, so it has to stand being called twice.
    TearDown();
  }
}

// ---- Schedule ------------------------------------------------------------------------

TEST_F(EmergencyWork, ScheduleIsWrittenReadBackAndLeftAloneWhereNotAsked) {
  // The two gear differ in their features: gear 4 holds automatic test intervals, gear 5 does not
  // and serves for the refusal below. Gear 4 starts with the prolong time that is written again
  // later, to show an unchanged setting.
  Install({EmergencyGear(4, R"("features": 15, "prolongHalfMinutes": 4)"),
           EmergencyGear(5, R"("features": 1)")});
  const EmergencyScheduleReadResult before = ReadEmergencySchedule(bus_, 4);
  ASSERT_EQ(before.end, WorkEnd::kDone) << Words(before.message);
  EXPECT_EQ(UnreadOf(before.schedule), UnreadFields{});
  EXPECT_EQ(before.schedule.functionTestIntervalDays, 7);
  EXPECT_EQ(before.schedule.durationTestIntervalWeeks, 52);
  // The count is in quarter hours: 7 days × 24 × 4 = 672, the whole interval still ahead.
  EXPECT_EQ(before.schedule.nextFunctionTestQuarterHours, 7 * 24 * 4);

  // Only the fields assigned here are asked for. Four are set, so exactly four changes must be
  // reported, and the execution timeout must come through untouched.
  EmergencyScheduleWrite write;
  write.functionTestIntervalDays = 14;
  write.durationTestIntervalWeeks = 26;
  write.prolongHalfMinutes = 4;                // held already
  // 0x0102 is 258 quarter hours, or 64.5 hours. The bytes differ, so sending them in the wrong
  // order would read back as 0x0201 = 513 and be noticed.
  write.testDelayQuarterHours = 0x0102;        // both bytes
  const EmergencyScheduleWriteResult written = WriteEmergencySchedule(bus_, 4, write);
  ASSERT_EQ(written.end, WorkEnd::kDone) << Words(written.message);
  ASSERT_EQ(written.changes.size(), 4u);
  EXPECT_EQ(written.changes[0].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(written.changes[1].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(written.changes[2].outcome, SettingOutcome::kUnchanged);
  EXPECT_EQ(written.changes[3].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(written.schedule.functionTestIntervalDays, 14);
  EXPECT_EQ(written.schedule.executionTimeoutDays, 7);  // not asked: untouched
  // The delay starts the next function test's count anew.
  EXPECT_EQ(written.schedule.nextFunctionTestQuarterHours, 0x0102);

  // A gear without automatic tests keeps its (unset) intervals: refused, said so.
  EmergencyScheduleWrite interval;
  interval.functionTestIntervalDays = 3;
  const EmergencyScheduleWriteResult refused = WriteEmergencySchedule(bus_, 5, interval);
  // The frames were sent but the gear did not take the value, so the run ends unverified and the
  // refusal is told per setting. Compare the out-of-range case below, where the whole request is
  // refused.
  EXPECT_EQ(refused.end, WorkEnd::kUnverified);
  ASSERT_EQ(refused.changes.size(), 1u);
  EXPECT_EQ(refused.changes[0].outcome, SettingOutcome::kRefused);
  // An unset interval is reported as the raw mask value, while the next-test count carries its own
  // "not set" state.
  EXPECT_EQ(refused.schedule.functionTestIntervalDays, kEmergencyMask);
  EXPECT_TRUE(refused.schedule.nextFunctionTestQuarterHours.IsNotSet()) << "no automatic test";

  // Beyond the gear's range, or "not set" where the schedule holds numbers only: nothing sent.
  EmergencyScheduleWrite tooLong;
  tooLong.durationTestIntervalWeeks = 98;
  EmergencyScheduleWrite notSet;
  notSet.prolongHalfMinutes = Wanted<std::uint8_t>::NotSet();
  for (const EmergencyScheduleWrite& wrong : {tooLong, notSet}) {
    const EmergencyScheduleWriteResult outOfRange = WriteEmergencySchedule(bus_, 4, wrong);
    EXPECT_EQ(outOfRange.end, WorkEnd::kRefused) << Words(outOfRange.message);
    // No frames at all shows that the request is checked before the bus is touched, so a bad value
    // cannot leave a schedule half written.
    EXPECT_EQ(outOfRange.tally.frames, 0u);
  }
}

TEST_F(EmergencyWork, AScheduleStoreWaitsForItsDtr0ToBeConfirmed) {
  Install({EmergencyGear(4, R"("features": 15)")});
  // DTR0's read-back never answers: nothing may be stored on the strength of it.
  LoseAnswers([](std::uint8_t address, std::uint8_t data) { return address == (4 << 1 | 1) && data == 0x98; });
  EmergencyScheduleWrite write;
  write.executionTimeoutDays = 2;
  const EmergencyScheduleWriteResult result = WriteEmergencySchedule(bus_, 4, write);
  EXPECT_EQ(result.end, WorkEnd::kUnverified);
  ASSERT_EQ(result.changes.size(), 1u);
  // Not done differs from refused: the store was held back here, whereas a refusing gear was asked
  // and kept its old value.
  EXPECT_EQ(result.changes[0].outcome, SettingOutcome::kNotDone);
  // An empty filter lets answers through again. Without this the check below would meet the same
  // lost read-back. The gear must still hold 7 days, not the 2 that were asked for.
  LoseAnswers({});
  EXPECT_EQ(ReadEmergencySchedule(bus_, 4).schedule.executionTimeoutDays, 7);
}

// ---- Test runs ------------------------------------------------------------------------

struct RunCase {
  // Also used as the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores only.
  const char* name;
  std::string emergency;  // the gear's "emergency" fields
  EmergencyTestKind kind;
  EmergencyTestOutcome outcome;
  std::uint8_t failureBits;  // expected set (of those in `failureMask`)
  // 0 skips the failure check altogether. Otherwise a bit in the mask that is absent from
  // `failureBits` must be clear, not merely ignored.
  std::uint8_t failureMask;
  // Empty means that the run must report no known duration, not that the duration goes unchecked.
  std::optional<unsigned> batteryMinutes;  // duration reached
  std::optional<std::uint64_t> limit;      // the request's limit
  // Whether the run must report that the gear was below full charge at the start.
  bool partlyCharged = false;
};

class EmergencyRun : public InstallationTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(EmergencyRun, EndsAsTheGearBehaves) {
  const RunCase& c = GetParam();
  Install({EmergencyGear(9, c.emergency)});
  EmergencyTestRequest request;
  request.kind = c.kind;
  request.batches = {{9}};
  request.limitMilliseconds = c.limit;
  // std::clock counts processor time, while the run's milliseconds are virtual bus time. Printing
  // both shows how many simulated hours pass in little real work; nothing is asserted on either.
  const std::clock_t cpu = std::clock();
  const EmergencyTestResult result = RunEmergencyTests(bus_, request);
  const double seconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  std::printf("  %s: %.1f hours of bus time in %.3f s of CPU\n", c.name, result.runMilliseconds / 3.6e6, seconds);
  ASSERT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  ASSERT_EQ(result.gear.size(), 1u);
  const GearTestResult& gear = result.gear[0];
  EXPECT_EQ(gear.outcome, c.outcome) << EmergencyTestOutcomeName(gear.outcome) << ": " << Words(gear.why);
  if (c.failureMask) {
    ASSERT_TRUE(gear.failureStatus.HasValue());
    // Only the masked bits are compared. The mains-failure case masks just "duration test failed"
    // and expects 0, so a test cut short must not be recorded as a failed one.
    EXPECT_EQ(gear.failureStatus.value() & c.failureMask, c.failureBits) << Words(gear.why);
  }
  EXPECT_EQ(gear.batteryDurationMinutes.Known(), c.batteryMinutes);
  EXPECT_EQ(gear.startedPartlyCharged, c.partlyCharged);
  // A batch counts as done once each of its gear has an outcome, even when that outcome is "not
  // started" or "never finished".
  EXPECT_EQ(result.batchesDone, 1u);

  // Whatever the outcome, the gear is left with no test running or pending.
  const EmergencySweepResult after = ReadEmergencyStatus(bus_, {9});
  // Both readings must hold a value before value() is called on them, hence an ASSERT that ends
  // the test.
  ASSERT_TRUE(after.gear[0].mode.HasValue() && after.gear[0].emergencyStatus.HasValue());
  EXPECT_EQ(after.gear[0].mode.value() & (kModeFunctionTest | kModeDurationTest), 0);
  EXPECT_EQ(after.gear[0].emergencyStatus.value() & (kStatusFunctionTestPending | kStatusDurationTestPending), 0);
}

constexpr auto kFunction = EmergencyTestKind::kFunction;
constexpr auto kDuration = EmergencyTestKind::kDuration;
// With every bit in the mask the comparison is exact: any failure beyond those expected also fails
// the case.
constexpr std::uint8_t kAllFailures = 0xFF;

// Each case gets an installation of its own with one gear. In UnchargedThenRuns, 25/254 of 200
// minutes is about 19.7, which gives 9 whole 2-minute steps, so 18 minutes. In
// StillRunningPastTheLimit the limit of 60 minutes falls well inside a 3-hour test, so the run
// gives up first and must still leave the gear idle.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmergencyRun,
    ::testing::Values(
        RunCase{"FunctionPasses", "", kFunction, EmergencyTestOutcome::kPassed, 0, kAllFailures, std::nullopt,
                std::nullopt, false},
        RunCase{"DurationPassesAtItsRating", R"("ratedDurationMinutes": 180, "batteryMinutes": 200)", kDuration,
                EmergencyTestOutcome::kPassed, 0, kAllFailures, 180u, std::nullopt, false},
        RunCase{"LampFailure", R"("faults": {"lampFailure": true})", kFunction, EmergencyTestOutcome::kFailed,
                kFailureEmergencyLamp | kFailureFunctionTestFailed, kAllFailures, std::nullopt, std::nullopt, false},
        RunCase{"BatteryFailure", R"("faults": {"batteryFailure": true})", kFunction, EmergencyTestOutcome::kFailed,
                kFailureBattery | kFailureFunctionTestFailed, kAllFailures, std::nullopt, std::nullopt, false},
        RunCase{"CircuitFailure", R"("faults": {"circuitFailure": true})", kDuration, EmergencyTestOutcome::kFailed,
                kFailureCircuit | kFailureDurationTestFailed, kAllFailures, 0u, std::nullopt, false},
        // The battery empties 45 minutes in: the gear counts 22 whole 2-minute steps.
        RunCase{"BatteryDurationFailure", R"("faults": {"batteryFailsAfterMinutes": 45})", kDuration,
                EmergencyTestOutcome::kFailed, kFailureBatteryDuration | kFailureDurationTestFailed, kAllFailures,
                44u, std::nullopt, false},
        RunCase{"RefusesTests", R"("faults": {"refusesTests": true})", kDuration, EmergencyTestOutcome::kNotStarted,
                0, 0, std::nullopt, std::nullopt, false},
        // Pending until charged to the minimum (about 2.4 hours), then the
        // test runs on that charge: 25/254 of 200 minutes, 18 reached.
        RunCase{"UnchargedThenRuns", R"("batteryCharge": 0, "minimumChargeToTest": 25, "rechargeHours": 24)",
                kDuration, EmergencyTestOutcome::kFailed, kFailureBatteryDuration | kFailureDurationTestFailed,
                kAllFailures, 18u, std::nullopt, true},
        // Charging to the minimum takes longer than the 15 minutes of a 0-day timeout.
        RunCase{"UnchargedNotDoneInTime",
                R"("batteryCharge": 0, "rechargeHours": 168, "testExecutionTimeoutDays": 0)", kDuration,
                EmergencyTestOutcome::kNotDoneInTime, kFailureDurationTestMaxDelayExceeded,
                kFailureDurationTestMaxDelayExceeded, std::nullopt, std::nullopt, true},
        RunCase{"MainsFailureCutsTheTest", R"("faults": {"mainsFailureAfterMinutes": 30})", kDuration,
                EmergencyTestOutcome::kCutByMains, 0, kFailureDurationTestFailed, std::nullopt, std::nullopt, false},
        RunCase{"StillRunningPastTheLimit", "", kDuration, EmergencyTestOutcome::kNeverFinished, 0, 0, std::nullopt,
                std::uint64_t{60} * kMinute, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmergencyWork, StaggeredHalvesNeverDischargeTogether) {
  std::vector<std::string> gear;
  std::vector<std::uint8_t> walk;
  for (unsigned address = 0; address < 6; ++address) {
    gear.push_back(EmergencyGear(address));
    walk.push_back(static_cast<std::uint8_t>(address));
  }
  Install(gear);
  EmergencyTestRequest request;
  request.kind = kDuration;
  // Position in the list decides the batch: even positions go first, odd positions second. Here
  // position and address are the same, so the split is by even and odd address.
  request.batches = StaggerByPosition(walk);
  ASSERT_EQ(request.batches, (std::vector<std::vector<std::uint8_t>>{{0, 2, 4}, {1, 3, 5}}));
  std::set<unsigned> firstHalf = {0, 2, 4};
  bool mixed = false;
  unsigned samples = 0;
  WorkControl control;
  // At every step the model's batteries below full belong to one half only:
  // the second half starts once the first has recharged.
  control.progress = [&](const WorkProgress& progress) {
    // The run calls this back as it goes, and only reports from the testing phase are sampled.
    if (progress.phase != WorkPhase::kTesting) return;
    ++samples;
    // One entry per half that has a battery below full: {true} for the first, {false} for the
    // second. Two entries mean that both halves are down at once.
    std::set<bool> halves;
    for (const auto& [address, charge] : Charges()) {
      if (charge < kBatteryFullyCharged) halves.insert(firstHalf.count(address) > 0);
    }
    // Once set it stays set, so a single bad sample anywhere in the run is enough to fail the
    // check at the end.
    mixed = mixed || halves.size() > 1;
  };
  const std::clock_t cpu = std::clock();
  const EmergencyTestResult result = RunEmergencyTests(bus_, request, control);
  std::printf("  two staggered 3-hour duration tests and the recharge between: %.1f hours of bus time in %.3f s of CPU\n",
              result.runMilliseconds / 3.6e6, static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  ASSERT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  EXPECT_EQ(result.batchesDone, 2u);
  // Guards the next check: if the callback were never reached, `mixed` would be false without
  // having proved anything.
  EXPECT_GT(samples, 100u);
  EXPECT_FALSE(mixed);
  std::uint64_t firstEnded = 0;
  // Starts at the largest value so that the first std::min takes over, just as `firstEnded` starts
  // at 0 for std::max.
  std::uint64_t secondStarted = ~std::uint64_t{0};
  for (const GearTestResult& one : result.gear) {
    EXPECT_EQ(one.outcome, EmergencyTestOutcome::kPassed) << int(one.shortAddress) << Words(one.why);
    ASSERT_TRUE(one.startedAtMilliseconds && one.endedAtMilliseconds);
    if (one.batch == 0) firstEnded = std::max(firstEnded, *one.endedAtMilliseconds);
    if (one.batch == 1) secondStarted = std::min(secondStarted, *one.startedAtMilliseconds);
  }
  // A 3-hour test leaves 20 of 200 minutes: 21.6 hours to recharge.
  EXPECT_GT(secondStarted, firstEnded + 21 * std::uint64_t{kHour});
}

// Emergency gear sped up 60 times (the environment's time scale, read
// when the installation is made): the run's limits follow the gear's time.
class FastEmergencyWork : public InstallationTest {
 protected:
  // Runs before the test body, so the variable is in place by the time Install makes the gear.
  void SetUp() override { SetScale("60"); }
  void TearDown() override {
    InstallationTest::TearDown();
    // The variable belongs to the whole process. Left set, it would speed up the gear of every
    // later test in the same run.
    SetScale(nullptr);
  }
  static void SetScale(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, which matches unsetenv in the other branch.
    _putenv_s(kGearTimeScaleVariable, value ? value : "");
#else
    if (value) setenv(kGearTimeScaleVariable, value, 1);
    else unsetenv(kGearTimeScaleVariable);
#endif
  }
};

TEST_F(FastEmergencyWork, LimitsFollowTheGearsClock) {
  // The first gear's battery takes a week to fill again.
  Install({EmergencyGear(0, R"("rechargeHours": 168)"), EmergencyGear(1)});
  EmergencyTestRequest request;
  request.kind = kDuration;
  request.batches = {{0}, {1}};
  // The run has to be told the same factor as the gear. It sets its limits from this value, so a
  // mismatch would make it wait too long or give up too soon.
  request.gearTimeScale = GearTimeScale("60");
  request.pollMilliseconds = EmergencyPollMilliseconds(request.gearTimeScale);
  // 2 seconds at 60 times the speed is 2 minutes of the gear's time.
  EXPECT_EQ(request.pollMilliseconds, 2'000u);
  const EmergencyTestResult result = RunEmergencyTests(bus_, request);
  // The 3-hour test takes 3 minutes; the 30 hours allowed for its recharge
  // run out after 30 minutes, not 30 hours, and the second batch is not started.
  EXPECT_EQ(result.end, WorkEnd::kUnverified) << Words(result.message);
  EXPECT_NE(result.message.find(L"did not recharge"), std::wstring::npos) << Words(result.message);
  ASSERT_EQ(result.gear.size(), 2u);
  EXPECT_EQ(result.gear[0].outcome, EmergencyTestOutcome::kPassed) << Words(result.gear[0].why);
  // Gear 0 passed its own test, yet the run as a whole is unverified, because the batch after it
  // was never started.
  EXPECT_EQ(result.gear[1].outcome, EmergencyTestOutcome::kNotReached);
  // About 3 minutes of test and 30 of waiting make 33, inside the bounds of 30 and 40. The battery
  // would need 90 % of 168 hours, some 2.5 hours even at this speed, so the wait is certain to run
  // out.
  EXPECT_LT(result.runMilliseconds, 40 * std::uint64_t{kMinute});
  EXPECT_GT(result.runMilliseconds, 30 * std::uint64_t{kMinute});
}

TEST_F(EmergencyWork, CancelStopsEveryTestAndSaysSo) {
  Install({EmergencyGear(1), EmergencyGear(2)});
  EmergencyTestRequest request;
  request.kind = kDuration;
  request.batches = {{1, 2}};
  std::atomic<bool> cancel = false;
  unsigned polls = 0;
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&](const WorkProgress& progress) {
    // The phase is tested first, so only polls made while testing are counted. The thirtieth sets
    // the flag in the middle of the discharge, with both tests running.
    if (progress.phase == WorkPhase::kTesting && ++polls == 30) cancel = true;
  };
  const EmergencyTestResult result = RunEmergencyTests(bus_, request, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  EXPECT_NE(result.message.find(L"STOP TEST was sent to 2 gear"), std::wstring::npos) << Words(result.message);
  for (const GearTestResult& one : result.gear) {
    EXPECT_EQ(one.outcome, EmergencyTestOutcome::kStopped);
    // A stopped test still gets an end time, so the record shows how long the gear was
    // discharging.
    EXPECT_TRUE(one.startedAt && one.endedAt);
  }
  // Had a test run on, it would be done by now and say so.
  brenlink::AdvanceVirtualClock(4 * kHour);
  const EmergencySweepResult after = ReadEmergencyStatus(bus_, {1, 2});
  for (const EmergencyStatus& one : after.gear) {
    EXPECT_EQ(one.mode, kModeNormal);
    EXPECT_EQ(one.emergencyStatus.value() & (kStatusDurationTestDone | kStatusDurationTestPending), 0);
  }
}

TEST_F(EmergencyWork, ALinkFailureLeavesEachGearAsLastSeen) {
  Install({EmergencyGear(1), EmergencyGear(2)});
  EmergencyTestRequest request;
  request.kind = kDuration;
  request.batches = {{1}, {2}};
  unsigned polls = 0;
  WorkControl control;
  control.progress = [&](const WorkProgress& progress) {
    // The bridge goes away while gear 1 is being tested. From then on no frame can reach the gear,
    // so the run can neither stop the test nor learn how it ended.
    if (progress.phase == WorkPhase::kTesting && ++polls == 10) brenlink::RemoveBridge(0);
  };
  const EmergencyTestResult result = RunEmergencyTests(bus_, request, control);
  EXPECT_EQ(result.end, WorkEnd::kLinkFailed);
  ASSERT_EQ(result.gear.size(), 2u);
  // The last state seen is reported as it was. Calling it stopped or failed would claim something
  // that nobody observed.
  EXPECT_EQ(result.gear[0].outcome, EmergencyTestOutcome::kRunning) << Words(result.gear[0].why);
  EXPECT_TRUE(result.gear[0].startedAt.has_value());
  EXPECT_EQ(result.gear[1].outcome, EmergencyTestOutcome::kNotReached);
  // A batch broken off midway does not count as done, so a later run resumed from this number
  // would start with it again.
  EXPECT_EQ(result.batchesDone, 0u);
}

TEST_F(EmergencyWork, StopEndsRunningTestsAndReadsThemBack) {
  Install({EmergencyGear(1), EmergencyGear(2), EmergencyGear(3)});
  // The selector bit turns the broadcast byte into a command for all gear; without it the second
  // byte would be a light level.
  ASSERT_EQ(SendEmergencyCommand(bus_, kBroadcastAddressByte | kSelectorBit, kEmergencyStartDurationTest).end,
            WorkEnd::kDone);
  // Makes sure that all three tests are really running. Otherwise the checks after the stop could
  // pass on gear that had never started.
  for (const EmergencyStatus& one : ReadEmergencyStatus(bus_, {1, 2, 3}).gear) EXPECT_EQ(one.mode, kModeDurationTest);
  const EmergencyStopResult stop = StopEmergencyTests(bus_, {1, 2});
  EXPECT_EQ(stop.end, WorkEnd::kDone) << Words(stop.message);
  ASSERT_EQ(stop.gear.size(), 2u);
  for (const GearAfterStop& one : stop.gear) {
    EXPECT_FALSE(one.stillTesting) << Words(one.why);
    EXPECT_EQ(one.mode, kModeNormal);
  }
  // Only the gear named are stopped.
  EXPECT_EQ(ReadEmergencyStatus(bus_, {3}).gear[0].mode, kModeDurationTest);
}

TEST_F(EmergencyWork, ARunPicksUpATestAlreadyRunningAndSkipsBatchesDone) {
  Install({EmergencyGear(1), EmergencyGear(2), EmergencyGear(3)});
  // A run cut off an hour into gear 2's duration test.
  ASSERT_EQ(SendEmergencyCommand(bus_, 2 << 1 | 1, kEmergencyStartDurationTest).end, WorkEnd::kDone);
  // Gear 2 now has an hour's head start: 120 minutes left against 180 for gear 3. The 50 minutes
  // asked for below leave ten for polling and start-up.
  brenlink::AdvanceVirtualClock(kHour);
  EmergencyTestRequest request;
  request.kind = kDuration;
  request.batches = {{1}, {2, 3}};
  // Counted from 0, so 1 skips {1} and begins with {2, 3}.
  request.resumeFromBatch = 1;
  const EmergencyTestResult result = RunEmergencyTests(bus_, request);
  ASSERT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  // Gear of skipped batches are left out of the result, so index 0 is gear 2, not gear 1.
  ASSERT_EQ(result.gear.size(), 2u);
  EXPECT_EQ(result.gear[0].shortAddress, 2);
  EXPECT_TRUE(result.gear[0].resumed);
  EXPECT_FALSE(result.gear[1].resumed);
  for (const GearTestResult& one : result.gear) {
    EXPECT_EQ(one.outcome, EmergencyTestOutcome::kPassed) << Words(one.why);
    // Gear 2 also reports the full 180 minutes: the hour before this run joined counts, since the
    // gear keeps the duration itself.
    EXPECT_EQ(one.batteryDurationMinutes, 180u);
  }
  // Followed, not started anew: gear 2 ends two hours before gear 3.
  EXPECT_LT(*result.gear[0].endedAtMilliseconds + std::uint64_t{50} * kMinute, *result.gear[1].endedAtMilliseconds);
  // The skipped batch is included, so the number can be used directly as the next place to resume
  // from.
  EXPECT_EQ(result.batchesDone, 2u);
  // The batch done before was not touched.
  const EmergencySweepResult one = ReadEmergencyStatus(bus_, {1});
  EXPECT_EQ(one.gear[0].emergencyStatus.value() & kStatusDurationTestDone, 0);
}

TEST_F(EmergencyWork, ANoisyBusGivesNoWrongOutcome) {
  struct Expected {
    std::string emergency;
    EmergencyTestOutcome outcome;
    // Compared only for passed and failed tests; the empty entries belong to outcomes where the
    // duration is not looked at.
    std::optional<unsigned> minutes;
  };
  const std::vector<Expected> floor = {
      {"", EmergencyTestOutcome::kPassed, 180u},
      {R"("faults": {"lampFailure": true})", EmergencyTestOutcome::kFailed, 0u},
      {R"("faults": {"batteryFailsAfterMinutes": 45})", EmergencyTestOutcome::kFailed, 44u},
      {R"("faults": {"refusesTests": true})", EmergencyTestOutcome::kNotStarted, std::nullopt},
      {R"("faults": {"mainsFailureAfterMinutes": 30})", EmergencyTestOutcome::kCutByMains, std::nullopt},
  };
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> gear;
    EmergencyTestRequest request;
    request.kind = kDuration;
    // One batch holds all the gear, at addresses 10 to 14. The run must therefore keep five
    // different courses apart while they go on side by side.
    request.batches.emplace_back();
    for (unsigned i = 0; i < floor.size(); ++i) {
      gear.push_back(EmergencyGear(10 + i, floor[i].emergency));
      request.batches[0].push_back(static_cast<std::uint8_t>(10 + i));
    }
    Install(gear, R"("faults": {"lostAnswers": 0.02, "corruptedAnswers": 0.02})", seed);
    const EmergencyTestResult result = RunEmergencyTests(bus_, request);
    ASSERT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
    ASSERT_EQ(result.gear.size(), floor.size());
    for (unsigned i = 0; i < floor.size(); ++i) {
      const GearTestResult& one = result.gear[i];
      EXPECT_EQ(one.outcome, floor[i].outcome) << i << ": " << Words(one.why);
      // A test that never started or was cut short by the mains has no verdict, so whatever
      // duration the gear reports is left out of the comparison.
      if (one.outcome == EmergencyTestOutcome::kPassed || one.outcome == EmergencyTestOutcome::kFailed) {
        EXPECT_EQ(one.batteryDurationMinutes.Known(), floor[i].minutes) << i;
      }
    }
    TearDown();
  }
}

// ---- Commands and batches -----------------------------------------------------------

TEST_F(EmergencyWork, CommandsAreLimitedToTheControlCommands) {
  Install({EmergencyGear(1)});
  EXPECT_EQ(SendEmergencyCommand(bus_, 1 << 1 | 1, kEmergencyStartIdentification).end, WorkEnd::kDone);
  // The report only says that the command was sent. Reading the status back shows that the gear
  // acted on it.
  EXPECT_NE(ReadEmergencyStatus(bus_, {1}).gear[0].emergencyStatus.value() & kStatusIdentificationActive, 0);
  EXPECT_EQ(SendEmergencyCommand(bus_, 1 << 1 | 1, kEmergencyInhibit).end, WorkEnd::kDone);
  const EmergencyStatus inhibited = ReadEmergencyStatus(bus_, {1}).gear[0];
  EXPECT_EQ(DescribeEmergencyMode(inhibited.mode.value(), inhibited.emergencyStatus.Known()), L"inhibit");

  struct Refused {
    DaliAddressByte address;
    std::uint8_t opcode;
  };
  // The first three pair a good address with an opcode that is not a control command: two act on
  // what DTR0 holds, one is a query. The last two pair a permitted opcode with an address byte
  // that would give it another meaning.
  for (const Refused refused : {Refused{1 << 1 | 1, kEmergencyPerformDtrSelectedFunction},
                                Refused{1 << 1 | 1, kEmergencyStoreProlongTime},
                                Refused{1 << 1 | 1, kEmergencyQueryBatteryCharge},
                                Refused{1 << 1, kEmergencyInhibit},      // a level, not a command
                                Refused{0xA3, kEmergencyInhibit}}) {     // a special command (DTR0)
    const WorkReport report = SendEmergencyCommand(bus_, refused.address, refused.opcode);
    EXPECT_EQ(report.end, WorkEnd::kRefused) << int(refused.address) << " " << int(refused.opcode);
    EXPECT_EQ(report.tally.frames, 0u);
  }
}

// In the group case the lowest set bit decides: 0b110 puts gear 2 in group 1 and 0b100 puts gear 1
// in group 2, giving the order 4, 2, 1, then 3 without a group. Gear 1's second entry names group
// 0 but is dropped, so the first entry counts.
TEST(EmergencyBatches, StaggerKeepsNeighboursApartAndGroupsTogether) {
  // Positions 0, 2 and 4 hold 7, 9 and 5. The list is taken as the order of a walk past the gear
  // and is not sorted by address.
  EXPECT_EQ(StaggerByPosition({7, 3, 9, 1, 5}), (std::vector<std::vector<std::uint8_t>>{{7, 9, 5}, {3, 1}}));
  // A single gear gives one batch, with no empty second one for a run to step through.
  EXPECT_EQ(StaggerByPosition({4}), (std::vector<std::vector<std::uint8_t>>{{4}}));
  EXPECT_TRUE(StaggerByPosition({}).empty());
  // Lowest group wins; no group: last; a gear listed twice goes once.
  EXPECT_EQ(StaggerByGroups({{1, 0b100}, {2, 0b110}, {3, 0}, {4, 0b1}, {1, 0b1}}),
            (std::vector<std::vector<std::uint8_t>>{{4}, {2}, {1}, {3}}));
}

TEST(EmergencyWords, BitsReadAsTheirNames) {
  EXPECT_EQ(DescribeEmergencyFailures(kFailureBatteryDuration | kFailureDurationTestFailed),
            (std::vector<std::wstring>{L"battery duration failure", L"duration test failed"}));
  EXPECT_EQ(DescribeEmergencyStatusBits(kStatusFunctionTestPending),
            (std::vector<std::wstring>{L"function test pending"}));
  EXPECT_EQ(DescribeEmergencyMode(kModeDurationTest), L"duration test");
  // No mode bit set is not the same as normal mode, which has a bit of its own.
  EXPECT_EQ(DescribeEmergencyMode(0), L"unknown");
  // The conversion is plain doubling, 255 × 2 = 510, with no special treatment of the mask value.
  // Callers have to tell the mask from a real duration themselves.
  EXPECT_EQ(EmergencyDurationMinutes(kEmergencyMask), 510u);
}

}  // namespace
}  // namespace quendal::testing
