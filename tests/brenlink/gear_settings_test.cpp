// The gear's settings, memory bank 0 and colour temperature, frame by frame
// with the standard's raw numbers; and the state file that keeps the gear.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "control_gear.h"
#include "gear_state.h"
#include "installation.h"
#include "settings.h"
#include "sim_backend.h"
#include "trace.h"

namespace brenlink {
namespace {

constexpr std::uint8_t kShort5 = 0x0B;  // 0000 1011: short address 5, command
// These go in the address byte of a frame with the value as its second byte. The same numbers mean
// something else as second bytes: 0xA3 and 0xC5 sent to kShort5 are a level query and a memory
// read.
constexpr std::uint8_t kDtr0 = 0xA3, kDtr1 = 0xC3, kDtr2 = 0xC5, kEnable = 0xC1;

// One simulated gear together with its own clock, so that the timing of every frame is fixed and
// no test waits in real time.
struct Bus {
  ControlGear gear;
  Microseconds now = 1000;
  explicit Bus(const GearSettings& settings) : gear(settings) {}
  std::optional<std::uint8_t> Send(std::uint8_t address, std::uint8_t data) {
    // Each frame arrives 25 ms after the one before. The two frames of Twice are therefore close
    // enough to count as a pair, which the standard wants within 100 ms.
    now += 25000;
    return gear.Receive(address, data, now);
  }
  void Twice(std::uint8_t opcode) {
    Send(kShort5, opcode);
    Send(kShort5, opcode);
  }
  // Sends the frame once and hands back the answer, or nullopt when the gear stays silent. Tests
  // also use it for commands where a single frame is wanted.
  std::optional<std::uint8_t> Ask(std::uint8_t opcode) { return Send(kShort5, opcode); }
};

// The short address must stay 5, since kShort5 addresses the frames. The physical minimum of 20 is
// the floor that the limit cases below read back.
GearSettings AtFive(std::uint8_t version = 8) {
  GearSettings settings;
  settings.shortAddress = 5;
  settings.physicalMinimum = 20;
  settings.version = version;
  return settings;
}

struct SettingCase {
  const char* name;
  std::uint8_t setOpcode;
  std::uint8_t value;
  // False sends the configuration command only once, which the gear must ignore.
  bool twice;
  std::uint8_t queryOpcode;
  std::optional<std::uint8_t> readBack;
};

class Setting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Setting, IsTakenWithinTheStandardsLimits) {
  const SettingCase& c = GetParam();
  Bus bus(AtFive());
  bus.Send(kDtr0, c.value);
  if (c.twice) {
    bus.Twice(c.setOpcode);
  } else {
    bus.Ask(c.setOpcode);
  }
  EXPECT_EQ(bus.Ask(c.queryOpcode), c.readBack);
}

// Clamped values are read back as the gear keeps them. 0xA5 answers fade time in the high four
// bits and fade rate in the low four: a time of 40 becomes 15 beside the untouched rate 7, so
// 0xF7, and a rate of 0 becomes 1 beside time 0, so 0x01. Scene opcodes carry the scene number in
// their low four bits, so 0x47, 0x57 and 0xB7 all concern scene 7. Removing a scene leaves 255
// whatever DTR0 holds.
INSTANTIATE_TEST_SUITE_P(
    Settings, Setting,
    ::testing::Values(
        SettingCase{"MaxLevel", 0x2A, 200, true, 0xA1, 200},
        SettingCase{"MaxLevelOnceIsIgnored", 0x2A, 200, false, 0xA1, 254},
        SettingCase{"MaxLevelBelowMinIsMin", 0x2A, 5, true, 0xA1, 20},
        SettingCase{"MinLevel", 0x2B, 60, true, 0xA2, 60},
        SettingCase{"MinLevelBelowPhysicalIsPhysical", 0x2B, 3, true, 0xA2, 20},
        SettingCase{"PowerOnLevelMaskIsKept", 0x2D, 255, true, 0xA3, 255},
        SettingCase{"SystemFailureLevel", 0x2C, 0, true, 0xA4, 0},
        SettingCase{"FadeTimeAbove15Is15", 0x2E, 40, true, 0xA5, 0xF7},
        SettingCase{"FadeRate0Is1", 0x2F, 0, true, 0xA5, 0x01},
        SettingCase{"ExtendedFadeTime", 0x30, 0x23, true, 0xA8, 0x23},
        SettingCase{"ExtendedFadeTimeBadMultiplierIs0", 0x30, 0x53, true, 0xA8, 0},
        SettingCase{"Scene7", 0x47, 99, true, 0xB7, 99},
        SettingCase{"RemoveFromScene", 0x57, 99, true, 0xB7, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// The value 0x23 is one that the version 8 gear above accepts, so the silence comes from the
// edition and not from the value.
TEST(GearSettings, FirstEditionGearHaveNoExtendedFadeTime) {
  Bus bus(AtFive(1));
  bus.Send(kDtr0, 0x23);
  bus.Twice(0x30);
  EXPECT_EQ(bus.Ask(0xA8), std::nullopt);
}

// DTR1 picks the bank and DTR0 the starting location. The location is set just once, because each
// read moves the gear on to the next one; the first silence marks the end of the bank. Both
// registers are overwritten.
std::vector<std::uint8_t> ReadBank0(Bus& bus) {
  bus.Send(kDtr1, 0);
  bus.Send(kDtr0, 0);
  std::vector<std::uint8_t> bytes;
  while (const auto byte = bus.Ask(0xC5)) bytes.push_back(*byte);
  return bytes;
}

TEST(MemoryBank0, EachEditionHasItsLayoutUpToItsLastLocation) {
  GearSettings settings = AtFive();
  settings.extras.identity.gtin = 0x0123456789AB;
  settings.extras.identity.identificationNumber = 0x1122334455667788;
  settings.extras.identity.firmwareMajor = 3;
  settings.extras.identity.firmwareMinor = 4;
  Bus second(settings);
  const std::vector<std::uint8_t> bank2 = ReadBank0(second);
  // Location 0 holds the number of the last location, so the size is one more: 0x1A gives 0x1B
  // bytes.
  ASSERT_EQ(bank2.size(), 0x1Bu);
  EXPECT_EQ(bank2[0], 0x1A);
  // Numbers of several bytes are stored with the highest byte first, the GTIN in the six locations
  // 3 to 8.
  EXPECT_EQ(std::vector<std::uint8_t>(bank2.begin() + 3, bank2.begin() + 9),
            (std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
  EXPECT_EQ(bank2[9], 3);
  EXPECT_EQ(bank2[10], 4);
  EXPECT_EQ(std::vector<std::uint8_t>(bank2.begin() + 0x0B, bank2.begin() + 0x13),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(bank2[0x16], 8);  // part 102's version

  settings.version = 1;
  Bus first(settings);
  const std::vector<std::uint8_t> bank1 = ReadBank0(first);
  ASSERT_EQ(bank1.size(), 0x0Fu);
  EXPECT_EQ(bank1[0], 0x0E);
  // The identification number's low four bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(bank1.begin() + 0x0B, bank1.end()),
            (std::vector<std::uint8_t>{0x55, 0x66, 0x77, 0x88}));

  // A gear of the first edition that answers its version in the older
  // form (1.0 in the high four bits) keeps that edition's layout.
  settings.version = 0x10;
  // Read as a plain number, 0x10 is 16 and larger than the second edition's 8, so the edition is
  // stated by this flag.
  settings.extras.secondEdition = false;
  Bus older(settings);
  EXPECT_EQ(ReadBank0(older), bank1);

  // An explicit last location cuts the bank short: 0x0A leaves 0x0B bytes, ending just before the
  // identification number.
  settings.extras.identity.lastLocation = 0x0A;
  Bus short_(settings);
  EXPECT_EQ(ReadBank0(short_).size(), 0x0Bu);
}

GearSettings TunableWhite() {
  GearSettings settings = AtFive();
  settings.deviceTypes = {6, 8};
  settings.extras.colour = ColourTemperature{};
  // Limits are in mirek, where a cooler colour has the smaller number.
  settings.extras.colour->physicalCoolest = 150;
  settings.extras.colour->physicalWarmest = 400;
  return settings;
}

// Reads a 16-bit colour value chosen by the selector. The answer to 0xFA is the high byte, and the
// gear leaves the low byte in DTR0: 400 is 0x0190, so 0x01 is answered and 0x90 is fetched. The
// enable must come directly before 0xFA, and DTR0 must be read before anything else writes it.
// Callers lose what they had in DTR0.
std::optional<unsigned> ColourValue(Bus& bus, std::uint8_t which) {
  bus.Send(kDtr0, which);
  bus.Send(kEnable, 8);
  const auto high = bus.Ask(0xFA);
  const auto low = bus.Ask(0x98);  // QUERY CONTENT DTR0
  if (!high || !low) return std::nullopt;
  return unsigned{*high} << 8 | *low;
}

TEST(ColourTemperature, ExtendedCommandsNeedDeviceType8Enabled) {
  Bus bus(TunableWhite());
  EXPECT_EQ(ColourValue(bus, 129), 150u);
  EXPECT_EQ(ColourValue(bus, 131), 400u);
  // Temporary 250 mirek, activated.
  bus.Send(kDtr1, 0);
  bus.Send(kDtr0, 250);
  bus.Send(kEnable, 8);
  bus.Ask(0xE7);
  EXPECT_EQ(ColourValue(bus, 194), 250u);  // the temporary colour
  // An enable covers just the next command, so activating needs one of its own.
  bus.Send(kEnable, 8);
  bus.Ask(0xE2);
  EXPECT_EQ(ColourValue(bus, 2), 250u);
  // Without ENABLE DEVICE TYPE 8 the same frames do nothing.
  bus.Send(kDtr0, 200);
  bus.Ask(0xE7);
  bus.Ask(0xE2);
  // Had the two frames been taken, this would read 200.
  EXPECT_EQ(ColourValue(bus, 2), 250u);
  // A gear of device type 6 only does not answer.
  Bus plain(AtFive());
  EXPECT_EQ(ColourValue(plain, 129), std::nullopt);
}

// STORE COLOUR TEMPERATURE LIMIT (coolest, 180 mirek) in the two forms of a
// pair, on each kind of gear.
struct PairCase {
  const char* name;
  // The form the gear is set up to accept; the two flags below are the outcomes expected of it.
  ExtendedPairForm gear;
  bool takesEnableOnce;        // C1 08, F2, F2
  bool takesEnableBeforeEach;  // C1 08, F2, C1 08, F2
};

class ColourPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ColourPair, EachKindOfGearTakesItsFormOfTheSendTwice) {
  // Each form gets a fresh gear, so a limit stored in one round cannot pass for success in the
  // next.
  for (const bool once : {true, false}) {
    GearSettings settings = TunableWhite();
    settings.extras.colour->pairForm = GetParam().gear;
    Bus bus(settings);
    bus.Send(kDtr2, 0);
    bus.Send(kDtr1, 0);
    bus.Send(kDtr0, 180);
    bus.Send(kEnable, 8);
    bus.Ask(0xF2);
    if (!once) bus.Send(kEnable, 8);
    bus.Ask(0xF2);
    const bool takes = once ? GetParam().takesEnableOnce : GetParam().takesEnableBeforeEach;
    // Selector 128 reads the limit that can be set, which starts out at the physical coolest. A
    // refused pair thus shows as 150 and an accepted one as 180.
    EXPECT_EQ(ColourValue(bus, 128), takes ? 180u : 150u) << (once ? "enable once" : "enable before each");
  }
  // Without an enable before the first frame no kind of gear takes it.
  GearSettings settings = TunableWhite();
  settings.extras.colour->pairForm = GetParam().gear;
  Bus bus(settings);
  bus.Send(kDtr2, 0);
  bus.Send(kDtr0, 180);
  bus.Ask(0xF2);
  // This enable reaches the second frame alone, so even a gear that takes either form has seen one
  // valid frame and no pair.
  bus.Send(kEnable, 8);
  bus.Ask(0xF2);
  EXPECT_EQ(ColourValue(bus, 128), 150u);
}

INSTANTIATE_TEST_SUITE_P(Gear, ColourPair,
                         ::testing::Values(PairCase{"EnableOnce", ExtendedPairForm::kEnableOnce, true, false},
                                           PairCase{"EnableBeforeEach", ExtendedPairForm::kEnableBeforeEach, false, true},
                                           PairCase{"Either", ExtendedPairForm::kEither, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourTemperature, EachLevelsQueryPutsItsColourInTheReportColour) {
  GearSettings settings = TunableWhite();
  settings.extras.colour->powerOn = Colour::Tc(222);
  settings.extras.colour->systemFailure = Colour::Tc(333);
  settings.extras.colour->actual = Colour::Tc(160);
  Bus bus(settings);
  // The temperature is split over two registers: 300 is 0x012C, so DTR1 holds 1 and DTR0 holds
  // 0x2C.
  bus.Send(kDtr1, 1);
  bus.Send(kDtr0, 0x2C);  // 300 mirek
  bus.Send(kEnable, 8);
  bus.Ask(0xE7);
  // DTR0 now carries the scene's level, while its colour comes from the temporary value set above.
  // Nothing activates that colour, so the actual one stays 160.
  bus.Send(kDtr0, 180);
  bus.Twice(0x43);  // SET SCENE 3 takes the temporary colour
  // Scene 4 was never stored, so its colour reads as 0xFFFF, which is an answer and differs from
  // silence.
  const struct {
    std::uint8_t query;
    unsigned reported;
  } cases[] = {{0xB3, 300}, {0xB4, 0xFFFF}, {0xA3, 222}, {0xA4, 333}, {0xA0, 160}};
  for (const auto& c : cases) {
    // The level it answers is not needed here. The query is sent for its side effect of loading
    // the report colour, so it has to precede the read of selector 226.
    bus.Ask(c.query);
    EXPECT_EQ(ColourValue(bus, 226), c.reported) << std::hex << unsigned{c.query};
    EXPECT_EQ(ColourValue(bus, 242), std::nullopt) << "242 is no report selector";
  }
}

TEST(GearState, EverythingAGearHoldsSurvivesTheStateFile) {
  GearSettings settings = TunableWhite();
  settings.extras.identity.gtin = 4012345678901;
  settings.extras.identity.identificationNumber = 0xFEDCBA9876543210ull;
  settings.extras.extendedFadeTime = 0x12;
  Bus bus(settings);
  bus.Send(kDtr0, 100);
  bus.Twice(0x2A);
  bus.Send(kDtr0, 50);
  bus.Twice(0x4F);
  InstallationDescription description = BuiltInInstallation();
  // The chip's built-in gear give way to this single one, so the description and the gear list
  // written below agree.
  description.bridges[0].chips[0].gear = {bus.gear.Snapshot(bus.now)};
  const auto path = std::filesystem::temp_directory_path() / ("gear_state_test_" + std::to_string(std::random_device{}()) + ".json");
  ASSERT_EQ(WriteStateFile(path, description, {{{bus.gear.Snapshot(bus.now)}}}), "");
  InstallationDescription again = BuiltInInstallation();
  ASSERT_EQ(ApplyStateFile(path, again), "");
  std::filesystem::remove(path);
  // The fresh description starts with the built-in gear, so a count of one shows that the file's
  // list replaced them.
  ASSERT_EQ(again.bridges[0].chips[0].gear.size(), 1u);
  Bus restored(again.bridges[0].chips[0].gear[0]);
  // Both snapshots are taken at time 0, so the differing clocks of the two buses cannot make them
  // differ.
  EXPECT_EQ(GearToJson(restored.gear.Snapshot(0)), GearToJson(bus.gear.Snapshot(0)));
  EXPECT_EQ(restored.Ask(0xA1), 100);
  EXPECT_EQ(restored.Ask(0xBF), 50);
  EXPECT_EQ(ColourValue(restored, 129), 150u);
}

TEST(GearState, TheBackendKeepsItsGearInTheStateFileBetweenRuns) {
  const auto path = std::filesystem::temp_directory_path() / ("gear_state_runs_" + std::to_string(std::random_device{}()) + ".json");
  Settings settings;
  settings.simState = path;
  Trace trace;
  {
    // The first backend is closed and destroyed before the file is read, as at the end of a run.
    SimBackend first(trace);
    EXPECT_EQ(first.OpenAll(settings), "");
    first.CloseAll();
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "no state written";
  // Between two runs a user puts a new gear in the place of the one at 4.
  ParsedInstallation state = ReadInstallationFile(path);
  ASSERT_EQ(state.error, "");
  // Default settings carry no short address, which is how the new gear is recognised after the
  // second start.
  state.installation.bridges[0].chips[0].gear[4] = GearSettings{};
  // Gear are nested by bridge and then by chip, in the order of the description.
  InstalledGear written;
  for (auto& bridge : state.installation.bridges) {
    auto& chips = written.emplace_back();
    for (auto& chip : bridge.chips) chips.push_back(chip.gear);
  }
  ASSERT_EQ(WriteStateFile(path, state.installation, written), "");
  SimBackend second(trace);
  EXPECT_EQ(second.OpenAll(settings), "");
  const auto& gear = second.BridgeAt(0)->Chips()[0].Gear();
  ASSERT_EQ(gear.size(), 5u);
  // The neighbour keeps its address, and the replaced gear is not given the old address 4 again
  // from the built-in installation.
  EXPECT_EQ(gear[3].ShortAddress(), 3);
  EXPECT_EQ(gear[4].ShortAddress(), std::nullopt);
  std::filesystem::remove(path);
}

TEST(GearState, AStateFileOfAnotherInstallationIsRefusedAndChangesNothing) {
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before it is read.
  const auto path = std::filesystem::temp_directory_path() / ("gear_state_other_" + std::to_string(std::random_device{}()) + ".json");
  { std::ofstream(path) << R"({"bridges": [{"model": "Brennik-B", "serial": "X", "chips": [{"address": 33, "gear": []}]}]})"; }
  InstallationDescription description = BuiltInInstallation();
  const std::string error = ApplyStateFile(path, description);
  std::filesystem::remove(path);
  EXPECT_NE(error.find("another installation"), std::string::npos) << error;
  // The built-in five gear are still there, although the refused file lists an empty chip.
  EXPECT_EQ(description.bridges[0].chips[0].gear.size(), 5u);
}

TEST(GearState, TheInstallationFileReadsTheNewGearFields) {
  const auto parsed = ParseInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "X", "chips": [{"address": 32,
      "gear": [{"shortAddress": 0, "deviceTypes": [6, 8], "identity": {"gtin": 99, "firmwareVersion": [1, 2]},
                "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "actual": 400}}]}]}]})",
                                        "t");
  // The message is compared whole, so a complaint about any of the other new fields would fail
  // here too. The 400 is above the file's own warmest limit of 370, and the leading "t" is the
  // source name passed in.
  EXPECT_EQ(parsed.error, "t: bridges[0].chips[0].gear[0].colourTemperature.actual: 400 lies outside the physical limits (153 to 370 mirek)");
  // Even an empty colour object is refused when the gear does not list device type 8.
  const auto noType = ParseInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "X", "chips": [{"address": 32,
      "gear": [{"colourTemperature": {}}]}]}]})", "t");
  EXPECT_NE(noType.error.find("needs device type 8"), std::string::npos) << noType.error;
}

}  // namespace
}  // namespace brenlink
