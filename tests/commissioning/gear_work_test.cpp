// Work on single gear and the inventory, on the virtual installation.
#include <gtest/gtest.h>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "installation_fixture.h"

namespace quendal::testing {
namespace {

using GearWork = InstallationTest;

TEST_F(GearWork, GroupChangesAreReadBack) {
  Install({GearAt(3, R"("groups": [0, 9])")});
  GroupChange change;
  // Groups are a bit mask, bit n for group n: the gear starts in 0 and 9, joins 1 and 15 and
  // leaves 0. Group 9 is named in neither mask and must survive, which leaves 1, 9 and 15.
  change.add = (1u << 1) | (1u << 15);
  change.remove = 1u << 0;
  const GroupResult result = ChangeGroups(bus_, 3, change);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(result.groups, (1u << 1) | (1u << 9) | (1u << 15));
  EXPECT_TRUE(result.verified);
  // Only reading: the same groups.
  EXPECT_EQ(ChangeGroups(bus_, 3, {}).groups, result.groups);
}

// A gear that misses frames now and then may not take a change (even when
// it is sent again): the result calls the change verified only when the
// gear's groups show it, for every seed.
TEST_F(GearWork, AGroupChangeIsVerifiedOnlyWhenTheGearTookIt) {
  constexpr unsigned kRemoved = 3, kAdded = 5;
  unsigned notTaken = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The same faulty gear is installed afresh for each seed, so a change taken in one round
    // cannot help the next.
    Install({GearAt(4, R"("groups": [3], "missesFrames": 0.4)")}, {}, seed);
    GroupChange change;
    change.add = 1u << kAdded;
    change.remove = 1u << kRemoved;
    const GroupResult result = ChangeGroups(bus_, 4, change);
    // Taken from the fixture's gear and not from the result, so that the result is checked against
    // something other than itself.
    const unsigned groups = Gear()[0].groups;
    // Both halves count: a gear that joined 5 but is still in 3 has not taken the change.
    const bool took = (groups & (1u << kAdded)) && !(groups & (1u << kRemoved));
    notTaken += took ? 0 : 1;
    // Verified only when taken; otherwise the result says not verified.
    if (!took) EXPECT_FALSE(result.verified) << "groups " << groups;
    // The rule runs one way. A change that was taken may still come out unverified, but one that
    // was not taken may not come out verified. A refusal is let through as well, since a gear that
    // misses the queries can seem absent.
    if (result.verified) {
      EXPECT_TRUE(took);
      EXPECT_EQ(result.end, WorkEnd::kDone);
    } else if (result.end != WorkEnd::kRefused) {
      EXPECT_EQ(result.end, WorkEnd::kUnverified);
    }
    // Called by hand because Install runs again for the next seed. The test framework calls it
    // once more after the body, so it has to bear being called twice in a row.
    TearDown();
  }
  // Without a single missed change the loop would prove nothing about unverified results.
  EXPECT_GT(notTaken, 0u) << "no seed made the gear miss a change";
}

// On a bus that loses answers a taken address must not look free: a move
// onto it is refused, for every seed, and never leaves two gear on it.
TEST_F(GearWork, AMoveOntoATakenAddressIsRefusedOnANoisyBus) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(1), GearAt(2)}, R"("faults": {"lostAnswers": 0.1})", seed);
    const WorkReport result = MoveGear(bus_, 1, 2);
    // Lost answers may end the work in more than one way, so the end is just required not to be
    // done. The addresses below are the firm check.
    EXPECT_NE(result.end, WorkEnd::kDone);
    EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{1, 2}));
    TearDown();
  }
}

TEST_F(GearWork, GroupChangesToAnEmptyAddressAreRefused) {
  Install({GearAt(3)});
  GroupChange change;
  change.add = 1;
  const GroupResult result = ChangeGroups(bus_, 4, change);
  EXPECT_EQ(result.end, WorkEnd::kRefused);
  EXPECT_EQ(result.message, L"no gear answers at short address 4");
}

TEST_F(GearWork, IdentifyUsesIdentifyDeviceWhereKnownAndRestoresTheLevel) {
  Install({GearAt(2, R"("level": 150)")});
  bool seen = false;
  WorkControl control;
  // The identifying state has to be caught while IdentifyGear runs, as it is over once the call
  // returns. The flag stays set after the first sighting.
  control.progress = [&](const WorkProgress&) { seen = seen || brenlink::ChipGear(0, 0)[0].identifying; };
  const IdentifyResult result = IdentifyGear(bus_, 2, 3, control);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_TRUE(result.usedIdentifyDevice);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Gear()[0].identifying) << "stopped after the 3 s asked";
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 2), 150);
}

TEST_F(GearWork, IdentifyBlinksOlderGearAndRestoresTheLevel) {
  // With version 4 the work must do without IDENTIFY DEVICE and change the light level instead.
  // The minimum of 20 gives the low end of the blinking a value of its own.
  Install({GearAt(2, R"("level": 150, "version": 4, "minLevel": 20)")});
  std::vector<int> levels;
  WorkControl control;
  // The level is sampled at progress calls, so the work must report progress at the bright and at
  // the dark phase for both levels to be found below.
  control.progress = [&](const WorkProgress&) { levels.push_back(brenlink::GearActualLevel(0, 0, 2)); };
  const IdentifyResult result = IdentifyGear(bus_, 2, 2, control);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_FALSE(result.usedIdentifyDevice);
  EXPECT_NE(std::find(levels.begin(), levels.end(), 254), levels.end());
  EXPECT_NE(std::find(levels.begin(), levels.end(), 20), levels.end());
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 2), 150);
}

