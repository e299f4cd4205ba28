// Emergency gear: their frames, status, schedule, stop and control commands.
// The test run is in emergency_test_run.cpp.
#include "emergency.h"

#include <cstdlib>

#include <algorithm>
#include <array>
#include <set>

#include "commissioning_frames.h"
#include "emergency_work.h"
#include "settings_frames.h"
#include "words.h"

namespace quendal {

using work::Number;
using work::WideFromAscii;

namespace work {

// The selector bit marks the byte as carrying a command rather than a direct light level. Short
// address 5 gives 0000 1011: the address in bits 1 to 6 and the selector in bit 0.
DaliAddressByte ShortAddressByte(std::uint8_t shortAddress) {
  return static_cast<DaliAddressByte>(MakeAddressByte(AddressingMode::Short, shortAddress) | kSelectorBit);
}

// Gear applies ENABLE DEVICE TYPE only to the command that follows it, so the two frames go out
// back to back. An empty result means that one of them could not be sent. A gear that stays silent
// still gives a FrameResult, so callers must look at its outcome as well.
std::optional<FrameResult> SendEmergency(Session& session, std::uint8_t shortAddress, std::uint8_t opcode) {
  if (!session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeEmergency))) return std::nullopt;
  return session.Send(MakeShortCommandFrame(shortAddress, opcode));
}

// Asks up to kAsks times, with a new enable before each query. Silence and a collision are both
// asked again; only a frame that could not be sent ends the asking early. A collision stays in
// `why` even if later asks meet silence: garbled, then silent, reports kUnreadGarbled. On success
// `why` still holds a leftover reason, so look at the returned value first.
std::optional<std::uint8_t> AskEmergency(Session& session, std::uint8_t shortAddress, std::uint8_t opcode,
                                         const char** why) {
  *why = kUnreadNoAnswer;
  for (unsigned ask = 0; ask < kAsks; ++ask) {
    const auto answer = SendEmergency(session, shortAddress, opcode);
    if (!answer) {
      *why = kUnreadStopped;
      return std::nullopt;
    }
    if (answer->outcome == FrameOutcome::kAnswer) return answer->answer;
    if (answer->outcome == FrameOutcome::kCollided) *why = kUnreadGarbled;
  }
  return std::nullopt;
}

EmergencyPairForm OtherForm(EmergencyPairForm form) {
  return form == EmergencyPairForm::kEnableOnce ? EmergencyPairForm::kEnableBeforeEach : EmergencyPairForm::kEnableOnce;
}

// The two forms differ in frame order: kEnableOnce sends enable, command, command, while
// kEnableBeforeEach sends enable, command, enable, command. True means only that the frames went
// out, not that the gear acted on them, which is why the schedule and stop functions read the gear
// back and try the other form.
bool SendEmergencyTwice(Session& session, DaliAddressByte address, std::uint8_t opcode, EmergencyPairForm form) {
  const DaliFrame enable = MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeEmergency);
  const DaliFrame command{address, opcode};
  if (form == EmergencyPairForm::kEnableBeforeEach) {
    for (int half = 0; half < 2; ++half) {
      // The short circuit keeps a command from going out without its enable. Without one, the gear
      // would not take the opcode as a device type 1 command.
      if (!session.Send(enable) || !session.Send(command)) return false;
    }
    return true;
  }
  return session.Send(enable) && session.SendTwice(command);
}

// The frame that sets DTR0 carries no address, so it reaches every gear on the line; the query
// then checks the one gear that matters. Callers rely on true meaning that this gear held `value`
// when asked, because the command they send next works on DTR0.
bool SetConfirmedDtr0(Session& session, std::uint8_t shortAddress, std::uint8_t value, const char** why) {
  *why = kUnreadNotConfirmed;
  for (unsigned ask = 0; ask < kAsks; ++ask) {
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, value))) {
      *why = kUnreadStopped;
      return false;
    }
    const char* readWhy = nullptr;
    const auto held = AskClean(session, MakeQueryFrame(shortAddress, kQueryContentDtr0), &readWhy);
    // An empty optional never equals a value, so an unread DTR0 falls through to the next try just
    // like a wrong one.
    if (held == value) return true;
    // Checked after the comparison, so a value that was confirmed still counts. A stop is reported
    // as such, not as an unconfirmed or silent gear.
    if (session.Stopped()) {
      *why = kUnreadStopped;
      return false;
    }
    // A DTR0 that reads otherwise (the gear missed the frame) is sent again.
    *why = held ? kUnreadNotConfirmed : readWhy;
  }
  return false;
}

std::optional<std::uint8_t> ReadTestTiming(Session& session, std::uint8_t shortAddress, std::uint8_t selector,
                                           const char** why) {
  // The selector in DTR0 decides which time the gear answers with. If it were not confirmed, the
  // gear could answer for an older selector, and that byte would pass as a valid value of the
  // wrong field.
  if (!SetConfirmedDtr0(session, shortAddress, selector, why)) return std::nullopt;
  return AskEmergency(session, shortAddress, kEmergencyQueryTestTiming, why);
}

}  // namespace work

