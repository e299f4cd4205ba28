// Memory banks beyond bank 0 and the D4i banks of a luminaire, frame by
// frame with the standard's raw numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "control_gear.h"
#include "gear_state.h"
#include "installation.h"

namespace brenlink {
namespace {

// A short address sits in bits 1 to 6 of the address byte and bit 0 marks a command: 5 << 1 | 1 =
// 0x0B. With bit 0 clear (0x0A), the second byte is a light level instead.
constexpr std::uint8_t kShort5 = 0x0B;  // short address 5, command
// These two and the write codes below are special commands: they take the place of the address
// byte and carry their value in the second byte, so they go through Send. The opcodes after them
// are second bytes behind kShort5 and go through Ask.
constexpr std::uint8_t kDtr0 = 0xA3, kDtr1 = 0xC3;
constexpr std::uint8_t kWrite = 0xC7, kWriteNoReply = 0xC9;
constexpr std::uint8_t kEnableWrite = 0x81, kRead = 0xC5, kQueryDtr0 = 0x98, kQueryStatus = 0x90;
constexpr std::uint8_t kOff = 0x00, kRecallMax = 0x05;
// The LL keeps the product in 64 bits: an hour is 3,600,000,000 microseconds, more than a signed
// 32-bit int holds.
constexpr Microseconds kHour = 3600LL * 1000 * kMicrosecondsPerMillisecond;

// One gear and the clock it is driven by. The gear is handed the time along with each frame, so
// the tests decide how much time lies between two frames.
struct Bus {
  ControlGear gear;
  Microseconds now = 1000;
  explicit Bus(const GearSettings& settings) : gear(settings) {}
  std::optional<std::uint8_t> Send(std::uint8_t address, std::uint8_t data) {
    // Each frame comes 25 ms after the last. That keeps the time rising and puts the two frames of
    // a send-twice command well inside the 100 ms that DALI allows for the pair.
    now += 25000;
    return gear.Receive(address, data, now);
  }
  std::optional<std::uint8_t> Ask(std::uint8_t opcode) { return Send(kShort5, opcode); }
  // Selects bank (DTR1) and location (DTR0) for the reads and writes that follow. Neither frame
  // ends a write enable, so a test can enable once and then move between locations.
  void At(std::uint8_t bank, std::uint8_t location) {
    Send(kDtr1, bank);
    Send(kDtr0, location);
  }
  std::optional<std::uint8_t> ReadAt(std::uint8_t bank, std::uint8_t location) {
    At(bank, location);
    return Ask(kRead);
  }
  // Sets the location once and relies on each answered read moving DTR0 on by one. A location
  // without an answer stays in the row as nullopt; DTR0 then stands still, so the rest of the row
  // is nullopt too.
  std::vector<std::optional<std::uint8_t>> ReadRow(std::uint8_t bank, std::uint8_t location, unsigned count) {
    At(bank, location);
    std::vector<std::optional<std::uint8_t>> bytes;
    for (unsigned i = 0; i < count; ++i) bytes.push_back(Ask(kRead));
    return bytes;
  }
  // Joins a field's bytes high byte first: 00 00 0F D2 gives 4050. A missing answer counts as a
  // zero byte, so this can't tell an absent location from one that holds 0; use ReadAt or ReadRow
  // for that. More than eight bytes would push the first ones out.
  std::uint64_t Number(std::uint8_t bank, std::uint8_t location, unsigned count) {
    std::uint64_t value = 0;
    for (const auto& byte : ReadRow(bank, location, count)) value = value << 8 | byte.value_or(0);
    return value;
  }
  // The command takes effect only when it is received twice in a row.
  void EnableWrite() {
    Ask(kEnableWrite);
    Ask(kEnableWrite);
  }
  // Gives the written value back when the gear accepted it and nullopt when it refused. The write
  // frame carries no short address: the enable sent before it is what picks the gear.
  std::optional<std::uint8_t> WriteAt(std::uint8_t bank, std::uint8_t location, std::uint8_t value) {
    At(bank, location);
    return Send(kWrite, value);
  }
  // Moves only the bus's clock; the gear learns of the elapsed time with the next frame or
  // snapshot.
  void Pass(Microseconds time) { now += time; }
};

// The empty first member means no plain banks, only the D4i ones. The level is left at its
// default, so tests that depend on it set it themselves.
GearSettings D4iAtFive(D4iSettings d4i = {}) {
  GearSettings gear;
  gear.shortAddress = 5;
  gear.banks = BanksSettings{{}, d4i};
  return gear;
}

TEST(GearBanks, ReadMovesDtr0OnAndStopsAtTheLastLocationAndTheBanksHeld) {
  D4iSettings d4i;
  d4i.luminaire.gtin = 0x0123456789AB;
  d4i.luminaire.inputPowerWatts = 42;
  d4i.luminaire.colour = "RAL 9016";
  // Takes bank 203 away, which is why 203 stands among the banks without an answer below.
  d4i.apparentEnergy = false;
  Bus bus(D4iAtFive(d4i));
  // Head of bank 1: last location 0x77, lock byte locked; the GTIN high byte first.
  EXPECT_EQ(bus.ReadRow(1, 0, 9), (std::vector<std::optional<std::uint8_t>>{0x77, 0xFF, 0xFF, 0x01, 0x23, 0x45, 0x67,
                                                                            0x89, 0xAB}));
  // Nine answered reads from location 0 have left DTR0 at 9.
  EXPECT_EQ(bus.Ask(kQueryDtr0), 9);
  EXPECT_EQ(bus.Number(1, 0x15, 2), 42u);
  EXPECT_EQ(bus.Number(1, 0x11, 2), 3u);       // content format
  EXPECT_EQ(bus.Number(1, 0x13, 1), 0xFFu);    // year: unknown
  EXPECT_EQ(bus.ReadAt(1, 0x24), 'R');
  EXPECT_EQ(bus.ReadAt(1, 0x2C), 0);           // the colour's text ends
  // Past the last location, and banks not held: no answer, DTR0 stays.
  EXPECT_EQ(bus.ReadAt(1, 0x77), 0);
  EXPECT_EQ(bus.ReadAt(1, 0x78), std::nullopt);
  EXPECT_EQ(bus.Ask(kQueryDtr0), 0x78);
  for (const std::uint8_t bank : {2, 203, 208, 255}) EXPECT_EQ(bus.ReadAt(bank, 0), std::nullopt) << int{bank};
  for (const auto& [bank, last] : {std::pair{202, 0x0F}, {204, 0x0F}, {205, 0x1C}, {206, 0x20}, {207, 0x07}}) {
    EXPECT_EQ(bus.ReadAt(static_cast<std::uint8_t>(bank), 0), last) << bank;
    EXPECT_EQ(bus.ReadAt(static_cast<std::uint8_t>(bank), 3), 1) << bank;  // version
    // Only the presence of an answer is checked here, because what the last location holds differs
    // from bank to bank.
    EXPECT_EQ(bus.ReadAt(static_cast<std::uint8_t>(bank), static_cast<std::uint8_t>(last)).has_value(), true);
    EXPECT_EQ(bus.ReadAt(static_cast<std::uint8_t>(bank), static_cast<std::uint8_t>(last + 1)), std::nullopt);
  }
  // Bank 0 names the last bank.
  EXPECT_EQ(bus.ReadAt(0, 2), 207);
}

TEST(GearBanks, WritesNeedTheEnableAndLockableLocationsTheUnlockedLockByte) {
  Bus bus(D4iAtFive());
  // Without ENABLE WRITE MEMORY: nothing, and DTR0 stays.
  EXPECT_EQ(bus.WriteAt(1, 0x13, 24), std::nullopt);
  EXPECT_EQ(bus.Ask(kQueryDtr0), 0x13);
  // Enabled but locked: the lockable location refuses, DTR0 moves on.
  bus.EnableWrite();
  EXPECT_EQ(bus.WriteAt(1, 0x13, 24), std::nullopt);
  EXPECT_EQ(bus.Ask(kQueryDtr0), 0x14);
  EXPECT_EQ(bus.ReadAt(1, 0x13), 0xFF);
  // READ MEMORY LOCATION ended the enable; unlock and write a row.
  bus.EnableWrite();
  EXPECT_EQ(bus.WriteAt(1, 2, 0x55), 0x55);
  bus.At(1, 0x13);
  EXPECT_EQ(bus.Send(kWrite, 24), 24);
  EXPECT_EQ(bus.Send(kWrite, 7), 7);
  EXPECT_EQ(bus.Ask(kQueryDtr0), 0x15);  // a query of DTR0 keeps the enable
  // This form gives no answer even when it succeeds; the 0x01 at location 0x15 in the row read
  // below shows that it was stored.
  EXPECT_EQ(bus.Send(kWriteNoReply, 0x01), std::nullopt);
  // Never: the head, and the content format.
  for (const std::uint8_t location : {0, 1, 0x11, 0x12}) {
    EXPECT_EQ(bus.WriteAt(1, location, 9), std::nullopt) << int{location};
  }
  // Any other command ends the enable.
  bus.Ask(kQueryStatus);
  EXPECT_EQ(bus.WriteAt(1, 0x16, 0x02), std::nullopt);
  // The last byte, at 0x16, is still 0xFF: the write of 0x02 came after the enable had ended.
  EXPECT_EQ(bus.ReadRow(1, 0x13, 4), (std::vector<std::optional<std::uint8_t>>{24, 7, 0x01, 0xFF}));
  // Locked again: refused.
  bus.EnableWrite();
  EXPECT_EQ(bus.WriteAt(1, 2, 0xFF), 0xFF);
  EXPECT_EQ(bus.Send(kWrite, 5), std::nullopt);  // now at location 3, locked
  EXPECT_EQ(bus.ReadAt(1, 3), 0xFF);
  // Bank 0 and the diagnostics are read-only; 206's resettable counters are not.
  bus.EnableWrite();
  EXPECT_EQ(bus.WriteAt(0, 3, 1), std::nullopt);
  EXPECT_EQ(bus.WriteAt(205, 4, 0), std::nullopt);
  // Accepted although bank 206's lock byte was never opened. Only the high byte of the three is
  // written, so the counter then reads 0x120000.
  EXPECT_EQ(bus.WriteAt(206, 4, 0x12), 0x12);
  EXPECT_EQ(bus.WriteAt(206, 7, 0x12), std::nullopt);
  EXPECT_EQ(bus.Number(206, 4, 3), 0x120000u);
}

TEST(GearBanks, EnergyAdvancesWithTheLevelAndTheClock) {
  D4iSettings d4i;
  d4i.fullPowerWatts = 40;
  d4i.standbyPowerWatts = 0.5;
  d4i.powerFactor = 0.8;
  d4i.loadSideShare = 0.9;
  d4i.energyScale = -1;  // 0.1 Wh
  d4i.powerScale = -2;   // 0.01 W
  GearSettings settings = D4iAtFive(d4i);
  settings.actualLevel = 254;
  Bus bus(settings);
  // Puts the gear at full level before the pause, so the whole two hours count at that level.
  bus.Ask(kRecallMax);
  bus.Pass(2 * kHour);
  // Two hours at 40.5 W: 81 Wh, 810 tenths.
  EXPECT_NEAR(static_cast<double>(bus.Number(202, 5, 6)), 810, 1);
  // Scales are signed powers of ten in one byte: -1 is stored as 0xFF.
  EXPECT_EQ(bus.ReadAt(202, 4), 0xFF);  // scale -1
  // 40 W at full level plus 0.5 W standby is 40.5 W, or 4050 in steps of 0.01 W.
  EXPECT_EQ(bus.Number(202, 0x0C, 4), 4050u);
  EXPECT_NEAR(static_cast<double>(bus.Number(203, 5, 6)), 810 / 0.8, 2);
  EXPECT_NEAR(static_cast<double>(bus.Number(204, 5, 6)), 810 * 0.9, 1);
  // Off: only the standby power counts.
  bus.Ask(kOff);
  // Taken after the Off frame, which closes the stretch at full power. The next two hours then add
  // 2 × 0.5 W = 1 Wh, ten tenths.
  const double before = static_cast<double>(bus.Number(202, 5, 6));
  bus.Pass(2 * kHour);
  EXPECT_NEAR(static_cast<double>(bus.Number(202, 5, 6)) - before, 10, 1);
  EXPECT_EQ(bus.Number(202, 0x0C, 4), 50u);
  // The lowest level: a thousandth of the light.
  bus.Send(0x0A, 1);  // direct arc power 1 to short address 5
  // 40 W × 0.001 + 0.5 W = 0.54 W, shown as 54.
  EXPECT_EQ(bus.Number(202, 0x0C, 4), 54u);
}

TEST(GearBanks, DiagnosticsCountTimeAndStartsAndShowTheirMarkers) {
  D4iSettings d4i;
  d4i.operatingSeconds = 100;
  d4i.supplyDecivolts = 2291;
  d4i.gearCelsius = -5;
  d4i.thermalDerating = true;
  d4i.gearFailures = 3;
  d4i.lightCelsius.reset();
  d4i.masked = {{205, 0x0D}};            // supply frequency: not implemented
  d4i.temporarilyMasked = {{205, 0x0B}};  // supply voltage: not available now
  d4i.ratedLifeKiloHours = 50;
  GearSettings settings = D4iAtFive(d4i);
  // Starts dark, so that the first RECALL MAX counts as a start of the light.
  settings.actualLevel = 0;
  Bus bus(settings);
  bus.Ask(kQueryStatus);
  bus.Pass(kHour);
  EXPECT_NEAR(static_cast<double>(bus.Number(205, 4, 4)), 3700, 1);
  EXPECT_EQ(bus.Number(205, 8, 3), 1u);
  // A value that is unavailable for now reads as all ones except the last bit; one not implemented
  // reads as all ones, like the supply frequency below.
  EXPECT_EQ(bus.Number(205, 0x0B, 2), 0xFFFEu);
  EXPECT_EQ(bus.ReadAt(205, 0x0D), 0xFF);
  EXPECT_EQ(bus.ReadRow(205, 0x17, 2), (std::vector<std::optional<std::uint8_t>>{1, 3}));
  // Temperatures are stored with 60 added, so that values below zero fit an unsigned byte: -5 + 60
  // = 55.
  EXPECT_EQ(bus.ReadAt(205, 0x1B), 55);   // -5 °C
  EXPECT_EQ(bus.ReadAt(206, 0x20), 0xFF);  // no sensor
  // Off to on twice: two starts; on-time only while lit.
  bus.Ask(kRecallMax);
  bus.Pass(kHour);
  bus.Ask(kOff);
  bus.Ask(kRecallMax);
  EXPECT_EQ(bus.Number(206, 7, 3), 2u);
  EXPECT_EQ(bus.Number(206, 4, 3), 2u);
  // The light was on for one hour. The second start is only a few frames old and stays within the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(bus.Number(206, 0x0E, 4)), 3600, 1);
  EXPECT_EQ(bus.ReadAt(205, 0x1C), 100);  // output current at full level
  EXPECT_EQ(bus.ReadAt(207, 4), 50);
  EXPECT_EQ(bus.ReadAt(207, 5), 0xFF);    // unknown
}

TEST(GearBanks, TheLatchFreezesTheValuesUntilReleased) {
  GearSettings settings = D4iAtFive();
  settings.actualLevel = 254;
  Bus bus(settings);
  bus.Ask(kRecallMax);
  bus.Pass(kHour);
  bus.EnableWrite();
  // The latch shares location 2 with the lock byte: 0xAA freezes the values, and 0xFF releases
  // them.
  EXPECT_EQ(bus.WriteAt(202, 2, 0xAA), 0xAA);
  const auto frozen = bus.Number(202, 5, 6);
  bus.Pass(kHour);
  EXPECT_EQ(bus.Number(202, 5, 6), frozen);
  EXPECT_EQ(bus.ReadAt(202, 2), 0xAA);
  bus.EnableWrite();
  bus.WriteAt(202, 2, 0xFF);
  // Counting went on behind the latch, so the hour that passed meanwhile shows as soon as it is
  // released.
  EXPECT_GT(bus.Number(202, 5, 6), frozen + 20);
}

// Works on GearBanks directly, without frames. The writes need no enable here, since that belongs
// to the gear; the lock byte still applies.
TEST(GearBanks, ASnapshotPowersUpWithTheSameBanks) {
  D4iSettings d4i;
  d4i.ratedLifeKiloHours = 40;
  GearBanks banks(BanksSettings{{}, d4i});
  banks.Advance(254, 0);
  banks.Advance(254, kHour);
  ASSERT_EQ(banks.Write(1, 2, 0x55), 0x55);
  ASSERT_EQ(banks.Write(1, 0x13, 26), 26);
  ASSERT_EQ(banks.Write(1, 2, 0xFF), 0xFF);
  GearBanks again(banks.Snapshot());
  // Brings the copy to the same time as the original, so that values which follow the clock can be
  // compared.
  again.Advance(254, kHour);
  for (const std::uint8_t bank : {1, 202, 203, 204, 205, 206, 207}) {
    // Runs past the last location of each bank (0x77 is the highest), so missing answers must
    // match as well.
    for (unsigned location = 0; location < 0x80; ++location) {
      EXPECT_EQ(again.Read(bank, static_cast<std::uint8_t>(location)), banks.Read(bank, static_cast<std::uint8_t>(location)))
          << int{bank} << " " << location;
    }
  }
  // Still lockable as before.
  EXPECT_EQ(again.Write(1, 0x13, 27), std::nullopt);
  EXPECT_EQ(again.Write(1, 2, 0x55), 0x55);
  EXPECT_EQ(again.Write(1, 0x13, 27), 27);
  EXPECT_EQ(again.Write(1, 0x11, 0), std::nullopt);
}

TEST(GearBanks, APlainBankHoldsItsBytesAndWritesWhereTheInstallationSays) {
  GearSettings settings;
  settings.shortAddress = 5;
  // The members are the bank's number, its bytes, the lockable locations and the writable ones.
  // Location 0 is given as 0 but reads as 5, the last of the six locations.
  settings.banks = BanksSettings{{PlainBank{3, {0, 0, 0xFF, 10, 11, 12}, {3}, {4}}}, std::nullopt};
  Bus bus(settings);
  EXPECT_EQ(bus.ReadRow(3, 0, 7), (std::vector<std::optional<std::uint8_t>>{5, 0, 0xFF, 10, 11, 12, std::nullopt}));
  EXPECT_EQ(bus.ReadAt(1, 0), std::nullopt);
  EXPECT_EQ(bus.ReadAt(0, 2), 3);
  bus.EnableWrite();
  EXPECT_EQ(bus.WriteAt(3, 3, 1), std::nullopt);  // lockable, locked
  EXPECT_EQ(bus.WriteAt(3, 4, 2), 2);             // writable
  EXPECT_EQ(bus.WriteAt(3, 5, 3), std::nullopt);  // neither
  EXPECT_EQ(bus.WriteAt(3, 2, 0x55), 0x55);
  // Writing the lock byte moved DTR0 to 3, the location that refused while locked.
  EXPECT_EQ(bus.Send(kWrite, 4), 4);
}

TEST(GearBanks, TheInstallationDescribesBanksAndD4iLuminaires) {
  const auto gearJson = [](const std::string& fields) {
    return R"({"bridges": [{"model": "Brennik-B", "serial": "X", "chips": [{"address": 32, "gear": [{"shortAddress": 5, )" +
           fields + "}]}]}]}";
  };
  const auto parsed = ParseInstallation(
      gearJson(R"("banks": [{"bank": 3, "bytes": [0, 0, 255, 9], "lockable": [3]}],
                 "d4i": {"luminaire": {"gtin": "0x0123456789AB", "year": 24, "colour": "grey"},
                         "fullPowerWatts": 25, "energyScale": 1, "gearCelsius": 70, "lightCelsius": null,
                         "failures": {"undervoltage": true, "count": 2}, "ratedLifeKiloHours": 60,
                         "notImplemented": [{"bank": 205, "at": 13}]})"),
      "test");
  ASSERT_EQ(parsed.error, "");
  const GearSettings& gear = parsed.installation.bridges[0].chips[0].gear[0];
  ASSERT_TRUE(gear.banks && gear.banks->d4i);
  EXPECT_EQ(gear.banks->plain.size(), 1u);
  const D4iSettings& d4i = *gear.banks->d4i;
  EXPECT_EQ(d4i.luminaire.gtin, 0x0123456789ABu);
  EXPECT_EQ(d4i.luminaire.yearOfManufacture, 24);
  EXPECT_EQ(d4i.luminaire.colour, "grey");
  EXPECT_EQ(d4i.fullPowerWatts, 25);
  EXPECT_EQ(d4i.energyScale, 1);
  EXPECT_EQ(d4i.gearCelsius, 70);
  EXPECT_EQ(d4i.lightCelsius, std::nullopt);
  EXPECT_TRUE(d4i.undervoltage);
  EXPECT_EQ(d4i.gearFailures, 2);
  EXPECT_EQ(d4i.ratedLifeKiloHours, 60);
  EXPECT_EQ(d4i.masked, (std::set<FieldPlace>{{205, 13}}));
  // Mistakes are named where they are.
  const struct {
    const char* fields;
    const char* where;
  } kBad[] = {
      {R"("d4i": {"luminaire": {"year": 100}})", "d4i.luminaire.year"},
      {R"("d4i": {"wattage": 3})", "unknown field \"wattage\""},
      {R"("d4i": {"luminaire": {"colour": "a colour name far longer than twenty-four"}})", "d4i.luminaire.colour"},
      {R"("d4i": {"energyScale": 7})", "d4i.energyScale"},
      {R"("d4i": {"notImplemented": [{"bank": 1, "at": 3}]})", "d4i.notImplemented[0].bank"},
      {R"("banks": [{"bank": 0, "bytes": [0]}])", "banks[0].bank"},
      {R"("banks": [{"bank": 3, "bytes": [0, 0, 0], "writable": [3]}])", "banks[0].writable[0]"},
  };
  for (const auto& bad : kBad) {
    const auto result = ParseInstallation(gearJson(bad.fields), "test");
    EXPECT_NE(result.error.find(bad.where), std::string::npos) << bad.fields << " -> " << result.error;
  }
}

// What one run of the command line writes, the next reads: bank 1's field
// written behind the lock byte, a plain bank's byte, the energy and time
// counted, and the markers, through the state file; bank 1 is still locked
// after it.
TEST(GearBanks, TheStateFileKeepsTheBanksBetweenRuns) {
  D4iSettings d4i;
  d4i.fullPowerWatts = 40;
  d4i.standbyPowerWatts = 0.5;
  d4i.energyScale = -1;  // 0.1 Wh
  // In steps of 0.1 Wh this is 10000; the 81 Wh of the run add 810, which gives the 10810 expected
  // after the restore.
  d4i.activeWattHours = 1000;
  d4i.lightCelsius = std::nullopt;
  d4i.masked = {{205, 0x0B}};
  GearSettings settings = D4iAtFive(d4i);
  settings.banks->plain = {PlainBank{3, {0, 0, 0xFF, 10, 11}, {}, {4}}};
  settings.actualLevel = 254;
  Bus bus(settings);
  bus.Ask(kRecallMax);
  bus.EnableWrite();
  ASSERT_EQ(bus.WriteAt(1, 2, 0x55), 0x55);
  ASSERT_EQ(bus.WriteAt(1, 0x13, 26), 26);  // year of manufacture
  ASSERT_EQ(bus.Send(kWrite, 14), 14);      // week
  ASSERT_EQ(bus.WriteAt(1, 2, 0xFF), 0xFF);
  ASSERT_EQ(bus.WriteAt(3, 4, 99), 99);
  bus.Pass(2 * kHour);  // 81 Wh more, counted when the state is taken
  InstallationDescription description = BuiltInInstallation();
  // The random part keeps test runs at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("gear_banks_state_" + std::to_string(std::random_device{}()) + ".json");
  ASSERT_EQ(WriteStateFile(path, description, {{{bus.gear.Snapshot(bus.now)}}}), "");
  InstallationDescription again = BuiltInInstallation();
  const std::string applied = ApplyStateFile(path, again);
  // Removed before the result is checked, so a failed assertion leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(applied, "");
  ASSERT_EQ(again.bridges[0].chips[0].gear.size(), 1u);
  // The new bus starts its clock at 1000 again, so energy and operating time must come from the
  // file as amounts and not depend on the old clock.
  Bus restored(again.bridges[0].chips[0].gear[0]);
  EXPECT_EQ(restored.Number(1, 0x13, 2), 26u << 8 | 14u);
  EXPECT_EQ(restored.ReadAt(3, 4), 99);
  EXPECT_NEAR(static_cast<double>(restored.Number(202, 5, 6)), 10810, 2);
  EXPECT_NEAR(static_cast<double>(restored.Number(205, 4, 4)), 2 * 3600, 2);
  EXPECT_EQ(restored.Number(205, 0x0B, 2), 0xFFFFu);  // still "not implemented"
  EXPECT_EQ(restored.ReadAt(206, 0x20), 0xFF);        // no light source sensor
  restored.EnableWrite();
  EXPECT_EQ(restored.WriteAt(1, 0x13, 27), std::nullopt);  // locked
  EXPECT_EQ(restored.WriteAt(1, 2, 0x55), 0x55);
  EXPECT_EQ(restored.Send(kWrite, 27), 27);
}

}  // namespace
}  // namespace brenlink
