// Keeping an installation on a noisy bus: a value that was not read stays
// "not read" from the bus read through the file to diff and restore, and
// nothing is written to a gear on the strength of it. Each case on the
// virtual installation, checked against what the gear really hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "brenlink_sim.h"
#include "commissioning.h"
#include "commissioning_frames.h"
#include "installation_fixture.h"
#include "installation_work.h"
#include "settings_frames.h"

namespace quendal::testing {
namespace {

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

constexpr std::uint8_t QueryByte(unsigned shortAddress) { return static_cast<std::uint8_t>(shortAddress << 1 | 1); }

// What the gear at `shortAddress` really holds, as the virtual installation has it.
nlohmann::json RealGear(unsigned shortAddress) {
  for (const auto& gear : nlohmann::json::parse(brenlink::ChipGearJson(0, 0))) {
    if (gear["shortAddress"] == shortAddress) return gear;
  }
  return {};
}

// The file's bus written and read back, as a later diff or restore sees it.
InstalledBus ThroughTheFile(const InstalledBus& bus) {
  InstallationFile file;
  file.buses.push_back(bus);
  const auto read = ParseInstallationFile(InstallationFileJson(file).dump(), "test");
  EXPECT_EQ(read.error, "");
  return read.file ? read.file->buses.front() : InstalledBus{};
}

const InstalledGear* GearOf(const InstalledBus& bus, unsigned shortAddress) {
  for (const InstalledGear& gear : bus.gear) {
    if (gear.shortAddress == shortAddress) return &gear;
  }
  return nullptr;
}

// A file's bus of bridge T1, chip 0x20, with bare gear at `addresses`.
InstalledBus FileWith(const std::vector<unsigned>& addresses) {
  InstalledBus file;
  file.bridge = "T1";
  file.chip = 0x20;
  for (unsigned address : addresses) {
    file.gear.emplace_back();
    file.gear.back().shortAddress = static_cast<std::uint8_t>(address);
  }
  return file;
}

constexpr const char* kSettled = R"("maxLevel": 200, "minLevel": 20, "scenes": {"0": 254, "3": 80},
    "identity": {"gtin": 4012345000017, "identificationNumber": 1001})";
constexpr const char* kTunable = R"("deviceTypes": [6, 8], "scenes": {"2": 100},
    "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": 250, "scenes": {"2": 300}})";

using KeepingNeverWrong = InstallationTest;

// One answer lost (to max level, a scene, a colour value, a presence query)
// used to leave the value out of the file, where it then read as "not set"
// and restore removed the scene or the colour diff always showed. Asked
// again, every value is read; the restore of that floor writes nothing.
TEST_F(KeepingNeverWrong, OneLostAnswerLosesNothingAndRestoreWritesNothing) {
  const struct {
    const char* name;
    std::uint8_t address;
    std::uint8_t data;
  } cases[] = {{"max level", QueryByte(0), kQueryMaxLevel},
               {"scene 0", QueryByte(0), kQuerySceneLevel},
               {"presence", QueryByte(0), kQueryControlGearPresent},
               {"colour value", QueryByte(1), kColourQueryColourValue},
               {"memory bank", QueryByte(0), kQueryReadMemoryLocation}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    Install({GearAt(0, kSettled), GearAt(1, kTunable)});
    bool lost = false;
    LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
      if (lost || address != one.address || data != one.data) return false;
      return lost = true;
    });
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    EXPECT_TRUE(lost);
    EXPECT_EQ(read.end, WorkEnd::kDone) << Words(read.message);
    ASSERT_EQ(read.bus.gear.size(), 2u);
    EXPECT_EQ(UnreadList(read.bus), std::vector<std::string>{});
    const InstalledBus file = ThroughTheFile(read.bus);
    EXPECT_EQ(GearOf(file, 0)->settings.maxLevel, 200);
    EXPECT_EQ(GearOf(file, 0)->settings.scenes[0], 254);
    EXPECT_TRUE(GearOf(file, 0)->settings.scenes[1].IsNotSet());
    ASSERT_TRUE(GearOf(file, 1)->colours);
    EXPECT_EQ(GearOf(file, 1)->colours->powerOn, Colour::Temperature(250));
    EXPECT_EQ(GearOf(file, 1)->colours->scenes[2], Colour::Temperature(300));
    const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
    EXPECT_EQ(restored.end, WorkEnd::kDone) << Words(restored.message);
    EXPECT_EQ(restored.writingFrames, 0u);
    TearDown();
  }
}

