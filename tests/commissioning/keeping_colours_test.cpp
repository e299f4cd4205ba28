// Colours of every type and bank 1's luminaire data through the installation
// file: saved, read back, compared and restored on the virtual installation,
// on a clean bus and on one that loses and garbles answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// A D4i luminaire of every colour type: xy, Tc, three primaries, four
// RGBWAF channels, one stored colour of each type; its bank 1 filled in
// part (the rest "value unknown").
std::string Luminaire(const std::string& colours, const std::string& luminaire) {
  return R"("deviceTypes": [6, 8], "scenes": {"1": 100, "2": 150, "3": 200},
    "identity": {"gtin": 4012345000017, "identificationNumber": 5001},
    "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "coolest": 160, "warmest": 350},
    "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
               "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000, "ty": 1600},
                             {"x": 10000, "y": 5000}], )" +
         colours + R"(}, "d4i": {"luminaire": )" + luminaire + "}";
}
const std::string kColoursInFile = R"("powerOn": {"primaryN": [100, 200, 300]},
    "systemFailure": {"rgbwaf": [254, 0, 10, 20], "control": 79},
    "scenes": {"1": {"tc": 300}, "2": {"xy": [20000, 21000]}})";
const std::string kLuminaireInFile =
    R"({"gtin": 4012345999995, "year": 24, "week": 11, "inputPower": 42, "colour": "RAL 9006",
        "identification": "Hall 3 north"})";
// The same luminaire after someone else's tool: every kept value changed.
const std::string kColoursChanged = R"("powerOn": {"xy": [30000, 31000]},
    "systemFailure": {"rgbwaf": [1, 2, 3, 4], "control": 15},
    "scenes": {"1": {"tc": 250}, "2": {"primaryN": [7, 8, 9]}})";
const std::string kLuminaireChanged =
    R"({"gtin": 4012345999995, "year": 23, "week": 11, "inputPower": 40, "colour": "RAL 9006",
        "identification": "Hall 3 south"})";

InstalledBus ThroughTheFile(const InstalledBus& bus) {
  InstallationFile file;
  file.buses.push_back(bus);
  const auto read = ParseInstallationFile(InstallationFileJson(file).dump(), "test");
  EXPECT_EQ(read.error, "");
  return read.file ? read.file->buses.front() : InstalledBus{};
}

