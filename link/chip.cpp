#include "chip.h"

#include "i2c.h"
#include "pause.h"

namespace quendal {

namespace {
LinkStatus WriteFrame(BridgeHandle bridge, std::uint8_t chip, DaliFrame frame) {
  return WriteRegister(bridge, chip, kChipFrameRegister, frame.address, frame.data);
}

// A failed step of the query gives its status with 0x80 added; a status that
// carries the mark already (ReadRegister's failed selection) keeps it, so the
// query gives only the statuses a query is documented to give.
LinkStatus Inner(LinkStatus status) { return static_cast<LinkStatus>(status | kLinkInnerStep); }
}  // namespace

LinkStatus SendCommand(BridgeHandle bridge, std::uint8_t chip, DaliAddressByte address, std::uint8_t opcode) {
  return WriteFrame(bridge, chip, MakeCommandFrame(address, opcode));
}

LinkStatus SendLevel(BridgeHandle bridge, std::uint8_t chip, DaliAddressByte address, int level) {
  return WriteFrame(bridge, chip, MakeLevelFrame(address, level));
}

LinkStatus SendQuery(BridgeHandle bridge, std::uint8_t chip, unsigned shortAddress, std::uint8_t opcode,
                     std::uint8_t& answer) {
  const LinkStatus written = WriteFrame(bridge, chip, MakeQueryFrame(shortAddress, opcode));
  if (written != kLinkOk) return Inner(written);
  WaitForBus(bridge, chip);
  std::uint8_t status = 0;
  const LinkStatus read = ReadRegister(bridge, chip, kChipStatusRegister, status);
  if (read != kLinkOk) return Inner(read);
  if (status & kStatusError) return kLinkNoAnswer;
  Pause(kAnswerPause);
  return ReadRegister(bridge, chip, kChipFrameRegister, answer);
}

void WaitForBus(BridgeHandle bridge, std::uint8_t chip) {
  unsigned quietPolls = 0;
  for (unsigned poll = 0; poll < kMaxTotalPolls; ++poll) {
    Pause(kStatusPollPause);
    std::uint8_t status = 0;
    if (ReadRegister(bridge, chip, kChipStatusRegister, status) != kLinkOk) return;
    if (status & kStatusError) return;
    quietPolls = (status & kStatusBusBusy) ? 0 : quietPolls + 1;
    if (status & kStatusDone) return;
    if (status == 0) return;
    if (quietPolls >= kMaxQuietPolls) return;
  }
}

}  // namespace quendal
