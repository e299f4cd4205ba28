/*
 * Builds two-byte forward frames and holds the fixed opcode lists offered for them.
 * MakeAddressByte gives an address with the selector bit clear; MakeCommandFrame sets that bit and
 * MakeLevelFrame clears it, so both accept the same address byte. MakeQueryFrame instead takes a
 * bare short address and shifts it itself.
 */
#include "dali.h"

namespace quendal {

DaliAddressByte MakeAddressByte(AddressingMode mode, unsigned index) {
  switch (mode) {
    case AddressingMode::Group:
      // The shift pushes the pattern's top bit out of the byte and the cast drops it: group 5
      // gives 0xC5, then 0x18A, then 0x8A. The mask wraps group 16 to 0.
      return static_cast<DaliAddressByte>(((index & kGroupNumberMask) | kGroupAddressPattern) << 1);
    case AddressingMode::Short:
      return static_cast<DaliAddressByte>((index & kShortAddressMask) << 1);
    case AddressingMode::Broadcast:
      break;
  }
  // Broadcast ignores the index; a mode outside the enum ends here too.
  return kBroadcastAddressByte;
}

DaliFrame MakeCommandFrame(DaliAddressByte address, std::uint8_t opcode) {
  return {static_cast<DaliAddressByte>(address | kSelectorBit), opcode};
}

DaliFrame MakeLevelFrame(DaliAddressByte address, int level) {
  // The cast below keeps eight bits, so levels must lie within 0 to 255; 255 goes out as 254.
  const int sent = level == kMaskLevel ? kMaxArcPowerLevel : level;
  return {static_cast<DaliAddressByte>(address & ~kSelectorBit), static_cast<std::uint8_t>(sent)};
}

DaliFrame MakeQueryFrame(unsigned shortAddress, std::uint8_t opcode) {
  // Short address 5 becomes 0x0B; 64 wraps to 0.
  return {static_cast<DaliAddressByte>(((shortAddress & kShortAddressMask) << 1) | kSelectorBit), opcode};
}

const CommandTable& DaliCommands() {
  // Labels count scenes from 1 but opcodes from 0, so "Scene 1" sends 0x10. Keep kCommandTableRows
  // equal to the rows: a larger count would add blank entries with opcode 0x00.
  static constexpr CommandTable table{{
      {0x00, L"Off"},
      {0x01, L"Up"},
      {0x02, L"Down"},
      {0x03, L"Step Up"},
      {0x04, L"Step Down"},
      {0x05, L"Max"},
      {0x06, L"Min"},
      {0x07, L"Step Down and Off"},
      {0x08, L"On and Step Up"},
      {0x10, L"Scene 1"},
      {0x11, L"Scene 2"},
      {0x12, L"Scene 3"},
      {0x13, L"Scene 4"},
      {0x14, L"Scene 5"},
      {0x15, L"Scene 6"},
      {0x16, L"Scene 7"},
      {0x17, L"Scene 8"},
      {0x18, L"Scene 9"},
      {0x19, L"Scene 10"},
      {0x1A, L"Scene 11"},
      {0x1B, L"Scene 12"},
      {0x1C, L"Scene 13"},
      {0x1D, L"Scene 14"},
      {0x1E, L"Scene 15"},
      {0x1F, L"Scene 16"},
  }};
  return table;
}

const QueryTable& DaliQueries() {
  static constexpr QueryTable table{{
      {0x90, L"Query: Status"},
      {0x91, L"Query: Control Gear"},
      {0x92, L"Query: Lamp Failure"},
      {0x93, L"Query: Lamp Power On"},
      {0x94, L"Query: Limit Error"},
      {0x95, L"Query: Reset State"},
      {0x96, L"Query: Missing Short Address"},
      {0x97, L"Query: Version Number"},
      {0x98, L"Query: Content DTR"},
      {0x99, L"Query: Device Type"},
      {0x9A, L"Query: Physical Min Level"},
      {0x9B, L"Query: Power Failure"},
      {0x9C, L"Query: Content DTR1"},
      {0x9D, L"Query: Content DTR2"},
      {0xA0, L"Query: Actual Level"},
      {0xA1, L"Query: Max Level"},
      {0xA2, L"Query: Min Level"},
      {0xA3, L"Query: Power On Level"},
      {0xA4, L"Query: System Fail Level"},
      {0xA5, L"Query: Fade/Time Rate"},
      {0xB0, L"Query: Scene Level"},
      {0xC0, L"Query: Groups 0 ... 7"},
      {0xC1, L"Query: Groups 8 ... 15"},
  }};
  return table;
}

}  // namespace quendal
