// Colour of every type (xy, Tc, primary N, RGBWAF) on the virtual
// installation: what a gear holds is read as it is, or named as not read;
// each colour is written and confirmed as the gear took it; a lost or
// garbled answer never gives a wrong colour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "brenlink_sim.h"
#include "gear_colour.h"
#include "installation_fixture.h"

namespace quendal::testing {
namespace {

using ColourWork = InstallationTest;

// A gear of every colour type: xy, Tc, three primaries, four RGBWAF
// channels; it shows an xy colour and holds one colour of each type.
constexpr const char* kEveryType = R"("deviceTypes": [6, 8], "scenes": {"1": 100, "2": 150, "3": 200, "4": 90},
    "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "scenes": {"1": 300}},
    "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
               "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000, "ty": 1600},
                             {"x": 10000, "y": 5000}],
               "actual": {"xy": [21000, 22000]},
               "powerOn": {"primaryN": [100, 200, 300]},
               "systemFailure": {"rgbwaf": [254, 0, 10, 20], "control": 79},
               "scenes": {"2": {"xy": [20000, 21000]}}})";

Colour Primaries(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  Colour colour;
  colour.type = ColourType::kPrimary;
  colour.values[0] = a;
  colour.values[1] = b;
  colour.values[2] = c;
  return colour;
}

Colour Rgbwaf(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t w, std::uint8_t control) {
  Colour colour;
  colour.type = ColourType::kRgbwaf;
  colour.values[0] = r;
  colour.values[1] = g;
  colour.values[2] = b;
  colour.values[3] = w;
  colour.control = control;
  return colour;
}

TEST_F(ColourWork, ReadsEveryTypeAGearShowsAndHolds) {
  Install({GearAt(0, kEveryType), GearAt(1)});
  const ColoursReadResult read = ReadGearColours(bus_, 0);
  ASSERT_EQ(read.end, WorkEnd::kDone) << read.message;
  EXPECT_TRUE(UnreadColours(read).empty());
  ASSERT_TRUE(read.features.HasValue());
  EXPECT_EQ(read.features.value(), (ColourFeatures{true, true, 3, 4}));
  EXPECT_EQ(read.status, kColourStatusXyActive);
  ASSERT_EQ(read.primaries.size(), 3u);
  EXPECT_EQ(read.primaries[1], (Primary{19000, 46000, 1600}));
  EXPECT_TRUE(read.primaries[2].ty.IsNotSet()) << "read as unknown";
  EXPECT_EQ(read.physicalCoolest, 153);
  EXPECT_EQ(read.warmest, 370);
  EXPECT_EQ(read.actual, Colour::Xy(21000, 22000));
  EXPECT_EQ(read.powerOn, Primaries(100, 200, 300));
  ASSERT_TRUE(read.systemFailure.HasValue());
  EXPECT_TRUE(SameColour(read.systemFailure.value(), Rgbwaf(254, 0, 10, 20, 79), read.features.value()));
  EXPECT_EQ(read.scenes[1], Colour::Temperature(300));
  EXPECT_EQ(read.scenes[2], Colour::Xy(20000, 21000));
  EXPECT_TRUE(read.scenes[0].IsNotSet()) << "no colour stored";

  // A gear without device type 8 has no colour at all.
  const ColoursReadResult plain = ReadGearColours(bus_, 1);
  EXPECT_EQ(plain.end, WorkEnd::kDone) << plain.message;
  EXPECT_TRUE(plain.features.IsNotRead());
  EXPECT_EQ(UnreadColours(plain), (UnreadFields{{"colour", kUnreadNoAnswer}})) << "nothing else was asked";
  EXPECT_EQ(WriteGearColours(bus_, 1, {}).end, WorkEnd::kRefused);
}

