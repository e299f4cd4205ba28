#include "i2c.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace quendal {

namespace {

using ReportBuffer = std::array<std::uint8_t, kMaxReportSize>;

// Reply byte 1 of a write request: bit 7 means not acknowledged; otherwise
// it must count every byte sent.
LinkStatus JudgeWriteReply(std::uint8_t count, std::uint8_t sent) {
  if (count & kReplyNotAcknowledged) return kLinkNotAcknowledged;
  return count == sent ? kLinkOk : kLinkWrongCount;
}

// One turn per bridge: a report and the reading of its reply are one
// exchange, and the bridge library pairs a reply with whatever report was
// written last, so threads working on chips of one bridge take turns, one
// exchange at a time. Handles are tokens that stay few, so the turns are kept.
std::mutex& TurnOf(BridgeHandle bridge) {
  static std::mutex registry;
  static std::map<BridgeHandle, std::unique_ptr<std::mutex>> turns;
  std::lock_guard lock(registry);
  auto& turn = turns[bridge];
  if (!turn) turn = std::make_unique<std::mutex>();
  return *turn;
}

PCHAR Bytes(ReportBuffer& buffer) { return reinterpret_cast<PCHAR>(buffer.data()); }

bool WriteReport(BridgeHandle bridge, ReportBuffer& buffer, std::uint8_t size) {
  return BoundBridgeLibrary().WriteReport(bridge, kI2cInterface, Bytes(buffer), size) == size;
}

bool ReadReport(BridgeHandle bridge, ReportBuffer& buffer, std::uint8_t size) {
  return BoundBridgeLibrary().ReadReport(bridge, kI2cInterface, Bytes(buffer), size) == size;
}

// One I2C write request and its reply:
//   byte 0  0x02 (I2C write)
//   byte 1  0xC0 | count of bytes from byte 2 on, address included
//   byte 2  chip address, write form
//   byte 3… data (register number first)
LinkStatus I2cWrite(BridgeHandle bridge, std::uint8_t size, std::uint8_t chip, const std::uint8_t* data,
                    std::uint8_t length) {
  if (size == 0) return kLinkShortWrite;
  ReportBuffer buffer{};
  const std::uint8_t count = static_cast<std::uint8_t>(length + 1);
  buffer[0] = kReportI2cWrite;
  buffer[1] = static_cast<std::uint8_t>(kI2cWriteMarker | count);
  buffer[2] = chip;
  std::memcpy(&buffer[3], data, length);
  std::lock_guard turn(TurnOf(bridge));
  if (!WriteReport(bridge, buffer, size)) return kLinkShortWrite;
  if (!ReadReport(bridge, buffer, size)) return kLinkShortRead;
  return JudgeWriteReply(buffer[1], count);
}

// The second half of ReadRegister, one I2C read of the byte the chip has
// selected:
//   byte 0  0x03 (I2C read)
//   byte 1  0x01, bytes to read
//   byte 2  chip address, read form
// Reply: byte 1 bit 7 = not acknowledged, byte 2 the value.
LinkStatus ReadSelectedByte(BridgeHandle bridge, std::uint8_t chip, std::uint8_t& value) {
  const std::uint8_t size = ReportSize(bridge);
  if (size == 0) return kLinkShortWrite;
  ReportBuffer buffer{};
  buffer[0] = kReportI2cRead;
  buffer[1] = 1;
  buffer[2] = static_cast<std::uint8_t>(chip | kI2cReadBit);
  std::lock_guard turn(TurnOf(bridge));
  if (!WriteReport(bridge, buffer, size)) return kLinkShortWrite;
  std::memset(buffer.data(), 0, size);
  if (!ReadReport(bridge, buffer, size)) return kLinkShortRead;
  if (buffer[1] & kReplyNotAcknowledged) return kLinkNotAcknowledged;
  value = buffer[2];
  return kLinkOk;
}

}  // namespace

std::uint8_t ReportSize(BridgeHandle bridge) {
  if (!bridge) return 0;
  switch (BoundBridgeLibrary().ProductId(bridge)) {
    case kProductBrennikA:
    case kProductBrennikB:
    case kProductBrennikBX:
      return kSmallReportSize;
    case kProductBrennikC:
      return kLargeReportSize;
    default:
      return 0;
  }
}

// I2C-enable report: byte 0 0x01, byte 1 0x01, the rest zero. No reply is read.
void EnableI2c(BridgeHandle bridge) {
  const std::uint8_t size = ReportSize(bridge);
  if (size == 0) return;
  ReportBuffer buffer{};
  buffer[0] = kReportI2cEnable;
  buffer[1] = kI2cEnableOn;
  std::lock_guard turn(TurnOf(bridge));
  WriteReport(bridge, buffer, size);
}

LinkStatus SelectRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg) {
  const std::uint8_t data[] = {reg};
  return I2cWrite(bridge, ReportSize(bridge), chip, data, sizeof data);
}

LinkStatus WriteRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg, std::uint8_t first,
                         std::uint8_t second) {
  const std::uint8_t data[] = {reg, first, second};
  return I2cWrite(bridge, ReportSize(bridge), chip, data, sizeof data);
}

// Register selection, then one I2C read request:
//   byte 0  0x03 (I2C read)
//   byte 1  0x01, bytes to read
//   byte 2  chip address, read form
// Reply: byte 1 bit 7 = not acknowledged, byte 2 the value.
LinkStatus ReadRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg, std::uint8_t& value) {
  // One report-size question per exchange: this one for the selection, the
  // next for the read.
  const std::uint8_t selectSize = ReportSize(bridge);
  const std::uint8_t data[] = {reg};
  const LinkStatus selected = I2cWrite(bridge, selectSize, chip, data, sizeof data);
  if (selected != kLinkOk) {
    // A bridge without a report size sent nothing at all: that is no inner step.
    return selectSize == 0 ? kLinkShortWrite : static_cast<LinkStatus>(selected + kLinkInnerStep);
  }
  return ReadSelectedByte(bridge, chip, value);
}

// I2C read request of two bytes:
//   byte 0  0x03, byte 1 0x02, byte 2 the address (read form), byte 3 0x00
// A device is there exactly when the reply counts the two bytes.
bool ProbeAddress(BridgeHandle bridge, std::uint8_t readAddress) {
  const std::uint8_t size = ReportSize(bridge);
  if (size == 0) return false;
  ReportBuffer buffer{};
  buffer[0] = kReportI2cRead;
  buffer[1] = kProbeReadLength;
  buffer[2] = readAddress;
  std::lock_guard turn(TurnOf(bridge));
  if (!WriteReport(bridge, buffer, size)) return false;
  if (!ReadReport(bridge, buffer, size)) return false;
  return buffer[1] == kProbeReadLength;
}

}  // namespace quendal