namespace {

using work::AskEmergency;
using work::EmergencyPairForm;
using work::Session;


struct BitWords {
  std::uint8_t bit;
  const wchar_t* words;
};

// The words come out in table order, not bit order. A set bit with no row in the table is dropped,
// and 0 gives an empty list.
std::vector<std::wstring> WordsOf(std::uint8_t bits, const BitWords* table, std::size_t size) {
  std::vector<std::wstring> words;
  for (std::size_t i = 0; i < size; ++i) {
    if (bits & table[i].bit) words.emplace_back(table[i].words);
  }
  return words;
}

inline constexpr BitWords kModeWords[] = {
    {kModeRest, L"rest"},
    {kModeNormal, L"normal"},
    {kModeEmergency, L"emergency"},
    {kModeExtendedEmergency, L"extended emergency"},
    {kModeFunctionTest, L"function test"},
    {kModeDurationTest, L"duration test"},
};
// Leaves out the hard-wired inhibit bit, which DescribeEmergencyMode tests on its own. A mode
// added to kModeWords must be added here too, or its bit is masked off before the words are looked
// up.
inline constexpr std::uint8_t kOperatingModeBits = kModeRest | kModeNormal | kModeEmergency | kModeExtendedEmergency |
                                                   kModeFunctionTest | kModeDurationTest;

// One status query of a gear: where its answer goes and how it is named.
struct StatusQuery {
  std::uint8_t opcode;
  // A pointer to member lets one table serve both ReadOne, which fills the field, and UnreadOf,
  // which checks it.
  Reading<std::uint8_t> EmergencyStatus::*into;
  const char* field;
};
// The row order is the order of the queries on the bus and of the names UnreadOf gives. A new
// field of EmergencyStatus needs a row here, or it is neither read nor named as unread.
inline constexpr StatusQuery kStatusQueries[] = {
    {kEmergencyQueryEmergencyMode, &EmergencyStatus::mode, kEmergencyFieldMode},
    {kEmergencyQueryEmergencyStatus, &EmergencyStatus::emergencyStatus, kEmergencyFieldStatus},
    {kEmergencyQueryFailureStatus, &EmergencyStatus::failureStatus, kEmergencyFieldFailureStatus},
    {kEmergencyQueryBatteryCharge, &EmergencyStatus::batteryCharge, kEmergencyFieldBatteryCharge},
    {kEmergencyQueryFeatures, &EmergencyStatus::features, kEmergencyFieldFeatures},
    {kEmergencyQueryRatedDuration, &EmergencyStatus::ratedDuration, kEmergencyFieldRatedDuration},
    {kEmergencyQueryDurationTestResult, &EmergencyStatus::durationTestResult, kEmergencyFieldDurationTestResult},
    {kEmergencyQueryLampEmergencyTime, &EmergencyStatus::lampEmergencyTime, kEmergencyFieldLampEmergencyTime},
    {kEmergencyQueryLampTotalOperationTime, &EmergencyStatus::lampTotalOperationTime,
     kEmergencyFieldLampTotalOperationTime},
    {kEmergencyQueryEmergencyLevel, &EmergencyStatus::emergencyLevel, kEmergencyFieldLevel},
    {kEmergencyQueryEmergencyMinLevel, &EmergencyStatus::emergencyMinLevel, kEmergencyFieldMinLevel},
    {kEmergencyQueryEmergencyMaxLevel, &EmergencyStatus::emergencyMaxLevel, kEmergencyFieldMaxLevel},
};

// Reads every field of one gear; once the work stops, every field left is
// not read (kUnreadStopped).
EmergencyStatus ReadOne(Session& session, std::uint8_t shortAddress) {
  EmergencyStatus status;
  status.shortAddress = shortAddress;
  for (const StatusQuery& query : kStatusQueries) {
    // Preset for the case where the query below is skipped; AskEmergency overwrites it when it
    // runs.
    const char* why = kUnreadStopped;
    std::optional<std::uint8_t> answer;
    if (!session.Stopped()) answer = AskEmergency(session, shortAddress, query.opcode, &why);
    if (!answer) {
      // Member access binds tighter than `.*`, so this is status.*(query.into). One unread field
      // does not end the loop: the next query is still asked unless the session has stopped.
      status.*query.into = Reading<std::uint8_t>::NotRead(why);
    } else if (query.into == &EmergencyStatus::batteryCharge) {
      // 255: the gear does not know its battery's charge.
      status.*query.into = Reading<std::uint8_t>::ValueOrNotSet(*answer, kEmergencyMask);
    } else {
      // Here 255 is kept as a plain value, since it has a meaning of its own in some fields: a
      // rated duration of 255 stands for 510 minutes or more.
      status.*query.into = *answer;
    }
  }
  return status;
}

// There is no stop check here on purpose of the result's shape: after a stop ReadOne sends nothing
// but still returns an entry, so `gear` gets one entry per address, in the order given.
void ReadEach(Session& session, const std::vector<std::uint8_t>& addresses, EmergencySweepResult& result) {
  unsigned done = 0;
  for (const std::uint8_t address : addresses) {
    result.gear.push_back(ReadOne(session, address));
    session.Tell(WorkPhase::kReading, ++done, static_cast<unsigned>(addresses.size()));
  }
}

// ---- Schedule ------------------------------------------------------------------

std::optional<std::uint8_t> ReadTiming(Session& session, std::uint8_t shortAddress, std::uint8_t selector,
                                       const char** why) {
  return work::ReadTestTiming(session, shortAddress, selector, why);
}

// A time to the next test: the high byte's query leaves its low byte in
// DTR1. The low byte is also asked on its own: where the two agree, the
// pair belongs together (a gear that did not copy, or a quarter hour that
// passed between, shows as a disagreement and is asked again).
std::optional<std::uint16_t> ReadTimeToNextTest(Session& session, std::uint8_t shortAddress, std::uint8_t highSelector,
                                                std::uint8_t lowSelector, const char** why) {
  // Example: high 0x01, DTR1 0x2C and low 0x2C agree and give 0x012C, or 300 quarter hours. If the
  // time falls from 0x0100 to 0x00FF in between, DTR1 holds 0x00 but the low byte reads 0xFF, so
  // the whole set is read again. Joining 0x01 with 0xFF would have given 511 instead of 255.
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto high = ReadTiming(session, shortAddress, highSelector, why);
    // A failed read ends the function rather than starting another round, since ReadTiming has
    // already used its own repeated asks and set `why`. Further rounds are only for bytes that
    // were read but disagree.
    if (!high) return std::nullopt;
    const auto copied = work::AskClean(session, MakeQueryFrame(shortAddress, kQueryContentDtr1), why);
    if (!copied) return std::nullopt;
    const auto low = ReadTiming(session, shortAddress, lowSelector, why);
    if (!low) return std::nullopt;
    if (*copied == *low) return static_cast<std::uint16_t>(*high << kBitsPerByte | *low);
    *why = "the two bytes of the time did not agree";
  }
  return std::nullopt;
}

