/*
 * Sends the DALI frames of one piece of work and keeps in a shared report how that work ended. An
 * ordinary send checks for a stop, a cancel and the frame limit, then has its result judged; a
 * failed transfer stops the work, and later sends give nothing, so callers just pass an empty
 * result up. The gear questions repeat such sends until an answer is clean enough. The search
 * takes each step from its strategy, sends it through the session and hands the answer back. The
 * session remembers which search address bytes the gear hold, so that memory must be dropped
 * whenever gear may hold others.
 */
#include "work_session.h"

#include <algorithm>
#include <cmath>

#include "pause.h"
#include "words.h"

namespace quendal::work {

namespace {

// A wait is cut into steps this long, so a cancel is seen within one.
inline constexpr unsigned kWaitStep = 100;

}  // namespace

Session::Session(const DaliBusAddress& bus, const WorkControl& control, WorkReport& report)
    : bus_(bus), control_(control), report_(report) {}

// The order decides which reason the report keeps: once the work has stopped, the cancel flag is
// no longer read, so a late cancel cannot replace the first cause. After Finish() only a failed
// transfer counts, so the closing check still runs on a cancelled session.
bool Session::CheckCancel() {
  if (finishing_) return !Failed();
  if (Stopped()) return false;
  if (control_.cancel && control_.cancel->load()) {
    report_.end = WorkEnd::kCancelled;
    // The work says more where it can (how far it got).
    report_.message = L"cancelled before the work was done";
    return false;
  }
  return true;
}

// Silence and collisions pass through as results, since they say something about the gear; only a
// failed transfer ends the work. It replaces an earlier kCancelled too, as SendToFinish can fail
// after a cancel.
std::optional<FrameResult> Session::Judge(const FrameResult& result) {
  if (result.outcome != FrameOutcome::kTransferFailed) return result;
  report_.end = WorkEnd::kLinkFailed;
  report_.status = result.status;
  report_.message = L"a DALI transfer failed: " + DescribeFrameResult(result);
  return std::nullopt;
}

// The count is tested before the send: with a limit of 500, the frame after the 500th is held
// back.
bool Session::WithinLimit() {
  if (finishing_ || frameLimit_ == 0 || report_.tally.frames < frameLimit_) return true;
  report_.end = WorkEnd::kUnverified;
  report_.message = L"stopped after " + std::to_wstring(report_.tally.frames) +
                    L" frames: the bus answered too unreliably to finish the work";
  return false;
}

std::optional<FrameResult> Session::Send(DaliFrame frame) {
  if (!CheckCancel() || !WithinLimit()) return std::nullopt;
  return Judge(SendFrame(bus_, frame, &report_.tally));
}

std::optional<FrameResult> Session::SendTwice(DaliFrame frame) {
  if (!CheckCancel() || !WithinLimit()) return std::nullopt;
  return Judge(SendFrameTwice(bus_, frame, &report_.tally));
}

// Goes past both CheckCancel and WithinLimit. Any stop other than a cancel still holds the frame
// back.
std::optional<FrameResult> Session::SendToFinish(DaliFrame frame) {
  if (Stopped() && !Cancelled()) return std::nullopt;
  return Judge(SendFrame(bus_, frame, &report_.tally));
}

std::optional<FrameResult> Session::Query(unsigned shortAddress, std::uint8_t opcode) {
  return Send(MakeQueryFrame(shortAddress, opcode));
}

std::optional<FrameResult> Session::Ask(DaliFrame frame, bool finishing) {
  std::optional<FrameResult> result;
  for (unsigned ask = 0; ask < kAsks; ++ask) {
    result = finishing ? SendToFinish(frame) : Send(frame);
    // An empty result is a stop, not silence, so it is not asked again. After the last silence the
    // kNoAnswer result itself is returned, which lets a caller tell a missing gear from stopped
    // work.
    if (!result || result->outcome != FrameOutcome::kNoAnswer) return result;
  }
  return result;
}

std::optional<Presence> AskPresence(Session& session, unsigned shortAddress) {
  // Silence is asked kAsks times; once something answered, garbled, a gear
  // is there, and a clean answer is waited for twice as long before several
  // gear are taken to answer together.
  unsigned garbled = 0;
  // The bound is worked out anew on each pass: two silences and then a collision raise it from 3
  // asks to 6.
  for (unsigned ask = 0; ask < (garbled > 0 ? 2 * kAsks : kAsks); ++ask) {
    const auto answer = session.Query(shortAddress, kQueryControlGearPresent);
    if (!answer) return std::nullopt;
    if (answer->outcome == FrameOutcome::kAnswer) return Presence::kOne;
    if (answer->outcome == FrameOutcome::kCollided) ++garbled;
  }
  return garbled > 0 ? Presence::kSeveral : Presence::kNone;
}

// 250 ms runs as 100, 100 and 50, with a check before each step. The check at the end catches a
// cancel during the last step, and also makes Wait(0) a plain check.
bool Session::Wait(unsigned milliseconds) {
  while (milliseconds > 0) {
    if (!CheckCancel()) return false;
    const unsigned step = std::min(milliseconds, kWaitStep);
    Pause(step);
    report_.tally.waitedMilliseconds += step;
    report_.tally.gearWaitMilliseconds += step;
    milliseconds -= step;
  }
  return CheckCancel();
}

// The first stop wins, here and in Unverified: a message that comes after a cancel or a failure is
// dropped.
void Session::Refuse(std::wstring message) {
  if (Stopped()) return;
  report_.end = WorkEnd::kRefused;
  report_.message = std::move(message);
}

void Session::Unverified(std::wstring message) {
  if (Stopped()) return;
  report_.end = WorkEnd::kUnverified;
  report_.message = std::move(message);
}

void Session::Tell(WorkPhase phase, unsigned done, unsigned total, std::optional<AddressedGear> addressed) const {
  if (control_.progress) control_.progress({phase, done, total, addressed});
}

bool Session::SetSearchAddress(std::uint32_t address) {
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    const std::uint8_t byte = SearchAddressByte(address, index);
    if (searchBytes_[index] == byte) continue;
    if (!Send(MakeSpecialFrame(SearchAddressCommand(index), byte))) return false;
    // Noted only after the frame went out, so a stop halfway leaves the record true for the bytes
    // already sent. Going from 0x123456 to 0x1234FF sends just the last byte.
    searchBytes_[index] = byte;
  }
  return true;
}

