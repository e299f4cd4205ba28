/*
 * Builds and takes apart the bytes of commissioning frames, tells which frames must go out twice,
 * and translates between opcodes and their standard names. The frame functions are plain
 * arithmetic on their arguments and keep no state. Both name lookups share one table, built at
 * first use and indexed by opcode, in which an empty string marks an opcode without a name.
 */
#include "commissioning_frames.h"

#include <array>
#include <string>

namespace quendal {

namespace {

inline constexpr std::uint8_t kShortAddressArgumentBit = 0x01;
inline constexpr std::uint8_t kShortAddressArgumentForm = 0x81;  // bits that tell 0AAA AAA1 apart
inline constexpr unsigned kGroupCountOfNames = 16;
inline constexpr unsigned kSceneCountOfNames = 16;
inline constexpr std::uint8_t kCommandGoToScene0 = 0x10;
inline constexpr std::uint8_t kQuerySceneLevel0 = 0xB0;

using NameTable = std::array<std::string, 256>;

// Scenes and groups fill 16 opcodes in a row, the number added to the base: scene 3 gives 0x13 "GO
// TO SCENE 3" and 0xB3 "QUERY SCENE LEVEL 3". Opcodes not set here, such as 0x21, stay empty.
NameTable MakeNames() {
  NameTable names;
  names[0x00] = "OFF";
  names[0x01] = "UP";
  names[0x02] = "DOWN";
  names[0x03] = "STEP UP";
  names[0x04] = "STEP DOWN";
  names[0x05] = "RECALL MAX LEVEL";
  names[0x06] = "RECALL MIN LEVEL";
  names[0x07] = "STEP DOWN AND OFF";
  names[0x08] = "ON AND STEP UP";
  for (unsigned scene = 0; scene < kSceneCountOfNames; ++scene) {
    names[kCommandGoToScene0 + scene] = "GO TO SCENE " + std::to_string(scene);
    names[kQuerySceneLevel0 + scene] = "QUERY SCENE LEVEL " + std::to_string(scene);
  }
  names[kCommandReset] = "RESET";
  names[kCommandIdentifyDevice] = "IDENTIFY DEVICE";
  for (unsigned group = 0; group < kGroupCountOfNames; ++group) {
    names[kCommandAddToGroup + group] = "ADD TO GROUP " + std::to_string(group);
    names[kCommandRemoveFromGroup + group] = "REMOVE FROM GROUP " + std::to_string(group);
  }
  names[kCommandSetShortAddress] = "SET SHORT ADDRESS";
  names[0x90] = "QUERY STATUS";
  names[0x91] = "QUERY CONTROL GEAR PRESENT";
  names[0x92] = "QUERY LAMP FAILURE";
  names[0x93] = "QUERY LAMP POWER ON";
  names[0x94] = "QUERY LIMIT ERROR";
  names[0x95] = "QUERY RESET STATE";
  names[0x96] = "QUERY MISSING SHORT ADDRESS";
  names[0x97] = "QUERY VERSION NUMBER";
  names[0x98] = "QUERY CONTENT DTR0";
  names[0x99] = "QUERY DEVICE TYPE";
  names[0x9A] = "QUERY PHYSICAL MINIMUM";
  names[0x9B] = "QUERY POWER FAILURE";
  names[0x9C] = "QUERY CONTENT DTR1";
  names[0x9D] = "QUERY CONTENT DTR2";
  names[0xA0] = "QUERY ACTUAL LEVEL";
  names[0xA1] = "QUERY MAX LEVEL";
  names[0xA2] = "QUERY MIN LEVEL";
  names[0xA3] = "QUERY POWER ON LEVEL";
  names[0xA4] = "QUERY SYSTEM FAILURE LEVEL";
  names[0xA5] = "QUERY FADE TIME/FADE RATE";
  names[0xA7] = "QUERY NEXT DEVICE TYPE";
  names[0xC0] = "QUERY GROUPS 0-7";
  names[0xC1] = "QUERY GROUPS 8-15";
  names[0xC2] = "QUERY RANDOM ADDRESS (H)";
  names[0xC3] = "QUERY RANDOM ADDRESS (M)";
  names[0xC4] = "QUERY RANDOM ADDRESS (L)";
  return names;
}

const NameTable& Names() {
  static const NameTable names = MakeNames();
  return names;
}

// Goes by range and selector bit, not by a list, so an odd byte in between without a constant,
// such as 0xBD, counts as special too.
bool IsSpecialAddressByte(std::uint8_t address) {
  return address >= kSpecialTerminate && address <= kSpecialDtr2 && (address & kSelectorBit);
}

}  // namespace

DaliFrame MakeSpecialFrame(std::uint8_t command, std::uint8_t argument) { return {command, argument}; }

// Address 5 becomes 0x0B: shifted left to 0x0A, then the lowest bit set. A number too large is cut
// by the mask, not refused.
std::uint8_t ShortAddressArgument(unsigned shortAddress) {
  return static_cast<std::uint8_t>(((shortAddress & kShortAddressMask) << 1) | kShortAddressArgumentBit);
}

std::optional<std::uint8_t> ShortAddressFromArgument(std::uint8_t argument) {
  // The top bit must be 0 and the lowest 1. 0x0B & 0x81 is 0x01, so the address is 0x0B >> 1 = 5;
  // MASK (0xFF) leaves 0x81 and gives none.
  if ((argument & kShortAddressArgumentForm) != kShortAddressArgumentBit) return std::nullopt;
  return static_cast<std::uint8_t>(argument >> 1);
}

std::uint8_t SearchAddressByte(std::uint32_t address, unsigned index) {
  // The highest byte comes first: for 0x123456, index 0 shifts by 16 and gives 0x12, index 1 gives
  // 0x34, index 2 gives 0x56. The index must be 0 to 2 here and in SearchAddressCommand; neither
  // tests it.
  const unsigned shift = (kSearchAddressBytes - 1 - index) * kBitsPerByte;
  return static_cast<std::uint8_t>(address >> shift);
}

std::uint8_t SearchAddressCommand(unsigned index) {
  static constexpr std::uint8_t commands[kSearchAddressBytes] = {kSpecialSearchAddressH, kSpecialSearchAddressM,
                                                                 kSpecialSearchAddressL};
  return commands[index];
}

DaliFrame MakeShortCommandFrame(unsigned shortAddress, std::uint8_t opcode) {
  return MakeCommandFrame(MakeAddressByte(AddressingMode::Short, shortAddress), opcode);
}

DaliFrame MakeBroadcastCommandFrame(std::uint8_t opcode) { return MakeCommandFrame(kBroadcastAddressByte, opcode); }

bool MustBeSentTwice(DaliFrame frame) {
  // Special frames are settled first because their first byte has the selector bit as well, while
  // their second is an argument: DTR0 with the value 0x20 would otherwise pass for RESET.
  if (IsSpecialAddressByte(frame.address)) {
    return frame.address == kSpecialInitialise || frame.address == kSpecialRandomise;
  }
  // Without the selector bit the data byte is a light level, so 0x20 there is no configuration
  // command.
  return (frame.address & kSelectorBit) && frame.data >= kFirstConfigurationCommand &&
         frame.data <= kLastConfigurationCommand;
}

// The view points into the table, which lives unchanged until the program ends, so callers may
// keep it.
std::string_view StandardCommandName(std::uint8_t opcode) { return Names()[opcode]; }

std::optional<std::uint8_t> OpcodeByStandardName(std::string_view upperCaseName) {
  // An empty name would otherwise match the first unnamed opcode, 0x09.
  if (upperCaseName.empty()) return std::nullopt;
  const NameTable& names = Names();
  for (std::size_t opcode = 0; opcode < names.size(); ++opcode) {
    if (names[opcode] == upperCaseName) return static_cast<std::uint8_t>(opcode);
  }
  return std::nullopt;
}

}  // namespace quendal