TEST_F(GearWork, MoveToAFreeAddressAndRefuseATakenOne) {
  Install({GearAt(3, R"("level": 33)"), GearAt(5)});
  // The refused move comes first, and both gear must still be in place for the move to 7 that
  // follows.
  EXPECT_EQ(MoveGear(bus_, 3, 5).end, WorkEnd::kRefused);
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{3, 5}));
  ASSERT_EQ(MoveGear(bus_, 3, 7).end, WorkEnd::kDone);
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{5, 7}));
  // The level of 33 went along, which shows that it is the gear from 3 that now answers at 7.
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 7), 33);
}

TEST_F(GearWork, SwapExchangesTwoGearsAddresses) {
  Install({GearAt(1, R"("level": 100)"), GearAt(2, R"("level": 200)")});
  const SwapResult result = SwapGear(bus_, 1, 2);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  // The address list is 1 and 2 before and after, so the levels are what tells a swap from no
  // change at all.
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 1), 200);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 2), 100);
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{1, 2}));
  // The result names the gear by where they began: the first is the one that was at 1 and now sits
  // at 2.
  EXPECT_EQ(result.firstGearAt, 2);
  EXPECT_EQ(result.secondGearAt, 1);
}

// A cancel after the first gear was parked: the result says where both are,
// as the bus holds them.
TEST_F(GearWork, ASwapCancelledBetweenItsMovesSaysWhereEachGearIs) {
  Install({GearAt(1, R"("level": 100)"), GearAt(2, R"("level": 200)")});
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&](const WorkProgress& progress) {
    // A done count of 1 while moving means the first gear has been parked. Setting the flag at
    // that moment stops the swap before the second gear moves.
    if (progress.phase == WorkPhase::kMoving && progress.done == 1) cancel = true;
  };
  const SwapResult result = SwapGear(bus_, 1, 2, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  // Address 1 is empty now: its gear is parked at 63 and the other has not moved. The level of 100
  // at 63 confirms which gear that is.
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{2, 63}));
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 63), 100);
  EXPECT_EQ(result.firstGearAt, 63);
  EXPECT_EQ(result.secondGearAt, 2);
  EXPECT_EQ(result.message,
            L"cancelled before the swap was done: the gear from 1 is at 63 (parked), the gear from 2 is still at 2");
}

TEST_F(GearWork, FullInventoryReadsEveryGearAndMarksDuplicates) {
  Install({GearAt(0, R"("groups": [2, 12], "level": 90, "lampFailure": true, "deviceTypes": [6, 8],
                         "randomAddress": "0xABCDEF", "minLevel": 10, "maxLevel": 200)"),
           GearAt(4), GearAt(4), NewGear()});
  const InventoryResult result = TakeInventory(bus_, InventoryDepth::kFull);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_TRUE(result.unaddressedGearPresent);
  // Four gear are installed but two records come back: one for address 0 and one for the pair
  // sharing address 4. The gear without an address shows up in the flag above alone.
  ASSERT_EQ(result.gear.size(), 2u);
  const GearRecord& first = result.gear[0];
  EXPECT_FALSE(first.duplicate);
  EXPECT_EQ(first.deviceTypes, (std::vector<std::uint8_t>{6, 8}));
  EXPECT_EQ(first.version, 8);
  EXPECT_EQ(first.actualLevel, 90);
  EXPECT_EQ(first.minLevel, 10);
  EXPECT_EQ(first.maxLevel, 200);
  EXPECT_EQ(first.groups, (1u << 2) | (1u << 12));
  EXPECT_EQ(first.randomAddress, 0xABCDEFu);
  ASSERT_TRUE(first.status.HasValue());
  const auto words = DescribeGearStatus(first.status.value());
  EXPECT_NE(std::find(words.begin(), words.end(), L"lamp failure"), words.end());
  // Nothing in the installed text asks for this; a freshly installed gear is expected to report it
  // by itself.
  EXPECT_NE(std::find(words.begin(), words.end(), L"power cycle"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), L"missing short address"), words.end());
  EXPECT_EQ(result.gear[1].shortAddress, 4);
  EXPECT_TRUE(result.gear[1].duplicate);
  EXPECT_TRUE(result.gear[1].status.NotAsked()) << "a duplicate's details are not asked";
}

TEST(GearWords, StatusAndVersion) {
  EXPECT_EQ(DescribeGearStatus(0x00), std::vector<std::wstring>{});
  // 0x41 has bits 0 and 6 set, and the words come in order from the lowest bit up.
  EXPECT_EQ(DescribeGearStatus(0x41), (std::vector<std::wstring>{L"control gear failure", L"missing short address"}));
  // The upper six bits are the major and the lower two the minor version: 8 is 2 times 4 plus 0,
  // so 2.0, and 5 is 1 times 4 plus 1, so 1.1.
  EXPECT_EQ(DescribeVersion(0x08), L"2.0");
  EXPECT_EQ(DescribeVersion(0x05), L"1.1");
}

}  // namespace
}  // namespace quendal::testing
