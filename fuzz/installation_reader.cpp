// Any bytes as an installation file. The reader gives either an installation
// or the one-line "bad file" message, never a crash and never an exception;
// an installation it accepts opens, numbers and closes its bridges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenlink.h"
#include "brenlink_sim.h"

namespace {
// Unlike assert, this check does not depend on NDEBUG; the abort is what makes the fuzzer report
// the input.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "installation_reader: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Initialised at the first input only; later inputs in the same process skip it.
  static const bool once = [] {
    brenlink::UseVirtualClock();
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string error = brenlink::LoadInstallationFromJsonText(text);
  if (!error.empty()) {
    Require(error.rfind("the installation text: ", 0) == 0, "an error that does not name the text");
    Require(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos,
            "an error of more than one line");
    // A refused text must leave no bridge to open, even when an earlier input loaded an
    // installation.
    Require(BrenlinkOpenAll() == nullptr, "bridges after a bad file");
    return 0;
  }
  BRENLINK_HANDLE first = BrenlinkOpenAll();
  const ULONG count = BrenlinkDeviceCount();
  Require((first == nullptr) == (count == 0), "OpenAll and DeviceCount disagree");
  for (ULONG number = 1; number <= count; ++number) {
    BRENLINK_HANDLE bridge = BrenlinkDeviceByNumber(number);
    Require(bridge != nullptr, "a numbered bridge without a handle");
    WCHAR serial[BRENLINK_SERIAL_UNITS + 1];
    // One unit beyond the serial serves as a sentinel: a write running over by one changes 0x7777.
    serial[BRENLINK_SERIAL_UNITS] = 0x7777;
    BrenlinkSerialNumber(bridge, serial);
    Require(serial[BRENLINK_SERIAL_UNITS] == 0x7777, "a serial written past its ten units");
    BrenlinkSetTimeout(bridge, 1);
    char probe[64] = {0x01, 0x01};
    // Either size fits the 64-byte probe, whose unset bytes are zero.
    const ULONG size = BrenlinkProductId(bridge) == 0x1503 ? 64 : 8;
    BrenlinkWriteReport(bridge, 1, probe, size);
    probe[0] = 0x03;
    probe[1] = 0x02;
    // 0x41 is the read form of I2C address 0x20 (0x20 << 1 | 1), asked for two bytes. Transfer
    // counts are ignored, since any outcome but a crash is acceptable here.
    probe[2] = 0x41;
    BrenlinkWriteReport(bridge, 1, probe, size);
    BrenlinkReadReport(bridge, 1, probe, size);
  }
  // With no bridges this passes null.
  BrenlinkCloseAll(first);
  return 0;
}
