// Addressing gear by their random addresses, and checking and repairing
// short addresses.
#include <algorithm>
#include <array>
#include <cstdio>

#include "commissioning.h"
#include "work_session.h"

namespace quendal {

namespace {

using work::RandomAddressSearch;
using work::Session;

inline constexpr unsigned kShortAddresses = kLastShortAddress + 1;
// Gear that keep picking the same random address are given up after this
// many rounds of telling them apart (they report as unrepaired).
inline constexpr unsigned kSeparationRounds = 4;
// Gear leave their initialisation state 15 minutes after INITIALISE; a run
// that lasts longer than this renews it.
inline constexpr unsigned long long kInitialisationRenewal = 12ull * 60 * 1000;

using AddressSet = std::array<bool, kShortAddresses>;

std::wstring Hex24(std::uint32_t address) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"0x%06X", static_cast<unsigned>(address));
  return text;
}

std::wstring Number(unsigned value) { return std::to_wstring(value); }

// The short addresses still free for the work, lowest first.
class FreeAddresses {
 public:
  FreeAddresses(const AddressSet& taken, std::uint8_t first, std::uint8_t last) {
    for (unsigned address = first; address <= last; ++address) {
      if (!taken[address]) free_.push_back(static_cast<std::uint8_t>(address));
    }
  }
  std::optional<std::uint8_t> Take() {
    if (next_ >= free_.size()) return std::nullopt;
    return free_[next_++];
  }
  bool Empty() const { return next_ >= free_.size(); }

 private:
  std::vector<std::uint8_t> free_;
  std::size_t next_ = 0;
};

// Asks every short address whether gear answers there.
struct Presence {
  AddressSet single{};
  AddressSet several{};
  AddressSet Taken() const {
    AddressSet taken{};
    for (unsigned a = 0; a < kShortAddresses; ++a) taken[a] = single[a] || several[a];
    return taken;
  }
};

std::optional<Presence> AskEveryAddress(Session& session) {
  Presence presence;
  for (unsigned address = 0; address < kShortAddresses; ++address) {
    const auto result = session.Query(address, kQueryControlGearPresent);
    if (!result) return std::nullopt;
    presence.single[address] = result->outcome == FrameOutcome::kAnswer;
    presence.several[address] = result->outcome == FrameOutcome::kCollided;
    session.Tell(WorkPhase::kScanning, address + 1, kShortAddresses);
  }
  return presence;
}

// PROGRAM SHORT ADDRESS to the gear at the search address, then VERIFY
// SHORT ADDRESS: the answer tells whether one gear, several or none took it.
std::optional<FrameOutcome> ProgramAndVerify(Session& session, std::uint8_t shortAddress) {
  if (!session.Send(MakeSpecialFrame(kSpecialProgramShortAddress, ShortAddressArgument(shortAddress)))) {
    return std::nullopt;
  }
  const auto verified =
      session.SendToFinish(MakeSpecialFrame(kSpecialVerifyShortAddress, ShortAddressArgument(shortAddress)));
  if (!verified) return std::nullopt;
  return verified->outcome;
}

bool Withdraw(Session& session) { return session.Send(MakeSpecialFrame(kSpecialWithdraw)).has_value(); }

// Gear that share the short address `shared` (from a duplicate, or from
// sharing a random address when they were programmed) are initialised by
// that address alone, randomise anew and are found one by one: the first
// keeps the address, each other one gets a free one. Gear left over when no
// address is free lose the shared one, so it answers alone, and are listed.
struct Separation {
  std::vector<AddressedGear> gear;
  std::vector<std::uint32_t> leftWithoutAddress;
  bool resolved = false;
  std::vector<std::uint8_t> stillShared;  // when not resolved: the addresses gear still share
};

