// One report exchange (a write and the read of its reply) through the nine
// operations and the hidapi backend, against one scripted Brennik-B that
// answers at once: what the library itself costs per exchange, without USB.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "brenlink.h"
#include "hidapi/hidapi_calls.h"

namespace {

inline constexpr unsigned short kVendor = 0x1234;
inline constexpr unsigned short kBrennikB = 0x1501;
inline constexpr unsigned kReportBytes = 8;
inline constexpr unsigned kI2cInterface = 1;

// One device, two hidraw nodes; a report written is answered by the same
// report, waiting to be read.
std::vector<unsigned char> waiting;
char pathZero[] = "/dev/hidraw0";
char pathOne[] = "/dev/hidraw1";
wchar_t serial[] = L"BENCH1";
hid_device_info nodeOne{pathOne, kVendor, kBrennikB, serial, 0x0100, nullptr, nullptr, 0, 0, 1, nullptr, HID_API_BUS_USB};
hid_device_info nodeZero{pathZero, kVendor, kBrennikB, serial, 0x0100, nullptr, nullptr, 0, 0, 0, &nodeOne,
                         HID_API_BUS_USB};
int token;

const brenlink::hidapi::HidapiCalls kScripted{
    [] { return 0; },
    [](unsigned short, unsigned short) { return &nodeZero; },
    [](hid_device_info*) {},
    [](const char*) { return reinterpret_cast<hid_device*>(&token); },
    [](hid_device*) {},
    [](hid_device*, const unsigned char* data, size_t length) {
      waiting.assign(data + 1, data + length);
      return static_cast<int>(length);
    },
    [](hid_device*, unsigned char* data, size_t length, int) {
      if (waiting.empty()) return 0;
      const std::size_t count = std::min(length, waiting.size());
      std::memcpy(data, waiting.data(), count);
      waiting.clear();
      return static_cast<int>(count);
    },
    [](hid_device*) -> const wchar_t* { return L"no error"; },
    [](const char*) { return std::string("/sys/devices/usb1/1-1 address 2"); },
    [](unsigned short) { return std::vector<std::string>{"/sys/devices/usb1/1-1 address 2"}; },
    [](const char*) { return 0; },
};

void ReportExchange(benchmark::State& state) {
  setenv("BRENLINK_BACKEND", "usb", 1);
  setenv("BRENLINK_USB_VENDOR_ID", "0x1234", 1);
  brenlink::hidapi::UseHidapiCalls(&kScripted);
  BRENLINK_HANDLE bridge = BrenlinkOpenAll();
  if (!bridge) {
    state.SkipWithError("the scripted bridge was not found");
    return;
  }
  char report[kReportBytes] = {0x03, 0x02, 0x41};
  for (auto _ : state) {
    benchmark::DoNotOptimize(BrenlinkWriteReport(bridge, kI2cInterface, report, kReportBytes));
    benchmark::DoNotOptimize(BrenlinkReadReport(bridge, kI2cInterface, report, kReportBytes));
  }
  BrenlinkCloseAll(bridge);
  brenlink::hidapi::UseHidapiCalls(nullptr);
}
BENCHMARK(ReportExchange);

}  // namespace

BENCHMARK_MAIN();
