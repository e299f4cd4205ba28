// The seeded fault campaign of keeping an installation: save, the file read
// back, diff, restore of the unchanged floor, a settings write, inventory
// and replace, under a table of bus conditions and a few seeds each. Each
// run is checked against what the gear really hold, read from the virtual
// installation: a result or a saved file says exactly what the gear hold or
// names what it could not read; nothing is written that the operator did
// not have; nothing is lost from a file read back whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "installation_fixture.h"
#include "installation_work.h"
#include "pause.h"

namespace quendal::testing {
namespace {

constexpr unsigned kSeeds = 4;

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

nlohmann::json RealGear() { return nlohmann::json::parse(brenlink::ChipGearJson(0, 0)); }

// What the gear hold that no keeping work may change (the level now and
// the colour now are changed by nothing here, but are not settings).
nlohmann::json Settled() {
  nlohmann::json gear = RealGear();
  for (auto& one : gear) {
    one.erase("level");
    if (one.contains("colourTemperature")) one["colourTemperature"].erase("actual");
  }
  return gear;
}

struct BusCondition {
  const char* name;
  std::string chipFields;
  std::string firstGearFields;  // added to the first gear, e.g. "missesFrames"
};

std::vector<std::string> Floor(const BusCondition& condition) {
  const std::string first = condition.firstGearFields.empty() ? "" : ", " + condition.firstGearFields;
  return {GearAt(0, R"("maxLevel": 200, "minLevel": 20, "powerOnLevel": 180, "fadeTime": 3, "fadeRate": 9,
                      "groups": [1, 4], "scenes": {"0": 254, "3": 80},
                      "identity": {"gtin": 4012345000017, "identificationNumber": 1001})" + first),
          GearAt(1, R"("systemFailureLevel": 255, "scenes": {"15": 0},
                      "identity": {"gtin": 4012345000024, "identificationNumber": 1002})"),
          GearAt(2, R"("deviceTypes": [6, 8], "scenes": {"2": 100},
                      "identity": {"gtin": 4012345000031, "identificationNumber": 1003},
                      "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "coolest": 160,
                                            "powerOn": 250, "scenes": {"2": 300}})"),
          GearAt(9, R"("version": 4, "identity": {"gtin": 4012345000048, "identificationNumber": 1004})")};
}

// Where the saved gear says something the gear does not hold: "" when each
// value read is the gear's own and each value not read is named.
std::string Misread(const InstalledGear& saved, const nlohmann::json& real) {
  std::string wrong;
  const auto check = [&](const std::string& field, const auto& value, const nlohmann::json& truth) {
    if (IsUnread(UnreadOf(saved), field)) {
      if (value) wrong += field + " is both read and not read; ";
      return;
    }
    if (!value) {
      wrong += field + " is neither read nor named as not read; ";
    } else if (nlohmann::json(*value) != truth) {
      wrong += field + " read as " + nlohmann::json(*value).dump() + ", the gear holds " + truth.dump() + "; ";
    }
  };
  const GearSettings& s = saved.settings;
  // A setting as its query answers it (a scene not set: MASK), none where not read.
  const auto byte = [](const Reading<std::uint8_t>& setting) {
    return setting.IsRead() ? std::optional<std::uint8_t>(SettingByte(setting)) : std::nullopt;
  };
  check("settings.maxLevel", byte(s.maxLevel), real["maxLevel"]);
  check("settings.minLevel", byte(s.minLevel), real.value("minLevel", real["physicalMinLevel"]));
  check("settings.powerOnLevel", byte(s.powerOnLevel), real["powerOnLevel"]);
  check("settings.systemFailureLevel", byte(s.systemFailureLevel), real["systemFailureLevel"]);
  check("settings.fadeTime", byte(s.fadeTime), real["fadeTime"]);
  check("settings.fadeRate", byte(s.fadeRate), real["fadeRate"]);
  if (real["version"].get<unsigned>() >= 8) {
    check("settings.extendedFadeTime", byte(s.extendedFadeTime), real["extendedFadeTime"]);
  }
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const std::string key = std::to_string(scene);
    check("scenes." + key, byte(s.scenes[scene]), real["scenes"].value(key, nlohmann::json(kSceneNotSet)));
  }
  std::uint16_t groups = 0;
  for (const auto& g : real["groups"]) groups = static_cast<std::uint16_t>(groups | 1u << g.get<unsigned>());
  check("groups", saved.groups.Known(), nlohmann::json(groups));
  if (!saved.identity.IsNotRead()) {
    check("identity", saved.identity.value().gtin, real["identity"]["gtin"]);
    check("identity", saved.identity.value().identificationNumber, real["identity"]["identificationNumber"]);
  } else if (saved.identity.NotAsked()) {
    wrong += "identity neither read nor named; ";
  }
  if (real.contains("colourTemperature") && !IsUnread(UnreadOf(saved), "colours") && !IsUnread(UnreadOf(saved), "deviceTypes")) {
    const nlohmann::json& tc = real["colourTemperature"];
    if (!saved.colours) return wrong + "colours neither read nor named; ";
    const GearColours& c = *saved.colours;
    // A Tc gear's stored colours as mirek, MASK for none stored.
    const auto mirek = [](const Reading<Colour>& colour) -> std::optional<std::uint16_t> {
      if (colour.IsNotRead()) return std::nullopt;
      return colour.IsNotSet() ? kColourMask : colour.value().values[0];
    };
    check("colours.physicalCoolest", c.physicalCoolest.Known(), tc["physicalCoolest"]);
    check("colours.coolest", c.coolest.Known(), tc.value("coolest", nlohmann::json(kColourMask)));
    check("colours.powerOn", mirek(c.powerOn), tc.value("powerOn", nlohmann::json(kColourMask)));
    for (unsigned scene = 0; scene < kSceneCount; ++scene) {
      const std::string key = std::to_string(scene);
      check("colours.scenes." + key, mirek(c.scenes[scene]), tc["scenes"].value(key, nlohmann::json(kColourMask)));
    }
  }
  return wrong;
}

