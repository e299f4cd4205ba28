// The installation file: bad files named by place and field, what a newer
// minor version adds kept on write-back, and writes that leave the old file
// or the new one whole, never part of one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "installation_file.h"
#include "installation_work.h"

namespace quendal::testing {
namespace {

// Builds a file with one bus by pasting text, with nothing escaped. The gear text must be JSON
// objects parted by commas, or empty for a bus without gear; topExtra must start with its own
// comma, as it follows the version directly.
std::string File(const std::string& version, const std::string& gear, const std::string& topExtra = {}) {
  return R"({"format": "quendal-installation", "version": ")" + version + "\"" + topExtra +
         R"(, "buses": [{"bridge": "B1", "chip": "0x20", "gear": [)" + gear + "]}]}";
}

// A text to parse and the full message it must be refused with.
struct BadFile {
  const char* name;
  std::string text;
  const char* error;
};

class BadInstallationFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadInstallationFile, IsRefusedNamingThePlaceAndTheField) {
  // The second argument is no path to open, just the name that the messages begin with.
  const InstallationFileRead read = ParseInstallationFile(GetParam().text, "floor.json");
  EXPECT_FALSE(read.file);
  // The whole message is compared, so a change to its wording or to the path of the field has to
  // be made in the table as well.
  EXPECT_EQ(read.error, GetParam().error);
}

