#include "pause.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#else
#include <chrono>
#include <thread>
#endif

namespace quendal {

namespace {
#ifdef _WIN32
// Windows' timer ticks every 15.6 ms by default, so a 5 ms poll would last a
// whole tick and a bus scan half as long again as its pauses. The finest
// resolution is asked for only while the thread sleeps.
constexpr UINT kTimerResolution = 1;
#endif

void SleepThread(unsigned milliseconds) {
#ifdef _WIN32
  timeBeginPeriod(kTimerResolution);
  Sleep(milliseconds);
  timeEndPeriod(kTimerResolution);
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