// Values that cannot be read at all are saved as not read, with why, and
// stay so through the file: never "not set", never compared, never written.
TEST_F(KeepingNeverWrong, AValueNeverAnsweredIsUnknownInTheFileAndNothingIsWrittenOnIt) {
  Install({GearAt(0, kSettled), GearAt(1, kTunable)});
  LoseAnswers([](std::uint8_t address, std::uint8_t data) {
    return (address == QueryByte(0) && (data == kQueryMaxLevel || data == kQuerySceneLevel + 3)) ||
           (address == QueryByte(1) && data == kQueryPowerOnLevel);
  });
  const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
  LoseAnswers({});
  EXPECT_EQ(read.end, WorkEnd::kDone) << Words(read.message);
  EXPECT_EQ(UnreadList(read.bus), (std::vector<std::string>{"gear 0 settings.maxLevel (no answer)",
                                                            "gear 0 scenes.3 (no answer)",
                                                            "gear 1 settings.powerOnLevel (no answer)",
                                                            "gear 1 colours.powerOn (no answer)"}));
  InstallationFile whole;
  whole.buses.push_back(read.bus);
  const nlohmann::ordered_json json = InstallationFileJson(whole);
  const auto& gear0 = json["buses"][0]["gear"][0];
  EXPECT_EQ(gear0["settings"]["maxLevel"], nlohmann::ordered_json({{"unknown", "no answer"}}));
  EXPECT_EQ(gear0["scenes"]["3"], nlohmann::ordered_json({{"unknown", "no answer"}}));
  EXPECT_EQ(json["buses"][0]["gear"][1]["colours"]["powerOn"], nlohmann::ordered_json({{"unknown", "no answer"}}));

  const InstalledBus file = ThroughTheFile(read.bus);
  EXPECT_EQ(GearOf(file, 0)->unread, GearOf(read.bus, 0)->unread);
  EXPECT_EQ(GearOf(file, 0)->settings.scenes[3], Reading<std::uint8_t>::NotRead(kUnreadNoAnswer))
      << "not read is not \"not set\"";
  ASSERT_TRUE(GearOf(file, 1)->colours);
  EXPECT_TRUE(GearOf(file, 1)->colours->powerOn.IsNotRead()) << "not read is not \"none stored\"";
  EXPECT_EQ(InstallationFileJson([&] {
              InstallationFile again;
              again.buses.push_back(file);
              return again;
            }()),
            json)
      << "a file read back whole loses nothing";

  const BusReadResult now = ReadInstalledBus(bus_, "T1", 0x20);
  EXPECT_TRUE(CompareInstalledBus(file, now).empty());
  // Nor is a colour the bus could not read a difference.
  InstalledBus unreadColour = now.bus;
  unreadColour.gear[1].colours.reset();
  unreadColour.gear[1].unread.push_back({"colours", kUnreadNoAnswer});
  EXPECT_TRUE(CompareInstalledBus(file, unreadColour).empty());
  EXPECT_EQ(UnknownInComparison(file, now.bus).size(), 4u);
  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.writingFrames, 0u);
  EXPECT_EQ(RealGear(0)["scenes"]["3"], 80);
  EXPECT_EQ(RealGear(1)["colourTemperature"]["powerOn"], 250);
}

// A file of an older save, without the unknown form, reads as before.
TEST_F(KeepingNeverWrong, AnOlderFileReadsAsBefore) {
  const auto read = ParseInstallationFile(R"({"format": "quendal-installation", "version": "1.0", "buses": [
      {"bridge": "T1", "chip": "0x20", "gear": [{"shortAddress": 0, "settings": {"maxLevel": 254}, "scenes": {"0": 10},
        "colour": {"powerOn": 250}}]}]})",
                                          "old");
  ASSERT_EQ(read.error, "");
  const InstalledGear& gear = read.file->buses[0].gear[0];
  EXPECT_EQ(gear.settings.scenes[0], 10);
  EXPECT_TRUE(gear.settings.scenes[1].IsNotSet());
  EXPECT_TRUE(gear.colour->systemFailure.IsNotSet()) << "absent: none stored";
  EXPECT_TRUE(gear.unread.empty());
}

