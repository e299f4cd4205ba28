// Commissioning that is never wrong: the result tells what the gear hold
// after answers lost on the way, clashes that cannot be heard, failures and
// cancels, on the virtual installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "commissioning_frames.h"
#include "installation_fixture.h"
#include "pause.h"

namespace quendal::testing {
namespace {

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::vector<unsigned> Given(const AddressingResult& result) {
  std::vector<unsigned> given;
  for (const AddressedGear& gear : result.addressed) given.push_back(gear.shortAddress);
  std::sort(given.begin(), given.end());
  return given;
}

using NeverWrong = InstallationTest;

// One YES lost to a COMPARE once made the search settle where no gear was
// and walk on, addressing gear that do not exist. Whichever of the first
// YES answers is lost, both gear get an address, and the run stays short.
TEST_F(NeverWrong, ALostYesToACompareNeitherRunsAwayNorInventsGear) {
  for (unsigned lost = 1; lost <= 12; ++lost) {
    SCOPED_TRACE("YES number " + std::to_string(lost) + " lost");
    Install({NewGear(R"("randomAddresses": ["0x100000"])"), NewGear(R"("randomAddresses": ["0x900000"])")});
    unsigned yes = 0;
    LoseAnswers([&](std::uint8_t address, std::uint8_t) { return address == kSpecialCompare && ++yes == lost; });
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
    EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(Given(result), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(Disagreement(result), "");
    EXPECT_LT(result.tally.frames, 400u);
    TearDown();
  }
}

// Every answer to VERIFY SHORT ADDRESS lost: QUERY SHORT ADDRESS at the
// gear's random address shows the address it took, so each gear counts as
// addressed as it is found (progress tells it), and no address is used
// twice.
TEST_F(NeverWrong, AGearWhoseVerifyAnswersAreLostIsConfirmedByItsShortAddress) {
  Install({NewGear(R"("randomAddresses": ["0x100000"])"), NewGear(R"("randomAddresses": ["0x900000"])")});
  LoseAnswers([](std::uint8_t address, std::uint8_t) { return address == kSpecialVerifyShortAddress; });
  std::vector<unsigned> told;
  WorkControl control;
  control.progress = [&](const WorkProgress& progress) {
    if (progress.addressed) told.push_back(progress.addressed->shortAddress);
  };
  const AddressingResult result = AddressGear(bus_, {}, control);
  EXPECT_EQ(told, (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  EXPECT_TRUE(result.Complete());
  EXPECT_EQ(Given(result), (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(Disagreement(result), "");
}

// A gear without a short address that answers the broadcast query but that
// no search can find (every answer to COMPARE lost): the run does not end
// as done with nothing to say.
TEST_F(NeverWrong, AGearNoSearchCanFindIsNotReportedAsDone) {
  Install({NewGear(), GearAt(3)});
  LoseAnswers([](std::uint8_t address, std::uint8_t) { return address == kSpecialCompare; });
  const AddressingResult result = AddressGear(bus_, {});
  EXPECT_EQ(result.end, WorkEnd::kUnverified);
  EXPECT_NE(Words(result.message).find("could not find"), std::string::npos) << Words(result.message);
  EXPECT_TRUE(result.addressed.empty());
  EXPECT_EQ(Disagreement(result, {3}), "");
}

// The answer of the final check for address 0 lost: it is asked again, and
// the pair that shares a random address is still told apart.
TEST_F(NeverWrong, ALostAnswerInTheFinalCheckStopsNothing) {
  const std::string pair = R"("randomAddresses": ["0x123456"])";
  Install({NewGear(R"("randomAddresses": ["0x000010"])"), NewGear(pair), NewGear(pair)});
  bool scanned = false;
  bool dropped = false;
  LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
    if (address == kSpecialVerifyShortAddress) scanned = true;
    // The first answer to a query to short address 0 after the search.
    if (scanned && !dropped && address == 0x01 && data != kQueryControlGearPresent) return dropped = true;
    return false;
  });
  const AddressingResult result = AddressGear(bus_, {});
  EXPECT_TRUE(dropped);
  EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(Given(result), (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(Disagreement(result), "");
}

// Two gear that draw the same random address every time cannot be told
// apart: they keep one address between them, the result names it as a
// duplicate left, and no other address is used up on the way.
TEST_F(NeverWrong, GearThatAlwaysDrawTheSameRandomAddressAreNamedAndUseUpNoAddresses) {
  const std::string same = R"("fixedRandomAddress": "0x400000")";
  Install({GearAt(0), NewGear(same), NewGear(same), NewGear(R"("randomAddresses": ["0x200000"])")});
  const AddressingResult result = AddressGear(bus_, {});
  EXPECT_EQ(Disagreement(result, {0}), "");
  EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 2}));
  EXPECT_EQ(Given(result), (std::vector<unsigned>{1}));
  EXPECT_EQ(result.duplicatesLeft, std::vector<std::uint8_t>{2});
  ASSERT_EQ(result.unsettled.size(), 1u);
  EXPECT_EQ(result.unsettled[0].shortAddress, 2u);
  EXPECT_NE(result.unsettled[0].why.find(L"0x400000"), std::wstring::npos) << Words(result.unsettled[0].why);
  EXPECT_FALSE(result.Complete());
}

// The link fails right after a gear took its address (before VERIFY): the
// result still names the address and the gear.
TEST_F(NeverWrong, ALinkFailureRightAfterProgrammingStillNamesTheGear) {
  Install(NewGear(3));
  PauseFunction clock = SetPauseFunction({});
  bool removed = false;
  SetPauseFunction([&](unsigned milliseconds) {
    clock(milliseconds);
    if (!removed && WithoutShortAddress() == 2) {
      brenlink::RemoveBridge(0);
      removed = true;
    }
  });
  const AddressingResult result = AddressGear(bus_, {});
  SetPauseFunction(clock);
  EXPECT_EQ(result.end, WorkEnd::kLinkFailed);
  ASSERT_EQ(ShortAddresses().size(), 1u);
  EXPECT_EQ(Disagreement(result), "");
  ASSERT_EQ(result.unsettled.size(), 1u);
  EXPECT_EQ(result.unsettled[0].shortAddress, ShortAddresses()[0]);
  EXPECT_TRUE(result.unsettled[0].randomAddress);
}

// A cancel during the scan: the addresses found in use so far are listed,
// so no front end takes them for new.
TEST_F(NeverWrong, ACancelDuringTheScanListsTheAddressesFoundInUse) {
  Install({GearAt(0), GearAt(1), GearAt(2), GearAt(3), GearAt(4), GearAt(5), GearAt(6), GearAt(7), NewGear()});
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&](const WorkProgress& progress) {
    if (progress.phase == WorkPhase::kScanning && progress.done == 6) cancel = true;
  };
  const AddressingResult result = AddressGear(bus_, {}, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  EXPECT_EQ(result.alreadyInUse, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(result.addressed.empty());
  EXPECT_EQ(WithoutShortAddress(), 1u);
}

// Two gear share a random address, and half of their colliding answers read
// as one clean byte: the clash is found and repaired for every seed.
TEST_F(NeverWrong, AClashThatOftenReadsCleanIsFoundForEverySeed) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string clash = R"("randomAddresses": ["0x123456"])";
    Install({NewGear(), NewGear(clash), NewGear(), NewGear(clash), NewGear()},
            R"("faults": {"collisionsAsCleanByte": 0.5})", seed);
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
    EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Disagreement(result), "");
    TearDown();
  }
}

// The search takes a clean YES for one gear and passes over the stretch up
// to it once that gear is found. Gear close together whose alike YES
// answers read as one clean byte (always, or half the time) make it pass
// over a gear: it is found after all, for every seed.
TEST_F(NeverWrong, GearPassedOverOnAYesThatReadCleanAreFoundAfterAll) {
  for (const char* clean : {"1", "0.5"}) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(std::string("collisionsAsCleanByte ") + clean + ", seed " + std::to_string(seed));
      Install({NewGear(R"("randomAddresses": ["0x100000"])"), NewGear(R"("randomAddresses": ["0x100100"])"),
               NewGear(R"("randomAddresses": ["0x100200"])"), NewGear(), NewGear()},
              std::string(R"("faults": {"collisionsAsCleanByte": )") + clean + "}", seed);
      const AddressingResult result = AddressGear(bus_, {});
      EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
      EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 3, 4}));
      EXPECT_EQ(Disagreement(result), "");
      TearDown();
    }
  }
}