// One row ties together the selector that reads a value, the member that holds it, its name and
// the command that stores it, so reading, writing and reading back cannot drift apart.
struct ScheduleByte {
  std::uint8_t selector;
  Reading<std::uint8_t> EmergencySchedule::*into;
  const char* field;
  std::uint8_t store;  // the STORE command
};
// WriteEmergencySchedule walks this table in step with its own `asked` list by index. Reordering
// or adding rows here without doing the same there would store one field's value with another
// field's command.
inline constexpr ScheduleByte kScheduleBytes[] = {
    {kTestTimingFunctionTestInterval, &EmergencySchedule::functionTestIntervalDays, kScheduleFieldFunctionTestInterval,
     kEmergencyStoreFunctionTestInterval},
    {kTestTimingDurationTestInterval, &EmergencySchedule::durationTestIntervalWeeks, kScheduleFieldDurationTestInterval,
     kEmergencyStoreDurationTestInterval},
    {kTestTimingExecutionTimeout, &EmergencySchedule::executionTimeoutDays, kScheduleFieldExecutionTimeout,
     kEmergencyStoreTestExecutionTimeout},
    {kTestTimingProlongTime, &EmergencySchedule::prolongHalfMinutes, kScheduleFieldProlongTime,
     kEmergencyStoreProlongTime},
};
// The four rows of kScheduleBytes plus the two of kScheduleTimes. It is the total in
// ReadSchedule's progress, so it must change with those tables.
inline constexpr unsigned kScheduleReads = 6;

// The two times to the next test: their selectors and fields.
struct ScheduleTime {
  std::uint8_t high;
  std::uint8_t low;
  Reading<std::uint16_t> EmergencySchedule::*into;
  const char* field;
};
// These rows have no store command: the times are only read. What can be written is the test
// delay, which WriteEmergencySchedule handles apart from the tables.
inline constexpr ScheduleTime kScheduleTimes[] = {
    {kTestTimingNextFunctionTestHigh, kTestTimingNextFunctionTestLow, &EmergencySchedule::nextFunctionTestQuarterHours,
     kScheduleFieldNextFunctionTest},
    {kTestTimingNextDurationTestHigh, kTestTimingNextDurationTestLow, &EmergencySchedule::nextDurationTestQuarterHours,
     kScheduleFieldNextDurationTest}};

// Reads the whole schedule into `schedule`; a field not read says why.
void ReadSchedule(Session& session, std::uint8_t shortAddress, EmergencySchedule& schedule) {
  // Runs on through both loops, counting 1 to 4 for the single bytes and 5 to 6 for the times.
  // After a stop the remaining steps are still counted, each with its field marked not read.
  unsigned done = 0;
  for (const ScheduleByte& byte : kScheduleBytes) {
    const char* why = kUnreadStopped;
    std::optional<std::uint8_t> value;
    if (!session.Stopped()) value = ReadTiming(session, shortAddress, byte.selector, &why);
    schedule.*byte.into = value ? Reading<std::uint8_t>(*value) : Reading<std::uint8_t>::NotRead(why);
    session.Tell(WorkPhase::kReading, ++done, kScheduleReads);
  }
  for (const ScheduleTime& time : kScheduleTimes) {
    const char* why = kUnreadStopped;
    std::optional<std::uint16_t> value;
    if (!session.Stopped()) value = ReadTimeToNextTest(session, shortAddress, time.high, time.low, &why);
    // Only the full 16-bit value 0xFFFF becomes "not set". A single byte of 255 above stays a
    // number, for example an interval of 255 days.
    schedule.*time.into = value ? Reading<std::uint16_t>::ValueOrNotSet(*value, kNoAutomaticTest)
                                : Reading<std::uint16_t>::NotRead(why);
    session.Tell(WorkPhase::kReading, ++done, kScheduleReads);
  }
}

