/*
 * Builds running bridges, chips and gear from an installation description and carries reports to
 * and from them, in virtual or real time. OpenAll loads an installation if none has been chosen
 * yet, then numbers the bridges still present. WriteReport, ReadReport and SetTimeout index
 * bridges_ by slot without a range check, so a slot must come from the current installation.
 * CloseAll leaves the bridges in place, so a later OpenAll finds them as they were.
 */
#include "sim_backend.h"

#include "gear_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace brenlink {

namespace {

std::string TwoHex(std::uint8_t value) { return HexBytes(&value, 1); }

// Names count from one while slots count from zero: slot 0 is "bridge 1".
std::string BridgeName(std::size_t index) { return "bridge " + std::to_string(index + 1); }

}  // namespace

void SimBackend::Install(const InstallationDescription& description) {
  bridges_.clear();
  description_ = description;
  std::string scaleProblem;
  const double timeScale = TimeScaleFromEnvironment(description.timeScale, scaleProblem);
  // An empty description skips the warning, so InstallFailed and ForgetInstallation do not report
  // the time scale.
  if (!scaleProblem.empty() && !description.bridges.empty()) {
    std::fprintf(stderr, "brenlink: %s\n", scaleProblem.c_str());
    trace_.Line(clock_.Now(), scaleProblem);
  }
  for (std::size_t b = 0; b < description.bridges.size() && b < kMaxBridgeSlots; ++b) {
    const BridgeDescription& bridge = description.bridges[b];
    const std::string bridgeName = BridgeName(b);
    std::vector<InterfaceChip> chips;
    for (const ChipDescription& chip : bridge.chips) {
      // Works on a copy, so description_ keeps the settings as they were given; CloseAll hands it
      // to WriteStateFile.
      std::vector<GearSettings> settings = chip.gear;
      for (GearSettings& one : settings) {
        one.randomSeed = description.seed;
        // The emergency clock starts with the installation, at its scale.
        if (one.emergency) {
          one.emergency->timeScale = timeScale;
          one.emergency->poweredUpAt = clock_.Now();
        }
      }
      std::vector<ControlGear> gear(settings.begin(), settings.end());
      ChipFaults faults = chip.faults;
      // Mixing in the address gives the chips of one bridge different draws: seed 1 and address
      // 0x20 make 0x21. Chips at the same address on two bridges share a seed.
      if (!faults.seedGiven) faults.seed = description.seed ^ chip.address;
      chips.emplace_back(chip.address, std::move(gear), &trace_, bridgeName + " chip " + TwoHex(chip.address),
                         faults);
    }
    bridges_.push_back(
        std::make_unique<SimBridge>(bridge.productId, bridge.serial, std::move(chips), &trace_, bridgeName,
                                    bridge.faults));
  }
  open_.assign(bridges_.size(), false);
  numbering_.clear();
  chosen_ = true;
  loadError_.clear();
}

void SimBackend::InstallFailed(const std::string& error) {
  Install({});
  // Set after Install, which clears loadError_. Install also sets chosen_, so later OpenAll calls
  // return this error again without rereading the files.
  loadError_ = error;
}

void SimBackend::ForgetInstallation() {
  Install({});
  // Undoes the chosen_ that Install has just set, so the next OpenAll loads afresh.
  chosen_ = false;
  statePath_.reset();
}

// Null past the end. The pointer lasts until the next Install, which destroys the bridges.
SimBridge* SimBackend::BridgeAt(unsigned index) const {
  return index < bridges_.size() ? bridges_[index].get() : nullptr;
}

std::string SimBackend::OpenAll(const Settings& settings) {
  if (!chosen_) {
    ParsedInstallation parsed{BuiltInInstallation(), {}};
    if (settings.simFile) parsed = ReadInstallationFile(*settings.simFile);
    if (parsed.error.empty() && settings.simState) parsed.error = ApplyStateFile(*settings.simState, parsed.installation);
    if (parsed.error.empty()) {
      Install(parsed.installation);
      // Set only on success, so a failed load does not make CloseAll write an empty installation
      // over this state file.
      statePath_ = settings.simState;
    } else {
      InstallFailed(parsed.error);
    }
  }
  numbering_.clear();
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    // Skipping keeps the other slots unchanged: with the second of three bridges removed,
    // numbering_ holds 0 and 2.
    if (bridges_[i]->Removed()) continue;
    // Opened runs once per bridge until CloseAll or Install resets the flags, however often
    // OpenAll is called.
    if (!open_[i]) {
      open_[i] = true;
      bridges_[i]->Opened();
    }
    numbering_.push_back(i);
  }
  return loadError_.empty() ? std::string() : loadError_ + "; no bridges.";
}