// The rows that reach the gear have one fault each, so the message can come from one check alone.
// In NotJson the words after "not valid JSON" are the JSON library's own and may change with it.
// DuplicateShortAddress must name gear[1], the second holder, and not the first.
// UnknownFieldOfThisVersion is the counterpart of the newer-version test below: dimmingCurve is
// refused in a 1.0 file but kept in a 1.3 file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInstallationFile,
    ::testing::Values(
        BadFile{"NotJson", "{", "floor.json: not valid JSON: parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"},
        BadFile{"NotAnInstallationFile", R"({"bridges": []})",
                "floor.json: format: must be \"quendal-installation\" (this is not an installation file)"},
        BadFile{"FutureMajorVersion", File("2.0", ""),
                "floor.json: version: 2.0 is a version this program cannot read (it reads 1.x)"},
        BadFile{"LevelOutOfRange", File("1.0", R"({"shortAddress": 3, "settings": {"maxLevel": 300}})"),
                "floor.json: buses[0].gear[0].settings.maxLevel: 300 is out of range (1 to 254)"},
        BadFile{"WrongType", File("1.0", R"({"shortAddress": 3, "groups": "1 2"})"),
                "floor.json: buses[0].gear[0].groups: must be a list of group numbers [ ... ]"},
        BadFile{"SceneLevelAsText", File("1.0", R"({"shortAddress": 3, "scenes": {"2": "bright"}})"),
                "floor.json: buses[0].gear[0].scenes.2: \"bright\" is not a whole number"},
        BadFile{"MinAboveMax", File("1.0", R"({"shortAddress": 3, "settings": {"maxLevel": 100, "minLevel": 200}})"),
                "floor.json: buses[0].gear[0].settings.minLevel: 200 lies above the max level 100"},
        BadFile{"DuplicateShortAddress", File("1.0", R"({"shortAddress": 3}, {"shortAddress": 3})"),
                "floor.json: buses[0].gear[1].shortAddress: short address 3 is given to two gear"},
        BadFile{"TwoColoursInOne", File("1.1", R"({"shortAddress": 3, "colours": {"powerOn": {"tc": 250, "xy": [1, 2]}}})"),
                "floor.json: buses[0].gear[0].colours.powerOn: must hold one colour: \"xy\": [x, y], \"tc\": mirek, "
                "\"primary\": [levels] or \"rgbwaf\": [levels]"},
        BadFile{"RgbwafWithoutControl", File("1.1", R"({"shortAddress": 3, "colours": {"scenes": {"2": {"rgbwaf": [1, 2, 3]}}}})"),
                "floor.json: buses[0].gear[0].colours.scenes.2: an \"rgbwaf\" colour needs its \"control\" byte"},
        BadFile{"RgbwafLevelOutOfRange", File("1.1", R"({"shortAddress": 3, "colours": {"powerOn": {"rgbwaf": [255], "control": 0}}})"),
                "floor.json: buses[0].gear[0].colours.powerOn.rgbwaf[0]: 255 is out of range (0 to 254)"},
        BadFile{"BothColourForms", File("1.1", R"({"shortAddress": 3, "colour": {}, "colours": {}})"),
                "floor.json: buses[0].gear[0]: holds both \"colour\" (version 1.0) and \"colours\"; a gear holds one"},
        BadFile{"ReadOnlyBank1Field", File("1.1", R"({"shortAddress": 3, "luminaire": {"content format": 3}})"),
                "floor.json: buses[0].gear[0].luminaire: unknown field \"content format\""},
        BadFile{"Bank1TextTooLong", File("1.1", R"({"shortAddress": 3, "luminaire": {"luminaire colour": "a colour name far longer than twenty-four"}})"),
                "floor.json: buses[0].gear[0].luminaire.luminaire colour: is longer than the field's 24 characters"},
        BadFile{"Bank1NumberOutOfRange", File("1.1", R"({"shortAddress": 3, "luminaire": {"week of manufacture": 54}})"),
                "floor.json: buses[0].gear[0].luminaire.week of manufacture: 54 is out of range (0 to 53)"},
        BadFile{"UnknownFieldOfThisVersion", File("1.0", R"({"shortAddress": 3, "dimmingCurve": "linear"})"),
                "floor.json: buses[0].gear[0]: unknown field \"dimmingCurve\""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a newer minor version adds is kept, but only within bounds: a file
// nested beyond any installation file, or a mass of unknown text, is
// refused in words (before, 60,000 levels ended the program).
TEST(InstallationFile, WhatANewerVersionAddsIsKeptWithinBounds) {
  // Gives a gear whose unknown field holds depth lists inside one another. The brackets are
  // balanced, so the text is valid JSON and depth is its one fault. The file, its bus list, the
  // bus, the gear list and the gear add five levels: 40 becomes 45, within the limit of 64.
  const auto nested = [](std::size_t depth) {
    return R"({"shortAddress": 3, "curve": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::string version;
    std::string gear;
    std::string error;  // "": read and kept
  };
  const std::string tooDeep = "floor.json: nested more than 64 levels deep; no installation file is";
  // The 60000 case is run for 1.1 too, where curve would otherwise be reported as an unknown
  // field: the depth message has to win. The photo holds 2048 KiB of text, twice what may be kept,
  // at a harmless depth.
  const Case cases[] = {
      {"1.2", nested(40), ""},
      {"1.2", nested(60000), tooDeep},
      {"1.1", nested(60000), tooDeep},
      {"1.2", R"({"shortAddress": 3, "photo": ")" + std::string(2 * 1024 * 1024, 'A') + "\"}",
       "floor.json: buses[0].gear[0]: the fields this version does not know (\"photo\" and those before it) hold "
       "more than 1024 KiB of text, too much to keep"},
  };
  for (const Case& c : cases) {
    const InstallationFileRead read = ParseInstallationFile(File(c.version, c.gear), "floor.json");
    // The size of the gear text is printed in its place, as the text itself can run to 2 MiB.
    EXPECT_EQ(read.error, c.error) << c.version << " " << c.gear.size();
    EXPECT_EQ(read.file.has_value(), c.error.empty());
  }
}

// Makes up a path without creating anything there. The random number keeps test runs at the same
// time out of each other's files.
std::filesystem::path TemporaryPath(const char* stem) {
  return std::filesystem::temp_directory_path() /
         (std::string(stem) + "-" + std::to_string(std::random_device{}()) + ".json");
}

// Reads in binary mode so that line ends are not translated and two results can be compared byte
// for byte. A file that cannot be opened gives an empty string.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstallationFile, FieldsOfANewerMinorVersionAreKeptOnWriteBack) {
  // The unknown fields sit at three depths, site at the top, dimmingCurve in the gear and
  // curveOffset in its settings, because each place has to carry its own through the write.
  const std::string text = File("1.3", R"({"shortAddress": 3, "label": "hall", "dimmingCurve": "linear",
                                          "settings": {"maxLevel": 200, "curveOffset": 4}})",
                                R"(, "site": {"name": "plant 2"})");
  const InstallationFileRead read = ParseInstallationFile(text, "floor.json");
  ASSERT_TRUE(read.file) << read.error;
  InstallationFile file = *read.file;
  // Saved again over it: the bus as read, labels and unknown fields kept.
  InstalledBus fromBus;
  // Bridge, chip and short address are those of the text above, so the gear read from the bus
  // meets the entry already in the file instead of becoming a new one.
  fromBus.bridge = "B1";
  fromBus.chip = 0x20;
  InstalledGear gear;
  gear.shortAddress = 3;
  // Differs from the 200 in the file, so the check below can tell that the bus's value replaced
  // the old one while its neighbour curveOffset stayed.
  gear.settings.maxLevel = 180;
  fromBus.gear.push_back(gear);
  // What the bus gives overwrites the entry; what it does not give, here the label and the unknown
  // fields, has to stay as it was in the file.
  KeepInFile(file, fromBus);
  const nlohmann::ordered_json written = InstallationFileJson(file);
  // The file keeps its newer version. Marked with an older one, its extra fields would be unknown
  // fields of that version and the next read would refuse them.
  EXPECT_EQ(written["version"], "1.3");
  EXPECT_EQ(written["site"]["name"], "plant 2");
  const auto& kept = written["buses"][0]["gear"][0];
  EXPECT_EQ(kept["label"], "hall");
  EXPECT_EQ(kept["dimmingCurve"], "linear");
  EXPECT_EQ(kept["settings"]["curveOffset"], 4);
  EXPECT_EQ(kept["settings"]["maxLevel"], 180);
  // And the written text reads back the same.
  const InstallationFileRead again = ParseInstallationFile(written.dump(), "again");
  ASSERT_TRUE(again.file) << again.error;
  EXPECT_EQ(InstallationFileJson(*again.file), written);
}

