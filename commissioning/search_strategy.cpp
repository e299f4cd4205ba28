#include "search_strategy.h"

#include <algorithm>
#include <cmath>

namespace quendal::work {

namespace {

// Before the first gear is found the gap is guessed as if a full bus of 64
// gear spread over the 24-bit range; the guess weighs as one gap.
inline constexpr double kRandomAddressRange = static_cast<double>(kHighestRandomAddress) + 1.0;
inline constexpr double kGuessedGearCount = 64.0;
inline constexpr double kGuessWeight = 1.0;

using SearchBytes = std::array<std::uint8_t, kSearchAddressBytes>;
inline constexpr std::uint8_t kLowestByte = 0x00;
inline constexpr std::uint8_t kHighestByte = 0xFF;
// The sets of search address bytes a candidate keeps, as bits (bit i: byte
// i, H first): every set but none and all three.
inline constexpr unsigned kKeepSets = (1u << kSearchAddressBytes) - 1;

SearchBytes BytesOf(std::uint32_t address) {
  SearchBytes bytes{};
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) bytes[index] = SearchAddressByte(address, index);
  return bytes;
}

std::uint32_t AddressOf(const SearchBytes& bytes) {
  std::uint32_t address = 0;
  for (const std::uint8_t byte : bytes) address = (address << kBitsPerByte) | byte;
  return address;
}

bool Kept(unsigned keep, unsigned index) { return (keep >> index) & 1u; }

// The point nearest `target` on one side of it (`below`: at or below it,
// else at or above) whose bytes in `keep` are those of `current`; none when
// the range has no such point on that side.
std::optional<std::uint32_t> NearestKeeping(std::uint32_t target, unsigned keep, const SearchBytes& current,
                                            bool below) {
  const SearchBytes wanted = BytesOf(target);
  SearchBytes point = wanted;
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    if (Kept(keep, index)) point[index] = current[index];
  }
  unsigned first = 0;  // the highest byte where the point leaves the target
  while (first < kSearchAddressBytes && point[first] == wanted[first]) ++first;
  if (first == kSearchAddressBytes) return target;
  // Free bytes below `from` go to the far end of the side.
  const auto fillBelow = [&](unsigned from) {
    for (unsigned index = from + 1; index < kSearchAddressBytes; ++index) {
      if (!Kept(keep, index)) point[index] = below ? kHighestByte : kLowestByte;
    }
  };
  if ((point[first] < wanted[first]) == below) {
    fillBelow(first);
    return AddressOf(point);
  }
  // The kept byte lies on the wrong side: a free byte above it steps once
  // toward the side, the nearest such byte giving the nearest point.
  for (unsigned index = first; index-- > 0;) {
    if (Kept(keep, index)) continue;
    if (below ? wanted[index] == kLowestByte : wanted[index] == kHighestByte) continue;
    point[index] = static_cast<std::uint8_t>(below ? wanted[index] - 1 : wanted[index] + 1);
    fillBelow(index);
    return AddressOf(point);
  }
  return std::nullopt;
}

// The information of a yes/no answer that says YES with chance `yes`, in bits.
double Entropy(double yes) {
  if (yes <= 0.0 || yes >= 1.0) return 0.0;
  return -(yes * std::log2(yes) + (1.0 - yes) * std::log2(1.0 - yes));
}

// The frames setting the search address to `address` sends: one for each
// byte the gear do not hold already.
unsigned SearchAddressFrames(const HeldSearchBytes& held, std::uint32_t address) {
  unsigned frames = 0;
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    if (held[index] != SearchAddressByte(address, index)) ++frames;
  }
  return frames;
}

}  // namespace

// The gaps so far, the stretch below `low` known to be empty included, so
// a bus sparser than guessed soon shows in longer steps.
double RandomAddressStrategy::ExpectedGap(std::uint32_t low) const {
  const double guess = kRandomAddressRange / (kGuessedGearCount + 1.0);
  const double covered = std::max(0.0, static_cast<double>(low) - static_cast<double>(start_));
  return (covered + guess * kGuessWeight) / (found_ + kGuessWeight);
}

