// The reports a Brennik bridge carries I2C in, on its interface 1 (byte 0 is
// the kind; unused bytes are zero):
//   0x01 I2C enable   byte 1 0x01: from now on the bridge carries I2C; no reply
//   0x02 I2C write    byte 1 0xC0 | n, n = bytes from byte 2 on (address included);
//                     byte 2 the 8-bit address, write form; then the data.
//                     Reply 0x02, byte 1 the count of bytes acknowledged, or
//                     0x80 when no device acknowledges the address.
//   0x03 I2C read     byte 1 the number of bytes to read; byte 2 the address,
//                     read form. Reply 0x03, byte 1 the count, the bytes from
//                     byte 2 on; or byte 1 0x80 when no device acknowledges.
// The virtual bridges answer them; the trace spells them out for every backend.
#pragma once

#include <cstdint>
#include <string>

namespace brenlink {

inline constexpr unsigned kSmallReport = 8;
inline constexpr unsigned kLargeReport = 64;

inline constexpr unsigned kI2cInterface = 1;
inline constexpr std::uint8_t kReportI2cEnable = 0x01;
inline constexpr std::uint8_t kReportI2cWrite = 0x02;
inline constexpr std::uint8_t kReportI2cRead = 0x03;
inline constexpr std::uint8_t kI2cEnableOn = 0x01;
inline constexpr std::uint8_t kI2cWriteMarker = 0xC0;
inline constexpr std::uint8_t kI2cCountMask = 0x3F;
inline constexpr std::uint8_t kNotAcknowledged = 0x80;
inline constexpr std::uint8_t kI2cReadBit = 0x01;
// Bytes of a report before the I2C payload: the kind and the count.
inline constexpr unsigned kReportHeader = 2;

// What a report written on interface 1 asks, for the trace: "I2C write to
// 20: 01 FF 05". `size` is the report's length.
std::string DescribeRequest(const std::uint8_t* report, unsigned size);
// What a reply on interface 1 says: "4 bytes acknowledged".
std::string DescribeReply(const std::uint8_t* reply, unsigned size);

}  // namespace brenlink
