// Native cost of each device-link operation against a bridge that answers
// every report at once, in nanoseconds. The reports per operation (2 for a
// selection, write or probe; 4 for a register read) are what the hardware
// feels; this shows what our own code adds, to catch regressions.
#include <benchmark/benchmark.h>

#include <cstring>

#include "chip.h"
#include "i2c.h"
#include "pause.h"

namespace {

using namespace quendal;

// A Brennik-B whose reply acknowledges whatever was asked: a write request's
// count, a read request's bytes (status 0x01: answer ready).
std::uint8_t lastKind = 0;
std::uint8_t lastCount = 0;
int bridgeObject;

ULONG WINAPI Write(BRENLINK_HANDLE, ULONG, PCHAR buffer, ULONG length) {
  lastKind = static_cast<std::uint8_t>(buffer[0]);
  lastCount = static_cast<std::uint8_t>(buffer[1]) & 0x3F;
  return length;
}
ULONG WINAPI Read(BRENLINK_HANDLE, ULONG, PCHAR buffer, ULONG length) {
  buffer[0] = static_cast<char>(lastKind);
  buffer[1] = static_cast<char>(lastCount);
  buffer[2] = 0x01;
  return length;
}
ULONG WINAPI Product(BRENLINK_HANDLE) { return kProductBrennikB; }

void Bind() {
  BridgeLibrary library;
  library.WriteReport = Write;
  library.ReadReport = Read;
  library.ProductId = Product;
  UseBridgeLibrary(library);
  SetPauseFunction([](unsigned) {});
}

BridgeHandle Bridge() { return &bridgeObject; }

void BM_SelectRegister(benchmark::State& state) {
  Bind();
  for (auto _ : state) benchmark::DoNotOptimize(SelectRegister(Bridge(), 0x40, 0));
}
void BM_WriteRegister(benchmark::State& state) {
  Bind();
  for (auto _ : state) benchmark::DoNotOptimize(WriteRegister(Bridge(), 0x40, 1, 0xFF, 0x05));
}
void BM_ReadRegister(benchmark::State& state) {
  Bind();
  std::uint8_t value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ReadRegister(Bridge(), 0x40, 0, value));
}
void BM_ProbeAddress(benchmark::State& state) {
  Bind();
  for (auto _ : state) benchmark::DoNotOptimize(ProbeAddress(Bridge(), 0x41));
}
void BM_SendCommand(benchmark::State& state) {
  Bind();
  for (auto _ : state) benchmark::DoNotOptimize(SendCommand(Bridge(), 0x40, 0xFE, 0x05));
}
void BM_SendQuery(benchmark::State& state) {
  Bind();
  std::uint8_t answer = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendQuery(Bridge(), 0x40, 5, 0xA0, answer));
}

BENCHMARK(BM_SelectRegister);
BENCHMARK(BM_WriteRegister);
BENCHMARK(BM_ReadRegister);
BENCHMARK(BM_ProbeAddress);
BENCHMARK(BM_SendCommand);
BENCHMARK(BM_SendQuery);

}  // namespace

BENCHMARK_MAIN();