class KeepingCampaign : public InstallationTest, public ::testing::WithParamInterface<BusCondition> {};

TEST_P(KeepingCampaign, EveryResultTellsWhatTheGearHold) {
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install(Floor(GetParam()), GetParam().chipFields, seed);
    const nlohmann::json before = Settled();

    // Save: every gear, each value its own or named as not read.
    const BusReadResult saved = ReadInstalledBus(bus_, "T1", 0x20);
    ASSERT_EQ(saved.end, WorkEnd::kDone) << Words(saved.message);
    EXPECT_TRUE(saved.duplicates.empty());
    ASSERT_EQ(saved.bus.gear.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(Misread(saved.bus.gear[i], before[i]), "") << "gear " << int(saved.bus.gear[i].shortAddress);
    }

    // The file read back whole loses nothing, unknowns included.
    InstallationFile file;
    file.buses.push_back(saved.bus);
    const std::string text = InstallationFileJson(file).dump();
    const auto read = ParseInstallationFile(text, "campaign");
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(InstallationFileJson(*read.file).dump(), text);
    const InstalledBus& stored = read.file->buses.front();

    // Diff of the unchanged floor: nothing differs.
    const BusReadResult now = ReadInstalledBus(bus_, "T1", 0x20);
    ASSERT_EQ(now.end, WorkEnd::kDone) << Words(now.message);
    for (const Difference& difference : CompareInstalledBus(stored, now)) {
      ADD_FAILURE() << "diff: gear " << int(difference.shortAddress) << " " << difference.field << ": "
                    << difference.inFile << " in the file, " << difference.onBus << " on the bus";
    }

    // Restore of the unchanged floor writes nothing and changes nothing.
    const RestoreResult restored = RestoreInstalledBus(bus_, stored, {});
    EXPECT_EQ(restored.writingFrames, 0u);
    EXPECT_EQ(Settled(), before);
    for (const GearRestore& gear : restored.gear) {
      EXPECT_NE(gear.outcome, GearRestoreOutcome::kRestored) << int(gear.shortAddress);
      EXPECT_NE(gear.outcome, GearRestoreOutcome::kSkippedIdentity) << int(gear.shortAddress);
    }

    // A settings write: each outcome as the gear took it, nothing else changed.
    GearSettingsWanted wanted;
    wanted.maxLevel = 230;
    wanted.scenes[3] = Wanted<std::uint8_t>::NotSet();
    wanted.scenes[5] = 77;
    const SettingsWriteResult written = WriteGearSettings(bus_, 1, wanted);
    nlohmann::json expected = before;
    nlohmann::json after = Settled();
    for (const SettingChange& change : written.changes) {
      const bool took = change.outcome == SettingOutcome::kWritten || change.outcome == SettingOutcome::kUnchanged;
      const std::string scene = std::to_string(change.key.scene);
      nlohmann::json& gear = expected[1];
      if (change.key.kind == SettingKind::kMaxLevel && took) gear["maxLevel"] = change.asked.value();
      if (change.key.kind == SettingKind::kScene && took) {
        if (change.asked.IsNotSet()) {
          gear["scenes"].erase(scene);
        } else {
          gear["scenes"][scene] = change.asked.value();
        }
      }
      if (!took && change.after.IsRead()) {
        EXPECT_EQ(nlohmann::json(SettingByte(change.after)),
                  change.key.kind == SettingKind::kMaxLevel ? after[1]["maxLevel"]
                                                            : after[1]["scenes"].value(scene, nlohmann::json(kSceneNotSet)));
      }
    }
    EXPECT_EQ(after, expected) << Words(written.message);

    // Inventory: every gear, and no duplicate that is not one.
    const InventoryResult inventory = TakeInventory(bus_, InventoryDepth::kQuick);
    EXPECT_EQ(inventory.gear.size(), before.size());
    for (const GearRecord& gear : inventory.gear) EXPECT_FALSE(gear.duplicate) << int(gear.shortAddress);
    TearDown();

    // Replace: the gear at 9 is gone, one new gear in its place takes it
    // and the stored settings, or nothing is written.
    std::vector<std::string> replacedFloor = Floor(GetParam());
    replacedFloor.back() = NewGear(R"("identity": {"gtin": 4012345000055, "identificationNumber": 1005})");
    Install(replacedFloor, GetParam().chipFields, seed);
    const ReplaceResult replaced = ReplaceGear(bus_, stored, 9);
    const nlohmann::json real = RealGear();
    if (replaced.end == WorkEnd::kDone) {
      EXPECT_EQ(real[3]["shortAddress"], 9) << "the new gear took the place";
    } else if (replaced.end == WorkEnd::kRefused) {
      EXPECT_TRUE(real[3]["shortAddress"].is_null()) << Words(replaced.message);
    }
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keeping, KeepingCampaign,
    ::testing::Values(BusCondition{"Clean", ""},
                      BusCondition{"OnePercentLost", R"("faults": {"lostAnswers": 0.01})"},
                      BusCondition{"FivePercentLost", R"("faults": {"lostAnswers": 0.05})"},
                      BusCondition{"OnePercentCorrupted", R"("faults": {"corruptedAnswers": 0.01})"},
                      BusCondition{"LostAndCorrupted", R"("faults": {"lostAnswers": 0.05, "corruptedAnswers": 0.05})"},
                      BusCondition{"CleanCollisionsAlways", R"("faults": {"collisionsAsCleanByte": 1})"},
                      BusCondition{"AGearMissesOnePercentOfFrames", "", R"("missesFrames": 0.01)"},
                      BusCondition{"AGearMissesFivePercentOfFrames", "", R"("missesFrames": 0.05)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two gear whose max level and scene 3 were changed after the save.
std::vector<std::string> ChangedFloor() {
  return {GearAt(0, R"("maxLevel": 150, "scenes": {"0": 254}, "identity": {"gtin": 4012345000017, "identificationNumber": 1001})"),
          GearAt(1, R"("scenes": {"3": 10}, "identity": {"gtin": 4012345000024, "identificationNumber": 1002})")};
}

// What restore may leave each changed value at: as it was, or as the file
// has it; and as the file has it where the gear is reported restored.
void ExpectRestoredOrUntouched(const RestoreResult& result) {
  const nlohmann::json real = RealGear();
  EXPECT_TRUE(real[0]["maxLevel"] == 150 || real[0]["maxLevel"] == 200) << real[0]["maxLevel"];
  EXPECT_TRUE(real[1]["scenes"].value("3", 255) == 10 || real[1]["scenes"].value("3", 255) == 80);
  EXPECT_EQ(real[0]["scenes"].value("0", 255), 254) << "a value the file also has is never touched";
  for (const GearRestore& gear : result.gear) {
    if (gear.outcome != GearRestoreOutcome::kRestored) continue;
    if (gear.shortAddress == 0) EXPECT_EQ(real[0]["maxLevel"], 200);
    if (gear.shortAddress == 1) EXPECT_EQ(real[1]["scenes"].value("3", 255), 80);
  }
}

// The file of those gear before the change.
InstalledBus SavedFloor() {
  InstalledBus file;
  file.bridge = "T1";
  file.chip = 0x20;
  file.gear.resize(2);
  file.gear[0].shortAddress = 0;
  file.gear[0].settings.maxLevel = 200;
  file.gear[0].settings.scenes[0] = 254;
  file.gear[1].shortAddress = 1;
  file.gear[1].settings.scenes[3] = 80;
  return file;
}

using KeepingEveryStep = InstallationTest;

// The link fails at every frame in turn: a save that ends done says what
// the gear hold, and a restore leaves each value as it was or as the file
// has it, as each gear's outcome says.
TEST_F(KeepingEveryStep, ALinkFailureAtEachFrameOfSaveAndRestore) {
  Install(ChangedFloor());
  const unsigned frames = ReadInstalledBus(bus_, "T1", 0x20).tally.frames;
  EXPECT_GT(frames, RestoreInstalledBus(bus_, SavedFloor(), {}).tally.frames);
  TearDown();
  for (unsigned failAt = 1; failAt <= frames + 1; ++failAt) {
    SCOPED_TRACE("the link fails after frame " + std::to_string(failAt));
    Install(ChangedFloor(), R"("faults": {"stopsAcknowledgingAfterFrames": )" + std::to_string(failAt) + "}");
    ExpectRestoredOrUntouched(RestoreInstalledBus(bus_, SavedFloor(), {}));
    TearDown();
    Install(ChangedFloor(), R"("faults": {"stopsAcknowledgingAfterFrames": )" + std::to_string(failAt) + "}");
    const BusReadResult saved = ReadInstalledBus(bus_, "T1", 0x20);
    if (saved.end == WorkEnd::kDone) {
      const nlohmann::json real = RealGear();
      ASSERT_EQ(saved.bus.gear.size(), 2u);
      for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(Misread(saved.bus.gear[i], real[i]), "");
    } else {
      EXPECT_EQ(saved.end, WorkEnd::kLinkFailed);
    }
    TearDown();
  }
}

// A cancel at every pause of a restore in turn: the same.
TEST_F(KeepingEveryStep, ACancelAtEachStepOfARestore) {
  Install(ChangedFloor());
  unsigned steps = 0;
  {
    PauseFunction clock = SetPauseFunction({});
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      ++steps;
    });
    RestoreInstalledBus(bus_, SavedFloor(), {});
    SetPauseFunction(clock);
  }
  EXPECT_GT(steps, 10u);
  TearDown();
  for (unsigned cancelAt = 1; cancelAt <= steps; ++cancelAt) {
    SCOPED_TRACE("cancelled at step " + std::to_string(cancelAt));
    Install(ChangedFloor());
    std::atomic<bool> cancel{false};
    WorkControl control;
    control.cancel = &cancel;
    PauseFunction clock = SetPauseFunction({});
    unsigned step = 0;
    SetPauseFunction([&](unsigned milliseconds) {
      clock(milliseconds);
      if (++step == cancelAt) cancel = true;
    });
    const RestoreResult result = RestoreInstalledBus(bus_, SavedFloor(), {}, control);
    SetPauseFunction(clock);
    ExpectRestoredOrUntouched(result);
    TearDown();
  }
}

}  // namespace
}  // namespace quendal::testing