// A lost presence answer during save used to drop the gear, and with it
// its label, from the file; the save ended done.
TEST_F(KeepingNeverWrong, SaveKeepsAGearWhosePresenceAnswerWasLost) {
  Install({GearAt(0), GearAt(5)});
  InstallationFile file;
  InstalledBus labelled = FileWith({0, 5});
  labelled.gear[1].label = "door";
  file.buses.push_back(labelled);
  bool lost = false;
  LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
    if (lost || address != QueryByte(5) || data != kQueryControlGearPresent) return false;
    return lost = true;
  });
  const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
  ASSERT_EQ(read.end, WorkEnd::kDone);
  KeepInFile(file, read.bus);
  ASSERT_EQ(file.buses[0].gear.size(), 2u);
  EXPECT_EQ(file.buses[0].gear[1].label, "door");
}

// A memory-bank answer lost in the identity check made a swapped driver
// count as the same one: restore put the old driver's max level on it.
// Read again, the other identity shows; not read at all, nothing is written.
TEST_F(KeepingNeverWrong, RestoreWritesNothingToAGearWhoseIdentityItCouldNotTell) {
  InstalledBus file = FileWith({0});
  file.gear[0].settings.maxLevel = 200;
  file.gear[0].identity = GearIdentity{.gtin = 4012345000017, .identificationNumber = 1001};
  for (const bool everyAnswer : {false, true}) {
    SCOPED_TRACE(everyAnswer ? "every bank answer lost" : "one bank answer lost");
    Install({GearAt(0, R"("maxLevel": 100, "identity": {"gtin": 4012345000017, "identificationNumber": 2002})")});
    bool lost = false;
    LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
      if (address != QueryByte(0) || data != kQueryReadMemoryLocation || (lost && !everyAnswer)) return false;
      return lost = true;
    });
    const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
    ASSERT_EQ(restored.gear.size(), 1u);
    EXPECT_EQ(restored.gear[0].outcome, everyAnswer ? GearRestoreOutcome::kSkippedIdentityUnknown
                                                    : GearRestoreOutcome::kSkippedIdentity)
        << Words(restored.gear[0].note);
    EXPECT_EQ(restored.writingFrames, 0u);
    EXPECT_EQ(RealGear(0)["maxLevel"], 100);
    TearDown();
  }
}

// A gear that misses frames answered reads of another memory location or
// another colour cleanly (a DTR it missed): wrong GTINs, identification
// numbers and colours read as good ones. Every read value is now the
// gear's own, or named as not read.
TEST_F(KeepingNeverWrong, AGearThatMissesFramesIsNeverMisread) {
  unsigned reads = 0, unread = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0, std::string(kTunable) + R"(, "missesFrames": 0.08,
               "identity": {"gtin": 4012345000017, "identificationNumber": 81985529216486895})")},
            "", seed);
    for (unsigned i = 0; i < 4; ++i) {
      const IdentityResult identity = ReadGearIdentity(bus_, 0);
      if (identity.identity.HasValue()) {
        ++reads;
        EXPECT_EQ(identity.identity.value().gtin, 4012345000017u);
        EXPECT_EQ(identity.identity.value().identificationNumber, 81985529216486895u);
      } else {
        ++unread;
      }
      const ColourReadResult colour = ReadGearColour(bus_, 0);
      if (colour.colour) {
        if (colour.colour->powerOn.IsRead()) {
          EXPECT_EQ(colour.colour->powerOn, 250);
        }
        for (unsigned scene = 0; scene < kSceneCount; ++scene) {
          const auto& value = colour.colour->scenes[scene];
          if (value.IsRead()) {
            EXPECT_EQ(value, scene == 2 ? Reading<std::uint16_t>(300) : Reading<std::uint16_t>::NotSet()) << "scene " << scene;
          }
        }
        if (colour.colour->physicalWarmest.IsRead()) {
          EXPECT_EQ(colour.colour->physicalWarmest, 370);
        }
      }
    }
    TearDown();
  }
  EXPECT_GT(reads, unread) << "confirmed reads still succeed mostly";
}