// A dry run counts gear that answer together at one random address as more
// than one.
TEST_F(NeverWrong, ADryRunCountsAPairThatSharesARandomAddressAsTwo) {
  const std::string pair = R"("randomAddresses": ["0x123456"])";
  Install({NewGear(), NewGear(pair), NewGear(pair)});
  AddressingRequest request;
  request.dryRun = true;
  const AddressingResult result = AddressGear(bus_, request);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_EQ(Given(result), (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(WithoutShortAddress(), 3u);
}

// A gear that cannot tell its level (it answers MASK) is left alone after
// identify: no level is sent, so its own identification runs on.
TEST_F(NeverWrong, IdentifyLeavesAGearThatAnswersMaskForItsLevelAlone) {
  Install({GearAt(2, R"("levelUnknown": true, "level": 90)")});
  const IdentifyResult result = IdentifyGear(bus_, 2, 1);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  EXPECT_TRUE(Gear()[0].identifying);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 2), 90);
}

// A cancel after the first blink: the gear's level is back and the result
// says cancelled.
TEST_F(NeverWrong, ACancelledIdentifyRestoresTheLevelAndSaysSo) {
  Install({GearAt(2, R"("level": 150, "version": 4, "minLevel": 20)")});
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&](const WorkProgress& progress) {
    if (progress.phase == WorkPhase::kIdentifying) cancel = true;
  };
  const IdentifyResult result = IdentifyGear(bus_, 2, 10, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  EXPECT_NE(result.message.find(L"cancelled"), std::wstring::npos);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 2), 150);
}

}  // namespace
}  // namespace quendal::testing
