// The gear list's Emergency column and the words of emergency tests, on
// every platform: each state of an emergency gear in words, and a value the
// bus did not give named as not read, never shown as 0, "none" or empty.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GearTable.h"

namespace quendal {
namespace {

// A gear that answered everything: normal mode, no test done yet, full battery.
EmergencyStatus Answered(std::uint8_t shortAddress = 0) {
  EmergencyStatus status;
  status.shortAddress = shortAddress;
  status.mode = kModeNormal;
  status.emergencyStatus = kStatusBatteryFullyCharged;
  status.failureStatus = 0;
  // The cells below show this value as "battery 100 %", the same text as the literal 254 in the
  // table of cases.
  status.batteryCharge = kBatteryFullyCharged;
  status.ratedDuration = 90;
  // A 0 here goes with a clear duration-done flag in `emergencyStatus`, so it stands for no result
  // rather than for a battery that lasted no time.
  status.durationTestResult = 0;
  return status;
}

// Takes the row's address from the status itself, marks the row as emergency gear and returns the
// column's text as the list would show it. The tests below therefore check the path from raw bytes
// to words, not a helper's part of it.
std::wstring Cell(const EmergencyStatus& status) {
  GearRow row = RowFor(GearKnown::kDetails, status.shortAddress);
  row.deviceTypes = {kDeviceTypeEmergency};
  row.emergency = status;
  return CellText(row, GearColumn::kEmergency);
}

// The cases give raw bytes and the whole text expected for them. Duration results count in steps
// of two minutes, so 90 reads as 180 min and 20 as 40 min. Charge is a share of 254: 127 is 50 %,
// 200 is 78.7 and rounds to 79 %, 10 is 3.9 and rounds to 4 %.
TEST(EmergencyColumn, EachStateOfTheGearInWords) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::uint8_t status;
    std::uint8_t failures;
    std::uint8_t charge;
    std::uint8_t durationResult;
    std::wstring text;
  };
  // This flag has no words of its own in the cell. The percentage follows the charge byte alone:
  // the duration test case leaves the flag out and still reads 100 % from 254.
  const std::uint8_t full = kStatusBatteryFullyCharged;
  // A test's verdict needs two bytes: the done flag in the status and the failed bit among the
  // failures. Pending and overdue tests take the verdict's place in the text, while lamp and
  // battery duration failures are added at the end. The last case shows that inhibit replaces the
  // mode's word, although the mode byte is still normal.
  const Case cases[] = {
      {"both tests passed", kModeNormal, full | kStatusFunctionTestDone | kStatusDurationTestDone, 0, 254, 90,
       L"normal \u00b7 function passed \u00b7 duration 180 min passed \u00b7 battery 100 %"},
      {"nothing tested yet", kModeNormal, full, 0, 254, 0,
       L"normal \u00b7 no function result \u00b7 no duration result \u00b7 battery 100 %"},
      // The battery's time means nothing without the done flag: a stale 0 must not read as "0 min".
      {"lamp failure", kModeNormal, full | kStatusFunctionTestDone, kFailureEmergencyLamp | kFailureFunctionTestFailed,
       254, 0, L"normal \u00b7 function failed \u00b7 no duration result \u00b7 battery 100 % \u00b7 emergency lamp failure"},
      {"battery empties early", kModeNormal, kStatusFunctionTestDone | kStatusDurationTestDone,
       kFailureBatteryDuration | kFailureDurationTestFailed, 127, 20,
       L"normal \u00b7 function passed \u00b7 duration 40 min failed \u00b7 battery 50 % \u00b7 battery duration failure"},
      {"waiting for its battery", kModeNormal, kStatusFunctionTestPending | kStatusDurationTestPending, 0, 10, 0,
       L"normal \u00b7 function test pending \u00b7 duration test pending \u00b7 battery 4 %"},
      {"tests not done in time", kModeNormal, 0,
       kFailureFunctionTestMaxDelayExceeded | kFailureDurationTestMaxDelayExceeded, 200, 0,
       L"normal \u00b7 function test not done in time \u00b7 duration test not done in time \u00b7 battery 79 %"},
      {"in a duration test, 510 minutes or more before", kModeDurationTest, kStatusDurationTestDone, 0, 254, 255,
       L"duration test \u00b7 no function result \u00b7 duration 510+ min passed \u00b7 battery 100 %"},
      {"inhibited, charge unknown", kModeNormal, kStatusInhibit, 0, 255, 0,
       L"inhibit \u00b7 no function result \u00b7 no duration result \u00b7 battery charge unknown to the gear"},
  };
  for (const Case& c : cases) {
    // Starts afresh for each case, so nothing carries over from the one before. Only the short
    // address and the rated duration keep the values of `Answered`.
    EmergencyStatus status = Answered();
    status.mode = c.mode;
    status.emergencyStatus = c.status;
    status.failureStatus = c.failures;
    // A charge of 255 is the mask, the gear's own "unknown", and has to become a value not set
    // rather than 255/254 of a full battery. The duration result below is assigned as it is,
    // because 255 there is a real reading: the top of the byte, shown as "510+ min".
    status.batteryCharge = Reading<std::uint8_t>::ValueOrNotSet(c.charge, kEmergencyMask);
    status.durationTestResult = c.durationResult;
    EXPECT_EQ(Cell(status), c.text) << c.what;
  }
}

