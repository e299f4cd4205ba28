#include "memory_banks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quendal {
namespace {

// Written out from the published layouts, one line per field: bank,
// offset, size, unit, factor, scale byte, who writes, what MASK means,
// whether TMASK is a marker, name.
constexpr const char* kPublished[] = {
    "1 03 6 - 1 00 unlocked unknown - luminaire GTIN",
    "1 09 8 - 1 00 unlocked unknown - luminaire identification number",
    "1 11 2 - 1 00 never unknown - content format",
    "1 13 1 - 1 00 unlocked unknown - year of manufacture",
    "1 14 1 - 1 00 unlocked unknown - week of manufacture",
    "1 15 2 W 1 00 unlocked unknown - nominal input power",
    "1 17 2 W 1 00 unlocked unknown - input power at minimum dim level",
    "1 19 2 V 1 00 unlocked unknown - nominal minimum mains voltage",
    "1 1B 2 V 1 00 unlocked unknown - nominal maximum mains voltage",
    "1 1D 3 lm 1 00 unlocked unknown - nominal light output",
    "1 20 1 - 1 00 unlocked unknown - colour rendering index",
    "1 21 2 K 1 00 unlocked unknown - correlated colour temperature",
    "1 23 1 - 1 00 unlocked unknown - light distribution type",
    "1 24 24 - 1 00 unlocked range - luminaire colour",
    "1 3C 60 - 1 00 unlocked range - luminaire identification",
    "202 03 1 - 1 00 never range - bank version",
    "202 05 6 Wh 1 04 never unknown T active energy",
    "202 0C 4 W 1 0B never unknown T active power",
    "203 03 1 - 1 00 never range - bank version",
    "203 05 6 VAh 1 04 never unknown T apparent energy",
    "203 0C 4 VA 1 0B never unknown T apparent power",
    "204 03 1 - 1 00 never range - bank version",
    "204 05 6 Wh 1 04 never unknown T load-side active energy",
    "204 0C 4 W 1 0B never unknown T load-side active power",
    "205 03 1 - 1 00 never range - bank version",
    "205 04 4 s 1 00 never range T control gear operating time",
    "205 08 3 - 1 00 never range T control gear start counter",
    "205 0B 2 V 0.1 00 never absent T external supply voltage",
    "205 0D 1 Hz 1 00 never absent T external supply frequency",
    "205 0E 1 - 0.01 00 never absent T power factor",
    "205 0F 1 - 1 00 never range T control gear failure",
    "205 10 1 - 1 00 never range T control gear failure counter",
    "205 11 1 - 1 00 never absent T supply undervoltage",
    "205 12 1 - 1 00 never absent T supply undervoltage counter",
    "205 13 1 - 1 00 never absent T supply overvoltage",
    "205 14 1 - 1 00 never absent T supply overvoltage counter",
    "205 15 1 - 1 00 never absent T output power limitation",
    "205 16 1 - 1 00 never absent T output power limitation counter",
    "205 17 1 - 1 00 never absent T thermal derating",
    "205 18 1 - 1 00 never absent T thermal derating counter",
    "205 19 1 - 1 00 never absent T thermal shutdown",
    "205 1A 1 - 1 00 never absent T thermal shutdown counter",
    "205 1B 1 °C 1 00 never range T control gear temperature",
    "205 1C 1 % 1 00 never range T output current",
    "206 03 1 - 1 00 never range - bank version",
    "206 04 3 - 1 00 always range T light source starts (resettable)",
    "206 07 3 - 1 00 never range T light source starts",
    "206 0A 4 s 1 00 always range T light source on-time (resettable)",
    "206 0E 4 s 1 00 never range T light source on-time",
    "206 12 2 V 0.1 00 never range T light source voltage",
    "206 14 2 A 0.001 00 never range T light source current",
    "206 16 1 - 1 00 never range T light source failure",
    "206 17 1 - 1 00 never range T light source failure counter",
    "206 18 1 - 1 00 never absent T short circuit",
    "206 19 1 - 1 00 never absent T short circuit counter",
    "206 1A 1 - 1 00 never absent T open circuit",
    "206 1B 1 - 1 00 never absent T open circuit counter",
    "206 1C 1 - 1 00 never absent T light source thermal derating",
    "206 1D 1 - 1 00 never absent T light source thermal derating counter",
    "206 1E 1 - 1 00 never absent T light source thermal shutdown",
    "206 1F 1 - 1 00 never absent T light source thermal shutdown counter",
    "206 20 1 °C 1 00 never absent T light source temperature",
    "207 03 1 - 1 00 never range - bank version",
    "207 04 1 h 1000 00 unlocked unknown T rated median useful life",
    "207 05 1 °C 1 00 unlocked unknown T control gear reference temperature",
    "207 06 2 - 100 00 unlocked unknown T rated median useful light source starts",
};

std::string Line(const BankLayout& layout, const BankField& field) {
  static const char* const kWrite[] = {"never", "unlocked", "always"};
  static const char* const kMask[] = {"range", "unknown", "absent"};
  char text[160];
  std::snprintf(text, sizeof text, "%u %02X %u %s %g %02X %s %s %s %s", layout.bank, field.offset, field.size,
                *field.unit ? field.unit : "-", field.factor, field.scaleAt, kWrite[static_cast<int>(field.write)],
                kMask[static_cast<int>(field.mask)], field.temporaryMask ? "T" : "-", field.name);
  return text;
}

TEST(MemoryBankLayouts, HoldThePublishedFieldsAndNoOthers) {
  std::vector<std::string> ours;
  for (const BankLayout& layout : MemoryBankLayouts()) {
    for (const BankField& field : layout.fields) ours.push_back(Line(layout, field));
  }
  EXPECT_EQ(ours, std::vector<std::string>(std::begin(kPublished), std::end(kPublished)));
}

TEST(MemoryBankLayouts, FieldsFollowTheHeadInOrderWithoutOverlapAndEndAtTheLastLocation) {
  struct Bank {
    unsigned bank;
    unsigned last;
    bool lockable;
    bool latches;
  };
  const Bank kBanks[] = {{1, 0x77, true, false},    {202, 0x0F, false, true}, {203, 0x0F, false, true},
                         {204, 0x0F, false, true},  {205, 0x1C, true, true},  {206, 0x20, true, true},
                         {207, 0x07, true, false}};
  ASSERT_EQ(MemoryBankLayouts().size(), std::size(kBanks));
  for (std::size_t i = 0; i < std::size(kBanks); ++i) {
    const BankLayout& layout = MemoryBankLayouts()[i];
    SCOPED_TRACE(layout.name);
    EXPECT_EQ(layout.bank, kBanks[i].bank);
    EXPECT_EQ(layout.lastLocation, kBanks[i].last);
    EXPECT_EQ(layout.lockable, kBanks[i].lockable);
    EXPECT_EQ(layout.latches, kBanks[i].latches);
    EXPECT_EQ(FindMemoryBankLayout(layout.bank), &layout);
    unsigned next = kBankFirstDataAt;
    for (const BankField& field : layout.fields) {
      SCOPED_TRACE(field.name);
      EXPECT_GE(field.offset, next);
      if (field.scaleAt != 0) {
        // The scale byte sits between the fields, right before its value.
        EXPECT_EQ(field.scaleAt + 1u, field.offset);
      }
      next = field.offset + field.size;
      EXPECT_EQ(FindBankField(layout, field.name), &field);
      // A lockable field only in a bank with a lock byte.
      if (field.write == FieldWrite::kWhenUnlocked) {
        EXPECT_TRUE(layout.lockable);
      }
    }
    EXPECT_EQ(next, layout.lastLocation + 1u);
  }
  EXPECT_EQ(FindMemoryBankLayout(0), nullptr);
  EXPECT_EQ(FindMemoryBankLayout(2), nullptr);
  EXPECT_EQ(FindMemoryBankLayout(208), nullptr);
  EXPECT_EQ(FindBankField(*FindMemoryBankLayout(kBankLuminaire), "active energy"), nullptr);
}

}  // namespace
}  // namespace quendal
