// Results of the I2C operations and interface-chip transactions.
#pragma once

#include <cstdint>
#include <string>

namespace quendal {

using LinkStatus = std::uint16_t;

inline constexpr LinkStatus kLinkOk = 1;
// ReadReport gave a count other than the report size (the reply did not come
// in time, or came short).
inline constexpr LinkStatus kLinkShortRead = 2;
// WriteReport gave a count other than the report size (also: the bridge is of
// no known model, so there is no report size to send).
inline constexpr LinkStatus kLinkShortWrite = 4;
// A write reply without bit 7 whose count byte differs from the count sent:
// fewer bytes, more, or a count with a flag in it (0x42 for 2, say).
inline constexpr LinkStatus kLinkWrongCount = 8;
// The reply has bit 7 of byte 1 set: no device acknowledged.
inline constexpr LinkStatus kLinkNotAcknowledged = 16;
// Added when the failure lies in an inner step.
inline constexpr LinkStatus kLinkInnerStep = 0x80;
// A query's status showed the error bit, so no answer was read (DALI "NO").
inline constexpr LinkStatus kLinkNoAnswer = 0x100;

// Words for a status, for message boxes and logs (without the number).
std::wstring DescribeLinkStatus(LinkStatus status);

}  // namespace quendal