// Goes from everything lost to one field lost at a time, then to the separate failures text. A
// lost field may only take away the words that depend on it; the rest of the cell has to stay as
// it was.
TEST(EmergencyColumn, WhatWasNotReadSaysSoAndWhy) {
  // No answer at all: one "not read", not four.
  const auto noAnswer = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  EmergencyStatus silent;
  silent.shortAddress = 4;
  // The pointers let the loop overwrite the fields of `silent` in place. These are the five fields
  // the cases below lose one by one; the rated duration is left at its default and does not keep
  // the cell from shrinking to one phrase.
  for (Reading<std::uint8_t>* field : {&silent.mode, &silent.emergencyStatus, &silent.failureStatus,
                                       &silent.batteryCharge, &silent.durationTestResult}) {
    *field = noAnswer;
  }
  EXPECT_EQ(Cell(silent), L"not read (no answer)");

  struct Case {
    const char* field;
    std::wstring text;
  };
  // Losing the status or the failure bits gives the same text, since a verdict needs both. Losing
  // only the duration result keeps "passed", which rests on the flags, and reports just the time
  // as unread.
  const Case cases[] = {
      {kEmergencyFieldMode,
       L"mode not read (no answer) \u00b7 function passed \u00b7 duration 180 min passed \u00b7 battery 100 %"},
      {kEmergencyFieldBatteryCharge,
       L"normal \u00b7 function passed \u00b7 duration 180 min passed \u00b7 battery not read (no answer)"},
      // Without the failure bits a done test may have failed: neither passed nor failed.
      {kEmergencyFieldFailureStatus,
       L"normal \u00b7 function not read (no answer) \u00b7 duration not read (no answer) \u00b7 battery 100 %"},
      {kEmergencyFieldStatus,
       L"normal \u00b7 function not read (no answer) \u00b7 duration not read (no answer) \u00b7 battery 100 %"},
      {kEmergencyFieldDurationTestResult,
       L"normal \u00b7 function passed \u00b7 duration passed, time not read (no answer) \u00b7 battery 100 %"},
  };
  for (const Case& c : cases) {
    EmergencyStatus status = Answered();
    // Both tests done with no failure bit is the state with the most to say, so a lost field shows
    // clearly. The assignment also drops the fully charged flag, and the battery still reads 100
    // %.
    status.emergencyStatus = kStatusFunctionTestDone | kStatusDurationTestDone;
    status.durationTestResult = 90;
    // Held as a `std::string` so that the comparisons below look at the characters; comparing two
    // `const char*` would compare addresses.
    const std::string field = c.field;
    if (field == kEmergencyFieldMode) status.mode = noAnswer;
    if (field == kEmergencyFieldBatteryCharge) status.batteryCharge = noAnswer;
    if (field == kEmergencyFieldFailureStatus) status.failureStatus = noAnswer;
    if (field == kEmergencyFieldStatus) status.emergencyStatus = noAnswer;
    if (field == kEmergencyFieldDurationTestResult) status.durationTestResult = noAnswer;
    EXPECT_EQ(Cell(status), c.text) << c.field;
  }
  // For the failures text, 0 and unread are opposites: 0 is an answer and gives "none", while a
  // lost byte gives its reason, here a garbled answer instead of a missing one.
  EmergencyStatus unread = Answered();
  unread.failureStatus = Reading<std::uint8_t>::NotRead(kUnreadGarbled);
  EXPECT_EQ(EmergencyFailuresText(unread), L"not read (the answers were garbled)");
  EXPECT_EQ(EmergencyFailuresText(Answered()), L"none");
}

