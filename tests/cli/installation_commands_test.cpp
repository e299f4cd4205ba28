// quendal-cli keeping an installation, on the virtual installation: save,
// diff, restore, replace, settings and label as a user runs them one after
// the other, and bad files refused before the bus is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "installation_commands.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

// Three addressed gear with their identities (one of the first edition),
// and one tunable-white gear.
constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "KEEP1", "chips": [{"address": 32,
  "gear": [
    {"shortAddress": 0, "groups": [1], "scenes": {"0": 200}, "physicalMinLevel": 10,
     "identity": {"gtin": 4012345000017, "identificationNumber": 1001}},
    {"shortAddress": 1, "version": 1, "identity": {"gtin": 4012345000024, "identificationNumber": 1002}},
    {"shortAddress": 2, "maxLevel": 230, "identity": {"gtin": 4012345000017, "identificationNumber": 1003}}
  ]}]}]})";

// What one command leaves behind. The two streams are kept apart because the tests parse out as
// JSON and search err for the words of a refusal.
struct Ran {
  int code;
  std::string out;
  std::string err;
};

// Each test starts from kFloor loaded afresh and has a file path of its own. The bound bridge
// library and the virtual installation outlive a single test, so TearDown has to put both back for
// whatever runs next in the same process.
class KeepInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything else is set up, so that TearDown binds again what was bound before
    // this test.
    previous_ = BoundBridgeLibrary();
    // The loader answers with an error text, empty when the JSON was accepted. A fatal failure
    // here makes gtest skip the test body but still run TearDown.
    ASSERT_EQ(testing::UseVirtualInstallation(kFloor), "");
    // The random number keeps test processes that run side by side off each other's file. Only the
    // path is made here; the file appears when a test saves or writes it.
    file_ = (std::filesystem::temp_directory_path() / ("floor-" + std::to_string(std::random_device{}()) + ".json")).string();
  }
  void TearDown() override {
    // Removing a file that does not exist is no error, so a test need not have written one.
    std::filesystem::remove(file_);
    UseBridgeLibrary(previous_);
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  // Runs the command in this process, with the program name put in front as argv would have it.
  // The cli:: is needed: inside the class a plain Run names this member, which hides the free
  // function.
  Ran Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_);
    return {code, out.str(), err.str()};
  }
  // The format option goes before the command's name, so {"save", file} becomes quendal-cli
  // --format json save file. A wrong exit code is reported with both streams and the test goes on;
  // output that is not JSON makes parse throw, which fails the test.
  nlohmann::json RunJson(std::vector<std::string> arguments, int expectedCode) {
    arguments.insert(arguments.begin(), {"--format", "json"});
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, expectedCode) << ran.out << ran.err;
    return nlohmann::json::parse(ran.out);
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
  std::string file_;
};

// A value the save cannot read goes into the file as unknown, named in the
// save's output, which ends done but not everything; diff lists it apart
// from differences, and restore writes nothing on it.
TEST_F(KeepInstallation, AValueNotReadIsSavedAsUnknownAndNamed) {
  // The address byte of a command to short address 2: the address sits one bit up and the lowest
  // bit marks a command rather than a direct level, so 2 << 1 | 1 is 5.
  constexpr std::uint8_t kGear2Query = 2 << 1 | 1;
  constexpr std::uint8_t kQueryMaxLevel = 0xA1;
  // Only the answer to this one pair of bytes is lost. Everything else gear 2 is asked still gets
  // through, so exactly one value ends as unknown.
  brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
    return address == kGear2Query && data == kQueryMaxLevel;
  });
  const auto saved = RunJson({"save", file_}, kExitNotEverything);
  EXPECT_EQ(saved["unread"], nlohmann::json::array({"gear 2 settings.maxLevel (no answer)"}));
  std::ifstream in(file_);
  const auto written = nlohmann::json::parse(in);
  EXPECT_EQ(written["buses"][0]["gear"][2]["settings"]["maxLevel"], nlohmann::json({{"unknown", "no answer"}}));
  // An empty function ends the loss. From here the bus could give the value, so the unknown that
  // diff lists comes from the file.
  brenlink::LoseAnswers(0, 0, {});
  const auto compared = RunJson({"diff", file_}, kExitNotEverything);
  EXPECT_TRUE(compared["differences"].empty());
  ASSERT_EQ(compared["unknown"].size(), 1u);
  EXPECT_EQ(compared["unknown"][0]["field"], "settings.maxLevel");
  // Unlike save and diff, restore ends as done: an unknown in the file gives it nothing to write
  // and does not count as work left over.
  const auto restored = RunJson({"restore", file_}, kExitDone);
  EXPECT_EQ(restored["writingFrames"], 0);
}

