// The one pause of the device link. Every wait (status polls, the answer
// pause, the scan pause) goes through Pause, so tests can put a virtual
// clock in place of the thread's sleep.
#pragma once

#include <functional>

namespace quendal {

using PauseFunction = std::function<void(unsigned milliseconds)>;

void Pause(unsigned milliseconds);
// Replaces the pause; an empty function restores the thread's sleep. Gives
// the function that was in place.
PauseFunction SetPauseFunction(PauseFunction pause);

}  // namespace quendal
