// The clock the virtual installation runs on. Inside the DLL it follows wall
// time; tests stop it and move it on by hand, so the same test gives the same
// bus timing on every run and a full bus scan costs no wall time.
//
// Several threads on the virtual clock (the lines of a building worked at
// once) each run on a timeline of their own: a thread's pauses and reports
// move its own time, and only the thread whose time is earliest runs (the
// lower timeline first on a tie), the others wait their turn inside the
// pause. So what happens on the buses, and when, is the same on every run
// however the system schedules the threads. Every call comes with the
// library's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "microseconds.h"

namespace brenlink {

class SimClock {
 public:
  SimClock();
  // Time since the clock was made; never goes backwards, also across a
  // switch between wall and virtual time. On a timeline: the calling
  // thread's own time.
  Microseconds Now() const;
  bool IsVirtual() const { return virtual_; }
  void UseVirtual();
  void UseWall();
  // Only moves a virtual clock (the calling thread's timeline, if it has
  // one); a wall clock moves by itself. Never waits.
  void Advance(Microseconds amount);
  // Advance, then, on a timeline, wait (releasing `lock`) until the calling
  // thread's time is the earliest again.
  void AdvanceAndWaitTurn(Microseconds amount, std::unique_lock<std::mutex>& lock);
  // Moves the calling thread's time (or the clock) on to `when` if it is
  // later; a wall clock is left alone.
  void MoveTo(Microseconds when);

  // Timelines, virtual clock only (ignored on wall time). Opens `count`
  // timelines at the present time; a thread takes one with Enter (and waits
  // its turn there) and gives it back with Leave. A timeline not yet entered
  // holds the others back at its time, so the order does not hang on when a
  // thread starts. Once every timeline is left, the clock stands at the
  // latest of their times.
  void OpenTimelines(unsigned count);
  void Enter(unsigned index, std::unique_lock<std::mutex>& lock);
  void Leave();

 private:
  using Steady = std::chrono::steady_clock;
  struct Timeline {
    Microseconds now = 0;
    std::optional<std::thread::id> thread;
    bool open = true;
  };
  Timeline* Mine();
  const Timeline* Mine() const;
  bool Earliest(std::size_t index) const;
  void WaitTurn(std::size_t index, std::unique_lock<std::mutex>& lock);

  bool virtual_ = false;
  Microseconds virtualNow_ = 0;
  // Wall time: Now() = offset_ + (steady now - origin_).
  Steady::time_point origin_;
  Microseconds offset_ = 0;
  std::vector<Timeline> timelines_;
  // The timeline whose thread has the turn, if any.
  std::optional<std::size_t> running_;
  std::condition_variable turn_;
};

}  // namespace brenlink
