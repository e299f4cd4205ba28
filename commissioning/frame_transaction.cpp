#include "frame_transaction.h"

#include "chip.h"
#include "commissioning_frames.h"
#include "i2c.h"
#include "pause.h"

namespace quendal {

namespace {

// The chip's status bits that tell how a transfer ended. The console's wait
// reads only some of them; commissioning needs each.
inline constexpr std::uint8_t kChipAnswerReady = 0x01;
inline constexpr std::uint8_t kChipTransferOver = 0x02;
inline constexpr std::uint8_t kChipFramingError = 0x08;
inline constexpr std::uint8_t kChipFrameWaiting = 0x20;
inline constexpr std::uint8_t kChipNoAnswer = 0x80;

FrameResult Failed(LinkStatus status) { return {FrameOutcome::kTransferFailed, 0, status}; }

LinkStatus Inner(LinkStatus status) { return static_cast<LinkStatus>(status | kLinkInnerStep); }

void Wait(unsigned milliseconds, BusTally* tally) {
  Pause(milliseconds);
  if (tally) tally->waitedMilliseconds += milliseconds;
}

void Count(const FrameResult& result, DaliFrame frame, unsigned frames, BusTally* tally) {
  if (!tally || result.outcome == FrameOutcome::kTransferFailed) return;
  tally->frames += frames;
  if (frame.address == kSpecialCompare) tally->compares += frames;
  tally->byKind[static_cast<std::size_t>(KindOfFrame(frame))] += frames;
  if (result.outcome == FrameOutcome::kAnswer) ++tally->answered;
  if (result.outcome == FrameOutcome::kCollided) ++tally->collided;
}

LinkStatus WriteFrame(const DaliBusAddress& bus, DaliFrame frame) {
  return WriteRegister(bus.bridge, bus.chip, kChipFrameRegister, frame.address, frame.data);
}

// Polls until the chip shows the end of the last frame written (no frame
// waiting behind it). The status register is selected once; each poll then
// reads two bytes, the status and, as the chip steps on to register 1, the
// answer register, so a poll is one exchange on the link and the answer
// comes with the status that tells of it. Reading the answer register
// clears the answer-ready bit only after the status byte was read.
// The selection goes while the frame is on the bus, and the first pause is
// shortened by what the selection and the read cost, so the first read
// reaches the chip as the shortest transfer ends.
FrameResult AwaitTransfer(const DaliBusAddress& bus, unsigned firstPoll, BusTally* tally) {
  const LinkStatus selected = SelectRegister(bus.bridge, bus.chip, kChipStatusRegister);
  if (selected != kLinkOk) return Failed(Inner(selected));
  const unsigned firstPause = firstPoll - 2 * kStatusReadTime;
  unsigned waited = firstPoll;
  Wait(firstPause, tally);
  for (;;) {
    std::uint8_t registers[2] = {};
    const LinkStatus read = ReadSelected(bus.bridge, bus.chip, registers, sizeof registers);
    if (read != kLinkOk) return Failed(Inner(read));
    const std::uint8_t status = registers[0];
    if ((status & kChipTransferOver) && !(status & kChipFrameWaiting)) {
      if (status & kChipFramingError) return {FrameOutcome::kCollided, 0, kLinkOk};
      if (status & kChipNoAnswer) return {FrameOutcome::kNoAnswer, 0, kLinkOk};
      if (!(status & kChipAnswerReady)) return {FrameOutcome::kNoAnswer, 0, kLinkOk};
      return {FrameOutcome::kAnswer, registers[1], kLinkOk};
    }
    if (waited >= kTransferTimeLimit) return Failed(kLinkTransferNeverEnded);
    Wait(kTransferPollInterval, tally);
    waited += kTransferPollInterval + kStatusReadTime;
  }
}

// Opcodes of a command frame (selector bit set) from which on it asks a
// gear something and expects an answer: the queries; the application
// extended range above them holds commands as well, counted as queries.
inline constexpr std::uint8_t kFirstQueryOpcode = kQueryStatus;
// First bytes of special (and reserved) commands, which carry no opcode.
inline constexpr std::uint8_t kFirstSpecialAddressByte = 0xA0;
inline constexpr std::uint8_t kLastSpecialAddressByte = 0xFB;

}  // namespace

FrameKind KindOfFrame(DaliFrame frame) {
  switch (frame.address) {
    case kSpecialCompare: return FrameKind::kCompare;
    case kSpecialSearchAddressH: return FrameKind::kSearchAddressH;
    case kSpecialSearchAddressM: return FrameKind::kSearchAddressM;
    case kSpecialSearchAddressL: return FrameKind::kSearchAddressL;
    case kSpecialProgramShortAddress: return FrameKind::kProgramShortAddress;
    case kSpecialVerifyShortAddress: return FrameKind::kVerifyShortAddress;
    case kSpecialWithdraw: return FrameKind::kWithdraw;
    case kSpecialQueryShortAddress: return FrameKind::kQuery;
    default: break;
  }
  const bool special = frame.address >= kFirstSpecialAddressByte && frame.address <= kLastSpecialAddressByte;
  if (!special && (frame.address & kSelectorBit) && frame.data >= kFirstQueryOpcode) return FrameKind::kQuery;
  return FrameKind::kOther;
}

FrameResult SendFrame(const DaliBusAddress& bus, DaliFrame frame, BusTally* tally) {
  const LinkStatus written = WriteFrame(bus, frame);
  if (written != kLinkOk) return Failed(written);
  const FrameResult result = AwaitTransfer(bus, kFirstTransferPoll, tally);
  Count(result, frame, 1, tally);
  return result;
}

FrameResult SendFrameTwice(const DaliBusAddress& bus, DaliFrame frame, BusTally* tally) {
  // The second write lands in the chip's one-frame buffer while the first
  // frame is on the bus, so the two go out back to back whatever the
  // latency of the reports.
  for (int copy = 0; copy < 2; ++copy) {
    const LinkStatus written = WriteFrame(bus, frame);
    if (written != kLinkOk) return Failed(written);
  }
  const FrameResult result = AwaitTransfer(bus, 2 * kFirstTransferPoll, tally);
  Count(result, frame, 2, tally);
  return result;
}

std::wstring DescribeFrameResult(const FrameResult& result) {
  switch (result.outcome) {
    case FrameOutcome::kAnswer: return {};
    case FrameOutcome::kNoAnswer: return L"no answer came";
    case FrameOutcome::kCollided: return L"several gear answered at once";
    case FrameOutcome::kTransferFailed: break;
  }
  if (result.status == kLinkTransferNeverEnded) return L"the interface chip never showed the end of the DALI transfer";
  return DescribeLinkStatus(result.status);
}

}  // namespace quendal