std::optional<Separation> Separate(Session& session, std::uint8_t shared, FreeAddresses& free) {
  Separation separation;
  session.Tell(WorkPhase::kSeparating, 0, 0);
  std::vector<std::uint8_t> pending{shared};
  for (unsigned round = 0; round < kSeparationRounds && !pending.empty(); ++round) {
    const std::uint8_t address = pending.back();
    pending.pop_back();
    if (!session.InitialiseAndRandomise(ShortAddressArgument(address))) return std::nullopt;
    RandomAddressSearch search(session);
    bool kept = false;
    while (auto found = search.Next()) {
      if (found->collided) {
        // They picked the same random address again: they move together to
        // a free address, which a later round takes apart.
        const std::optional<std::uint8_t> moved = free.Take();
        if (!session.Send(MakeSpecialFrame(kSpecialProgramShortAddress,
                                           moved ? ShortAddressArgument(*moved) : kDaliMask))) {
          return std::nullopt;
        }
        if (moved) {
          pending.push_back(*moved);
        } else {
          separation.leftWithoutAddress.push_back(found->randomAddress);
        }
      } else if (const std::optional<std::uint8_t> given = kept ? free.Take() : std::optional<std::uint8_t>(address)) {
        if (!ProgramAndVerify(session, *given)) return std::nullopt;
        separation.gear.push_back({found->randomAddress, *given});
        kept = true;
      } else {
        if (!session.Send(MakeSpecialFrame(kSpecialProgramShortAddress, kDaliMask))) return std::nullopt;
        separation.leftWithoutAddress.push_back(found->randomAddress);
      }
      if (!Withdraw(session)) return std::nullopt;
      session.Tell(WorkPhase::kSeparating, static_cast<unsigned>(separation.gear.size()), 0);
    }
    if (session.Stopped()) return std::nullopt;
    session.Terminate();
  }
  separation.resolved = pending.empty();
  separation.stillShared = pending;
  return separation;
}

std::wstring DescribeSeparated(const Separation& separation, const std::wstring& cause) {
  std::wstring what = Number(static_cast<unsigned>(separation.gear.size() + separation.leftWithoutAddress.size())) +
                      L" gear " + cause;
  if (!separation.leftWithoutAddress.empty()) {
    what += L"; " + Number(static_cast<unsigned>(separation.leftWithoutAddress.size())) +
            L" left without a short address, none being free";
  }
  if (!separation.resolved) what += L"; some kept picking the same random address and still share it";
  return what;
}

}  // namespace

