/*
 * Table-driven GoogleTest checks for the DALI forward-frame helpers: how an address byte is built,
 * how command, level and query frames are packed, and which opcodes, labels and standard names the
 * lookup tables hold. Expected bytes are written as literals instead of being computed, so a
 * mistake in the shared bit arithmetic cannot cancel itself out. The tests share no state and can
 * run in any order. They build on each other in meaning: address bytes are checked alone first,
 * then inside frames, and the last test combines name lookup, frame building and the send-twice
 * rule for each named opcode.
 */
#include "dali.h"
#include "commissioning_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace quendal {
namespace {

// One input pair for MakeAddressByte and the byte it must give.
struct AddressCase {
  AddressingMode mode;
  // May lie outside the range of the mode on purpose, so that the wrapping is tested too.
  unsigned index;
  // Bit 0 is clear in every row, because the selector bit is added later by the frame builders.
  DaliAddressByte expected;
};

TEST(AddressByte, FollowsTheModeAndKeepsOnlyTheAddressBits) {
  // Broadcast ignores the index, so 0 and 37 both give 0xFE. A group keeps four index bits,
  // shifted left by one under 0x80: 3 gives 0x80 | 0x06 = 0x86, and 17 wraps to 1 and gives 0x82.
  // A short address keeps six bits, also shifted: 10 gives 0x14, 63 gives 0x7E, and 64 wraps to 0.
  // The values 15, 17, 63 and 64 sit at or past the edges where a wrong mask would spill into
  // neighbouring bits.
  const AddressCase cases[] = {
      {AddressingMode::Broadcast, 0, 0xFE}, {AddressingMode::Broadcast, 37, 0xFE},
      {AddressingMode::Group, 0, 0x80},     {AddressingMode::Group, 3, 0x86},
      {AddressingMode::Group, 15, 0x9E},    {AddressingMode::Group, 17, 0x82},
      {AddressingMode::Short, 0, 0x00},     {AddressingMode::Short, 10, 0x14},
      {AddressingMode::Short, 63, 0x7E},    {AddressingMode::Short, 64, 0x00},
  };
  for (const AddressCase& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The mode is cast to
    // a number so that it can be streamed into the message.
    EXPECT_EQ(MakeAddressByte(c.mode, c.index), c.expected)
        << "mode " << static_cast<unsigned>(c.mode) << " index " << c.index;
  }
}

// A frame from one of the builders next to the two bytes it must hold.
struct FrameCase {
  const char* what;
  // Built while the table is initialised, so the loop below only has to compare.
  DaliFrame frame;
  DaliFrame expected;
};

TEST(Frames, CarryTheSelectorBitAndDataByte) {
  // Bit 0 of the address byte tells a command (1) from a direct level (0). MakeCommandFrame sets
  // it, turning 0xFE into 0xFF and leaving 0xFF alone; MakeLevelFrame clears it, turning 0xFF into
  // 0xFE. Levels stop at 254, so 255 is sent as 0xFE. MakeQueryFrame takes a plain short address,
  // not an address byte: 5 is shifted to 0x0A and gets the selector bit, giving 0x0B, while 64
  // wraps to 0 and gives 0x01.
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
    // The bytes are compared one by one, so a failure shows whether the addressing or the data is
    // wrong.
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

// Rows is deduced from the array type, so the same check serves both tables although their lengths
// differ.
template <std::size_t Rows>
void ExpectRows(const std::array<DaliCommandEntry, Rows>& table, const std::vector<Row>& expected) {
  // This must be fatal: the loop runs to the size of the table and would read past the end of a
  // shorter expected list. ASSERT leaves only this function, which is why it has to return void.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t row = 0; row < Rows; ++row) {
    EXPECT_EQ(table[row].opcode, expected[row].opcode) << "row " << row;
    EXPECT_EQ(table[row].label, expected[row].label) << "row " << row;
  }
}

// The opcodes are not contiguous: they jump from 0x08 to 0x10. Scene labels count from 1, so
// "Scene 10" is 0x0F + 10 = 0x19, whereas the standard names tested further down count from 0 and
// call the same opcode "GO TO SCENE 9".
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

// This table has gaps after 0x9D, 0xA5 and 0xB0. Scene level has a single row here, at 0xB0, while
// the standard names give each of the sixteen scenes its own opcode from 0xB0 to 0xBF.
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

// The IEC 62386 names that `quendal-cli send` and `query` take, row by row:
// the name, its opcode, the first byte of its frame to short address 5 (the
// selector bit set: a command, not a level) and whether it must be sent
// twice. Any name mistyped, missing or moved to another opcode, and any
// configuration command sent once, shows.
TEST(Tables, TheStandardNamesRowByRow) {
  // Named constants keep the last column of the long table readable where bare true and false
  // would not be.
  constexpr bool kOnce = false;
  constexpr bool kTwice = true;
  // One row drives four kinds of check: name to opcode, opcode to name, the bytes of the frame,
  // and the repeat rule.
  struct NameRow {
    // The exact spelling, including spaces and punctuation, since it is used both as the lookup
    // key and as the expected result.
    const char* name;
    std::uint8_t opcode;
    DaliAddressByte firstByte;
    bool sentTwice;
  };
  // Numbered names follow their base opcode: "ADD TO GROUP 10" is 0x60 + 10 = 0x6A and "REMOVE
  // FROM GROUP 10" is 0x70 + 10 = 0x7A. The repeated rows are the block from RESET to SET SHORT
  // ADDRESS; the level and scene commands before it and the queries after it go out once. A new
  // standard name needs a row here, or the count below fails.
  const NameRow rows[] = {
      {"OFF", 0x00, 0x0B, kOnce},
      {"UP", 0x01, 0x0B, kOnce},
      {"DOWN", 0x02, 0x0B, kOnce},
      {"STEP UP", 0x03, 0x0B, kOnce},
      {"STEP DOWN", 0x04, 0x0B, kOnce},
      {"RECALL MAX LEVEL", 0x05, 0x0B, kOnce},
      {"RECALL MIN LEVEL", 0x06, 0x0B, kOnce},
      {"STEP DOWN AND OFF", 0x07, 0x0B, kOnce},
      {"ON AND STEP UP", 0x08, 0x0B, kOnce},
      {"GO TO SCENE 0", 0x10, 0x0B, kOnce},
      {"GO TO SCENE 1", 0x11, 0x0B, kOnce},
      {"GO TO SCENE 2", 0x12, 0x0B, kOnce},
      {"GO TO SCENE 3", 0x13, 0x0B, kOnce},
      {"GO TO SCENE 4", 0x14, 0x0B, kOnce},
      {"GO TO SCENE 5", 0x15, 0x0B, kOnce},
      {"GO TO SCENE 6", 0x16, 0x0B, kOnce},
      {"GO TO SCENE 7", 0x17, 0x0B, kOnce},
      {"GO TO SCENE 8", 0x18, 0x0B, kOnce},
      {"GO TO SCENE 9", 0x19, 0x0B, kOnce},
      {"GO TO SCENE 10", 0x1A, 0x0B, kOnce},
      {"GO TO SCENE 11", 0x1B, 0x0B, kOnce},
      {"GO TO SCENE 12", 0x1C, 0x0B, kOnce},
      {"GO TO SCENE 13", 0x1D, 0x0B, kOnce},
      {"GO TO SCENE 14", 0x1E, 0x0B, kOnce},
      {"GO TO SCENE 15", 0x1F, 0x0B, kOnce},
      {"RESET", 0x20, 0x0B, kTwice},
      {"IDENTIFY DEVICE", 0x25, 0x0B, kTwice},
      {"ADD TO GROUP 0", 0x60, 0x0B, kTwice},
      {"ADD TO GROUP 1", 0x61, 0x0B, kTwice},
      {"ADD TO GROUP 2", 0x62, 0x0B, kTwice},
      {"ADD TO GROUP 3", 0x63, 0x0B, kTwice},
      {"ADD TO GROUP 4", 0x64, 0x0B, kTwice},
      {"ADD TO GROUP 5", 0x65, 0x0B, kTwice},
      {"ADD TO GROUP 6", 0x66, 0x0B, kTwice},
      {"ADD TO GROUP 7", 0x67, 0x0B, kTwice},
      {"ADD TO GROUP 8", 0x68, 0x0B, kTwice},
      {"ADD TO GROUP 9", 0x69, 0x0B, kTwice},
      {"ADD TO GROUP 10", 0x6A, 0x0B, kTwice},
      {"ADD TO GROUP 11", 0x6B, 0x0B, kTwice},
      {"ADD TO GROUP 12", 0x6C, 0x0B, kTwice},
      {"ADD TO GROUP 13", 0x6D, 0x0B, kTwice},
      {"ADD TO GROUP 14", 0x6E, 0x0B, kTwice},
      {"ADD TO GROUP 15", 0x6F, 0x0B, kTwice},
      {"REMOVE FROM GROUP 0", 0x70, 0x0B, kTwice},
      {"REMOVE FROM GROUP 1", 0x71, 0x0B, kTwice},
      {"REMOVE FROM GROUP 2", 0x72, 0x0B, kTwice},
      {"REMOVE FROM GROUP 3", 0x73, 0x0B, kTwice},
      {"REMOVE FROM GROUP 4", 0x74, 0x0B, kTwice},
      {"REMOVE FROM GROUP 5", 0x75, 0x0B, kTwice},
      {"REMOVE FROM GROUP 6", 0x76, 0x0B, kTwice},
      {"REMOVE FROM GROUP 7", 0x77, 0x0B, kTwice},
      {"REMOVE FROM GROUP 8", 0x78, 0x0B, kTwice},
      {"REMOVE FROM GROUP 9", 0x79, 0x0B, kTwice},
      {"REMOVE FROM GROUP 10", 0x7A, 0x0B, kTwice},
      {"REMOVE FROM GROUP 11", 0x7B, 0x0B, kTwice},
      {"REMOVE FROM GROUP 12", 0x7C, 0x0B, kTwice},
      {"REMOVE FROM GROUP 13", 0x7D, 0x0B, kTwice},
      {"REMOVE FROM GROUP 14", 0x7E, 0x0B, kTwice},
      {"REMOVE FROM GROUP 15", 0x7F, 0x0B, kTwice},
      {"SET SHORT ADDRESS", 0x80, 0x0B, kTwice},
      {"QUERY STATUS", 0x90, 0x0B, kOnce},
      {"QUERY CONTROL GEAR PRESENT", 0x91, 0x0B, kOnce},
      {"QUERY LAMP FAILURE", 0x92, 0x0B, kOnce},
      {"QUERY LAMP POWER ON", 0x93, 0x0B, kOnce},
      {"QUERY LIMIT ERROR", 0x94, 0x0B, kOnce},
      {"QUERY RESET STATE", 0x95, 0x0B, kOnce},
      {"QUERY MISSING SHORT ADDRESS", 0x96, 0x0B, kOnce},
      {"QUERY VERSION NUMBER", 0x97, 0x0B, kOnce},
      {"QUERY CONTENT DTR0", 0x98, 0x0B, kOnce},
      {"QUERY DEVICE TYPE", 0x99, 0x0B, kOnce},
      {"QUERY PHYSICAL MINIMUM", 0x9A, 0x0B, kOnce},
      {"QUERY POWER FAILURE", 0x9B, 0x0B, kOnce},
      {"QUERY CONTENT DTR1", 0x9C, 0x0B, kOnce},
      {"QUERY CONTENT DTR2", 0x9D, 0x0B, kOnce},
      {"QUERY ACTUAL LEVEL", 0xA0, 0x0B, kOnce},
      {"QUERY MAX LEVEL", 0xA1, 0x0B, kOnce},
      {"QUERY MIN LEVEL", 0xA2, 0x0B, kOnce},
      {"QUERY POWER ON LEVEL", 0xA3, 0x0B, kOnce},
      {"QUERY SYSTEM FAILURE LEVEL", 0xA4, 0x0B, kOnce},
      {"QUERY FADE TIME/FADE RATE", 0xA5, 0x0B, kOnce},
      {"QUERY NEXT DEVICE TYPE", 0xA7, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 0", 0xB0, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 1", 0xB1, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 2", 0xB2, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 3", 0xB3, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 4", 0xB4, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 5", 0xB5, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 6", 0xB6, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 7", 0xB7, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 8", 0xB8, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 9", 0xB9, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 10", 0xBA, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 11", 0xBB, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 12", 0xBC, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 13", 0xBD, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 14", 0xBE, 0x0B, kOnce},
      {"QUERY SCENE LEVEL 15", 0xBF, 0x0B, kOnce},
      {"QUERY GROUPS 0-7", 0xC0, 0x0B, kOnce},
      {"QUERY GROUPS 8-15", 0xC1, 0x0B, kOnce},
      {"QUERY RANDOM ADDRESS (H)", 0xC2, 0x0B, kOnce},
      {"QUERY RANDOM ADDRESS (M)", 0xC3, 0x0B, kOnce},
      {"QUERY RANDOM ADDRESS (L)", 0xC4, 0x0B, kOnce},
  };
  // Counts the opcodes that have a name, an empty result meaning none. The loop below can only
  // vouch for the rows it is given; this count catches a name added to the lookup without a row.
  unsigned named = 0;
  // The counter is wider than a byte because a std::uint8_t would wrap from 0xFF to 0 and never
  // end the loop.
  for (unsigned opcode = 0; opcode <= 0xFF; ++opcode) {
    if (!StandardCommandName(static_cast<std::uint8_t>(opcode)).empty()) ++named;
  }
  EXPECT_EQ(named, std::size(rows)) << "names the table below does not hold";
  for (const NameRow& row : rows) {
    // Looking up in both directions shows that name and opcode lead back to each other, so a name
    // moved to another opcode fails here.
    EXPECT_EQ(OpcodeByStandardName(row.name), row.opcode) << row.name;
    EXPECT_EQ(StandardCommandName(row.opcode), row.name) << row.name;
    // Opcodes from kQueryStatus upwards go through the query builder, the others through the
    // command builder. Only the query builder takes the short address directly; the command
    // builder needs it converted first, 5 becoming 0x0A. Both then set the selector bit and must
    // arrive at 0x0B.
    const bool query = row.opcode >= kQueryStatus;
    const DaliFrame frame = query ? MakeQueryFrame(5, row.opcode)
                                  : MakeCommandFrame(MakeAddressByte(AddressingMode::Short, 5), row.opcode);
    EXPECT_EQ(frame.address, row.firstByte) << row.name;
    EXPECT_EQ(frame.data, row.opcode) << row.name;
    // The rule is asked about the finished frame, not the opcode alone. A data byte of 0x20 is
    // RESET only when the selector bit is set; with the bit clear the same byte is a level of 32.
    // Each frame tested here has the bit set.
    EXPECT_EQ(MustBeSentTwice(frame), row.sentTwice) << row.name;
  }
}

}  // namespace
}  // namespace quendal
