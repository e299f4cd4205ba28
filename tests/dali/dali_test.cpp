#include "dali.h"

#include <gtest/gtest.h>

#include <vector>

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

// Both tables written out row by row, opcode and label, as IEC 62386-102 gives
// them: any changed, swapped or duplicated opcode or label shows.
struct Row {
  std::uint8_t opcode;
  const wchar_t* label;
};

template <std::size_t Rows>
void ExpectRows(const std::array<DaliCommandEntry, Rows>& table, const std::vector<Row>& expected) {
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t row = 0; row < Rows; ++row) {
    EXPECT_EQ(table[row].opcode, expected[row].opcode) << "row " << row;
    EXPECT_EQ(table[row].label, expected[row].label) << "row " << row;
  }
}

TEST(Tables, TheCommandTableRowByRow) {
  ExpectRows(DaliCommands(), {{0x00, L"Off"},
                              {0x01, L"Up"},
                              {0x02, L"Down"},
                              {0x03, L"Step Up"},
                              {0x04, L"Step Down"},
                              {0x05, L"Max"},
                              {0x06, L"Min"},
                              {0x07, L"Step Down and Off"},
                              {0x08, L"On and Step Up"},
                              {0x10, L"Scene 1"},
                              {0x11, L"Scene 2"},
                              {0x12, L"Scene 3"},
                              {0x13, L"Scene 4"},
                              {0x14, L"Scene 5"},
                              {0x15, L"Scene 6"},
                              {0x16, L"Scene 7"},
                              {0x17, L"Scene 8"},
                              {0x18, L"Scene 9"},
                              {0x19, L"Scene 10"},
                              {0x1A, L"Scene 11"},
                              {0x1B, L"Scene 12"},
                              {0x1C, L"Scene 13"},
                              {0x1D, L"Scene 14"},
                              {0x1E, L"Scene 15"},
                              {0x1F, L"Scene 16"}});
}

TEST(Tables, TheQueryTableRowByRow) {
  ExpectRows(DaliQueries(), {{0x90, L"Query: Status"},
                             {0x91, L"Query: Control Gear"},
                             {0x92, L"Query: Lamp Failure"},
                             {0x93, L"Query: Lamp Power On"},
                             {0x94, L"Query: Limit Error"},
                             {0x95, L"Query: Reset State"},
                             {0x96, L"Query: Missing Short Address"},
                             {0x97, L"Query: Version Number"},
                             {0x98, L"Query: Content DTR"},
                             {0x99, L"Query: Device Type"},
                             {0x9A, L"Query: Physical Min Level"},
                             {0x9B, L"Query: Power Failure"},
                             {0x9C, L"Query: Content DTR1"},
                             {0x9D, L"Query: Content DTR2"},
                             {0xA0, L"Query: Actual Level"},
                             {0xA1, L"Query: Max Level"},
                             {0xA2, L"Query: Min Level"},
                             {0xA3, L"Query: Power On Level"},
                             {0xA4, L"Query: System Fail Level"},
                             {0xA5, L"Query: Fade/Time Rate"},
                             {0xB0, L"Query: Scene Level"},
                             {0xC0, L"Query: Groups 0 ... 7"},
                             {0xC1, L"Query: Groups 8 ... 15"}});
}

}  // namespace
}  // namespace quendal
