// Addressing gear by their random addresses, and checking and repairing
// short addresses.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "commissioning.h"
#include "settings_frames.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;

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
// The scan of a check asks an address that gave no answer this often in all.
inline constexpr unsigned kScanAsks = 2;

std::wstring Hex24(std::uint32_t address) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"0x%06X", static_cast<unsigned>(address));
  return text;
}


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
    // No answer is asked once more: a lost one would leave a gear out.
    auto result = session.Query(address, kQueryControlGearPresent);
    for (unsigned ask = 1; ask < kScanAsks && result && result->outcome == FrameOutcome::kNoAnswer; ++ask) {
      result = session.Query(address, kQueryControlGearPresent);
    }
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
    // The gear asked whether it holds the address after all (the answers
    // to VERIFY were lost), and, when not known yet, whether it is there.
    const auto confirmation = Confirm(session, true);
    if (!confirmation) return Programmed::kStopped;
    if (!confirmation->present && !confirmed) return Programmed::kNoGear;
    if (confirmation->shortAddress == shortAddress) {
      if (collided) *collided = confirmation->collided;
      return Programmed::kVerified;
    }
    if (confirmation->shortAddress && free.Given(*confirmation->shortAddress)) return Programmed::kHoldsGiven;
    confirmed = true;
  }
  return Programmed::kNotTaken;
}

std::wstring NotSettledWhy(const Session& session) {
  if (session.Cancelled()) return L"the work was cancelled before the gear confirmed it";
  return L"the work stopped before the gear confirmed it";
}

struct Round {
  std::vector<AddressedGear> gear;              // verified
  std::vector<std::uint32_t> leftWithoutAddress;  // no address was free
  std::vector<UnsettledAddress> unsettled;
  std::vector<std::uint8_t> clashes;  // addresses that answers showed shared
  // Addresses the scan took for free where a gear answers after all.
  std::vector<std::uint8_t> foundTaken;
  unsigned found = 0;
};

// A gear the search found at the search address, not withdrawn yet.
struct FoundGear {
  std::uint32_t randomAddress = 0;
  bool collided = false;  // several gear answered COMPARE at exactly this address
  std::optional<Confirmation> confirmation;  // where QUERY SHORT ADDRESS was asked
  // Gear answering together at one random address are more than one.
  bool SharedRandom() const { return collided || (confirmation && confirmation->collided); }
};

// The gear of one search (the gear in their initialisation state and not
// withdrawn), one at a time, in the order of their random addresses.
class RoundSearch {
 public:
  RoundSearch(Session& session, const Round& round) : session_(session), round_(round), search_(session) {}

  // The next gear, or none when no gear is left or the work stopped.
  // QUERY SHORT ADDRESS confirms first that a gear answers at the search
  // address (none: the search was misled, and it looks again) and whether
  // it holds an address, where nothing else would tell: `confirm` (the
  // caller's reasons), and at a random address met before in this round (a
  // gear that missed its WITHDRAW). Elsewhere the answer to VERIFY SHORT
  // ADDRESS after PROGRAM tells it, a frame less per gear. A gear answering
  // with a short address that `tookPart` names is withdrawn again and
  // passed over.
  std::optional<FoundGear> Next(bool confirm, const std::function<bool(std::uint8_t)>& tookPart) {
    while (auto found = search_.Next()) {
      FoundGear gear{found->randomAddress, found->collided, std::nullopt};
      if (confirm || MetBefore(found->randomAddress)) {
        gear.confirmation = Confirm(session_);
        if (!gear.confirmation) return std::nullopt;
        if (!gear.confirmation->present) {
          if (!LookAgain(found->randomAddress)) return std::nullopt;
          continue;
        }
        if (gear.confirmation->shortAddress && tookPart(*gear.confirmation->shortAddress)) {
          if (!Withdraw(session_)) return std::nullopt;
          continue;
        }
      }
      return gear;
    }
    return std::nullopt;
  }

  // The search settled where no gear is: a YES was lost on the way (or
  // alike answers of several gear read as one) and a gear lies below (a
  // COMPARE said YES here). It lies above the last gear found if nothing
  // answers a COMPARE there (asked twice, as a NO may be a lost YES); else
  // anywhere from the bottom. False once stopped.
  bool LookAgain(std::uint32_t yesAt) {
    std::uint32_t from = 0;
    if (lastFound_) {
      const auto below = session_.Compare(*lastFound_);
      const auto again = below && !*below ? session_.Compare(*lastFound_) : below;
      if (!again) return false;
      if (!*again) from = *lastFound_ + 1;
    }
    search_.Restart(from, yesAt);
    return true;
  }

