// The frames of settings and memory bank 0, pinned byte for byte against the
// scripted fake: DTR0 before each configuration command, the command twice
// back to back, the read-back; DTR1/DTR0 and READ MEMORY LOCATION up to the
// bank's last accessible location.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bridge_chat.h"
#include "gear_colour.h"
#include "gear_settings.h"
#include "i2c.h"
#include "memory_bank.h"
#include "recorded_pauses.h"

namespace quendal::testing {
namespace {

constexpr std::uint8_t kChip = 0x40;
constexpr std::uint8_t kStatusNoAnswer = 0x82;
constexpr std::uint8_t kStatusAnswer = 0x03;

struct SettingsFrames : ::testing::Test {
  BridgeChat chat;
  RecordedPauses pauses;
  BridgeHandle bridge = chat.AddBridge(kProductBrennikB);

  void ExpectFrameWrite(std::uint8_t address, std::uint8_t data) {
    chat.ExpectWrite(bridge, {0x02, 0xC4, kChip, 0x01, address, data, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, 0x04});
  }
  void ExpectRegisterRead(std::uint8_t reg, std::uint8_t value) {
    chat.ExpectWrite(bridge, {0x02, 0xC2, kChip, reg, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, 0x02});
    chat.ExpectWrite(bridge, {0x03, 0x01, kChip | 1, 0, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x03, 0x01, value});
  }
  // Each frame: its two bytes in hex and what came of it: n no answer, t
  // sent twice back to back (no answer), =XX the answer XX.
  void ExpectFrames(const std::string& script) {
    std::istringstream words(script);
    std::string address, data, outcome;
    while (words >> address >> data >> outcome) {
      const auto a = static_cast<std::uint8_t>(std::stoul(address, nullptr, 16));
      const auto d = static_cast<std::uint8_t>(std::stoul(data, nullptr, 16));
      ExpectFrameWrite(a, d);
      if (outcome == "t") ExpectFrameWrite(a, d);
      const bool answered = outcome[0] == '=';
      ExpectRegisterRead(0, answered ? kStatusAnswer : kStatusNoAnswer);
      if (answered) ExpectRegisterRead(1, static_cast<std::uint8_t>(std::stoul(outcome.substr(1), nullptr, 16)));
    }
  }
};

TEST_F(SettingsFrames, EachChangedSettingIsDtr0ThenItsCommandTwiceThenReadBack) {
  // Gear at short address 5 (0x0B): max level 254 -> 200, min level held
  // at 20 already (nothing written), scene 3 from 100 to "not set" (REMOVE
  // FROM SCENE, no DTR0), the fade time clipped by the gear (40 -> 15).
  ExpectFrames(R"(
      0B A1 =FE   0B A2 =14   0B A5 =07   0B B3 =64
      A3 C8 n     0B 2A t     0B A1 =C8
      A3 28 n     0B 2E t     0B A5 =F7
      0B 53 t     0B B3 =FF
  )");
  GearSettingsWanted wanted;
  wanted.maxLevel = 200;
  wanted.minLevel = 20;
  wanted.fadeTime = 40;
  wanted.scenes[3] = Wanted<std::uint8_t>::NotSet();
  const SettingsWriteResult result = WriteGearSettings({bridge, kChip}, 5, wanted);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kUnverified);
  EXPECT_EQ(result.message, L"the gear at short address 5 did not take every value: fade time 40: clipped to 15");
  ASSERT_EQ(result.changes.size(), 4u);
  EXPECT_EQ(result.changes[0].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(result.changes[1].outcome, SettingOutcome::kUnchanged);
  EXPECT_EQ(result.changes[2].outcome, SettingOutcome::kClipped);
  EXPECT_EQ(result.changes[3].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(result.writingFrames, 8u);
}

TEST_F(SettingsFrames, AMaxBelowThePresentMinLowersTheMinFirst) {
  ExpectFrames(R"(
      0B A1 =FE   0B A2 =64
      A3 1E n     0B 2B t     0B A2 =1E
      A3 32 n     0B 2A t     0B A1 =32
  )");
  GearSettingsWanted wanted;
  wanted.maxLevel = 50;
  wanted.minLevel = 30;
  const SettingsWriteResult result = WriteGearSettings({bridge, kChip}, 5, wanted);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
}

TEST_F(SettingsFrames, Bank0IsReadUpToItsLastAccessibleLocation) {
  // A second-edition gear whose bank ends at 0x0C: GTIN and firmware, two
  // bytes of the identification number, and no further location is asked;
  // DTR1 is read back (bank 0 already: not set again), the locations are
  // read in a row, then DTR0 is read back: just past the last location.
  ExpectFrames(R"(
      0B 97 =08   0B 9C =00   A3 00 n   0B C5 =0C   0B C5 =00   0B C5 =00
      0B C5 =01 0B C5 =23 0B C5 =45 0B C5 =67 0B C5 =89 0B C5 =AB
      0B C5 =02   0B C5 =07   0B C5 =11 0B C5 =22
      0B 98 =0D
  )");
  const IdentityResult result = ReadGearIdentity({bridge, kChip}, 5);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
  ASSERT_TRUE(result.identity.HasValue());
  EXPECT_EQ(result.identity.value().edition, StandardEdition::kSecond);
  EXPECT_EQ(result.identity.value().gtin, 0x0123456789ABull);
  EXPECT_EQ(result.identity.value().firmware, (PartVersion{2, 7}));
  EXPECT_EQ(result.identity.value().identificationNumber, std::nullopt);  // the bank ends inside it
}

TEST_F(SettingsFrames, AFirstEditionGearAnsweringItsVersionInTheOlderFormKeepsItsLayout) {
  // Version 0x10 (1.0 in the high four bits) reads as 4.0, but the bank
  // ends at 0x0E, where the first edition's layout ends: a four-byte
  // identification number.
  ExpectFrames(R"(
      0B 97 =10   0B 9C =00   A3 00 n   0B C5 =0E   0B C5 =00   0B C5 =00
      0B C5 =01 0B C5 =23 0B C5 =45 0B C5 =67 0B C5 =89 0B C5 =AB
      0B C5 =01   0B C5 =00   0B C5 =00 0B C5 =00 0B C5 =0B 0B C5 =B9
      0B 98 =0F
  )");
  const IdentityResult result = ReadGearIdentity({bridge, kChip}, 5);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
  ASSERT_TRUE(result.identity.HasValue());
  EXPECT_EQ(result.identity.value().edition, StandardEdition::kFirst);
  EXPECT_EQ(result.identity.value().identificationNumber, 3001u);
  EXPECT_EQ(GearVersionText(result.version.value(), result.identity.value().edition), "1.0");
}

TEST_F(SettingsFrames, EveryExtendedCommandHasEnableDeviceType8BeforeIt) {
  // The coolest limit of the gear at 5 from 153 to 180 mirek: DTR2 chooses
  // the limit, DTR1:DTR0 carry the value, ENABLE DEVICE TYPE 8 (C1 08), then
  // the store command twice back to back; then a colour temperature of 300
  // mirek set as temporary and activated, the actual colour read after
  // QUERY ACTUAL LEVEL. Each colour read has its selector in DTR0 read back
  // first.
  ExpectFrames(R"(
      0B 91 =FF
      C1 08 n   0B F9 =02
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =99
      C5 00 n   C3 00 n   A3 B4 n
      C1 08 n   0B F2 t
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =B4
      0B A0 =FE   A3 02 n   0B 98 =02   C1 08 n   0B FA =00   0B 98 =FA
      C3 01 n   A3 2C n   C1 08 n   0B E7 n   C1 08 n   0B E2 n
      0B A0 =FE   A3 02 n   0B 98 =02   C1 08 n   0B FA =01   0B 98 =2C
  )");
  ColourWanted wanted;
  wanted.coolest = 180;
  const ColourWriteResult result = WriteGearColour({bridge, kChip}, 5, wanted, std::uint16_t{300});
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
  ASSERT_EQ(result.changes.size(), 2u);
  EXPECT_EQ(result.changes[0].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(result.changes[1].after, 300);
  EXPECT_EQ(MirekToKelvin(300), 3333u);
  EXPECT_EQ(KelvinToMirek(2700), 370u);
}

TEST_F(SettingsFrames, ALimitNotTakenIsStoredOnceMoreInTheOtherFormOfThePair) {
  // The coolest limit is not taken with the enable once (read back as
  // before), so it goes again with C1 08 before each frame, and is taken.
  // The warmest then starts with that form; taken in neither, it is refused.
  ExpectFrames(R"(
      0B 91 =FF
      C1 08 n   0B F9 =02
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =99
      C5 00 n   C3 00 n   A3 B4 n   C1 08 n   0B F2 t
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =99
      C5 00 n   C3 00 n   A3 B4 n   C1 08 n   0B F2 n   C1 08 n   0B F2 n
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =B4
      A3 82 n   0B 98 =82   C1 08 n   0B FA =01   0B 98 =72
      C5 01 n   C3 01 n   A3 2C n   C1 08 n   0B F2 n   C1 08 n   0B F2 n
      A3 82 n   0B 98 =82   C1 08 n   0B FA =01   0B 98 =72
      C5 01 n   C3 01 n   A3 2C n   C1 08 n   0B F2 t
      A3 82 n   0B 98 =82   C1 08 n   0B FA =01   0B 98 =72
  )");
  ColourWanted wanted;
  wanted.coolest = 180;
  wanted.warmest = 300;
  const ColourWriteResult result = WriteGearColour({bridge, kChip}, 5, wanted, std::nullopt);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kUnverified);
  EXPECT_EQ(result.message, L"the gear at short address 5 did not take every colour: warmest 300 mirek: refused");
  ASSERT_EQ(result.changes.size(), 2u);
  EXPECT_EQ(result.changes[0].outcome, SettingOutcome::kWritten);
  EXPECT_EQ(result.changes[1].outcome, SettingOutcome::kRefused);
}

TEST_F(SettingsFrames, StoredColoursAreReadFromTheReportColourTemperature) {
  // Each level's query loads its colour into the report colour, read with
  // QUERY COLOUR VALUE selector 226 (E2): power on 250 mirek, system failure
  // none (MASK), scene 0 200 mirek, the other scenes none.
  std::string script = R"(
      0B 91 =FF
      C1 08 n   0B F9 =02
      A3 81 n   0B 98 =81   C1 08 n   0B FA =00   0B 98 =99
      A3 83 n   0B 98 =83   C1 08 n   0B FA =01   0B 98 =72
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =99
      A3 82 n   0B 98 =82   C1 08 n   0B FA =01   0B 98 =72
      0B A0 =FE   A3 02 n   0B 98 =02   C1 08 n   0B FA =00   0B 98 =FA
      0B A3 =FE   A3 E2 n   0B 98 =E2   C1 08 n   0B FA =00   0B 98 =FA
      0B A4 =FE   A3 E2 n   0B 98 =E2   C1 08 n   0B FA =FF   0B 98 =FF
      0B B0 =FE   A3 E2 n   0B 98 =E2   C1 08 n   0B FA =00   0B 98 =C8
  )";
  for (unsigned scene = 1; scene < kSceneCount; ++scene) {
    std::ostringstream frames;
    frames << std::hex << std::uppercase << " 0B " << 0xB0 + scene << " =FF   A3 E2 n   0B 98 =E2   C1 08 n   0B FA =FF   0B 98 =FF";
    script += frames.str();
  }
  ExpectFrames(script);
  const ColourReadResult result = ReadGearColour({bridge, kChip}, 5);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
  ASSERT_TRUE(result.colour);
  EXPECT_EQ(result.actual, 250);
  EXPECT_EQ(result.colour->powerOn, 250);
  EXPECT_TRUE(result.colour->systemFailure.IsNotSet()) << "none stored";
  EXPECT_EQ(result.colour->scenes[0], 200);
  EXPECT_TRUE(result.colour->scenes[15].IsNotSet()) << "none stored";
}

TEST_F(SettingsFrames, AnEightBitColourValueIsTheAnswerAloneAndANoneTypeIsConfirmedByItsValues) {
  // A gear of xy and four RGBWAF channels (features 0x81): the colour now
  // after QUERY ACTUAL LEVEL, its type found by the first value that is not
  // MASK (x, 0, is; red, 9, is not), then the other channels' levels and the
  // control byte; each selector read back from DTR0 first, no DTR0 read
  // after an 8-bit answer. The stored colours: report colour type (240)
  // MASK, then report x (224) and report red (233) MASK too: none.
  std::string script = R"(
      0B 91 =FF
      C1 08 n   0B F9 =81
      C1 08 n   0B F8 =80
      0B A0 =FE   A3 00 n   0B 98 =00   C1 08 n   0B FA =FF   0B 98 =FF
      A3 09 n   0B 98 =09   C1 08 n   0B FA =0A
      A3 0A n   0B 98 =0A   C1 08 n   0B FA =14
      A3 0B n   0B 98 =0B   C1 08 n   0B FA =1E
      A3 0C n   0B 98 =0C   C1 08 n   0B FA =FE
      A3 0F n   0B 98 =0F   C1 08 n   0B FA =4F
  )";
  const auto none = [](unsigned levelQuery) {
    std::ostringstream frames;
    frames << std::hex << std::uppercase << " 0B " << levelQuery
           << " =FE   A3 F0 n   0B 98 =F0   C1 08 n   0B FA =FF"
           << "   A3 E0 n   0B 98 =E0   C1 08 n   0B FA =FF   0B 98 =FF   A3 E9 n   0B 98 =E9   C1 08 n   0B FA =FF";
    return frames.str();
  };
  script += none(0xA3) + none(0xA4);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) script += none(0xB0 + scene);
  ExpectFrames(script);
  const ColoursReadResult result = ReadGearColours({bridge, kChip}, 5);
  EXPECT_TRUE(chat.Done()) << chat.Remaining() << " reports not made";
  EXPECT_EQ(result.end, WorkEnd::kDone) << result.message;
  ASSERT_TRUE(result.actual.HasValue());
  EXPECT_EQ(result.actual.value().type, ColourType::kRgbwaf);
  EXPECT_EQ(result.actual.value().values[3], 254);
  EXPECT_EQ(result.actual.value().values[4], kColourMask) << "no fifth channel";
  EXPECT_EQ(result.actual.value().control, 0x4F);
  EXPECT_TRUE(result.powerOn.IsNotSet());
  EXPECT_TRUE(result.scenes[15].IsNotSet());
}

