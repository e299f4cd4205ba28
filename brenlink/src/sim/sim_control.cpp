// The control functions of brenlink_sim.h that work on the virtual
// installation, under the library's lock.
#include <filesystem>

#include "brenlink_sim.h"
#include "gear_state.h"
#include "library.h"
#include "sim_backend.h"

namespace brenlink {

void UseVirtualClock() {
  auto lock = LockLibrary();
  VirtualInstallation().Clock().UseVirtual();
}

void AdvanceVirtualClock(unsigned milliseconds) {
  auto lock = LockLibrary();
  // The milliseconds are converted before the multiplication, so the product is formed in the
  // clock's own type: 1500 ms becomes 1,500,000.
  VirtualInstallation().Clock().AdvanceAndWaitTurn(Microseconds{milliseconds} * kMicrosecondsPerMillisecond, lock);
}

void OpenTimelines(unsigned count) {
  auto lock = LockLibrary();
  VirtualInstallation().Clock().OpenTimelines(count);
}

void EnterTimeline(unsigned index) {
  auto lock = LockLibrary();
  VirtualInstallation().Clock().Enter(index, lock);
}

void LeaveTimeline() {
  auto lock = LockLibrary();
  VirtualInstallation().Clock().Leave();
}

unsigned OverlappingExchanges(unsigned bridgeIndex) {
  auto lock = LockLibrary();
  SimBridge* bridge = VirtualInstallation().BridgeAt(bridgeIndex);
  // An index without a bridge also gives 0, so a test must use a valid index for the result to
  // mean anything.
  return bridge ? bridge->OverlappingExchanges() : 0;
}

void UseWallClock() {
  auto lock = LockLibrary();
  VirtualInstallation().Clock().UseWall();
}

unsigned long long ClockMicroseconds() {
  auto lock = LockLibrary();
  return VirtualInstallation().Clock().Now();
}

namespace {
// The caller hears of an error through the result, so it is not said again
// at the next OpenAll.
std::string Replace(const ParsedInstallation& parsed) {
  // The lock is held from closing the bridges to installing the new ones, so no other call that
  // takes it sees the state between.
  auto lock = LockLibrary();
  SimBackend& sim = VirtualInstallation();
  CloseBridgesOf(sim);
  // A failed load still replaces the installation, with an empty one; the earlier bridges do not
  // come back.
  sim.Install(parsed.error.empty() ? parsed.installation : InstallationDescription{});
  return parsed.error;
}
}  // namespace

std::string LoadInstallationFromJsonText(const std::string& json) {
  // Parsing happens before Replace takes the lock, so a long text does not hold up other calls.
  return Replace(ParseInstallation(json, "the installation text"));
}

std::string LoadInstallationFromFile(const std::string& path) {
  // The path is taken as UTF-8; a plain narrow string would be read in the system's code page on
  // Windows.
  return Replace(ReadInstallationFile(std::filesystem::u8path(path)));
}

void UseBuiltInInstallation() {
  auto lock = LockLibrary();
  SimBackend& sim = VirtualInstallation();
  CloseBridgesOf(sim);
  sim.Install(BuiltInInstallation());
}

int GearActualLevel(unsigned bridgeIndex, unsigned chipIndex, unsigned shortAddress) {
  auto lock = LockLibrary();
  SimBackend& sim = VirtualInstallation();
  SimBridge* bridge = sim.BridgeAt(bridgeIndex);
  // The index is checked first because operator[] does not check it. A missing bridge or chip
  // gives -1.
  if (!bridge || chipIndex >= bridge->Chips().size()) return -1;
  return bridge->Chips()[chipIndex].GearActualLevel(shortAddress, sim.Clock().Now());
}

std::vector<GearState> ChipGear(unsigned bridgeIndex, unsigned chipIndex) {
  auto lock = LockLibrary();
  SimBackend& sim = VirtualInstallation();
  SimBridge* bridge = sim.BridgeAt(bridgeIndex);
  if (!bridge || chipIndex >= bridge->Chips().size()) return {};
  // Read once, so that the identifying state of all gear in the list refers to the same moment.
  const Microseconds now = sim.Clock().Now();
  std::vector<GearState> states;
  for (const ControlGear& gear : bridge->Chips()[chipIndex].Gear()) {
    GearState state;
    // Gear without a short address leave the field at GearState's default.
    if (gear.ShortAddress()) state.shortAddress = *gear.ShortAddress();
    state.randomAddress = gear.RandomAddress();
    state.identifying = gear.Identifying(now);
    state.groups = gear.Groups();
    states.push_back(state);
  }
  return states;
}

std::string ChipGearJson(unsigned bridgeIndex, unsigned chipIndex) {
  auto lock = LockLibrary();
  SimBackend& sim = VirtualInstallation();
  SimBridge* bridge = sim.BridgeAt(bridgeIndex);
  nlohmann::json list = nlohmann::json::array();
  // An unknown bridge or chip gives "[]", just like a chip without gear.
  if (!bridge || chipIndex >= bridge->Chips().size()) return list.dump();
  for (const ControlGear& gear : bridge->Chips()[chipIndex].Gear()) list.push_back(GearToJson(gear.Snapshot(sim.Clock().Now())));
  return list.dump();
}

void LoseAnswers(unsigned bridgeIndex, unsigned chipIndex,
                 std::function<bool(std::uint8_t addressByte, std::uint8_t dataByte)> lose) {
  auto lock = LockLibrary();
  SimBridge* bridge = VirtualInstallation().BridgeAt(bridgeIndex);
  if (!bridge || chipIndex >= bridge->Chips().size()) return;
  // The chip calls the function after this returns, so anything it captures by reference must live
  // on.
  bridge->Chips()[chipIndex].SetAnswerFilter(std::move(lose));
}

void RemoveBridge(unsigned bridgeIndex) {
  auto lock = LockLibrary();
  // Only marks the bridge, so the places of the others do not shift. From then on Write and
  // TakeReply give 0, even for a reply already waiting. Opened does not undo this.
  if (SimBridge* bridge = VirtualInstallation().BridgeAt(bridgeIndex)) bridge->Remove();
}

}  // namespace brenlink
