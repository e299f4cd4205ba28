// Memory banks beyond bank 0 on the virtual installation: every location
// confirmed, the D4i fields decoded with their markers, bank 1 written
// behind its lock byte; and on a noisy bus, nothing read that is not so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bank_reader.h"
#include "installation_fixture.h"

namespace quendal::testing {
namespace {

using BankReading = InstallationTest;

// A D4i luminaire at short address 0.
const std::string kLuminaire = R"("level": 254, "d4i": {
    "luminaire": {"gtin": 4012345000017, "year": 24, "week": 11, "inputPower": 42, "lightOutput": 5200,
                  "colourTemperature": 3000, "colour": "RAL 9006", "identification": "Hall 3 north"},
    "fullPowerWatts": 40, "standbyPowerWatts": 0.5, "energyScale": -1, "powerScale": -2, "activeEnergyWh": 1234.5,
    "operatingSeconds": 7200, "gearStarts": 12, "supplyDecivolts": 2291, "gearCelsius": 48,
    "failures": {"thermalDerating": true, "count": 2}, "lightCelsius": null, "ratedLifeKiloHours": 50,
    "notImplemented": [{"bank": 205, "at": 13}], "unavailable": [{"bank": 205, "at": 14}]})";

std::map<std::string, std::wstring> Described(const MemoryBankResult& read) {
  std::map<std::string, std::wstring> out;
  for (const DecodedField& field : DecodeMemoryBank(read)) out[field.field->name] = DescribeField(field);
  return out;
}

TEST_F(BankReading, ReadsAndDecodesTheD4iBanksWithTheirMarkers) {
  Install({GearAt(0, kLuminaire)});
  const MemoryBankResult bank1 = ReadMemoryBank(bus_, 0, kBankLuminaire);
  ASSERT_EQ(bank1.end, WorkEnd::kDone) << bank1.message;
  ASSERT_EQ(bank1.presence, BankPresence::kPresent);
  EXPECT_EQ(bank1.LastLocation(), 0x77);
  EXPECT_EQ(bank1.LockByte(), kLockByteLocked);
  EXPECT_EQ(bank1.bytes.size(), 0x78u);
  EXPECT_TRUE(bank1.unread.empty());
  auto fields = Described(bank1);
  EXPECT_EQ(fields["luminaire GTIN"], L"luminaire GTIN: 4012345000017");
  EXPECT_EQ(fields["content format"], L"content format: 3");
  EXPECT_EQ(fields["nominal input power"], L"nominal input power: 42 W");
  EXPECT_EQ(fields["input power at minimum dim level"], L"input power at minimum dim level: value unknown");
  EXPECT_EQ(fields["nominal light output"], L"nominal light output: 5200 lm");
  EXPECT_EQ(fields["correlated colour temperature"], L"correlated colour temperature: 3000 K");
  EXPECT_EQ(fields["luminaire colour"], L"luminaire colour: \"RAL 9006\"");
  EXPECT_EQ(fields["luminaire identification"], L"luminaire identification: \"Hall 3 north\"");

  const MemoryBankResult energy = ReadMemoryBank(bus_, 0, kBankActiveEnergy);
  ASSERT_EQ(energy.end, WorkEnd::kDone) << energy.message;
  EXPECT_EQ(energy.Version(), 1);
  const auto decoded = DecodeMemoryBank(energy);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[1].state, FieldState::kValue);
  EXPECT_NEAR(decoded[1].value, 1234.5, 0.2);  // Wh, in tenths
  EXPECT_EQ(DescribeField(decoded[2]), L"active power: 40.5 W");

  fields = Described(ReadMemoryBank(bus_, 0, kBankGearDiagnostics));
  EXPECT_EQ(fields["control gear start counter"], L"control gear start counter: 12");
  EXPECT_EQ(fields["external supply voltage"], L"external supply voltage: 229.1 V");
  EXPECT_EQ(fields["external supply frequency"], L"external supply frequency: not implemented");
  EXPECT_EQ(fields["power factor"], L"power factor: temporarily unavailable");
  EXPECT_EQ(fields["thermal derating"], L"thermal derating: 1");
  EXPECT_EQ(fields["thermal derating counter"], L"thermal derating counter: 2");
  EXPECT_EQ(fields["control gear temperature"], L"control gear temperature: 48 \u00B0C");
  EXPECT_EQ(fields["output current"], L"output current: 100 %");
  fields = Described(ReadMemoryBank(bus_, 0, kBankLightSourceDiagnostics));
  EXPECT_EQ(fields["light source temperature"], L"light source temperature: not implemented");
  fields = Described(ReadMemoryBank(bus_, 0, kBankLuminaireMaintenance));
  EXPECT_EQ(fields["rated median useful life"], L"rated median useful life: 50000 h");
  EXPECT_EQ(fields["control gear reference temperature"], L"control gear reference temperature: value unknown");
}

