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
  GearSettingValues wanted;
  wanted.maxLevel = 200;
  wanted.minLevel = 20;
  wanted.fadeTime = 40;
  wanted.scenes[3] = kSceneNotSet;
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
  GearSettingValues wanted;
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
  ASSERT_TRUE(result.identity);
  EXPECT_EQ(result.identity->edition, StandardEdition::kSecond);
  EXPECT_EQ(result.identity->gtin, 0x0123456789ABull);
  EXPECT_EQ(result.identity->firmware, (PartVersion{2, 7}));
  EXPECT_EQ(result.identity->identificationNumber, std::nullopt);  // the bank ends inside it
}

TEST_F(SettingsFrames, EveryExtendedCommandHasEnableDeviceType8BeforeIt) {
  // The coolest limit of the gear at 5 from 153 to 180 mirek: DTR2 chooses
  // the limit, DTR1:DTR0 carry the value, and the store command goes twice,
  // ENABLE DEVICE TYPE 8 (C1 08) before each of its frames; then a colour
  // temperature of 300 mirek set as temporary and activated. Each colour
  // read has its selector in DTR0 read back first.
  ExpectFrames(R"(
      0B 91 =FF
      C1 08 n   0B F9 =02
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =99
      C5 00 n   C3 00 n   A3 B4 n
      C1 08 n   0B F2 n   C1 08 n   0B F2 n
      A3 80 n   0B 98 =80   C1 08 n   0B FA =00   0B 98 =B4
      A3 02 n   0B 98 =02   C1 08 n   0B FA =00   0B 98 =FA
      C3 01 n   A3 2C n   C1 08 n   0B E7 n   C1 08 n   0B E2 n
      A3 02 n   0B 98 =02   C1 08 n   0B FA =01   0B 98 =2C
  )");
  ColourSettings wanted;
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

}  // namespace
}  // namespace quendal::testing
