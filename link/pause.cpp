#include "pause.h"

#ifdef _WIN32
#include <windows.h>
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

// The multimedia timer's library is loaded at the first pause, not when the
// program starts (a console that is only opened and closed never pauses);
// from the system folder only. Without it the pauses are plain sleeps.
constexpr const wchar_t* kTimerLibrary = L"winmm.dll";
using TimerPeriodFunction = UINT(WINAPI*)(UINT);

struct TimerPeriod {
  TimerPeriodFunction begin = nullptr;
  TimerPeriodFunction end = nullptr;
};

const TimerPeriod& TheTimerPeriod() {
  static const TimerPeriod period = [] {
    TimerPeriod found;
    HMODULE library = LoadLibraryExW(kTimerLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return found;
    auto begin = reinterpret_cast<TimerPeriodFunction>(reinterpret_cast<void*>(GetProcAddress(library, "timeBeginPeriod")));
    auto end = reinterpret_cast<TimerPeriodFunction>(reinterpret_cast<void*>(GetProcAddress(library, "timeEndPeriod")));
    if (begin && end) found = {begin, end};
    return found;
  }();
  return period;
}
#endif

void SleepThread(unsigned milliseconds) {
#ifdef _WIN32
  const TimerPeriod& period = TheTimerPeriod();
  if (period.begin) period.begin(kTimerResolution);
  Sleep(milliseconds);
  if (period.end) period.end(kTimerResolution);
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
