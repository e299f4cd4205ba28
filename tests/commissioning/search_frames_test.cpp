// The frames of one small search, pinned byte for byte against the scripted
// fake: two gear whose random addresses are 0x2A0000 and 0x2A0301, found by
// a dry run over every gear (INITIALISE all, RANDOMISE, the search, each
// confirmed by QUERY SHORT ADDRESS and WITHDRAWn, TERMINATE). Every report of every frame is checked: the frame
// write, the status poll, and the answer read where one came.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "bridge_chat.h"
#include "commissioning.h"
#include "i2c.h"
#include "recorded_pauses.h"

namespace quendal::testing {
namespace {

constexpr std::uint8_t kChip = 0x40;
// The chip's status at the first poll: the transfer is over, and ...
constexpr std::uint8_t kStatusNoAnswer = 0x82;  // ... no answer came
constexpr std::uint8_t kStatusAnswer = 0x03;    // ... an answer came
constexpr std::uint8_t kStatusCollided = 0x8A;  // ... answers collided
constexpr std::uint8_t kYes = 0xFF;

// Each frame: its two bytes in hex and what the bus did with it: n no answer,
// y one YES, c collided YES answers, t sent twice (no answer).
constexpr const char* kSearchFrames = R"(
    A5 00 t  A7 00 t  B1 04 n  B3 BD n  B5 E5 n  A9 00 n  B1 0E n  A9 00 n
    B1 24 n  A9 00 n  B1 54 n  A9 00 c  B1 39 n  A9 00 c  B1 2E n  A9 00 c
    B1 29 n  A9 00 n  B1 2B n  A9 00 c  B1 2A n  A9 00 c  B3 3D n  A9 00 c
    B3 00 n  A9 00 y  B1 29 n  B3 DE n  A9 00 n  B3 EF n  A9 00 n  B3 F7 n
    A9 00 n  B3 FB n  A9 00 n  B3 FD n  A9 00 n  B3 FE n  A9 00 n  B3 FF n
    A9 00 n  B1 2A n  B3 00 n  B5 65 n  A9 00 y  B5 25 n  A9 00 y  B5 05 n
    A9 00 y  B5 00 n  A9 00 y  B1 29 n  B3 FF n  B5 F2 n  A9 00 n  B5 F9 n
    A9 00 n  B5 FC n  A9 00 n  B5 FE n  A9 00 n  B5 FF n  A9 00 n  B1 2A n
    B3 00 n  B5 00 n  BB 00 y  AB 00 n  B3 20 n  A9 00 y  B3 10 n  A9 00 y
    B3 08 n  A9 00 y  B3 04 n  A9 00 y  B3 02 n  A9 00 n  B3 03 n  A9 00 n
    B5 80 n  A9 00 y  B5 40 n  A9 00 y  B5 20 n  A9 00 y  B5 10 n  A9 00 y
    B5 08 n  A9 00 y  B5 04 n  A9 00 y  B5 02 n  A9 00 y  B5 01 n  A9 00 y
    BB 00 y  AB 00 n  B1 3C n  A9 00 n  B1 55 n  A9 00 n  B1 78 n  A9 00 n
    B1 A9 n  A9 00 n  B1 EE n  A9 00 n  B1 FF n  A9 00 n  B3 FF n  A9 00 n
    B5 FF n  A9 00 n  A1 00 n
)";

struct SearchFrames : ::testing::Test {
  BridgeChat chat;
  RecordedPauses pauses;
  BridgeHandle bridge = chat.AddBridge(kProductBrennikB);

  void ExpectFrameWrite(std::uint8_t address, std::uint8_t data) {
    chat.ExpectWrite(bridge, {0x02, 0xC4, kChip, 0x01, address, data, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, 0x04});
  }
  // The status register selected, then one read of the status and the
  // answer register behind it.
  void ExpectStatusAndAnswer(std::uint8_t status, std::uint8_t answer) {
    chat.ExpectWrite(bridge, {0x02, 0xC2, kChip, 0x00, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, 0x02});
    chat.ExpectWrite(bridge, {0x03, 0x02, kChip | 1, 0, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x03, 0x02, status, answer});
  }
  unsigned ExpectFrames(const std::string& script) {
    std::istringstream words(script);
    std::string address, data, outcome;
    unsigned frames = 0;
    while (words >> address >> data >> outcome) {
      const auto a = static_cast<std::uint8_t>(std::stoul(address, nullptr, 16));
      const auto d = static_cast<std::uint8_t>(std::stoul(data, nullptr, 16));
      ExpectFrameWrite(a, d);
      if (outcome == "t") ExpectFrameWrite(a, d);
      frames += outcome == "t" ? 2 : 1;
      const std::uint8_t status = outcome == "y" ? kStatusAnswer : outcome == "c" ? kStatusCollided : kStatusNoAnswer;
      ExpectStatusAndAnswer(status, outcome == "y" ? kYes : 0);
    }
    return frames;
  }
};

TEST_F(SearchFrames, TwoGearAreFoundWithTheseFramesExactly) {
  const unsigned frames = ExpectFrames(kSearchFrames);
  AddressingRequest request;
  request.scope = AddressingScope::kEveryGear;
  request.dryRun = true;
  const AddressingResult result = AddressGear({bridge, kChip}, request);
  ASSERT_EQ(result.end, WorkEnd::kDone);
  ASSERT_EQ(result.addressed.size(), 2u);
  EXPECT_EQ(result.addressed[0].randomAddress, 0x2A0000u);
  EXPECT_EQ(result.addressed[1].randomAddress, 0x2A0301u);
  EXPECT_EQ(result.tally.frames, frames);
  EXPECT_TRUE(chat.Done());
  // RANDOMISE's time was waited out before the first COMPARE.
  EXPECT_NE(std::find(pauses.All().begin(), pauses.All().end(), 100u), pauses.All().end());
}

}  // namespace
}  // namespace quendal::testing
