// Addressing gear and checking short addresses, on the virtual installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <set>

#include "commissioning.h"
#include "commissioning_frames.h"
#include "installation_fixture.h"
#include "pause.h"

namespace quendal::testing {
namespace {

std::vector<unsigned> Range(unsigned first, unsigned last) {
  std::vector<unsigned> values(last - first + 1);
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<unsigned> Given(const AddressingResult& result) {
  std::vector<unsigned> given;
  for (const AddressedGear& gear : result.addressed) given.push_back(gear.shortAddress);
  std::sort(given.begin(), given.end());
  return given;
}

// No gear is left in its initialisation state: none answers COMPARE at the
// top of the range.
bool BusIsClean(const DaliBusAddress& bus) {
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressH, 0xFF));
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressM, 0xFF));
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressL, 0xFF));
  return SendFrame(bus, MakeSpecialFrame(kSpecialCompare)).outcome == FrameOutcome::kNoAnswer;
}

using Addressing = InstallationTest;

TEST_F(Addressing, SixtyFourNewGearGetDistinctAddressesAndEachAnswersAlone) {
  Install(NewGear(64));
  const AddressingResult result = AddressGear(bus_, {});
  ASSERT_EQ(result.end, WorkEnd::kDone) << std::string(result.message.begin(), result.message.end());
  EXPECT_EQ(Given(result), Range(0, 63));
  EXPECT_EQ(ShortAddresses(), Range(0, 63));
  EXPECT_TRUE(result.unaddressed.empty());
  const InventoryResult inventory = TakeInventory(bus_, InventoryDepth::kQuick);
  ASSERT_EQ(inventory.gear.size(), 64u);
  for (const GearRecord& gear : inventory.gear) EXPECT_FALSE(gear.duplicate) << int{gear.shortAddress};
  EXPECT_FALSE(inventory.unaddressedGearPresent);
  // The search keeps its bounds from one gear to the next; a plain binary
  // search would need 24 compares and more per gear.
  EXPECT_LE(result.tally.compares, 22u * 64u);
  // Compare points are chosen to keep search address bytes: little more
  // than one SEARCHADDR frame per COMPARE (about 1.1), where points chosen
  // for an even split alone need two (and QUERY SHORT ADDRESS is asked
  // only where VERIFY SHORT ADDRESS cannot tell).
  const unsigned searchAddressFrames = result.tally.Of(FrameKind::kSearchAddressH) +
                                       result.tally.Of(FrameKind::kSearchAddressM) +
                                       result.tally.Of(FrameKind::kSearchAddressL);
  EXPECT_LE(searchAddressFrames * 4, result.tally.compares * 5);
  EXPECT_LE(result.tally.frames, 50u * 64u);
  EXPECT_TRUE(BusIsClean(bus_));
}

TEST_F(Addressing, GearWithAnAddressKeepTheirsAndNewGearTakeTheLowestFree) {
  Install({GearAt(0), GearAt(1), GearAt(3), NewGear(), NewGear(), NewGear()});
  const AddressingResult result = AddressGear(bus_, {});
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(result.alreadyInUse, (std::vector<std::uint8_t>{0, 1, 3}));
  EXPECT_EQ(Given(result), (std::vector<unsigned>{2, 4, 5}));
  const auto gear = Gear();
  EXPECT_EQ(gear[0].shortAddress, 0u);
  EXPECT_EQ(gear[1].shortAddress, 1u);
  EXPECT_EQ(gear[2].shortAddress, 3u);
}

struct ClashCase {
  const char* name;
  unsigned cleanCollisionPercent;
};

class RandomAddressClash : public InstallationTest, public ::testing::WithParamInterface<ClashCase> {};