// diff said nothing differs while gear added after the save shared a short
// address or had none.
TEST_F(KeepingNeverWrong, DiffNamesDuplicatesAndGearWithoutAnAddress) {
  Install({GearAt(0), GearAt(1)});
  const BusReadResult saved = ReadInstalledBus(bus_, "T1", 0x20);
  TearDown();
  Install({GearAt(0), GearAt(1), GearAt(3), GearAt(3), NewGear()});
  const BusReadResult now = ReadInstalledBus(bus_, "T1", 0x20);
  const std::vector<Difference> differences = CompareInstalledBus(saved.bus, now);
  ASSERT_EQ(differences.size(), 2u);
  EXPECT_EQ(differences[0].kind, DifferenceKind::kDuplicate);
  EXPECT_EQ(differences[0].shortAddress, 3);
  EXPECT_EQ(differences[1].kind, DifferenceKind::kWithoutAddress);
}

// The scans of inventory and save asked each address once: a lost answer
// left a gear out, a garbled one made a false duplicate.
TEST_F(KeepingNeverWrong, ScansAskAgainBeforeLeavingAGearOutOrCallingItADuplicate) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0), GearAt(1), GearAt(2), GearAt(3), GearAt(4), GearAt(5)},
            R"("faults": {"lostAnswers": 0.1, "corruptedAnswers": 0.1})", seed);
    const InventoryResult inventory = TakeInventory(bus_, InventoryDepth::kQuick);
    EXPECT_EQ(inventory.gear.size(), 6u);
    for (const GearRecord& gear : inventory.gear) EXPECT_FALSE(gear.duplicate) << int(gear.shortAddress);
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    EXPECT_EQ(read.bus.gear.size(), 6u);
    EXPECT_EQ(read.duplicates, std::vector<std::uint8_t>{});
    TearDown();
  }
}

// What a full inventory says of one gear against what it really holds:
// empty when every detail is the gear's own or is named as not read.
std::string InventoryDisagreement(const GearRecord& record) {
  const nlohmann::json real = RealGear(record.shortAddress);
  std::string wrong;
  const UnreadFields unread = UnreadOf(record);
  auto check = [&](const char* field, const auto& value, const nlohmann::json& truth) {
    if (IsUnread(unread, field) ? value.HasValue() : !(value.HasValue() && nlohmann::json(value.value()) == truth)) {
      wrong += std::string(field) + " ";
    }
  };
  check("version", record.version, real["version"]);
  check("actualLevel", record.actualLevel, real["level"]);
  check("minLevel", record.minLevel, real["minLevel"]);
  check("maxLevel", record.maxLevel, real["maxLevel"]);
  check("powerOnLevel", record.powerOnLevel, real["powerOnLevel"]);
  check("systemFailureLevel", record.systemFailureLevel, real["systemFailureLevel"]);
  check("randomAddress", record.randomAddress, real["randomAddress"]);
  nlohmann::json groups = nlohmann::json::array();
  for (unsigned g = 0; g < kGroupCount; ++g) {
    if (record.groups.HasValue() && (record.groups.value() & (1u << g))) groups.push_back(g);
  }
  check("groups", record.groups.Map([&](std::uint16_t) { return groups; }), real["groups"]);
  const bool typesUnread = IsUnread(unread, "deviceTypes");
  if (typesUnread == record.deviceTypes.HasValue() ||
      (!typesUnread && nlohmann::json(record.deviceTypes.value()) != real["deviceTypes"])) {
    wrong += "deviceTypes ";
  }
  if (IsUnread(unread, "status") == record.status.HasValue()) wrong += "status ";
  return wrong;
}

