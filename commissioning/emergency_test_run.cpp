// The emergency test run: each batch read, started, confirmed, followed by
// polls and read at its end; the recharge between batches; cancel and
// failure leaving each gear told as far as known.
#include <algorithm>
#include <chrono>
#include <set>

#include "emergency.h"
#include "emergency_work.h"
#include "words.h"

namespace quendal {

using work::Number;
using work::WideFromAscii;

namespace {

using work::AskEmergency;
using work::EmergencyPairForm;
using work::Session;

inline constexpr std::uint64_t kMillisecondsPerMinute = 60'000;
inline constexpr std::uint64_t kMillisecondsPerDay = 24 * 60 * kMillisecondsPerMinute;
// Where the gear's execution timeout was not read: the usual factory value.
inline constexpr unsigned kAssumedExecutionTimeoutDays = 7;
// The recharge is checked first at the poll interval, the pause doubling
// up to this many poll intervals: a function test's battery is full again
// in a minute or two, a duration test's in a day.
inline constexpr unsigned kMaxRechargePollFactor = 10;
// A gear whose state could not be read after START this many polls in a
// row is given up (its result not read).
inline constexpr unsigned kUnreadPollsAfterStart = work::kAsks;

// The bits and commands of one kind of test.
struct KindBits {
  std::uint8_t start;
  std::uint8_t mode;           // running
  std::uint8_t otherMode;      // the other kind running
  std::uint8_t pending;
  std::uint8_t done;
  std::uint8_t resetDone;
  std::uint8_t failed;         // failure bits that fail this kind of test
  std::uint8_t maxDelay;
};
KindBits BitsOf(EmergencyTestKind kind) {
  constexpr std::uint8_t kFoundByAnyTest = kFailureCircuit | kFailureBattery | kFailureEmergencyLamp;
  if (kind == EmergencyTestKind::kFunction) {
    return {kEmergencyStartFunctionTest, kModeFunctionTest, kModeDurationTest, kStatusFunctionTestPending,
            kStatusFunctionTestDone, kEmergencyResetFunctionTestDoneFlag,
            static_cast<std::uint8_t>(kFailureFunctionTestFailed | kFoundByAnyTest),
            kFailureFunctionTestMaxDelayExceeded};
  }
  return {kEmergencyStartDurationTest, kModeDurationTest, kModeFunctionTest, kStatusDurationTestPending,
          kStatusDurationTestDone, kEmergencyResetDurationTestDoneFlag,
          static_cast<std::uint8_t>(kFailureDurationTestFailed | kFailureBatteryDuration | kFoundByAnyTest),
          kFailureDurationTestMaxDelayExceeded};
}

inline constexpr std::uint8_t kModeOnBattery = kModeEmergency | kModeExtendedEmergency | kModeRest;

std::wstring Joined(const std::vector<std::wstring>& words) {
  std::wstring joined;
  for (const auto& word : words) joined += (joined.empty() ? L"" : L", ") + word;
  return joined;
}
std::wstring Minutes(std::uint64_t milliseconds) {
  return Number((milliseconds + kMillisecondsPerMinute / 2) / kMillisecondsPerMinute) + L" minutes";
}

// An answer as a reading: its value, or not read with why.
Reading<std::uint8_t> Noted(const std::optional<std::uint8_t>& answer, const char* why) {
  return answer ? Reading<std::uint8_t>(*answer) : Reading<std::uint8_t>::NotRead(why);
}

// A reading an earlier try lost is asked again: until then, not asked.
template <class T>
void Forget(Reading<T>& reading) {
  if (reading.IsNotRead()) reading = {};
}

std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

enum class State {
  kWaiting,   // its batch has not started
  kStarting,  // START sent, not yet seen running or pending
  kRunning,
  kPending,
  kEnding,    // the test ended; its result is being read (asked again at the next poll when lost)
  kEnded,     // the outcome is final
};

// One gear as the run follows it.
struct Follow {
  GearTestResult* result = nullptr;
  State state = State::kWaiting;
  EmergencyPairForm lastForm = EmergencyPairForm::kEnableOnce;
  bool triedBothForms = false;
  unsigned unreadPolls = 0;
  unsigned endReads = 0;
  std::uint64_t since = 0;  // run milliseconds: running or pending seen first
  std::uint64_t limit = 0;
  std::uint64_t pendingLimit = 0;
  // The done flag was clear before START, so a done flag later is this test's.
  bool doneFlagClear = false;
  bool startSent = false;
  // The test ran (seen running, or ended with a result or by the mains):
  // its battery must recharge before the next batch.
  bool discharged = false;
  std::optional<std::uint8_t> lastMode;
};

class TestRun {
 public:
  TestRun(const DaliBusAddress& bus, const EmergencyTestRequest& request, const WorkControl& control,
          EmergencyTestResult& result)
      : request_(request), result_(result), session_(bus, control, result), bits_(BitsOf(request.kind)) {}

