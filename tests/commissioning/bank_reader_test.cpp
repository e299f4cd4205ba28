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

std::string Words(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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
  EXPECT_TRUE(BankUnread(bank1).empty());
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
  ASSERT_TRUE(PlainValue(decoded[1]));
  EXPECT_NEAR(PlainValue(decoded[1])->value, 1234.5, 0.2);  // Wh, in tenths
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
  partial.bytes[0x0C] = Reading<std::uint8_t>::NotRead(kUnreadGarbled);
  const auto fields = DecodeMemoryBank(partial);
  EXPECT_EQ(DescribeField(fields[3]), L"external supply voltage: not read");
  EXPECT_EQ(fields[3].reading.why(), kUnreadGarbled);
  EXPECT_TRUE(PlainValue(fields[4]));
  // A field the bank ends before, and one whose scale byte was not read.
  partial.bytes.resize(0x1C);
  EXPECT_EQ(DecodeMemoryBank(partial).back().reading.why(), kUnreadPastBankEnd);
  MemoryBankResult energy;
  energy.bank = kBankActiveEnergy;
  energy.presence = BankPresence::kPresent;
  energy.bytes.assign(0x10, std::uint8_t{0});
  energy.bytes[0x04] = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  EXPECT_EQ(DecodeMemoryBank(energy)[1].reading.why(), std::string(kUnreadNoAnswer) + " (its scale byte)");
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
  std::map<std::uint8_t, std::vector<Reading<std::uint8_t>>> truth;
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
          EXPECT_FALSE(BankUnread(noisy).empty());
          ++notRead;
          continue;
        }
        ASSERT_EQ(noisy.bytes.size(), truth[bank].size());
        EXPECT_EQ(noisy.end == WorkEnd::kDone, BankUnread(noisy).empty()) << noisy.message;
        for (std::size_t at = 0; at < noisy.bytes.size(); ++at) {
          if (!noisy.bytes[at].HasValue()) {
            EXPECT_TRUE(IsUnread(BankUnread(noisy), "banks." + std::to_string(bank) + "." + std::to_string(at)));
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
// Read as one work they come within a tenth of it; alone, each bank pays
// for the check of the gear and the read-back of DTR0 once more.
TEST_F(BankReading, FramesPerGearForTheD4iBanks) {
  Install({GearAt(0, kLuminaire)});
  const std::uint8_t kBanks[] = {1, 202, 203, 204, 205, 206, 207};
  const MemoryBanksResult all = ReadMemoryBanks(bus_, 0, kBanks);
  ASSERT_EQ(all.end, WorkEnd::kDone) << Words(all.message);
  ASSERT_EQ(all.banks.size(), std::size(kBanks));
  unsigned floor = 0;
  unsigned alone = 0;
  for (const MemoryBankResult& read : all.banks) {
    ASSERT_EQ(read.presence, BankPresence::kPresent);
    EXPECT_EQ(read.end, WorkEnd::kDone);
    floor += static_cast<unsigned>(read.bytes.size()) + 2;
    alone += ReadMemoryBank(bus_, 0, read.bank).tally.frames;
    std::printf("bank %3u: %3zu locations, %3u frames\n", unsigned{read.bank}, read.bytes.size(), read.tally.frames);
  }
  std::printf("banks 1 and 202 to 207: %u frames per gear (%u read one by one), floor %u (%.3f of it)\n",
              all.tally.frames, alone, floor, static_cast<double>(all.tally.frames) / floor);
  RecordProperty("frames", static_cast<int>(all.tally.frames));
  RecordProperty("floor", static_cast<int>(floor));
  EXPECT_LE(10 * all.tally.frames, 11 * floor);
  EXPECT_LT(all.tally.frames, alone);
}

// A cancel within the second bank: the first stands as read, nothing of
// the second counts before its end's check, the third is named not reached.
TEST_F(BankReading, AListCancelledPartWayKeepsTheBanksReadAndNamesTheRest) {
  Install({GearAt(0, kLuminaire)});
  std::atomic<bool> cancel{false};
  WorkControl control;
  control.cancel = &cancel;
  control.progress = [&cancel](const WorkProgress& progress) {
    if (progress.total == 0x0F && progress.done == 4) cancel = true;  // bank 202
  };
  const std::uint8_t kList[] = {kBankLuminaire, kBankActiveEnergy, kBankLuminaireMaintenance};
  const MemoryBanksResult read = ReadMemoryBanks(bus_, 0, kList, control);
  EXPECT_EQ(read.end, WorkEnd::kCancelled);
  ASSERT_EQ(read.banks.size(), 3u);
  EXPECT_EQ(read.banks[0].end, WorkEnd::kDone);
  EXPECT_EQ(read.banks[0].presence, BankPresence::kPresent);
  EXPECT_TRUE(BankUnread(read.banks[0]).empty());
  for (const std::size_t i : {1u, 2u}) {
    const MemoryBankResult& bank = read.banks[i];
    EXPECT_EQ(bank.end, WorkEnd::kCancelled);
    EXPECT_EQ(bank.presence, BankPresence::kNotRead);
    EXPECT_TRUE(bank.bytes.empty());
    EXPECT_EQ(BankUnread(bank), (UnreadFields{{"banks." + std::to_string(bank.bank), kUnreadStopped}}));
  }
}

// Plain banks whose every byte differs from its neighbours' and from the
// same location's in other banks, so a byte taken from the wrong place
// shows. Bank 3 is absent; bank 9 has one location (DTR0 ends at 1, where
// a lost answer would leave it too); banks 10 and 11 end at 255 and 254,
// where DTR0 stops moving on.
using PlainBanks = std::map<std::uint8_t, std::vector<std::uint8_t>>;
PlainBanks MakePlainBanks() {
  const std::pair<std::uint8_t, unsigned> kSizes[] = {{1, 0x78}, {202, 0x10}, {203, 0x10}, {204, 0x10}, {205, 0x1D},
                                                      {206, 0x21}, {207, 0x08}, {9, 1},      {10, 256},   {11, 255}};
  PlainBanks banks;
  for (const auto& [bank, size] : kSizes) {
    std::vector<std::uint8_t>& bytes = banks[bank];
    for (unsigned at = 0; at < size; ++at) {
      const std::uint32_t key = (unsigned{bank} << 8 | at) * 2654435761u;
      bytes.push_back(at == 0 ? static_cast<std::uint8_t>(size - 1) : static_cast<std::uint8_t>(key >> 24));
    }
  }
  return banks;
}
std::string BanksJson(const PlainBanks& banks) {
  std::string json = R"("banks": [)";
  for (const auto& [bank, bytes] : banks) {
    json += (bank == banks.begin()->first ? "" : ", ") + (R"({"bank": )" + std::to_string(bank) + R"(, "bytes": [)");
    for (std::size_t at = 0; at < bytes.size(); ++at) json += (at ? "," : "") + std::to_string(bytes[at]);
    json += "]}";
  }
  return json + "]";
}

// The banks read one after another on a noisy bus: lost and garbled
// answers, answers too early or too late, a gear that misses frames (a set
// of DTR0 or DTR1 among them), and two gear answering as one where their
// bytes agree. Every byte taken is the gear's own at that location of that
// bank, every byte not taken is named, and a bank is absent only when it is.
TEST_F(BankReading, ReadingBanksOneAfterAnotherNeverTakesAByteFromAnotherPlace) {
  // Big banks after small ones, where a lost set of DTR0 leaves it inside
  // the next bank; a bank after an absent one; one after bank 9.
  const std::uint8_t kList[] = {1, 207, 1, 3, 202, 207, 205, 204, 206, 9, 1, 10, 11, 3, 207, 205};
  const PlainBanks first = MakePlainBanks();
  // A second gear that differs from the first at every seventh location.
  PlainBanks second = first;
  constexpr unsigned kDiffersEvery = 7;
  for (auto& [bank, bytes] : second) {
    for (std::size_t at = kBankFirstDataAt; at < bytes.size(); at += kDiffersEvery) bytes[at] ^= 0x5A;
  }
  // On a quiet bus every byte, and within the tenth of the floor where the
  // banks are big enough to carry the end's check.
  Install({GearAt(0, BanksJson(first))});
  {
    const MemoryBanksResult quiet = ReadMemoryBanks(bus_, 0, kList);
    ASSERT_EQ(quiet.end, WorkEnd::kDone) << Words(quiet.message);
    for (const MemoryBankResult& read : quiet.banks) {
      if (read.bank == 3) {
        EXPECT_EQ(read.presence, BankPresence::kAbsent);
        continue;
      }
      const auto& truth = first.at(read.bank);
      ASSERT_EQ(read.bytes.size(), truth.size()) << int{read.bank};
      for (std::size_t at = 0; at < truth.size(); ++at) EXPECT_EQ(read.bytes[at], truth[at]) << int{read.bank} << " " << at;
    }
  }
  const struct {
    const char* name;
    const char* chip;
    const char* gear;
    bool twoGear;
  } kNoise[] = {
      {"Lost", R"("faults": {"lostAnswers": 0.05, "seed": %u})", "", false},
      {"Corrupted", R"("faults": {"corruptedAnswers": 0.05, "seed": %u})", "", false},
      {"EarlyAndLate", R"("faults": {"answerDelayMs": [1, 14], "seed": %u})", "", false},
      {"MissedFrames", R"("faults": {"seed": %u})", R"(, "missesFrames": 0.1)", false},
      // Rarely enough that a lost set of DTR0 is often the pass's only fault.
      {"FewMissedFrames", R"("faults": {"seed": %u})", R"(, "missesFrames": 0.01)", false},
      {"All", R"("faults": {"lostAnswers": 0.03, "corruptedAnswers": 0.03, "seed": %u})", R"(, "missesFrames": 0.03)",
       false},
      // Not with frames missed as well: one gear alone then answers from
      // where it lags, and a read-back one alone answers cannot show it.
      {"TwoGearAsOne",
       R"("faults": {"collisionsAsCleanByte": 1, "lostAnswers": 0.03, "corruptedAnswers": 0.03, "seed": %u})", "",
       true},
  };
  constexpr unsigned kSeeds = 32;
  for (const auto& noise : kNoise) {
    unsigned read = 0;
    unsigned notRead = 0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(std::string(noise.name) + " seed " + std::to_string(seed));
      char chip[160];
      std::snprintf(chip, sizeof chip, noise.chip, seed);
      std::vector<std::string> gear{GearAt(0, BanksJson(first) + noise.gear)};
      if (noise.twoGear) gear.push_back(GearAt(0, BanksJson(second) + noise.gear));
      Install(gear, chip, seed);
      // Each bank as read: its own bytes or named not read.
      const auto check = [&](const MemoryBankResult& bank) {
        const std::string name = "banks." + std::to_string(bank.bank);
        EXPECT_EQ(bank.end == WorkEnd::kDone, BankUnread(bank).empty()) << name;
        if (bank.bank == 3) {
          EXPECT_NE(bank.presence, BankPresence::kPresent);
          if (bank.presence != BankPresence::kAbsent) EXPECT_TRUE(IsUnread(BankUnread(bank), name));
          return;
        }
        EXPECT_NE(bank.presence, BankPresence::kAbsent) << name;
        if (bank.presence != BankPresence::kPresent) {
          EXPECT_TRUE(IsUnread(BankUnread(bank), name));
          ++notRead;
          return;
        }
        const auto& mine = first.at(bank.bank);
        const auto& other = second.at(bank.bank);
        ASSERT_EQ(bank.bytes.size(), mine.size()) << name;
        for (std::size_t at = 0; at < mine.size(); ++at) {
          if (!bank.bytes[at].HasValue()) {
            EXPECT_TRUE(IsUnread(BankUnread(bank), name + "." + std::to_string(at)));
            ++notRead;
          } else if (bank.bytes[at].value() == mine[at] && (!noise.twoGear || bank.bytes[at].value() == other[at])) {
            ++read;
          } else {
            ADD_FAILURE() << name << " location " << at << ": read " << int{bank.bytes[at].value()} << ", holds "
                          << int{mine[at]};
          }
        }
      };
      // Banks read alone first (the last leaves DTR0 inside the list's
      // first bank).
      const MemoryBankResult alone = ReadMemoryBank(bus_, 0, 10);
      if (alone.end == WorkEnd::kRefused) continue;  // the check of the gear itself lost
      check(alone);
      check(ReadMemoryBank(bus_, 0, 207));
      const MemoryBanksResult noisy = ReadMemoryBanks(bus_, 0, kList);
      if (noisy.end == WorkEnd::kRefused) continue;
      ASSERT_EQ(noisy.banks.size(), std::size(kList));
      bool allRead = true;
      for (const MemoryBankResult& bank : noisy.banks) {
        check(bank);
        allRead = allRead && BankUnread(bank).empty();
      }
      EXPECT_EQ(noisy.end == WorkEnd::kDone, allRead) << Words(noisy.message);
    }
    std::printf("%-16s %5u locations read, %4u not read\n", noise.name, read, notRead);
    EXPECT_GT(read, 0u);
  }
}

// A set of DTR0 lost between banks leaves DTR0 where bank 207 ended, inside
// bank 20, whose small bytes make the head read there ask for a few
// locations that all answer: only DTR0 read back at the end shows it.
TEST_F(BankReading, ALostSetOfDtr0BetweenBanksIsSeenAtTheBanksEnd) {
  constexpr unsigned kTrapSize = 64;
  constexpr unsigned kSmallBytes = 3;
  PlainBanks banks = MakePlainBanks();
  PlainBanks trap{{207, banks.at(207)}, {20, {}}};
  for (unsigned at = 0; at < kTrapSize; ++at) trap[20].push_back(at == 0 ? kTrapSize - 1 : 1 + at % kSmallBytes);
  const std::uint8_t kList[] = {207, 20, 207, 20, 207, 20, 207, 20, 207, 20, 207, 20};
  unsigned whole = 0;
  for (unsigned seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Install({GearAt(0, BanksJson(trap) + R"(, "missesFrames": 0.03)")}, R"("faults": {"seed": 1})", seed);
    const MemoryBanksResult read = ReadMemoryBanks(bus_, 0, kList);
    if (read.end == WorkEnd::kRefused) continue;
    for (const MemoryBankResult& bank : read.banks) {
      if (bank.presence != BankPresence::kPresent) continue;
      const auto& truth = trap.at(bank.bank);
      ASSERT_EQ(bank.bytes.size(), truth.size()) << int{bank.bank};
      for (std::size_t at = 0; at < truth.size(); ++at) {
        if (bank.bytes[at].HasValue()) EXPECT_EQ(bank.bytes[at].value(), truth[at]) << int{bank.bank} << " location " << at;
      }
      whole += BankUnread(bank).empty();
    }
  }
  EXPECT_GT(whole, 64u * std::size(kList) * 9 / 10);
}

}  // namespace
}  // namespace quendal::testing