// Every field not read: nothing (or more than one gear) answered at the
// address, or the work was cancelled or lost its link first.
void NoteNotReached(const Session& session, EmergencySchedule& schedule) {
  // Asks for a cancel or a link failure by name, so a session that ended in any other way reports
  // no answer instead of a stop.
  const char* why = session.Cancelled() || session.Failed() ? kUnreadStopped : kUnreadNoAnswer;
  for (const ScheduleByte& byte : kScheduleBytes) schedule.*byte.into = Reading<std::uint8_t>::NotRead(why);
  for (const ScheduleTime& time : kScheduleTimes) schedule.*time.into = Reading<std::uint16_t>::NotRead(why);
}

// DTR0 confirmed, then the STORE command twice. False with why when nothing
// was stored (DTR0 not confirmed, or stopped).
bool Store(Session& session, std::uint8_t shortAddress, std::uint8_t store, std::uint8_t value, EmergencyPairForm form,
           std::wstring& why) {
  const char* dtrWhy = nullptr;
  if (!work::SetConfirmedDtr0(session, shortAddress, value, &dtrWhy)) {
    why = session.Stopped() ? L"the work stopped first" : L"DTR0 could not be confirmed, so nothing was stored";
    return false;
  }
  // The STORE command carries no value itself; it takes what DTR0 holds. Nothing may therefore
  // change DTR0 between the confirmation above and this pair.
  if (!work::SendEmergencyTwice(session, work::ShortAddressByte(shortAddress), store, form)) {
    why = L"the work stopped first";
    return false;
  }
  // True says the pair was sent behind a confirmed DTR0. Whether the gear took the value is
  // settled later by the read-back in WriteEmergencySchedule.
  return true;
}

// Short (0AAA AAA1), group (100G GGG1), all gear without a short address
// and all gear (1111 11x1); the bytes between are special commands.
inline constexpr DaliAddressByte kFirstSpecialCommandByte = 0xA0;
// Example: 0x0B (short address 5) and 0x9F (group 15) pass because they lie below 0xA0, and 0xFD
// and 0xFF pass as the two broadcast forms. 0x0A fails for lack of the selector bit, and 0xA1
// fails as a special command.
bool AddressesGearWithCommand(DaliAddressByte address) {
  if (!(address & kSelectorBit)) return false;
  return address < kFirstSpecialCommandByte || address == (kBroadcastWithoutShortAddress | kSelectorBit) ||
         address == (kBroadcastAddressByte | kSelectorBit);
}


}  // namespace

// ---- Words -----------------------------------------------------------------------

unsigned EmergencyDurationMinutes(std::uint8_t units) { return unsigned{units} * kDurationUnitMinutes; }

std::wstring DescribeEmergencyMode(std::uint8_t mode, std::optional<std::uint8_t> status) {
  const bool inhibit = (mode & kModeHardwiredInhibit) || (status && (*status & kStatusInhibit));
  // The test is for normal alone. With emergency mode and inhibit both shown the answer is
  // "emergency", so an inhibit never hides that a gear is in emergency or under test.
  if ((mode & kOperatingModeBits) == kModeNormal && inhibit) return L"inhibit";
  const auto words = WordsOf(mode & kOperatingModeBits, kModeWords, std::size(kModeWords));
  // With no operating mode bit set, an inhibit is the only thing left to report, so it is
  // preferred to "unknown".
  if (words.empty()) return inhibit ? L"inhibit" : L"unknown";
  std::wstring joined;
  for (const auto& word : words) joined += (joined.empty() ? L"" : L", ") + word;
  return joined;
}

std::vector<std::wstring> DescribeEmergencyFailures(std::uint8_t failureStatus) {
  static constexpr BitWords kWords[] = {
      {kFailureCircuit, L"circuit failure"},
      {kFailureBatteryDuration, L"battery duration failure"},
      {kFailureBattery, L"battery failure"},
      {kFailureEmergencyLamp, L"emergency lamp failure"},
      {kFailureFunctionTestMaxDelayExceeded, L"function test not done in time"},
      {kFailureDurationTestMaxDelayExceeded, L"duration test not done in time"},
      {kFailureFunctionTestFailed, L"function test failed"},
      {kFailureDurationTestFailed, L"duration test failed"},
  };
  return WordsOf(failureStatus, kWords, std::size(kWords));
}

std::vector<std::wstring> DescribeEmergencyStatusBits(std::uint8_t emergencyStatus) {
  static constexpr BitWords kWords[] = {
      {kStatusInhibit, L"inhibit"},
      {kStatusFunctionTestDone, L"function test done"},
      {kStatusDurationTestDone, L"duration test done"},
      {kStatusBatteryFullyCharged, L"battery fully charged"},
      {kStatusFunctionTestPending, L"function test pending"},
      {kStatusDurationTestPending, L"duration test pending"},
      {kStatusIdentificationActive, L"identification active"},
      {kStatusPhysicallySelected, L"physically selected"},
  };
  return WordsOf(emergencyStatus, kWords, std::size(kWords));
}