  void Run();

 private:
  std::uint64_t Elapsed() const { return result_.tally.waitedMilliseconds - startedWaiting_; }
  // A time of the gear's clock on the pause function's.
  std::uint64_t OnPauseClock(std::uint64_t gearMilliseconds) const {
    const double scale = request_.gearTimeScale >= 1 ? request_.gearTimeScale : 1;
    return static_cast<std::uint64_t>(static_cast<double>(gearMilliseconds) / scale);
  }
  std::uint64_t BusMilliseconds() const {
    return result_.tally.waitedMilliseconds - result_.tally.gearWaitMilliseconds;
  }
  std::int64_t Now() const { return request_.now ? request_.now() : SystemNow(); }
  void Tell(WorkPhase phase, unsigned done, unsigned total) const { session_.Tell(phase, done, total); }
  unsigned Ended() const;

  bool Validate();
  void Prepare(Follow& gear);
  void SendStart(Follow& gear, EmergencyPairForm form);
  void Confirm(Follow& gear);
  void Poll(Follow& gear);
  // `last`: no poll follows (the run is ending), so what is not read now stays so.
  void End(Follow& gear, bool last = false);
  void Finish(Follow& gear, EmergencyTestOutcome outcome, std::wstring why);
  void GiveUp(Follow& gear, EmergencyTestOutcome outcome, std::wstring why);
  bool Stop(Follow& gear);
  void AfterStop(std::vector<Follow*>& batch);
  bool WaitForRecharge(std::size_t batch);
  void Seen(Follow& gear, State state);
  std::optional<std::uint8_t> Ask(Follow& gear, std::uint8_t opcode, const char** why);

