// Addressing gear by their random addresses, and checking and repairing
// short addresses.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "commissioning.h"
#include "work_session.h"

namespace quendal {

namespace {

using work::RandomAddressSearch;
using work::Session;
using work::kAsks;

inline constexpr unsigned kShortAddresses = kLastShortAddress + 1;
// Gear that keep picking the same random address are given up after this
// many rounds of telling them apart (they report as unrepaired).
inline constexpr unsigned kSeparationRounds = 4;
// A PROGRAM SHORT ADDRESS that no VERIFY SHORT ADDRESS answers is sent again
// this often in all.
inline constexpr unsigned kProgramAttempts = 2;
// Rounds of INITIALISE, RANDOMISE and search, while gear without a short
// address still answer.
inline constexpr unsigned kSearchRounds = 4;
// The frames a run may send: a base for the scan and the rounds, and per
// gear found more than twice what a clean bus needs (about 62).
inline constexpr unsigned kFrameBudgetBase = 400;
inline constexpr unsigned kFrameBudgetPerGear = 160;
// A suspected clash stands when this many answers of its final check are
// framing errors (a corrupted answer is seldom followed by another).
inline constexpr unsigned kGarbledForAClash = 2;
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
  // Returns the address taken last, which no gear took: it is the next given.
  void GiveBack(std::uint8_t address) {
    if (next_ > 0 && free_[next_ - 1] == address) --next_;
  }
  bool Empty() const { return next_ >= free_.size(); }
  // Whether the work gave this address already.
  bool Given(std::uint8_t address) const {
    return std::find(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(next_), address) !=
           free_.begin() + static_cast<std::ptrdiff_t>(next_);
  }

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

bool Withdraw(Session& session) { return session.Send(MakeSpecialFrame(kSpecialWithdraw)).has_value(); }

// The gear at the search address answers QUERY SHORT ADDRESS: with its
// short address, MASK when it has none; none when no gear is there (the
// search was misled by a lost answer), asked a few times.
struct Confirmation {
  bool present = false;
  bool collided = false;
  std::optional<std::uint8_t> shortAddress;  // for a clean answer that names one
};

std::optional<Confirmation> Confirm(Session& session, bool finishing = false) {
  const auto answer = session.Ask(MakeSpecialFrame(kSpecialQueryShortAddress), finishing);
  if (!answer) return std::nullopt;
  Confirmation confirmation;
  confirmation.present = answer->Yes();
  confirmation.collided = answer->outcome == FrameOutcome::kCollided;
  if (answer->outcome == FrameOutcome::kAnswer) confirmation.shortAddress = ShortAddressFromArgument(answer->answer);
  return confirmation;
}

// How a gear found by the search took (or did not take) a short address.
enum class Programmed {
  kNotSent,    // the work stopped before PROGRAM SHORT ADDRESS went out
  kVerified,   // VERIFY SHORT ADDRESS answered
  kNotTaken,   // it never answered: the gear is not known to hold the address
  kStopped,    // the work stopped after PROGRAM SHORT ADDRESS went out, before an answer
  kNoGear,     // no gear answers at the search address: the search was misled
  kHoldsGiven,  // the gear there holds an address given earlier in this run (it missed its WITHDRAW)
};

// PROGRAM SHORT ADDRESS to the gear at the search address, then VERIFY
// SHORT ADDRESS, asked again when its answer is lost; the programming is
// tried again once when no answer comes at all. `collided` tells whether
// answers to VERIFY collided (gear sharing the random address took it too).
// `confirmed`: a gear is known to answer at the search address. Otherwise
// VERIFY's answer confirms it, and when none comes QUERY SHORT ADDRESS asks
// whether a gear is there at all (kNoGear when none is: the PROGRAM reached
// nobody) and whether it holds the address after all (the answers to VERIFY
// were lost) or one `free` gave earlier (kHoldsGiven).
Programmed ProgramAndVerify(Session& session, std::uint8_t shortAddress, bool* collided, bool confirmed,
                            const FreeAddresses& free) {
  for (unsigned attempt = 0; attempt < kProgramAttempts; ++attempt) {
    if (!session.Send(MakeSpecialFrame(kSpecialProgramShortAddress, ShortAddressArgument(shortAddress)))) {
      // A failed transfer may still have reached the gear.
      if (session.Failed()) return Programmed::kStopped;
      return attempt == 0 ? Programmed::kNotSent : Programmed::kNotTaken;
    }
    const auto verified =
        session.Ask(MakeSpecialFrame(kSpecialVerifyShortAddress, ShortAddressArgument(shortAddress)), true);
    if (!verified) return Programmed::kStopped;
    if (verified->Yes()) {
      if (collided) *collided = verified->outcome == FrameOutcome::kCollided;
      return Programmed::kVerified;
    }
    if (!confirmed) {
      const auto confirmation = Confirm(session, true);
      if (!confirmation) return Programmed::kStopped;
      if (!confirmation->present) return Programmed::kNoGear;
      if (confirmation->shortAddress == shortAddress) {
        if (collided) *collided = confirmation->collided;
        return Programmed::kVerified;
      }
      if (confirmation->shortAddress && free.Given(*confirmation->shortAddress)) return Programmed::kHoldsGiven;
      confirmed = true;
    }
  }
  return Programmed::kNotTaken;
}

std::wstring NotSettledWhy(const Session& session) {
  if (session.Cancelled()) return L"the work was cancelled before the gear confirmed it";
  return L"the work stopped before the gear confirmed it";
}

// Finds the gear of one search (the gear in their initialisation state and
// not withdrawn) and gives each a short address. `keep`: the first gear
// found takes this address (separating gear that share it); the rest, and
// all without `keep`, take the lowest free one.
struct Round {
  std::vector<AddressedGear> gear;              // verified
  std::vector<std::uint32_t> leftWithoutAddress;  // no address was free
  std::vector<UnsettledAddress> unsettled;
  std::vector<std::uint8_t> clashes;  // addresses that answers showed shared
  unsigned found = 0;
};

void SearchRound(Session& session, FreeAddresses& free, std::optional<std::uint8_t> keep, bool dryRun,
                 WorkPhase phase, Round& round, unsigned alreadyFound,
                 const std::function<void(unsigned)>& limit) {
  RandomAddressSearch search(session);
  unsigned long long initialisedAt = session.Tally().waitedMilliseconds;
  // The random address of the last gear found and withdrawn in this round.
  std::optional<std::uint32_t> lastFound;
  // The search settled where no gear is: a YES was lost on the way (or
  // alike answers of several gear read as one) and a gear lies below (a
  // COMPARE said YES here). It lies above the last gear found if nothing
  // answers a COMPARE there (asked twice, as a NO may be a lost YES); else
  // anywhere from the bottom. False once stopped.
  const auto lookAgain = [&](std::uint32_t yesAt) {
    std::uint32_t from = 0;
    if (lastFound) {
      const auto below = session.Compare(*lastFound);
      const auto again = below && !*below ? session.Compare(*lastFound) : below;
      if (!again) return false;
      if (!*again) from = *lastFound + 1;
    }
    search.Restart(from, yesAt);
    return true;
  };
  while (auto found = search.Next()) {
    // QUERY SHORT ADDRESS confirms first that a gear answers at the search
    // address (none: the search was misled) and whether it holds an address,
    // where nothing else would tell: on a dry run; while separating (gear
    // not found yet hold the kept address and answer its VERIFY too); when
    // no address is left to give; and at a random address met before in
    // this round (a gear that missed its WITHDRAW). Elsewhere the answer to
    // VERIFY SHORT ADDRESS after PROGRAM tells it, a frame less per gear.
    const auto metBefore = [&](std::uint32_t random) {
      return std::any_of(round.gear.begin(), round.gear.end(),
                         [&](const AddressedGear& gear) { return gear.randomAddress == random; }) ||
             std::any_of(round.unsettled.begin(), round.unsettled.end(),
                         [&](const UnsettledAddress& open) { return open.randomAddress == random; });
    };
    std::optional<Confirmation> confirmation;
    if (dryRun || keep || free.Empty() || metBefore(found->randomAddress)) {
      confirmation = Confirm(session);
      if (!confirmation) return;
      if (!confirmation->present) {
        if (!lookAgain(found->randomAddress)) return;
        continue;
      }
      if (confirmation->shortAddress && !keep && free.Given(*confirmation->shortAddress)) {
        // A gear already holding an address answers: one given in this run
        // that missed its WITHDRAW. Withdraw it again.
        if (!Withdraw(session)) return;
        continue;
      }
    }
    ++round.found;
    limit(alreadyFound + round.found);
    const bool sharedRandom = found->collided || (confirmation && confirmation->collided);
    std::optional<std::uint8_t> given = keep && round.gear.empty() ? keep : free.Take();
    // While separating, an address from the scan is asked once more before
    // it is given: a lost answer in the scan would make a taken one look free.
    while (keep && given != keep && given) {
      const auto present = session.Ask(MakeQueryFrame(*given, kQueryControlGearPresent));
      if (!present) return;
      if (!present->Yes()) break;
      given = free.Take();
    }
    std::optional<AddressedGear> programmed;
    if (!given) {
      round.leftWithoutAddress.push_back(found->randomAddress);
    } else if (dryRun) {
      round.gear.push_back({found->randomAddress, *given});
      // Gear answering together at one random address are more than one.
      if (sharedRandom) {
        if (const auto second = free.Take()) round.gear.push_back({found->randomAddress, *second});
      }
    } else {
      bool collided = false;
      const Programmed outcome = ProgramAndVerify(session, *given, &collided, confirmation.has_value(), free);
      if (outcome == Programmed::kNoGear || outcome == Programmed::kHoldsGiven) {
        // Nothing took the address: it is given to the next gear. A gear
        // holding one given earlier is withdrawn again.
        --round.found;
        limit(alreadyFound + round.found);
        free.GiveBack(*given);
        if (session.Stopped()) return;
        if (outcome == Programmed::kNoGear ? !lookAgain(found->randomAddress) : !Withdraw(session)) return;
        continue;
      }
      switch (outcome) {
        case Programmed::kNoGear:
        case Programmed::kHoldsGiven: break;  // above
        case Programmed::kVerified:
          programmed = AddressedGear{found->randomAddress, *given};
          round.gear.push_back(*programmed);
          // While separating, the gear not found yet still hold the kept
          // address and answer its VERIFY too.
          if (sharedRandom || (collided && given != keep)) round.clashes.push_back(*given);
          break;
        case Programmed::kNotSent: return;
        case Programmed::kNotTaken:
          round.unsettled.push_back(
              {*given, found->randomAddress, L"the gear did not confirm it (no answer to VERIFY SHORT ADDRESS)"});
          break;
        case Programmed::kStopped:
          round.unsettled.push_back({*given, found->randomAddress, NotSettledWhy(session)});
          return;
      }
    }
    if (!Withdraw(session)) {
      if (programmed) session.Tell(phase, alreadyFound + round.found, 0, programmed);
      return;
    }
    lastFound = found->randomAddress;
    session.Tell(phase, alreadyFound + round.found, 0, programmed);
    // Renew the initialisation before it runs out; only gear without a
    // short address answer it, so the withdrawn (now addressed) stay out.
    if (!dryRun && !keep && session.Tally().waitedMilliseconds - initialisedAt > kInitialisationRenewal) {
      if (!session.SendTwice(MakeSpecialFrame(kSpecialInitialise, kInitialiseGearWithoutShortAddress))) return;
      session.ForgetSearchAddress();
      initialisedAt = session.Tally().waitedMilliseconds;
    }
  }
}

// Whether gear without a short address answer a broadcast QUERY MISSING
// SHORT ADDRESS (asked again when no answer comes); none when stopped.
std::optional<bool> GearWithoutAddress(Session& session) {
  const auto answer = session.Ask(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryMissingShortAddress));
  if (!answer) return std::nullopt;
  return answer->Yes();
}

// The random address of the gear at a short address, byte by byte, each
// asked until it reads clean (a suspected address: each asked kAsks times):
// the gear answering alone gives one address; a byte that never reads
// clean, only collided, or a suspected address with kGarbledForAClash
// framing errors, means more than one gear holds it.
enum class Holder { kAlone, kShared, kNone };

struct HolderCheck {
  Holder holder = Holder::kNone;
  std::uint32_t randomAddress = 0;
};

std::optional<HolderCheck> CheckHolder(Session& session, std::uint8_t shortAddress, bool suspect) {
  static constexpr std::uint8_t kQueries[kSearchAddressBytes] = {kQueryRandomAddressH, kQueryRandomAddressM,
                                                                  kQueryRandomAddressL};
  HolderCheck check;
  bool collided = false;
  unsigned garbled = 0;  // framing errors among all the answers
  bool answered = false;
  bool clean = true;
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    // A framing error followed by a clean answer was a corrupted answer;
    // gear holding different bytes garble every answer.
    // A suspected address is asked every time: gear that draw alike and
    // answer in step show a framing error now and then, a corrupted answer
    // seldom twice.
    std::optional<std::uint8_t> byte;
    bool byteGarbled = false;
    for (unsigned ask = 0; ask < kAsks && (!byte || suspect); ++ask) {
      const auto answer = session.Query(shortAddress, kQueries[index]);
      if (!answer) return std::nullopt;
      if (answer->outcome == FrameOutcome::kCollided) {
        byteGarbled = true;
        ++garbled;
      }
      if (answer->outcome == FrameOutcome::kAnswer && !byte) byte = answer->answer;
    }
    if ((!byte && byteGarbled) || garbled >= kGarbledForAClash) collided = true;
    if (byte) {
      answered = true;
      check.randomAddress |= std::uint32_t{*byte} << (kBitsPerByte * (kSearchAddressBytes - 1 - index));
    } else {
      clean = false;
    }
  }
  if (collided) {
    check.holder = Holder::kShared;
  } else if (answered && clean) {
    check.holder = Holder::kAlone;
  } else if (answered) {
    check.holder = Holder::kShared;  // some bytes never read clean
  }
  return check;
}