const LuminaireValue* Field(const InstalledGear& gear, const std::string& name) {
  if (!gear.luminaire) return nullptr;
  for (const LuminaireValue& value : *gear.luminaire) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

Reading<LuminaireContent> Text(const std::string& text) { return LuminaireContent{0, text}; }
Reading<LuminaireContent> Number(std::uint64_t raw) { return LuminaireContent{raw, {}}; }

Colour Values(ColourType type, std::vector<std::uint16_t> values, std::uint8_t control = kColourMask8) {
  Colour colour;
  colour.type = type;
  for (std::size_t i = 0; i < values.size(); ++i) colour.values[i] = values[i];
  colour.control = control;
  return colour;
}

std::vector<std::string> Fields(const std::vector<Difference>& differences) {
  std::vector<std::string> fields;
  for (const Difference& difference : differences) fields.push_back(difference.field);
  return fields;
}

class KeepingColours : public InstallationTest {
 protected:
  // The luminaire at 0 and a plain gear at 1, saved and read back from the file.
  InstalledBus SavedFloor(const std::string& colours, const std::string& luminaire, const std::string& chip = {},
                          unsigned seed = 1) {
    Install({GearAt(0, Luminaire(colours, luminaire)), GearAt(1, R"("maxLevel": 200)")}, chip, seed);
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    EXPECT_EQ(read.end, WorkEnd::kDone) << Words(read.message);
    return ThroughTheFile(read.bus);
  }
  void Reinstall(const std::string& colours, const std::string& luminaire, const std::string& chip = {}) {
    TearDown();
    Install({GearAt(0, Luminaire(colours, luminaire)), GearAt(1, R"("maxLevel": 200)")}, chip);
  }
};

TEST_F(KeepingColours, EveryColourTypeAndBank1AreSavedAsTheGearHoldsThem) {
  const InstalledBus file = SavedFloor(kColoursInFile, kLuminaireInFile);
  ASSERT_EQ(file.gear.size(), 2u);
  const InstalledGear& luminaire = file.gear[0];
  EXPECT_EQ(UnreadList(file), std::vector<std::string>{});
  ASSERT_TRUE(luminaire.colours);
  const GearColours& c = *luminaire.colours;
  EXPECT_EQ(c.types, (ColourFeatures{true, true, 3, 4}));
  EXPECT_EQ(c.physicalCoolest, 153);
  EXPECT_EQ(c.physicalWarmest, 370);
  EXPECT_EQ(c.coolest, 160);
  EXPECT_EQ(c.warmest, 350);
  EXPECT_EQ(c.powerOn, Values(ColourType::kPrimary, {100, 200, 300}));
  EXPECT_EQ(c.systemFailure, Values(ColourType::kRgbwaf, {254, 0, 10, 20}, 79));
  EXPECT_EQ(c.scenes[1], Colour::Temperature(300));
  EXPECT_EQ(c.scenes[2], Colour::Xy(20000, 21000));
  EXPECT_TRUE(c.scenes[3].IsNotSet()) << "read as none stored, not as not read";
  EXPECT_FALSE(luminaire.colour) << "a save writes the colours of every type, not the 1.0 form";

  ASSERT_TRUE(luminaire.luminaire);
  ASSERT_TRUE(Field(luminaire, "luminaire identification"));
  EXPECT_EQ(Field(luminaire, "luminaire identification")->reading, Text("Hall 3 north"));
  EXPECT_EQ(Field(luminaire, "luminaire colour")->reading, Text("RAL 9006"));
  EXPECT_EQ(Field(luminaire, "luminaire GTIN")->reading, Number(4012345999995u));
  EXPECT_EQ(Field(luminaire, "year of manufacture")->reading, Number(24u));
  EXPECT_EQ(Field(luminaire, "nominal input power")->reading, Number(42u));
  ASSERT_TRUE(Field(luminaire, "nominal light output"));
  EXPECT_TRUE(Field(luminaire, "nominal light output")->reading.IsNotSet()) << "MASK is \"value unknown\", kept apart";
  EXPECT_FALSE(Field(luminaire, "content format")) << "read only: not a setting";

  // The gear of neither device type 8 nor bank 1 holds neither, nor names them not read.
  EXPECT_FALSE(file.gear[1].colours);
  EXPECT_FALSE(file.gear[1].luminaire);
  EXPECT_TRUE(file.gear[1].unread.empty());

  const BusReadResult again = ReadInstalledBus(bus_, "T1", 0x20);
  EXPECT_EQ(Fields(CompareInstalledBus(file, again)), std::vector<std::string>{});
  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.end, WorkEnd::kDone) << Words(restored.message);
  EXPECT_EQ(restored.writingFrames, 0u);
  EXPECT_EQ(restored.gear[0].outcome, GearRestoreOutcome::kUnchanged);
}

TEST_F(KeepingColours, DiffNamesEachChangeAndRestoreWritesItBack) {
  const InstalledBus file = SavedFloor(kColoursInFile, kLuminaireInFile);
  Reinstall(kColoursChanged, kLuminaireChanged);
  const BusReadResult changed = ReadInstalledBus(bus_, "T1", 0x20);
  const std::vector<Difference> differences = CompareInstalledBus(file, changed);
  EXPECT_EQ(Fields(differences), (std::vector<std::string>{"colour powerOn", "colour systemFailure", "colour scene 1",
                                                           "colour scene 2", "year of manufacture",
                                                           "nominal input power", "luminaire identification"}));
  ASSERT_FALSE(differences.empty());
  EXPECT_EQ(differences[0].kind, DifferenceKind::kColour);
  EXPECT_EQ(differences[0].inFile, "primary levels 100 200 300");
  EXPECT_EQ(differences[0].onBus, "x 0.4578 y 0.4730");
  EXPECT_EQ(differences.back().kind, DifferenceKind::kLuminaire);
  EXPECT_EQ(differences.back().inFile, "\"Hall 3 north\"");

  RestoreRequest dryRun;
  dryRun.dryRun = true;
  const RestoreResult plan = RestoreInstalledBus(bus_, file, dryRun);
  EXPECT_EQ(plan.writingFrames, 0u);
  EXPECT_EQ(plan.gear[0].outcome, GearRestoreOutcome::kWouldChange);
  EXPECT_EQ(plan.gear[0].luminaireChanges,
            (std::vector<std::string>{"year of manufacture", "nominal input power", "luminaire identification"}));

  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.end, WorkEnd::kDone) << Words(restored.message);
  EXPECT_EQ(restored.gear[0].outcome, GearRestoreOutcome::kRestored) << Words(restored.gear[0].note);
  EXPECT_EQ(restored.gear[0].colourChanges,
            (std::vector<std::string>{"powerOn", "systemFailure", "scene 1", "scene 2"}));
  EXPECT_EQ(restored.gear[1].outcome, GearRestoreOutcome::kUnchanged);
  EXPECT_EQ(Fields(CompareInstalledBus(file, ReadInstalledBus(bus_, "T1", 0x20))), std::vector<std::string>{});
}