std::vector<std::wstring> DescribeEmergencyFeatures(std::uint8_t features) {
  static constexpr BitWords kWords[] = {
      {kFeatureIntegralEmergencyGear, L"integral emergency gear"},
      {kFeatureMaintained, L"maintained"},
      {kFeatureSwitchedMaintained, L"switched maintained"},
      {kFeatureAutoTest, L"automatic tests"},
      {kFeatureAdjustableEmergencyLevel, L"adjustable emergency level"},
      {kFeatureHardwiredInhibit, L"hard-wired inhibit"},
      {kFeaturePhysicalSelection, L"physical selection"},
      {kFeatureReLightInRestMode, L"re-light in rest mode"},
  };
  return WordsOf(features, kWords, std::size(kWords));
}

// ---- Status and sweep -----------------------------------------------------------

UnreadFields UnreadOf(const EmergencyStatus& status) {
  // Goes through the same table as ReadOne, so the fields checked here are exactly the fields that
  // were asked.
  UnreadFields unread;
  for (const StatusQuery& query : kStatusQueries) NoteUnread(unread, query.field, status.*query.into);
  return unread;
}

UnreadFields UnreadOf(const EmergencySchedule& schedule) {
  UnreadFields unread;
  for (const ScheduleByte& byte : kScheduleBytes) NoteUnread(unread, byte.field, schedule.*byte.into);
  for (const ScheduleTime& time : kScheduleTimes) NoteUnread(unread, time.field, schedule.*time.into);
  return unread;
}

// Works in three passes: presence at all addresses, device types of the gear found, then status of
// the emergency gear. An address with a single gear ends up in one of `gear`, `others` or
// `typesNotRead`; one with several goes to `duplicates` and is asked nothing more, since their
// answers would collide.
EmergencySweepResult SweepEmergencyGear(const DaliBusAddress& bus, const WorkControl& control) {
  EmergencySweepResult result;
  Session session(bus, control, result);
  std::vector<std::uint8_t> present;
  for (unsigned address = kFirstShortAddress; address <= kLastShortAddress; ++address) {
    const auto presence = work::AskPresence(session, address);
    // Addresses after this point appear in no list, as nothing is known about them. Gear found
    // before it still goes through the next loop, which files it under typesNotRead.
    if (!presence) break;
    if (*presence == work::Presence::kOne) present.push_back(static_cast<std::uint8_t>(address));
    if (*presence == work::Presence::kSeveral) result.duplicates.push_back(static_cast<std::uint8_t>(address));
    // Addresses count from 0 and progress from 1, so address 63 reports 64 of 64.
    session.Tell(WorkPhase::kScanning, address + 1, kShortAddressCount);
  }
  std::vector<std::uint8_t> emergency;
  for (const std::uint8_t address : present) {
    const char* why = kUnreadStopped;
    std::optional<std::vector<std::uint8_t>> types;
    if (!session.Stopped()) types = work::ReadDeviceTypes(session, MakeAddressByte(AddressingMode::Short, address), &why);
    if (!types) {
      // Gear reached in the scan but not asked its types are named too.
      result.typesNotRead.push_back({address, session.Stopped() ? kUnreadStopped : why});
      continue;
    }
    // Looks through the whole list because a gear can have several types: one that reports types 1
    // and 6 counts as emergency gear and does not go to `others`.
    if (std::find(types->begin(), types->end(), kDeviceTypeEmergency) != types->end()) {
      emergency.push_back(address);
    } else {
      result.others.push_back(address);
    }
  }
  // Runs after a stop as well. Gear already known to be emergency gear then gets an entry whose
  // fields all say the work stopped first.
  ReadEach(session, emergency, result);
  return result;
}

EmergencySweepResult ReadEmergencyStatus(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses,
                                         const WorkControl& control) {
  EmergencySweepResult result;
  Session session(bus, control, result);
  // The whole list is checked before the first frame, so one bad address refuses the request
  // without leaving some gear read and others not.
  for (const std::uint8_t address : addresses) {
    if (address > kLastShortAddress) {
      session.Refuse(L"short address " + Number(address) + L" is out of range (0 to 63)");
      return result;
    }
  }
  ReadEach(session, addresses, result);
  return result;
}

// ---- Schedule ----------------------------------------------------------------------

EmergencyScheduleReadResult ReadEmergencySchedule(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                                  const WorkControl& control) {
  EmergencyScheduleReadResult result;
  result.shortAddress = shortAddress;
  Session session(bus, control, result);
  // Asked first so that an address without a single clear gear is settled at once, with the six
  // fields marked together, instead of each field running through its own repeated asks.
  if (!work::ReachesOneGear(session, shortAddress)) {
    NoteNotReached(session, result.schedule);
    return result;
  }
  ReadSchedule(session, shortAddress, result.schedule);
  return result;
}

