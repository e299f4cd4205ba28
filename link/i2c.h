// I2C transfers carried in bridge reports on interface 1.
//
// Threads: each transfer's exchanges (a report written and its reply read)
// take the bridge's turn, so threads that work on different chips of one
// bridge at once never mix their reports and replies; exchanges of
// different bridges run side by side. A register read is a selection and a
// read, two exchanges: another thread's exchange with another chip may come
// between them, which leaves this chip's selection as it was.
#pragma once

#include <cstdint>

#include "bridge_library.h"
#include "link_status.h"

namespace quendal {

// Report sizes by model (USB product id).
inline constexpr std::uint32_t kProductBrennikA = 0x1500;
inline constexpr std::uint32_t kProductBrennikB = 0x1501;
inline constexpr std::uint32_t kProductBrennikBX = 0x158A;
inline constexpr std::uint32_t kProductBrennikC = 0x1503;
inline constexpr std::uint8_t kSmallReportSize = 8;
inline constexpr std::uint8_t kLargeReportSize = 64;
inline constexpr std::size_t kMaxReportSize = kLargeReportSize;

inline constexpr ULONG kI2cInterface = 1;

// Report kinds (byte 0).
inline constexpr std::uint8_t kReportI2cEnable = 0x01;
inline constexpr std::uint8_t kReportI2cWrite = 0x02;
inline constexpr std::uint8_t kReportI2cRead = 0x03;

// Byte 1 of the I2C-enable report.
inline constexpr std::uint8_t kI2cEnableOn = 0x01;
// Byte 1 of a write request: these two bits, or'ed with the count of bytes
// from byte 2 on (address included).
inline constexpr std::uint8_t kI2cWriteMarker = 0xC0;
// Reply byte 1: set when no device acknowledged.
inline constexpr std::uint8_t kReplyNotAcknowledged = 0x80;
// Bit 0 of an 8-bit I2C address: the read form.
inline constexpr std::uint8_t kI2cReadBit = 0x01;
// Bytes a probe asks for; a probe answers when the reply counts exactly these.
inline constexpr std::uint8_t kProbeReadLength = 2;

// 8, 64, or 0 for a null handle or a model other than the four known.
std::uint8_t ReportSize(BridgeHandle bridge);
// Sends the I2C-enable report in the model's report size; the result is not
// examined.
void EnableI2c(BridgeHandle bridge);
LinkStatus SelectRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg);
LinkStatus WriteRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg, std::uint8_t first,
                         std::uint8_t second);
// Stores `value` only when the result is kLinkOk.
LinkStatus ReadRegister(BridgeHandle bridge, std::uint8_t chip, std::uint8_t reg, std::uint8_t& value);
// `readAddress` is the 8-bit read form.
bool ProbeAddress(BridgeHandle bridge, std::uint8_t readAddress);

}  // namespace quendal