std::optional<bool> Session::Compare(std::uint32_t address, bool* collided) {
  if (!SetSearchAddress(address)) return std::nullopt;
  const auto result = Send(MakeSpecialFrame(kSpecialCompare));
  if (!result) return std::nullopt;
  if (collided) *collided = result->outcome == FrameOutcome::kCollided;
  return result->Yes();
}

bool Session::InitialiseAndRandomise(std::uint8_t argument) {
  Tell(WorkPhase::kInitialising, 0, 1);
  if (!SendTwice(MakeSpecialFrame(kSpecialInitialise, argument))) return false;
  // Gear may reset their search address when initialised; send it anew.
  ForgetSearchAddress();
  if (!SendTwice(MakeSpecialFrame(kSpecialRandomise))) return false;
  if (!Wait(kRandomiseTime)) return false;
  Tell(WorkPhase::kInitialising, 1, 1);
  return true;
}

void Session::Terminate() {
  // Sent even when stopped: a cancelled or failed run must not leave gear
  // answering COMPARE. A failure here changes nothing already reported.
  const FrameResult result = SendFrame(bus_, MakeSpecialFrame(kSpecialTerminate), &report_.tally);
  // A failure after an earlier stop is left out, so a cancelled run stays reported as cancelled.
  if (result.outcome == FrameOutcome::kTransferFailed && !Stopped()) Judge(result);
}

RandomAddressSearch::RandomAddressSearch(Session& session) : session_(session) {}

// None means either that the search is exhausted or that the session stopped; a caller tells them
// apart by asking the session's Stopped().
std::optional<RandomAddressSearch::Found> RandomAddressSearch::Next() {
  for (;;) {
    const SearchStep step = strategy_.Next(session_.SearchBytes());
    switch (step.kind) {
      case SearchStep::Kind::kExhausted: return std::nullopt;
      case SearchStep::Kind::kFound:
        // PROGRAM SHORT ADDRESS and WITHDRAW reach the gear whose random
        // address is the search address; the last COMPARE may have been
        // elsewhere.
        if (!session_.SetSearchAddress(step.address)) return std::nullopt;
        return Found{step.address, step.collided};
      case SearchStep::Kind::kCompare: {
        bool collided = false;
        const auto yes = session_.Compare(step.address, &collided);
        if (!yes) {
          // The strategy is waiting for an answer to this COMPARE that will not come, so the step
          // is given up rather than answered with a guess.
          strategy_.Abandon();
          return std::nullopt;
        }
        // A collision still means that gear answered, so it must not be read as NO: the search
        // would pass over them.
        strategy_.Answer(!*yes ? CompareAnswer::kNo : collided ? CompareAnswer::kCollided : CompareAnswer::kYes);
        break;
      }
    }
  }
}

