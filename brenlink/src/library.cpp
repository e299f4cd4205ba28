// The nine operations of brenlink.h over the virtual installation, and the
// control functions of brenlink_sim.h. One library state serves both; a mutex
// keeps it whole should a caller use more than one thread, and is never held
// while a read waits out its timeout in wall time.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

#include "brenlink.h"
#include "brenlink_sim.h"
#include "clock.h"
#include "installation.h"
#include "sim_bridge.h"
#include "trace.h"

namespace brenlink {

namespace {

inline constexpr const char* kBackendVariable = "BRENLINK_BACKEND";
inline constexpr const char* kSimFileVariable = "BRENLINK_SIM_FILE";
inline constexpr const char* kTraceVariable = "BRENLINK_TRACE";
inline constexpr const char* kSimBackend = "sim";

// A handle is a token, never a pointer: the low bits number the bridge (from
// 1), the high bits the generation of handles, which moves on at every
// CloseAll and every new installation, so a stale handle finds nothing.
inline constexpr unsigned kHandleIndexBits = 12;
inline constexpr std::uintptr_t kHandleIndexMask = (std::uintptr_t{1} << kHandleIndexBits) - 1;
inline constexpr std::uintptr_t kHandleGenerationMask = (std::uintptr_t{1} << (32 - kHandleIndexBits)) - 1;
inline constexpr std::size_t kMaxBridges = kHandleIndexMask - 1;
inline constexpr unsigned kSerialUnitsWithoutTerminator = BRENLINK_SERIAL_UNITS - 1;

// One line on stderr and on the debug-output channel, for a user who
// wonders why no bridge shows.
void Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
#ifdef _WIN32
  const std::string text = line + "\r\n";
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (units > 0) {
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    OutputDebugStringW(wide.c_str());
  }
#endif
}

// The environment as the process sees it now (on Windows through the
// system, not a copy of the C runtime's made when the DLL was loaded).
std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
#ifdef _WIN32
  const std::wstring wideName(name, name + std::strlen(name));
  const DWORD units = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (units == 0) return std::nullopt;
  std::wstring value(units, L'\0');
  const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), units);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
#else
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
#endif
}

