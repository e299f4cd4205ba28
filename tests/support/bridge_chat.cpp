/*
 * Stands in for the bridge library during a test and holds the code under test to a scripted chat.
 * Creating a BridgeChat binds a table of fake functions, which forward to the current chat object;
 * destroying it puts the former table back. The test first adds bridges and queues the expected
 * writes and reads, which must then arrive in exactly that order. Other calls are answered from
 * the added bridges and noted for later questions. Deviations are reported as test failures, and
 * so are steps still queued at the end.
 */
#include "bridge_chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace quendal::testing {

namespace {
// The library's functions are plain functions with no context argument, so the fakes find their
// chat through this pointer. It is set only while a chat exists, and the fakes must not be called
// outside that time.
BridgeChat* current = nullptr;

// Fake handles: small distinct addresses that are never dereferenced.
BridgeHandle HandleFor(std::size_t index) { return reinterpret_cast<BridgeHandle>(0x1000 + 0x10 * (index + 1)); }

// Two digits and a space for each byte, so 0x3F becomes "3F "; used in failure messages and to
// compare reports readably.
std::string Hex(const Bytes& bytes) {
  std::ostringstream text;
  for (std::uint8_t b : bytes) {
    static const char digits[] = "0123456789ABCDEF";
    text << digits[b >> 4] << digits[b & 15] << ' ';
  }
  return text.str();
}

BRENLINK_HANDLE WINAPI FakeOpenAll() { return BridgeChat::Current()->OpenAll(); }
void WINAPI FakeCloseAll(BRENLINK_HANDLE first) { BridgeChat::Current()->CloseAll(first); }
ULONG WINAPI FakeReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return BridgeChat::Current()->ReadReport(bridge, iface, buffer, length);
}
ULONG WINAPI FakeWriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  return BridgeChat::Current()->WriteReport(bridge, iface, buffer, length);
}
ULONG WINAPI FakeDeviceCount() { return BridgeChat::Current()->DeviceCount(); }
BRENLINK_HANDLE WINAPI FakeDeviceByNumber(ULONG number) { return BridgeChat::Current()->DeviceByNumber(number); }
ULONG WINAPI FakeProductId(BRENLINK_HANDLE bridge) { return BridgeChat::Current()->ProductId(bridge); }
BOOL WINAPI FakeSerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial) {
  return BridgeChat::Current()->SerialNumber(bridge, serial);
}
BOOL WINAPI FakeSetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds) {
  return BridgeChat::Current()->SetTimeout(bridge, milliseconds);
}
}  // namespace

// Only ever lengthens: {1, 2} padded to 4 gives {1, 2, 0, 0}, and bytes already longer than length
// stay whole.
Bytes Padded(Bytes bytes, std::size_t length) {
  bytes.resize(std::max(bytes.size(), length), 0);
  return bytes;
}

// previous_ is taken in the initialiser list, before the fakes are bound, so that the destructor
// has the former table to restore.
BridgeChat::BridgeChat() : previous_(BoundBridgeLibrary()) {
  current = this;
  BridgeLibrary fake;
  fake.OpenAll = FakeOpenAll;
  fake.CloseAll = FakeCloseAll;
  fake.ReadReport = FakeReadReport;
  fake.WriteReport = FakeWriteReport;
  fake.DeviceCount = FakeDeviceCount;
  fake.DeviceByNumber = FakeDeviceByNumber;
  fake.ProductId = FakeProductId;
  fake.SerialNumber = FakeSerialNumber;
  fake.SetTimeout = FakeSetTimeout;
  UseBridgeLibrary(fake);
}

BridgeChat::~BridgeChat() {
  // Whatever is still queued was never asked for, which would otherwise pass unnoticed.
  for (const Step& step : expected_) {
    ADD_FAILURE() << "expected " << (step.write ? "write" : "read") << " never came: " << Hex(step.bytes);
  }
  UseBridgeLibrary(previous_);
  current = nullptr;
}

BridgeChat* BridgeChat::Current() { return current; }

BridgeHandle BridgeChat::AddBridge(std::uint32_t productId, std::u16string serial) {
  bridges_.push_back({productId, std::move(serial)});
  // The handle is derived from the index, 0x1010 for the first bridge and 0x1020 for the second.
  // Bridges are only appended, so handles given out earlier keep their meaning.
  return HandleFor(bridges_.size() - 1);
}

void BridgeChat::SetOpenAllResult(BridgeHandle handle) {
  // A flag of its own is needed because a null handle is itself a result that a test may want.
  openAllGiven_ = true;
  openAll_ = handle;
}

// Overrides the reported count alone; DeviceByNumber still goes by the bridges added, so a test
// can make the two disagree.
void BridgeChat::SetDeviceCount(std::uint32_t count) {
  countGiven_ = true;
  count_ = count;
}