TEST(ColourNumbers, EachIsItsRowOfTheDeviceType8Tables) {
  // Opcodes after ENABLE DEVICE TYPE 8, and QUERY COLOUR VALUE's DTR0, row
  // by row as the tables of device type 8 have them.
  const struct {
    const char* name;
    std::uint8_t ours;
    std::uint8_t row;
  } rows[] = {{"ACTIVATE", kColourActivate, 0xE2},
              {"SET TEMPORARY COLOUR TEMPERATURE Tc", kColourSetTemporaryColourTemperature, 0xE7},
              {"STORE COLOUR TEMPERATURE Tc LIMIT", kColourStoreColourTemperatureLimit, 0xF2},
              {"QUERY COLOUR TYPE FEATURES", kColourQueryColourTypeFeatures, 0xF9},
              {"QUERY COLOUR VALUE", kColourQueryColourValue, 0xFA},
              {"colour type features: Tc capable", kColourTypeColourTemperature, 0x02},
              {"limit: Tc coolest", kLimitCoolest, 0},
              {"limit: Tc warmest", kLimitWarmest, 1},
              {"actual colour temperature Tc", kColourValueTemperature, 2},
              {"Tc coolest", kColourValueCoolest, 128},
              {"Tc physical coolest", kColourValuePhysicalCoolest, 129},
              {"Tc warmest", kColourValueWarmest, 130},
              {"Tc physical warmest", kColourValuePhysicalWarmest, 131},
              {"report colour temperature Tc", kColourValueReportTemperature, 226}};
  for (const auto& r : rows) EXPECT_EQ(r.ours, r.row) << r.name;
}

}  // namespace
}  // namespace quendal::testing