  // WITHDRAW of the gear found (which took `programmed`, if anything), and
  // the progress told; false once stopped.
  bool Withdrawn(const FoundGear& gear, const std::optional<AddressedGear>& programmed, WorkPhase phase,
                 unsigned foundSoFar) {
    if (!Withdraw(session_)) {
      if (programmed) session_.Tell(phase, foundSoFar, 0, programmed);
      return false;
    }
    lastFound_ = gear.randomAddress;
    session_.Tell(phase, foundSoFar, 0, programmed);
    return true;
  }

 private:
  // A gear that missed a search address byte was recorded with that byte
  // of the address before it: met again (it missed its WITHDRAW too), it
  // differs from its record in that one byte.
  bool MetBefore(std::uint32_t random) const {
    const auto alike = [](std::uint32_t recorded, std::uint32_t other) {
      unsigned differing = 0;
      for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
        differing += SearchAddressByte(recorded, index) != SearchAddressByte(other, index) ? 1 : 0;
      }
      return differing <= 1;
    };
    return std::any_of(round_.gear.begin(), round_.gear.end(),
                       [&](const AddressedGear& gear) { return alike(gear.randomAddress, random); }) ||
           std::any_of(round_.unsettled.begin(), round_.unsettled.end(), [&](const UnsettledAddress& open) {
             return open.randomAddress && alike(*open.randomAddress, random);
           });
  }

  Session& session_;
  const Round& round_;
  RandomAddressSearch search_;
  // The random address of the last gear found and withdrawn in this round.
  std::optional<std::uint32_t> lastFound_;
};

// An address from the scan is asked once more before it is given: a lost
// answer in the scan would make a taken one look free. `given` moves on
// past each address a gear answers at; false once stopped.
bool AskFree(Session& session, FreeAddresses& free, std::optional<std::uint8_t>& given, Round& round) {
  while (given) {
    const auto present = session.Query(*given, kQueryControlGearPresent);
    if (!present) return false;
    if (!present->Yes()) break;
    round.foundTaken.push_back(*given);
    given = free.Take();
  }
  return true;
}

// What giving a gear its address came to.
enum class Placing {
  kRecorded,  // the round records the gear (addressed, or not confirmed): WITHDRAW it
  kPassedOn,  // no gear took the address; it is free again and the search goes on
  kStopped,
};

// PROGRAM SHORT ADDRESS `given` to the gear found, and what it tells the
// round. Where nothing took the address (no gear there, or one holding an
// address given earlier: withdrawn again), `uncount` is called and the
// address goes back to `free` for the next gear. `clashIfVerifyCollides`:
// VERIFY answers that collide show gear sharing the address (not so for
// the address kept while separating, which the gear not found yet hold and
// answer too).
Placing ProgramFound(Session& session, RoundSearch& search, const FoundGear& gear, std::uint8_t given,
                     bool clashIfVerifyCollides, FreeAddresses& free, Round& round,
                     const std::function<void()>& uncount, std::optional<AddressedGear>& programmed) {
  bool collided = false;
  const Programmed outcome = ProgramAndVerify(session, given, &collided, gear.confirmation.has_value(), free);
  switch (outcome) {
    case Programmed::kNoGear:
    case Programmed::kHoldsGiven:
      uncount();
      free.GiveBack(given);
      if (session.Stopped()) return Placing::kStopped;
      if (outcome == Programmed::kNoGear ? !search.LookAgain(gear.randomAddress) : !Withdraw(session)) {
        return Placing::kStopped;
      }
      return Placing::kPassedOn;
    case Programmed::kVerified:
      programmed = AddressedGear{gear.randomAddress, given};
      round.gear.push_back(*programmed);
      if (gear.SharedRandom() || (collided && clashIfVerifyCollides)) round.clashes.push_back(given);
      return Placing::kRecorded;
    case Programmed::kNotSent: return Placing::kStopped;
    case Programmed::kNotTaken:
      round.unsettled.push_back(
          {given, gear.randomAddress, L"the gear did not confirm it (no answer to VERIFY SHORT ADDRESS)"});
      return Placing::kRecorded;
    case Programmed::kStopped:
      round.unsettled.push_back({given, gear.randomAddress, NotSettledWhy(session)});
      return Placing::kStopped;
  }
  return Placing::kStopped;
}

