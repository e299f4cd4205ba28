// One simulated Brennik USB-to-I2C bridge: its identity, its I2C mode, and
// the I2C transfers it carries in reports on interface 1.
//
// Reports (byte 0 is the kind; unused bytes are zero):
//   0x01 I2C enable   byte 1 0x01: from now on the bridge carries I2C; no reply
//   0x02 I2C write    byte 1 0xC0 | n, n = bytes from byte 2 on (address included);
//                     byte 2 the 8-bit address, write form; then the data.
//                     Reply 0x02, byte 1 the count of bytes acknowledged, or
//                     0x80 when no device acknowledges the address.
//   0x03 I2C read     byte 1 the number of bytes to read; byte 2 the address,
//                     read form. Reply 0x03, byte 1 the count, the bytes from
//                     byte 2 on; or byte 1 0x80 when no device acknowledges.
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
#include <vector>

#include "clock.h"
#include "interface_chip.h"
#include "trace.h"

namespace brenlink {

inline constexpr std::uint32_t kProductBrennikA = 0x1500;
inline constexpr std::uint32_t kProductBrennikB = 0x1501;
inline constexpr std::uint32_t kProductBrennikBX = 0x158A;
inline constexpr std::uint32_t kProductBrennikC = 0x1503;
inline constexpr unsigned kSmallReport = 8;
inline constexpr unsigned kLargeReport = 64;

inline constexpr unsigned kI2cInterface = 1;
inline constexpr std::uint8_t kReportI2cEnable = 0x01;
inline constexpr std::uint8_t kReportI2cWrite = 0x02;
inline constexpr std::uint8_t kReportI2cRead = 0x03;
inline constexpr std::uint8_t kI2cEnableOn = 0x01;
inline constexpr std::uint8_t kI2cWriteMarker = 0xC0;
inline constexpr std::uint8_t kI2cCountMask = 0x3F;
inline constexpr std::uint8_t kNotAcknowledged = 0x80;
inline constexpr std::uint8_t kI2cReadBit = 0x01;
// Bytes of a report before the I2C payload: the kind and the count.
inline constexpr unsigned kReportHeader = 2;

// A bridge gives up waiting for a reply after this long until SetTimeout says otherwise.
inline constexpr unsigned kDefaultReadTimeoutMs = 1000;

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
  void Remove() { removed_ = true; }
  // What a fresh open of the device gives: the default timeout.
  void Opened() { timeoutMs_ = kDefaultReadTimeoutMs; }

  // Gives the bytes written: the length, or 0 for a report of the wrong length
  // or a bridge that is gone.
  unsigned Write(unsigned iface, const std::uint8_t* report, unsigned length, Microseconds now);
  // Copies the waiting reply, if there is one, and gives its length; 0 when
  // none waits (the caller then waits the timeout).
  unsigned TakeReply(unsigned iface, std::uint8_t* buffer, unsigned length, Microseconds now);

  std::vector<InterfaceChip>& Chips() { return chips_; }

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
};

}  // namespace brenlink
