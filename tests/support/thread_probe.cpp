// Starts one thread and waits for it. scripts/test.sh runs it under an
// emulator before the tests that start threads: an emulator that cannot
// start threads hangs here, and the script says so instead of timing out
// in those tests.
#include <thread>

int main() {
  bool ran = false;
  std::thread probe([&ran] { ran = true; });
  probe.join();
  return ran ? 0 : 1;
}