// One search of addressing: each gear found takes the lowest free address.
// `freeFromScan`: the free addresses came from a scan, so each is asked
// once more before it is given. `limit` follows the gear found so far
// (`alreadyFound` before this round).
void AddressRound(Session& session, FreeAddresses& free, bool freeFromScan, Round& round, unsigned alreadyFound,
                  const std::function<void(unsigned)>& limit) {
  RoundSearch search(session, round);
  unsigned long long initialisedAt = session.Tally().waitedMilliseconds;
  const auto givenBefore = [&](std::uint8_t held) { return free.Given(held); };
  const auto uncount = [&] {
    --round.found;
    limit(alreadyFound + round.found);
  };
  // With no address left, only the confirmation tells a gear from none.
  while (auto gear = search.Next(free.Empty(), givenBefore)) {
    ++round.found;
    limit(alreadyFound + round.found);
    std::optional<std::uint8_t> given = free.Take();
    if (freeFromScan && !AskFree(session, free, given, round)) return;
    std::optional<AddressedGear> programmed;
    if (!given) {
      round.leftWithoutAddress.push_back(gear->randomAddress);
    } else {
      const Placing placing = ProgramFound(session, search, *gear, *given, true, free, round, uncount, programmed);
      if (placing == Placing::kStopped) return;
      if (placing == Placing::kPassedOn) continue;
    }
    if (!search.Withdrawn(*gear, programmed, WorkPhase::kSearching, alreadyFound + round.found)) return;
    // Renew the initialisation before it runs out; only gear without a
    // short address answer it, so the withdrawn (now addressed) stay out.
    if (session.Tally().waitedMilliseconds - initialisedAt > kInitialisationRenewal) {
      if (!session.SendTwice(MakeSpecialFrame(kSpecialInitialise, kInitialiseGearWithoutShortAddress))) return;
      session.ForgetSearchAddress();
      initialisedAt = session.Tally().waitedMilliseconds;
    }
  }
}

// One search of a dry run: the gear are found, confirmed and counted, and
// the addresses they would take noted; nothing is programmed.
void DryRunRound(Session& session, FreeAddresses& free, Round& round, unsigned alreadyFound,
                 const std::function<void(unsigned)>& limit) {
  RoundSearch search(session, round);
  const auto givenBefore = [&](std::uint8_t held) { return free.Given(held); };
  while (auto gear = search.Next(true, givenBefore)) {
    ++round.found;
    limit(alreadyFound + round.found);
    if (const auto given = free.Take()) {
      round.gear.push_back({gear->randomAddress, *given});
      if (gear->SharedRandom()) {
        if (const auto second = free.Take()) {
          round.gear.push_back({gear->randomAddress, *second});
        } else {
          round.leftWithoutAddress.push_back(gear->randomAddress);
        }
      }
    } else {
      round.leftWithoutAddress.push_back(gear->randomAddress);
    }
    if (!search.Withdrawn(*gear, std::nullopt, WorkPhase::kSearching, alreadyFound + round.found)) return;
  }
}

// One search among the gear that share `kept`: the first gear found keeps
// it, also when it did not confirm it; the others take the lowest free
// address. The gear not found yet hold `kept` too, so every gear is
// confirmed first.
void SeparationRound(Session& session, FreeAddresses& free, std::uint8_t kept, Round& round) {
  RoundSearch search(session, round);
  const auto elsewhere = [&](std::uint8_t held) { return held != kept; };
  const auto uncount = [&] { --round.found; };
  while (auto gear = search.Next(true, elsewhere)) {
    ++round.found;
    const bool keeps = round.found == 1;
    std::optional<std::uint8_t> given = keeps ? std::optional<std::uint8_t>(kept) : free.Take();
    if (!keeps && !AskFree(session, free, given, round)) return;
    std::optional<AddressedGear> programmed;
    if (!given) {
      round.leftWithoutAddress.push_back(gear->randomAddress);
    } else {
      const Placing placing =
          ProgramFound(session, search, *gear, *given, *given != kept, free, round, uncount, programmed);
      if (placing == Placing::kStopped) return;
      if (placing == Placing::kPassedOn) continue;
    }
    if (!search.Withdrawn(*gear, programmed, WorkPhase::kSeparating, round.found)) return;
  }
}

// Whether gear without a short address answer a broadcast QUERY MISSING
// SHORT ADDRESS (asked again when no answer comes); none when stopped.
std::optional<bool> GearWithoutAddress(Session& session) {
  const auto answer = session.Ask(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryMissingShortAddress));
  if (!answer) return std::nullopt;
  return answer->Yes();
}

// The lowest byte of a gear's identification number in memory bank 0, as
// the second edition lays it out, and as the first does.
inline constexpr std::uint8_t kIdentificationLowByte =
    kBank0Identification + kSecondEditionIdentificationBytes - 1;
inline constexpr std::uint8_t kFirstEditionIdentificationLowByte =
    kBank0Identification + kFirstEditionIdentificationBytes - 1;
// DTR1 for READ MEMORY LOCATION: bank 0.
inline constexpr std::uint8_t kIdentityBank = 0;