TEST_F(KeepInstallation, SaveThenDiffIsCleanAndAChangeShowsWithItsOwnExitCode) {
  const auto saved = RunJson({"save", file_}, kExitDone);
  EXPECT_EQ(saved["gear"].size(), 3u);
  EXPECT_EQ(saved["gear"][1]["edition"], "first edition (2009)");
  const auto clean = RunJson({"diff", file_}, kExitDone);
  EXPECT_TRUE(clean["differences"].empty());

  // Gear 2 has no groups in kFloor, so the file side of the one difference reads "none" and the
  // bus side "7".
  ASSERT_EQ(Run({"groups", "--short", "2", "--add", "7"}).code, kExitDone);
  const auto changed = RunJson({"diff", file_}, kExitDiffers);
  ASSERT_EQ(changed["differences"].size(), 1u);
  EXPECT_EQ(changed["differences"][0]["what"], "groups");
  EXPECT_EQ(changed["differences"][0]["file"], "none");
  EXPECT_EQ(changed["differences"][0]["bus"], "7");
}

TEST_F(KeepInstallation, ABadFileIsRefusedBeforeTheBusIsUsed) {
  std::ofstream(file_) << R"({"format": "quendal-installation", "version": "1.0", "buses": [{"bridge": "KEEP1",
      "chip": "0x20", "gear": [{"shortAddress": 0, "settings": {"maxLevel": 0}}]}]})";
  // The clock of the simulated link stands in for a frame counter: if it reads the same
  // afterwards, the command did not use the bus.
  const unsigned long long before = brenlink::ClockMicroseconds();
  const Ran ran = Run({"diff", file_});
  EXPECT_EQ(ran.code, kExitBadUsage);
  // The message gives the path to the value inside the file, with indexes from zero, and the range
  // it had to lie in.
  EXPECT_NE(ran.err.find("buses[0].gear[0].settings.maxLevel: 0 is out of range (1 to 254)"), std::string::npos)
      << ran.err;
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";
  // save does not write over a file it cannot read (its labels would be lost).
  EXPECT_EQ(Run({"save", file_}).code, kExitBadUsage);
}