// What the file holds as none cannot be put back by taking a colour away,
// and a gear that lost its bank 1 is told, not written.
TEST_F(KeepingColours, WhatRestoreCannotWriteIsToldNotTaken) {
  InstalledBus file = SavedFloor(kColoursInFile, kLuminaireInFile);
  Reinstall(R"("powerOn": {"primaryN": [100, 200, 300]},
    "systemFailure": {"rgbwaf": [254, 0, 10, 20], "control": 79},
    "scenes": {"1": {"tc": 300}, "2": {"xy": [20000, 21000]}, "3": {"tc": 200}})",
            kLuminaireInFile);
  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.end, WorkEnd::kUnverified);
  EXPECT_EQ(restored.gear[0].outcome, GearRestoreOutcome::kNotAllTaken);
  EXPECT_EQ(restored.gear[0].colourChanges, std::vector<std::string>{"scene 3"});
  EXPECT_EQ(Words(restored.gear[0].note),
            "colour scene 3: the file holds none stored, and a stored colour cannot be taken away");
  EXPECT_EQ(restored.writingFrames, 0u);

  TearDown();
  Install({GearAt(0, Luminaire(kColoursInFile, kLuminaireInFile)), GearAt(1, R"("maxLevel": 200)")});
  file.gear[1].luminaire = file.gear[0].luminaire;
  const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
  const std::vector<Difference> differences = CompareInstalledBus(file, read);
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].shortAddress, 1);
  EXPECT_EQ(differences[0].field, "luminaire data");
  const RestoreResult toPlain = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(toPlain.gear[1].outcome, GearRestoreOutcome::kNotAllTaken);
  EXPECT_EQ(Words(toPlain.gear[1].note), "it has no memory bank 1 for the luminaire data");
}

// Device types lost in the save leave the colours unknown, never "none":
// read once more at the end they are taken; never read, named not read.
TEST_F(KeepingColours, ColoursOfAGearWhoseDeviceTypesWereLostAreNotReadNotNone) {
  for (const bool always : {false, true}) {
    SCOPED_TRACE(always);
    Install({GearAt(0, Luminaire(kColoursInFile, kLuminaireInFile))});
    unsigned lost = 0;
    LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
      if (address != QueryByte(0) || data != kQueryDeviceType || (!always && lost >= 3)) return false;
      ++lost;
      return true;
    });
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    LoseAnswers({});
    const InstalledBus file = ThroughTheFile(read.bus);
    if (always) {
      EXPECT_FALSE(file.gear[0].colours);
      EXPECT_TRUE(IsUnread(UnreadOf(file.gear[0]), "colours"));
    } else {
      ASSERT_TRUE(file.gear[0].colours);
      EXPECT_EQ(file.gear[0].colours->powerOn, Values(ColourType::kPrimary, {100, 200, 300}));
      EXPECT_EQ(UnreadList(file), std::vector<std::string>{});
    }
    TearDown();
  }
}