// An empty cell is a statement too: this gear has no emergency part, or nobody asked. The CSV half
// then checks that the same words survive the export and that typed text cannot turn into a
// formula.
TEST(EmergencyColumn, EmptyForOtherGearAndInTheCsvWhereNoCellRunsAsAFormula) {
  GearRow led = RowFor(GearKnown::kDetails, 12);
  led.deviceTypes = {6};
  EXPECT_EQ(CellText(led, GearColumn::kEmergency), L"");
  // A gear whose device types a full read did not get may be emergency gear.
  GearRecord untyped;
  untyped.shortAddress = 13;
  untyped.deviceTypes = Reading<std::vector<std::uint8_t>>::NotRead(kUnreadNoAnswer);
  // The same record gives two texts, and the depth of the read decides. A full read asked for the
  // types and failed, so the cell says so; a quick read never asked, so there is nothing to
  // report.
  EXPECT_EQ(CellText(RowOf(untyped, InventoryDepth::kFull), GearColumn::kEmergency), L"device types not read (no answer)");
  EXPECT_EQ(CellText(RowOf(untyped, InventoryDepth::kQuick), GearColumn::kEmergency), L"") << "a quick read asks no types";

  GearRow exit = RowFor(GearKnown::kDetails, 5);
  exit.emergency = Answered(5);
  const std::string csv = CsvOf({exit});
  // Compares everything before the first line break, so a column added, renamed or moved fails
  // here, also when it is not the emergency one.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "Address,Line,Label,Status,Emergency,File,Device type,Level,Groups,Random address,GTIN,Serial,Firmware,"
            "Colour temperature,Energy,Operating hours,Failure conditions");
  // The leading line break ties the match to the start of a row, so the 5 is the address. The
  // three empty fields after it are line, label and status. The separator is expected as the UTF-8
  // bytes C2 B7.
  EXPECT_NE(csv.find("\r\n5,,,,normal \xc2\xb7 no function result \xc2\xb7 no duration result \xc2\xb7 battery 100 %,"),
            std::string::npos)
      << csv;
  // A label from a file or typed on the floor never runs as a spreadsheet formula.
  exit.label = L"=HYPERLINK(\"http://example.com\")";
  // Two steps show in this field. An apostrophe goes before the equals sign, which makes a
  // spreadsheet take the cell as text. Then, because the label holds quotes, the field is quoted
  // and its inner quotes are doubled.
  EXPECT_NE(CsvOf({exit}).find("\r\n5,,\"'=HYPERLINK(\"\"http://example.com\"\")\","), std::string::npos) << CsvOf({exit});
}

