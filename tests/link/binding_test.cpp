// Binding the bridge library at run time, by ordinal, with the system's own
// loader.
#include <gtest/gtest.h>

#include "bridge_library.h"

namespace quendal {
namespace {

struct BindingTest : ::testing::Test {
  void SetUp() override { UseBridgeLibrary({}); }
  void TearDown() override { UseBridgeLibrary({}); }
};

TEST_F(BindingTest, AMissingLibraryIsNamedAndNothingIsBound) {
  const std::wstring problem = BindBridgeLibraryDll(L"no_such_bridge_library.dll");
  EXPECT_NE(problem.find(L"no_such_bridge_library.dll could not be loaded"), std::wstring::npos) << problem;
  EXPECT_FALSE(IsComplete(BoundBridgeLibrary()));
  EXPECT_EQ(BoundBridgeLibrary().OpenAll, nullptr);
}

TEST_F(BindingTest, MissingOrdinalsAreNamedAndNothingIsBound) {
  const std::wstring problem = BindBridgeLibraryDll(L"partial_bridge.dll");
  EXPECT_NE(problem.find(L"lacks the operation(s) with ordinal 8, 9, 11, 12, 13"), std::wstring::npos) << problem;
  EXPECT_EQ(BoundBridgeLibrary().OpenAll, nullptr);
}

}  // namespace
}  // namespace quendal
