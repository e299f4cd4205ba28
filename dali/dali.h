// DALI forward frames as the console sends them: the addressing byte, the
// three kinds of frame, and the commands and queries on offer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quendal {

// Item index of the device-type list.
enum class AddressingMode : unsigned { Broadcast = 0, Group = 1, Short = 2 };

// Item index of the command-type list.
enum class CommandType : unsigned { Command = 0, Dacp = 1, Query = 2 };

// First byte of a forward frame: bits 7..1 address, bit 0 the selector bit
// (set: the data byte is an opcode; clear: it is an arc power level).
using DaliAddressByte = std::uint8_t;

inline constexpr DaliAddressByte kBroadcastAddressByte = 0xFE;
inline constexpr std::uint8_t kGroupAddressPattern = 0xC0;  // shifted left: 100G GGG0
inline constexpr std::uint8_t kGroupNumberMask = 0x0F;
inline constexpr std::uint8_t kShortAddressMask = 0x3F;
inline constexpr std::uint8_t kSelectorBit = 0x01;
inline constexpr unsigned kGroupCount = 16;
inline constexpr unsigned kShortAddressCount = 64;

inline constexpr int kMaxArcPowerLevel = 254;
// 255 is DALI's "mask" (no change); a direct arc power frame never carries it.
inline constexpr int kMaskLevel = 255;

struct DaliFrame {
  DaliAddressByte address = 0;
  std::uint8_t data = 0;
  friend bool operator==(const DaliFrame&, const DaliFrame&) = default;
};

struct DaliCommandEntry {
  std::uint8_t opcode = 0;
  std::wstring_view label;
};

inline constexpr std::size_t kCommandTableRows = 25;
inline constexpr std::size_t kQueryTableRows = 23;
using CommandTable = std::array<DaliCommandEntry, kCommandTableRows>;
using QueryTable = std::array<DaliCommandEntry, kQueryTableRows>;

DaliAddressByte MakeAddressByte(AddressingMode mode, unsigned index);
DaliFrame MakeCommandFrame(DaliAddressByte address, std::uint8_t opcode);
DaliFrame MakeLevelFrame(DaliAddressByte address, int level);
DaliFrame MakeQueryFrame(unsigned shortAddress, std::uint8_t opcode);

// The rows in the order the command list shows them.
const CommandTable& DaliCommands();
const QueryTable& DaliQueries();

}  // namespace quendal