TEST(EmergencyTestWords, EachGearsOutcomeAndTheRunInOneLine) {
  GearTestResult passed;
  passed.shortAddress = 0;
  passed.outcome = EmergencyTestOutcome::kPassed;
  // Already in minutes and printed undoubled, unlike the raw `durationTestResult` byte of
  // `EmergencyStatus`, which counts in steps of two.
  passed.batteryDurationMinutes = 182;
  EXPECT_EQ(EmergencyTestOutcomeText(EmergencyTestKind::kDuration, passed), L"duration test passed, battery 182 min");
  GearTestResult refused;
  refused.shortAddress = 10;
  refused.outcome = EmergencyTestOutcome::kNotStarted;
  refused.why = L"the gear answered no START";
  EXPECT_EQ(EmergencyTestOutcomeText(EmergencyTestKind::kFunction, refused),
            L"function test not started: the gear answered no START");

  EmergencyTestResult run;
  run.kind = EmergencyTestKind::kDuration;
  // One object is pushed four times under different addresses; the vector keeps copies. Address 3
  // is left out here and added afterwards as failed, which breaks the run of passed addresses into
  // "0 to 2, 4".
  for (std::uint8_t address : {0, 1, 2, 4}) {
    passed.shortAddress = address;
    run.gear.push_back(passed);
  }
  GearTestResult failed;
  failed.shortAddress = 3;
  failed.outcome = EmergencyTestOutcome::kFailed;
  run.gear.push_back(failed);
  run.gear.push_back(refused);
  // Gear is grouped by outcome and neighbouring addresses fold into a range. The reason gear 10
  // did not start is not part of this line; `EmergencyTestOutcomeText` gives it.
  EXPECT_EQ(EmergencyRunSummary(run, 2),
            L"Duration test of 6 gear in 2 batches: passed 0 to 2, 4; failed 3; not started 10");
  run.end = WorkEnd::kCancelled;
  run.message = L"cancelled: STOP TEST was sent to 2 gear still testing";
  // With one outcome for the whole run, the addresses stand in the order 0, 1, 2, 4, 3, 10. The
  // expected "0 to 4, 10" therefore needs them sorted before they are folded. A single batch is
  // not mentioned, and the run's message follows the semicolon.
  for (GearTestResult& gear : run.gear) gear.outcome = EmergencyTestOutcome::kStopped;
  EXPECT_EQ(EmergencyRunSummary(run, 1),
            L"Duration test of 6 gear: stopped 0 to 4, 10; cancelled: STOP TEST was sent to 2 gear still testing");
}

// A bank as a read gives it: every location read (0 but the head) unless
// `bytes` says otherwise.
MemoryBankResult Bank(std::uint8_t bank, BankPresence presence = BankPresence::kPresent,
                      const std::map<std::uint8_t, Reading<std::uint8_t>>& bytes = {}) {
  MemoryBankResult read;
  read.bank = bank;
  read.presence = presence;
  // A bank that is absent or was not read keeps no bytes, so `bytes` has no effect for it.
  if (presence != BankPresence::kPresent) return read;
  const BankLayout* layout = FindMemoryBankLayout(bank);
  // Locations count from 0, so a bank whose last location is n holds n + 1 bytes. The typed zero
  // makes each of them a value that was read as 0, which differs from one not read.
  read.bytes.assign(layout->lastLocation + 1u, std::uint8_t{0});
  read.bytes[kBankLastLocationAt] = layout->lastLocation;
  read.bytes[kBankLockByteAt] = kLockByteLocked;
  read.bytes[kBankVersionAt] = 1;
  // Applied last, so a test can also override the head set above. Each key must be a location
  // within the bank's layout.
  for (const auto& [at, byte] : bytes) read.bytes[at] = byte;
  return read;
}