// A file of version 1.0 keeps Tc alone under "colour": beside a bus read of
// every colour type it compares and restores as it did.
TEST_F(KeepingColours, AFileOfVersion10ComparesAndRestoresItsColourTemperature) {
  const auto tunable = [](unsigned powerOn) {
    return GearAt(0, R"("deviceTypes": [6, 8], "scenes": {"2": 100},
      "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": )" +
                         std::to_string(powerOn) + R"(, "scenes": {"2": 300}})");
  };
  const auto old = ParseInstallationFile(R"({"format": "quendal-installation", "version": "1.0", "buses": [
      {"bridge": "T1", "chip": "0x20", "gear": [{"shortAddress": 0, "deviceTypes": [6, 8], "scenes": {"2": 100},
        "colour": {"physicalCoolest": 153, "physicalWarmest": 370, "coolest": 153, "warmest": 370,
                   "powerOn": 250, "scenes": {"2": 300}}}]}]})",
                                         "old");
  ASSERT_EQ(old.error, "");
  const InstalledBus& file = old.file->buses[0];
  Install({tunable(250)});
  EXPECT_EQ(Fields(CompareInstalledBus(file, ReadInstalledBus(bus_, "T1", 0x20))), std::vector<std::string>{});
  TearDown();
  Install({tunable(222)});
  const std::vector<Difference> differences = CompareInstalledBus(file, ReadInstalledBus(bus_, "T1", 0x20));
  ASSERT_EQ(Fields(differences), std::vector<std::string>{"colour powerOn"});
  EXPECT_EQ(differences[0].inFile, "250 mirek (4000 K)");
  EXPECT_EQ(differences[0].onBus, "222 mirek (4505 K)");
  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.gear[0].outcome, GearRestoreOutcome::kRestored) << Words(restored.gear[0].note);
  EXPECT_EQ(Fields(CompareInstalledBus(file, ReadInstalledBus(bus_, "T1", 0x20))), std::vector<std::string>{});
}

// A failed driver's replacement from the factory takes the luminaire's
// colours and its bank 1 with the other settings.
TEST_F(KeepingColours, ReplaceCarriesColoursAndLuminaireDataToTheNewGear) {
  const InstalledBus file = SavedFloor(kColoursInFile, kLuminaireInFile);
  TearDown();
  // The new driver: the same kinds of colour, nothing stored, bank 1 blank.
  Install({NewGear(R"("deviceTypes": [6, 8], "identity": {"gtin": 4012345000017, "identificationNumber": 5002},
    "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370},
    "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
               "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000, "ty": 1600},
                             {"x": 10000, "y": 5000}]},
    "d4i": {"luminaire": {}})"),
           GearAt(1, R"("maxLevel": 200)")});
  const ReplaceResult replaced = ReplaceGear(bus_, file, 0);
  ASSERT_EQ(replaced.end, WorkEnd::kDone) << Words(replaced.message);
  EXPECT_EQ(replaced.restored.outcome, GearRestoreOutcome::kRestored) << Words(replaced.restored.note);
  EXPECT_FALSE(replaced.restored.colourChanges.empty());
  EXPECT_FALSE(replaced.restored.luminaireChanges.empty());
  const BusReadResult now = ReadInstalledBus(bus_, "T1", 0x20);
  // Only who it is differs.
  for (const Difference& difference : CompareInstalledBus(file, now)) {
    EXPECT_EQ(difference.kind, DifferenceKind::kIdentity) << difference.field << ": " << difference.inFile << " / "
                                                          << difference.onBus;
  }
}

