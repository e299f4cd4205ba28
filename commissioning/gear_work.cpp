// Work on single gear: identify, move and swap short addresses, change
// groups; and the inventory of a bus.
#include <algorithm>
#include <bit>
#include <cstdio>

#include "commissioning.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;

namespace {

using work::Session;

inline constexpr unsigned kShortAddresses = kLastShortAddress + 1;
inline constexpr unsigned kMillisecondsPerSecond = 1000;
// IDENTIFY DEVICE lasts 10 s in the gear; it is sent again before it ends.
inline constexpr unsigned kIdentifyRepeat = 9 * kMillisecondsPerSecond;
// A blink: this long at the maximum level, then as long at the minimum.
inline constexpr unsigned kBlinkHalfPeriod = 500;
inline constexpr unsigned kGroupsPerByte = 8;
// Group changes the read-back does not show are sent again, up to this
// many times in all.
inline constexpr unsigned kGroupChangeAttempts = 2;


// The gear at a short address answers alone, or the work is refused.
bool OneGearAt(Session& session, std::uint8_t shortAddress) {
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return false;
  }
  const auto present = session.Ask(MakeQueryFrame(shortAddress, kQueryControlGearPresent));
  if (!present) return false;
  if (present->outcome == FrameOutcome::kNoAnswer) {
    session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    return false;
  }
  if (present->outcome == FrameOutcome::kCollided) {
    session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    return false;
  }
  return true;
}

// None answers at the address: true; some: false; none when stopped. A NO
// is asked again, as a lost answer would make a taken address look free.
std::optional<bool> Free(Session& session, std::uint8_t shortAddress) {
  const auto present = session.Ask(MakeQueryFrame(shortAddress, kQueryControlGearPresent));
  if (!present) return std::nullopt;
  return present->outcome == FrameOutcome::kNoAnswer;
}

// Where a gear is after a change of its short address, as far as asking
// showed: none when SET SHORT ADDRESS went out but the asking failed or
// showed neither address alone.
struct AddressChange {
  bool verified = false;
  std::optional<std::uint8_t> at;
};

// DTR0 = the new address, SET SHORT ADDRESS twice to the old one, then both
// asked: the new must answer, the old must not. Once SET SHORT ADDRESS went
// out, both are asked even after a cancel, so the gear's address is known.
AddressChange ChangeShortAddress(Session& session, std::uint8_t from, std::uint8_t to) {
  AddressChange change{false, from};
  session.Tell(WorkPhase::kMoving, 0, 1);
  if (!session.Send(MakeSpecialFrame(kSpecialDtr0, ShortAddressArgument(to)))) return change;
  if (!session.SendTwice(MakeShortCommandFrame(from, kCommandSetShortAddress))) return change;
  change.at = std::nullopt;
  const auto atNew = session.Ask(MakeQueryFrame(to, kQueryControlGearPresent), /*finishing=*/true);
  if (!atNew) return change;
  const auto atOld = session.Ask(MakeQueryFrame(from, kQueryControlGearPresent), /*finishing=*/true);
  if (!atOld) return change;
  const bool newAlone = atNew->outcome == FrameOutcome::kAnswer;
  const bool oldFree = atOld->outcome == FrameOutcome::kNoAnswer;
  if (newAlone && oldFree) {
    change = {true, to};
    session.Tell(WorkPhase::kMoving, 1, 1);
    return change;
  }
  if (atNew->outcome == FrameOutcome::kNoAnswer && atOld->outcome == FrameOutcome::kAnswer) change.at = from;
  session.Unverified(L"the gear at short address " + Number(from) + L" did not move to " + Number(to) +
                     L" (asked afterwards: " + Number(to) + (newAlone ? L" answers, " : L" does not answer alone, ") +
                     Number(from) + (oldFree ? L" is free)" : L" still answers)"));
  return change;
}

// "the gear from 3 is at 62" for a swap's message.
std::wstring WhereIs(std::uint8_t was, const std::optional<std::uint8_t>& now, std::optional<std::uint8_t> parking) {
  const std::wstring gear = L"the gear from " + Number(was);
  if (!now) return gear + L" is at an address not known (read the installation)";
  if (*now == was) return gear + L" is still at " + Number(was);
  return gear + L" is at " + Number(*now) + (*now == parking ? L" (parked)" : L"");
}

