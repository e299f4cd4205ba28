// The export shell: the nine operations of brenlink.h. It checks arguments,
// keeps the handle table, writes the trace of reports, chooses the backend
// (BRENLINK_BACKEND, from the environment or brenlink.ini: "sim" the virtual
// installation, "usb" real bridges over Windows HID or, on Linux, hidapi,
// the default), and hands every call on
// to that backend. One library state serves the operations and the control
// functions of brenlink_sim.h; a mutex keeps it whole should a caller use
// more than one thread, and a backend releases it while a transfer waits.
//
// Nothing crosses the C boundary: whatever a call throws inside (an
// allocation, the file system, the JSON reader) is caught at the export,
// said once, and the operation gives its failure value.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "backend.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_reports.h"
#include "library.h"
#include "settings.h"
#include "sim/sim_backend.h"
#include "trace.h"
#ifdef _WIN32
#include "usb/usb_backend.h"
#elif defined(BRENLINK_WITH_HIDAPI)
#include "hidapi/hidapi_backend.h"
#endif

namespace brenlink {

namespace {

// A handle is a token, never a pointer: the low bits hold the backend's slot
// (from 1), the high bits the generation of handles, which moves on at every
// CloseAll, every change of backend and every new installation, so a stale
// handle finds nothing.
inline constexpr unsigned kHandleSlotBits = 12;
inline constexpr std::uintptr_t kHandleSlotMask = (std::uintptr_t{1} << kHandleSlotBits) - 1;
inline constexpr std::uintptr_t kHandleGenerationMask = (std::uintptr_t{1} << (32 - kHandleSlotBits)) - 1;
static_assert(kMaxBridgeSlots < kHandleSlotMask, "a slot and its 1 must fit the handle's slot bits");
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

class Library {
 public:
  std::mutex mutex;
  Trace trace;
  SimBackend sim{trace};
#ifdef _WIN32
  usb::UsbBackend usb{trace};
#elif defined(BRENLINK_WITH_HIDAPI)
  hidapi::HidapiBackend usb{trace};
#endif

  Microseconds Now() const { return active_ ? active_->Now() : sim.Now(); }

  // Said on stderr and the debug channel, and written into the trace.
  void Tell(const std::string& line) {
    Say(line);
    if (trace.On()) trace.Line(Now(), line);
  }

  BRENLINK_HANDLE OpenAll() {
    const Settings settings = ReadSettings();
    ChooseTraceOnce(settings);
    for (const std::string& problem : settings.problems) Tell("brenlink: " + problem);
    Backend* chosen = BackendNamed(settings.BackendName());
    if (!chosen) {
      CloseAll();
      active_ = nullptr;
      Tell(UnknownBackend(settings));
      return nullptr;
    }
    if (chosen != active_) {
      CloseAll();
      active_ = chosen;
    }
    const std::string why = active_->OpenAll(settings);
    if (!why.empty()) Tell("brenlink: " + why);
    numbered_.assign(kMaxBridgeSlots, false);
    for (unsigned number = 1; number <= active_->Count(); ++number) numbered_[active_->ByNumber(number)] = true;
    return active_->Count() ? HandleOf(active_->ByNumber(1)) : nullptr;
  }

  void CloseAll() {
    if (active_) active_->CloseAll();
    numbered_.clear();
    generation_ = (generation_ + 1) & kHandleGenerationMask;
  }

  // Only a handle of the open bridges closes them; any other does nothing.
  void CloseAll(BRENLINK_HANDLE first) {
    if (Find(first)) CloseAll();
  }

  void CloseBridgesOf(Backend& backend) {
    if (&backend == active_) {
      CloseAll();
    } else {
      backend.CloseAll();
    }
  }

  ULONG DeviceCount() const { return active_ ? active_->Count() : 0; }

  BRENLINK_HANDLE DeviceByNumber(ULONG number) const {
    if (!active_ || number == 0 || number > active_->Count()) return nullptr;
    return HandleOf(active_->ByNumber(number));
  }

  // The slot of a handle that the last OpenAll gave out, if it still holds.
  std::optional<BridgeSlot> Find(BRENLINK_HANDLE handle) const {
    const auto token = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t slot = token & kHandleSlotMask;
    if (slot == 0 || slot > numbered_.size() || !numbered_[slot - 1]) return std::nullopt;
    if (((token >> kHandleSlotBits) & kHandleGenerationMask) != generation_) return std::nullopt;
    return static_cast<BridgeSlot>(slot - 1);
  }

  Backend& Active() { return *active_; }