TEST_F(BankReading, ABankNotThereIsToldApartFromOneNotRead) {
  Install({GearAt(0, R"("d4i": {"apparentEnergy": false})"), GearAt(1)});
  for (const std::uint8_t bank : {2, 203, 250}) {
    const MemoryBankResult read = ReadMemoryBank(bus_, 0, bank);
    EXPECT_EQ(read.end, WorkEnd::kDone) << read.message;
    EXPECT_EQ(read.presence, BankPresence::kAbsent) << int{bank};
    EXPECT_TRUE(DecodeMemoryBank(read).empty());
  }
  EXPECT_EQ(ReadMemoryBank(bus_, 1, 1).presence, BankPresence::kAbsent);
  EXPECT_EQ(ReadMemoryBank(bus_, 0, 0).end, WorkEnd::kRefused);
  EXPECT_EQ(ReadMemoryBank(bus_, 7, 1).end, WorkEnd::kRefused);
  EXPECT_EQ(ReadMemoryBank(bus_, 64, 1).end, WorkEnd::kRefused);
  // Decoded from what was not read: every field says so.
  MemoryBankResult partial;
  partial.bank = kBankGearDiagnostics;
  partial.presence = BankPresence::kPresent;
  partial.bytes.assign(0x1D, std::uint8_t{0});
  partial.bytes[0x0C].reset();
  const auto fields = DecodeMemoryBank(partial);
  EXPECT_EQ(DescribeField(fields[3]), L"external supply voltage: not read");
  EXPECT_EQ(fields[4].state, FieldState::kValue);
}

TEST(BankDecoding, MarkersAndScalesAreShownAsSuchNeverAsNumbers) {
  // Bank 202 from its bytes: head, version, energy scale, energy, power scale, power.
  const auto bank202 = [](std::uint8_t energyScale, std::vector<std::uint8_t> energy, std::uint8_t powerScale,
                          std::vector<std::uint8_t> power) {
    MemoryBankResult read;
    read.bank = kBankActiveEnergy;
    read.presence = BankPresence::kPresent;
    std::vector<std::uint8_t> bytes{0x0F, 0xFF, 0xFF, 0x01, energyScale};
    bytes.insert(bytes.end(), energy.begin(), energy.end());
    bytes.push_back(powerScale);
    bytes.insert(bytes.end(), power.begin(), power.end());
    read.bytes.assign(bytes.begin(), bytes.end());
    return DecodeMemoryBank(read);
  };
  const struct {
    const char* name;
    std::vector<DecodedField> fields;
    const wchar_t* energy;
    const wchar_t* power;
  } kCases[] = {
      {"Kilowatt hours", bank202(3, {0, 0, 0, 0, 0x01, 0x2C}, 0, {0, 0, 0, 35}), L"active energy: 300000 Wh",
       L"active power: 35 W"},
      {"Milliwatts", bank202(0, {0, 0, 0, 0, 0, 7}, 0xFD, {0, 0, 0x30, 0x39}), L"active energy: 7 Wh",
       L"active power: 12.345 W"},
      {"TemporaryMask", bank202(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0, {0xFF, 0xFF, 0xFF, 0xFE}),
       L"active energy: temporarily unavailable", L"active power: temporarily unavailable"},
      {"Mask", bank202(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}),
       L"active energy: value unknown", L"active power: value unknown"},
      {"ScaleOutOfRange", bank202(7, {0, 0, 0, 0, 0, 1}, 0xF9, {0, 0, 0, 1}), L"active energy: out of range (raw 1)",
       L"active power: out of range (raw 1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.fields.size(), 3u);
    EXPECT_EQ(DescribeField(c.fields[1]), c.energy);
    EXPECT_EQ(DescribeField(c.fields[2]), c.power);
  }
  // Bank 1: a tunable luminaire's colour temperature, a year past 99.
  MemoryBankResult bank1;
  bank1.bank = kBankLuminaire;
  bank1.presence = BankPresence::kPresent;
  bank1.bytes.assign(0x78, std::uint8_t{0xFF});
  bank1.bytes[0x21] = 0xFF;
  bank1.bytes[0x22] = 0xFE;
  bank1.bytes[0x13] = 100;
  std::map<std::string, std::wstring> fields;
  for (const DecodedField& field : DecodeMemoryBank(bank1)) fields[field.field->name] = DescribeField(field);
  EXPECT_EQ(fields["correlated colour temperature"], L"correlated colour temperature: set by the colour control");
  EXPECT_EQ(fields["year of manufacture"], L"year of manufacture: out of range (raw 100)");
  EXPECT_EQ(fields["luminaire colour"], L"luminaire colour: not plain text");
}