// Three different things must not look alike: a bank the gear does not have gives a blank cell, a
// bank or byte that was lost gives "not read", and a zero that was read gives "0 h" or "none".
TEST(LuminaireColumns, AValueNotReadIsNotReadAndABankNotThereIsBlank) {
  // Static, because the lambda below captures nothing and still passes this constant by reference
  // into the map.
  static constexpr std::uint8_t kEnergyLowByte = 0x0A;  // bank 202: the energy's six bytes end here
  constexpr std::uint8_t kOperatingTimeLowByte = 0x07;  // bank 205
  constexpr std::uint8_t kThermalDerating = 0x17;       // bank 205's flag
  constexpr std::uint8_t kOpenCircuit = 0x1A;           // bank 206's flag
  const Reading<std::uint8_t> lost = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  // Sets the two lowest of the six energy bytes and leaves the upper four at 0. The parameters are
  // readings rather than plain bytes so that a case can lose one of them.
  const auto energy = [](Reading<std::uint8_t> high, Reading<std::uint8_t> low) {
    return Bank(kBankActiveEnergy, BankPresence::kPresent, {{static_cast<std::uint8_t>(kEnergyLowByte - 1), high}, {kEnergyLowByte, low}});
  };
  // 0x30 0x39 Wh is 12345 Wh; 0x1C 0x21 s is 7201 s, two whole hours.
  const MemoryBankResult diagnostics =
      Bank(kBankGearDiagnostics, BankPresence::kPresent,
           {{static_cast<std::uint8_t>(kOperatingTimeLowByte - 1), 0x1C}, {kOperatingTimeLowByte, 0x21}, {kThermalDerating, 1}});
  struct Case {
    const char* what;
    LuminaireData data;
    std::vector<std::wstring> cells;  // energy, hours, failures
  };
  // Watt-hours appear as kilowatt-hours without idle decimals: 0x03E8 is 1000 Wh, hence "1 kWh".
  // One lost byte spoils the whole number, as the remaining bytes would give a wrong one. The
  // failures cell joins the flags of both diagnostics banks; a lost flag makes it "not read",
  // since "none" could be false, while a light source bank not in the data adds nothing.
  const Case cases[] = {
      {"every bank read", {{energy(0x30, 0x39), diagnostics, Bank(kBankLightSourceDiagnostics, BankPresence::kPresent, {{kOpenCircuit, 1}})}},
       {L"12.345 kWh", L"2 h", L"thermal derating, open circuit"}},
      {"whole kilowatt-hours, no flag set", {{energy(0x03, 0xE8), Bank(kBankGearDiagnostics)}}, {L"1 kWh", L"0 h", L"none"}},
      {"a byte of the energy lost", {{energy(0x30, lost), diagnostics}}, {L"not read", L"2 h", L"thermal derating"}},
      {"a flag lost", {{Bank(kBankGearDiagnostics, BankPresence::kPresent, {{kThermalDerating, lost}})}},
       {L"", L"0 h", L"not read"}},
      {"diagnostics not read", {{Bank(kBankActiveEnergy, BankPresence::kAbsent), Bank(kBankGearDiagnostics, BankPresence::kNotRead)}},
       {L"", L"not read", L"not read"}},
      {"no D4i bank", {{Bank(kBankActiveEnergy, BankPresence::kAbsent), Bank(kBankGearDiagnostics, BankPresence::kAbsent),
                        Bank(kBankLightSourceDiagnostics, BankPresence::kAbsent)}},
       {L"", L"", L""}},
  };
  for (const Case& one : cases) {
    GearRow row = RowFor(GearKnown::kDetails, 3);
    row.luminaire = one.data;
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between the macro's arguments.
    EXPECT_EQ((std::vector<std::wstring>{CellText(row, GearColumn::kEnergy), CellText(row, GearColumn::kOperatingHours),
                                         CellText(row, GearColumn::kFailureConditions)}),
              one.cells)
        << one.what;
  }
  EXPECT_EQ(CellText(RowFor(GearKnown::kDetails, 3), GearColumn::kEnergy), L"") << "luminaire data never read";
}

TEST(LuminaireLines, FieldsInWordsWithTheirUnitsAndWholeBanksNotThereOrNotRead) {
  MemoryBankResult notRead = Bank(kBankLuminaireMaintenance, BankPresence::kNotRead);
  // `Bank` sets no reason, so the test adds the one that the line's "(no answer)" comes from.
  notRead.whyNotRead = kUnreadNoAnswer;
  constexpr std::uint8_t kInputPowerLowByte = 0x16;  // bank 1: nominal input power, two bytes
  // One bank of each presence. Only the low byte of the input power is set; the high one stays 0,
  // so the two together read 42.
  const LuminaireData data{{Bank(kBankLuminaire, BankPresence::kPresent, {{kInputPowerLowByte, 42}}),
                            Bank(kBankApparentEnergy, BankPresence::kAbsent), notRead}};
  const std::vector<LuminaireLine> lines = LuminaireLines(data);
  std::map<std::wstring, const LuminaireLine*> byField;
  // A line about a whole bank has no field name and is filed under the bank's name instead. The
  // map points into `lines`, which must stay unchanged while the map is used.
  for (const LuminaireLine& line : lines) byField[line.fieldName.empty() ? line.bankName : line.fieldName] = &line;
  // Checked before the lookups, because `operator[]` would insert a null pointer for a missing
  // name and the next line would follow it. The same goes for the two bank names below.
  ASSERT_TRUE(byField.count(L"nominal input power"));
  EXPECT_EQ(byField[L"nominal input power"]->value, L"42");
  EXPECT_EQ(byField[L"nominal input power"]->unit, L"W");
  EXPECT_TRUE(byField[L"nominal input power"]->writable);
  ASSERT_TRUE(byField.count(L"203 apparent energy"));
  EXPECT_EQ(byField[L"203 apparent energy"]->value, L"not present");
  ASSERT_TRUE(byField.count(L"207 luminaire maintenance"));
  EXPECT_EQ(byField[L"207 luminaire maintenance"]->value, L"not read (no answer)");
  const std::string csv = LuminaireCsv(lines);
  // Searching backwards from position 0 can only match at the very start, so this tests for the
  // header as a prefix.
  EXPECT_EQ(csv.rfind("Bank,Field,Value,Unit\r\n", 0), 0u);
  EXPECT_NE(csv.find("\r\n1 luminaire data,nominal input power,42,W\r\n"), std::string::npos) << csv;
  // A whole-bank line keeps its four columns: the field and the unit are empty, and the value
  // column carries the state.
  EXPECT_NE(csv.find("\r\n203 apparent energy,,not present,\r\n"), std::string::npos) << csv;
}

