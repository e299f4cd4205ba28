// Settings and identity on the virtual installation: what the gear take,
// clip and refuse is told as such; what they hold already is not written;
// bank 0 of either edition gives who the gear is.
#include <gtest/gtest.h>

#include "gear_settings.h"
#include "installation_fixture.h"
#include "memory_bank.h"

namespace quendal::testing {
namespace {

using GearSettingsWork = InstallationTest;

// One row of the table further down: asked is written to the setting named by key, outcome is what
// the write must report, and holds is the value a fresh read must give.
struct WriteCase {
  const char* name;
  SettingKey key;
  std::uint8_t asked;
  SettingOutcome outcome;
  std::uint8_t holds;  // read afterwards
};

class SettingWrite : public InstallationTest, public ::testing::WithParamInterface<WriteCase> {};

// Gear 0 holds limits that make clipping visible and gear 1 is of the first edition. Each case
// asks for a single setting, so the result carries a single change to judge.
TEST_P(SettingWrite, IsToldAsTheGearTookIt) {
  const WriteCase& c = GetParam();
  // Physical minimum 20, minimum 30, maximum 240; a first-edition gear at 1.
  Install({GearAt(0, R"("physicalMinLevel": 20, "minLevel": 30, "maxLevel": 240, "level": 100)"),
           GearAt(1, R"("version": 1)")});
  GearSettingsWanted wanted;
  SettingOf(wanted, c.key) = c.asked;
  // The case that expects a refused extended fade time goes to the first-edition gear at 1; the
  // rest go to gear 0. The same setting is therefore tried on both, written on one and refused on
  // the other. A refused case for another setting would still go to gear 0.
  const std::uint8_t address = c.key.kind == SettingKind::kExtendedFadeTime && c.outcome == SettingOutcome::kRefused ? 1 : 0;
  const SettingsWriteResult result = WriteGearSettings(bus_, address, wanted);
  // Must stop the test here when it fails, since the next line indexes the first change.
  ASSERT_EQ(result.changes.size(), 1u);
  EXPECT_EQ(result.changes[0].outcome, c.outcome) << DescribeSettingChange(result.changes[0]);
  // A clipped or refused value ends the work as kUnverified. A value the gear holds already counts
  // as done, just like one that was written.
  const bool clean = c.outcome == SettingOutcome::kWritten || c.outcome == SettingOutcome::kUnchanged;
  EXPECT_EQ(result.end, clean ? WorkEnd::kDone : WorkEnd::kUnverified) << result.message;
  if (c.outcome == SettingOutcome::kUnchanged) {
    EXPECT_EQ(result.writingFrames, 0u);
  }
  const SettingsReadResult read = ReadGearSettings(bus_, address);
  // On the first-edition gear the setting must come back with no known value at all, so the 0 in
  // that row's holds is not compared. In the other cases the second read must give holds: 5 asked
  // as minimum reads back as 20.
  EXPECT_EQ(SettingOf(read.values, c.key).Known(), c.outcome == SettingOutcome::kRefused && address == 1
                                               ? std::nullopt
                                               : std::optional<std::uint8_t>(c.holds));
}

// Gear 0 explains the clipped values. A minimum of 5 lands on the physical minimum 20, and a
// maximum of 10 lands on the minimum level 30, not on 20. MaxAlreadyHeld asks for the 240 the gear
// was installed with, so nothing is to be written. The name becomes part of the test's name, so it
// must be unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingWrite,
    ::testing::Values(WriteCase{"MaxWritten", {SettingKind::kMaxLevel}, 200, SettingOutcome::kWritten, 200},
                      WriteCase{"MaxAlreadyHeld", {SettingKind::kMaxLevel}, 240, SettingOutcome::kUnchanged, 240},
                      WriteCase{"MinBelowPhysicalClipped", {SettingKind::kMinLevel}, 5, SettingOutcome::kClipped, 20},
                      WriteCase{"MaxBelowMinClipped", {SettingKind::kMaxLevel}, 10, SettingOutcome::kClipped, 30},
                      WriteCase{"FadeRateZeroClipped", {SettingKind::kFadeRate}, 0, SettingOutcome::kClipped, 1},
                      WriteCase{"Scene", {SettingKind::kScene, 9}, 77, SettingOutcome::kWritten, 77},
                      // MASK: the level before power went, or no change; never a scene's removal.
                      WriteCase{"PowerOnMask", {SettingKind::kPowerOnLevel}, 255, SettingOutcome::kWritten, 255},
                      WriteCase{"FailureMask", {SettingKind::kSystemFailureLevel}, 255, SettingOutcome::kWritten, 255},
                      WriteCase{"ExtendedFadeTime", {SettingKind::kExtendedFadeTime}, 0x21, SettingOutcome::kWritten, 0x21},
                      WriteCase{"ExtendedFadeTimeOnAFirstEditionGear", {SettingKind::kExtendedFadeTime}, 0x21,
                                SettingOutcome::kRefused, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GearSettingsWork, ReadingGivesEverySettingAndNoGearIsARefusal) {
  Install({GearAt(3, R"("physicalMinLevel": 20, "fadeTime": 4, "fadeRate": 9, "powerOnLevel": 255, "scenes": {"2": 80})")});
  const SettingsReadResult read = ReadGearSettings(bus_, 3);
  ASSERT_EQ(read.end, WorkEnd::kDone) << read.message;
  EXPECT_EQ(read.physicalMinimum, 20);
  // No minimum level was installed; the gear is expected to start at its physical minimum of 20.
  EXPECT_EQ(read.values.minLevel, 20);
  EXPECT_EQ(read.values.fadeTime, 4);
  EXPECT_EQ(read.values.fadeRate, 9);
  EXPECT_EQ(read.values.powerOnLevel, 255);
  EXPECT_EQ(read.values.scenes[2], 80);
  // Scene 3 was not installed. It must read as not set, which is an answer in its own right and
  // not a level.
  EXPECT_TRUE(read.values.scenes[3].IsNotSet());
  EXPECT_EQ(read.values.extendedFadeTime, 0);

  const SettingsReadResult none = ReadGearSettings(bus_, 4);
  EXPECT_EQ(none.end, WorkEnd::kRefused);
  EXPECT_EQ(none.message, L"no gear answers at short address 4");
  // A real wish is given, so the refusal comes from the empty address and not from there being
  // nothing to write.
  GearSettingsWanted wanted;
  wanted.maxLevel = 100;
  EXPECT_EQ(WriteGearSettings(bus_, 4, wanted).end, WorkEnd::kRefused);
}

TEST_F(GearSettingsWork, IdentityOfBothEditions) {
  // The first number is 0x0123456789ABCDEF: it needs all 8 bytes and no two bytes are alike, so a
  // wrong length or byte order shows. The first-edition number, 0xDEADBEEF, fills 4 bytes.
  Install({GearAt(0, R"("identity": {"gtin": 4012345000017, "identificationNumber": 81985529216486895,
                                     "firmwareVersion": [2, 1], "hardwareVersion": [3, 0]})"),
           GearAt(1, R"("version": 1, "identity": {"gtin": 4012345000024, "identificationNumber": 3735928559,
                                                  "firmwareVersion": [1, 4]})")});
  const IdentityResult second = ReadGearIdentity(bus_, 0);
  ASSERT_EQ(second.end, WorkEnd::kDone) << second.message;
  ASSERT_TRUE(second.identity.HasValue());
  EXPECT_EQ(second.identity.value().edition, StandardEdition::kSecond);
  EXPECT_EQ(second.identity.value().lastLocation, 0x1A);
  EXPECT_EQ(second.identity.value().gtin, 4012345000017ull);
  EXPECT_EQ(second.identity.value().identificationNumber, 81985529216486895ull);
  EXPECT_EQ(second.identity.value().firmware, (PartVersion{2, 1}));
  EXPECT_EQ(second.identity.value().hardware, (PartVersion{3, 0}));
  EXPECT_EQ(second.identity.value().partVersions[1], 8);

  const IdentityResult first = ReadGearIdentity(bus_, 1);
  ASSERT_EQ(first.end, WorkEnd::kDone) << first.message;
  ASSERT_TRUE(first.identity.HasValue());
  EXPECT_EQ(first.identity.value().edition, StandardEdition::kFirst);
  EXPECT_EQ(first.identity.value().gtin, 4012345000024ull);
  EXPECT_EQ(first.identity.value().identificationNumber, 3735928559ull);
  // The first-edition gear was installed without a hardware version, so none may be reported, not
  // even 0.0.
  EXPECT_EQ(first.identity.value().hardware, std::nullopt);
  // Read as if it were of the second edition, the 4-byte number would run
  // into bytes that are not part of it.
  EXPECT_EQ(DescribeEdition(first.identity.value().edition), L"first edition (2009)");
}

// Bank 0 that stops answering part way is not read, with why; what came
// before is kept apart from an identity read in full.
TEST_F(GearSettingsWork, AnIdentityThatStopsAnsweringPartWayIsNotRead) {
  Install({GearAt(0, R"("identity": {"gtin": 4012345000017, "identificationNumber": 81985529216486895})")});
  unsigned answered = 0;
  // The count goes up on memory reads alone, because && skips the increment for other queries. The
  // first kBank0Firmware reads are answered and those after them are lost.
  LoseAnswers([&](std::uint8_t, std::uint8_t data) { return data == kQueryReadMemoryLocation && ++answered > kBank0Firmware; });
  const IdentityResult read = ReadGearIdentity(bus_, 0);
  // The filter refers to the local counter, so it is replaced before the counter goes out of
  // scope.
  LoseAnswers({});
  EXPECT_TRUE(read.version.HasValue());
  EXPECT_TRUE(read.identity.IsNotRead());
  EXPECT_EQ(read.identity.why(), kUnreadNoAnswer);
  EXPECT_EQ(read.stoppedAt, kBank0Firmware);
  ASSERT_TRUE(read.AsFarAsRead());
  // The GTIN lies before the firmware version and is kept. The identification number lies after
  // the stop, so it stays empty although the gear has one.
  EXPECT_EQ(read.AsFarAsRead()->gtin, 4012345000017ull);
  EXPECT_EQ(read.AsFarAsRead()->identificationNumber, std::nullopt);
}

}  // namespace
}  // namespace quendal::testing