TEST_F(BankReading, WritesBank1BehindTheLockByteAndReadsItBack) {
  Install({GearAt(0, kLuminaire)});
  const BankWriteResult written =
      WriteMemoryBankFields(bus_, 0, kBankLuminaire,
                            {{"year of manufacture", 25, {}},
                             {"luminaire identification", 0, std::string("Hall 3 south")},
                             {"content format", 4, {}},          // read-only
                             {"week of manufacture", 54, {}},    // past its range
                             {"no such field", 1, {}}});
  EXPECT_EQ(written.end, WorkEnd::kDone) << written.message;
  ASSERT_EQ(written.fields.size(), 5u);
  EXPECT_EQ(written.fields[0].outcome, BankWriteOutcome::kWritten);
  EXPECT_EQ(written.fields[1].outcome, BankWriteOutcome::kWritten);
  EXPECT_EQ(written.fields[2].outcome, BankWriteOutcome::kInvalid);
  EXPECT_EQ(written.fields[3].outcome, BankWriteOutcome::kInvalid);
  EXPECT_EQ(written.fields[4].outcome, BankWriteOutcome::kInvalid);
  EXPECT_EQ(written.relocked, true);
  auto fields = Described(ReadMemoryBank(bus_, 0, kBankLuminaire));
  EXPECT_EQ(fields["year of manufacture"], L"year of manufacture: 25");
  EXPECT_EQ(fields["week of manufacture"], L"week of manufacture: 11");
  EXPECT_EQ(fields["luminaire identification"], L"luminaire identification: \"Hall 3 south\"");
  EXPECT_EQ(fields["content format"], L"content format: 3");
  // A bank whose locations the gear keeps read-only refuses, and says so.
  Install({GearAt(0, R"("banks": [{"bank": 1, "bytes": [0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}])")});
  const BankWriteResult refused = WriteMemoryBankFields(bus_, 0, kBankLuminaire, {{"luminaire GTIN", 1, {}}});
  ASSERT_EQ(refused.fields.size(), 1u);
  EXPECT_EQ(refused.fields[0].outcome, BankWriteOutcome::kRefused);
  EXPECT_EQ(ReadMemoryBank(bus_, 0, kBankLuminaire).At(3), 1);
}

// The truth from a quiet bus, then the same banks on a noisy one: every
// byte read is the quiet one's, and every byte not read is named.
TEST_F(BankReading, LostAndGarbledAnswersGiveNotReadNeverAWrongByte) {
  const std::uint8_t kBanks[] = {kBankLuminaire, kBankLuminaireMaintenance};
  Install({GearAt(0, kLuminaire)});
  std::map<std::uint8_t, std::vector<std::optional<std::uint8_t>>> truth;
  for (const std::uint8_t bank : kBanks) truth[bank] = ReadMemoryBank(bus_, 0, bank).bytes;
  const struct {
    const char* name;
    const char* chip;
    const char* gear;
  } kNoise[] = {
      {"Lost", R"("faults": {"lostAnswers": 0.15, "seed": %u})", ""},
      {"Corrupted", R"("faults": {"corruptedAnswers": 0.15, "seed": %u})", ""},
      {"MissedFrames", R"("faults": {"seed": %u})", R"(, "missesFrames": 0.1)"},
      {"All", R"("faults": {"lostAnswers": 0.1, "corruptedAnswers": 0.1, "seed": %u})", R"(, "missesFrames": 0.05)"},
  };
  unsigned notRead = 0;
  unsigned read = 0;
  for (const auto& noise : kNoise) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(noise.name) + " seed " + std::to_string(seed));
      char chip[128];
      std::snprintf(chip, sizeof chip, noise.chip, seed);
      Install({GearAt(0, kLuminaire + noise.gear)}, chip, seed);
      for (const std::uint8_t bank : kBanks) {
        const MemoryBankResult noisy = ReadMemoryBank(bus_, 0, bank);
        if (noisy.end == WorkEnd::kRefused) continue;  // the presence check itself lost
        if (noisy.presence != BankPresence::kPresent) {
          EXPECT_NE(noisy.presence, BankPresence::kAbsent);
          EXPECT_NE(noisy.end, WorkEnd::kDone);
          EXPECT_FALSE(noisy.unread.empty());
          ++notRead;
          continue;
        }
        ASSERT_EQ(noisy.bytes.size(), truth[bank].size());
        EXPECT_EQ(noisy.end == WorkEnd::kDone, noisy.unread.empty()) << noisy.message;
        for (std::size_t at = 0; at < noisy.bytes.size(); ++at) {
          if (!noisy.bytes[at]) {
            EXPECT_TRUE(IsUnread(noisy.unread, "banks." + std::to_string(bank) + "." + std::to_string(at)));
            ++notRead;
          } else {
            EXPECT_EQ(noisy.bytes[at], truth[bank][at]) << "bank " << int{bank} << " location " << at;
            ++read;
          }
        }
      }
    }
  }
  std::printf("noisy bus: %u locations read, %u not read\n", read, notRead);
  EXPECT_GT(read, 10 * notRead);
}

