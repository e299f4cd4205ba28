// Telling gear apart and checking what they hold, on the virtual
// installation: pairs that answer as one, gear that miss frames, a repair on
// a noisy bus, and work that stops before its final check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "commissioning_frames.h"
#include "installation_fixture.h"
#include "pause.h"

namespace quendal::testing {
namespace {

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The address byte of a query to a short address.
std::uint8_t QueryTo(unsigned shortAddress) { return static_cast<std::uint8_t>(shortAddress << 1 | 1); }

const std::string kCleanCollisions = R"("faults": {"collisionsAsCleanByte": 1})";

// A gear that draws 0x400000 at every RANDOMISE, with its own
// identification number.
std::string Twin(unsigned identification) {
  return R"("fixedRandomAddress": "0x400000", "identity": {"identificationNumber": )" +
         std::to_string(identification) + "}";
}

using Separation = InstallationTest;

// Two gear that draw the same random address every time and whose alike
// answers read as one clean byte: nothing but their identification numbers
// tells them apart. Addressing and check name their address a duplicate
// left, and use up no other address for them.
TEST_F(Separation, APairThatDrawsTogetherAndAnswersAsOneIsNamedByAddressing) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({NewGear(Twin(0x1001)), NewGear(), NewGear(Twin(0x1002)), NewGear()}, kCleanCollisions, seed);
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(Disagreement(result), "") << Words(result.message);
    ASSERT_EQ(result.duplicatesLeft.size(), 1u);
    EXPECT_FALSE(result.Complete());
    const auto held = ShortAddresses();
    EXPECT_EQ(held.size(), 4u);
    EXPECT_EQ(std::count(held.begin(), held.end(), result.duplicatesLeft[0]), 2);
    EXPECT_EQ(held.back(), 2u);
    TearDown();
  }
}

TEST_F(Separation, APairThatDrawsTogetherAndAnswersAsOneIsNamedByCheck) {
  Install({GearAt(3, Twin(0x2001)), GearAt(1), GearAt(3, Twin(0x2002))}, kCleanCollisions);
  const CheckResult found = CheckAddresses(bus_, false);
  EXPECT_EQ(found.duplicates, std::vector<std::uint8_t>{3});
  EXPECT_EQ(found.present, std::vector<std::uint8_t>{1});
  EXPECT_EQ(Disagreement(found, false), "");

  const CheckResult repaired = CheckAddresses(bus_, true);
  EXPECT_EQ(repaired.end, WorkEnd::kDone) << Words(repaired.message);
  EXPECT_EQ(repaired.duplicatesLeft, std::vector<std::uint8_t>{3});
  EXPECT_EQ(repaired.unrepaired, std::vector<std::uint8_t>{3});
  EXPECT_FALSE(repaired.Complete());
  EXPECT_EQ(Disagreement(repaired, true), "");
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{1, 3, 3}));
}

// Three gear on one address, two of which always draw the same random
// address: the address the pair is given is checked too, so the repair
// does not call them repaired (and through addressing, a triple that first
// drew one random address).
TEST_F(Separation, EveryAddressASeparationGivesIsCheckedForASecondGear) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(4), GearAt(4, Twin(0)), GearAt(4, Twin(0))}, {}, seed);
    const CheckResult repaired = CheckAddresses(bus_, true);
    EXPECT_EQ(Disagreement(repaired, true), "") << Words(repaired.message);
    EXPECT_FALSE(repaired.Complete());
    TearDown();

    Install({NewGear(Twin(0)), NewGear(R"("randomAddresses": ["0x400000"])"), NewGear(Twin(0))}, {}, seed);
    const AddressingResult addressed = AddressGear(bus_, {});
    EXPECT_EQ(Disagreement(addressed), "") << Words(addressed.message);
    EXPECT_FALSE(addressed.Complete());
    TearDown();
  }
}

// Every answer to VERIFY SHORT ADDRESS lost during a repair: the check that
// follows the separation shows who holds what, and the result says it.
TEST_F(Separation, ARepairWhoseVerifyAnswersAreLostSaysWhatTheGearHold) {
  Install({GearAt(4), GearAt(7), GearAt(4)});
  LoseAnswers([](std::uint8_t address, std::uint8_t) { return address == kSpecialVerifyShortAddress; });
  const CheckResult repaired = CheckAddresses(bus_, true);
  EXPECT_EQ(Disagreement(repaired, true), "") << Words(repaired.message);
  EXPECT_EQ(repaired.end, WorkEnd::kDone) << Words(repaired.message);
  EXPECT_TRUE(repaired.Complete());
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 4, 7}));
}

// A lost answer in addressing's scan made an occupied address look free:
// it is asked again before it is given, so the gear there keeps it alone.
TEST_F(Separation, AnAddressWhoseScanAnswerWasLostIsNotGiven) {
  Install({GearAt(0, R"("randomAddress": "0x123456")"), NewGear()});
  bool lost = false;
  LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
    if (!lost && address == QueryTo(0) && data == kQueryControlGearPresent) return lost = true;
    return false;
  });
  const AddressingResult result = AddressGear(bus_, {});
  EXPECT_TRUE(lost);
  EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  EXPECT_EQ(Disagreement(result, {0}), "");
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(Gear()[0].shortAddress, 0u);
  EXPECT_EQ(Gear()[0].randomAddress, 0x123456u);
  EXPECT_TRUE(result.repairs.empty());
}