// Checks the request, reads the schedule, stores what differs, then judges each field by reading
// the schedule again. Fields the gear holds otherwise get one more try in the other pair form. The
// checks come before the first frame, so a request refused by them leaves the gear untouched.
EmergencyScheduleWriteResult WriteEmergencySchedule(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                                    const EmergencyScheduleWrite& write, const WorkControl& control) {
  EmergencyScheduleWriteResult result;
  result.shortAddress = shortAddress;
  Session session(bus, control, result);
  // Must list the fields in the order of kScheduleBytes, since index i is used for both. The test
  // delay is missing because it has no row there.
  const Wanted<std::uint8_t> EmergencyScheduleWrite::*asked[] = {
      &EmergencyScheduleWrite::functionTestIntervalDays, &EmergencyScheduleWrite::durationTestIntervalWeeks,
      &EmergencyScheduleWrite::executionTimeoutDays, &EmergencyScheduleWrite::prolongHalfMinutes};
  for (std::size_t i = 0; i < std::size(kScheduleBytes); ++i) {
    if ((write.*asked[i]).IsNotSet()) {
      session.Refuse(WideFromAscii(kScheduleBytes[i].field) + L" cannot be set to \"not set\": it is a number");
      return result;
    }
  }
  if (write.testDelayQuarterHours.IsNotSet()) {
    session.Refuse(WideFromAscii(kScheduleFieldTestDelay) + L" cannot be set to \"not set\": it is a number");
    return result;
  }
  // HasValue comes first because value() has a meaning only for a field that is to be written.
  if (write.durationTestIntervalWeeks.HasValue() && write.durationTestIntervalWeeks.value() > kMaxDurationTestInterval) {
    session.Refuse(L"a duration test interval of " + Number(write.durationTestIntervalWeeks.value()) +
                   L" weeks is beyond the gear's range (0 to " + Number(kMaxDurationTestInterval) + L")");
    return result;
  }
  if (!work::ReachesOneGear(session, shortAddress)) {
    NoteNotReached(session, result.schedule);
    return result;
  }
  // Kept apart from result.schedule, which is filled only by the read-back and so does not show
  // old values as what the gear holds after writing.
  EmergencySchedule before;
  ReadSchedule(session, shortAddress, before);

  struct Pending {
    const ScheduleByte* byte;  // none: the test delay
    // An index, not a pointer: result.changes grows while these entries are made, and growth can
    // move its elements.
    std::size_t change;
  };
  // Widens the byte readings so that one change type can hold both 8-bit fields and the 16-bit
  // test delay.
  const auto wide = [](std::uint8_t value) { return unsigned{value}; };
  std::vector<Pending> written;
  for (std::size_t i = 0; i < std::size(kScheduleBytes); ++i) {
    if (!(write.*asked[i]).HasValue()) continue;
    EmergencyScheduleChange change;
    change.field = kScheduleBytes[i].field;
    change.asked = (write.*asked[i]).value();
    change.before = (before.*kScheduleBytes[i].into).Map(wide);
    result.changes.push_back(change);
    written.push_back({&kScheduleBytes[i], result.changes.size() - 1});
  }
  if (write.testDelayQuarterHours.HasValue()) {
    EmergencyScheduleChange change;
    change.field = kScheduleFieldTestDelay;
    change.asked = write.testDelayQuarterHours.value();
    result.changes.push_back(change);
    written.push_back({nullptr, result.changes.size() - 1});
  }

  // The test delay takes two stores, each with its own confirmed DTR0. For 300 (0x012C) the high
  // byte 0x01 goes first, then the low byte 0x2C; the low byte is not sent if the high one failed.
  const auto storeField = [&](const Pending& pending, EmergencyPairForm form) {
    EmergencyScheduleChange& change = result.changes[pending.change];
    if (pending.byte) {
      return Store(session, shortAddress, pending.byte->store, static_cast<std::uint8_t>(change.asked), form,
                   change.why);
    }
    const auto value = static_cast<std::uint16_t>(change.asked);
    return Store(session, shortAddress, kEmergencyStoreTestDelayTimeHighByte,
                 static_cast<std::uint8_t>(value >> kBitsPerByte), form, change.why) &&
           Store(session, shortAddress, kEmergencyStoreTestDelayTimeLowByte, static_cast<std::uint8_t>(value), form,
                 change.why);
  };

  unsigned done = 0;
  std::vector<Pending> stored;
  for (const Pending& pending : written) {
    EmergencyScheduleChange& change = result.changes[pending.change];
    // A field that already holds the asked value is not sent. The check on `byte` leaves out the
    // test delay, which has no earlier reading to compare with and is therefore written whenever
    // it is asked for.
    if (pending.byte && Wanted<unsigned>(change.asked).HeldBy(change.before)) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
    } else if (storeField(pending, EmergencyPairForm::kEnableOnce)) {
      stored.push_back(pending);
      // A table field starts as kNotDone and is raised to kWritten only when `judge` reads the
      // value back. The test delay cannot be read back, so its outcome is final here.
      change.outcome = pending.byte ? SettingOutcome::kNotDone : SettingOutcome::kWritten;
    }
    session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(written.size()));
  }

  // The read-back says what the gear holds; a value not taken goes out once
  // more in the other form of the pair.
  const auto judge = [&](bool last) {
    // Clears the last reading first, so the second call reports only what the gear answered that
    // time.
    result.schedule = {};
    ReadSchedule(session, shortAddress, result.schedule);
    std::vector<Pending> again;
    for (const Pending& pending : stored) {
      if (!pending.byte) continue;
      EmergencyScheduleChange& change = result.changes[pending.change];
      const Reading<std::uint8_t>& held = result.schedule.*pending.byte->into;
      change.after = held.Map(wide);
      // The reason is cleared because the first call may have left "the gear holds ..." on a field
      // that the second try then put right.
      if (Wanted<unsigned>(change.asked).HeldBy(change.after)) {
        change.outcome = SettingOutcome::kWritten;
        change.why.clear();
      } else if (!held.HasValue()) {
        // Not queued for another try: without a clean answer there is no sign that the value was
        // refused. Only a field read back with a different value is sent again.
        change.outcome = SettingOutcome::kNotDone;
        change.why = L"sent, but its read-back got no clean answer (" + WideFromAscii(held.why().c_str()) +
                     L"): what the gear holds is not known";
      } else {
        change.outcome = SettingOutcome::kRefused;
        change.why = L"the gear holds " + Number(held.value());
        if (!last) again.push_back(pending);
      }
    }
    return again;
  };
  if (session.Stopped()) return result;
  const std::vector<Pending> again = judge(false);
  if (!again.empty()) {
    // The return value can be ignored because the second `judge` sets the outcome from what the
    // gear holds. It goes through all of `stored`, so fields that were right the first time are
    // checked again too.
    for (const Pending& pending : again) storeField(pending, EmergencyPairForm::kEnableBeforeEach);
    if (!session.Stopped()) judge(true);
  }
  // After a stop the report keeps that ending and is not marked unverified on top of it.
  if (session.Stopped()) return result;
  std::wstring problems;
  // Collects each field that is neither written nor unchanged, such as
  // "emergency.prolongHalfMinutes 20: the gear holds 10", joined by semicolons.
  for (const EmergencyScheduleChange& change : result.changes) {
    if (change.outcome == SettingOutcome::kWritten || change.outcome == SettingOutcome::kUnchanged) continue;
    problems += (problems.empty() ? L"" : L"; ") + WideFromAscii(change.field.c_str()) + L" " + Number(change.asked) + L": " +
                change.why;
  }
  if (!problems.empty()) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not take every value: " + problems);
  }
  return result;
}