namespace {

// Chances that a Poisson count with mean `mean` is at least one, two.
double AtLeastOne(double mean) { return -std::expm1(-mean); }
double AtLeastTwo(double mean) { return std::max(0.0, -std::expm1(-mean) - mean * std::exp(-mean)); }

// The points tried as the middle of a split, as chances (in tenths) that
// the lowest gear lies at or below them: the even split and some uneven
// ones, since a COMPARE that can also say "several" splits best elsewhere.
inline constexpr unsigned kTenths = 10;
inline constexpr unsigned kSplitTenths[] = {2, 3, 4, 5, 6, 7, 8};
// Scores closer than this count as equal, so that the choice falls to the
// same tie-break on every machine (a split and its mirror score alike, and
// the last bits of floating point differ between processors).
inline constexpr double kScoreTolerance = 1e-9;

}  // namespace

// The chances of the three answers a COMPARE at `point` can give: no gear at
// or below it, one, several. The gear above `low` are taken as spread at
// random with the expected gap as their mean distance (a Poisson process),
// given what is known up to `bound`: one gear exactly (spread evenly), at
// least one, or at least two.
RandomAddressStrategy::Chances RandomAddressStrategy::ChancesAt(std::uint32_t low, std::optional<std::uint32_t> bound,
                                                            Count count, std::uint32_t point) const {
  const double gap = ExpectedGap(low);
  // The mean count of gear from `low` up to the point.
  const double below = (static_cast<double>(point) - static_cast<double>(low) + 1.0) / gap;
  Chances chances;
  if (!bound) {
    chances.none = std::exp(-below);
    chances.one = below * std::exp(-below);
  } else {
    const double all = (static_cast<double>(*bound) - static_cast<double>(low) + 1.0) / gap;
    const double above = all - below;  // the mean count between the point and the bound
    switch (count) {
      case Count::kOne:
        chances.one = below / all;
        chances.none = 1.0 - chances.one;
        break;
      case Count::kSome: {
        const double given = AtLeastOne(all);
        chances.none = std::exp(-below) * AtLeastOne(above) / given;
        chances.one = below * std::exp(-below) / given;
        break;
      }
      case Count::kSeveral: {
        const double given = AtLeastTwo(all);
        chances.none = std::exp(-below) * AtLeastTwo(above) / given;
        chances.one = below * std::exp(-below) * AtLeastOne(above) / given;
        break;
      }
    }
  }
  chances.none = std::clamp(chances.none, 0.0, 1.0);
  chances.one = std::clamp(chances.one, 0.0, 1.0 - chances.none);
  chances.several = 1.0 - chances.none - chances.one;
  return chances;
}

// The expected information of a COMPARE at `point`, in bits: of its three
// answers while a clean YES is trusted to mean one gear, else of YES or NO.
double RandomAddressStrategy::InformationAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                                          std::uint32_t point) const {
  const Chances chances = ChancesAt(low, bound, count, point);
  if (!trustClean_) return Entropy(chances.none);
  double bits = 0.0;
  for (const double chance : {chances.none, chances.one, chances.several}) {
    if (chance > 0.0) bits -= chance * std::log2(chance);
  }
  return bits;
}

