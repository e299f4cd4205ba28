// The operator's road on the virtual installation.
#include <gtest/gtest.h>

#include "console_harness.h"
#include "virtual_installation.h"

namespace quendal::testing {
namespace {}  // namespace
}  // namespace quendal::testing