// check --repair: a gear whose scan answer was lost is asked again (and is
// not given away as free); corrupted answers are no duplicates.
TEST_F(Separation, ACheckAsksLostAnswersAgainAndTakesNoCorruptedAnswerForADuplicate) {
  Install({GearAt(0), GearAt(0), GearAt(1)});
  bool lost = false;
  LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
    if (!lost && address == QueryTo(1) && data == kQueryControlGearPresent) return lost = true;
    return false;
  });
  const CheckResult repaired = CheckAddresses(bus_, true);
  EXPECT_TRUE(lost);
  EXPECT_EQ(repaired.present, std::vector<std::uint8_t>{1});
  EXPECT_EQ(repaired.duplicates, std::vector<std::uint8_t>{0});
  EXPECT_EQ(Disagreement(repaired, true), "");
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2}));
  TearDown();

  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0), GearAt(1), GearAt(2), GearAt(3), GearAt(4), GearAt(5), GearAt(6), GearAt(7)},
            R"("faults": {"corruptedAnswers": 0.05})", seed);
    const CheckResult found = CheckAddresses(bus_, false);
    EXPECT_TRUE(found.duplicates.empty());
    EXPECT_EQ(found.present.size(), 8u);
    TearDown();
  }
}

// A repair on a noisy bus: 32 new gear among 32 addressed ones, two of
// which share a short address, with 2 % of answers lost and 2 % corrupted.
TEST_F(Separation, ARepairOnANoisyBusSaysWhatTheGearHold) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> gear;
    for (unsigned address = 0; address < 31; ++address) gear.push_back(GearAt(address));
    gear.push_back(GearAt(12));
    while (gear.size() < 64) gear.push_back(NewGear());
    Install(gear, R"("faults": {"lostAnswers": 0.02, "corruptedAnswers": 0.02})", seed);
    const CheckResult repaired = CheckAddresses(bus_, true);
    EXPECT_EQ(Disagreement(repaired, true), "") << Words(repaired.message);
    EXPECT_EQ(repaired.duplicates, std::vector<std::uint8_t>{12});
    EXPECT_TRUE(repaired.unaddressedGearPresent);
    TearDown();
  }
}

// 64 new gear that each miss 3 % of forward frames: a gear that missed a
// TERMINATE takes part in a later separation (drawing anew after its random
// address was read, or taken for a gear without a free address), and an
// address given to a gear that did not take it leaves one short.
TEST_F(Separation, GearThatMissFramesAreAddressedTruly) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install(std::vector<std::string>(64, NewGear(R"("missesFrames": 0.03)")), {}, seed);
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(Disagreement(result), "") << Words(result.message);
    TearDown();
  }
}

// The work stops before its final check, while a pair that took one random
// address (their alike answers read as one) shares the address it was
// given: a cancel still has the addresses checked, a failed link leaves
// them unsettled; neither reports the pair as one gear.
TEST_F(Separation, WorkStoppedBeforeTheFinalCheckDoesNotReportAPairAsOneGear) {
  for (const bool cancelIt : {true, false}) {
    SCOPED_TRACE(cancelIt ? "cancelled" : "the link fails");
    Install({NewGear(R"("randomAddresses": ["0x300000"])"), NewGear(R"("randomAddresses": ["0x300000"])"),
             NewGear(R"("randomAddresses": ["0x900000"])")},
            kCleanCollisions);
    std::atomic<bool> cancel{false};
    WorkControl control;
    control.cancel = &cancel;
    PauseFunction clock = SetPauseFunction({});
    bool stopped = false;
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      if (!stopped && WithoutShortAddress() == 1) {
        stopped = true;
        if (cancelIt) {
          cancel = true;
        } else {
          brenlink::RemoveBridge(0);
        }
      }
    });
    const AddressingResult result = AddressGear(bus_, {}, control);
    SetPauseFunction(clock);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(result.end, cancelIt ? WorkEnd::kCancelled : WorkEnd::kLinkFailed);
    EXPECT_EQ(Disagreement(result), "") << Words(result.message);
    EXPECT_TRUE(result.addressed.empty());
    EXPECT_FALSE(result.unsettled.empty());
    TearDown();
  }
}

// The frame budget runs out (a gear that draws a new random address at
// every COMPARE keeps the search going) after a pair that answers as one
// took an address: the addresses given are still checked.
TEST_F(Separation, TheBudgetEndingBeforeTheFinalCheckDoesNotReportAPairAsOneGear) {
  Install({NewGear(R"("randomAddresses": ["0x100000"])"), NewGear(R"("randomAddresses": ["0x100000"])"),
           NewGear(R"("unstableRandomAddress": true)")},
          kCleanCollisions);
  const AddressingResult result = AddressGear(bus_, {});
  EXPECT_EQ(result.end, WorkEnd::kUnverified) << Words(result.message);
  EXPECT_EQ(Disagreement(result), "") << Words(result.message);
}

}  // namespace
}  // namespace quendal::testing