std::uint32_t RandomAddressStrategy::Choose(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                                            const HeldSearchBytes& held) const {
  const double gap = ExpectedGap(low);
  const std::uint32_t last = bound ? *bound - 1 : kHighestRandomAddress;
  const HeldSearchBytes& known = held;
  const bool allKnown = std::all_of(known.begin(), known.end(), [](const auto& byte) { return byte.has_value(); });
  SearchBytes current{};
  for (unsigned index = 0; allKnown && index < kSearchAddressBytes; ++index) current[index] = *known[index];
  std::vector<std::uint32_t> candidates;
  for (const unsigned tenths : kSplitTenths) {
    // The point below which the lowest gear lies with this chance: counted
    // in whole addresses where the one gear is spread evenly.
    std::uint64_t point = low;
    if (bound && count == Count::kOne) {
      point = low + (std::uint64_t{*bound} - low + 1) * tenths / kTenths;
    } else {
      const double chance = static_cast<double>(tenths) / kTenths;
      const double within = bound ? AtLeastOne((static_cast<double>(*bound) - static_cast<double>(low) + 1.0) / gap)
                                  : 1.0;
      const double reach = std::floor(-gap * std::log1p(-chance * within));
      point = low + static_cast<std::uint64_t>(std::min(std::max(reach, 0.0), static_cast<double>(kHighestRandomAddress)));
    }
    const auto target = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(point == low ? low : point - 1, low, last));
    candidates.push_back(target);
    for (unsigned keep = 1; allKnown && keep < kKeepSets; ++keep) {
      for (const bool side : {true, false}) {
        if (const auto nearest = NearestKeeping(target, keep, current, side)) candidates.push_back(*nearest);
      }
    }
  }
  std::uint32_t best = candidates.front();
  double bestScore = -1.0;
  unsigned bestFrames = 0;
  for (const std::uint32_t point : candidates) {
    if (point < low || point > last) continue;
    const unsigned frames = 1 + SearchAddressFrames(held, point);
    const double score = InformationAt(low, bound, count, point) / frames;
    const bool alike = std::abs(score - bestScore) <= kScoreTolerance;
    const bool better = (!alike && score > bestScore) ||
                        (alike && (frames < bestFrames || (frames == bestFrames && point < best)));
    if (better) {
      best = point;
      bestScore = score;
      bestFrames = frames;
    }
  }
  return best;
}

void RandomAddressStrategy::Restart(std::uint32_t from, std::optional<std::uint32_t> yesAt) {
  phase_ = Phase::kIdle;
  low_ = from;
  carried_.reset();
  yesAt_ = yesAt && *yesAt >= from ? yesAt : std::nullopt;
  suspects_.clear();
  if (yesAt_) {
    for (const std::uint32_t point : noPoints_) {
      if (point >= from && point < *yesAt_) suspects_.push_back(point);
    }
    std::sort(suspects_.begin(), suspects_.end());
  }
}

void RandomAddressStrategy::Abandon() { phase_ = Phase::kIdle; }

SearchStep RandomAddressStrategy::Next(const HeldSearchBytes& held) {
  switch (phase_) {
    case Phase::kIdle: return Begin(held);
    case Phase::kAskingYes: return {SearchStep::Kind::kCompare, *knownYes_};
    case Phase::kStartNarrowing: return BeginNarrowing(held);
    case Phase::kSuspects:
      if (firstSuspect_ < lastSuspect_) {
        return {SearchStep::Kind::kCompare, suspects_[firstSuspect_ + (lastSuspect_ - firstSuspect_) / 2]};
      }
      // The lowest of the NO points that says YES now bounds the gear passed
      // over, and the one below it, saying NO, bounds it from below.
      if (firstSuspect_ < suspects_.size()) bound_ = suspects_[firstSuspect_];
      if (firstSuspect_ > 0) searchLow_ = suspects_[firstSuspect_ - 1] + 1;
      suspects_.clear();
      carried_.reset();
      cleanAt_.reset();
      severalAt_.reset();
      phase_ = Phase::kNarrowing;
      return Narrow(held);
    case Phase::kNarrowing: return Narrow(held);
  }
  return {};
}

SearchStep RandomAddressStrategy::Begin(const HeldSearchBytes& held) {
  if (low_ > kHighestRandomAddress) return {SearchStep::Kind::kExhausted};
  if (found_ == 0) start_ = static_cast<std::uint32_t>(low_);
  searchLow_ = static_cast<std::uint32_t>(low_);
  bound_.reset();
  heard_ = true;
  count_ = Count::kSome;
  boundCollided_ = false;
  knownYes_ = yesAt_;
  yesAt_.reset();
  noPoints_.clear();
  // The YES is asked again: a gear that had missed a search address byte
  // may have given it for another address.
  if (knownYes_) {
    phase_ = Phase::kAskingYes;
    return {SearchStep::Kind::kCompare, *knownYes_};
  }
  return BeginNarrowing(held);
}

