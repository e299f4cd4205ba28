#include "dali.h"

#include <gtest/gtest.h>

namespace quendal {
namespace {

struct AddressCase {
  AddressingMode mode;
  unsigned index;
  DaliAddressByte expected;
};

TEST(AddressByte, FollowsTheModeAndKeepsOnlyTheAddressBits) {
  const AddressCase cases[] = {
      {AddressingMode::Broadcast, 0, 0xFE}, {AddressingMode::Broadcast, 37, 0xFE},
      {AddressingMode::Group, 0, 0x80},     {AddressingMode::Group, 3, 0x86},
      {AddressingMode::Group, 15, 0x9E},    {AddressingMode::Group, 17, 0x82},
      {AddressingMode::Short, 0, 0x00},     {AddressingMode::Short, 10, 0x14},
      {AddressingMode::Short, 63, 0x7E},    {AddressingMode::Short, 64, 0x00},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(MakeAddressByte(c.mode, c.index), c.expected)
        << "mode " << static_cast<unsigned>(c.mode) << " index " << c.index;
  }
}

struct FrameCase {
  const char* what;
  DaliFrame frame;
  DaliFrame expected;
};

TEST(Frames, CarryTheSelectorBitAndDataByte) {
  const FrameCase cases[] = {
      {"Off to all", MakeCommandFrame(0xFE, 0x00), {0xFF, 0x00}},
      {"Max to group 3", MakeCommandFrame(MakeAddressByte(AddressingMode::Group, 3), 0x05), {0x87, 0x05}},
      {"Scene 1 to short 10", MakeCommandFrame(0x14, 0x10), {0x15, 0x10}},
      {"command with S already set", MakeCommandFrame(0xFF, 0x05), {0xFF, 0x05}},
      {"level 100 to all", MakeLevelFrame(0xFE, 100), {0xFE, 0x64}},
      {"level 128 to short 10", MakeLevelFrame(0x14, 128), {0x14, 0x80}},
      {"level 0", MakeLevelFrame(0x14, 0), {0x14, 0x00}},
      {"level 254", MakeLevelFrame(0x14, 254), {0x14, 0xFE}},
      {"level 255 becomes 254", MakeLevelFrame(0x14, 255), {0x14, 0xFE}},
      {"level clears S", MakeLevelFrame(0xFF, 7), {0xFE, 0x07}},
      {"actual level of short 5", MakeQueryFrame(5, 0xA0), {0x0B, 0xA0}},
      {"actual level of short 63", MakeQueryFrame(63, 0xA0), {0x7F, 0xA0}},
      {"short 64 wraps to 0", MakeQueryFrame(64, 0xA0), {0x01, 0xA0}},
  };
  for (const FrameCase& c : cases) {
    EXPECT_EQ(c.frame.address, c.expected.address) << c.what;
    EXPECT_EQ(c.frame.data, c.expected.data) << c.what;
  }
}

TEST(Tables, HoldTheOfferedCommandsInOrder) {
  const CommandTable& commands = DaliCommands();
  ASSERT_EQ(commands.size(), 25u);
  EXPECT_EQ(commands[0].label, L"Off");
  EXPECT_EQ(commands[5].label, L"Max");
  EXPECT_EQ(commands[6].label, L"Min");
  EXPECT_EQ(commands[8].opcode, 0x08);
  // Scenes count from 1 in the labels; opcode 0x10 recalls DALI scene 0.
  for (unsigned n = 1; n <= 16; ++n) {
    EXPECT_EQ(commands[8 + n].opcode, 15 + n);
    EXPECT_EQ(commands[8 + n].label, L"Scene " + std::to_wstring(n));
  }

  const QueryTable& queries = DaliQueries();
  ASSERT_EQ(queries.size(), 23u);
  EXPECT_EQ(queries[0].opcode, 0x90);
  EXPECT_EQ(queries[13].opcode, 0x9D);
  EXPECT_EQ(queries[14].label, L"Query: Actual Level");
  EXPECT_EQ(queries[14].opcode, 0xA0);
  EXPECT_EQ(queries[19].label, L"Query: Fade/Time Rate");
  EXPECT_EQ(queries[20].opcode, 0xB0);
  EXPECT_EQ(queries[21].label, L"Query: Groups 0 ... 7");
  EXPECT_EQ(queries[22].label, L"Query: Groups 8 ... 15");
  EXPECT_EQ(queries[22].opcode, 0xC1);
  for (std::size_t row = 1; row < queries.size(); ++row) EXPECT_LT(queries[row - 1].opcode, queries[row].opcode);
}

}  // namespace
}  // namespace quendal
