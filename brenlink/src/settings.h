// brenlink's settings: which backend runs, which USB vendor's devices are
// bridges, the installation file of the virtual installation and the trace
// file. Each comes from the environment or, failing that, from brenlink.ini
// beside the library, so a user who starts the console from the desktop can
// set them too.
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

// The same from this process's environment and the brenlink.ini beside the
// module that holds brenlink (the DLL, or the program it is linked into).
// Natively there is no such file.
Settings ReadSettings();

// A USB vendor id written in hexadecimal, with or without "0x": 1 to 4
// digits. Nothing for anything else.
std::optional<std::uint16_t> ParseVendorId(const std::string& text);

}  // namespace brenlink