TEST_F(KeepInstallation, AChangedSettingShowsInDiffAndRestoreMendsItWithoutTouchingTheRest) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  // min 0 lies below the physical minimum: the gear holds 10 and says so.
  const auto changed = RunJson({"settings", "--short", "0", "--max", "180", "--min", "0", "--scene", "0=none"},
                               kExitNotEverything);
  // Row 1 is the min level. One refused setting is enough for the exit code above, although max
  // and the scene were taken.
  EXPECT_EQ(changed["settings"][1]["outcome"], "refused (kept 10)");
  // Three settings were asked for but two differ: max is now 180 and scene 0 is 255 instead of
  // 200. Min kept the 10 it already had when the file was saved.
  EXPECT_EQ(RunJson({"diff", file_}, kExitDiffers)["differences"].size(), 2u);

  // A dry run ends as done even when there is something to change; what it would do shows only in
  // the outcome. The diff after it must still find both differences.
  const auto dry = RunJson({"restore", file_, "--dry-run"}, kExitDone);
  EXPECT_EQ(dry["writingFrames"], 0);
  EXPECT_EQ(dry["gear"][0]["outcome"], "would change");
  EXPECT_EQ(RunJson({"diff", file_}, kExitDiffers)["differences"].size(), 2u) << "a dry run wrote";

  // Narrowed to scenes, restore mends scene 0 and leaves max at 180, so the full restore that
  // follows still has work on gear 0. The 255 in the text is the scene set to none above.
  const auto only = RunJson({"restore", file_, "--only", "scenes"}, kExitDone);
  EXPECT_EQ(only["gear"][0]["changes"], "scene 0 255 -> 200 (written)");
  const auto restored = RunJson({"restore", file_}, kExitDone);
  EXPECT_EQ(restored["gear"][0]["outcome"], "restored");
  EXPECT_EQ(restored["gear"][1]["outcome"], "unchanged");
  EXPECT_TRUE(RunJson({"diff", file_}, kExitDone)["differences"].empty());
  // An unchanged floor: not one writing frame.
  EXPECT_EQ(RunJson({"restore", file_}, kExitDone)["writingFrames"], 0);
}

TEST_F(KeepInstallation, RestoreSkipsAGearOfAnotherIdentityUnlessTold) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  std::string floor = kFloor;
  // The new number changes who the gear is, and dropping maxLevel changes what it holds. Without
  // the second edit the forced restore would have nothing to write there and could not report
  // "restored". 17 is the length of the removed text, its comma and space included.
  floor.replace(floor.find("1003"), 4, "2003");  // another driver at short address 2, at its factory settings
  floor.replace(floor.find(R"("maxLevel": 230, )"), 17, "");
  ASSERT_EQ(testing::UseVirtualInstallation(floor), "");
  const auto skipped = RunJson({"restore", file_}, kExitNotEverything);
  EXPECT_EQ(skipped["gear"][2]["outcome"], "skipped: another gear");
  // The numbers are shown in hexadecimal: 0x3EB is 1003 and 0x7D3 is 2003.
  EXPECT_EQ(skipped["gear"][2]["note"], "identification number 0x3EB in the file, 0x7D3 on the bus");
  const auto forced = RunJson({"restore", file_, "--ignore-identity"}, kExitDone);
  EXPECT_EQ(forced["gear"][2]["outcome"], "restored");
}

// One floor to try replace on. The name becomes the end of the test's name, so gtest allows only
// letters, digits and underscores in it. The gear text is a list of JSON objects joined by commas,
// and says is a part of the message, not all of it.
struct ReplaceCase {
  const char* name;
  std::string gear;  // the floor's gear after the change
  const char* says;  // empty: it works
};

// KeepInstallation already is a gtest Test, so only the parameter interface is added; SetUp,
// TearDown and the Run helpers are inherited.
class Replace : public KeepInstallation, public ::testing::WithParamInterface<ReplaceCase> {};

constexpr const char* kGear0 = R"({"shortAddress": 0, "identity": {"gtin": 4012345000017, "identificationNumber": 1001}})";
constexpr const char* kGear1 = R"({"shortAddress": 1, "version": 1})";
constexpr const char* kGear2 = R"({"shortAddress": 2})";
// No short address, which is what makes it a new gear to replace. Its number 5005 matches no gear
// of kFloor.
constexpr const char* kNew = R"({"identity": {"gtin": 4012345000017, "identificationNumber": 5005}})";

