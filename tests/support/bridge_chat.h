// A scripted fake of the bridge library: a "chat" of the reports a test
// expects the device link to write, with the replies the bridge gives, in
// order. Any report it did not expect fails the test. Calls other than
// reports are recorded as text, for tests that check the order of discovery.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bridge_library.h"

namespace quendal::testing {

using Bytes = std::vector<std::uint8_t>;

class BridgeChat {
 public:
  // Binds the fake as the bridge library; the destructor binds what was there.
  BridgeChat();
  ~BridgeChat();
  BridgeChat(const BridgeChat&) = delete;
  BridgeChat& operator=(const BridgeChat&) = delete;

  // A bridge that DeviceByNumber gives, numbered in the order added. The
  // serial is written as given, with a terminator only if it is shorter than
  // the ten units of the buffer.
  BridgeHandle AddBridge(std::uint32_t productId, std::u16string serial = u"0000001");
  // What OpenAll gives; by default the first bridge's handle, or null.
  void SetOpenAllResult(BridgeHandle handle);
  // What DeviceCount gives; by default the number of bridges added.
  void SetDeviceCount(std::uint32_t count);
  // SerialNumber leaves the buffer as it finds it, as a library that fails
  // to read the serial might.
  void SerialNumberWritesNothing() { serialWritesNothing_ = true; }

  // The next report the link must write, and the count WriteReport gives
  // (by default the report's length).
  void ExpectWrite(BridgeHandle bridge, Bytes report);
  void ExpectWrite(BridgeHandle bridge, Bytes report, ULONG result);
  // The next read: the reply put in the buffer and the count ReadReport gives
  // (by default the length asked). The reply is padded with zeros to `length`.
  void ExpectRead(BridgeHandle bridge, std::size_t length, Bytes reply);
  void ExpectRead(BridgeHandle bridge, std::size_t length, Bytes reply, ULONG result);

  // True when every expected report was written and read.
  bool Done() const { return expected_.empty(); }
  std::size_t Remaining() const { return expected_.size(); }
  // Every report written, in order.
  const std::vector<Bytes>& Written() const { return written_; }
  // Calls other than reports, as text: "OpenAll", "DeviceCount",
  // "DeviceByNumber 1", "SerialNumber 1", "SetTimeout 1 1000",
  // "CloseAll 1" (bridges by number; 0 for a handle the fake never gave).
  const std::vector<std::string>& Calls() const { return calls_; }
  std::size_t CountCalls(const std::string& call) const;
  // How often ProductId was asked (the link asks it once per exchange, so it
  // is counted rather than listed among the calls).
  std::size_t ProductIdQuestions() const { return productIdQuestions_; }
  // Forgets the recorded calls, reports and ProductId questions.
  void ClearRecords();

  // For the static entry points.
  static BridgeChat* Current();
  BRENLINK_HANDLE OpenAll();
  void CloseAll(BRENLINK_HANDLE first);
  ULONG ReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length);
  ULONG WriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length);
  ULONG DeviceCount();
  BRENLINK_HANDLE DeviceByNumber(ULONG number);
  ULONG ProductId(BRENLINK_HANDLE bridge);
  BOOL SerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial);
  BOOL SetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds);

 private:
  struct Bridge {
    std::uint32_t productId;
    std::u16string serial;
  };
  struct Step {
    bool write;
    BridgeHandle bridge;
    Bytes bytes;
    ULONG result;
    bool resultGiven;
  };
  int NumberOf(BridgeHandle bridge) const;

  BridgeLibrary previous_;
  std::vector<Bridge> bridges_;
  std::deque<Step> expected_;
  std::vector<Bytes> written_;
  std::vector<std::string> calls_;
  bool openAllGiven_ = false;
  BridgeHandle openAll_ = nullptr;
  bool countGiven_ = false;
  bool serialWritesNothing_ = false;
  std::uint32_t count_ = 0;
  std::size_t productIdQuestions_ = 0;
};

// Handy report builders for 8-byte bridges.
Bytes Padded(Bytes bytes, std::size_t length);

}  // namespace quendal::testing