// A level to come back to: DAPC with the level read before (OFF for 0).
DaliFrame RestoreFrame(std::uint8_t shortAddress, std::uint8_t level) {
  if (level == 0) return MakeShortCommandFrame(shortAddress, kCommandOff);
  return MakeLevelFrame(MakeAddressByte(AddressingMode::Short, shortAddress), level);
}

}  // namespace

const wchar_t* PhaseName(WorkPhase phase) {
  switch (phase) {
    case WorkPhase::kScanning: return L"asking short addresses";
    case WorkPhase::kClearing: return L"deleting short addresses";
    case WorkPhase::kInitialising: return L"initialising";
    case WorkPhase::kSearching: return L"searching";
    case WorkPhase::kSeparating: return L"telling apart gear that share an address";
    case WorkPhase::kVerifying: return L"verifying";
    case WorkPhase::kIdentifying: return L"identifying";
    case WorkPhase::kMoving: return L"moving";
    case WorkPhase::kGrouping: return L"changing groups";
    case WorkPhase::kReading: return L"reading gear";
    case WorkPhase::kConfiguring: return L"writing settings";
    case WorkPhase::kTesting: return L"testing";
    case WorkPhase::kCharging: return L"waiting for batteries to recharge";
  }
  return L"working";
}

std::vector<std::wstring> DescribeGearStatus(std::uint8_t status) {
  static const struct {
    std::uint8_t bit;
    const wchar_t* words;
  } kBits[] = {
      {kGearStatusFailure, L"control gear failure"},   {kGearStatusLampFailure, L"lamp failure"},
      {kGearStatusLampOn, L"lamp on"},                 {kGearStatusLimitError, L"limit error"},
      {kGearStatusFadeRunning, L"fade running"},       {kGearStatusResetState, L"reset state"},
      {kGearStatusMissingShortAddress, L"missing short address"}, {kGearStatusPowerCycle, L"power cycle"},
  };
  std::vector<std::wstring> words;
  for (const auto& bit : kBits) {
    if (status & bit.bit) words.emplace_back(bit.words);
  }
  return words;
}

std::wstring DescribeVersion(std::uint8_t version) {
  return Number(version >> kVersionMinorBits) + L"." + Number(version & kVersionMinorMask);
}

IdentifyResult IdentifyGear(const DaliBusAddress& bus, std::uint8_t shortAddress, unsigned seconds,
                            const WorkControl& control) {
  IdentifyResult result;
  Session session(bus, control, result);
  if (!OneGearAt(session, shortAddress)) return result;
  const std::optional<std::uint8_t> level = work::CleanAnswer(session.Query(shortAddress, kQueryActualLevel));
  const std::optional<std::uint8_t> version = work::CleanAnswer(session.Query(shortAddress, kQueryVersionNumber));
  if (session.Stopped()) return result;
  const unsigned total = seconds * kMillisecondsPerSecond;
  result.usedIdentifyDevice = version && *version >= kFirstVersionWithIdentify;
  unsigned done = 0;
  if (result.usedIdentifyDevice) {
    while (done < total) {
      if (!session.SendTwice(MakeShortCommandFrame(shortAddress, kCommandIdentifyDevice))) break;
      const unsigned wait = std::min(kIdentifyRepeat, total - done);
      if (!session.Wait(wait)) break;
      done += wait;
      session.Tell(WorkPhase::kIdentifying, done / kMillisecondsPerSecond, seconds);
    }
  } else {
    bool atMax = true;
    while (done < total) {
      if (!session.Send(MakeShortCommandFrame(shortAddress, atMax ? kCommandRecallMaxLevel : kCommandRecallMinLevel))) {
        break;
      }
      atMax = !atMax;
      const unsigned wait = std::min(kBlinkHalfPeriod, total - done);
      if (!session.Wait(wait)) break;
      done += wait;
      session.Tell(WorkPhase::kIdentifying, done / kMillisecondsPerSecond, seconds);
    }
  }
  // Back to the level it had, also after a cancel: that also ends the
  // gear's own identification before its 10 s are over. A gear that answered
  // MASK could not tell its level, so it is left as it is.
  const bool levelKnown = level && *level != kDaliMask;
  if (levelKnown && result.end != WorkEnd::kLinkFailed) {
    const FrameResult restored = SendFrame(bus, RestoreFrame(shortAddress, *level), &result.tally);
    if (restored.outcome == FrameOutcome::kTransferFailed && result.end == WorkEnd::kDone) {
      result.end = WorkEnd::kLinkFailed;
      result.status = restored.status;
      result.message = L"the gear's level could not be restored: " + DescribeFrameResult(restored);
    }
  }
  if (session.Cancelled()) {
    result.message = levelKnown ? L"cancelled; the gear's level was restored"
                                : L"cancelled; the gear could not tell its level, so it was left as it is";
  }
  return result;
}