TEST_P(Replace, RefusesEachFailedConditionInWordsAndWorksWhenAllHold) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  // The file was saved from the three gear of kFloor; now the bus holds only the gear of the case.
  // Replace has to work out from the two what is missing and what is new.
  ASSERT_EQ(testing::UseVirtualInstallation(std::string(R"({"bridges": [{"model": "Brennik-B", "serial": "KEEP1",
      "chips": [{"address": 32, "gear": [)") + GetParam().gear + "]}]}]}"), "");
  const auto before = brenlink::ChipGear(0, 0);
  const Ran ran = Run({"--format", "json", "replace", "--short", "2", "--file", file_});
  const auto result = nlohmann::json::parse(ran.out);
  if (std::string(GetParam().says).empty()) {
    ASSERT_EQ(ran.code, kExitDone) << ran.out;
    EXPECT_EQ(result["restored"]["outcome"], "restored");
    // In the working case the new gear is the third in the list, after gear 0 and 1, hence index
    // 2.
    EXPECT_EQ(brenlink::ChipGear(0, 0)[2].shortAddress, 2u);
    // Identity must be ignored because the file still names 1003 while this gear is 5005. As a dry
    // run, the check cannot itself mend what replace left out.
    const auto again = RunJson({"restore", file_, "--ignore-identity", "--dry-run"}, kExitDone);
    EXPECT_EQ(again["gear"][2]["outcome"], "unchanged") << "the replaced gear did not get everything back";
    return;
  }
  EXPECT_EQ(ran.code, kExitRefused) << ran.out;
  EXPECT_NE(result["message"].get<std::string>().find(GetParam().says), std::string::npos) << result["message"];
  const auto after = brenlink::ChipGear(0, 0);
  // Fatal on purpose: the loop below indexes both lists by the same i.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].shortAddress, before[i].shortAddress);
}

// Gear 2 is the one asked for in every case. The refusals each break one condition: with gear 0, 1
// and 2 all present nothing is missing, with only gear 0 two are, and with gear 0 and 2 the
// missing one is 1. The next ones leave gear 2 missing but offer no new gear, two of them, or one
// of device type 8 instead of 6.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Replace,
    ::testing::Values(
        ReplaceCase{"NoGearMissing", std::string(kGear0) + "," + kGear1 + "," + kGear2 + "," + kNew,
                    "no gear of the file is missing"},
        ReplaceCase{"SeveralMissing", std::string(kGear0) + "," + kNew, "several gear of the file are missing"},
        ReplaceCase{"AnotherMissing", std::string(kGear0) + "," + kGear2 + "," + kNew,
                    "the gear missing from the bus is the one at short address 1, not at 2"},
        ReplaceCase{"NoNewGear", std::string(kGear0) + "," + kGear1, "no gear without a short address"},
        ReplaceCase{"SeveralNewGear", std::string(kGear0) + "," + kGear1 + "," + kNew + "," + kNew,
                    "2 gear without a short address are on the bus"},
        ReplaceCase{"AnotherDeviceType", std::string(kGear0) + "," + kGear1 + R"(, {"deviceType": 8})",
                    "the new gear is of another device type (8; the missing one was 6)"},
        ReplaceCase{"Works", std::string(kGear0) + "," + kGear1 + "," + kNew, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeepInstallation, TunableWhiteIsSavedComparedAndRestoredInKelvinAndMirek) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "KEEP1", "chips": [{
      "address": 32, "gear": [{"shortAddress": 0, "deviceTypes": [6, 8], "scenes": {"2": 100},
        "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": 250,
                              "scenes": {"2": 300}}}]}]}]})"),
            "");
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  // Mirek is 1,000,000 divided by kelvin. 5000 K is 200 mirek, within 153 to 370, and is written.
  // 2000 K would be 500, so the gear stops at 370, which reads back as 2703 K, and the command
  // ends as not everything.
  const auto changed = RunJson({"settings", "--short", "0", "--power-on-tc", "5000", "--tc", "2000"}, kExitNotEverything);
  EXPECT_EQ(changed["settings"][0]["outcome"], "written");
  EXPECT_EQ(changed["settings"][1]["setting"], "colour actual");
  EXPECT_EQ(changed["settings"][1]["now"], "2703 K") << "2000 K lies beyond the warmest the gear can";
  const auto differences = RunJson({"diff", file_}, kExitDiffers)["differences"];
  // The actual colour moved as well, but diff does not report it: only the stored power-on colour
  // counts as a difference.
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0]["field"], "colour powerOn");
  EXPECT_EQ(differences[0]["file"], "250 mirek (4000 K)");
  EXPECT_EQ(differences[0]["bus"], "200 mirek (5000 K)");
  EXPECT_EQ(RunJson({"restore", file_, "--only", "colour"}, kExitDone)["gear"][0]["changes"], "colour powerOn");
  EXPECT_TRUE(RunJson({"diff", file_}, kExitDone)["differences"].empty());
}