TEST_F(BankReading, AWriteCancelledPartWayLeavesTheBankLocked) {
  Install({GearAt(0, kLuminaire)});
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&cancel](const WorkProgress& progress) {
    if (progress.phase == WorkPhase::kConfiguring) cancel = true;
  };
  const BankWriteResult result = WriteMemoryBankFields(
      bus_, 0, kBankLuminaire, {{"year of manufacture", 25, {}}, {"week of manufacture", 30, {}}}, control);
  EXPECT_EQ(result.end, WorkEnd::kCancelled);
  ASSERT_EQ(result.fields.size(), 2u);
  EXPECT_NE(result.fields[0].outcome, BankWriteOutcome::kInvalid);
  const MemoryBankResult after = ReadMemoryBank(bus_, 0, kBankLuminaire);
  EXPECT_EQ(after.LockByte(), kLockByteLocked);
  EXPECT_EQ(after.At(0x14), 11);  // the second field was never sent
}

// With answers lost at random (seeded), a write is told written only when
// the gear holds it, and relocked only when its lock byte is locked: both
// read afterwards on a quiet bus.
TEST_F(BankReading, AWriteOnANoisyBusIsToldWrittenOnlyWhenTheGearHoldsIt) {
  unsigned written = 0;
  unsigned relocked = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0, kLuminaire)});
    std::mt19937 draws(seed);
    LoseAnswers([&draws](std::uint8_t, std::uint8_t) { return std::uniform_real_distribution<>(0, 1)(draws) < 0.25; });
    const BankWriteResult result = WriteMemoryBankFields(bus_, 0, kBankLuminaire, {{"nominal input power", 0x1234, {}}});
    LoseAnswers({});
    if (result.end == WorkEnd::kRefused) continue;
    ASSERT_EQ(result.fields.size(), 1u);
    const MemoryBankResult after = ReadMemoryBank(bus_, 0, kBankLuminaire);
    ASSERT_EQ(after.presence, BankPresence::kPresent);
    if (result.fields[0].outcome == BankWriteOutcome::kWritten) {
      ++written;
      EXPECT_EQ(after.At(0x15), 0x12);
      EXPECT_EQ(after.At(0x16), 0x34);
    } else {
      EXPECT_EQ(result.end, WorkEnd::kUnverified);
    }
    if (result.relocked == true) {
      ++relocked;
      EXPECT_EQ(after.LockByte(), kLockByteLocked);
    } else {
      EXPECT_EQ(result.end, WorkEnd::kUnverified);
    }
  }
  std::printf("answers lost at 25%%: %u of 12 writes written, %u relocked\n", written, relocked);
  EXPECT_GT(written, 6u);
}

// Frames per gear for the D4i banks on a quiet bus, beside the floor: one
// READ MEMORY LOCATION per location, and DTR1 and DTR0 set once per bank.
TEST_F(BankReading, FramesPerGearForTheD4iBanks) {
  Install({GearAt(0, kLuminaire)});
  const std::uint8_t kBanks[] = {1, 202, 203, 204, 205, 206, 207};
  unsigned frames = 0;
  unsigned floor = 0;
  for (const std::uint8_t bank : kBanks) {
    const MemoryBankResult read = ReadMemoryBank(bus_, 0, bank);
    ASSERT_EQ(read.presence, BankPresence::kPresent);
    frames += read.tally.frames;
    floor += static_cast<unsigned>(read.bytes.size()) + 2;
    std::printf("bank %3u: %3zu locations, %3u frames\n", unsigned{bank}, read.bytes.size(), read.tally.frames);
  }
  std::printf("banks 1 and 202 to 207: %u frames per gear, floor %u (%.2f of it)\n", frames, floor,
              static_cast<double>(frames) / floor);
  RecordProperty("frames", static_cast<int>(frames));
  RecordProperty("floor", static_cast<int>(floor));
  // The confirmation costs a few frames a bank, not a frame a location.
  EXPECT_LE(frames, floor + 8 * std::size(kBanks));
}

}  // namespace
}  // namespace quendal::testing