WorkReport MoveGear(const DaliBusAddress& bus, std::uint8_t from, std::uint8_t to, const WorkControl& control) {
  WorkReport result;
  Session session(bus, control, result);
  if (to > kLastShortAddress) {
    session.Refuse(L"short address " + Number(to) + L" is out of range (0 to 63)");
    return result;
  }
  if (from == to) {
    session.Refuse(L"the gear is at short address " + Number(to) + L" already");
    return result;
  }
  if (!OneGearAt(session, from)) return result;
  const auto free = Free(session, to);
  if (!free) return result;
  if (!*free) {
    session.Refuse(L"short address " + Number(to) + L" is taken; use swap to exchange the two");
    return result;
  }
  ChangeShortAddress(session, from, to);
  return result;
}

SwapResult SwapGear(const DaliBusAddress& bus, std::uint8_t first, std::uint8_t second, const WorkControl& control) {
  SwapResult result;
  Session session(bus, control, result);
  if (first == second) {
    session.Refuse(L"a gear cannot swap with itself (both short addresses are " + Number(first) + L")");
    return result;
  }
  if (!OneGearAt(session, first) || !OneGearAt(session, second)) return result;
  // A free address to park the first gear on while the second moves.
  std::optional<std::uint8_t> parking;
  for (int address = kLastShortAddress; address >= 0 && !parking; --address) {
    if (address == first || address == second) continue;
    const auto free = Free(session, static_cast<std::uint8_t>(address));
    if (!free) return result;
    if (*free) parking = static_cast<std::uint8_t>(address);
  }
  if (!parking) {
    session.Refuse(L"every short address is taken, so there is none to park a gear on while swapping");
    return result;
  }
  result.firstGearAt = first;
  result.secondGearAt = second;
  // Each move only while the one before it was verified and nothing stopped the work.
  const AddressChange parked = ChangeShortAddress(session, first, *parking);
  result.firstGearAt = parked.at;
  if (parked.verified && !session.Stopped()) {
    const AddressChange moved = ChangeShortAddress(session, second, first);
    result.secondGearAt = moved.at;
    if (moved.verified && !session.Stopped()) result.firstGearAt = ChangeShortAddress(session, *parking, second).at;
  }
  if (result.end != WorkEnd::kDone) {
    const std::wstring where = WhereIs(first, result.firstGearAt, parking) + L", " +
                               WhereIs(second, result.secondGearAt, parking);
    result.message = session.Cancelled() ? L"cancelled before the swap was done: " + where
                                         : result.message + L"; " + where;
  }
  return result;
}

GroupResult ChangeGroups(const DaliBusAddress& bus, std::uint8_t shortAddress, const GroupChange& change,
                         const WorkControl& control) {
  GroupResult result;
  Session session(bus, control, result);
  if (change.add & change.remove) {
    session.Refuse(L"a group cannot be added and removed at once");
    return result;
  }
  if (!OneGearAt(session, shortAddress)) return result;
  unsigned done = 0;
  const unsigned total = static_cast<unsigned>(std::popcount(change.add) + std::popcount(change.remove));
  // The changes asked for, then the groups read back (each query asked again
  // when its answer is lost); a change the gear did not take is sent once
  // more.
  GroupChange pending = change;
  std::optional<std::uint16_t> groups;
  for (unsigned attempt = 0; attempt < kGroupChangeAttempts; ++attempt) {
    for (unsigned group = 0; group < kGroupCount; ++group) {
      const std::uint16_t bit = static_cast<std::uint16_t>(1u << group);
      if (!(pending.add & bit) && !(pending.remove & bit)) continue;
      const std::uint8_t opcode =
          static_cast<std::uint8_t>(((pending.add & bit) ? kCommandAddToGroup : kCommandRemoveFromGroup) + group);
      if (!session.SendTwice(MakeShortCommandFrame(shortAddress, opcode))) return result;
      if (attempt == 0) session.Tell(WorkPhase::kGrouping, ++done, total);
    }
    const auto low = work::CleanAnswer(session.Ask(MakeQueryFrame(shortAddress, kQueryGroups0To7)));
    const auto high = work::CleanAnswer(session.Ask(MakeQueryFrame(shortAddress, kQueryGroups8To15)));
    if (session.Stopped()) return result;
    if (!low || !high) {
      groups.reset();
      break;
    }
    groups = static_cast<std::uint16_t>(*high << kGroupsPerByte | *low);
    pending.add = static_cast<std::uint16_t>(change.add & ~*groups);
    pending.remove = static_cast<std::uint16_t>(change.remove & *groups);
    if (!pending.add && !pending.remove) break;
  }
  if (!groups) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not tell its groups");
    return result;
  }
  result.groups = *groups;
  result.verified = (result.groups & change.add) == change.add && (result.groups & change.remove) == 0;
  if (!result.verified) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) +
                       L" does not show every group change when asked");
  }
  return result;
}