// Two gear draw the same random address at the first RANDOMISE; their
// answers collide as a framing error, or (half the time) read as one clean
// YES, as gear in perfect step do (the chip's older switch name, which still
// loads). For every seed of the installation.
TEST_P(RandomAddressClash, IsToldApartInTheSameRun) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string clash = R"("randomAddresses": ["0x123456"])";
    Install({NewGear(), NewGear(clash), NewGear(), NewGear(clash), NewGear()},
            "\"cleanCollisionPercent\": " + std::to_string(GetParam().cleanCollisionPercent), seed);
    const AddressingResult result = AddressGear(bus_, {});
    ASSERT_EQ(result.end, WorkEnd::kDone) << std::string(result.message.begin(), result.message.end());
    EXPECT_EQ(ShortAddresses(), Range(0, 4));
    EXPECT_EQ(Given(result), Range(0, 4));
    ASSERT_EQ(result.repairs.size(), 1u);
    EXPECT_EQ(result.repairs[0].given.size(), 2u);
    const CheckResult check = CheckAddresses(bus_, false);
    EXPECT_TRUE(check.duplicates.empty());
    EXPECT_EQ(check.present.size(), 5u);
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Collisions, RandomAddressClash,
                         ::testing::Values(ClashCase{"AsFramingErrors", 0}, ClashCase{"HalfReadingClean", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Addressing, AGearAtTheTopOfTheRangeIsFoundLikeAnyOther) {
  Install({NewGear(), NewGear(R"("fixedRandomAddress": "0xFFFFFF")"), NewGear()});
  const AddressingResult result = AddressGear(bus_, {});
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(ShortAddresses(), Range(0, 2));
  EXPECT_EQ(result.addressed.back().randomAddress, kHighestRandomAddress);
}

TEST_F(Addressing, WithTooFewFreeAddressesTheRestAreReportedUnaddressed) {
  Install({GearAt(11), NewGear(), NewGear(), NewGear(), NewGear(), NewGear(), NewGear()});
  AddressingRequest request;
  request.firstAddress = 10;
  request.lastAddress = 13;
  const AddressingResult result = AddressGear(bus_, request);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(Given(result), (std::vector<unsigned>{10, 12, 13}));
  EXPECT_EQ(result.unaddressed.size(), 3u);
  EXPECT_EQ(WithoutShortAddress(), 3u);
  EXPECT_TRUE(BusIsClean(bus_));
}

// Nothing to address: after the scan one broadcast query (asked again, as
// its answer may be lost) shows no gear without a short address, and no
// INITIALISE, RANDOMISE or COMPARE follows.
TEST_F(Addressing, WithNoGearWithoutAddressNothingIsInitialised) {
  Install({GearAt(0), GearAt(7)});
  const AddressingResult result = AddressGear(bus_, {});
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_TRUE(result.addressed.empty());
  EXPECT_EQ(result.alreadyInUse, (std::vector<std::uint8_t>{0, 7}));
  EXPECT_EQ(result.tally.compares, 0u);
  EXPECT_LE(result.tally.frames, 64u + 3u);
  EXPECT_EQ(result.tally.gearWaitMilliseconds, 0u) << "RANDOMISE's wait";
}

TEST_F(Addressing, AnEmptyRangeIsRefusedAndNothingIsSent) {
  Install(NewGear(2));
  AddressingRequest request;
  request.firstAddress = 20;
  request.lastAddress = 19;
  const AddressingResult result = AddressGear(bus_, request);
  EXPECT_EQ(result.end, WorkEnd::kRefused);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(result.tally.frames, 0u);
}

TEST_F(Addressing, CancellingHalfwayLeavesACleanBusAndATrueReport) {
  Install(NewGear(16));
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&](const WorkProgress& progress) {
    if (progress.phase == WorkPhase::kSearching && progress.done == 8) cancel = true;
  };
  const AddressingResult result = AddressGear(bus_, {}, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(result.addressed.size(), 8u);
  EXPECT_EQ(ShortAddresses(), Given(result));
  EXPECT_EQ(WithoutShortAddress(), 8u);
  EXPECT_TRUE(BusIsClean(bus_));
}

// A cancel from another thread comes at any moment: here in the moment a gear
// has taken its new short address and before the frame that verifies it. The
// report still names every gear that holds an address it gave.
TEST_F(Addressing, ACancelRightAfterAGearTookItsAddressStillReportsThatGear) {
  Install(NewGear(4));
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  constexpr unsigned kCancelWhenAddressed = 2;
  PauseFunction clock = SetPauseFunction({});
  SetPauseFunction([&](unsigned milliseconds) {
    clock(milliseconds);
    if (WithoutShortAddress() == 4 - kCancelWhenAddressed) cancel = true;
  });
  const AddressingResult result = AddressGear(bus_, {}, control);
  SetPauseFunction(clock);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  EXPECT_EQ(ShortAddresses(), Given(result));
  EXPECT_EQ(result.addressed.size(), kCancelWhenAddressed);
  EXPECT_TRUE(result.unsettled.empty()) << "VERIFY SHORT ADDRESS still went out after the cancel";
  EXPECT_TRUE(BusIsClean(bus_));
}

// Progress names each gear as it takes its address, so a list can follow
// gear by gear; told together, they are what the result lists.
TEST_F(Addressing, ProgressNamesEachGearAsItIsAddressed) {
  Install({GearAt(1), NewGear(), NewGear(), NewGear()});
  std::vector<AddressedGear> told;
  WorkControl control;
  control.progress = [&](const WorkProgress& progress) {
    if (progress.addressed) told.push_back(*progress.addressed);
  };
  const AddressingResult result = AddressGear(bus_, {}, control);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  ASSERT_EQ(told.size(), result.addressed.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].shortAddress, result.addressed[i].shortAddress);
    EXPECT_EQ(told[i].randomAddress, result.addressed[i].randomAddress);
  }
  EXPECT_EQ(Given(result), (std::vector<unsigned>{0, 2, 3}));
}