// Reads the lowest byte of each gear's identification number. Gear that
// draw the same random address every time, and whose alike answers read as
// one clean byte, still differ there: their answers garble. DTR1 and DTR0
// go out once for all the addresses read; READ MEMORY LOCATION moves on
// only the DTR0 of the gear read, so an address read again sets it anew.
class IdentityProbe {
 public:
  explicit IdentityProbe(Session& session) : session_(session) {}
  // True when every answer garbled, kAsks times (gear holding different
  // bytes garble each one; a corrupted answer is seldom followed by two
  // more); false when one read clean or none came (gear without that
  // location cannot tell); none once stopped.
  std::optional<bool> Garbles(std::uint8_t shortAddress) {
    std::uint8_t location = location_;
    unsigned garbled = 0;
    bool switched = false;
    for (unsigned ask = 0; ask <= kAsks; ++ask) {
      if (!bankSet_) {
        if (!session_.Send(MakeSpecialFrame(kSpecialDtr1, kIdentityBank))) return std::nullopt;
        bankSet_ = true;
      }
      if (dtr0_ != location || read_[shortAddress]) {
        if (!session_.Send(MakeSpecialFrame(kSpecialDtr0, location))) return std::nullopt;
        dtr0_ = location;
        read_ = {};
      }
      read_[shortAddress] = true;
      const auto answer = session_.Query(shortAddress, kQueryReadMemoryLocation);
      if (!answer) return std::nullopt;
      if (answer->outcome == FrameOutcome::kAnswer) {
        location_ = location;
        return false;
      }
      if (answer->outcome == FrameOutcome::kCollided) {
        if (++garbled >= kAsks) return true;
        continue;
      }
      // No answer: the bank may end before this location (a gear of the
      // first edition), or the answer was lost.
      if (switched) return false;
      location = location == kIdentificationLowByte ? kFirstEditionIdentificationLowByte : kIdentificationLowByte;
      switched = true;
    }
    return false;
  }

 private:
  Session& session_;
  bool bankSet_ = false;
  std::optional<std::uint8_t> dtr0_;  // the location every gear not read since holds
  AddressSet read_{};
  std::uint8_t location_ = kIdentificationLowByte;  // the one that answered last
};

// The random address of the gear at a short address, byte by byte, each
// asked until it reads clean (a suspected address: each asked kAsks times):
// the gear answering alone gives one address; a byte that never reads
// clean, only collided, or a suspected address with kGarbledForAClash
// framing errors, means more than one gear holds it. With a probe, a gear
// alone by its random address is also read by its identification number.
enum class Holder { kAlone, kShared, kNone };

struct HolderCheck {
  Holder holder = Holder::kNone;
  std::uint32_t randomAddress = 0;
};

std::optional<HolderCheck> CheckHolder(Session& session, std::uint8_t shortAddress, bool suspect,
                                       IdentityProbe* probe = nullptr) {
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
  if (check.holder == Holder::kAlone && probe) {
    const auto garbles = probe->Garbles(shortAddress);
    if (!garbles) return std::nullopt;
    if (*garbles) check.holder = Holder::kShared;
  }
  return check;
}

// Why a gear that took an address is not known to hold it alone.
std::wstring UncheckedWhy(const Session& session) {
  if (session.Failed()) return L"the link failed before a check showed one gear alone holds it";
  if (session.Cancelled()) return L"the work was cancelled before a check showed one gear alone holds it";
  return L"the work stopped before a check showed one gear alone holds it";
}