// ---- Stop and commands ------------------------------------------------------------

EmergencyStopResult StopEmergencyTests(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses,
                                       const WorkControl& control) {
  EmergencyStopResult result;
  Session session(bus, control, result);
  // The range check comes before Finish and before the first frame, so a bad address refuses the
  // request with no gear stopped.
  for (const std::uint8_t address : addresses) {
    if (address > kLastShortAddress) {
      session.Refuse(L"short address " + Number(address) + L" is out of range (0 to 63)");
      return result;
    }
  }
  // A cancel asks for no test to run on: the stops go out regardless.
  session.Finish();
  unsigned done = 0;
  for (const std::uint8_t address : addresses) {
    GearAfterStop gear;
    gear.shortAddress = address;
    // At most two rounds per gear: the pair behind one enable, then the pair with an enable before
    // each command. The second is sent only if the read-back after the first still shows a test.
    for (const EmergencyPairForm form : {EmergencyPairForm::kEnableOnce, EmergencyPairForm::kEnableBeforeEach}) {
      // Leaving here in the first round keeps stillTesting at its default of true, so a gear whose
      // stop was not sent is never counted as stopped.
      if (!work::SendEmergencyTwice(session, work::ShortAddressByte(address), kEmergencyStopTest, form)) break;
      const char* why = nullptr;
      const auto mode = AskEmergency(session, address, kEmergencyQueryEmergencyMode, &why);
      gear.mode = mode ? Reading<std::uint8_t>(*mode) : Reading<std::uint8_t>::NotRead(why);
      if (!mode) gear.why = L"its mode was not read back (" + WideFromAscii(why) + L")";
      const auto status = AskEmergency(session, address, kEmergencyQueryEmergencyStatus, &why);
      gear.emergencyStatus = status ? Reading<std::uint8_t>(*status) : Reading<std::uint8_t>::NotRead(why);
      if (!status) {
        gear.why += (gear.why.empty() ? L"" : L"; ") + (L"its status was not read back (" + WideFromAscii(why) + L")");
      }
      const bool testing = ShowsAny(gear.mode, kModeFunctionTest | kModeDurationTest);
      const bool pending = ShowsAny(gear.emergencyStatus, kStatusFunctionTestPending | kStatusDurationTestPending);
      // An unread byte counts as still testing, but ShowsAny gives false for it. A gear that
      // answers nothing therefore leaves the loop below without a second STOP TEST, yet is still
      // listed as not shown stopped.
      gear.stillTesting = !mode || !status || testing || pending;
      if (!testing && !pending) break;
      gear.why = L"it still shows a test after STOP TEST";
    }
    // Fills in a reason only where none was noted, so a more exact one from the read-back is kept.
    if (session.Failed() && gear.why.empty()) gear.why = L"the link failed before the stop was confirmed";
    result.gear.push_back(gear);
    session.Tell(WorkPhase::kTesting, ++done, static_cast<unsigned>(addresses.size()));
  }
  std::wstring still;
  for (const GearAfterStop& gear : result.gear) {
    if (gear.stillTesting) still += (still.empty() ? L"" : L", ") + Number(gear.shortAddress);
  }
  if (!still.empty()) {
    session.Unverified(L"not every gear is shown stopped (short addresses " + still + L")");
  }
  return result;
}

