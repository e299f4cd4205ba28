// The interface chip: registers, the status byte through a transfer, and
// frames written while the bus is busy.
#include <gtest/gtest.h>

#include <vector>

#include "interface_chip.h"

namespace brenlink {
namespace {

constexpr Microseconds kMs = kMicrosecondsPerMillisecond;

std::vector<ControlGear> GearAt(std::vector<int> shortAddresses) {
  std::vector<ControlGear> gear;
  for (int address : shortAddresses) {
    GearSettings settings;
    settings.shortAddress = static_cast<std::uint8_t>(address);
    settings.actualLevel = static_cast<std::uint8_t>(100 + address);
    gear.emplace_back(settings);
  }
  return gear;
}

unsigned WriteFrame(InterfaceChip& chip, std::uint8_t address, std::uint8_t data, Microseconds now) {
  const std::uint8_t bytes[] = {kChipFrameRegister, address, data};
  return chip.Write(bytes, 3, now);
}

struct Moment {
  Microseconds at;
  std::uint8_t status;
};

struct TimelineCase {
  const char* name;
  std::vector<int> gear;
  std::uint8_t queryAddressByte;
  std::vector<Moment> moments;
};

class ChipTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ChipTimeline, StatusFollowsTheTransfer) {
  InterfaceChip chip(0x20, GearAt(GetParam().gear), nullptr, "chip");
  EXPECT_EQ(chip.Status(0), 0) << "before any frame";
  ASSERT_EQ(WriteFrame(chip, GetParam().queryAddressByte, 0xA0, 0), 3u);
  for (const Moment& moment : GetParam().moments) {
    EXPECT_EQ(chip.Status(moment.at), moment.status) << "at " << moment.at << " us";
  }
}

// Forward frame 0 to 16.6 ms; an answer starts 7 ms later (23.6) and lasts
// 9.2 ms (32.8); without one the window closes at 29.0 ms.
INSTANTIATE_TEST_SUITE_P(
    Transfers, ChipTimeline,
    ::testing::Values(
        TimelineCase{"OneAnswer",
                     {1, 2},
                     0x03,
                     {{0, 0x40}, {16599, 0x40}, {16600, 0x04}, {23600, 0x10}, {32799, 0x10}, {32800, 0x03}}},
        TimelineCase{"NoAnswer", {1, 2}, 0x0B, {{5 * kMs, 0x40}, {20 * kMs, 0x04}, {28999, 0x04}, {29000, 0x82}}},
        TimelineCase{"TwoAnswersCollide", {1, 1}, 0x03, {{25 * kMs, 0x10}, {32800, 0x8A}}}),
    [](const auto& info) { return info.param.name; });

TEST(Chip, AnswerRegisterHoldsTheAnswerAndReadingClearsTheReadyBit) {
  InterfaceChip chip(0x20, GearAt({1}), nullptr, "chip");
  WriteFrame(chip, 0x03, 0xA0, 0);
  const std::uint8_t select[] = {kChipFrameRegister};
  EXPECT_EQ(chip.Write(select, 1, 40 * kMs), 1u);
  std::uint8_t answer = 0;
  chip.Read(&answer, 1, 40 * kMs);
  EXPECT_EQ(answer, 101);
  EXPECT_EQ(chip.Status(40 * kMs), kChipTransferOver);
  // A read of two bytes from register 0 fetches the status, then the answer.
  const std::uint8_t selectStatus[] = {kChipStatusRegister};
  chip.Write(selectStatus, 1, 40 * kMs);
  std::uint8_t both[2] = {};
  chip.Read(both, 2, 40 * kMs);
  EXPECT_EQ(both[0], kChipTransferOver);
  EXPECT_EQ(both[1], 101);
}

TEST(Chip, AcknowledgesByRegister) {
  InterfaceChip chip(0x20, {}, nullptr, "chip");
  const std::uint8_t unknownRegister[] = {2};
  EXPECT_EQ(chip.Write(unknownRegister, 1, 0), 0u);
  const std::uint8_t dataToStatus[] = {kChipStatusRegister, 1, 2};
  EXPECT_EQ(chip.Write(dataToStatus, 3, 0), 1u);
  const std::uint8_t threeDataBytes[] = {kChipFrameRegister, 0xFF, 0x05, 0x00};
  EXPECT_EQ(chip.Write(threeDataBytes, 4, 0), 3u);
  EXPECT_EQ(chip.Status(0), kChipForward);
}

TEST(Chip, FrameWrittenWhileBusyWaitsThenARefusal) {
  std::vector<ControlGear> gear = GearAt({1});
  InterfaceChip chip(0x20, std::move(gear), nullptr, "chip");
  EXPECT_EQ(WriteFrame(chip, 0x02, 200, 0), 3u);            // short 1 to 200
  EXPECT_EQ(WriteFrame(chip, 0x03, 0xA0, 1 * kMs), 3u);     // query waits
  EXPECT_EQ(chip.Status(5 * kMs), kChipForward | kChipFrameWaiting);
  EXPECT_EQ(WriteFrame(chip, 0x02, 50, 6 * kMs), 1u);       // buffer full: data not acknowledged
  EXPECT_EQ(chip.Status(20 * kMs), kChipListening | kChipFrameWaiting);
  // The command's window closes at 29.0 ms; the query starts after the
  // settling time (13.5 ms from the end of the command's forward frame), and
  // the command's "no answer" is never shown.
  EXPECT_EQ(chip.Status(29 * kMs), kChipForward);
  const Microseconds queryStart = kForwardFrameDuration + kSettlingAfterForward;
  EXPECT_EQ(chip.Status(queryStart + kForwardFrameDuration + kGearAnswerDelay + kBackwardFrameDuration - 1),
            kChipReceiving);
  EXPECT_EQ(chip.Status(queryStart + kForwardFrameDuration + kGearAnswerDelay + kBackwardFrameDuration),
            kChipTransferOver | kChipAnswerReady);
  EXPECT_EQ(chip.GearActualLevel(1, 100 * kMs), 200);  // the refused frame never went out
  EXPECT_EQ(chip.GearActualLevel(7, 100 * kMs), -1);
}

}  // namespace
}  // namespace brenlink