// The full inventory asked each detail once: a lost answer showed as no
// value (groups "none", no random address) without a word. Asked again, one
// lost answer loses nothing; a value never answered is named with why; on a
// noisy bus every detail is the gear's own or named as not read.
TEST_F(KeepingNeverWrong, AFullInventoryAsksAgainAndNamesWhatItCouldNotRead) {
  constexpr const char* kGear = R"("minLevel": 20, "maxLevel": 200, "groups": [1, 9], "deviceTypes": [6, 8])";
  const struct {
    const char* name;
    std::uint8_t data;
  } lostOnce[] = {{"status", kQueryStatus},         {"device type", kQueryDeviceType},
                  {"next device type", kQueryNextDeviceType}, {"max level", kQueryMaxLevel},
                  {"groups 8 to 15", kQueryGroups8To15}, {"random address L", kQueryRandomAddressL}};
  for (const auto& one : lostOnce) {
    SCOPED_TRACE(one.name);
    Install({GearAt(0, kGear)});
    bool lost = false;
    LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
      if (lost || address != QueryByte(0) || data != one.data) return false;
      return lost = true;
    });
    const InventoryResult inventory = TakeInventory(bus_, InventoryDepth::kFull);
    EXPECT_TRUE(lost);
    ASSERT_EQ(inventory.gear.size(), 1u);
    EXPECT_EQ(UnreadOf(inventory.gear[0]), UnreadFields{});
    EXPECT_EQ(InventoryDisagreement(inventory.gear[0]), "");
    TearDown();
  }

  Install({GearAt(0, kGear)});
  LoseAnswers([](std::uint8_t address, std::uint8_t data) {
    return address == QueryByte(0) && (data == kQueryMaxLevel || data == kQueryGroups0To7);
  });
  const InventoryResult silent = TakeInventory(bus_, InventoryDepth::kFull);
  ASSERT_EQ(silent.gear.size(), 1u);
  EXPECT_EQ(UnreadOf(silent.gear[0]), (UnreadFields{{"maxLevel", kUnreadNoAnswer}, {"groups", kUnreadNoAnswer}}));
  EXPECT_EQ(InventoryDisagreement(silent.gear[0]), "");
  TearDown();

  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0, kGear), GearAt(1, kGear), GearAt(2, R"("minLevel": 5)"), GearAt(3, R"("minLevel": 1)")},
            R"("faults": {"lostAnswers": 0.05, "corruptedAnswers": 0.05})", seed);
    const InventoryResult noisy = TakeInventory(bus_, InventoryDepth::kFull);
    EXPECT_EQ(noisy.end, WorkEnd::kDone) << Words(noisy.message);
    ASSERT_EQ(noisy.gear.size(), 4u);
    for (const GearRecord& gear : noisy.gear) {
      EXPECT_EQ(InventoryDisagreement(gear), "") << "gear " << int(gear.shortAddress);
    }
    TearDown();
  }
}

// Two new gear that draw the same random address were counted as one by
// replace, which then gave both the missing gear's address. Whether their
// answers collide or read as one clean byte, replace refuses and writes
// nothing; one new gear still takes the place.
TEST_F(KeepingNeverWrong, ReplaceRefusesUnlessExactlyOneNewGearIsCertain) {
  const InstalledBus file = FileWith({0, 3});
  const std::string pair = R"("randomAddresses": ["0x123456"], "identity": {"gtin": 4012345000017, "identificationNumber": )";
  const struct {
    const char* name;
    std::string chip;
    bool twoNew;
  } cases[] = {{"answers collide", "", true},
               {"alike answers read as one clean byte", R"("faults": {"collisionsAsCleanByte": 1})", true},
               {"one new gear", "", false}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    std::vector<std::string> gear = {GearAt(0), NewGear(pair + "7001}")};
    if (one.twoNew) gear.push_back(NewGear(pair + "7002}"));
    Install(gear, one.chip);
    const ReplaceResult replaced = ReplaceGear(bus_, file, 3);
    if (one.twoNew) {
      EXPECT_EQ(replaced.end, WorkEnd::kRefused) << Words(replaced.message);
      EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0}));
    } else {
      EXPECT_EQ(replaced.end, WorkEnd::kDone) << Words(replaced.message);
      EXPECT_EQ(ShortAddresses(), (std::vector<unsigned>{0, 3}));
    }
    TearDown();
  }
}

}  // namespace
}  // namespace quendal::testing