AddressingResult AddressGear(const DaliBusAddress& bus, const AddressingRequest& request, const WorkControl& control) {
  AddressingResult result;
  Session session(bus, control, result);
  if (request.firstAddress > request.lastAddress || request.lastAddress > kLastShortAddress) {
    session.Refuse(L"the short addresses to give must run from a lower to a higher one within 0 to 63 (asked: " +
                   Number(request.firstAddress) + L" to " + Number(request.lastAddress) + L")");
    return result;
  }
  const bool everyGear = request.scope == AddressingScope::kEveryGear;

  AddressSet taken{};
  if (!everyGear) {
    const auto presence = AskEveryAddress(session);
    if (!presence) {
      session.Terminate();
      return result;
    }
    taken = presence->Taken();
    for (unsigned a = 0; a < kShortAddresses; ++a) {
      if (taken[a]) result.alreadyInUse.push_back(static_cast<std::uint8_t>(a));
    }
  } else if (!request.dryRun) {
    // Every short address deleted: DTR0 = MASK, SET SHORT ADDRESS to all.
    session.Tell(WorkPhase::kClearing, 0, 1);
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kDaliMask)) ||
        !session.SendTwice(MakeBroadcastCommandFrame(kCommandSetShortAddress))) {
      session.Terminate();
      return result;
    }
    session.Tell(WorkPhase::kClearing, 1, 1);
  }
  FreeAddresses free(taken, request.firstAddress, request.lastAddress);

  const std::uint8_t initialise = everyGear ? kInitialiseAllGear : kInitialiseGearWithoutShortAddress;
  unsigned long long initialisedAt = result.tally.waitedMilliseconds;
  if (!session.InitialiseAndRandomise(initialise)) {
    session.Terminate();
    return result;
  }

  std::vector<std::uint8_t> clashes;
  RandomAddressSearch search(session);
  while (auto found = search.Next()) {
    const std::optional<std::uint8_t> given = free.Take();
    std::optional<AddressedGear> programmed;
    if (!given) {
      result.unaddressed.push_back(found->randomAddress);
    } else if (request.dryRun) {
      result.addressed.push_back({found->randomAddress, *given});
    } else {
      const auto outcome = ProgramAndVerify(session, *given);
      if (!outcome) break;
      programmed = AddressedGear{found->randomAddress, *given};
      result.addressed.push_back(*programmed);
      if (found->collided || *outcome == FrameOutcome::kCollided) clashes.push_back(*given);
    }
    const auto foundSoFar = static_cast<unsigned>(result.addressed.size() + result.unaddressed.size());
    if (!Withdraw(session)) {
      if (programmed) session.Tell(WorkPhase::kSearching, foundSoFar, 0, programmed);
      break;
    }
    session.Tell(WorkPhase::kSearching, foundSoFar, 0, programmed);
    // Renew the initialisation before it runs out; only gear without a
    // short address answer it, so the withdrawn (now addressed) stay out.
    if (!request.dryRun && result.unaddressed.empty() &&
        result.tally.waitedMilliseconds - initialisedAt > kInitialisationRenewal) {
      if (!session.SendTwice(MakeSpecialFrame(kSpecialInitialise, kInitialiseGearWithoutShortAddress))) break;
      session.ForgetSearchAddress();
      initialisedAt = result.tally.waitedMilliseconds;
    }
  }
  session.Terminate();
  if (session.Stopped()) {
    if (session.Cancelled()) {
      result.message = L"cancelled after " + Number(static_cast<unsigned>(result.addressed.size())) +
                       L" gear were addressed";
    }
    return result;
  }
  if (request.dryRun) return result;

  // Every new address must answer alone; one that collides holds gear that
  // picked the same random address.
  for (std::size_t i = 0; i < result.addressed.size(); ++i) {
    const std::uint8_t address = result.addressed[i].shortAddress;
    const auto answer = session.Query(address, kQueryControlGearPresent);
    if (!answer) break;
    if (answer->outcome == FrameOutcome::kCollided &&
        std::find(clashes.begin(), clashes.end(), address) == clashes.end()) {
      clashes.push_back(address);
    }
    if (answer->outcome == FrameOutcome::kNoAnswer) {
      session.Unverified(L"the gear given short address " + Number(address) + L" does not answer there");
    }
    session.Tell(WorkPhase::kVerifying, static_cast<unsigned>(i + 1), static_cast<unsigned>(result.addressed.size()));
  }

  for (const std::uint8_t shared : clashes) {
    if (session.Stopped()) break;
    const auto first = std::find_if(result.addressed.begin(), result.addressed.end(),
                                    [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    const std::uint32_t random = first == result.addressed.end() ? 0 : first->randomAddress;
    const auto separation = Separate(session, shared, free);
    if (!separation) break;
    std::erase_if(result.addressed, [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation->gear) {
      result.addressed.push_back(gear);
      given.push_back(gear.shortAddress);
    }
    for (std::uint32_t left : separation->leftWithoutAddress) result.unaddressed.push_back(left);
    result.repairs.push_back({DescribeSeparated(*separation, L"had picked random address " + Hex24(random)), given});
  }
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled()) result.message = L"cancelled while telling apart gear that shared a random address";
  }
  return result;
}

CheckResult CheckAddresses(const DaliBusAddress& bus, bool repair, const WorkControl& control) {
  CheckResult result;
  Session session(bus, control, result);
  const auto presence = AskEveryAddress(session);
  if (!presence) {
    if (session.Cancelled()) result.message = L"cancelled while asking the short addresses";
    return result;
  }
  for (unsigned a = 0; a < kShortAddresses; ++a) {
    if (presence->single[a]) result.present.push_back(static_cast<std::uint8_t>(a));
    if (presence->several[a]) result.duplicates.push_back(static_cast<std::uint8_t>(a));
  }
  const auto unaddressed = session.Send(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryControlGearPresent));
  if (!unaddressed) return result;
  result.unaddressedGearPresent = unaddressed->Yes();
  if (!repair || result.duplicates.empty()) return result;

  FreeAddresses free(presence->Taken(), kFirstShortAddress, kLastShortAddress);
  for (const std::uint8_t shared : result.duplicates) {
    const auto separation = Separate(session, shared, free);
    if (!separation) break;
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation->gear) given.push_back(gear.shortAddress);
    result.repairs.push_back(
        {DescribeSeparated(*separation, L"shared short address " + Number(shared)), given});
    for (std::uint8_t still : separation->stillShared) result.unrepaired.push_back(still);
  }
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled()) result.message = L"cancelled while repairing duplicate short addresses";
  }
  return result;
}

}  // namespace quendal