  // A line per report written, before the bridge takes it (so a watcher of
  // the trace sees what a slow write waits on), and one when it failed.
  // A transfer may release the lock while it waits, and a CloseAll or a new
  // search from another thread may then renumber or free the slot: what the
  // trace says afterwards is taken before the transfer.
  ULONG Write(BridgeSlot slot, ULONG iface, const std::uint8_t* report, ULONG length,
              std::unique_lock<std::mutex>& lock) {
    const std::string name = active_->TraceName(slot);
    if (trace.On()) {
      trace.Line(Now(), name + " write if" + std::to_string(iface) + " " + HexBytes(report, length) +
                            (iface == kI2cInterface ? ": " + DescribeRequest(report, length) : std::string()));
    }
    const Transfer written = active_->WriteReport(slot, iface, report, length, lock);
    if (written.count != length && trace.On()) {
      trace.Line(Now(), name + " write if" + std::to_string(iface) + ": " + std::to_string(written.count) + " of " +
                            std::to_string(length) + " bytes written: " + written.failure);
    }
    return written.count;
  }

  ULONG Read(BridgeSlot slot, ULONG iface, std::uint8_t* buffer, ULONG length, std::unique_lock<std::mutex>& lock) {
    const std::string name = active_->TraceName(slot) + " read if" + std::to_string(iface);
    const Transfer read = active_->ReadReport(slot, iface, buffer, length, lock);
    if (trace.On()) {
      if (read.count > 0) {
        trace.Line(Now(), name + " " + HexBytes(buffer, read.count) +
                              (iface == kI2cInterface ? ": " + DescribeReply(buffer, read.count) : std::string()));
      } else {
        trace.Line(Now(), name + ": " + read.failure);
      }
    }
    return read.count;
  }

  // The test control of brenlink_sim.h: the trace chosen by hand, or left to
  // the settings of the next OpenAll again.
  std::string TraceTo(const std::filesystem::path& path) {
    traceChosen_ = true;
    return trace.Open(path);
  }
  void ForgetTraceChoice() {
    trace.Close();
    traceChosen_ = false;
  }

  // The test switch of ThrowInNextOperation.
  void ThrowInNextOperation() { throwNext_ = true; }
  void ThrowIfAsked() {
    if (throwNext_.exchange(false)) throw std::runtime_error("an exception thrown on purpose by a test");
  }

 private:
  BRENLINK_HANDLE HandleOf(BridgeSlot slot) const {
    const std::uintptr_t token = (static_cast<std::uintptr_t>(generation_) << kHandleSlotBits) | (slot + 1);
    return reinterpret_cast<BRENLINK_HANDLE>(token);
  }

  // At the first OpenAll: the trace the settings name.
  void ChooseTraceOnce(const Settings& settings) {
    if (traceChosen_) return;
    traceChosen_ = true;
    if (settings.trace) {
      const std::string error = trace.Open(*settings.trace);
      if (!error.empty()) Say("brenlink: " + error);
    }
  }

  Backend* BackendNamed(const std::string& name) {
    if (name == kSimBackendName) return &sim;
#if defined(_WIN32) || defined(BRENLINK_WITH_HIDAPI)
    if (name == kUsbBackendName) return &usb;
#endif
    return nullptr;
  }

  static std::string UnknownBackend(const Settings& settings) {
    const std::string name = settings.BackendName();
    const std::string from = settings.backend ? " (from " + settings.backend->source + ")" : std::string();
#if !defined(_WIN32) && !defined(BRENLINK_WITH_HIDAPI)
    if (name == kUsbBackendName) {
      return std::string("brenlink: this brenlink was built without hidapi, so without real bridges over USB; choose ") +
             kBackendSetting + "=" + kSimBackendName + " here" + from + "; no bridges.";
    }
#endif
    return "brenlink: unknown backend \"" + name + "\" in " + kBackendSetting + from + " (known: " + kSimBackendName +
           ", " + kUsbBackendName + "); no bridges.";
  }