TEST(ColourPicker, SrgbToChromaticityAndTheGamutItIsClippedTo) {
  constexpr double kClose = 0.0005;
  // sRGB's white is D65; pure black has no chromaticity.
  const auto white = ChromaticityOfSrgb(255, 255, 255);
  ASSERT_TRUE(white);
  EXPECT_NEAR(white->x, 0.3127, kClose);
  EXPECT_NEAR(white->y, 0.3290, kClose);
  EXPECT_FALSE(ChromaticityOfSrgb(0, 0, 0));
  // The way back must give exactly 255 in all three channels, although the chromaticity in between
  // is a rounded floating-point pair.
  EXPECT_EQ(SrgbOfChromaticity(*white), (std::array<std::uint8_t, 3>{255, 255, 255}));

  // Four primaries, one inside the others' triangle: the gamut is the triangle.
  const Reading<std::uint16_t> unknownToGear = Reading<std::uint16_t>::NotSet();
  // The first two numbers are x and y in units of 1/65536, so 20000, 20000 is about (0.305,
  // 0.305). Two primaries leave the third value unknown, and the gamut still counts as known: its
  // corners need only the coordinates.
  const std::vector<Primary> primaries = {{45000, 20000, 800}, {19000, 46000, 1600}, {10000, 5000, unknownToGear},
                                          {20000, 20000, unknownToGear}};
  ASSERT_TRUE(GamutFromPrimaries(primaries));
  const std::vector<Chromaticity> triangle = ColourGamut(primaries);
  EXPECT_EQ(triangle.size(), 3u);
  const Chromaticity inside{0.3, 0.3};
  // Compared exactly: a point inside comes back untouched, not merely close.
  EXPECT_EQ(ClipToGamut(inside, triangle), inside);
  // Beyond an edge: to its nearest point on the edge (the first two primaries' edge is x + y = 65000/65536).
  const Chromaticity clipped = ClipToGamut({0.6, 0.6}, triangle);
  // The nearest point on x + y = 0.9918 to (0.6, 0.6) lies straight down the diagonal, so both
  // coordinates are half of that sum, about 0.4959.
  EXPECT_NEAR(clipped.x, 65000.0 / 65536 / 2, kClose);
  EXPECT_NEAR(clipped.y, 65000.0 / 65536 / 2, kClose);
  EXPECT_EQ(ClipToGamut(clipped, triangle).x, clipped.x) << "a clipped point stays put";

  // Primaries unknown (MASK, or fewer than three): the spectrum locus, which holds every sRGB colour.
  const std::vector<Primary> unknown = {{unknownToGear, unknownToGear, unknownToGear}, {19000, 46000, 1600},
                                        {10000, 5000, 0}};
  EXPECT_FALSE(GamutFromPrimaries(unknown));
  const std::vector<Chromaticity> locus = ColourGamut(unknown);
  // Red, green and blue are the corners of the sRGB triangle, and its other colours are mixtures
  // of them, so these three are the points most likely to fall outside.
  for (const auto& rgb : {std::array<std::uint8_t, 3>{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}) {
    const Chromaticity point = *ChromaticityOfSrgb(rgb[0], rgb[1], rgb[2]);
    EXPECT_EQ(ClipToGamut(point, locus), point);
  }
  // Here x + y is 1.6, and no chromaticity of real light has a sum above 1, so the locus has to
  // move this point.
  EXPECT_NE(ClipToGamut({0.8, 0.8}, locus), (Chromaticity{0.8, 0.8}));
}

}  // namespace
}  // namespace quendal