// What an installation file keeps, read alone: the same colours, without
// the status, the primaries and the colour now.
TEST_F(ColourWork, StoredColoursReadAloneAreTheSame) {
  Install({GearAt(0, kEveryType)});
  const ColoursReadResult full = ReadGearColours(bus_, 0);
  const ColoursReadResult stored = ReadStoredColours(bus_, 0);
  ASSERT_EQ(stored.end, WorkEnd::kDone) << stored.message;
  EXPECT_TRUE(UnreadColours(stored).empty());
  EXPECT_EQ(stored.features, full.features);
  EXPECT_EQ(stored.physicalCoolest, full.physicalCoolest);
  EXPECT_EQ(stored.warmest, full.warmest);
  EXPECT_EQ(stored.powerOn, full.powerOn);
  EXPECT_EQ(stored.systemFailure, full.systemFailure);
  EXPECT_EQ(stored.scenes, full.scenes);
  EXPECT_FALSE(stored.status.IsRead() || stored.actual.IsRead());
  EXPECT_TRUE(stored.primaries.empty());
  EXPECT_LT(stored.tally.frames, full.tally.frames);
}

struct WriteCase {
  const char* name;
  Colour colour;
};

class ColourWrite : public InstallationTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ColourWrite, EachTypeIsStoredWithEachLevelAndActivated) {
  Install({GearAt(0, kEveryType)});
  const Colour& colour = GetParam().colour;
  ColoursWanted wanted;
  wanted.activate = colour;
  wanted.powerOn = colour;
  wanted.systemFailure = colour;
  wanted.scenes[3] = colour;
  const ColoursWriteResult written = WriteGearColours(bus_, 0, wanted);
  EXPECT_EQ(written.end, WorkEnd::kDone) << written.message;
  ASSERT_EQ(written.changes.size(), 4u);
  for (const ColoursChange& change : written.changes) {
    EXPECT_EQ(change.outcome, SettingOutcome::kWritten) << change.name;
  }
  const ColoursReadResult read = ReadGearColours(bus_, 0);
  ASSERT_TRUE(read.features.HasValue());
  for (const auto* held : {&read.actual, &read.powerOn, &read.systemFailure, &read.scenes[3]}) {
    ASSERT_TRUE(held->HasValue());
    EXPECT_TRUE(SameColour(held->value(), colour, read.features.value()));
  }
  EXPECT_EQ(read.scenes[2], Colour::Xy(20000, 21000)) << "the other scenes keep theirs";
  // Asked again: nothing to write.
  const ColoursWriteResult again = WriteGearColours(bus_, 0, wanted);
  EXPECT_EQ(again.writingFrames, 0u);
  for (const ColoursChange& change : again.changes) EXPECT_EQ(change.outcome, SettingOutcome::kUnchanged) << change.name;
}

