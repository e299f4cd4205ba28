// The bridge library is bound once, at start. When that failed, the device
// link has nothing to call: Search asks here first and, instead of reaching
// into an empty table, tells the operator why and goes the no-device way.
#pragma once

#include <string>

#include "framework.h"

// Keeps what binding the library at start said (empty: it is bound).
void RememberBridgeLibraryProblem(std::wstring problem);

// True when the bridge library can be called. Otherwise shows, in a message
// box owned by `owner`, why no Dimmora can be reached, and gives false.
bool BridgeLibraryUsable(CWnd& owner);
