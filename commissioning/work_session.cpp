#include "work_session.h"

#include <algorithm>
#include <cmath>

#include "pause.h"

namespace quendal::work {

namespace {

// A wait is cut into steps this long, so a cancel is seen within one.
inline constexpr unsigned kWaitStep = 100;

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

}  // namespace

Session::Session(const DaliBusAddress& bus, const WorkControl& control, WorkReport& report)
    : bus_(bus), control_(control), report_(report) {}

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

std::optional<FrameResult> Session::Judge(const FrameResult& result) {
  if (result.outcome != FrameOutcome::kTransferFailed) return result;
  report_.end = WorkEnd::kLinkFailed;
  report_.status = result.status;
  report_.message = L"a DALI transfer failed: " + DescribeFrameResult(result);
  return std::nullopt;
}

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
    if (!result || result->outcome != FrameOutcome::kNoAnswer) return result;
  }
  return result;
}

std::optional<Presence> AskPresence(Session& session, unsigned shortAddress) {
  // Silence is asked kAsks times; once something answered, garbled, a gear
  // is there, and a clean answer is waited for twice as long before several
  // gear are taken to answer together.
  unsigned garbled = 0;
  for (unsigned ask = 0; ask < (garbled > 0 ? 2 * kAsks : kAsks); ++ask) {
    const auto answer = session.Query(shortAddress, kQueryControlGearPresent);
    if (!answer) return std::nullopt;
    if (answer->outcome == FrameOutcome::kAnswer) return Presence::kOne;
    if (answer->outcome == FrameOutcome::kCollided) ++garbled;
  }
  return garbled > 0 ? Presence::kSeveral : Presence::kNone;
}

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

unsigned Session::SearchAddressFrames(std::uint32_t address) const {
  unsigned frames = 0;
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    if (searchBytes_[index] != SearchAddressByte(address, index)) ++frames;
  }
  return frames;
}

bool Session::SetSearchAddress(std::uint32_t address) {
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) {
    const std::uint8_t byte = SearchAddressByte(address, index);
    if (searchBytes_[index] == byte) continue;
    if (!Send(MakeSpecialFrame(SearchAddressCommand(index), byte))) return false;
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
  if (result.outcome == FrameOutcome::kTransferFailed && !Stopped()) Judge(result);
}

RandomAddressSearch::RandomAddressSearch(Session& session) : session_(session) {}

