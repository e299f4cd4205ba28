#include "pause.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace quendal {

namespace {
void SleepThread(unsigned milliseconds) {
#ifdef _WIN32
  Sleep(milliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

PauseFunction& Current() {
  static PauseFunction pause = SleepThread;
  return pause;
}
}  // namespace

void Pause(unsigned milliseconds) { Current()(milliseconds); }

PauseFunction SetPauseFunction(PauseFunction pause) {
  PauseFunction previous = std::move(Current());
  Current() = pause ? std::move(pause) : PauseFunction(SleepThread);
  return previous;
}

}  // namespace quendal