// Colour values and bank 1 lost during the save are "not read" in the file;
// restore leaves them alone on a gear that holds other values now, and
// writes what was read.
TEST_F(KeepingColours, WhatTheSaveLostIsNotReadAndRestoreLeavesItAlone) {
  Install({GearAt(0, Luminaire(kColoursInFile, kLuminaireInFile)), GearAt(1, R"("maxLevel": 200)")});
  bool colourStarted = false;
  LoseAnswers([&](std::uint8_t address, std::uint8_t data) {
    if (address != QueryByte(0)) return false;
    colourStarted = colourStarted || data == kColourQueryColourValue;
    // Bank 0 comes before the colours, bank 1 after them.
    return data == kColourQueryColourValue || (colourStarted && data == kQueryReadMemoryLocation);
  });
  const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
  LoseAnswers({});
  EXPECT_EQ(read.end, WorkEnd::kDone) << Words(read.message);
  const InstalledBus file = ThroughTheFile(read.bus);
  const InstalledGear& gear = file.gear[0];
  for (const char* field : {"colours.physicalCoolest", "colours.coolest", "colours.powerOn", "colours.scenes.2",
                            "luminaire"}) {
    EXPECT_TRUE(IsUnread(UnreadOf(gear), field)) << field;
  }
  ASSERT_TRUE(gear.colours);
  EXPECT_TRUE(gear.colours->powerOn.IsNotRead());
  EXPECT_FALSE(gear.luminaire);
  EXPECT_TRUE(gear.identity.HasValue()) << "bank 0 was read before the losses";

  Reinstall(kColoursChanged, kLuminaireChanged);
  const BusReadResult changed = ReadInstalledBus(bus_, "T1", 0x20);
  for (const Difference& difference : CompareInstalledBus(file, changed)) {
    ADD_FAILURE() << "a value not read is no difference: " << difference.field;
  }
  const RestoreResult restored = RestoreInstalledBus(bus_, file, {});
  EXPECT_EQ(restored.writingFrames, 0u);
  EXPECT_EQ(restored.gear[0].outcome, GearRestoreOutcome::kUnchanged);
  const InstalledBus after = ReadInstalledBus(bus_, "T1", 0x20).bus;
  EXPECT_EQ(after.gear[0].colours, changed.bus.gear[0].colours);
  EXPECT_EQ(after.gear[0].luminaire, changed.bus.gear[0].luminaire);
}

// A bank 1 field the save could not read is named in the file with the
// read's own why: on a bus that only garbles answers, never "no answer".
TEST_F(KeepingColours, ABank1FieldNotReadSaysWhyInTheFile) {
  unsigned named = 0;
  for (unsigned seed = 1; seed <= 16 && named == 0; ++seed) {
    SCOPED_TRACE(seed);
    TearDown();
    Install({GearAt(0, R"("d4i": {"luminaire": )" + kLuminaireInFile + "}")},
            R"("faults": {"corruptedAnswers": 0.3, "seed": )" + std::to_string(seed) + "}", seed);
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    if (read.bus.gear.empty()) continue;
    InstallationFile file;
    file.buses.push_back(read.bus);
    const nlohmann::ordered_json saved = InstallationFileJson(file)["buses"][0]["gear"][0];
    for (const Unread& unread : UnreadOf(read.bus.gear[0])) {
      // Every answer comes, garbled or not: none is lost.
      EXPECT_TRUE(unread.why == kUnreadGarbled || unread.why == kUnreadNotConfirmed) << unread.field << ": " << unread.why;
      if (!unread.field.starts_with("luminaire.")) continue;
      ++named;
      const std::string name = unread.field.substr(std::string("luminaire.").size());
      EXPECT_EQ(saved["luminaire"][name], (nlohmann::ordered_json{{"unknown", unread.why}})) << saved.dump();
    }
  }
  EXPECT_GT(named, 0u) << "no seed lost a field of bank 1";
}

// The version was named "no answer" in the file whatever the read saw. On a
// bus that garbles answers but loses none, a version not read says the
// answers were garbled (or why its read was refused), never "no answer".
TEST_F(KeepingColours, AVersionNotReadSaysWhyInTheFile) {
  unsigned garbled = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    TearDown();
    Install({GearAt(0, "")}, R"("faults": {"corruptedAnswers": 0.6, "seed": )" + std::to_string(seed) + "}", seed);
    const BusReadResult read = ReadInstalledBus(bus_, "T1", 0x20);
    if (read.bus.gear.empty() || !read.bus.gear[0].version.IsNotRead()) continue;
    const std::string& why = read.bus.gear[0].version.why();
    EXPECT_NE(why, kUnreadNoAnswer);
    if (why == kUnreadGarbled) ++garbled;
    InstallationFile file;
    file.buses.push_back(read.bus);
    EXPECT_EQ(InstallationFileJson(file)["buses"][0]["gear"][0]["version"], (nlohmann::ordered_json{{"unknown", why}}));
  }
  EXPECT_GT(garbled, 0u) << "no seed garbled the version";
}