void Append(std::vector<UnsettledAddress>& to, const std::vector<UnsettledAddress>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

template <typename List, typename Value>
bool Contains(const List& list, const Value& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Gear that share the short address `shared` are initialised by that
// address alone, randomise anew and are found one by one: the first keeps
// the address, each other one gets a free one. Still initialised, they draw
// once more, and every address kept or given is checked for a second gear
// as addressing's final check does. Gear still sharing the kept address are
// tried again a few rounds (they may draw the same random address every
// time), then left as they are and reported; a given address shown shared
// is handed back for its own separation.
struct Separation {
  std::vector<AddressedGear> gear;  // each shown alone at its address
  // Found when no address was free: they still hold the shared address,
  // which the check after the round shows shared or not.
  std::vector<std::uint32_t> leftWithoutAddress;
  std::vector<UnsettledAddress> unsettled;
  std::vector<std::uint8_t> alsoShared;  // given addresses a check showed shared
  std::vector<std::uint8_t> foundTaken;  // addresses the scan took for free, held after all
  bool resolved = false;
  bool foundAgain = true;  // false: the gear holding the address never showed
};

Separation Separate(Session& session, std::uint8_t shared, FreeAddresses& free) {
  Separation separation;
  session.Tell(WorkPhase::kSeparating, 0, 0);
  // A gear that missed an earlier TERMINATE would draw again here, after its
  // random address was read, and take part in the search: it gets more
  // chances.
  session.Terminate();
  session.Terminate();
  std::optional<std::uint32_t> lastRandom;
  // Stopped with gear that took an address not checked yet.
  const auto stopWith = [&](const Round& round) {
    for (const AddressedGear& gear : round.gear) {
      separation.unsettled.push_back({gear.shortAddress, gear.randomAddress, UncheckedWhy(session)});
    }
    Append(separation.unsettled, round.unsettled);
  };
  for (unsigned attempt = 0; attempt < kSeparationRounds; ++attempt) {
    if (!session.InitialiseAndRandomise(ShortAddressArgument(shared))) return separation;
    Round round;
    SeparationRound(session, free, shared, round);
    separation.foundTaken.insert(separation.foundTaken.end(), round.foundTaken.begin(), round.foundTaken.end());
    if (session.Stopped()) {
      stopWith(round);
      return separation;
    }
    for (std::uint32_t left : round.leftWithoutAddress) separation.leftWithoutAddress.push_back(left);
    // Some gear holds the address: a round that finds none lost an answer.
    if (round.found == 0) {
      session.Terminate();
      Append(separation.unsettled, round.unsettled);
      continue;
    }
    for (const AddressedGear& gear : round.gear) {
      if (gear.shortAddress == shared) lastRandom = gear.randomAddress;
    }
    // The gear found draw once more, so that gear that answered as one now
    // answer differently.
    const bool drawn = session.SendTwice(MakeSpecialFrame(kSpecialRandomise)) && session.Wait(work::kRandomiseTime);
    session.Terminate();
    if (!drawn) {
      stopWith(round);
      return separation;
    }
    std::vector<std::uint8_t> addresses{shared};
    for (const AddressedGear& gear : round.gear) {
      if (!Contains(addresses, gear.shortAddress)) addresses.push_back(gear.shortAddress);
    }
    for (const UnsettledAddress& open : round.unsettled) {
      if (!Contains(addresses, open.shortAddress)) addresses.push_back(open.shortAddress);
    }
    IdentityProbe probe(session);
    bool stillShared = false;
    for (const std::uint8_t address : addresses) {
      const bool suspect = address == shared || Contains(round.clashes, address);
      const auto holder = CheckHolder(session, address, suspect, &probe);
      if (!holder) {
        stopWith(round);
        return separation;
      }
      const auto gear = std::find_if(round.gear.begin(), round.gear.end(),
                                     [&](const AddressedGear& one) { return one.shortAddress == address; });
      const auto open = std::find_if(round.unsettled.begin(), round.unsettled.end(),
                                     [&](const UnsettledAddress& one) { return one.shortAddress == address; });
      const bool verified = gear != round.gear.end();
      const bool unconfirmed = open != round.unsettled.end();
      if (holder->holder == Holder::kAlone) {
        AddressedGear alone{holder->randomAddress, address, holder->randomAddress};
        if (verified) alone.randomAddress = gear->randomAddress;
        if (!verified && unconfirmed && open->randomAddress) alone.randomAddress = *open->randomAddress;
        separation.gear.push_back(alone);
      } else if (holder->holder == Holder::kShared) {
        if (address == shared) {
          stillShared = true;
        } else {
          separation.alsoShared.push_back(address);
        }
      } else if (verified) {
        separation.unsettled.push_back(
            {address, gear->randomAddress, L"the gear that took it does not answer there when asked"});
      }
      if (verified) round.gear.erase(gear);
      if (unconfirmed) {
        round.unsettled.erase(std::find_if(round.unsettled.begin(), round.unsettled.end(),
                                           [&](const UnsettledAddress& one) { return one.shortAddress == address; }));
      }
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
            L" left on the shared address, none being free";
  }
  if (!separation.resolved) what += L"; some kept picking the same random address and still share it";
  return what;
}

// Separates the gear of each shared address in turn, and of each address a
// separation gave that a check showed shared. `take` gets each separation;
// `leaveOpen` each address left once the work stopped.
void SeparateEach(Session& session, std::vector<std::uint8_t> queue, FreeAddresses& free,
                  const std::function<void(std::uint8_t)>& leaveOpen,
                  const std::function<void(std::uint8_t, const Separation&)>& take) {
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::uint8_t shared = queue[next];
    if (session.Stopped()) {
      leaveOpen(shared);
      continue;
    }
    const Separation separation = Separate(session, shared, free);
    for (const std::uint8_t also : separation.alsoShared) {
      if (!Contains(queue, also)) queue.push_back(also);
    }
    take(shared, separation);
  }
}

using LimitFrames = std::function<void(unsigned gear)>;

// The short addresses in use before addressing new gear, asked one by one
// (each kept in `result` as soon as found, so a report after a cancel is
// true too). None when the work stopped, or when no gear without a short
// address answers: then there is nothing to address and nothing is
// initialised.
std::optional<AddressSet> AddressesInUse(Session& session, AddressingResult& result) {
  AddressSet taken{};
  for (unsigned address = 0; address < kShortAddresses; ++address) {
    const auto answer = session.Query(address, kQueryControlGearPresent);
    if (!answer) return std::nullopt;
    if (answer->Yes()) {
      taken[address] = true;
      result.alreadyInUse.push_back(static_cast<std::uint8_t>(address));
    }
    session.Tell(WorkPhase::kScanning, address + 1, kShortAddresses);
  }
  const auto waiting = GearWithoutAddress(session);
  if (!waiting || !*waiting) return std::nullopt;
  return taken;
}

// Every short address deleted: DTR0 = MASK, SET SHORT ADDRESS to all.
// False once stopped.
bool DeleteEveryShortAddress(Session& session) {
  session.Tell(WorkPhase::kClearing, 0, 1);
  if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kDaliMask)) ||
      !session.SendTwice(MakeBroadcastCommandFrame(kCommandSetShortAddress))) {
    return false;
  }
  session.Tell(WorkPhase::kClearing, 1, 1);
  return true;
}