TEST_F(Addressing, ReaddressingAllGivesEveryGearANewAddressFromTheLowest) {
  Install({GearAt(40), GearAt(41), GearAt(41), NewGear()});
  AddressingRequest request;
  request.scope = AddressingScope::kEveryGear;
  const AddressingResult result = AddressGear(bus_, request);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(ShortAddresses(), Range(0, 3));
}

TEST_F(Addressing, ADryRunFindsTheGearButProgramsNothing) {
  Install({GearAt(0), NewGear(), NewGear()});
  AddressingRequest request;
  request.dryRun = true;
  const AddressingResult result = AddressGear(bus_, request);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(Given(result), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(WithoutShortAddress(), 2u);
  EXPECT_TRUE(BusIsClean(bus_));
}

using Check = InstallationTest;

TEST_F(Check, FindsADuplicateShortAddressAndRepairsIt) {
  Install({GearAt(5, R"("level": 10)"), GearAt(6), GearAt(5, R"("level": 20)"), NewGear()});
  const CheckResult found = CheckAddresses(bus_, false);
  ASSERT_EQ(found.end, WorkEnd::kDone);
  EXPECT_EQ(found.duplicates, std::vector<std::uint8_t>{5});
  EXPECT_EQ(found.present, std::vector<std::uint8_t>{6});
  EXPECT_TRUE(found.unaddressedGearPresent);
  EXPECT_TRUE(found.repairs.empty());
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{5, 5, 6}));

  const CheckResult repaired = CheckAddresses(bus_, true);
  ASSERT_EQ(repaired.end, WorkEnd::kDone);
  ASSERT_EQ(repaired.repairs.size(), 1u);
  EXPECT_EQ(repaired.repairs[0].given.size(), 2u);
  EXPECT_TRUE(repaired.unrepaired.empty());
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 5, 6}));
  EXPECT_TRUE(BusIsClean(bus_));
  EXPECT_EQ(WithoutShortAddress(), 1u) << "the gear without address is not the check's to address";
}

// A duplicate whose second gear never holds one random address (it draws a
// new one at every COMPARE) cannot be repaired; the repair still ends, within
// its budget, and names the address.
TEST_F(Check, ARepairThatCannotPinAGearDownEnds) {
  Install({GearAt(5), GearAt(5, R"("unstableRandomAddress": true)")});
  const CheckResult repaired = CheckAddresses(bus_, true);
  EXPECT_NE(repaired.end, WorkEnd::kCancelled);
  EXPECT_LT(repaired.tally.frames, 3000u);
  EXPECT_EQ(repaired.duplicates, std::vector<std::uint8_t>{5});
  EXPECT_EQ(repaired.unrepaired, std::vector<std::uint8_t>{5});
  EXPECT_TRUE(BusIsClean(bus_));
}

// Several gear without a short address answer the broadcast together: their
// collided answers are a YES, not none.
TEST_F(Check, SeveralGearWithoutAddressAnsweringTogetherAreSeen) {
  Install({GearAt(2), NewGear(), NewGear(), NewGear()});
  const CheckResult found = CheckAddresses(bus_, false);
  ASSERT_EQ(found.end, WorkEnd::kDone);
  EXPECT_TRUE(found.unaddressedGearPresent);
  EXPECT_EQ(found.present, std::vector<std::uint8_t>{2});
}

}  // namespace
}  // namespace quendal::testing
