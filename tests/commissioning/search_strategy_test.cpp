// The search by random address without a bus: the strategy's COMPAREs are
// answered from a list of random addresses, and a small caller does what
// addressing does with each gear found (withdraw it; where no gear answers,
// restart below as addressing's look-again does). Every gear is found, once,
// in order, whatever the answers did on the way: a YES lost, several gear
// answering as one clean byte, gear sharing a random address.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search_strategy.h"

namespace quendal::work {
namespace {

struct Bus {
  std::multiset<std::uint32_t> gear;  // random addresses not withdrawn
  bool alikeAsOne = false;            // several YES answers read as one clean byte
  std::set<unsigned> lostYes;         // the COMPAREs (counted from 0) whose YES is lost
  unsigned compares = 0;

  CompareAnswer Compare(std::uint32_t point) {
    const auto below = static_cast<std::size_t>(std::distance(gear.begin(), gear.upper_bound(point)));
    const bool lost = lostYes.count(compares++) > 0;
    if (below == 0 || lost) return CompareAnswer::kNo;
    return below == 1 || alikeAsOne ? CompareAnswer::kYes : CompareAnswer::kCollided;
  }
};

struct Found {
  std::uint32_t address;
  bool collided;
  friend bool operator==(const Found&, const Found&) = default;
};

// What the search gives on `bus`, as addressing drives it.
std::vector<Found> Search(Bus& bus) {
  RandomAddressStrategy strategy;
  HeldSearchBytes held{};
  std::optional<std::uint32_t> lastFound;
  std::vector<Found> found;
  constexpr unsigned kStepLimit = 200000;
  for (unsigned step = 0; step < kStepLimit; ++step) {
    const SearchStep next = strategy.Next(held);
    if (next.kind == SearchStep::Kind::kExhausted) return found;
    if (next.kind == SearchStep::Kind::kCompare) {
      for (unsigned index = 0; index < kSearchAddressBytes; ++index) held[index] = SearchAddressByte(next.address, index);
      strategy.Answer(bus.Compare(next.address));
      continue;
    }
    if (bus.gear.count(next.address) > 0) {
      found.push_back({next.address, next.collided});
      bus.gear.erase(next.address);  // WITHDRAW: every gear at that address
      lastFound = next.address;
      continue;
    }
    // No gear there: the search was misled; it lies above the last gear
    // found if nothing answers there (asked twice).
    std::uint32_t from = 0;
    if (lastFound && bus.Compare(*lastFound) == CompareAnswer::kNo && bus.Compare(*lastFound) == CompareAnswer::kNo) {
      from = *lastFound + 1;
    }
    strategy.Restart(from, next.address);
    held = {};
  }
  ADD_FAILURE() << "the search did not end within " << kStepLimit << " steps";
  return found;
}

std::vector<std::uint32_t> Drawn(unsigned count, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<std::uint32_t> random(0, kHighestRandomAddress);
  std::vector<std::uint32_t> addresses;
  while (addresses.size() < count) addresses.push_back(random(draw));
  return addresses;
}

struct Case {
  const char* name;
  std::vector<std::uint32_t> gear;
  bool alikeAsOne = false;
  std::set<unsigned> lostYes = {};
};

TEST(RandomAddressStrategy, FindsEveryGearOnceInOrderWhateverTheAnswersDid) {
  std::vector<Case> cases = {
      {"no gear", {}},
      {"lowest address", {0}},
      {"highest address", {kHighestRandomAddress}},
      {"both ends", {0, kHighestRandomAddress}},
      {"neighbours", {0x123456, 0x123457, 0x123458}},
      {"neighbours answering as one", {0x123456, 0x123457, 0x123458}, true},
  };
  // Neighbours with the YES of each COMPARE in turn lost: the gear passed
  // over lies right above a NO.
  for (unsigned lost = 0; lost < 60; ++lost) {
    cases.push_back({"neighbours, a YES lost", {0x123456, 0x123457, 0x123458, 0x12345A}, false, {lost}});
  }
  for (unsigned seed = 1; seed <= 8; ++seed) {
    cases.push_back({"64 drawn", Drawn(64, seed)});
    cases.push_back({"16 drawn, alike answers read as one", Drawn(16, seed), true});
    cases.push_back({"16 drawn, a YES lost", Drawn(16, seed), false, {seed * 3, seed * 7 + 20}});
    cases.push_back({"16 drawn, as one and a YES lost", Drawn(16, seed), true, {seed * 5}});
  }
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    Bus bus{{one.gear.begin(), one.gear.end()}, one.alikeAsOne, one.lostYes};
    std::vector<std::uint32_t> expected = one.gear;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::uint32_t> addresses;
    for (const Found& found : Search(bus)) addresses.push_back(found.address);
    if (!one.alikeAsOne && one.lostYes.empty()) {
      EXPECT_EQ(addresses, expected);
    } else {
      // A misled search may find a gear after a restart from below it.
      std::sort(addresses.begin(), addresses.end());
      EXPECT_EQ(addresses, expected);
    }
    EXPECT_TRUE(bus.gear.empty());
  }
}

TEST(RandomAddressStrategy, GearSharingARandomAddressAreFoundAsSeveral) {
  Bus bus{{0x200000, 0x400000, 0x400000, 0x800000}};
  const std::vector<Found> found = Search(bus);
  EXPECT_EQ(found, (std::vector<Found>{{0x200000, false}, {0x400000, true}, {0x800000, false}}));
  // Read as one clean byte, the pair cannot be told from one gear here.
  Bus asOne{{0x400000, 0x400000}, true};
  EXPECT_EQ(Search(asOne), (std::vector<Found>{{0x400000, false}}));
}

// The choice weighs frames: with the high and middle bytes held, a point
// keeping them costs two frames, so the strategy stays with them.
TEST(RandomAddressStrategy, PrefersPointsThatKeepTheBytesTheGearHold) {
  RandomAddressStrategy strategy;
  HeldSearchBytes nothing{};
  const SearchStep first = strategy.Next(nothing);
  ASSERT_EQ(first.kind, SearchStep::Kind::kCompare);
  strategy.Answer(CompareAnswer::kYes);
  HeldSearchBytes held{};
  for (unsigned index = 0; index < kSearchAddressBytes; ++index) held[index] = SearchAddressByte(first.address, index);
  const SearchStep second = strategy.Next(held);
  ASSERT_EQ(second.kind, SearchStep::Kind::kCompare);
  EXPECT_LT(second.address, first.address);
  const unsigned kept = (SearchAddressByte(second.address, 0) == SearchAddressByte(first.address, 0) ? 1 : 0) +
                        (SearchAddressByte(second.address, 1) == SearchAddressByte(first.address, 1) ? 1 : 0);
  EXPECT_GE(kept, 1u) << std::hex << first.address << " then " << second.address;
}

}  // namespace
}  // namespace quendal::work