void BridgeChat::ExpectWrite(BridgeHandle bridge, Bytes report) {
  // With no result given, the write reports the full length it was called with; the overload below
  // fixes the returned number instead.
  expected_.push_back({true, bridge, std::move(report), 0, false});
}
void BridgeChat::ExpectWrite(BridgeHandle bridge, Bytes report, ULONG result) {
  expected_.push_back({true, bridge, std::move(report), result, true});
}
void BridgeChat::ExpectRead(BridgeHandle bridge, std::size_t length, Bytes reply) {
  // The padded size doubles as the read length the chat expects, so a short reply still has to be
  // asked for with the full length.
  expected_.push_back({false, bridge, Padded(std::move(reply), length), 0, false});
}
void BridgeChat::ExpectRead(BridgeHandle bridge, std::size_t length, Bytes reply, ULONG result) {
  expected_.push_back({false, bridge, Padded(std::move(reply), length), result, true});
}

std::size_t BridgeChat::CountCalls(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

// Forgets only what was recorded so far; the bridges and the steps still expected stay.
void BridgeChat::ClearRecords() {
  calls_.clear();
  written_.clear();
  productIdQuestions_ = 0;
}

// Numbers start at 1, leaving 0 for a handle that belongs to no bridge, null included. The call
// records use these numbers in place of handles.
int BridgeChat::NumberOf(BridgeHandle bridge) const {
  for (std::size_t i = 0; i < bridges_.size(); ++i) {
    if (HandleFor(i) == bridge) return static_cast<int>(i + 1);
  }
  return 0;
}

BRENLINK_HANDLE BridgeChat::OpenAll() {
  calls_.push_back("OpenAll");
  if (openAllGiven_) return openAll_;
  return bridges_.empty() ? nullptr : HandleFor(0);
}

void BridgeChat::CloseAll(BRENLINK_HANDLE first) { calls_.push_back("CloseAll " + std::to_string(NumberOf(first))); }

ULONG BridgeChat::DeviceCount() {
  calls_.push_back("DeviceCount");
  return countGiven_ ? count_ : static_cast<std::uint32_t>(bridges_.size());
}

BRENLINK_HANDLE BridgeChat::DeviceByNumber(ULONG number) {
  calls_.push_back("DeviceByNumber " + std::to_string(number));
  // Rejecting 0 first also keeps number - 1 below from wrapping.
  if (number == 0 || number > bridges_.size()) return nullptr;
  return HandleFor(number - 1);
}

ULONG BridgeChat::ProductId(BRENLINK_HANDLE bridge) {
  // Counted and not added to calls_, so these questions do not show up in CountCalls.
  ++productIdQuestions_;
  // A null handle names no bridge; the library's contract gives 0 for it.
  if (!bridge) return 0;
  const int number = NumberOf(bridge);
  if (number == 0) {
    ADD_FAILURE() << "ProductId asked of a handle the library never gave";
    return 0;
  }
  return bridges_[number - 1].productId;
}

BOOL BridgeChat::SerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial) {
  const int number = NumberOf(bridge);
  calls_.push_back("SerialNumber " + std::to_string(number));
  // The caller's buffer is left untouched in this case, and the 0 reports the failure.
  if (number == 0 || serialWritesNothing_) return 0;
  const std::u16string& text = bridges_[number - 1].serial;
  const std::size_t units = std::min<std::size_t>(text.size(), BRENLINK_SERIAL_UNITS);
  std::memcpy(serial, text.data(), units * sizeof(char16_t));
  // A serial that fills all the units gets no terminating zero, so a caller has to bound its own
  // reading.
  if (units < BRENLINK_SERIAL_UNITS) serial[units] = 0;
  return 1;
}

BOOL BridgeChat::SetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds) {
  calls_.push_back("SetTimeout " + std::to_string(NumberOf(bridge)) + " " + std::to_string(milliseconds));
  return 1;
}

ULONG BridgeChat::WriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  Bytes report(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + length);
  // Recorded before any check, so unexpected reports are kept as well.
  written_.push_back(report);
  EXPECT_EQ(iface, 1u) << "report on interface " << iface;
  // A write out of turn does not use up the waiting step, which can still be met by a later call
  // or is reported by the destructor.
  if (expected_.empty() || !expected_.front().write) {
    ADD_FAILURE() << "unexpected write " << Hex(report)
                  << (expected_.empty() ? std::string("(chat over)") : "(a read was expected)");
    return 0;
  }
  // Copied, because pop_front destroys the queue's own element while its fields are still needed
  // below.
  Step step = expected_.front();
  expected_.pop_front();
  EXPECT_EQ(bridge, step.bridge) << "report to another bridge: " << Hex(report);
  EXPECT_EQ(Hex(report), Hex(step.bytes)) << "report written";
  return step.resultGiven ? step.result : length;
}

ULONG BridgeChat::ReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  EXPECT_EQ(iface, 1u) << "read on interface " << iface;
  // On an unexpected read the buffer is not filled, and 0 is returned as the number of bytes.
  if (expected_.empty() || expected_.front().write) {
    ADD_FAILURE() << "unexpected read of " << length << " bytes"
                  << (expected_.empty() ? " (chat over)" : " (a write was expected)");
    return 0;
  }
  Step step = expected_.front();
  expected_.pop_front();
  EXPECT_EQ(bridge, step.bridge) << "read from another bridge";
  EXPECT_EQ(length, step.bytes.size()) << "read length";
  // The length check above does not stop the function, so the copy is limited to the smaller of
  // the two sizes.
  std::memcpy(buffer, step.bytes.data(), std::min<std::size_t>(length, step.bytes.size()));
  return step.resultGiven ? step.result : length;
}

}  // namespace quendal::testing
