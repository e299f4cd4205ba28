// The virtual installation as a backend: simulated bridges, their interface
// chips, DALI buses and gear, on a clock of its own (wall time, or a virtual
// clock that tests move on by hand).
//
// The installation is chosen once: at the first OpenAll from the settings
// (BRENLINK_SIM_FILE, else the built-in one), or earlier by a test through
// brenlink_sim.h. It stays for the life of the process, so the gear keep
// their levels across repeated searches. With BRENLINK_SIM_STATE, the gear
// are kept in that file too, written at every CloseAll and read at the next
// start (gear_state.h), so they keep what they hold between runs. Slots are the bridges' places in
// the installation.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "installation.h"
#include "sim_bridge.h"
#include "trace.h"

namespace brenlink {

// What one report costs on the USB link, each way, on the virtual clock: a
// full-speed HID interrupt transfer at a 1 ms polling interval waits for the
// next frame, so a report and its reply take about 1 ms each. One bridge
// carries one report at a time; bridges are independent, and each chip's
// DALI bus runs on by itself meanwhile.
inline constexpr Microseconds kReportTransferTime = 1000;

class SimBackend final : public Backend {
 public:
  explicit SimBackend(Trace& trace) : trace_(trace) {}

  std::string OpenAll(const Settings& settings) override;
  void CloseAll() override;
  unsigned Count() const override { return static_cast<unsigned>(numbering_.size()); }
  BridgeSlot ByNumber(unsigned number) const override { return numbering_[number - 1]; }
  std::uint32_t ProductId(BridgeSlot slot) const override { return bridges_[slot]->ProductId(); }
  std::u16string Serial(BridgeSlot slot) const override { return bridges_[slot]->Serial(); }
  bool SetTimeout(BridgeSlot slot, unsigned milliseconds) override;
  Transfer WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                       std::unique_lock<std::mutex>& lock) override;
  Transfer ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                      std::unique_lock<std::mutex>& lock) override;
  std::string TraceName(BridgeSlot slot) const override;
  Microseconds Now() const override { return clock_.Now(); }

  // --- Control, for brenlink_sim.h (the caller closes the bridges first) ---
  SimClock& Clock() { return clock_; }
  void Install(const InstallationDescription& description);
  // An installation that could not be read: no bridges, and every OpenAll
  // says why.
  void InstallFailed(const std::string& error);
  // The next OpenAll chooses again from the settings.
  void ForgetInstallation();
  SimBridge* BridgeAt(unsigned index) const;

 private:
  Trace& trace_;
  SimClock clock_;
  std::vector<std::unique_ptr<SimBridge>> bridges_;
  std::vector<bool> open_;
  std::vector<BridgeSlot> numbering_;
  bool chosen_ = false;
  std::string loadError_;
  // What was installed (for the state file's bridges and chips), and where
  // the gear's state is kept between runs, if anywhere.
  InstallationDescription description_;
  std::optional<std::filesystem::path> statePath_;
};

}  // namespace brenlink