struct Rounds {
  std::vector<std::uint8_t> clashes;  // addresses that answers showed shared
  // Gear without a short address still answered after the last round: they
  // were never found, so no list can name them; the end says so.
  bool stillWaiting = false;
};

// Rounds of INITIALISE, RANDOMISE and search while gear without a short
// address still answer (one missed a frame) and addresses are free; what
// each finds goes into `result`.
Rounds SearchRounds(Session& session, const AddressingRequest& request, FreeAddresses& free,
                    AddressingResult& result, const LimitFrames& limit) {
  const bool everyGear = request.scope == AddressingScope::kEveryGear;
  Rounds rounds;
  for (unsigned roundNumber = 0; roundNumber < kSearchRounds; ++roundNumber) {
    const std::uint8_t initialise =
        everyGear && roundNumber == 0 ? kInitialiseAllGear : kInitialiseGearWithoutShortAddress;
    if (!session.InitialiseAndRandomise(initialise)) break;
    Round round;
    const auto foundBefore = static_cast<unsigned>(result.addressed.size() + result.unaddressed.size());
    if (request.dryRun) {
      DryRunRound(session, free, round, foundBefore, limit);
    } else {
      AddressRound(session, free, !everyGear, round, foundBefore, limit);
    }
    for (const std::uint8_t taken : round.foundTaken) result.alreadyInUse.push_back(taken);
    for (const AddressedGear& gear : round.gear) result.addressed.push_back(gear);
    for (std::uint32_t left : round.leftWithoutAddress) result.unaddressed.push_back(left);
    Append(result.unsettled, round.unsettled);
    rounds.clashes.insert(rounds.clashes.end(), round.clashes.begin(), round.clashes.end());
    if (session.Stopped() || request.dryRun || free.Empty()) break;
    // The gear addressed stay withdrawn (in their initialisation state) for
    // the final check; the next round initialises only gear still without
    // an address.
    const auto waiting = GearWithoutAddress(session);
    if (!waiting || !*waiting) break;
    rounds.stillWaiting = roundNumber + 1 == kSearchRounds;
  }
  return rounds;
}

// An address gear were seen to share, left before they were told apart:
// its holders are not known for certain.
void LeaveOpen(AddressingResult& result, std::uint8_t shared) {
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
}

// Addresses given that no check showed held by one gear alone: their
// holders are not known for certain.
void LeaveUnchecked(AddressingResult& result, const Session& session, const std::vector<std::uint8_t>& unchecked) {
  for (const std::uint8_t address : unchecked) {
    const auto gear = std::find_if(result.addressed.begin(), result.addressed.end(),
                                   [&](const AddressedGear& one) { return one.shortAddress == address; });
    if (gear == result.addressed.end()) continue;
    result.unsettled.push_back({address, gear->randomAddress, UncheckedWhy(session)});
    result.addressed.erase(gear);
  }
}

void TellCancelled(AddressingResult& result, const Session& session) {
  if (session.Cancelled()) {
    result.message = L"cancelled after " + Number(static_cast<unsigned>(result.addressed.size())) +
                     L" gear were addressed";
  }
}