// Two tunable-white gear of the two kinds that differ in the send-twice of
// an extended command; the second with power-on level 255 (the level before
// power went).
constexpr const char* kTunableWhiteKinds = R"({"bridges": [{"model": "Brennik-B", "serial": "KEEP1", "chips": [{
    "address": 32, "gear": [
      {"shortAddress": 0, "deviceTypes": [6, 8], "scenes": {"2": 100},
       "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": 250, "systemFailure": 300,
                             "scenes": {"2": 300}}},
      {"shortAddress": 1, "deviceTypes": [6, 8], "scenes": {"2": 100}, "powerOnLevel": 255,
       "colourTemperature": {"sendTwice": "enableBeforeEach", "physicalCoolest": 153, "physicalWarmest": 370,
                             "powerOn": 250, "systemFailure": 300, "scenes": {"2": 300}}}]}]}]})";

TEST_F(KeepInstallation, TunableWhiteOfEitherKindIsRestoredWhole) {
  ASSERT_EQ(testing::UseVirtualInstallation(kTunableWhiteKinds), "");
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  for (const char* gear : {"0", "1"}) {
    // Gear 1 holds power-on level 255: its power-on colour is taken all the same.
    const auto changed = RunJson({"settings", "--short", gear, "--power-on-tc", "5000", "--failure-tc", "4000",
                                  "--scene-tc", "2=3000", "--coolest-tc", "5000", "--warmest-tc", "3000"},
                                 kExitDone);
    for (const auto& row : changed["settings"]) EXPECT_EQ(row["outcome"], "written") << gear << ": " << row;
  }
  const auto differences = RunJson({"diff", file_}, kExitDiffers)["differences"];
  // Five stored colours on each of two gear. Every value asked for differs from the one saved:
  // power-on 250 to 200 mirek, failure 300 to 250, scene 2 300 to 333, coolest 153 to 200 and
  // warmest 370 to 333.
  EXPECT_EQ(differences.size(), 10u) << differences;
  const auto restored = RunJson({"restore", file_}, kExitDone);
  EXPECT_EQ(restored["gear"][0]["outcome"], "restored") << restored;
  EXPECT_EQ(restored["gear"][1]["outcome"], "restored") << restored;
  EXPECT_TRUE(RunJson({"diff", file_}, kExitDone)["differences"].empty());
}

TEST_F(KeepInstallation, PowerOnAndFailureLevel255AreStoredAsMaskNotAsAScene) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  const auto changed = RunJson({"settings", "--short", "0", "--power-on", "255", "--failure", "255"}, kExitDone);
  for (const auto& row : changed["settings"]) EXPECT_EQ(row["outcome"], "written") << row;
  // Scene 0 (200) is untouched: only the two levels differ.
  const auto differences = RunJson({"diff", file_}, kExitDiffers)["differences"];
  ASSERT_EQ(differences.size(), 2u) << differences;
  // Restore puts 255 back the same way.
  const std::string masked = file_ + ".masked.json";
  // A second file, holding the two 255s, next to file_ with the original levels.
  ASSERT_EQ(Run({"save", masked}).code, kExitDone);
  // The original levels have to be back first; otherwise restoring the masked file would find
  // nothing to change and say "unchanged".
  ASSERT_EQ(Run({"restore", file_}).code, kExitDone);
  EXPECT_EQ(RunJson({"restore", masked}, kExitDone)["gear"][0]["outcome"], "restored");
  EXPECT_TRUE(RunJson({"diff", masked}, kExitDone)["differences"].empty());
  // TearDown removes only file_.
  std::filesystem::remove(masked);
}

