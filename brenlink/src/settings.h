// brenlink's settings: which backend runs, which USB vendor's devices are
// bridges, the installation file of the virtual installation and the trace
// file. Each comes from the environment or, failing that, from brenlink.ini:
// on Windows beside the library, so a user who starts the console from the
// desktop can set them too; on Linux in the user's configuration folder
// ($XDG_CONFIG_HOME/quendal/, by default ~/.config/quendal/) or else the
// machine's (/etc/quendal/), the first that has the file.
//
// brenlink.ini holds one setting a line, named as in the environment:
//   ; real bridges of our vendor
//   [brenlink]
//   BRENLINK_BACKEND=usb
//   BRENLINK_USB_VENDOR_ID=0x1234
// Names are matched without regard to case; blank lines, lines starting with
// ';' or '#', and a [brenlink] section line are skipped. A path in the file
// is taken relative to the file's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenlink {

inline constexpr const char* kBackendSetting = "BRENLINK_BACKEND";
inline constexpr const char* kUsbVendorIdSetting = "BRENLINK_USB_VENDOR_ID";
inline constexpr const char* kSimFileSetting = "BRENLINK_SIM_FILE";
inline constexpr const char* kTraceSetting = "BRENLINK_TRACE";
// The virtual installation's gear kept between runs (gear_state.h).
inline constexpr const char* kSimStateSetting = "BRENLINK_SIM_STATE";
inline constexpr const char* kSettingsFileName = "brenlink.ini";

inline constexpr const char* kSimBackendName = "sim";
inline constexpr const char* kUsbBackendName = "usb";
// What runs when nothing chooses: a program started with no setting is an
// operator's, with real bridges.
inline constexpr const char* kDefaultBackendName = kUsbBackendName;

struct Setting {
  std::string value;   // UTF-8
  std::string source;  // "the environment" or the settings file's path, for messages
};

struct Settings {
  std::optional<Setting> backend;
  std::optional<Setting> usbVendorId;
  std::optional<std::filesystem::path> simFile;
  std::optional<std::filesystem::path> trace;
  std::optional<std::filesystem::path> simState;
  // Lines of the settings file that were not understood, one sentence each.
  std::vector<std::string> problems;

  std::string BackendName() const { return backend ? backend->value : kDefaultBackendName; }
};

// Gives the value of an environment variable, or nothing when it is unset or
// empty.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings as the environment and the text of brenlink.ini (at
// `iniPath`, nothing when there is no file) give them; the environment wins.
Settings ResolveSettings(const EnvironmentLookup& environment, const std::optional<std::string>& iniText,
                         const std::filesystem::path& iniPath);

// The same from this process's environment and brenlink.ini: on Windows
// the one beside the module that holds brenlink (the DLL, or the program it
// is linked into), elsewhere the first of SettingsFileCandidates that is
// there.
Settings ReadSettings();

#ifndef _WIN32
// Where brenlink.ini is looked for on Linux, in order: the user's
// configuration folder ($XDG_CONFIG_HOME, or ~/.config when that is unset or
// not absolute) and the machine's.
std::vector<std::filesystem::path> SettingsFileCandidates(const EnvironmentLookup& environment);
// The settings from the environment and the first of `candidates` that is
// a file; a candidate that cannot be read is named in `problems`.
Settings ReadSettingsFrom(const EnvironmentLookup& environment, const std::vector<std::filesystem::path>& candidates);
#endif

// Where the settings file goes, in words for messages: "brenlink.ini
// beside brenlink.dll" on Windows.
std::string SettingsFilePlaces();

// The most a settings file may hold.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// A USB vendor id in hexadecimal: "0x" and 1 to 4 hexadecimal digits, or
// exactly four hexadecimal digits without it (as lsusb and Windows' device
// ids write it). Nothing for anything else: a number like "291" or "65535"
// may be meant as decimal, and read as hexadecimal it would silently take
// another vendor's devices for bridges.
std::optional<std::uint16_t> ParseVendorId(const std::string& text);

// How a vendor id must be written, for the line that refuses one.
inline constexpr const char* kVendorIdForm =
    "write it in hexadecimal as 0x and up to four digits (0x04D8) or as exactly four digits (04D8); "
    "a decimal number is not taken";

}  // namespace brenlink