void SleepMilliseconds(unsigned milliseconds) {
#ifdef _WIN32
  Sleep(milliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

std::string TwoHex(std::uint8_t value) { return HexBytes(&value, 1); }

class Library {
 public:
  std::mutex mutex;
  SimClock clock;
  Trace trace;

  void Install(const InstallationDescription& description) {
    CloseAll();
    bridges_.clear();
    for (std::size_t b = 0; b < description.bridges.size() && b < kMaxBridges; ++b) {
      const BridgeDescription& bridge = description.bridges[b];
      const std::string bridgeName = "bridge " + std::to_string(b + 1);
      std::vector<InterfaceChip> chips;
      for (const ChipDescription& chip : bridge.chips) {
        std::vector<ControlGear> gear(chip.gear.begin(), chip.gear.end());
        chips.emplace_back(chip.address, std::move(gear), &trace, bridgeName + " chip " + TwoHex(chip.address),
                           chip.faults);
      }
      bridges_.push_back(std::make_unique<SimBridge>(bridge.productId, bridge.serial, std::move(chips), &trace,
                                                     bridgeName, bridge.faults));
    }
    open_.assign(bridges_.size(), false);
    chosen_ = true;
    loadError_.clear();
  }

  void InstallFailed(const std::string& error) {
    Install({});
    loadError_ = error;
  }

  void ForgetInstallation() {
    Install({});
    chosen_ = false;
    traceChosen_ = false;
  }

  void ChooseTrace() { traceChosen_ = true; }

  // The test switch of ThrowInNextOperation.
  void ThrowInNextOperation() { throwNext_ = true; }
  void ThrowIfAsked() {
    if (throwNext_.exchange(false)) throw std::runtime_error("an exception thrown on purpose by a test");
  }

  // At the first OpenAll: what the environment names.
  void InstallFromEnvironmentOnce() {
    if (!traceChosen_) {
      traceChosen_ = true;
      if (auto path = EnvironmentPath(kTraceVariable)) {
        const std::string error = trace.Open(*path);
        if (!error.empty()) Say("brenlink: " + error);
      }
    }
    if (chosen_) return;
    if (auto path = EnvironmentPath(kSimFileVariable)) {
      const ParsedInstallation parsed = ReadInstallationFile(*path);
      if (parsed.error.empty()) {
        Install(parsed.installation);
      } else {
        InstallFailed(parsed.error);
      }
    } else {
      Install(BuiltInInstallation());
    }
  }

  BRENLINK_HANDLE OpenAll() {
    const auto backend = EnvironmentPath(kBackendVariable);
    if (backend && backend->string() != kSimBackend) {
      CloseAll();
      Say("brenlink: unknown backend \"" + backend->string() + "\" in " + kBackendVariable + " (known: " +
          kSimBackend + "); no bridges.");
      return nullptr;
    }
    InstallFromEnvironmentOnce();
    if (!loadError_.empty()) Say("brenlink: " + loadError_ + "; no bridges.");
    numbering_.clear();
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
      if (bridges_[i]->Removed()) continue;
      if (!open_[i]) {
        open_[i] = true;
        bridges_[i]->Opened();
      }
      numbering_.push_back(i);
    }
    return numbering_.empty() ? nullptr : HandleOf(numbering_.front());
  }

  void CloseAll() {
    open_.assign(bridges_.size(), false);
    numbering_.clear();
    generation_ = (generation_ + 1) & kHandleGenerationMask;
  }

  // Only a handle of the open bridges closes them; any other does nothing.
  void CloseAll(BRENLINK_HANDLE first) {
    if (Find(first)) CloseAll();
  }

  ULONG DeviceCount() const { return static_cast<ULONG>(numbering_.size()); }

  BRENLINK_HANDLE DeviceByNumber(ULONG number) const {
    if (number == 0 || number > numbering_.size()) return nullptr;
    return HandleOf(numbering_[number - 1]);
  }

  SimBridge* Find(BRENLINK_HANDLE handle) const {
    const auto token = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t index = token & kHandleIndexMask;
    if (index == 0 || index > bridges_.size()) return nullptr;
    if (((token >> kHandleIndexBits) & kHandleGenerationMask) != generation_) return nullptr;
    if (!open_[index - 1]) return nullptr;
    return bridges_[index - 1].get();
  }

  SimBridge* BridgeAt(unsigned index) const {
    return index < bridges_.size() ? bridges_[index].get() : nullptr;
  }

 private:
  BRENLINK_HANDLE HandleOf(std::size_t index) const {
    const std::uintptr_t token = (static_cast<std::uintptr_t>(generation_) << kHandleIndexBits) | (index + 1);
    return reinterpret_cast<BRENLINK_HANDLE>(token);
  }

  std::vector<std::unique_ptr<SimBridge>> bridges_;
  std::vector<bool> open_;
  std::vector<std::size_t> numbering_;  // bridge indexes by number - 1
  std::uintptr_t generation_ = 1;
  bool chosen_ = false;
  bool traceChosen_ = false;
  std::string loadError_;
  std::atomic<bool> throwNext_ = false;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

}  // namespace

void UseVirtualClock() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.clock.UseVirtual();
}

void AdvanceVirtualClock(unsigned milliseconds) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.clock.Advance(Microseconds{milliseconds} * kMicrosecondsPerMillisecond);
}

void UseWallClock() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.clock.UseWall();
}

unsigned long long ClockMicroseconds() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  return library.clock.Now();
}

namespace {
// The caller hears of an error through the result, so it is not said again
// at the next OpenAll.
std::string Replace(const ParsedInstallation& parsed) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.Install(parsed.error.empty() ? parsed.installation : InstallationDescription{});
  return parsed.error;
}
}  // namespace

std::string LoadInstallationFromJsonText(const std::string& json) {
  return Replace(ParseInstallation(json, "the installation text"));
}

std::string LoadInstallationFromFile(const std::string& path) {
  return Replace(ReadInstallationFile(std::filesystem::u8path(path)));
}

void UseBuiltInInstallation() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.Install(BuiltInInstallation());
}

void UseInstallationFromEnvironment() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.trace.Close();
  library.ForgetInstallation();
}

std::string TraceTo(const std::string& path) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.ChooseTrace();
  return library.trace.Open(std::filesystem::u8path(path));
}

int GearActualLevel(unsigned bridgeIndex, unsigned chipIndex, unsigned shortAddress) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  SimBridge* bridge = library.BridgeAt(bridgeIndex);
  if (!bridge || chipIndex >= bridge->Chips().size()) return -1;
  return bridge->Chips()[chipIndex].GearActualLevel(shortAddress, library.clock.Now());
}

void ThrowInNextOperation() { TheLibrary().ThrowInNextOperation(); }

void RemoveBridge(unsigned bridgeIndex) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (SimBridge* bridge = library.BridgeAt(bridgeIndex)) bridge->Remove();
}

}  // namespace brenlink

using brenlink::TheLibrary;

