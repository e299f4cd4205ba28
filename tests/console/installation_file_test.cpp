// What the Installation window's file commands put into the gear list and
// the file, on every platform: a comparison notes only the console's line
// and lists the gear the file has that did not answer, a save keeps the
// labels typed on that line, a confirmed restore writes only what its dry
// run found to differ and tells every gear of the plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallationFile.h"
#include "InstallationText.h"

namespace quendal {
namespace {

const std::wstring kOurLine = L"line A";
const std::wstring kOtherLine = L"line B";
const std::string kSerial = "BR-0001";
constexpr std::uint8_t kChip = 0x10;

InstalledGear Gear(std::uint8_t shortAddress, std::uint8_t maxLevel, std::string label = {}) {
  InstalledGear gear;
  gear.shortAddress = shortAddress;
  gear.settings.maxLevel = maxLevel;
  gear.label = std::move(label);
  return gear;
}

InstalledBus Bus(std::vector<InstalledGear> gear) {
  InstalledBus bus;
  bus.bridge = kSerial;
  bus.chip = kChip;
  bus.gear = std::move(gear);
  return bus;
}

GearRow Row(const std::wstring& line, std::uint8_t shortAddress, std::wstring label = {}) {
  GearRow row = LineRow(GearKnown::kPresent, shortAddress, line);
  row.label = std::move(label);
  return row;
}

TEST(InstallationFileCommands, AComparisonNotesTheConsolesLineOnlyAndListsTheGearThatDidNotAnswer) {
  // Gear 0 as the file has it, gear 1 with another maximum level, gear 2 gone;
  // the other line's gear 0 at the same address is none of the file's business.
  const InstalledBus file = Bus({Gear(0, 254, "door"), Gear(1, 254, "hall"), Gear(2, 254, "stairs")});
  BusReadResult read;
  read.bus = Bus({Gear(0, 254), Gear(1, 200)});
  std::vector<GearRow> rows = {Row(kOurLine, 0), Row(kOtherLine, 0, L"other")};
  rows[1].fileNote = L"left alone";

  NoteComparison(rows, kOurLine, file, read);

  const GearRow* same = FindRow(rows, kOurLine, 0);
  const GearRow* changed = FindRow(rows, kOurLine, 1);
  const GearRow* missing = FindRow(rows, kOurLine, 2);
  ASSERT_TRUE(same && changed && missing);
  EXPECT_EQ(same->fileNote, L"same as the file");
  EXPECT_EQ(same->label, L"door") << "a row without a label takes the file's";
  EXPECT_NE(changed->fileNote.find(L"200"), std::wstring::npos) << std::string(changed->fileNote.begin(), changed->fileNote.end());
  EXPECT_EQ(missing->known, GearKnown::kMissing);
  EXPECT_EQ(missing->label, L"stairs");
  EXPECT_NE(missing->fileNote, L"same as the file");
  const GearRow* other = FindRow(rows, kOtherLine, 0);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->fileNote, L"left alone");
  EXPECT_EQ(other->label, L"other");

  // A later whole read drops the missing row again: only what answers is listed.
  TakeBusRead(rows, kOurLine, read.bus, nullptr);
  EXPECT_EQ(FindRow(rows, kOurLine, 2), nullptr);
  EXPECT_NE(FindRow(rows, kOtherLine, 0), nullptr);
}

TEST(InstallationFileCommands, ASaveKeepsTheLabelsTypedOnTheConsolesLineOverTheFiles) {
  InstallationFile file;
  file.buses.push_back(Bus({Gear(0, 254, "old"), Gear(1, 254, "kept")}));
  const InstalledBus read = Bus({Gear(0, 254), Gear(1, 254), Gear(2, 254)});
  // A label typed on another line at the same address is not this bus's.
  const std::vector<GearRow> rows = {Row(kOurLine, 0, L"typed \u00e9"), Row(kOtherLine, 2, L"elsewhere")};

  const InstalledBus* saved = KeepBusRead(file, read, rows, kOurLine, kSerial, kChip);

  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->gear.size(), 3u);
  EXPECT_EQ(saved->gear[0].label, "typed \xc3\xa9");
  EXPECT_EQ(saved->gear[2].label, "");
  EXPECT_EQ(SavedSummary(L"x.json", *saved, BusReadResult{}), L"Saved 3 gear to x.json");
}

