// The seeded fault campaign: addressing under a table of bus conditions and
// a few seeds each, then with the link failing at every step in turn and a
// cancel at every step in turn. Each run is checked against what the gear
// really hold, read from the virtual installation: the result names exactly
// the gear that hold each new address, every duplicate left and every gear
// left without one, and the run ends within its frame budget.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "installation_fixture.h"
#include "pause.h"

namespace quendal::testing {
namespace {

constexpr unsigned kSeeds = 5;
constexpr unsigned kGear = 8;
// Far above what the work needs (about 62 frames a gear on a clean bus),
// below what a search that runs away sends.
constexpr unsigned kFramesAtMost = 400 + 160 * (kGear + 1);

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct BusCondition {
  const char* name;
  std::string chipFields;                // beside the gear, e.g. "faults"
  std::vector<std::string> specialGear;  // in place of the first new gear
  // A run on this bus must end done with every gear addressed.
  bool allAddressed = true;
};

std::vector<std::string> Floor(const BusCondition& condition) {
  std::vector<std::string> gear = condition.specialGear;
  while (gear.size() < kGear) gear.push_back(NewGear());
  return gear;
}

class FaultCampaign : public InstallationTest, public ::testing::WithParamInterface<BusCondition> {};

TEST_P(FaultCampaign, TheResultTellsWhatTheGearHold) {
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install(Floor(GetParam()), GetParam().chipFields, seed);
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(Disagreement(result), "") << Words(result.message);
    EXPECT_LE(result.tally.frames, kFramesAtMost);
    // Ordinary gear never share a random address here: a clash that a lost
    // or corrupted answer made the search suspect is shown single by the
    // final check, and nothing is "repaired".
    if (GetParam().specialGear.empty()) {
      EXPECT_TRUE(result.repairs.empty()) << Words(result.repairs.front().what);
    }
    if (GetParam().allAddressed) {
      EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
      EXPECT_TRUE(result.Complete());
      EXPECT_EQ(ShortAddresses().size(), kGear);
    }
    TearDown();
  }
}

const std::string kPair = R"("randomAddresses": ["0x654321"])";

INSTANTIATE_TEST_SUITE_P(
    Addressing, FaultCampaign,
    ::testing::Values(
        BusCondition{"Clean", ""},
        BusCondition{"OnePercentLost", R"("faults": {"lostAnswers": 0.01})"},
        BusCondition{"FivePercentLost", R"("faults": {"lostAnswers": 0.05})"},
        BusCondition{"OnePercentCorrupted", R"("faults": {"corruptedAnswers": 0.01})"},
        BusCondition{"LostAndCorrupted", R"("faults": {"lostAnswers": 0.03, "corruptedAnswers": 0.03})"},
        BusCondition{"TenPercentCorrupted", R"("faults": {"corruptedAnswers": 0.1})"},
        BusCondition{"AnswersEarlyAndLateBeyondTheWindows", R"("faults": {"answerDelayMs": [2, 13]})"},
        BusCondition{"CleanCollisionsAlways", R"("faults": {"collisionsAsCleanByte": 1})",
                     {NewGear(kPair), NewGear(kPair)}},
        // Now and then the gear misses enough frames to use up the budget
        // and is left without an address: the result says so.
        BusCondition{"AGearMissesFrames", "", {NewGear(R"("missesFrames": 0.05)")}, false},
        BusCondition{"AGearMissesOnePercentOfFrames", "", {NewGear(R"("missesFrames": 0.01)")}, false},
        BusCondition{"APairThatDrawsTogetherAndAnswersAsOne", R"("faults": {"collisionsAsCleanByte": 1})",
                     {NewGear(R"("fixedRandomAddress": "0x400000", "identity": {"identificationNumber": 1})"),
                      NewGear(R"("fixedRandomAddress": "0x400000", "identity": {"identificationNumber": 2})")},
                     false},
        BusCondition{"TwoGearAlwaysDrawTheSameRandomAddress", "",
                     {NewGear(R"("fixedRandomAddress": "0x400000")"), NewGear(R"("fixedRandomAddress": "0x400000")")},
                     false},
        BusCondition{"AGearWithAnAlwaysDifferentRandomAddress", "", {NewGear(R"("unstableRandomAddress": true)")},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// check --repair over the bus conditions: gear at 0 to 5, a second one on
// 2 (with a random address of its own), and the condition's gear (the
// first on 2 in its place). Each run's
// result is checked against what the gear hold; a run done on a bus that
// lets them be told apart leaves nothing open.
struct RepairCondition {
  const char* name;
  std::string chipFields;
  std::string specialGear;  // fields of the first gear on 2
  std::vector<std::string> moreGear;
  bool settles = true;
};

class RepairCampaign : public InstallationTest, public ::testing::WithParamInterface<RepairCondition> {};

std::vector<std::string> RepairFloor(const RepairCondition& condition) {
  std::vector<std::string> gear{GearAt(0), GearAt(1), GearAt(2, condition.specialGear),
                                GearAt(2, R"("randomAddress": "0x300000")"), GearAt(4), GearAt(5)};
  gear.insert(gear.end(), condition.moreGear.begin(), condition.moreGear.end());
  return gear;
}

TEST_P(RepairCampaign, TheResultTellsWhatTheGearHold) {
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install(RepairFloor(GetParam()), GetParam().chipFields, seed);
    const CheckResult result = CheckAddresses(bus_, true);
    EXPECT_EQ(Disagreement(result, true), "") << Words(result.message);
    EXPECT_LE(result.tally.frames, kFramesAtMost);
    if (GetParam().settles && result.end == WorkEnd::kDone) {
      EXPECT_TRUE(result.Complete());
      EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
    }
    TearDown();
  }
}

const std::string kTwin = R"("fixedRandomAddress": "0x400000", "identity": {"identificationNumber": )";

INSTANTIATE_TEST_SUITE_P(
    Repair, RepairCampaign,
    ::testing::Values(
        RepairCondition{"Clean", ""},
        RepairCondition{"OnePercentLost", R"("faults": {"lostAnswers": 0.01})"},
        RepairCondition{"FivePercentLost", R"("faults": {"lostAnswers": 0.05})"},
        RepairCondition{"OnePercentCorrupted", R"("faults": {"corruptedAnswers": 0.01})"},
        RepairCondition{"AGearMissesOnePercentOfFrames", "", R"("missesFrames": 0.01)"},
        RepairCondition{"AGearMissesFivePercentOfFrames", "", R"("missesFrames": 0.05)", {}, false},
        RepairCondition{"CleanCollisions", R"("faults": {"collisionsAsCleanByte": 1})"},
        RepairCondition{"APairThatAlwaysDrawsTogether", R"("faults": {"collisionsAsCleanByte": 1})",
                        kTwin + "1}", {GearAt(2, kTwin + "2}")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A small floor to fail or cancel at each step: a pair that shares a random
// address, one more new gear and an addressed one.
std::vector<std::string> SmallFloor() {
  return {NewGear(R"("randomAddresses": ["0x300000"])"), NewGear(R"("randomAddresses": ["0x300000"])"),
          NewGear(R"("randomAddresses": ["0xA00000"])"), GearAt(5)};
}

using EveryStep = InstallationTest;

// The link fails at every frame in turn (the chip stops acknowledging): the
// result still tells what the gear hold.
TEST_F(EveryStep, ALinkFailureAtEachFrame) {
  Install(SmallFloor());
  const unsigned frames = AddressGear(bus_, {}).tally.frames;
  TearDown();
  for (unsigned failAt = 1; failAt <= frames + 1; ++failAt) {
    SCOPED_TRACE("the link fails after frame " + std::to_string(failAt));
    Install(SmallFloor(), R"("faults": {"stopsAcknowledgingAfterFrames": )" + std::to_string(failAt) + "}");
    const AddressingResult result = AddressGear(bus_, {});
    EXPECT_EQ(Disagreement(result, {5}), "") << Words(result.message);
    if (result.end == WorkEnd::kDone) EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 5}));
    TearDown();
  }
}

// check --repair with the link failing at every frame in turn.
TEST_F(EveryStep, ALinkFailureAtEachFrameOfARepair) {
  const std::vector<std::string> floor{GearAt(0), GearAt(2), GearAt(2, R"("randomAddress": "0x300000")"), GearAt(3)};
  Install(floor);
  const unsigned frames = CheckAddresses(bus_, true).tally.frames;
  TearDown();
  for (unsigned failAt = 1; failAt <= frames + 1; ++failAt) {
    SCOPED_TRACE("the link fails after frame " + std::to_string(failAt));
    Install(floor, R"("faults": {"stopsAcknowledgingAfterFrames": )" + std::to_string(failAt) + "}");
    const CheckResult result = CheckAddresses(bus_, true);
    EXPECT_EQ(Disagreement(result, true), "") << Words(result.message);
    if (result.end == WorkEnd::kDone) EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 1, 2, 3}));
    TearDown();
  }
}

// check --repair cancelled at every pause in turn.
TEST_F(EveryStep, ACancelAtEachStepOfARepair) {
  const std::vector<std::string> floor{GearAt(0), GearAt(2), GearAt(2, R"("randomAddress": "0x300000")"), GearAt(3)};
  Install(floor);
  unsigned steps = 0;
  {
    PauseFunction clock = SetPauseFunction({});
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      ++steps;
    });
    CheckAddresses(bus_, true);
    SetPauseFunction(clock);
  }
  TearDown();
  for (unsigned cancelAt = 1; cancelAt <= steps; ++cancelAt) {
    SCOPED_TRACE("cancelled at step " + std::to_string(cancelAt));
    Install(floor);
    std::atomic<bool> cancel{false};
    WorkControl control;
    control.cancel = &cancel;
    PauseFunction clock = SetPauseFunction({});
    unsigned step = 0;
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      if (++step == cancelAt) cancel = true;
    });
    const CheckResult result = CheckAddresses(bus_, true, control);
    SetPauseFunction(clock);
    EXPECT_EQ(Disagreement(result, true), "") << Words(result.message);
    TearDown();
  }
}

