// The frames of commissioning, as IEC 62386-102 gives them: the special
// commands (addressing by random address), the configuration commands the
// work needs, and the queries of the inventory. Apart from the console's
// command and query tables, which offer none of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dali.h"

namespace quendal {

// Special commands: the first byte names the command (101x xxx1, 110x xxx1),
// the second carries its argument. Every gear hears them, whatever its address.
inline constexpr std::uint8_t kSpecialTerminate = 0xA1;
inline constexpr std::uint8_t kSpecialDtr0 = 0xA3;
inline constexpr std::uint8_t kSpecialInitialise = 0xA5;  // send twice
inline constexpr std::uint8_t kSpecialRandomise = 0xA7;   // send twice
inline constexpr std::uint8_t kSpecialCompare = 0xA9;     // YES: own random address <= search address
inline constexpr std::uint8_t kSpecialWithdraw = 0xAB;
inline constexpr std::uint8_t kSpecialSearchAddressH = 0xB1;
inline constexpr std::uint8_t kSpecialSearchAddressM = 0xB3;
inline constexpr std::uint8_t kSpecialSearchAddressL = 0xB5;
inline constexpr std::uint8_t kSpecialProgramShortAddress = 0xB7;
inline constexpr std::uint8_t kSpecialVerifyShortAddress = 0xB9;  // YES: own short address is the argument
inline constexpr std::uint8_t kSpecialQueryShortAddress = 0xBB;
inline constexpr std::uint8_t kSpecialEnableDeviceType = 0xC1;
inline constexpr std::uint8_t kSpecialDtr1 = 0xC3;
inline constexpr std::uint8_t kSpecialDtr2 = 0xC5;

// INITIALISE's argument: which gear enter their initialisation state.
inline constexpr std::uint8_t kInitialiseAllGear = 0x00;
inline constexpr std::uint8_t kInitialiseGearWithoutShortAddress = 0xFF;
// "No value": as a short address argument it deletes the short address; as
// a gear's answer to QUERY SHORT ADDRESS it means it has none.
inline constexpr std::uint8_t kDaliMask = 0xFF;

// First byte of a command to every gear that has no short address.
inline constexpr DaliAddressByte kBroadcastWithoutShortAddress = 0xFC;

// Configuration commands (opcodes, selector bit set). A gear accepts one only
// when it hears it twice within 100 ms with no other frame between.
inline constexpr std::uint8_t kCommandReset = 0x20;
inline constexpr std::uint8_t kCommandIdentifyDevice = 0x25;
inline constexpr std::uint8_t kCommandAddToGroup = 0x60;       // + group number
inline constexpr std::uint8_t kCommandRemoveFromGroup = 0x70;  // + group number
inline constexpr std::uint8_t kCommandSetShortAddress = 0x80;  // to the value of DTR0
inline constexpr std::uint8_t kFirstConfigurationCommand = 0x20;
inline constexpr std::uint8_t kLastConfigurationCommand = 0x81;

// Level commands commissioning uses (identify by blinking).
inline constexpr std::uint8_t kCommandOff = 0x00;
inline constexpr std::uint8_t kCommandRecallMaxLevel = 0x05;
inline constexpr std::uint8_t kCommandRecallMinLevel = 0x06;

// Queries.
inline constexpr std::uint8_t kQueryStatus = 0x90;
inline constexpr std::uint8_t kQueryControlGearPresent = 0x91;
inline constexpr std::uint8_t kQueryMissingShortAddress = 0x96;
inline constexpr std::uint8_t kQueryVersionNumber = 0x97;
inline constexpr std::uint8_t kQueryDeviceType = 0x99;
inline constexpr std::uint8_t kQueryActualLevel = 0xA0;
inline constexpr std::uint8_t kQueryMaxLevel = 0xA1;
inline constexpr std::uint8_t kQueryMinLevel = 0xA2;
inline constexpr std::uint8_t kQueryPowerOnLevel = 0xA3;
inline constexpr std::uint8_t kQuerySystemFailureLevel = 0xA4;
inline constexpr std::uint8_t kQueryNextDeviceType = 0xA7;
inline constexpr std::uint8_t kQueryGroups0To7 = 0xC0;
inline constexpr std::uint8_t kQueryGroups8To15 = 0xC1;
inline constexpr std::uint8_t kQueryRandomAddressH = 0xC2;
inline constexpr std::uint8_t kQueryRandomAddressM = 0xC3;
inline constexpr std::uint8_t kQueryRandomAddressL = 0xC4;

// QUERY DEVICE TYPE answers MASK when the gear has several device types;
// QUERY NEXT DEVICE TYPE then gives them one by one, and this after the last.
inline constexpr std::uint8_t kNoMoreDeviceTypes = 0xFE;
// The version number byte: major version in bits 7..2, minor in bits 1..0.
// IDENTIFY DEVICE came with version 2.0.
inline constexpr std::uint8_t kVersionMinorBits = 2;
inline constexpr std::uint8_t kVersionMinorMask = 0x03;
inline constexpr std::uint8_t kFirstVersionWithIdentify = 0x08;

// Bits of the gear's status byte (QUERY STATUS).
inline constexpr std::uint8_t kGearStatusFailure = 0x01;
inline constexpr std::uint8_t kGearStatusLampFailure = 0x02;
inline constexpr std::uint8_t kGearStatusLampOn = 0x04;
inline constexpr std::uint8_t kGearStatusLimitError = 0x08;
inline constexpr std::uint8_t kGearStatusFadeRunning = 0x10;
inline constexpr std::uint8_t kGearStatusResetState = 0x20;
inline constexpr std::uint8_t kGearStatusMissingShortAddress = 0x40;
inline constexpr std::uint8_t kGearStatusPowerCycle = 0x80;

// Random and search addresses are 24 bits, sent as three bytes.
inline constexpr unsigned kSearchAddressBytes = 3;
inline constexpr unsigned kBitsPerByte = 8;

// A special command with its argument.
DaliFrame MakeSpecialFrame(std::uint8_t command, std::uint8_t argument = 0);
// A short address as the argument of PROGRAM SHORT ADDRESS, VERIFY SHORT
// ADDRESS, INITIALISE and DTR0 for SET SHORT ADDRESS: 0AAA AAA1.
std::uint8_t ShortAddressArgument(unsigned shortAddress);
// The short address in such an argument, or none for MASK or a byte of
// another form.
std::optional<std::uint8_t> ShortAddressFromArgument(std::uint8_t argument);
// The byte (0 = H, 1 = M, 2 = L) of a 24-bit search or random address, and
// the special command that sets it.
std::uint8_t SearchAddressByte(std::uint32_t address, unsigned index);
std::uint8_t SearchAddressCommand(unsigned index);

// A command (opcode, selector bit set) to a short address, a group, all gear,
// or all gear without a short address.
DaliFrame MakeShortCommandFrame(unsigned shortAddress, std::uint8_t opcode);
DaliFrame MakeBroadcastCommandFrame(std::uint8_t opcode);

// True for the frames a gear accepts only when they come twice: the
// configuration commands to any address, INITIALISE and RANDOMISE.
bool MustBeSentTwice(DaliFrame frame);

// The IEC 62386-102 name of a command or query opcode ("RECALL MAX LEVEL",
// "GO TO SCENE 3", "QUERY ACTUAL LEVEL"), or empty for an opcode without one
// here. Names of the console's commands and queries and of those above.
std::string_view StandardCommandName(std::uint8_t opcode);
// The opcode named so, by its IEC 62386 name, case and spaces as written.
std::optional<std::uint8_t> OpcodeByStandardName(std::string_view upperCaseName);

}  // namespace quendal