TEST_F(KeepInstallation, ASceneLevelOutOfRangeIsRefusedBeforeTheBusIsUsed) {
  // A level of 255 fits a byte but is refused here; a scene is emptied with "none" instead. The
  // rest are a level too large, a negative one, a scene past 15 and a missing level.
  for (const char* scene : {"3=255", "3=300", "3=-1", "16=10", "3="}) {
    const unsigned long long before = brenlink::ClockMicroseconds();
    const Ran ran = Run({"settings", "--short", "0", "--scene", scene});
    EXPECT_EQ(ran.code, kExitBadUsage) << scene << ": " << ran.out << ran.err;
    EXPECT_EQ(brenlink::ClockMicroseconds(), before) << scene << " used the bus";
  }
}

TEST_F(KeepInstallation, LabelsLiveInTheFileAndSurviveASave) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  const unsigned long long before = brenlink::ClockMicroseconds();
  ASSERT_EQ(Run({"label", "--short", "1", "stairs, landing 2", "--file", file_}).code, kExitDone);
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "label used the bus";
  // Short address 9 is not in the file, and label does not add gear to it.
  EXPECT_EQ(Run({"label", "--short", "9", "x", "--file", file_}).code, kExitBadUsage);
  // Saving over an existing file takes its labels along, though the bus knows nothing of them.
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  std::ifstream in(file_);
  const auto saved = nlohmann::json::parse(in);
  EXPECT_EQ(saved["buses"][0]["gear"][1]["label"], "stairs, landing 2");
}

// label reads --chip as every other command does: hexadecimal, "0x" or not.
TEST_F(KeepInstallation, LabelTakesTheChipInHexLikeEveryOtherCommand) {
  struct Case {
    const char* chip;
    int code;
    const char* labelled;  // the bus whose gear got the label, or ""
  };
  // "32" and "50" tell the readings apart. Read as decimal, 32 would label the bus at 0x20, and 50
  // would find the one at 0x32; read as hexadecimal, 50 matches no bus and is refused.
  for (const Case& c : {Case{"32", kExitDone, "0x32"}, Case{"0x20", kExitDone, "0x20"}, Case{"20", kExitDone, "0x20"},
                        Case{"0x32", kExitDone, "0x32"}, Case{"50", kExitBadUsage, ""}, Case{"0x", kExitBadUsage, ""},
                        Case{"-20", kExitBadUsage, ""}}) {
    // Written anew for each case, so no label is left from the one before. The temporary stream
    // closes at the end of the statement, before the command reads the file.
    std::ofstream(file_) << R"({"format": "quendal-installation", "version": "1.0", "buses": [
        {"bridge": "KEEP1", "chip": "0x20", "gear": [{"shortAddress": 1}]},
        {"bridge": "KEEP1", "chip": "0x32", "gear": [{"shortAddress": 1}]}]})";
    const Ran ran = Run({"--chip", c.chip, "label", "--short", "1", "hall", "--file", file_});
    EXPECT_EQ(ran.code, c.code) << c.chip << ran.err;
    std::ifstream in(file_);
    const nlohmann::json saved = nlohmann::json::parse(in);
    for (const auto& bus : saved["buses"]) {
      // Compares two truths: a bus carries the label exactly when it is the expected one. For a
      // refused chip the expected bus is "", which matches neither, so both must stay without the
      // label.
      EXPECT_EQ(bus["gear"][0].value("label", "") == "hall", bus["chip"] == c.labelled) << c.chip << bus;
    }
  }
}

}  // namespace
}  // namespace quendal::cli
