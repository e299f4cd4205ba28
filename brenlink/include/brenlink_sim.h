// Control of brenlink's virtual installation, for tests (C++ only; part of
// brenlink_core). The nine operations of brenlink.h work on whatever this
// header has set up; without any call here they use wall time and the
// installation that the environment names (BRENLINK_SIM_FILE, else the
// built-in one), loaded at the first BrenlinkOpenAll.
//
// A test of the device link typically does:
//   brenlink::UseVirtualClock();
//   brenlink::UseBuiltInInstallation();
//   quendal::SetPauseFunction([](unsigned ms) { brenlink::AdvanceVirtualClock(ms); });
// and binds the nine Brenlink* functions into a quendal::BridgeLibrary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenlink {

// The clock the installation runs on; by default wall time. With the
// virtual clock time stands still unless advanced, and a BrenlinkReadReport
// that gets no reply moves the clock on by the bridge's timeout and gives 0
// at once instead of waiting. Switching keeps the time running on from where
// it stood.
void UseVirtualClock();
void AdvanceVirtualClock(unsigned milliseconds);
void UseWallClock();
// The installation's time now, in microseconds since the library started
// (on a timeline: the calling thread's time).
unsigned long long ClockMicroseconds();

// On the virtual clock every report costs what a full-speed USB HID
// interrupt transfer costs: 1 ms to the bridge, 1 ms for the reply back, one
// report at a time per bridge; bridges are independent and each chip's DALI
// bus runs by itself meanwhile.
//
// Several threads at once (lines worked in parallel), deterministically:
// OpenTimelines(n) on the starting thread, before the threads start, opens n
// timelines at the present time; each thread calls EnterTimeline(i) first
// and LeaveTimeline() last. A thread on a timeline has a time of its own:
// its reports and AdvanceVirtualClock move it, and it runs only while its
// time is the earliest of the open timelines (the lower one on a tie); the
// others wait inside AdvanceVirtualClock (or EnterTimeline). So the buses
// see the same frames at the same times on every run. A thread must not
// wait for another thread while on a timeline (except inside these calls),
// and keeps no bridge's exchange open across AdvanceVirtualClock. Once
// every timeline is left, the clock stands at the latest of their times.
// Ignored on the wall clock.
void OpenTimelines(unsigned count);
void EnterTimeline(unsigned index);
void LeaveTimeline();

// Exchanges with bridge `bridgeIndex` (0-based, in the order described) that
// overlapped between threads since it was loaded: a report written or read
// by one thread while another thread's reply was still owed. A caller that
// keeps each bridge's exchanges whole keeps this 0.
unsigned OverlappingExchanges(unsigned bridgeIndex);

// Replace the installation: open bridges are closed and their handles become
// invalid. Give "" on success, else the error text (naming the file for
// LoadInstallationFromFile); after an error the installation has no bridges.
std::string LoadInstallationFromJsonText(const std::string& json);
std::string LoadInstallationFromFile(const std::string& path);
void UseBuiltInInstallation();
// Forget the installation chosen here or earlier: the next BrenlinkOpenAll
// reads BRENLINK_SIM_FILE and BRENLINK_TRACE again, as a fresh process does.
void UseInstallationFromEnvironment();

// Write the trace to `path` ("" stops it). Give "" or what went wrong.
std::string TraceTo(const std::string& path);

// The actual level of the gear with short address `shortAddress` on chip
// `chipIndex` (0-based, in the order described) of bridge `bridgeIndex`
// (0-based, in the order described); -1 if there is no such gear. With two
// gear on one short address, the first described.
int GearActualLevel(unsigned bridgeIndex, unsigned chipIndex, unsigned shortAddress);

// What each gear on a chip is now, in the order described, for tests of
// commissioning: its short address (none if it has none), its random
// address, and whether IDENTIFY DEVICE shows.
struct GearState {
  std::optional<unsigned> shortAddress;
  unsigned long randomAddress = 0;
  bool identifying = false;
  unsigned groups = 0;  // bit g: member of group g
};
std::vector<GearState> ChipGear(unsigned bridgeIndex, unsigned chipIndex);
// Everything the gear of a chip hold (settings, scenes, identity, colour),
// as a JSON list of gear objects in the installation file's form, so tests
// can check what a piece of work says against what the gear really hold.
std::string ChipGearJson(unsigned bridgeIndex, unsigned chipIndex);

// Loses chosen answers on chip `chipIndex` of bridge `bridgeIndex`, as a
// bus that drops one answer: after every forward frame that got answers,
// `lose` is asked with its two bytes, and true drops the answers (the chip
// hears none). It runs under the library's lock and must not call into
// brenlink. An empty function stops it; loading an installation forgets it.
void LoseAnswers(unsigned bridgeIndex, unsigned chipIndex,
                 std::function<bool(std::uint8_t addressByte, std::uint8_t dataByte)> lose);

// Unplug a bridge while in use: from now on its reports fail at once (write
// and read give 0), SetTimeout gives FALSE, and the next BrenlinkOpenAll no
// longer finds it. Its handle stays harmless to use until BrenlinkCloseAll.
void RemoveBridge(unsigned bridgeIndex);

// Makes the next of the nine operations throw from inside, as an allocation
// or a file-system call might, so tests see that nothing crosses the C
// boundary: the operation gives its failure value (0, null, FALSE) and says so
// in one line on stderr, the debug-output channel and the trace.
void ThrowInNextOperation();

}  // namespace brenlink