  Backend* active_ = nullptr;
  // By slot: true for the bridges the last OpenAll numbered.
  std::vector<bool> numbered_;
  std::uintptr_t generation_ = 1;
  bool traceChosen_ = false;
  std::atomic<bool> throwNext_ = false;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// An exception that reached an export: one line on stderr, the debug-output
// channel and the trace, naming the operation and what it gives instead.
// Never throws itself.
void SayEscaped(const char* operation, const char* what, const char* gives) noexcept {
  try {
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    library.Tell(std::string("brenlink: ") + operation + " failed: " + what + "; gives " + gives + ".");
  } catch (...) {
  }
}

// Nothing crosses the C boundary: whatever `body` throws is caught here,
// said once, and the operation gives its failure value.
template <typename Result, typename Body>
Result Guarded(const char* operation, Result failure, const char* gives, Body&& body) noexcept {
  try {
    TheLibrary().ThrowIfAsked();
    return body(TheLibrary());
  } catch (const std::exception& error) {
    SayEscaped(operation, error.what(), gives);
  } catch (...) {
    SayEscaped(operation, "an exception of unknown kind", gives);
  }
  return failure;
}

}  // namespace

std::unique_lock<std::mutex> LockLibrary() { return std::unique_lock(TheLibrary().mutex); }

SimBackend& VirtualInstallation() { return TheLibrary().sim; }

void CloseBridgesOf(Backend& backend) { TheLibrary().CloseBridgesOf(backend); }

void UseInstallationFromEnvironment() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  library.ForgetTraceChoice();
  library.CloseBridgesOf(library.sim);
  library.sim.ForgetInstallation();
}

std::string TraceTo(const std::string& path) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  return library.TraceTo(std::filesystem::u8path(path));
}

void ThrowInNextOperation() { TheLibrary().ThrowInNextOperation(); }

}  // namespace brenlink

using brenlink::Guarded;
using brenlink::Library;

BRENLINK_HANDLE WINAPI BrenlinkOpenAll(void) {
  return Guarded("BrenlinkOpenAll", BRENLINK_HANDLE{nullptr}, "no bridge (null)", [](Library& library) {
    std::lock_guard lock(library.mutex);
    return library.OpenAll();
  });
}

void WINAPI BrenlinkCloseAll(BRENLINK_HANDLE first) {
  Guarded("BrenlinkCloseAll", 0, "nothing", [first](Library& library) {
    std::lock_guard lock(library.mutex);
    library.CloseAll(first);
    return 0;
  });
}

ULONG WINAPI BrenlinkReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return Guarded("BrenlinkReadReport", ULONG{0}, "0 bytes", [=](Library& library) -> ULONG {
    std::unique_lock lock(library.mutex);
    const auto slot = library.Find(bridge);
    if (!slot || !buffer) return 0;
    return library.Read(*slot, iface, reinterpret_cast<std::uint8_t*>(buffer), length, lock);
  });
}

ULONG WINAPI BrenlinkWriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return Guarded("BrenlinkWriteReport", ULONG{0}, "0 bytes", [=](Library& library) -> ULONG {
    std::unique_lock lock(library.mutex);
    const auto slot = library.Find(bridge);
    if (!slot || !buffer) return 0;
    return library.Write(*slot, iface, reinterpret_cast<const std::uint8_t*>(buffer), length, lock);
  });
}

ULONG WINAPI BrenlinkDeviceCount(void) {
  return Guarded("BrenlinkDeviceCount", ULONG{0}, "0 bridges", [](Library& library) {
    std::lock_guard lock(library.mutex);
    return library.DeviceCount();
  });
}

BRENLINK_HANDLE WINAPI BrenlinkDeviceByNumber(ULONG number) {
  return Guarded("BrenlinkDeviceByNumber", BRENLINK_HANDLE{nullptr}, "no bridge (null)", [number](Library& library) {
    std::lock_guard lock(library.mutex);
    return library.DeviceByNumber(number);
  });
}

ULONG WINAPI BrenlinkProductId(BRENLINK_HANDLE bridge) {
  return Guarded("BrenlinkProductId", ULONG{0}, "product id 0", [bridge](Library& library) -> ULONG {
    std::lock_guard lock(library.mutex);
    const auto slot = library.Find(bridge);
    return slot ? library.Active().ProductId(*slot) : 0;
  });
}

// At most nine units and a terminator, whatever the serial's length: the
// caller's buffer holds ten.
BOOL WINAPI BrenlinkSerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial) {
  return Guarded("BrenlinkSerialNumber", BOOL{0}, "FALSE", [=](Library& library) -> BOOL {
    std::lock_guard lock(library.mutex);
    const auto slot = library.Find(bridge);
    if (!slot || !serial) return 0;
    const std::u16string text = library.Active().Serial(*slot);
    const std::size_t units = std::min<std::size_t>(text.size(), brenlink::kSerialUnitsWithoutTerminator);
    for (std::size_t i = 0; i < units; ++i) serial[i] = static_cast<WCHAR>(text[i]);
    serial[units] = 0;
    return 1;
  });
}

BOOL WINAPI BrenlinkSetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds) {
  return Guarded("BrenlinkSetTimeout", BOOL{0}, "FALSE", [=](Library& library) -> BOOL {
    std::lock_guard lock(library.mutex);
    const auto slot = library.Find(bridge);
    return slot && library.Active().SetTimeout(*slot, milliseconds) ? 1 : 0;
  });
}
