// What an installation is made of, before it runs: bridges, the interface
// chips on each bridge's I2C bus, the gear on each chip's DALI bus. It comes
// from a JSON description or from the built-in installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control_gear.h"
#include "interface_chip.h"
#include "sim_bridge.h"

namespace brenlink {

struct ChipDescription {
  std::uint8_t address = 0;  // 7-bit I2C address
  std::vector<GearSettings> gear;
  ChipFaults faults;
};

struct BridgeDescription {
  std::uint32_t productId = 0;
  std::u16string serial;
  std::vector<ChipDescription> chips;
  BridgeFaults faults;
};

inline constexpr std::uint64_t kDefaultSeed = 1;

struct InstallationDescription {
  std::vector<BridgeDescription> bridges;
  // Seeds the gear's random addresses and the collisions that read clean.
  std::uint64_t seed = kDefaultSeed;
  // Gear time per installation time for the emergency gear's processes
  // (gear_emergency.h); BRENLINK_SIM_TIME_SCALE wins over it.
  double timeScale = 1;
};

struct ParsedInstallation {
  InstallationDescription installation;
  std::string error;  // empty on success
};

// One Brennik-B with one chip at 0x20 and five gear at short addresses 0 to
// 4 in two groups, one with a lamp failure: a newcomer's first Search finds
// it, selects it and lists its chip.
InstallationDescription BuiltInInstallation();

// `source` names the text in error messages (the file's path).
ParsedInstallation ParseInstallation(const std::string& text, const std::string& source);
// The most an installation file may hold: far more than the largest
// installation (a floor of 64 gear is some 3 KB).
inline constexpr std::size_t kMaxInstallationFileBytes = 4 * 1024 * 1024;
// Reads a regular file of at most kMaxInstallationFileBytes; a device, a
// FIFO, a folder or a larger file is a bad file whose line says so.
ParsedInstallation ReadInstallationFile(const std::filesystem::path& path);
// "Brennik-B" for its product id, as an installation file names the model.
const char* ModelName(std::uint32_t productId);

}  // namespace brenlink
