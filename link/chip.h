// Transactions with the DALI interface chip on the bridge's I2C bus.
#pragma once

#include <cstdint>

#include "bridge_library.h"
#include "dali.h"
#include "link_status.h"

namespace quendal {

// Registers of the interface chip.
inline constexpr std::uint8_t kChipStatusRegister = 0;  // read: status byte
inline constexpr std::uint8_t kChipFrameRegister = 1;   // write: forward frame; read: answer byte

// Status bits as the wait reads them.
inline constexpr std::uint8_t kStatusError = 0x80;    // no answer / framing error: ends the wait
inline constexpr std::uint8_t kStatusBusBusy = 0x40;  // forward frame on the bus: restarts the count
inline constexpr std::uint8_t kStatusDone = 0x0B;     // bits 0, 1, 3: the transfer is over

// Timings, in milliseconds.
inline constexpr unsigned kStatusPollPause = 5;
inline constexpr unsigned kAnswerPause = 50;
// Polls in a row with the bus not busy before the wait gives up.
inline constexpr unsigned kMaxQuietPolls = 150;
// Polls in all, about one second, so a chip stuck on "busy" cannot hold the
// console for ever.
inline constexpr unsigned kMaxTotalPolls = 200;

LinkStatus SendCommand(BridgeHandle bridge, std::uint8_t chip, DaliAddressByte address, std::uint8_t opcode);
LinkStatus SendLevel(BridgeHandle bridge, std::uint8_t chip, DaliAddressByte address, int level);
// Writes `answer` only when the result is kLinkOk.
LinkStatus SendQuery(BridgeHandle bridge, std::uint8_t chip, unsigned shortAddress, std::uint8_t opcode,
                     std::uint8_t& answer);
void WaitForBus(BridgeHandle bridge, std::uint8_t chip);

}  // namespace quendal
