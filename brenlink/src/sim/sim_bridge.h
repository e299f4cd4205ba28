// One simulated Brennik USB-to-I2C bridge: its identity, its I2C mode, and
// the I2C transfers it carries in reports on interface 1.
//
// The reports and their replies are those of bridge_reports.h.
// Every report written gets at most one reply, read by the next read; a reply
// not read is dropped when the next report is written. Before the I2C-enable
// report, on another interface, for an unknown or malformed report, or for a
// report of the wrong length, the bridge sends no reply; a report of the wrong
// length is not even written (the write gives 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "bridge_reports.h"
#include "clock.h"
#include "interface_chip.h"
#include "trace.h"

namespace brenlink {

inline constexpr std::uint32_t kProductBrennikA = 0x1500;
inline constexpr std::uint32_t kProductBrennikB = 0x1501;
inline constexpr std::uint32_t kProductBrennikBX = 0x158A;
inline constexpr std::uint32_t kProductBrennikC = 0x1503;
// 8 for the three small models and any unknown one, 64 for the Brennik-C.
unsigned ReportSizeOf(std::uint32_t productId);

// Faults an installation file can turn on for one bridge.
struct BridgeFaults {
  // Every Nth reply is never sent (the read waits out its timeout); 0: none.
  unsigned dropsEveryNthReply = 0;
  // After this many reports the bridge is unplugged, as RemoveBridge does:
  // the next report fails at once, and the next search finds it no more.
  std::optional<unsigned> goneAfterReports;
};

class SimBridge {
 public:
  // `name` names the bridge in the trace ("bridge 1").
  SimBridge(std::uint32_t productId, std::u16string serial, std::vector<InterfaceChip> chips, Trace* trace,
            std::string name, BridgeFaults faults = {});

  std::uint32_t ProductId() const { return productId_; }
  const std::u16string& Serial() const { return serial_; }
  unsigned ReportSize() const { return reportSize_; }
  unsigned TimeoutMs() const { return timeoutMs_; }
  void SetTimeoutMs(unsigned milliseconds) { timeoutMs_ = milliseconds; }
  bool Removed() const { return removed_; }
  // False when the next report fails at once (unplugged, or about to be).
  bool TakesReports() const {
    return !removed_ && !(faults_.goneAfterReports && reportsWritten_ >= *faults_.goneAfterReports);
  }
  void Remove() { removed_ = true; }
  // What a fresh open of the device gives: the default timeout.
  void Opened() { timeoutMs_ = kDefaultReadTimeoutMs; }

  // Gives the bytes written: the length, or 0 for a report of the wrong length
  // or a bridge that is gone.
  unsigned Write(unsigned iface, const std::uint8_t* report, unsigned length, Microseconds now);
  // Copies the waiting reply, if there is one, and gives its length; 0 when
  // none waits (the caller then waits the timeout).
  unsigned TakeReply(unsigned iface, std::uint8_t* buffer, unsigned length);

  std::vector<InterfaceChip>& Chips() { return chips_; }

  // The USB link to the bridge carries one report at a time: the time it is
  // free again (virtual clock).
  Microseconds LinkFreeAt() const { return linkFreeAt_; }
  void LinkBusyUntil(Microseconds when) { linkFreeAt_ = when; }

  // Exchanges (a report written and its reply read) from several threads
  // that overlapped on this bridge: a report from one thread while another
  // thread's reply was still owed. Counted for tests; callers must keep it 0.
  // NoteWriteFrom comes after the report is written, NoteReadFrom with a read.
  void NoteWriteFrom(std::thread::id thread);
  void NoteReadFrom(std::thread::id thread);
  unsigned OverlappingExchanges() const { return overlaps_; }

 private:
  InterfaceChip* ChipAt(std::uint8_t sevenBitAddress);
  void I2cWrite(const std::uint8_t* report, Microseconds now);
  void I2cRead(const std::uint8_t* report, Microseconds now);
  // The reply is ready: it waits for the next read, unless the fault drops it.
  void ReplyReady(Microseconds now);
  void Note(Microseconds at, const std::string& text);

  std::uint32_t productId_;
  std::u16string serial_;
  unsigned reportSize_;
  std::vector<InterfaceChip> chips_;
  Trace* trace_;
  std::string name_;
  unsigned timeoutMs_ = kDefaultReadTimeoutMs;
  bool i2cMode_ = false;
  bool removed_ = false;
  bool replyWaiting_ = false;
  std::array<std::uint8_t, kLargeReport> reply_{};
  BridgeFaults faults_;
  unsigned reportsWritten_ = 0;
  unsigned replies_ = 0;
  // A reply is owed for the last report written (sent, or dropped by the fault).
  bool replyOwed_ = false;
  Microseconds linkFreeAt_ = 0;
  std::optional<std::thread::id> exchangeOf_;
  unsigned overlaps_ = 0;
};

}  // namespace brenlink
