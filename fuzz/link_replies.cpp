// A bridge library whose every answer is fuzz input: the handle of OpenAll,
// the count, the handles, product ids, serials, the byte counts of every
// report and the bytes of every reply. Driven through discovery, a bus scan
// and the three transactions, the device link stays within its contract:
// only the statuses the I2C operations and chip transactions document, words
// for each, a wait that ends, reports of the model's size into buffers that
// hold them, and a label that stops at the serial buffer's end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bridge_library.h"
#include "chip.h"
#include "discovery.h"
#include "i2c.h"
#include "link_status.h"
#include "pause.h"
#include "scan.h"

namespace {

using quendal::LinkStatus;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "link_replies: %s\n", what);
  std::abort();
}

// The input, taken a byte at a time; zeros once it is used up.
struct Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
};

Input input;
std::uint32_t count = 0;
unsigned pauses = 0;
constexpr std::uint32_t kProductIds[] = {0x1500, 0x1501, 0x158A, 0x1503, 0x1502, 0};

BRENLINK_HANDLE Handle(std::uint32_t n) { return reinterpret_cast<BRENLINK_HANDLE>(static_cast<std::uintptr_t>(n)); }

void CheckReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  Require(bridge != nullptr, "a report to a null handle");
  Require(iface == 1, "a report on another interface than 1");
  Require(buffer != nullptr, "a report without a buffer");
  Require(length == 8 || length == 64, "a report of no model's size");
}

BRENLINK_HANDLE WINAPI OpenAll() { return input.Byte() % 8 == 0 ? nullptr : Handle(1); }
void WINAPI CloseAll(BRENLINK_HANDLE) {}
ULONG WINAPI DeviceCount() {
  const std::uint8_t kind = input.Byte();
  count = kind < 0xF0 ? kind % 20 : input.Word();
  return count;
}
BRENLINK_HANDLE WINAPI DeviceByNumber(ULONG number) {
  Require(number >= 1 && number <= std::min(count, quendal::kMaxBelievedBridgeCount), "a bridge number never counted");
  return input.Byte() % 16 == 0 ? nullptr : Handle(number);
}
ULONG WINAPI ProductId(BRENLINK_HANDLE) {
  const std::uint8_t kind = input.Byte();
  return kind < 0xF0 ? kProductIds[kind % std::size(kProductIds)] : input.Word();
}
BOOL WINAPI SerialNumber(BRENLINK_HANDLE, PWCHAR serial) {
  // Ten units, with or without a terminator among them.
  for (int unit = 0; unit < BRENLINK_SERIAL_UNITS; ++unit) serial[unit] = static_cast<WCHAR>(input.Byte() << 8 | input.Byte());
  return input.Byte() & 1;
}
BOOL WINAPI SetTimeout(BRENLINK_HANDLE, ULONG milliseconds) {
  Require(milliseconds == quendal::kBridgeReadTimeout, "a timeout other than 1000 ms");
  return input.Byte() & 1;
}
// The count given: mostly the length, now and then anything.
ULONG Count(ULONG length) {
  const std::uint8_t kind = input.Byte();
  return kind < 0xF0 ? length : input.Byte();
}
ULONG WINAPI WriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  CheckReport(bridge, iface, buffer, length);
  volatile char last = buffer[length - 1];  // the whole report is the link's own memory
  (void)last;
  return Count(length);
}
ULONG WINAPI ReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) {
  CheckReport(bridge, iface, buffer, length);
  for (ULONG i = 0; i < length; ++i) buffer[i] = static_cast<char>(input.Byte());
  return Count(length);
}

const std::set<LinkStatus> kExchangeStatuses = {1, 2, 4, 8, 16};
const std::set<LinkStatus> kQueryStatuses = {1, 2, 4, 16, 0x82, 0x84, 0x88, 0x90, 0x100};

void RequireWords(LinkStatus status) {
  Require(quendal::DescribeLinkStatus(status) != L"unknown status", "a status without words");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    quendal::BridgeLibrary library;
    library.OpenAll = OpenAll;
    library.CloseAll = CloseAll;
    library.ReadReport = ReadReport;
    library.WriteReport = WriteReport;
    library.DeviceCount = DeviceCount;
    library.DeviceByNumber = DeviceByNumber;
    library.ProductId = ProductId;
    library.SerialNumber = SerialNumber;
    library.SetTimeout = SetTimeout;
    quendal::UseBridgeLibrary(library);
    quendal::SetPauseFunction([](unsigned) { ++pauses; });
    return true;
  }();
  (void)once;
  input = {data, size};
  count = 0;

  constexpr std::size_t kRoom = 16;
  const quendal::Discovery found = quendal::DiscoverBridges(kRoom);
  Require(found.listed.size() <= kRoom, "more bridges listed than the room");
  Require(found.countNotBelieved == (found.openAll && found.count > quendal::kMaxBelievedBridgeCount),
          "a count believed or not against the bound");
  for (const quendal::FoundBridge& bridge : found.listed) {
    Require(bridge.label.rfind(L"Brennik-", 0) == 0, "a label of no model");
    Require(bridge.label.size() <= std::wstring(L"Brennik-BX SN: ").size() + BRENLINK_SERIAL_UNITS,
            "a label past the serial buffer");
  }
  const quendal::BridgeHandle bridge = found.listed.empty() ? nullptr : found.listed.front().handle;

  std::uint8_t previous = 0;
  unsigned told = 0;
  const unsigned answered = quendal::ScanI2cAddresses(bridge, [&](std::uint8_t address, bool) {
    Require(address > previous && address < 0x80, "a scan out of order or past 127");
    previous = address;
    ++told;
  });
  Require(answered <= told && told == (bridge ? 127u : 0u), "a scan of other than 127 probes");

  const std::uint8_t chip = static_cast<std::uint8_t>(input.Byte() & 0xFE);
  const LinkStatus command = quendal::SendCommand(bridge, chip, input.Byte(), input.Byte());
  Require(kExchangeStatuses.count(command) == 1, "SendCommand gave an unlisted status");
  RequireWords(command);
  const LinkStatus level = quendal::SendLevel(bridge, chip, input.Byte(), input.Byte());
  Require(kExchangeStatuses.count(level) == 1, "SendLevel gave an unlisted status");
  RequireWords(level);

  pauses = 0;
  std::uint8_t answer = 0x5A;
  const LinkStatus query = quendal::SendQuery(bridge, chip, input.Byte(), input.Byte(), answer);
  Require(kQueryStatuses.count(query) == 1, "SendQuery gave an unlisted status");
  RequireWords(query);
  Require(query == quendal::kLinkOk || answer == 0x5A, "a failed query wrote the answer");
  // The wait's polls, the answer pause: never more than the wait's bound allows.
  Require(pauses <= quendal::kMaxTotalPolls + 1, "a wait past its bound");
  return 0;
}
