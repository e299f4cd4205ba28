// The commissioning work's frame transactions, on the virtual installation:
// a send-twice pair is waited out to its second frame, and a chip that never
// ends its transfer fails the frame within the time limit; and the kinds the
// tally counts frames by.
#include <gtest/gtest.h>

#include "brenlink_sim.h"
#include "chip.h"
#include "commissioning_frames.h"
#include "frame_transaction.h"
#include "i2c.h"
#include "installation_fixture.h"

namespace quendal::testing {
namespace {

constexpr std::uint8_t kStatusTransferOver = 0x02;
constexpr std::uint8_t kStatusFrameWaiting = 0x20;
constexpr std::uint8_t kStatusForward = 0x40;
constexpr unsigned kGroup = 3;

using FrameTransaction = InstallationTest;

// Both frames of the pair are on the bus and over when SendFrameTwice
// returns: nothing waits in the chip, the next frame goes out at once, and
// the gear took the configuration command.
TEST_F(FrameTransaction, ASendTwicePairIsWaitedOutToItsSecondFrame) {
  Install({GearAt(1)});
  BusTally tally;
  const FrameResult pair =
      SendFrameTwice(bus_, MakeShortCommandFrame(1, static_cast<std::uint8_t>(kCommandAddToGroup + kGroup)), &tally);
  EXPECT_EQ(pair.outcome, FrameOutcome::kNoAnswer);
  std::uint8_t status = 0;
  ASSERT_EQ(ReadRegister(bus_.bridge, bus_.chip, kChipStatusRegister, status), kLinkOk);
  EXPECT_TRUE(status & kStatusTransferOver) << int{status};
  EXPECT_FALSE(status & (kStatusFrameWaiting | kStatusForward)) << int{status};
  const FrameResult groups = SendFrame(bus_, MakeQueryFrame(1, kQueryGroups0To7), &tally);
  ASSERT_EQ(groups.outcome, FrameOutcome::kAnswer);
  EXPECT_EQ(groups.answer, 1u << kGroup);
  EXPECT_EQ(Gear()[0].groups, 1u << kGroup);
  EXPECT_EQ(tally.frames, 3u);
  EXPECT_EQ(tally.Of(FrameKind::kOther), 2u);
  EXPECT_EQ(tally.Of(FrameKind::kQuery), 1u);
}

// Queries are told from commands and from special commands, whose first
// bytes look like command addresses with the selector bit set.
TEST(FrameKinds, EachFrameIsCountedByWhatItDoes) {
  const struct {
    DaliFrame frame;
    FrameKind kind;
  } cases[] = {
      {MakeSpecialFrame(kSpecialCompare), FrameKind::kCompare},
      {MakeSpecialFrame(kSpecialSearchAddressH, 0x12), FrameKind::kSearchAddressH},
      {MakeSpecialFrame(kSpecialSearchAddressM, 0x34), FrameKind::kSearchAddressM},
      {MakeSpecialFrame(kSpecialSearchAddressL, 0x56), FrameKind::kSearchAddressL},
      {MakeSpecialFrame(kSpecialProgramShortAddress, ShortAddressArgument(5)), FrameKind::kProgramShortAddress},
      {MakeSpecialFrame(kSpecialVerifyShortAddress, ShortAddressArgument(5)), FrameKind::kVerifyShortAddress},
      {MakeSpecialFrame(kSpecialWithdraw), FrameKind::kWithdraw},
      {MakeSpecialFrame(kSpecialQueryShortAddress), FrameKind::kQuery},
      {MakeQueryFrame(5, kQueryRandomAddressH), FrameKind::kQuery},
      {MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryMissingShortAddress), FrameKind::kQuery},
      {MakeSpecialFrame(kSpecialInitialise, kInitialiseGearWithoutShortAddress), FrameKind::kOther},
      {MakeSpecialFrame(kSpecialRandomise), FrameKind::kOther},
      {MakeSpecialFrame(kSpecialTerminate), FrameKind::kOther},
      {MakeSpecialFrame(kSpecialDtr0, 0xFE), FrameKind::kOther},
      {MakeSpecialFrame(kSpecialDtr1, 0xFE), FrameKind::kOther},
      {MakeBroadcastCommandFrame(kCommandSetShortAddress), FrameKind::kOther},
      {MakeShortCommandFrame(5, kCommandRecallMaxLevel), FrameKind::kOther},
      {DaliFrame{0x0A, 0xFE}, FrameKind::kOther},  // a direct level to short address 5
  };
  for (const auto& one : cases) {
    EXPECT_EQ(KindOfFrame(one.frame), one.kind) << std::hex << int{one.frame.address} << " " << int{one.frame.data};
  }
}

// A chip stuck busy: the frame fails as a transfer that never ended, after
// the time limit and not much later, and counts no frame.
TEST_F(FrameTransaction, AChipStuckBusyFailsTheFrameAfterTheTimeLimit) {
  Install({GearAt(1)}, R"("faults": {"busyForever": true})");
  BusTally tally;
  const unsigned long long start = brenlink::ClockMicroseconds();
  const FrameResult result = SendFrame(bus_, MakeQueryFrame(1, kQueryControlGearPresent), &tally);
  const unsigned long long waited = (brenlink::ClockMicroseconds() - start) / 1000;
  EXPECT_EQ(result.outcome, FrameOutcome::kTransferFailed);
  EXPECT_EQ(result.status, kLinkTransferNeverEnded);
  EXPECT_GE(waited, kTransferTimeLimit);
  EXPECT_LT(waited, 2 * kTransferTimeLimit);
  EXPECT_EQ(tally.frames, 0u);
  const FrameResult pair = SendFrameTwice(bus_, MakeBroadcastCommandFrame(kCommandReset), &tally);
  EXPECT_EQ(pair.status, kLinkTransferNeverEnded);
}

}  // namespace
}  // namespace quendal::testing
