// The search by random address as pure arithmetic on COMPARE's answers: the
// strategy says where to compare next, takes the answer, and says when it
// has found a gear. It sends nothing; RandomAddressSearch (work_session.h)
// puts it on the bus, so the strategy is tested by tables without one.
//
// Gear are found one by one in the order of their random addresses. The
// bounds carry from one gear to the next: every gear still searched for
// lies above the last one found, and the expected gap between neighbours,
// learnt from the gaps so far, gives the chances of a COMPARE's answers at
// each point.
//
// A COMPARE answers three ways: NO, a clean YES (one gear at or below the
// point) and a collided one (several). The strategy keeps what each told: a
// clean YES above the gear found means nothing lies between the two, so the
// next search starts above it; a collided YES above the gear found means
// another gear lies between the two, so the next search starts with that
// bound instead of reaching up (and hears it once more should it come down
// to it). A bus may read the alike YES answers of several gear as one clean
// byte: when a gear turns up where clean answers let the search pass over,
// clean YES answers count as "one or more" for the rest of the search, and
// a clean and a collided YES that contradict each other count for nothing.
// Either way a misled search settles where no gear answers, which the
// caller sees and restarts from (Restart), as after a lost YES: the answers
// steer the search, they never make it skip a gear for good.
//
// Where to compare is chosen for information per frame, not per COMPARE:
// a COMPARE costs one frame plus one for each search address byte (H, M, L)
// that differs from what the gear hold already. Candidates are the points
// below which the lowest gear lies with a chance of 0.2 to 0.8 (the even
// split among them), and for each of those and each set of bytes to keep,
// the nearest point on either side that keeps them. Each candidate's
// expected information (the entropy of its answers' chances) is divided by
// its frames, and the best wins (ties, within a tolerance that hides the
// last bits of floating point: fewer frames, then the lower point), so the
// choice is the same on every machine. A point that keeps the high and
// middle bytes costs two frames instead of four, so an uneven split there
// (30:70, 0.88 bit for 2 frames) beats an even one elsewhere (1 bit for 3
// or 4).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "commissioning.h"
#include "commissioning_frames.h"

namespace quendal::work {

// The search address bytes (H, M, L) the gear hold as far as known; none:
// not known (not sent since the gear last may have lost it).
using HeldSearchBytes = std::array<std::optional<std::uint8_t>, kSearchAddressBytes>;

enum class CompareAnswer { kNo, kYes, kCollided };

struct SearchStep {
  enum class Kind {
    kCompare,    // COMPARE at `address`, then give the answer
    kFound,      // the lowest gear left has random address `address`
    kExhausted,  // no gear is left in the search
  };
  Kind kind = Kind::kExhausted;
  std::uint32_t address = 0;
  bool collided = false;  // kFound: several gear answered at exactly `address`
};

// Not thread-safe; one per search. Every call is pure arithmetic.
class RandomAddressStrategy {
 public:
  // What to do next, given the search address the gear hold (which sets
  // what each point costs). After kCompare, Answer must come before the
  // next call; after kFound, the next call begins the search for the next
  // gear; kExhausted stays until Restart.
  // The first search begins at random address 0.
  SearchStep Next(const HeldSearchBytes& held);
  // The answer to the COMPARE the last step asked for.
  void Answer(CompareAnswer answer);
  // The work stopped between a COMPARE and its answer: the next call to
  // Next begins a new search from what is known.
  void Abandon();
  // Starts again from `from` (no gear is left below it): an answer did not
  // fit, so a gear was passed over below the bound. `yesAt`: a point where
  // a COMPARE said YES, so some gear lies at or below it. The caller sends
  // the whole search address anew, as a gear that missed a byte holds
  // another.
  void Restart(std::uint32_t from, std::optional<std::uint32_t> yesAt = std::nullopt);

 private:
  // How many gear lie between the low end and a point where a COMPARE said
  // YES: at least one, exactly one, at least two.
  enum class Count { kSome, kOne, kSeveral };
  struct Chances {
    double none = 0.0;
    double one = 0.0;
    double several = 0.0;
  };
  enum class Phase {
    kIdle,         // between searches
    kAskingYes,    // asking the YES known from before the restart again
    kStartNarrowing,  // it said NO: the search proper comes next
    kSuspects,     // finding which NO below it was a lost YES
    kNarrowing,    // the search proper
  };
  Chances ChancesAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count, std::uint32_t point) const;
  double InformationAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                       std::uint32_t point) const;
  // The point to compare at next: the lowest gear is at or above `low`,
  // and at or below `bound` when known; the point lies below `bound` (up to
  // the top of the range without one).
  std::uint32_t Choose(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                       const HeldSearchBytes& held) const;
  double ExpectedGap(std::uint32_t low) const;
  SearchStep Begin(const HeldSearchBytes& held);
  SearchStep BeginNarrowing(const HeldSearchBytes& held);
  SearchStep Narrow(const HeldSearchBytes& held);
  void NarrowingAnswer(bool yes, bool collided);
  SearchStep Finish();

  // Across searches.
  std::uint64_t low_ = 0;  // no gear left below
  std::uint32_t start_ = 0;
  unsigned found_ = 0;
  std::optional<std::uint32_t> yesAt_;
  // A collided YES above the last gear found: another gear lies at or
  // below it.
  std::optional<std::uint32_t> carried_;
  // The stretches passed over on the strength of a clean YES.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> passedOver_;
  // Whether a clean YES is taken to mean one gear.
  bool trustClean_ = true;
  // The points where COMPARE said NO in the last search; after a restart,
  // those between its bounds, one of which may have been a lost YES.
  std::vector<std::uint32_t> noPoints_;
  std::vector<std::uint32_t> suspects_;

  // Within one search. Some gear is at or below `bound_` once a COMPARE
  // said YES there (or, carried from the last search, a collided YES above
  // the gear found there, heard once the search comes down to it);
  // `count_` tells how many lie between `searchLow_` and it.
  Phase phase_ = Phase::kIdle;
  std::uint32_t searchLow_ = 0;
  std::optional<std::uint32_t> bound_;
  bool heard_ = true;
  Count count_ = Count::kSome;
  bool boundCollided_ = false;
  std::optional<std::uint32_t> knownYes_;
  std::size_t firstSuspect_ = 0, lastSuspect_ = 0;
  // The highest clean YES (one gear exactly between the low end and it, the
  // lowest), and the lowest collided one (two gear at least).
  std::optional<std::uint32_t> cleanAt_;
  std::optional<std::uint32_t> severalAt_;
  std::uint32_t asked_ = 0;  // the point of the COMPARE waiting for its answer
};

}  // namespace quendal::work