// A Tc limit the gear answered as MASK was written as 65535, which the file
// then refused to read: the save could not be opened again.
TEST(InstallationFile, ASaveOfALimitAnsweredAsMaskReadsBack) {
  InstallationFile file;
  InstalledBus bus;
  bus.bridge = "B1";
  bus.chip = 0x20;
  InstalledGear gear;
  gear.deviceTypes = std::vector<std::uint8_t>{kDeviceTypeColour};
  GearColours colours;
  colours.types = ColourFeatures{.colourTemperature = true};
  colours.physicalCoolest = 153;
  // The mask stands in for a limit without a value, next to a coolest limit that has one.
  colours.physicalWarmest = kColourMask;
  gear.colours = colours;
  bus.gear.push_back(gear);
  file.buses.push_back(bus);
  const InstallationFileRead again = ParseInstallationFile(InstallationFileJson(file).dump(), "again");
  ASSERT_TRUE(again.file) << again.error;
  const GearColours& read = *again.file->buses[0].gear[0].colours;
  // The masked limit must not take its neighbour with it: 153 still reads back as a value.
  EXPECT_EQ(read.physicalCoolest, 153);
  EXPECT_TRUE(read.physicalWarmest.IsNotSet()) << "held no value: never compared, never written";
}

TEST(InstallationFile, AGearsVersionIsWrittenAsItsEditionMeansIt) {
  // The edition decides how the byte is split. The second edition takes six bits and two, so 0x09
  // is 2.1. Split that way, 0x11 would be 4.1, yet on a first-edition gear it means 1.1. Both 0x01
  // and 0x10 are written as 1.0 there.
  const struct {
    std::uint8_t version;
    StandardEdition edition;
    const char* text;
  } cases[] = {{0x01, StandardEdition::kFirst, "1.0"},  {0x10, StandardEdition::kFirst, "1.0"},
               {0x11, StandardEdition::kFirst, "1.1"},  {0x08, StandardEdition::kSecond, "2.0"},
               {0x09, StandardEdition::kSecond, "2.1"}};
  for (const auto& c : cases) {
    InstallationFile file;
    // The reference points into the vector, so no further bus may be added while it is in use. The
    // same goes for the gear below.
    InstalledBus& bus = file.buses.emplace_back();
    bus.bridge = "B1";
    bus.chip = 0x20;
    InstalledGear& gear = bus.gear.emplace_back();
    gear.version = c.version;
    gear.identity = GearIdentity{.edition = c.edition};
    const nlohmann::ordered_json written = InstallationFileJson(file);
    EXPECT_EQ(written["buses"][0]["gear"][0]["version"], c.text) << unsigned{c.version};
    // Read back and written again, the text stays.
    const InstallationFileRead again = ParseInstallationFile(written.dump(), "again");
    ASSERT_TRUE(again.file) << again.error;
    // The JSON is compared and not the version byte, since 0x01 and 0x10 share one text and the
    // byte cannot be told from it.
    EXPECT_EQ(InstallationFileJson(*again.file), written);
  }
}