// A cancel at every pause in turn, so in every phase: scan, initialising,
// search, programming, verification, final check, separation.
TEST_F(EveryStep, ACancelAtEachStep) {
  Install(SmallFloor());
  unsigned steps = 0;
  {
    PauseFunction clock = SetPauseFunction({});
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      ++steps;
    });
    AddressGear(bus_, {});
    SetPauseFunction(clock);
  }
  TearDown();
  std::set<WorkPhase> phases;
  for (unsigned cancelAt = 1; cancelAt <= steps; ++cancelAt) {
    SCOPED_TRACE("cancelled at step " + std::to_string(cancelAt));
    Install(SmallFloor());
    std::atomic<bool> cancel{false};
    WorkControl control;
    control.cancel = &cancel;
    WorkPhase phase = WorkPhase::kScanning;
    control.progress = [&](const WorkProgress& progress) { phase = progress.phase; };
    PauseFunction clock = SetPauseFunction({});
    unsigned step = 0;
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      if (++step == cancelAt) {
        cancel = true;
        phases.insert(phase);
      }
    });
    const AddressingResult result = AddressGear(bus_, {}, control);
    SetPauseFunction(clock);
    EXPECT_EQ(Disagreement(result, {5}), "") << Words(result.message);
    if (result.end == WorkEnd::kCancelled) {
      EXPECT_FALSE(result.message.empty());
    } else {
      EXPECT_EQ(result.end, WorkEnd::kDone) << Words(result.message);
    }
    TearDown();
  }
  EXPECT_EQ(phases, (std::set<WorkPhase>{WorkPhase::kScanning, WorkPhase::kInitialising, WorkPhase::kSearching,
                                         WorkPhase::kVerifying, WorkPhase::kSeparating}));
}

}  // namespace
}  // namespace quendal::testing
