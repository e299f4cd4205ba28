// The three states of a reading and the three of a request stay apart.
#include "reading.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace quendal {
namespace {

TEST(Reading, KeepsValueNotSetAndNotReadApart) {
  const Reading<std::uint8_t> value = 0xFE;
  const auto notSet = Reading<std::uint8_t>::ValueOrNotSet(0xFF, 0xFF);
  const auto notRead = Reading<std::uint8_t>::NotRead(kUnreadGarbled);
  const Reading<std::uint8_t> neverAsked;

  EXPECT_TRUE(value.HasValue());
  EXPECT_EQ(value.value(), 0xFE);
  EXPECT_EQ(value.why(), "");
  EXPECT_TRUE(notSet.IsNotSet() && notSet.IsRead() && !notSet.Known());
  EXPECT_TRUE(notRead.IsNotRead() && !notRead.Known());
  EXPECT_EQ(notRead.why(), kUnreadGarbled);
  EXPECT_EQ(neverAsked.why(), kUnreadNotAsked);
  // A reading that was not read never equals one read as not set, and two
  // not read for different reasons differ too.
  EXPECT_NE(notSet, notRead);
  EXPECT_NE(notRead, Reading<std::uint8_t>::NotRead(kUnreadNoAnswer));
  EXPECT_EQ(Reading<std::uint8_t>::NotRead("").why(), kUnreadNoAnswer);
}

TEST(Reading, MapKeepsTheState) {
  const auto twice = [](std::uint8_t v) { return 2 * unsigned{v}; };
  EXPECT_EQ(Reading<std::uint8_t>(21).Map(twice), Reading<unsigned>(42));
  EXPECT_TRUE(Reading<std::uint8_t>::NotSet().Map(twice).IsNotSet());
  EXPECT_EQ(Reading<std::uint8_t>::NotRead(kUnreadStopped).Map(twice).why(), kUnreadStopped);
}

TEST(Wanted, FromAReadingNeverAsksForWhatWasNotRead) {
  struct Case {
    Reading<std::uint8_t> reading;
    Wanted<std::uint8_t>::State state;
  };
  const Case cases[] = {
      {Reading<std::uint8_t>(7), Wanted<std::uint8_t>::State::kValue},
      {Reading<std::uint8_t>::NotSet(), Wanted<std::uint8_t>::State::kNotSet},
      {Reading<std::uint8_t>::NotRead(kUnreadNoAnswer), Wanted<std::uint8_t>::State::kLeave},
      {Reading<std::uint8_t>(), Wanted<std::uint8_t>::State::kLeave},
  };
  for (const Case& c : cases) {
    const auto wanted = WantedFrom(c.reading);
    EXPECT_EQ(wanted.state(), c.state) << c.reading.why();
    // What is asked for is held by the reading it came from.
    EXPECT_EQ(wanted.HeldBy(c.reading), wanted.Asks());
  }
}

TEST(Wanted, HeldOnlyByExactlyWhatItAsks) {
  const Wanted<std::uint8_t> seven = 7;
  EXPECT_TRUE(seven.HeldBy(7));
  EXPECT_FALSE(seven.HeldBy(8));
  EXPECT_FALSE(seven.HeldBy(Reading<std::uint8_t>::NotRead(kUnreadNoAnswer)));
  EXPECT_FALSE(Wanted<std::uint8_t>::NotSet().HeldBy(Reading<std::uint8_t>::NotRead(kUnreadNoAnswer)));
  EXPECT_TRUE(Wanted<std::uint8_t>::NotSet().HeldBy(Reading<std::uint8_t>::NotSet()));
  EXPECT_FALSE(Wanted<std::uint8_t>::Leave().HeldBy(7));
}

}  // namespace
}  // namespace quendal