// Each new address must hold one gear. The gear given one, still in their
// initialisation state, draw new random addresses first: gear that shared
// one (and answered as one) now answer differently, so their answers to
// the random address queries collide as a framing error even where alike
// answers would read clean. An old gear on the address (missed by the
// scan) keeps its random address and so collides too. An address not
// confirmed is asked as well. Gear that draw alike every time are told by
// their identification numbers. A clash the search suspected stands only
// when the check shows it; `clashes` ends as the addresses shown shared.
// After a cancel or the end of the budget the check is still made, so the
// result says what the gear hold; after a failure (or with nothing to
// check) it is not: false then, with the work ended.
bool CheckNewAddresses(Session& session, AddressingResult& result, std::vector<std::uint8_t>& clashes) {
  std::vector<std::uint8_t> toCheck;
  for (const AddressedGear& gear : result.addressed) toCheck.push_back(gear.shortAddress);
  for (const UnsettledAddress& open : result.unsettled) toCheck.push_back(open.shortAddress);
  if (session.Stopped()) {
    if (session.Failed() || toCheck.empty()) {
      session.Terminate();
      for (const std::uint8_t shared : clashes) LeaveOpen(result, shared);
      LeaveUnchecked(result, session, toCheck);
      TellCancelled(result, session);
      return false;
    }
    session.Finish();
  }
  const bool drawn = session.SendTwice(MakeSpecialFrame(kSpecialRandomise)) && session.Wait(work::kRandomiseTime);
  session.Terminate();
  std::vector<std::uint8_t> unchecked = toCheck;
  if (!drawn) toCheck.clear();
  IdentityProbe probe(session);
  unsigned checked = 0;
  for (const std::uint8_t address : toCheck) {
    const auto gear = std::find_if(result.addressed.begin(), result.addressed.end(),
                                   [&](const AddressedGear& one) { return one.shortAddress == address; });
    const auto open = std::find_if(result.unsettled.begin(), result.unsettled.end(),
                                   [&](const UnsettledAddress& one) { return one.shortAddress == address; });
    const auto suspect = std::find(clashes.begin(), clashes.end(), address);
    const auto holder = CheckHolder(session, address, suspect != clashes.end(), &probe);
    if (!holder) break;
    std::erase(unchecked, address);
    if (holder->holder != Holder::kShared && suspect != clashes.end()) clashes.erase(suspect);
    if (holder->holder == Holder::kAlone && gear != result.addressed.end()) {
      gear->randomAddressNow = holder->randomAddress;
    } else if (holder->holder == Holder::kShared) {
      if (!Contains(clashes, address)) clashes.push_back(address);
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
  // Shared addresses stay with their gear; the others are not known.
  for (const std::uint8_t shared : clashes) std::erase(unchecked, shared);
  LeaveUnchecked(result, session, unchecked);
  TellCancelled(result, session);
  return true;
}

// The gear on each address the check showed shared, told apart and given
// addresses of their own where they can be.
void SeparateClashes(Session& session, AddressingResult& result, const std::vector<std::uint8_t>& clashes,
                     FreeAddresses& free) {
  const auto leaveOpen = [&](std::uint8_t shared) { LeaveOpen(result, shared); };
  SeparateEach(session, clashes, free, leaveOpen, [&](std::uint8_t shared, const Separation& separation) {
    const auto first = std::find_if(result.addressed.begin(), result.addressed.end(),
                                    [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    const std::uint32_t random = first == result.addressed.end() ? 0 : first->randomAddress;
    std::erase_if(result.addressed, [&](const AddressedGear& gear) { return gear.shortAddress == shared; });
    std::erase_if(result.unsettled, [&](const UnsettledAddress& open) { return open.shortAddress == shared; });
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation.gear) {
      given.push_back(gear.shortAddress);
      result.addressed.push_back(gear);
    }
    for (const std::uint8_t taken : separation.foundTaken) result.alreadyInUse.push_back(taken);
    Append(result.unsettled, separation.unsettled);
    if (session.Stopped() && !separation.resolved) LeaveOpen(result, shared);
    if (!separation.resolved && separation.foundAgain && !session.Stopped()) {
      result.duplicatesLeft.push_back(shared);
    }
    // One gear alone at the address after all (a corrupted or mistimed
    // answer made it look shared, the final check too): nothing repaired.
    const bool single = separation.resolved && separation.gear.size() == 1 && separation.leftWithoutAddress.empty() &&
                        separation.unsettled.empty() && separation.alsoShared.empty();
    if (single) return;
    result.repairs.push_back({DescribeSeparated(separation, L"had picked random address " + Hex24(random)), given});
  });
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
  const LimitFrames limit = [&](unsigned gear) {
    session.LimitFrames(kFrameBudgetBase + kFrameBudgetPerGear * (gear + 1));
  };
  limit(0);

  AddressSet taken{};
  if (request.scope == AddressingScope::kNewGearOnly) {
    const auto inUse = AddressesInUse(session, result);
    if (!inUse) return result;
    taken = *inUse;
  } else if (!request.dryRun && !DeleteEveryShortAddress(session)) {
    return result;
  }
  FreeAddresses free(taken, request.firstAddress, request.lastAddress);
  Rounds rounds = SearchRounds(session, request, free, result, limit);
  if (request.dryRun) {
    session.Terminate();
    return result;
  }
  // No address left, while gear the search never met may still wait (an
  // address went to a gear that did not take it).
  bool noneLeftToGive = false;
  if (!session.Stopped() && free.Empty() && result.unaddressed.empty()) {
    const auto waiting = GearWithoutAddress(session);
    noneLeftToGive = waiting && *waiting;
  }
  if (!CheckNewAddresses(session, result, rounds.clashes)) return result;
  SeparateClashes(session, result, rounds.clashes, free);
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled() && result.message.empty()) result.message = L"cancelled while checking the new addresses";
  } else if (rounds.stillWaiting) {
    session.Unverified(L"gear without a short address still answer after " + Number(kSearchRounds) +
                       L" searches, but the search could not find them (a gear that misses frames?)");
  } else if (noneLeftToGive) {
    session.Unverified(L"gear without a short address still answer, but no short address is left to give them");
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
  // A garbled answer is a clash or a corrupted answer: the random address
  // and identification number of the gear there tell which. A gear that
  // answered clean may be a pair whose alike answers read as one: the low
  // byte of its random address and its identification number tell.
  IdentityProbe probe(session);
  for (unsigned a = 0; a < kShortAddresses; ++a) {
    const auto address = static_cast<std::uint8_t>(a);
    bool shared = false;
    if (presence->several[a]) {
      const auto holder = CheckHolder(session, address, false, &probe);
      if (!holder) return result;
      shared = holder->holder == Holder::kShared;
    } else if (presence->single[a]) {
      // The low byte of the random address differs between gear that drew
      // theirs apart; a garbled one is asked through.
      const auto low = session.Query(address, kQueryRandomAddressL);
      if (!low) return result;
      if (low->outcome == FrameOutcome::kCollided) {
        const auto holder = CheckHolder(session, address, false, &probe);
        if (!holder) return result;
        shared = holder->holder == Holder::kShared;
      } else {
        const auto garbles = probe.Garbles(address);
        if (!garbles) return result;
        shared = *garbles;
      }
    } else {
      continue;
    }
    (shared ? result.duplicates : result.present).push_back(address);
  }
  const auto unaddressed = GearWithoutAddress(session);
  if (!unaddressed) return result;
  result.unaddressedGearPresent = *unaddressed;
  if (!repair || result.duplicates.empty()) return result;

  FreeAddresses free(presence->Taken(), kFirstShortAddress, kLastShortAddress);
  // A budget as for addressing, taking two gear on each duplicate address.
  session.LimitFrames(result.tally.frames + kFrameBudgetBase +
                      kFrameBudgetPerGear * 2 * static_cast<unsigned>(result.duplicates.size()));
  const auto leaveOpen = [&](std::uint8_t shared) {
    if (Contains(result.unrepaired, shared)) return;
    result.unrepaired.push_back(shared);
    if (std::none_of(result.unsettled.begin(), result.unsettled.end(),
                     [&](const UnsettledAddress& open) { return open.shortAddress == shared; })) {
      result.unsettled.push_back({shared, std::nullopt, L"gear share it; the work stopped before telling them apart"});
    }
  };
  SeparateEach(session, result.duplicates, free, leaveOpen, [&](std::uint8_t shared, const Separation& separation) {
    std::vector<std::uint8_t> given;
    for (const AddressedGear& gear : separation.gear) given.push_back(gear.shortAddress);
    result.repairs.push_back({DescribeSeparated(separation, L"shared short address " + Number(shared)), given});
    for (const std::uint8_t taken : separation.foundTaken) {
      if (!Contains(result.present, taken)) result.present.push_back(taken);
    }
    Append(result.unsettled, separation.unsettled);
    if (!separation.resolved) {
      if (session.Stopped()) {
        leaveOpen(shared);
      } else {
        result.unrepaired.push_back(shared);
        if (separation.foundAgain) result.duplicatesLeft.push_back(shared);
      }
    }
  });
  std::sort(result.present.begin(), result.present.end());
  if (session.Stopped()) {
    session.Terminate();
    if (session.Cancelled()) result.message = L"cancelled while repairing duplicate short addresses";
  }
  return result;
}

}  // namespace quendal