TEST(InstallationFile, AFailedWriteLeavesTheOldFileWhole) {
  const auto path = TemporaryPath("installation");
  InstallationFile file;
  // The fields are given in order: bridge, chip, no gear, and an empty object for unknown fields.
  file.buses.push_back({"B1", 0x20, {}, nlohmann::ordered_json::object()});
  ASSERT_EQ(WriteInstallationFile(path, file), "");
  // Taken after a write that succeeded, as the measure for the failed one below.
  const std::string old = Contents(path);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp")) << "the temporary file stayed";
  // The temporary file cannot be made (a folder stands in its place): the
  // write fails and says so, and the file is as it was.
  std::filesystem::create_directory(path.string() + ".tmp");
  // The content must differ from what is on disk, or a write that went through after all would
  // look like an untouched file.
  file.buses.front().bridge = "B2";
  const std::string error = WriteInstallationFile(path, file);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(Contents(path), old);
  // The folder is still empty and so can be removed like a file; a folder with something in it
  // would make this call throw.
  std::filesystem::remove(path.string() + ".tmp");
  std::filesystem::remove(path);
}

TEST(InstallationFile, DiffTellsEveryKindOfDifference) {
  InstalledBus file, bus;
  InstalledGear a;
  a.shortAddress = 1;
  a.identity = GearIdentity{.gtin = 111};
  a.settings.maxLevel = 200;
  a.settings.scenes[2] = 100;
  a.groups = 0x0003;
  // Starts as a copy of the gear in the file, so the two differ just in what is changed below:
  // identity, one setting, one scene and the groups. The short address stays 1, which makes them a
  // pair to compare.
  InstalledGear swapped = a;
  swapped.identity = GearIdentity{.gtin = 222};
  swapped.settings.maxLevel = 254;
  // Not set is a state the gear reported, so it counts as a difference from level 100 and is told
  // in words.
  swapped.settings.scenes[2] = Reading<std::uint8_t>::NotSet();
  // The mask goes from 0x0003, groups 0 and 1, to 0x0001, group 0 alone, which is told as "0 1 ->
  // 0".
  swapped.groups = 0x0001;
  InstalledGear gone;
  gone.shortAddress = 4;
  gone.label = "stairs";
  InstalledGear added;
  added.shortAddress = 9;
  // Address 4 is in the file alone and address 9 on the bus alone, which gives one missing and one
  // new gear.
  file.gear = {a, gone};
  bus.gear = {swapped, added};
  const std::vector<Difference> differences = CompareInstalledBus(file, bus);
  std::vector<std::string> said;
  for (const Difference& d : differences) {
    // Field, inFile and onBus may be empty, and the separators are still printed. That is why the
    // expected missing line has a space before its colon and one at its end.
    said.push_back(std::to_string(d.shortAddress) + " " + DifferenceKindName(d.kind) + " " + d.field + ": " + d.inFile +
                   " -> " + d.onBus);
  }
  // The order is checked too: by short address, and within gear 1 the identity first, then
  // setting, scene and groups.
  EXPECT_EQ(said, (std::vector<std::string>{"1 identity gtin: 111 -> 222", "1 setting maxLevel: 200 -> 254",
                                            "1 scene scene 2: 100 -> not set", "1 groups groups: 0 1 -> 0",
                                            "4 missing : stairs -> ", "9 new :  -> gear"}));
  // A bus compared with itself must give nothing, even with gear that has no identity or settings
  // filled in.
  EXPECT_TRUE(CompareInstalledBus(file, file).empty());
}

}  // namespace
}  // namespace quendal::testing