TEST(InstallationFileCommands, AConfirmedRestoreWritesOnlyWhatDiffersAndTellsEveryGearOfThePlan) {
  InstalledGear stored = Gear(0, 200);
  stored.settings.minLevel = 10;
  stored.groups = 0x0003;
  const InstalledBus file = Bus({stored, Gear(1, 254)});
  RestoreResult plan;
  GearRestore differs;
  differs.shortAddress = 0;
  differs.outcome = GearRestoreOutcome::kWouldChange;
  SettingChange maxLevel;
  maxLevel.key = SettingKey{SettingKind::kMaxLevel};
  maxLevel.asked = 200;
  differs.changes.push_back(maxLevel);
  GearRestore same;
  same.shortAddress = 1;
  same.outcome = GearRestoreOutcome::kUnchanged;
  plan.gear = {differs, same};
  ASSERT_TRUE(RestoreWrites(plan));

  const InstalledBus changes = OnlyWhatDiffers(file, plan);
  ASSERT_EQ(changes.gear.size(), 1u);
  EXPECT_EQ(changes.gear[0].shortAddress, 0);
  EXPECT_EQ(changes.gear[0].settings.maxLevel, 200);
  EXPECT_TRUE(changes.gear[0].settings.minLevel.NotAsked()) << "a value that did not differ is left alone";
  EXPECT_TRUE(changes.gear[0].groups.NotAsked()) << "groups that did not differ are left alone";

  // The work stopped before gear 0: it is told as not done, gear 1 as the dry run found it.
  RestoreResult stopped;
  stopped.end = WorkEnd::kCancelled;
  const RestoreResult told = EveryGear(plan, stopped);
  ASSERT_EQ(told.gear.size(), 2u);
  EXPECT_EQ(told.end, WorkEnd::kCancelled);
  EXPECT_EQ(told.gear[0].outcome, GearRestoreOutcome::kNotDone);
  EXPECT_EQ(told.gear[1].outcome, GearRestoreOutcome::kUnchanged);
  RestoreResult written;
  GearRestore restored = differs;
  restored.outcome = GearRestoreOutcome::kRestored;
  written.gear = {restored};
  EXPECT_EQ(EveryGear(plan, written).gear[0].outcome, GearRestoreOutcome::kRestored);

  plan.gear = {same};
  EXPECT_FALSE(RestoreWrites(plan));
}

TEST(InstallationFileCommands, AReplaceTellsWhatItDidForEveryEnding) {
  ReplaceResult refused;
  refused.end = WorkEnd::kRefused;
  refused.message = L"no gear is missing";
  EXPECT_EQ(ReplacedSummary(3, refused), L"Gear 3 not replaced: " + FailureText(refused));

  ReplaceResult done;
  done.randomAddress = 0x123456;
  done.restored.outcome = GearRestoreOutcome::kRestored;
  EXPECT_EQ(ReplacedSummary(3, done).rfind(L"The new gear took short address 3 of the failed one; ", 0), 0u);

  ReplaceResult cancelled;
  cancelled.end = WorkEnd::kCancelled;
  EXPECT_EQ(ReplacedSummary(3, cancelled), FailureText(cancelled) + L" Replacing gear 3: nothing written");

  std::vector<GearRow> rows;
  NoteReplaced(rows, kOurLine, Bus({Gear(3, 254, "lobby")}), 3, cancelled);
  EXPECT_TRUE(rows.empty()) << "no new gear addressed: no row";
  NoteReplaced(rows, kOurLine, Bus({Gear(3, 254, "lobby")}), 3, done);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].known, GearKnown::kNewlyAddressed);
  EXPECT_EQ(rows[0].label, L"lobby");
  EXPECT_EQ(rows[0].fileNote.rfind(L"replaced; ", 0), 0u);
}

TEST(InstallationFileCommands, AFileWithoutOurBusNamesTheBusesItHolds) {
  InstallationFile file;
  EXPECT_EQ(NoBusOfOursText(L"x.json", file),
            L"x.json holds no bus of this bridge and chip (it holds: none). Nothing was sent.");
  file.buses = {Bus({}), Bus({})};
  file.buses[1].chip = 0x11;
  EXPECT_EQ(NoBusOfOursText(L"x.json", file),
            L"x.json holds no bus of this bridge and chip (it holds: BR-0001 chip 0x10, BR-0001 chip 0x11). Nothing "
            L"was sent.");
}

}  // namespace
}  // namespace quendal