// Gear that share the short address `shared` are initialised by that
// address alone, randomise anew and are found one by one: the first keeps
// the address, each other one gets a free one. When they keep answering
// together (they draw the same random address every time), they are tried
// again a few rounds, then left as they are and reported.
struct Separation {
  std::vector<AddressedGear> gear;
  std::vector<std::uint32_t> leftWithoutAddress;
  std::vector<UnsettledAddress> unsettled;
  bool resolved = false;
  bool foundAgain = true;  // false: the gear holding the address never showed
};

std::optional<Separation> Separate(Session& session, std::uint8_t shared, FreeAddresses& free) {
  Separation separation;
  session.Tell(WorkPhase::kSeparating, 0, 0);
  std::optional<std::uint32_t> lastRandom;
  for (unsigned attempt = 0; attempt < kSeparationRounds; ++attempt) {
    if (!session.InitialiseAndRandomise(ShortAddressArgument(shared))) return std::nullopt;
    Round round;
    SearchRound(session, free, shared, false, WorkPhase::kSeparating, round, 0, [](unsigned) {});
    if (session.Stopped()) {
      for (auto& open : round.unsettled) separation.unsettled.push_back(open);
      for (auto& gear : round.gear) separation.gear.push_back(gear);
      return separation;
    }
    session.Terminate();
    for (const UnsettledAddress& open : round.unsettled) separation.unsettled.push_back(open);
    for (std::uint32_t left : round.leftWithoutAddress) separation.leftWithoutAddress.push_back(left);
    // Some gear holds the address: a round that finds none lost an answer.
    if (round.found == 0) continue;
    if (!round.gear.empty()) lastRandom = round.gear.front().randomAddress;
    // Gear that answered together again still share the kept address; the
    // others have their own now.
    const bool stillShared = std::find(round.clashes.begin(), round.clashes.end(), shared) != round.clashes.end();
    for (const AddressedGear& gear : round.gear) {
      if (gear.shortAddress != shared || !stillShared) separation.gear.push_back(gear);
    }
    if (!stillShared) {
      separation.resolved = true;
      return separation;
    }
  }
  separation.unsettled.push_back(
      {shared, lastRandom,
       !lastRandom ? std::wstring(L"the gear that hold it could not be found again to tell them apart")
                   : L"gear that kept drawing the same random address " + Hex24(*lastRandom) + L" share it"});
  separation.foundAgain = lastRandom.has_value();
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

void Append(std::vector<UnsettledAddress>& to, const std::vector<UnsettledAddress>& from) {
  to.insert(to.end(), from.begin(), from.end());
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
  const auto limit = [&](unsigned gear) { session.LimitFrames(kFrameBudgetBase + kFrameBudgetPerGear * (gear + 1)); };
  limit(0);

  AddressSet taken{};
  if (!everyGear) {
    // Filled as the scan goes, so a report after a cancel is true too.
    for (unsigned address = 0; address < kShortAddresses; ++address) {
      const auto answer = session.Query(address, kQueryControlGearPresent);
      if (!answer) return result;
      if (answer->Yes()) {
        taken[address] = true;
        result.alreadyInUse.push_back(static_cast<std::uint8_t>(address));
      }
      session.Tell(WorkPhase::kScanning, address + 1, kShortAddresses);
    }
    // Nothing to address: no need to initialise anything.
    const auto waiting = GearWithoutAddress(session);
    if (!waiting || !*waiting) return result;
  } else if (!request.dryRun) {
    // Every short address deleted: DTR0 = MASK, SET SHORT ADDRESS to all.
    session.Tell(WorkPhase::kClearing, 0, 1);
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kDaliMask)) ||
        !session.SendTwice(MakeBroadcastCommandFrame(kCommandSetShortAddress))) {
      return result;
    }
    session.Tell(WorkPhase::kClearing, 1, 1);
  }
  FreeAddresses free(taken, request.firstAddress, request.lastAddress);

  // Rounds of INITIALISE, RANDOMISE and search while gear without a short
  // address still answer (one missed a frame) and addresses are free.
  std::vector<std::uint8_t> clashes;
  // Gear without a short address still answered after the last round: they
  // were never found, so no list can name them; the end says so.
  bool stillWaiting = false;
  for (unsigned roundNumber = 0; roundNumber < kSearchRounds; ++roundNumber) {
    const std::uint8_t initialise =
        everyGear && roundNumber == 0 ? kInitialiseAllGear : kInitialiseGearWithoutShortAddress;
    if (!session.InitialiseAndRandomise(initialise)) break;
    Round round;
    const auto foundBefore = static_cast<unsigned>(result.addressed.size() + result.unaddressed.size());
    SearchRound(session, free, std::nullopt, request.dryRun, WorkPhase::kSearching, round, foundBefore, limit);
    for (const AddressedGear& gear : round.gear) result.addressed.push_back(gear);
    for (std::uint32_t left : round.leftWithoutAddress) result.unaddressed.push_back(left);
    Append(result.unsettled, round.unsettled);
    clashes.insert(clashes.end(), round.clashes.begin(), round.clashes.end());
    if (session.Stopped() || request.dryRun || free.Empty()) break;
    // The gear addressed stay withdrawn (in their initialisation state) for
    // the final check; the next round initialises only gear still without
    // an address.
    const auto waiting = GearWithoutAddress(session);
    if (!waiting || !*waiting) break;
    stillWaiting = roundNumber + 1 == kSearchRounds;
  }
  // An address gear were seen to share, left before they were told apart:
  // its holders are not known for certain.
  const auto leaveOpen = [&](std::uint8_t shared) {
    const auto first = std::find_if(result.addressed.begin(), result.addressed.end(),
                                    [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    std::optional<std::uint32_t> random;
    if (first != result.addressed.end()) random = first->randomAddress;
    std::erase_if(result.addressed, [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    if (std::none_of(result.unsettled.begin(), result.unsettled.end(),
                     [&](const UnsettledAddress& open) { return open.shortAddress == shared; })) {
      result.unsettled.push_back(
          {shared, random, L"gear that answered together may share it; the work stopped before telling them apart"});
    }
  };
  if (session.Stopped() || request.dryRun) {
    session.Terminate();
    if (!request.dryRun) {
      for (const std::uint8_t shared : clashes) leaveOpen(shared);
    }
    if (session.Cancelled()) {
      result.message = L"cancelled after " + Number(static_cast<unsigned>(result.addressed.size())) +
                       L" gear were addressed";
    }
    return result;
  }

  // Each new address must hold one gear. The gear given one, still in their
  // initialisation state, draw new random addresses first: gear that shared
  // one (and answered as one) now answer differently, so their answers to
  // the random address queries collide as a framing error even where alike
  // answers would read clean. An old gear on the address (missed by the
  // scan) keeps its random address and so collides too. An address not
  // confirmed is asked as well.
  const bool drawn = session.SendTwice(MakeSpecialFrame(kSpecialRandomise)) && session.Wait(work::kRandomiseTime);
  session.Terminate();
  std::vector<std::uint8_t> toCheck;
  if (drawn) {
    for (const AddressedGear& gear : result.addressed) toCheck.push_back(gear.shortAddress);
    for (const UnsettledAddress& open : result.unsettled) toCheck.push_back(open.shortAddress);
  }
  unsigned checked = 0;
  for (const std::uint8_t address : toCheck) {
    const auto gear = std::find_if(result.addressed.begin(), result.addressed.end(),
                                   [&](const AddressedGear& one) { return one.shortAddress == address; });
    const auto open = std::find_if(result.unsettled.begin(), result.unsettled.end(),
                                   [&](const UnsettledAddress& one) { return one.shortAddress == address; });
    const auto suspect = std::find(clashes.begin(), clashes.end(), address);
    const auto holder = CheckHolder(session, address, suspect != clashes.end());
    if (!holder) break;
    // A clash the search suspected (answers that collided, or one corrupted)
    // stands only when the check shows it.
    if (holder->holder != Holder::kShared && suspect != clashes.end()) clashes.erase(suspect);
    if (holder->holder == Holder::kAlone && gear != result.addressed.end()) {
      gear->randomAddressNow = holder->randomAddress;
    } else if (holder->holder == Holder::kShared) {
      if (std::find(clashes.begin(), clashes.end(), address) == clashes.end()) clashes.push_back(address);
    } else if (holder->holder == Holder::kAlone && gear == result.addressed.end() && open != result.unsettled.end()) {
      // An address the gear did not confirm, held by one gear after all.
      result.addressed.push_back({open->randomAddress.value_or(holder->randomAddress), address, holder->randomAddress});
      result.unsettled.erase(open);
    } else if (holder->holder == Holder::kNone && open != result.unsettled.end()) {
      result.unsettled.erase(open);  // no gear took it
    } else if (holder->holder == Holder::kNone) {
      session.Unverified(L"the gear given short address " + Number(address) + L" does not answer there");
    }
    session.Tell(WorkPhase::kVerifying, ++checked, static_cast<unsigned>(toCheck.size()));
  }

  for (const std::uint8_t shared : clashes) {
    if (session.Stopped()) {
      leaveOpen(shared);
      continue;
    }
    const auto first = std::find_if(result.addressed.begin(), result.addressed.end(),
                                    [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    const std::uint32_t random = first == result.addressed.end() ? 0 : first->randomAddress;
    const auto separation = Separate(session, shared, free);
    if (!separation) {
      leaveOpen(shared);
      continue;
    }
    std::erase_if(result.addressed, [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    std::erase_if(result.unsettled, [&](const UnsettledAddress& open) { return open.shortAddress == shared; });
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation->gear) {
      given.push_back(gear.shortAddress);
      // Stopped halfway, gear not found yet may still hold the shared address.
      if (gear.shortAddress != shared || !session.Stopped()) result.addressed.push_back(gear);
    }
    for (std::uint32_t left : separation->leftWithoutAddress) result.unaddressed.push_back(left);
    Append(result.unsettled, separation->unsettled);
    if (session.Stopped()) leaveOpen(shared);
    if (!separation->resolved && separation->foundAgain && !session.Stopped()) {
      result.duplicatesLeft.push_back(shared);
    }
    // One gear alone at the address after all (a corrupted or mistimed
    // answer made it look shared, the final check too): nothing repaired.
    const bool single = separation->resolved && separation->gear.size() == 1 &&
                        separation->leftWithoutAddress.empty() && separation->unsettled.empty();
    if (single) continue;
    result.repairs.push_back({DescribeSeparated(*separation, L"had picked random address " + Hex24(random)), given});
  }
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled()) result.message = L"cancelled while checking the new addresses";
  } else if (stillWaiting) {
    session.Unverified(L"gear without a short address still answer after " + Number(kSearchRounds) +
                       L" searches, but the search could not find them (a gear that misses frames?)");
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
  // A budget as for addressing, taking two gear on each duplicate address.
  session.LimitFrames(result.tally.frames + kFrameBudgetBase +
                      kFrameBudgetPerGear * 2 * static_cast<unsigned>(result.duplicates.size()));
  for (const std::uint8_t shared : result.duplicates) {
    const auto separation = Separate(session, shared, free);
    if (!separation) break;
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation->gear) given.push_back(gear.shortAddress);
    result.repairs.push_back(
        {DescribeSeparated(*separation, L"shared short address " + Number(shared)), given});
    if (!separation->resolved) result.unrepaired.push_back(shared);
    if (session.Stopped()) break;
  }
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled()) result.message = L"cancelled while repairing duplicate short addresses";
  }
  return result;
}

}  // namespace quendal