// START IDENTIFICATION is accepted before the table is asked. Other opcodes need a table row of
// the control kind that does not use DTR0, because SendEmergencyCommand sets no DTR0 and such a
// command would act on whatever value was left there.
bool IsEmergencyControlCommand(std::uint8_t opcode) {
  if (opcode == kEmergencyStartIdentification) return true;
  const auto frame = FindEmergencyFrame(opcode);
  return frame && frame->kind == EmergencyFrameKind::kControl && !frame->usesDtr0;
}

WorkReport SendEmergencyCommand(const DaliBusAddress& bus, DaliAddressByte address, std::uint8_t opcode,
                                const WorkControl& control) {
  WorkReport report;
  Session session(bus, control, report);
  if (!IsEmergencyControlCommand(opcode)) {
    const auto frame = FindEmergencyFrame(opcode);
    // A known opcode of another kind is refused by its name, an unknown one by its number. The
    // name is widened character by character, which holds for plain ASCII names.
    session.Refuse(frame ? L"not a control command of emergency gear here: " +
                               std::wstring(frame->name.begin(), frame->name.end())
                         : L"not a command of emergency gear (opcode " + Number(opcode) + L")");
    return report;
  }
  if (!AddressesGearWithCommand(address)) {
    session.Refuse(L"the address byte " + Number(address) + L" does not address gear with a command");
    return report;
  }
  const auto frame = FindEmergencyFrame(opcode);
  // The null check is needed because IsEmergencyControlCommand lets START IDENTIFICATION through
  // without a table lookup.
  if (frame && frame->twice) {
    work::SendEmergencyTwice(session, address, opcode, EmergencyPairForm::kEnableOnce);
  } else {
    // Used as a statement for its short circuit: the command is sent only if its enable went out.
    // Nothing is read back, so the report does not show whether gear acted on it.
    session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeEmergency)) &&
        session.Send(DaliFrame{address, opcode});
  }
  return report;
}

// ---- Stagger ------------------------------------------------------------------------

double GearTimeScale(const char* value) {
  if (!value || !*value) return 1;
  char* end = nullptr;
  const double scale = std::strtod(value, &end);
  // The whole text must be a number: "60" gives 60, while "60x", "0.5" and "nan" give 1, the last
  // because a comparison with NaN is false.
  return end && *end == '\0' && scale >= 1 ? scale : 1;
}

unsigned EmergencyPollMilliseconds(double gearTimeScale) {
  // At a scale of 60 the default 120000 ms becomes 2000 ms. A scale below 1, or NaN, counts as 1,
  // so the interval is never longer than the default.
  const double milliseconds = kDefaultEmergencyPollMilliseconds / (gearTimeScale >= 1 ? gearTimeScale : 1);
  // The cast drops fractions, so a very large scale would give 0 and a poll loop without a pause;
  // 1 ms is the floor.
  return milliseconds < 1 ? 1u : static_cast<unsigned>(milliseconds);
}

std::vector<std::vector<std::uint8_t>> StaggerByPosition(const std::vector<std::uint8_t>& walkOrder) {
  if (walkOrder.empty()) return {};
  // Splitting a single gear would leave an empty second batch.
  if (walkOrder.size() == 1) return {walkOrder};
  std::vector<std::vector<std::uint8_t>> halves(2);
  // Walk order 4, 9, 2, 7, 5 gives the batches 4, 2, 5 and 9, 7. Repeated addresses are not
  // filtered out here.
  for (std::size_t i = 0; i < walkOrder.size(); ++i) halves[i % 2].push_back(walkOrder[i]);
  return halves;
}

std::vector<std::vector<std::uint8_t>> StaggerByGroups(const std::vector<GearInGroups>& gear) {
  std::array<std::vector<std::uint8_t>, kGroupCount> byGroup;
  std::vector<std::uint8_t> none;
  std::set<std::uint8_t> placed;
  for (const GearInGroups& one : gear) {
    // The first entry for an address decides its batch and later ones are skipped, so no gear is
    // put in two batches.
    if (!placed.insert(one.shortAddress).second) continue;
    // This must come before the search below, which ends only at a set bit and would otherwise
    // shift past the width of the integer.
    if (one.groups == 0) {
      none.push_back(one.shortAddress);
      continue;
    }
    // Finds the lowest set bit: groups 0x0024 has bits 2 and 5 set, so the gear goes in the batch
    // of group 2 only.
    unsigned group = 0;
    while (!(one.groups & (1u << group))) ++group;
    byGroup[group].push_back(one.shortAddress);
  }
  std::vector<std::vector<std::uint8_t>> batches;
  for (auto& batch : byGroup) {
    if (!batch.empty()) batches.push_back(std::move(batch));
  }
  if (!none.empty()) batches.push_back(std::move(none));
  return batches;
}

}  // namespace quendal