void SimBackend::CloseAll() {
  open_.assign(bridges_.size(), false);
  numbering_.clear();
  if (!statePath_) return;
  InstalledGear gear;
  for (const auto& bridge : bridges_) {
    // Lists nest as bridge, chip, gear in installation order; a chip without gear still adds an
    // empty list, which keeps positions aligned.
    auto& chips = gear.emplace_back();
    for (const InterfaceChip& chip : bridge->Chips()) {
      auto& list = chips.emplace_back();
      for (const ControlGear& one : chip.Gear()) list.push_back(one.Snapshot(clock_.Now()));
    }
  }
  const std::string error = WriteStateFile(*statePath_, description_, gear);
  if (!error.empty()) {
    std::fprintf(stderr, "brenlink: the gear's state was not kept: %s\n", error.c_str());
    trace_.Line(clock_.Now(), "the gear's state was not kept: " + error);
  }
}

bool SimBackend::SetTimeout(BridgeSlot slot, unsigned milliseconds) {
  SimBridge& bridge = *bridges_[slot];
  if (bridge.Removed()) return false;
  bridge.SetTimeoutMs(milliseconds);
  return true;
}

// A report reaches the bridge when the link is free and the next USB frame
// takes it; the bridge acts on it then. The caller's time moves on with it
// (on the virtual clock; a wall clock moves by itself).
Transfer SimBackend::WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                                 std::unique_lock<std::mutex>&) {
  SimBridge& bridge = *bridges_[slot];
  if (bridge.TakesReports() && clock_.IsVirtual()) {
    // A busy link delays the start: at time 5000 with the link free at 5600, the transfer runs
    // from 5600. The clock moves before Write, so the bridge acts at the arrival time.
    const Microseconds arrival = std::max(clock_.Now(), bridge.LinkFreeAt()) + kReportTransferTime;
    clock_.MoveTo(arrival);
    bridge.LinkBusyUntil(arrival);
  }
  const unsigned count = bridge.Write(iface, report, length, clock_.Now());
  bridge.NoteWriteFrom(std::this_thread::get_id());
  if (count == length) return {count, {}};
  if (bridge.Removed()) return {count, "the bridge is gone (unplugged)"};
  return {count, "the report size is " + std::to_string(bridge.ReportSize()) + ", not " + std::to_string(length)};
}

Transfer SimBackend::ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                                std::unique_lock<std::mutex>& lock) {
  SimBridge& bridge = *bridges_[slot];
  bridge.NoteReadFrom(std::this_thread::get_id());
  const unsigned count = bridge.TakeReply(iface, buffer, length);
  if (count > 0) {
    // The reply comes back at the next poll of the interrupt endpoint.
    if (clock_.IsVirtual()) {
      const Microseconds back = std::max(clock_.Now(), bridge.LinkFreeAt()) + kReportTransferTime;
      clock_.MoveTo(back);
      bridge.LinkBusyUntil(back);
    }
    return {count, {}};
  }
  if (bridge.Removed()) return {0, "the bridge is gone (unplugged)"};
  // Nothing to read: the bridge gives up after its timeout, as hardware does.
  const unsigned timeout = bridge.TimeoutMs();
  const std::string failure = "no reply; gave up after " + std::to_string(timeout) + " ms";
  if (clock_.IsVirtual()) {
    // Converting first makes the multiplication run in Microseconds rather than unsigned.
    clock_.Advance(Microseconds{timeout} * kMicrosecondsPerMillisecond);
    return {0, failure};
  }
  // Releases the mutex so other threads can use the backend during the wait. The timeout and
  // message are taken beforehand because an Install meanwhile could destroy the bridge.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
  lock.lock();
  return {0, failure};
}

std::string SimBackend::TraceName(BridgeSlot slot) const { return BridgeName(slot); }

}  // namespace brenlink