// On a bus that loses and garbles answers, each kept value is what the gear
// holds or named not read, never another value; the restore of the floor
// writes nothing; and a restore onto the changed luminaire puts back all
// that the file read.
struct Noise {
  const char* name;
  const char* faults;
};
class KeepingColoursOnANoisyBus : public KeepingColours, public ::testing::WithParamInterface<Noise> {};

TEST_P(KeepingColoursOnANoisyBus, NothingIsMisreadAndNothingIsWrittenOnAGuess) {
  const InstalledBus clean = SavedFloor(kColoursInFile, kLuminaireInFile);
  const InstalledGear& truth = clean.gear[0];
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    TearDown();
    const InstalledBus noisy = SavedFloor(kColoursInFile, kLuminaireInFile, GetParam().faults, seed);
    ASSERT_EQ(noisy.gear.size(), 2u);
    const InstalledGear& saved = noisy.gear[0];
    if (saved.colours) {
      const GearColours& c = *saved.colours;
      const GearColours& t = *truth.colours;
      const auto same = [&](const auto& value, const auto& real, const std::string& field) {
        if (value.IsNotRead()) {
          EXPECT_TRUE(IsUnread(UnreadOf(saved), field)) << field << " neither read nor named";
        } else {
          EXPECT_EQ(value, real) << field;
        }
      };
      same(c.physicalWarmest, t.physicalWarmest, "colours.physicalWarmest");
      same(c.coolest, t.coolest, "colours.coolest");
      same(c.powerOn, t.powerOn, "colours.powerOn");
      same(c.systemFailure, t.systemFailure, "colours.systemFailure");
      for (unsigned scene = 0; scene < kSceneCount; ++scene) {
        same(c.scenes[scene], t.scenes[scene], "colours.scenes." + std::to_string(scene));
      }
    } else {
      EXPECT_TRUE(IsUnread(UnreadOf(saved), "colours") || IsUnread(UnreadOf(saved), "deviceTypes"));
    }
    if (saved.luminaire) {
      for (const LuminaireValue& value : *saved.luminaire) {
        ASSERT_TRUE(Field(truth, value.name)) << value.name;
        if (value.reading.IsRead()) EXPECT_EQ(value, *Field(truth, value.name)) << value.name;
      }
    } else {
      EXPECT_TRUE(IsUnread(UnreadOf(saved), "luminaire")) << "bank 1 neither read nor named";
    }
    const RestoreResult unchanged = RestoreInstalledBus(bus_, noisy, {});
    EXPECT_EQ(unchanged.writingFrames, 0u) << Words(unchanged.message);
  }
  // The clean file onto the changed luminaire, on the noisy bus: what was
  // written is read back the same, what could not be is told.
  Reinstall(kColoursChanged, kLuminaireChanged, GetParam().faults);
  const RestoreResult restored = RestoreInstalledBus(bus_, clean, {});
  EXPECT_NE(restored.gear[0].outcome, GearRestoreOutcome::kUnchanged);
  // The gear as they are now, read on a clean bus.
  std::vector<std::string> now;
  for (const auto& gear : nlohmann::json::parse(brenlink::ChipGearJson(0, 0))) now.push_back(gear.dump());
  TearDown();
  Install(now);
  const BusReadResult after = ReadInstalledBus(bus_, "T1", 0x20);
  const std::vector<Difference> left = CompareInstalledBus(clean, after);
  if (restored.gear[0].outcome == GearRestoreOutcome::kRestored) {
    EXPECT_EQ(Fields(left), std::vector<std::string>{}) << "told restored, yet differs";
  } else {
    EXPECT_FALSE(restored.gear[0].note.empty()) << "not all taken, and not told why";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, KeepingColoursOnANoisyBus,
                         ::testing::Values(Noise{"FivePercentLost", R"("faults": {"lostAnswers": 0.05})"},
                                           Noise{"FivePercentCorrupted", R"("faults": {"corruptedAnswers": 0.05})"},
                                           Noise{"LostAndCorrupted",
                                                 R"("faults": {"lostAnswers": 0.05, "corruptedAnswers": 0.05})"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::testing
