// The operator's road, byte for byte against the scripted fake of the bridge
// library.
#include <gtest/gtest.h>

#include "bridge_chat.h"
#include "console_harness.h"

namespace quendal::testing {
namespace {}  // namespace
}  // namespace quendal::testing