// The gaps so far, the stretch below `low` known to be empty included, so
// a bus sparser than guessed soon shows in longer steps.
double RandomAddressSearch::ExpectedGap(std::uint32_t low) const {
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
RandomAddressSearch::Chances RandomAddressSearch::ChancesAt(std::uint32_t low, std::optional<std::uint32_t> bound,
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
double RandomAddressSearch::InformationAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                                          std::uint32_t point) const {
  const Chances chances = ChancesAt(low, bound, count, point);
  if (!trustClean_) return Entropy(chances.none);
  double bits = 0.0;
  for (const double chance : {chances.none, chances.one, chances.several}) {
    if (chance > 0.0) bits -= chance * std::log2(chance);
  }
  return bits;
}

std::uint32_t RandomAddressSearch::Choose(std::uint32_t low, std::optional<std::uint32_t> bound, Count count) const {
  const double gap = ExpectedGap(low);
  const std::uint32_t last = bound ? *bound - 1 : kHighestRandomAddress;
  const auto& known = session_.SearchBytes();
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
    const unsigned frames = 1 + session_.SearchAddressFrames(point);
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

void RandomAddressSearch::Restart(std::uint32_t from, std::optional<std::uint32_t> yesAt) {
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
  // A gear that missed a search address byte holds another: send all anew.
  session_.ForgetSearchAddress();
}

std::optional<RandomAddressSearch::Found> RandomAddressSearch::Next() {
  if (low_ > kHighestRandomAddress) return std::nullopt;
  if (found_ == 0) start_ = static_cast<std::uint32_t>(low_);
  std::uint32_t low = static_cast<std::uint32_t>(low_);
  // Some gear is at or below `bound` once a COMPARE said YES there (or,
  // carried from the last search, a collided YES above the gear found
  // there, heard once the search comes down to it); `count` tells how many
  // lie between `low` and it.
  std::optional<std::uint32_t> bound;
  bool heard = true;
  Count count = Count::kSome;
  bool boundCollided = false;
  std::optional<std::uint32_t> knownYes = yesAt_;
  yesAt_.reset();
  noPoints_.clear();
  // The YES is asked again: a gear that had missed a search address byte
  // may have given it for another address.
  if (knownYes) {
    const auto yes = session_.Compare(*knownYes);
    if (!yes) return std::nullopt;
    if (!*yes) knownYes.reset();
  }
  if (knownYes) {
    // One of the NO answers below the known YES was a lost YES: the lowest
    // of those points that says YES now bounds the gear passed over, and
    // the one below it, saying NO, bounds it from below.
    bound = *knownYes;
    std::size_t first = 0, last = suspects_.size();
    while (first < last) {
      const std::size_t middle = first + (last - first) / 2;
      const auto yes = session_.Compare(suspects_[middle]);
      if (!yes) return std::nullopt;
      if (*yes) {
        last = middle;
      } else {
        first = middle + 1;
      }
    }
    if (first < suspects_.size()) bound = suspects_[first];
    if (first > 0) low = suspects_[first - 1] + 1;
    suspects_.clear();
  } else if (carried_ && *carried_ >= low) {
    bound = carried_;
    heard = false;
  }
  carried_.reset();
  // The highest clean YES (one gear exactly between `low` and it, the
  // lowest), and the lowest collided one (two gear at least).
  std::optional<std::uint32_t> cleanAt;
  std::optional<std::uint32_t> severalAt;
  while (!bound || low < *bound || !heard) {
    const std::uint32_t point = bound && !heard && low == *bound ? *bound : Choose(low, bound, count);
    bool collided = false;
    const auto yes = session_.Compare(point, &collided);
    if (!yes) return std::nullopt;
    if (!*yes) {
      if (point == kHighestRandomAddress) {
        low_ = std::uint64_t{kHighestRandomAddress} + 1;
        return std::nullopt;
      }
      noPoints_.push_back(point);
      low = point + 1;
      // A carried bound that says NO itself was a corrupted answer.
      if (bound && point == *bound) bound.reset();
      continue;
    }
    bound = point;
    heard = true;
    boundCollided = collided;
    if (collided) {
      count = Count::kSeveral;
      severalAt = point;
      // Two gear at or below a point under a clean YES: one of the answers
      // misled (several gear read as one, or one answer corrupted). Rely on
      // neither here.
      if (cleanAt) {
        count = Count::kSome;
        cleanAt.reset();
        severalAt.reset();
      }
    } else if (trustClean_) {
      count = Count::kOne;
      if (!cleanAt) cleanAt = point;
    } else {
      count = Count::kSome;
    }
  }
  const std::uint32_t high = *bound;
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
  if (!boundCollided) {
    // The gear at `high` was the only one up to the highest clean YES, and
    // a collided YES above it leaves a gear between the two.
    if (trustClean_ && cleanAt && *cleanAt > high) {
      // A gear found there later (after a restart) shows that clean answers
      // misled.
      passedOver_.emplace_back(high + 1, *cleanAt);
      low_ = std::uint64_t{*cleanAt} + 1;
    }
    if (severalAt && *severalAt > high && *severalAt >= low_) carried_ = severalAt;
  }
  // PROGRAM SHORT ADDRESS and WITHDRAW reach the gear whose random address
  // is the search address; the last COMPARE may have been elsewhere.
  if (!session_.SetSearchAddress(high)) return std::nullopt;
  return Found{high, boundCollided};
}

namespace {
// A gear lists at most this many device types (QUERY NEXT DEVICE TYPE).
inline constexpr unsigned kMaxDeviceTypes = 16;
inline constexpr unsigned kGroupsPerByte = 8;
}  // namespace

std::optional<std::uint8_t> AskClean(Session& session, DaliFrame frame, const char** why) {
  *why = kUnreadNoAnswer;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Send(frame);
    if (!answer) {
      *why = kUnreadStopped;
      return std::nullopt;
    }
    if (answer->outcome == FrameOutcome::kAnswer) return answer->answer;
    if (answer->outcome == FrameOutcome::kCollided) *why = kUnreadGarbled;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress, const char** why) {
  const auto low = AskClean(session, MakeQueryFrame(shortAddress, kQueryGroups0To7), why);
  if (!low) return std::nullopt;
  const auto high = AskClean(session, MakeQueryFrame(shortAddress, kQueryGroups8To15), why);
  if (!high) return std::nullopt;
  return static_cast<std::uint16_t>(*high << kGroupsPerByte | *low);
}
std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress) {
  const char* why = nullptr;
  return ReadGroups(session, shortAddress, &why);
}

std::optional<std::vector<std::uint8_t>> ReadDeviceTypes(Session& session, DaliAddressByte address, const char** why) {
  for (unsigned pass = 0; pass < work::kAsks; ++pass) {
    const auto first = AskClean(session, MakeCommandFrame(address, kQueryDeviceType), why);
    if (!first) return std::nullopt;
    if (*first != kDaliMask) return std::vector<std::uint8_t>{*first};
    std::vector<std::uint8_t> types;
    bool whole = false;
    for (unsigned i = 0; i < kMaxDeviceTypes; ++i) {
      const auto next = session.Send(MakeCommandFrame(address, kQueryNextDeviceType));
      if (!next) return std::nullopt;
      if (next->outcome != FrameOutcome::kAnswer) {
        *why = next->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
        break;
      }
      if (next->answer == kNoMoreDeviceTypes) {
        whole = true;
        break;
      }
      types.push_back(next->answer);
    }
    if (whole) return types;
  }
  return std::nullopt;
}
std::vector<std::uint8_t> ReadDeviceTypes(Session& session, DaliAddressByte address) {
  const char* why = nullptr;
  return ReadDeviceTypes(session, address, &why).value_or(std::vector<std::uint8_t>{});
}


}  // namespace quendal::work