INSTANTIATE_TEST_SUITE_P(Types, ColourWrite,
                         ::testing::Values(WriteCase{"Xy", Colour::Xy(25000, 26000)},
                                           WriteCase{"Tc", Colour::Temperature(250)},
                                           WriteCase{"PrimaryN", Primaries(65000, 0, 32768)},
                                           WriteCase{"Rgbwaf", Rgbwaf(1, 2, 3, 254, 0x4F)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColourWork, WhatTheGearCannotHoldIsRefusedAndNothingIsWrittenForIt) {
  // A gear of xy alone, part of scene 4 only, with a colour there.
  Install({GearAt(0, R"("deviceTypes": [6, 8], "scenes": {"4": 90},
                        "colour": {"types": ["xy"], "scenes": {"4": {"xy": [1, 2]}}})")});
  Colour missing = Colour::Xy(1000, kColourMask);
  ColoursWanted wanted;
  wanted.powerOn = Colour::Temperature(300);  // no Tc
  wanted.systemFailure = missing;
  wanted.scenes[4] = Wanted<Colour>::NotSet();  // cannot be taken away
  wanted.scenes[5] = Colour::Xy(1000, 2000);   // not part of scene 5
  wanted.physicalCoolest = 200;
  const ColoursWriteResult refusedLimits = WriteGearColours(bus_, 0, wanted);
  EXPECT_EQ(refusedLimits.end, WorkEnd::kRefused);
  EXPECT_EQ(refusedLimits.writingFrames, 0u);
  wanted.physicalCoolest = Wanted<std::uint16_t>::Leave();
  const ColoursWriteResult written = WriteGearColours(bus_, 0, wanted);
  EXPECT_EQ(written.end, WorkEnd::kUnverified);
  EXPECT_EQ(written.writingFrames, 0u);
  ASSERT_EQ(written.changes.size(), 4u);
  for (const ColoursChange& change : written.changes) EXPECT_EQ(change.outcome, SettingOutcome::kRefused) << change.name;
  EXPECT_EQ(written.message,
            L"the gear at short address 0 did not take every colour: powerOn: the gear has no colour of this type; "
            L"systemFailure: a value is missing; scene 4: a stored colour cannot be taken away; "
            L"scene 5: the gear is not part of this scene");
}

// Tunable white: "no colour stored" is asked as not set; it cannot take a
// stored colour away, and where none is stored there is nothing to do.
TEST_F(ColourWork, NotSetAskedOfATunableWhiteIsUnchangedOrRefused) {
  Install({GearAt(0, R"("deviceTypes": [6, 8],
                        "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": 250})"),
           GearAt(1)});
  ColourWanted wanted;
  wanted.powerOn = Wanted<std::uint16_t>::NotSet();
  wanted.systemFailure = Wanted<std::uint16_t>::NotSet();
  const ColourWriteResult written = WriteGearColour(bus_, 0, wanted, std::nullopt);
  EXPECT_EQ(written.writingFrames, 0u);
  ASSERT_EQ(written.changes.size(), 2u);
  EXPECT_EQ(written.changes[0].outcome, SettingOutcome::kRefused);
  EXPECT_EQ(written.changes[0].before, 250);
  EXPECT_EQ(written.changes[1].outcome, SettingOutcome::kUnchanged);
  EXPECT_TRUE(written.changes[1].before.IsNotSet()) << "none stored";
  EXPECT_EQ(written.message,
            L"the gear at short address 0 did not take every colour: powerOn: a stored colour cannot be taken away");

  // A gear silent to the features' query: its colour is named as not read, and nothing else.
  EXPECT_EQ(UnreadColour(ReadGearColour(bus_, 1)), (UnreadFields{{"colour", kUnreadNoAnswer}}));
}

TEST_F(ColourWork, PhysicalLimitsAreStoredWithinWhatTheGearAllows) {
  Install({GearAt(0, R"("deviceTypes": [6, 8], "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370})")});
  ColoursWanted wanted;
  wanted.physicalCoolest = 400;  // past the warmest it holds: the warmest goes first
  wanted.physicalWarmest = 500;
  const ColoursWriteResult moved = WriteGearColours(bus_, 0, wanted);
  EXPECT_EQ(moved.end, WorkEnd::kDone) << moved.message;
  ASSERT_EQ(moved.changes.size(), 2u);
  EXPECT_EQ(moved.changes[0].name, "physicalWarmest");
  const ColoursReadResult read = ReadGearColours(bus_, 0);
  EXPECT_EQ(read.physicalCoolest, 400);
  EXPECT_EQ(read.physicalWarmest, 500);

  ColoursWanted clipped;
  clipped.physicalWarmest = 300;  // warmer than its coolest: the gear keeps it at the coolest
  const ColoursWriteResult result = WriteGearColours(bus_, 0, clipped);
  EXPECT_EQ(result.end, WorkEnd::kUnverified);
  ASSERT_EQ(result.changes.size(), 1u);
  EXPECT_EQ(result.changes[0].outcome, SettingOutcome::kClipped);
  EXPECT_EQ(result.changes[0].after, Colour::Temperature(400));

  for (const auto& [coolest, warmest] : {std::pair{0, 300}, std::pair{300, 65535}, std::pair{300, 200}}) {
    ColoursWanted bad;
    bad.physicalCoolest = static_cast<std::uint16_t>(coolest);
    bad.physicalWarmest = static_cast<std::uint16_t>(warmest);
    const ColoursWriteResult refused = WriteGearColours(bus_, 0, bad);
    EXPECT_EQ(refused.end, WorkEnd::kRefused) << coolest << " to " << warmest;
    EXPECT_EQ(refused.writingFrames, 0u);
  }
}

// Seeded buses that lose and garble answers, and a gear that misses frames
// (a DTR it missed would answer another value cleanly): every colour read
// is the gear's own or named as not read, and a colour told as written is
// the one the gear holds.
TEST_F(ColourWork, ALostOrGarbledAnswerNeverGivesAWrongColour) {
  unsigned read = 0, unread = 0, written = 0;
  const Colour asked = Rgbwaf(7, 8, 9, 10, 0x4F);
  for (unsigned seed = 1; seed <= 8; ++seed) {
    for (const char* faults : {R"("faults": {"lostAnswers": 0.12, "corruptedAnswers": 0.12})", ""}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (*faults ? " lost and garbled" : " missed frames"));
      Install({GearAt(0, std::string(kEveryType) + (*faults ? "" : R"(, "missesFrames": 0.1)"))}, faults, seed);
      const ColoursReadResult colours = ReadGearColours(bus_, 0);
      if (colours.features.HasValue()) {
        EXPECT_EQ(colours.features.value(), (ColourFeatures{true, true, 3, 4}));
        const ColourFeatures& f = colours.features.value();
        // No colour stored (`truth` of no type) reads as not set, never as a colour.
        const auto check = [&](const Reading<Colour>& got, const Colour& truth, const char* what) {
          if (got.IsNotRead()) return ++unread, void();
          ++read;
          if (truth.type == ColourType::kNone) {
            EXPECT_TRUE(got.IsNotSet()) << what;
          } else {
            EXPECT_TRUE(got.HasValue() && SameColour(got.value(), truth, f)) << what;
          }
        };
        check(colours.actual, Colour::Xy(21000, 22000), "actual");
        check(colours.powerOn, Primaries(100, 200, 300), "power on");
        check(colours.systemFailure, Rgbwaf(254, 0, 10, 20, 79), "system failure");
        check(colours.scenes[1], Colour::Temperature(300), "scene 1");
        check(colours.scenes[2], Colour::Xy(20000, 21000), "scene 2");
        check(colours.scenes[5], Colour{}, "scene 5");
        if (colours.primaries.size() == 3 && colours.primaries[1].ty.IsRead()) {
          EXPECT_EQ(colours.primaries[1].ty, 1600);
        }
        if (colours.physicalWarmest.IsRead()) {
          EXPECT_EQ(colours.physicalWarmest, 370);
        }
      }
      ColoursWanted wanted;
      wanted.scenes[3] = asked;
      const ColoursWriteResult result = WriteGearColours(bus_, 0, wanted);
      if (!result.changes.empty() && result.changes[0].outcome == SettingOutcome::kWritten) {
        ++written;
        const auto scene = nlohmann::json::parse(brenlink::ChipGearJson(0, 0))[0]["colour"]["scenes"]["3"];
        EXPECT_EQ(scene["rgbwaf"], nlohmann::json::array({7, 8, 9, 10})) << scene.dump();
        EXPECT_EQ(scene["control"], 0x4F);
      }
      TearDown();
    }
  }
  EXPECT_GT(read, unread) << "confirmed reads still succeed mostly";
  EXPECT_GT(written, 0u);
}

TEST(ColourFeatureBits, DecodeIntoTypesAndCounts) {
  EXPECT_EQ(DecodeColourTypeFeatures(0x02), (ColourFeatures{false, true, 0, 0}));
  EXPECT_EQ(DecodeColourTypeFeatures(0xDB), (ColourFeatures{true, true, 6, 6}));
  EXPECT_EQ(DecodeColourTypeFeatures(0xFC), (ColourFeatures{false, false, 6, 6})) << "a count of 7 is read as 6";
}

}  // namespace
}  // namespace quendal::testing
