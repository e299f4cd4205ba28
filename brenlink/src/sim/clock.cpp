/*
 * Gives time either from the steady clock or from counters moved by hand, and lets threads on the
 * virtual clock run one at a time in the order of their own times. OpenTimelines starts a set of
 * timelines, Enter ties the calling thread to one, AdvanceAndWaitTurn moves it on and hands over
 * the turn, and Leave folds its time back into the shared clock. running_ and turn_ carry the
 * handover, under the caller's lock.
 */
#include "clock.h"

#include <algorithm>

namespace brenlink {

SimClock::SimClock() : origin_(Steady::now()) {}

SimClock::Timeline* SimClock::Mine() {
  const auto me = std::this_thread::get_id();
  for (Timeline& timeline : timelines_) {
    if (timeline.open && timeline.thread == me) return &timeline;
  }
  return nullptr;
}

const SimClock::Timeline* SimClock::Mine() const { return const_cast<SimClock*>(this)->Mine(); }

Microseconds SimClock::Now() const {
  if (virtual_) {
    const Timeline* mine = Mine();
    return mine ? mine->now : virtualNow_;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - origin_);
  return offset_ + static_cast<Microseconds>(elapsed.count());
}

void SimClock::UseVirtual() {
  if (virtual_) return;
  // Now() has to be read before virtual_ is set, while it still gives wall time, so that the clock
  // goes on without a jump.
  virtualNow_ = Now();
  virtual_ = true;
}

void SimClock::UseWall() {
  if (!virtual_) return;
  offset_ = virtualNow_;
  origin_ = Steady::now();
  virtual_ = false;
}

void SimClock::Advance(Microseconds amount) {
  if (!virtual_) return;
  if (Timeline* mine = Mine()) {
    mine->now += amount;
  } else {
    virtualNow_ += amount;
  }
}

void SimClock::MoveTo(Microseconds when) {
  if (!virtual_) return;
  const Microseconds now = Now();
  if (when > now) Advance(when - now);
}

bool SimClock::Earliest(std::size_t index) const {
  const Timeline& mine = timelines_[index];
  for (std::size_t other = 0; other < timelines_.size(); ++other) {
    if (other == index || !timelines_[other].open) continue;
    // With times 300, 200 and 200, timeline 1 is the earliest: timeline 2 ties with it but has the
    // higher index.
    const Microseconds then = timelines_[other].now;
    if (then < mine.now || (then == mine.now && other < index)) return false;
  }
  return true;
}

// The turn passes only when its holder waits or leaves: a thread whose time
// a report moved past another's runs on until its next pause, and a thread
// woken by anything else (one entering, a spurious wake) waits on.
void SimClock::WaitTurn(std::size_t index, std::unique_lock<std::mutex>& lock) {
  // The turn is given up before sleeping, since no waiter gets past its condition while running_
  // is set. All are woken because only the earliest may go on, and a single wake could reach
  // another.
  if (running_ == index) running_.reset();
  turn_.notify_all();
  turn_.wait(lock, [&] { return !running_ && Earliest(index); });
  running_ = index;
}

void SimClock::AdvanceAndWaitTurn(Microseconds amount, std::unique_lock<std::mutex>& lock) {
  Advance(amount);
  if (!virtual_) return;
  if (Timeline* mine = Mine()) WaitTurn(static_cast<std::size_t>(mine - timelines_.data()), lock);
}

void SimClock::OpenTimelines(unsigned count) {
  if (!virtual_) return;
  timelines_.assign(count, Timeline{virtualNow_, std::nullopt, true});
  running_.reset();
}

void SimClock::Enter(unsigned index, std::unique_lock<std::mutex>& lock) {
  if (!virtual_ || index >= timelines_.size() || !timelines_[index].open) return;
  timelines_[index].thread = std::this_thread::get_id();
  WaitTurn(index, lock);
}

void SimClock::Leave() {
  Timeline* mine = Mine();
  if (!mine) return;
  mine->open = false;
  if (running_ == static_cast<std::size_t>(mine - timelines_.data())) running_.reset();
  // Timelines left at 500 and then at 300 leave the clock at 500.
  virtualNow_ = std::max(virtualNow_, mine->now);
  if (std::none_of(timelines_.begin(), timelines_.end(), [](const Timeline& t) { return t.open; })) {
    timelines_.clear();
    running_.reset();
  }
  turn_.notify_all();
}

}  // namespace brenlink