UnreadFields UnreadOf(const GearRecord& record) {
  UnreadFields unread;
  NoteUnread(unread, "status", record.status);
  NoteUnread(unread, "deviceTypes", record.deviceTypes);
  NoteUnread(unread, "version", record.version);
  NoteUnread(unread, "actualLevel", record.actualLevel);
  NoteUnread(unread, "minLevel", record.minLevel);
  NoteUnread(unread, "maxLevel", record.maxLevel);
  NoteUnread(unread, "powerOnLevel", record.powerOnLevel);
  NoteUnread(unread, "systemFailureLevel", record.systemFailureLevel);
  NoteUnread(unread, "groups", record.groups);
  NoteUnread(unread, "randomAddress", record.randomAddress);
  std::erase_if(unread, [](const Unread& one) { return one.why == kUnreadNotAsked; });
  return unread;
}

InventoryResult TakeInventory(const DaliBusAddress& bus, InventoryDepth depth, const WorkControl& control) {
  InventoryResult result;
  Session session(bus, control, result);
  for (unsigned address = 0; address < kShortAddresses; ++address) {
    const auto present = work::AskPresence(session, address);
    if (!present) return result;
    if (*present != work::Presence::kNone) {
      GearRecord record;
      record.shortAddress = static_cast<std::uint8_t>(address);
      record.duplicate = *present == work::Presence::kSeveral;
      result.gear.push_back(record);
    }
    session.Tell(WorkPhase::kScanning, address + 1, kShortAddresses);
  }
  const auto unaddressed = session.Ask(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryControlGearPresent));
  if (!unaddressed) return result;
  result.unaddressedGearPresent = unaddressed->Yes();
  if (depth == InventoryDepth::kQuick) return result;

  unsigned done = 0;
  for (GearRecord& gear : result.gear) {
    session.Tell(WorkPhase::kReading, done++, static_cast<unsigned>(result.gear.size()));
    if (gear.duplicate) continue;
    const std::uint8_t a = gear.shortAddress;
    // Each value asked again while its answer is lost or garbled; one still
    // not read is named, never left to read as "none".
    const char* why = nullptr;
    auto read = [&](std::uint8_t query) {
      return work::ReadingOf(work::AskClean(session, MakeQueryFrame(a, query), &why), why);
    };
    gear.status = read(kQueryStatus);
    gear.deviceTypes = work::ReadingOf(work::ReadDeviceTypes(session, MakeAddressByte(AddressingMode::Short, a), &why), why);
    gear.version = read(kQueryVersionNumber);
    gear.actualLevel = read(kQueryActualLevel);
    gear.minLevel = read(kQueryMinLevel);
    gear.maxLevel = read(kQueryMaxLevel);
    gear.powerOnLevel = read(kQueryPowerOnLevel);
    gear.systemFailureLevel = read(kQuerySystemFailureLevel);
    gear.groups = work::ReadingOf(work::ReadGroups(session, a, &why), why);
    const auto randomH = work::AskClean(session, MakeQueryFrame(a, kQueryRandomAddressH), &why);
    const auto randomM = randomH ? work::AskClean(session, MakeQueryFrame(a, kQueryRandomAddressM), &why) : std::nullopt;
    const auto randomL = randomM ? work::AskClean(session, MakeQueryFrame(a, kQueryRandomAddressL), &why) : std::nullopt;
    gear.randomAddress = work::ReadingOf(
        randomL ? std::optional<std::uint32_t>(std::uint32_t{*randomH} << (2 * kBitsPerByte) |
                                               std::uint32_t{*randomM} << kBitsPerByte | *randomL)
                : std::nullopt,
        why);
    if (session.Stopped()) break;
  }
  session.Tell(WorkPhase::kReading, done, static_cast<unsigned>(result.gear.size()));
  if (session.Cancelled()) result.message = L"cancelled; the gear listed so far are shown";
  return result;
}

}  // namespace quendal