namespace brenlink {
namespace {

// An exception that reached an export: one line on stderr, the debug-output
// channel and the trace, naming the operation and what it gives instead.
// Never throws itself.
void SayEscaped(const char* operation, const char* what, const char* gives) noexcept {
  try {
    const std::string line = std::string("brenlink: ") + operation + " failed: " + what + "; gives " + gives + ".";
    Say(line);
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    if (library.trace.On()) library.trace.Line(library.clock.Now(), line);
  } catch (...) {
  }
}

// Nothing crosses the C boundary: whatever `body` throws (allocation, file
// system, the JSON reader) is caught here, said once, and the operation gives
// its failure value.
template <typename Result, typename Body>
Result Guarded(const char* operation, Result failure, const char* gives, Body&& body) noexcept {
  try {
    TheLibrary().ThrowIfAsked();
    return body();
  } catch (const std::exception& error) {
    SayEscaped(operation, error.what(), gives);
  } catch (...) {
    SayEscaped(operation, "an exception of unknown kind", gives);
  }
  return failure;
}

}  // namespace
}  // namespace brenlink

using brenlink::Guarded;

BRENLINK_HANDLE WINAPI BrenlinkOpenAll(void) {
  return Guarded("BrenlinkOpenAll", BRENLINK_HANDLE{nullptr}, "no bridge (null)", [] {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    return library.OpenAll();
  });
}

void WINAPI BrenlinkCloseAll(BRENLINK_HANDLE first) {
  Guarded("BrenlinkCloseAll", 0, "nothing", [first] {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    library.CloseAll(first);
    return 0;
  });
}

ULONG WINAPI BrenlinkReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return Guarded("BrenlinkReadReport", ULONG{0}, "0 bytes", [=]() -> ULONG {
    auto& library = TheLibrary();
    std::unique_lock lock(library.mutex);
    brenlink::SimBridge* found = library.Find(bridge);
    if (!found || !buffer) return 0;
    const brenlink::Microseconds now = library.clock.Now();
    const unsigned count = found->TakeReply(iface, reinterpret_cast<std::uint8_t*>(buffer), length, now);
    if (count > 0 || found->Removed()) return count;
    // Nothing to read: the bridge gives up after its timeout, as hardware does.
    const unsigned timeout = found->TimeoutMs();
    if (library.trace.On()) {
      library.trace.Line(now, "read if" + std::to_string(iface) + ": no reply; gives up after " +
                                  std::to_string(timeout) + " ms");
    }
    if (library.clock.IsVirtual()) {
      library.clock.Advance(brenlink::Microseconds{timeout} * brenlink::kMicrosecondsPerMillisecond);
      return 0;
    }
    lock.unlock();
    brenlink::SleepMilliseconds(timeout);
    return 0;
  });
}

ULONG WINAPI BrenlinkWriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return Guarded("BrenlinkWriteReport", ULONG{0}, "0 bytes", [=]() -> ULONG {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    brenlink::SimBridge* found = library.Find(bridge);
    if (!found || !buffer) return 0;
    return found->Write(iface, reinterpret_cast<const std::uint8_t*>(buffer), length, library.clock.Now());
  });
}

ULONG WINAPI BrenlinkDeviceCount(void) {
  return Guarded("BrenlinkDeviceCount", ULONG{0}, "0 bridges", [] {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    return library.DeviceCount();
  });
}

BRENLINK_HANDLE WINAPI BrenlinkDeviceByNumber(ULONG number) {
  return Guarded("BrenlinkDeviceByNumber", BRENLINK_HANDLE{nullptr}, "no bridge (null)", [number] {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    return library.DeviceByNumber(number);
  });
}

ULONG WINAPI BrenlinkProductId(BRENLINK_HANDLE bridge) {
  return Guarded("BrenlinkProductId", ULONG{0}, "product id 0", [bridge]() -> ULONG {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    const brenlink::SimBridge* found = library.Find(bridge);
    return found ? found->ProductId() : 0;
  });
}

// At most nine units and a terminator, whatever the serial's length: the
// caller's buffer holds ten.
BOOL WINAPI BrenlinkSerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial) {
  return Guarded("BrenlinkSerialNumber", BOOL{0}, "FALSE", [=]() -> BOOL {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    const brenlink::SimBridge* found = library.Find(bridge);
    if (!found || !serial) return 0;
    const std::u16string& text = found->Serial();
    const std::size_t units = std::min<std::size_t>(text.size(), brenlink::kSerialUnitsWithoutTerminator);
    for (std::size_t i = 0; i < units; ++i) serial[i] = static_cast<WCHAR>(text[i]);
    serial[units] = 0;
    return 1;
  });
}

BOOL WINAPI BrenlinkSetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds) {
  return Guarded("BrenlinkSetTimeout", BOOL{0}, "FALSE", [=]() -> BOOL {
    auto& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    brenlink::SimBridge* found = library.Find(bridge);
    if (!found || found->Removed()) return 0;
    found->SetTimeoutMs(milliseconds);
    return 1;
  });
}