SearchStep RandomAddressStrategy::BeginNarrowing(const HeldSearchBytes& held) {
  if (carried_ && *carried_ >= searchLow_) {
    bound_ = carried_;
    heard_ = false;
  }
  carried_.reset();
  cleanAt_.reset();
  severalAt_.reset();
  phase_ = Phase::kNarrowing;
  return Narrow(held);
}

void RandomAddressStrategy::Answer(CompareAnswer answer) {
  const bool yes = answer != CompareAnswer::kNo;
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kStartNarrowing: return;
    case Phase::kAskingYes:
      if (!yes) {
        knownYes_.reset();
        phase_ = Phase::kStartNarrowing;
        return;
      }
      // One of the NO answers below the known YES was a lost YES.
      bound_ = *knownYes_;
      firstSuspect_ = 0;
      lastSuspect_ = suspects_.size();
      phase_ = Phase::kSuspects;
      return;
    case Phase::kSuspects: {
      const std::size_t middle = firstSuspect_ + (lastSuspect_ - firstSuspect_) / 2;
      if (yes) {
        lastSuspect_ = middle;
      } else {
        firstSuspect_ = middle + 1;
      }
      return;
    }
    case Phase::kNarrowing: NarrowingAnswer(yes, answer == CompareAnswer::kCollided); return;
  }
}

SearchStep RandomAddressStrategy::Narrow(const HeldSearchBytes& held) {
  if (bound_ && searchLow_ >= *bound_ && heard_) return Finish();
  asked_ = bound_ && !heard_ && searchLow_ == *bound_ ? *bound_ : Choose(searchLow_, bound_, count_, held);
  return {SearchStep::Kind::kCompare, asked_};
}

void RandomAddressStrategy::NarrowingAnswer(bool yes, bool collided) {
  const std::uint32_t point = asked_;
  if (!yes) {
    if (point == kHighestRandomAddress) {
      low_ = std::uint64_t{kHighestRandomAddress} + 1;
      phase_ = Phase::kIdle;
      return;
    }
    noPoints_.push_back(point);
    searchLow_ = point + 1;
    // A carried bound that says NO itself was a corrupted answer.
    if (bound_ && point == *bound_) bound_.reset();
    return;
  }
  bound_ = point;
  heard_ = true;
  boundCollided_ = collided;
  if (collided) {
    count_ = Count::kSeveral;
    severalAt_ = point;
    // Two gear at or below a point under a clean YES: one of the answers
    // misled (several gear read as one, or one answer corrupted). Rely on
    // neither here.
    if (cleanAt_) {
      count_ = Count::kSome;
      cleanAt_.reset();
      severalAt_.reset();
    }
  } else if (trustClean_) {
    count_ = Count::kOne;
    if (!cleanAt_) cleanAt_ = point;
  } else {
    count_ = Count::kSome;
  }
}

SearchStep RandomAddressStrategy::Finish() {
  const std::uint32_t high = *bound_;
  // A gear found where clean answers had let the search pass over: those
  // answers were of several gear.
  if (std::any_of(passedOver_.begin(), passedOver_.end(),
                  [&](const auto& stretch) { return high >= stretch.first && high <= stretch.second; })) {
    trustClean_ = false;
  }
  // All the gear that answered at `high` sit exactly there: a collision
  // there means several gear share that random address.
  ++found_;
  low_ = std::uint64_t{high} + 1;
  if (!boundCollided_) {
    // The gear at `high` was the only one up to the highest clean YES, and
    // a collided YES above it leaves a gear between the two.
    if (trustClean_ && cleanAt_ && *cleanAt_ > high) {
      // A gear found there later (after a restart) shows that clean answers
      // misled.
      passedOver_.emplace_back(high + 1, *cleanAt_);
      low_ = std::uint64_t{*cleanAt_} + 1;
    }
    if (severalAt_ && *severalAt_ > high && *severalAt_ >= low_) carried_ = severalAt_;
  }
  phase_ = Phase::kIdle;
  return {SearchStep::Kind::kFound, high, boundCollided_};
}

}  // namespace quendal::work