  const EmergencyTestRequest& request_;
  EmergencyTestResult& result_;
  Session session_;
  KindBits bits_;
  std::uint64_t startedWaiting_ = 0;
  std::vector<Follow> gear_;
};

unsigned TestRun::Ended() const {
  unsigned ended = 0;
  for (const Follow& gear : gear_) ended += gear.state == State::kEnded ? 1 : 0;
  return ended;
}

bool TestRun::Validate() {
  std::set<std::uint8_t> seen;
  for (const auto& batch : request_.batches) {
    for (const std::uint8_t address : batch) {
      if (address > kLastShortAddress) {
        session_.Refuse(L"short address " + Number(address) + L" is out of range (0 to 63)");
        return false;
      }
      if (!seen.insert(address).second) {
        session_.Refuse(L"short address " + Number(address) + L" is listed twice; a gear is tested once per run");
        return false;
      }
    }
  }
  if (seen.empty()) {
    session_.Refuse(L"no gear to test");
    return false;
  }
  if (request_.resumeFromBatch >= request_.batches.size()) {
    session_.Refuse(L"the run would resume after its last batch: every batch is done");
    return false;
  }
  return true;
}

std::optional<std::uint8_t> TestRun::Ask(Follow& gear, std::uint8_t opcode, const char** why) {
  return AskEmergency(session_, gear.result->shortAddress, opcode, why);
}

void TestRun::Seen(Follow& gear, State state) {
  gear.state = state;
  gear.since = Elapsed();
  gear.unreadPolls = 0;
  if (state == State::kRunning) gear.discharged = true;
  if (state == State::kRunning || !gear.result->startedAt) {
    gear.result->startedAt = Now();
    gear.result->startedAtMilliseconds = gear.since;
  }
}

// What the gear is before START: a test of this kind already running (or
// pending) is followed, anything in the way leaves the gear unstarted.
void TestRun::Prepare(Follow& gear) {
  GearTestResult& result = *gear.result;
  const char* why = nullptr;
  const auto mode = Ask(gear, kEmergencyQueryEmergencyMode, &why);
  if (!mode) {
    if (!session_.Stopped()) {
      Finish(gear, EmergencyTestOutcome::kNotStarted,
             L"its emergency mode could not be read (" + WideFromAscii(why) + L"), so no test was started");
    }
    return;
  }
  gear.lastMode = mode;
  if (*mode & bits_.otherMode) {
    Finish(gear, EmergencyTestOutcome::kNotStarted,
           std::wstring(L"a ") + EmergencyTestKindName(request_.kind == EmergencyTestKind::kFunction
                                                           ? EmergencyTestKind::kDuration
                                                           : EmergencyTestKind::kFunction) +
               L" is running on it");
    return;
  }
  if (*mode & kModeOnBattery) {
    Finish(gear, EmergencyTestOutcome::kNotStarted,
           L"it is in " + DescribeEmergencyMode(*mode) + L" mode (on its battery), so no test was started");
    return;
  }
  const auto status = Ask(gear, kEmergencyQueryEmergencyStatus, &why);
  if (session_.Stopped()) return;

  // The limits: the request's, else the gear's own rating and timeout.
  gear.limit = kFunctionTestLimitMinutes * kMillisecondsPerMinute;
  if (request_.kind == EmergencyTestKind::kDuration) {
    // Read also when the request sets the limit: the log book keeps it.
    const auto rated = Ask(gear, kEmergencyQueryRatedDuration, &why);
    if (session_.Stopped()) return;
    result.ratedDuration = Noted(rated, why);
    gear.limit = (EmergencyDurationMinutes(rated.value_or(kEmergencyMask)) + kDurationTestMarginMinutes) *
                 kMillisecondsPerMinute;
  }
  if (request_.limitMilliseconds) gear.limit = *request_.limitMilliseconds;
  gear.limit = OnPauseClock(gear.limit);
  if (request_.pendingLimitMilliseconds) {
    gear.pendingLimit = OnPauseClock(*request_.pendingLimitMilliseconds);
  } else {
    const auto days = work::ReadTestTiming(session_, result.shortAddress, kTestTimingExecutionTimeout, &why);
    if (session_.Stopped()) return;
    result.executionTimeoutDays = Noted(days, why);
    const std::uint64_t timeout = !days ? kAssumedExecutionTimeoutDays * kMillisecondsPerDay
                                  : *days == 0 ? kExecutionTimeoutZeroMinutes * kMillisecondsPerMinute
                                               : *days * kMillisecondsPerDay;
    gear.pendingLimit = OnPauseClock(timeout) + request_.pollMilliseconds;
  }

  // A test of this kind already under way (a run picked up again) is
  // followed; the gear cleared its done flag when the test was asked for.
  if (*mode & bits_.mode) {
    result.resumed = true;
    gear.doneFlagClear = true;
    Seen(gear, State::kRunning);
    return;
  }
  if (status && (*status & bits_.pending)) {
    result.resumed = true;
    gear.doneFlagClear = true;
    Seen(gear, State::kPending);
    return;
  }
  const auto charge = Ask(gear, kEmergencyQueryBatteryCharge, &why);
  if (session_.Stopped()) return;
  // 255: the gear does not know its battery's charge.
  result.batteryChargeAtStart = charge ? Reading<std::uint8_t>::ValueOrNotSet(*charge, kEmergencyMask)
                                       : Reading<std::uint8_t>::NotRead(why);
  const bool full = status && (*status & kStatusBatteryFullyCharged);
  result.startedPartlyCharged = !full && charge && *charge < kBatteryFullyCharged;
  // A done flag left from an earlier test is reset, so one seen after
  // START is this test's (a test that fails at once ends before its first
  // poll).
  if (status && !(*status & bits_.done)) {
    gear.doneFlagClear = true;
  } else if (status) {
    if (!work::SendEmergencyTwice(session_, work::ShortAddressByte(result.shortAddress), bits_.resetDone,
                                  EmergencyPairForm::kEnableOnce)) {
      return;
    }
    const auto again = Ask(gear, kEmergencyQueryEmergencyStatus, &why);
    gear.doneFlagClear = again && !(*again & bits_.done);
  }
  gear.state = State::kStarting;
}

void TestRun::SendStart(Follow& gear, EmergencyPairForm form) {
  gear.lastForm = form;
  gear.startSent = true;
  work::SendEmergencyTwice(session_, work::ShortAddressByte(gear.result->shortAddress), bits_.start, form);
}

// After START: running, pending, or already over; otherwise START once
// more in the other form of the pair, then not started.
void TestRun::Confirm(Follow& gear) {
  const char* why = nullptr;
  const auto mode = Ask(gear, kEmergencyQueryEmergencyMode, &why);
  if (session_.Stopped()) return;
  if (mode) gear.lastMode = mode;
  if (mode && (*mode & bits_.mode)) return Seen(gear, State::kRunning);
  const auto status = Ask(gear, kEmergencyQueryEmergencyStatus, &why);
  if (session_.Stopped()) return;
  if (status && (*status & bits_.pending)) return Seen(gear, State::kPending);
  if (mode && status && (*status & bits_.done) && gear.doneFlagClear) {
    // Over already: a test that fails at once.
    Seen(gear, State::kRunning);
    return End(gear);
  }
  if (!mode || !status) {
    if (++gear.unreadPolls >= kUnreadPollsAfterStart) {
      GiveUp(gear, EmergencyTestOutcome::kNotRead,
             L"START was sent, but the gear's state could not be read after it (" + WideFromAscii(why) + L")");
    }
    return;
  }
  if (*mode & kModeOnBattery) {
    return Finish(gear, EmergencyTestOutcome::kNotStarted,
                  L"it went into " + DescribeEmergencyMode(*mode) + L" mode before its test started");
  }
  if (!gear.triedBothForms) {
    gear.triedBothForms = true;
    SendStart(gear, work::OtherForm(gear.lastForm));
    if (!session_.Stopped()) Confirm(gear);
    return;
  }
  Finish(gear, EmergencyTestOutcome::kNotStarted,
         L"neither running nor pending after START (sent twice in both forms); it shows " +
             DescribeEmergencyMode(*mode, status));
}

void TestRun::Poll(Follow& gear) {
  const char* why = nullptr;
  if (gear.state == State::kStarting) return Confirm(gear);
  if (gear.state == State::kEnding) return End(gear);
  if (gear.state == State::kRunning) {
    const auto mode = Ask(gear, kEmergencyQueryEmergencyMode, &why);
    if (session_.Stopped()) return;
    if (mode && !(*mode & bits_.mode)) {
      gear.lastMode = mode;
      return End(gear);
    }
    if (Elapsed() - gear.since > gear.limit) {
      GiveUp(gear, EmergencyTestOutcome::kNeverFinished,
             L"still running after " + Minutes(Elapsed() - gear.since) + (mode ? L"" : L" as far as last read") +
                 L"; STOP TEST was sent");
    }
    return;
  }
  // Pending: its status shows when the gear starts the test.
  const auto status = Ask(gear, kEmergencyQueryEmergencyStatus, &why);
  if (session_.Stopped()) return;
  if (status && !(*status & bits_.pending)) {
    const auto mode = Ask(gear, kEmergencyQueryEmergencyMode, &why);
    if (session_.Stopped()) return;
    if (mode && (*mode & bits_.mode)) return Seen(gear, State::kRunning);
    if (mode) {
      gear.lastMode = mode;
      return End(gear);
    }
  }
  if (Elapsed() - gear.since > gear.pendingLimit) {
    const auto failure = Ask(gear, kEmergencyQueryFailureStatus, &why);
    if (session_.Stopped()) return;
    const bool gearSaysSo = failure && (*failure & bits_.maxDelay);
    GiveUp(gear, EmergencyTestOutcome::kNotDoneInTime,
           (gearSaysSo ? L"the gear's execution timeout ran out with the test pending"
                       : L"still pending after " + Minutes(Elapsed() - gear.since)) +
               std::wstring(L" (the battery was not charged enough to start); STOP TEST was sent"));
  }
}

// The test no longer shows in the mode: its status and failures say how it ended.
void TestRun::End(Follow& gear, bool last) {
  GearTestResult& result = *gear.result;
  if (gear.state != State::kEnding) {
    gear.state = State::kEnding;
    gear.endReads = 0;
    result.endedAt = Now();
    result.endedAtMilliseconds = Elapsed();
  }
  // The gear keeps its result (done flag, failures, duration) until the
  // next test: a read lost now is asked again at the next poll.
  const bool again = !last && ++gear.endReads < work::kAsks;
  Forget(result.emergencyStatus);
  Forget(result.failureStatus);
  Forget(result.batteryDurationMinutes);
  const char* why = nullptr;
  const auto statusRead = Ask(gear, kEmergencyQueryEmergencyStatus, &why);
  result.emergencyStatus = Noted(statusRead, why);
  if (session_.Stopped()) return;
  const auto failureRead = Ask(gear, kEmergencyQueryFailureStatus, &why);
  result.failureStatus = Noted(failureRead, why);
  if (session_.Stopped()) return;
  if (!statusRead || !failureRead) {
    if (again) return;
    return Finish(gear, EmergencyTestOutcome::kNotRead,
                  L"the test ended, but its status could not be read (" + WideFromAscii(why) + L")");
  }
  const std::uint8_t status = *statusRead;
  const std::uint8_t failure = *failureRead;
  if (status & bits_.pending) {
    // Delayed again (the gear could not go on): followed as pending.
    result.endedAt.reset();
    result.endedAtMilliseconds.reset();
    gear.state = State::kPending;
    gear.since = Elapsed();
    return;
  }
  gear.discharged = true;
  if (!(status & bits_.done)) {
    if (gear.lastMode && (*gear.lastMode & kModeOnBattery)) {
      return Finish(gear, EmergencyTestOutcome::kCutByMains,
                    L"the mains failed during the test: the gear went to " + DescribeEmergencyMode(*gear.lastMode) +
                        L" mode, and the test has no result");
    }
    return Finish(gear, EmergencyTestOutcome::kEndedWithoutResult,
                  L"the test ended without a result (no done flag): stopped elsewhere, or by a mains failure "
                  L"shorter than a poll");
  }
  if (request_.kind == EmergencyTestKind::kDuration) {
    const auto reached = Ask(gear, kEmergencyQueryDurationTestResult, &why);
    if (session_.Stopped()) return;
    result.batteryDurationMinutes =
        reached ? Reading<unsigned>(EmergencyDurationMinutes(*reached)) : Reading<unsigned>::NotRead(why);
    if (!reached && again) return;
  }
  std::wstring caveat = gear.doneFlagClear ? L"" : L" (an earlier test's done flag could not be reset: it may be that test's)";
  if (failure & bits_.failed) {
    return Finish(gear, EmergencyTestOutcome::kFailed, Joined(DescribeEmergencyFailures(failure)) + caveat);
  }
  Finish(gear, EmergencyTestOutcome::kPassed, caveat.empty() ? L"" : caveat.substr(1));
}

void TestRun::Finish(Follow& gear, EmergencyTestOutcome outcome, std::wstring why) {
  gear.state = State::kEnded;
  gear.result->outcome = outcome;
  gear.result->why = std::move(why);
}

// STOP TEST, then the mode read back; the other form of the pair where the
// gear still shows a test. True when the gear shows none.
bool TestRun::Stop(Follow& gear) {
  GearTestResult& result = *gear.result;
  for (const EmergencyPairForm form : {EmergencyPairForm::kEnableOnce, EmergencyPairForm::kEnableBeforeEach}) {
    if (!work::SendEmergencyTwice(session_, work::ShortAddressByte(result.shortAddress), kEmergencyStopTest, form)) {
      return false;
    }
    const char* why = nullptr;
    const auto mode = AskEmergency(session_, result.shortAddress, kEmergencyQueryEmergencyMode, &why);
    if (mode) gear.lastMode = mode;
    const auto status = AskEmergency(session_, result.shortAddress, kEmergencyQueryEmergencyStatus, &why);
    result.emergencyStatus = Noted(status, why);
    if (!mode || !status) continue;
    if (!(*mode & bits_.mode) && !(*status & bits_.pending)) return true;
  }
  return false;
}

void TestRun::GiveUp(Follow& gear, EmergencyTestOutcome outcome, std::wstring why) {
  const bool stopped = Stop(gear);
  if (session_.Failed()) return;
  const char* unreadWhy = nullptr;
  const auto failure = AskEmergency(session_, gear.result->shortAddress, kEmergencyQueryFailureStatus, &unreadWhy);
  // Read once after the stop; where its answer is lost, nothing is said of
  // the failures (the test's own end was never read), so it stays unasked.
  gear.result->failureStatus = failure ? Reading<std::uint8_t>(*failure) : Reading<std::uint8_t>{};
  gear.result->endedAt = Now();
  gear.result->endedAtMilliseconds = Elapsed();
  if (!stopped) why += L"; the gear was not shown stopped";
  Finish(gear, outcome, std::move(why));
}

// After a cancel: every gear of the batch still testing (or whose START went
// out) gets STOP TEST, and its state is read.
void TestRun::AfterStop(std::vector<Follow*>& batch) {
  if (session_.Cancelled()) {
    session_.Finish();
    // A test that ended by itself keeps its result: it is read, not stopped.
    for (Follow* gear : batch) {
      if (gear->state == State::kEnding) End(*gear, true);
    }
    unsigned stopped = 0;
    for (Follow* gear : batch) {
      if (gear->state == State::kStarting && !gear->startSent) {
        Finish(*gear, EmergencyTestOutcome::kNotReached, L"cancelled before its START was sent");
        continue;
      }
      if (gear->state != State::kStarting && gear->state != State::kRunning && gear->state != State::kPending) continue;
      ++stopped;
      GiveUp(*gear, EmergencyTestOutcome::kStopped, L"cancelled: STOP TEST was sent");
    }
    if (stopped > 0) {
      result_.message = L"cancelled: STOP TEST was sent to " + Number(stopped) + L" gear still testing";
    }
  }
  // A failed link leaves each gear as last seen.
  for (Follow* gear : batch) {
    switch (gear->state) {
      case State::kStarting:
        if (gear->startSent) {
          Finish(*gear, EmergencyTestOutcome::kNotRead, L"START was sent, but the run ended before it was confirmed");
        } else {
          Finish(*gear, EmergencyTestOutcome::kNotReached, L"the run ended before its START was sent");
        }
        break;
      case State::kRunning: Finish(*gear, EmergencyTestOutcome::kRunning, L"still running when the run ended"); break;
      case State::kEnding:
        Finish(*gear, EmergencyTestOutcome::kNotRead, L"the test ended, but the run ended before its result was read");
        break;
      case State::kPending: Finish(*gear, EmergencyTestOutcome::kPending, L"still pending when the run ended"); break;
      default: break;
    }
  }
}

bool TestRun::WaitForRecharge(std::size_t batch) {
  // The gear whose test ran; on a run picked up again, the whole batch
  // before it, as nothing is known of its tests. A battery that failed may
  // never read full: it is not waited for.
  std::vector<std::uint8_t> waiting;
  if (batch + 1 == request_.resumeFromBatch) {
    waiting = request_.batches[batch];
  }
  for (const Follow& gear : gear_) {
    if (gear.result->batch != batch || !gear.discharged) continue;
    const bool batteryFailed = ShowsAny(gear.result->failureStatus, kFailureBattery);
    if (!batteryFailed) waiting.push_back(gear.result->shortAddress);
  }
  const std::uint64_t since = Elapsed();
  const auto total = static_cast<unsigned>(waiting.size());
  std::uint64_t pause = request_.pollMilliseconds;
  while (true) {
    const std::uint64_t busBefore = BusMilliseconds();
    const unsigned queriesBefore = result_.tally.Of(FrameKind::kQuery);
    for (auto it = waiting.begin(); it != waiting.end();) {
      const char* why = nullptr;
      const auto status = AskEmergency(session_, *it, kEmergencyQueryEmergencyStatus, &why);
      bool charged = status && (*status & kStatusBatteryFullyCharged);
      if (!charged && !session_.Stopped()) {
        charged = AskEmergency(session_, *it, kEmergencyQueryBatteryCharge, &why) == kBatteryFullyCharged;
      }
      if (session_.Stopped()) return false;
      it = charged ? waiting.erase(it) : it + 1;
    }
    result_.pollingBusMilliseconds += BusMilliseconds() - busBefore;
    result_.pollQueries += result_.tally.Of(FrameKind::kQuery) - queriesBefore;
    Tell(WorkPhase::kCharging, total - static_cast<unsigned>(waiting.size()), total);
    if (waiting.empty()) return true;
    if (Elapsed() - since > OnPauseClock(request_.rechargeBudgetMilliseconds)) {
      std::wstring list;
      for (const std::uint8_t address : waiting) list += (list.empty() ? L"" : L", ") + Number(address);
      session_.Unverified(L"the batteries of batch " + Number(batch + 1) + L" did not recharge within " +
                          Minutes(request_.rechargeBudgetMilliseconds) + L" (short addresses " + list +
                          L"), so the next batch was not started");
      return false;
    }
    if (!session_.Wait(static_cast<unsigned>(pause))) return false;
    pause = std::min<std::uint64_t>(pause * 2, std::uint64_t{request_.pollMilliseconds} * kMaxRechargePollFactor);
  }
}

void TestRun::Run() {
  result_.kind = request_.kind;
  if (!Validate()) return;
  startedWaiting_ = result_.tally.waitedMilliseconds;
  result_.batchesDone = request_.resumeFromBatch;
  for (std::size_t b = request_.resumeFromBatch; b < request_.batches.size(); ++b) {
    for (const std::uint8_t address : request_.batches[b]) {
      GearTestResult gear;
      gear.shortAddress = address;
      gear.batch = b;
      result_.gear.push_back(gear);
    }
  }
  gear_.resize(result_.gear.size());
  for (std::size_t i = 0; i < gear_.size(); ++i) gear_[i].result = &result_.gear[i];
  const auto total = static_cast<unsigned>(gear_.size());

  for (std::size_t b = request_.resumeFromBatch; b < request_.batches.size(); ++b) {
    if (b > 0 && !WaitForRecharge(b - 1)) {
      if (session_.Cancelled()) {
        result_.message = L"cancelled while the batteries of batch " + Number(b) +
                          L" recharged; no test was running";
      }
      break;
    }
    std::vector<Follow*> batch;
    for (Follow& gear : gear_) {
      if (gear.result->batch == b) batch.push_back(&gear);
    }
    for (Follow* gear : batch) {
      Prepare(*gear);
      if (session_.Stopped()) break;
    }
    for (Follow* gear : batch) {
      if (session_.Stopped()) break;
      if (gear->state == State::kStarting) SendStart(*gear, EmergencyPairForm::kEnableOnce);
    }
    for (Follow* gear : batch) {
      if (session_.Stopped()) break;
      if (gear->state == State::kStarting) Confirm(*gear);
    }
    Tell(WorkPhase::kTesting, Ended(), total);
    const auto following = [&] {
      for (const Follow* gear : batch) {
        if (gear->state != State::kEnded && gear->state != State::kWaiting) return true;
      }
      return false;
    };
    while (!session_.Stopped() && following()) {
      if (!session_.Wait(request_.pollMilliseconds)) break;
      const std::uint64_t busBefore = BusMilliseconds();
      const unsigned queriesBefore = result_.tally.Of(FrameKind::kQuery);
      for (Follow* gear : batch) {
        if (gear->state == State::kEnded || gear->state == State::kWaiting) continue;
        Poll(*gear);
        if (session_.Stopped()) break;
      }
      result_.pollingBusMilliseconds += BusMilliseconds() - busBefore;
      result_.pollQueries += result_.tally.Of(FrameKind::kQuery) - queriesBefore;
      Tell(WorkPhase::kTesting, Ended(), total);
    }
    if (session_.Stopped()) {
      AfterStop(batch);
      break;
    }
    result_.batchesDone = b + 1;
  }
  for (Follow& gear : gear_) {
    if (gear.state == State::kWaiting && gear.result->why.empty()) {
      gear.result->why = L"the run ended before its test was started";
    }
  }
  result_.runMilliseconds = Elapsed();
}

}  // namespace

const wchar_t* EmergencyTestKindName(EmergencyTestKind kind) {
  return kind == EmergencyTestKind::kFunction ? L"function test" : L"duration test";
}

const wchar_t* EmergencyTestOutcomeName(EmergencyTestOutcome outcome) {
  switch (outcome) {
    case EmergencyTestOutcome::kPassed: return L"passed";
    case EmergencyTestOutcome::kFailed: return L"failed";
    case EmergencyTestOutcome::kNotStarted: return L"not started";
    case EmergencyTestOutcome::kNotDoneInTime: return L"not done in time";
    case EmergencyTestOutcome::kNeverFinished: return L"never finished";
    case EmergencyTestOutcome::kCutByMains: return L"cut short by a mains failure";
    case EmergencyTestOutcome::kStopped: return L"stopped";
    case EmergencyTestOutcome::kNotRead: return L"result not read";
    case EmergencyTestOutcome::kEndedWithoutResult: return L"ended without a result";
    case EmergencyTestOutcome::kRunning: return L"still running";
    case EmergencyTestOutcome::kPending: return L"still pending";
    case EmergencyTestOutcome::kNotReached: return L"not reached";
  }
  return L"unknown";
}

EmergencyTestResult RunEmergencyTests(const DaliBusAddress& bus, const EmergencyTestRequest& request,
                                      const WorkControl& control) {
  EmergencyTestResult result;
  TestRun run(bus, request, control, result);
  run.Run();
  return result;
}

}  // namespace quendal