void RandomAddressSearch::Restart(std::uint32_t from, std::optional<std::uint32_t> yesAt) {
  strategy_.Restart(from, yesAt);
  // A gear that missed a search address byte holds another: send all anew.
  session_.ForgetSearchAddress();
}

namespace {
// A gear lists at most this many device types (QUERY NEXT DEVICE TYPE).
inline constexpr unsigned kMaxDeviceTypes = 16;
inline constexpr unsigned kGroupsPerByte = 8;
}  // namespace

std::optional<std::uint8_t> CleanAnswer(const std::optional<FrameResult>& result) {
  if (!result || result->outcome != FrameOutcome::kAnswer) return std::nullopt;
  return result->answer;
}

bool ReachesOneGear(Session& session, std::uint8_t shortAddress) {
  // Checked before any frame goes out, so a bad address never reaches the bus.
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return false;
  }
  const auto presence = AskPresence(session, shortAddress);
  if (!presence) return false;
  if (*presence == Presence::kNone) {
    session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    return false;
  }
  if (*presence == Presence::kSeveral) {
    session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    return false;
  }
  return true;
}

std::optional<std::uint8_t> AskClean(Session& session, DaliFrame frame, const char** why) {
  *why = kUnreadNoAnswer;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Send(frame);
    if (!answer) {
      *why = kUnreadStopped;
      return std::nullopt;
    }
    if (answer->outcome == FrameOutcome::kAnswer) return answer->answer;
    // A garbled answer outweighs silence: once one came, later silent asks leave this reason in
    // place.
    if (answer->outcome == FrameOutcome::kCollided) *why = kUnreadGarbled;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress, const char** why) {
  const auto low = AskClean(session, MakeQueryFrame(shortAddress, kQueryGroups0To7), why);
  if (!low) return std::nullopt;
  const auto high = AskClean(session, MakeQueryFrame(shortAddress, kQueryGroups8To15), why);
  if (!high) return std::nullopt;
  // Low 0x05 and high 0x01 give 0x0105: groups 0, 2 and 8.
  return static_cast<std::uint16_t>(*high << kGroupsPerByte | *low);
}
std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress) {
  const char* why = nullptr;
  return ReadGroups(session, shortAddress, &why);
}

// Each pass starts with QUERY DEVICE TYPE. An answer other than the mask is the gear's one type;
// the mask means there is a list to walk.
std::optional<std::vector<std::uint8_t>> ReadDeviceTypes(Session& session, DaliAddressByte address, const char** why) {
  for (unsigned pass = 0; pass < work::kAsks; ++pass) {
    const auto first = AskClean(session, MakeCommandFrame(address, kQueryDeviceType), why);
    if (!first) return std::nullopt;
    if (*first != kDaliMask) return std::vector<std::uint8_t>{*first};
    std::vector<std::uint8_t> types;
    bool whole = false;
    for (unsigned i = 0; i < kMaxDeviceTypes; ++i) {
      // Sent once and not through AskClean: after a lost answer, a repeat would give the next type
      // and leave a gap in the list.
      const auto next = session.Send(MakeCommandFrame(address, kQueryNextDeviceType));
      if (!next) return std::nullopt;
      if (next->outcome != FrameOutcome::kAnswer) {
        *why = next->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
        break;
      }
      if (next->answer == kNoMoreDeviceTypes) {
        // Only the end mark makes the list whole. A list broken off by a lost answer is thrown
        // away, and the next pass collects anew.
        whole = true;
        break;
      }
      types.push_back(next->answer);
    }
    if (whole) return types;
  }
  return std::nullopt;
}
// An empty list also stands for a failed read here; callers that must tell the two apart use the
// form with `why`.
std::vector<std::uint8_t> ReadDeviceTypes(Session& session, DaliAddressByte address) {
  const char* why = nullptr;
  return ReadDeviceTypes(session, address, &why).value_or(std::vector<std::uint8_t>{});
}


}  // namespace quendal::work
