// The bridge library is bound once, when Search first needs it (not at
// start: loading it brings the system's USB libraries, which a console only
// opened and closed never uses). When binding failed, the device link has
// nothing to call: Search asks here first and, instead of reaching into an
// empty table, tells the operator why and goes the no-device way.
#pragma once

#include <functional>
#include <string>

#include "framework.h"

// How the library is to be bound: `bind` runs once, at the first call of
// BridgeLibraryUsable, and gives "" when bound, else why not. Window's
// thread only.
void BindBridgeLibraryAtFirstUse(std::function<std::wstring()> bind);

// Keeps what binding the library said (empty: it is bound).
void RememberBridgeLibraryProblem(std::wstring problem);

// Binds the library first if that is still to do. True when the bridge
// library can be called. Otherwise shows, in a message box owned by
// `owner`, why no Dimmora can be reached, and gives false.
bool BridgeLibraryUsable(CWnd& owner);
