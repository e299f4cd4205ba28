// Commissioning on many lines at once, on the virtual installation: chips of
// one bridge and several bridges, the lines on the installation's timelines
// (so every run is the same) unless a test wants the threads free.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "commissioning_frames.h"
#include "i2c.h"
#include "lines.h"
#include "pause.h"
#include "timelines.h"
#include "utf8.h"
#include "virtual_installation.h"

namespace quendal::testing {
namespace {

constexpr unsigned kFirstChip = 0x20;
constexpr unsigned kTimeout = 100;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Bridges of `chipsPerBridge` chips, every chip with the same gear; the
// second bridge is a Brennik-C (64-byte reports). `faultyLine`, counted
// over every chip, gets `faults`.
struct Building {
  unsigned bridges = 1;
  unsigned chipsPerBridge = 1;
  std::string gear;  // the JSON list's items
  unsigned seed = 1;
  int faultyLine = -1;
  std::string faults;
};

std::string Json(const Building& building) {
  std::string bridges;
  unsigned line = 0;
  for (unsigned b = 0; b < building.bridges; ++b) {
    std::string chips;
    for (unsigned c = 0; c < building.chipsPerBridge; ++c, ++line) {
      const bool faulty = static_cast<int>(line) == building.faultyLine;
      chips += (c ? ", " : "") + std::string("{\"address\": ") + std::to_string(kFirstChip + c) +
               (faulty ? ", \"faults\": " + building.faults : "") + ", \"gear\": [" + building.gear + "]}";
    }
    bridges += (b ? ", " : "") + std::string(R"({"model": ")") + (b % 2 ? "Brennik-C" : "Brennik-B") +
               R"(", "serial": "L)" + std::to_string(b + 1) + "\", \"chips\": [" + chips + "]}";
  }
  return "{\"seed\": " + std::to_string(building.seed) + ", \"bridges\": [" + bridges + "]}";
}

std::string Gear(unsigned newGear, unsigned addressed = 0) {
  std::string list;
  for (unsigned i = 0; i < addressed; ++i) list += (list.empty() ? "" : ", ") + ("{\"shortAddress\": " + std::to_string(i) + "}");
  for (unsigned i = 0; i < newGear; ++i) list += (list.empty() ? "" : ", ") + std::string("{}");
  return list;
}

class Lines : public ::testing::Test {
 protected:
  void TearDown() override {
    BrenlinkCloseAll(first_);
    UseBridgeLibrary(previous_);
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  // Loads the building afresh and gives every line, bridge by bridge.
  std::vector<Line> Open(const Building& building) {
    if (first_) BrenlinkCloseAll(first_);
    previous_ = BoundBridgeLibrary();
    EXPECT_EQ(UseVirtualInstallation(Json(building)), "");
    first_ = BrenlinkOpenAll();
    std::vector<Line> lines;
    for (unsigned b = 0; b < building.bridges; ++b) {
      const BridgeHandle bridge = BrenlinkDeviceByNumber(b + 1);
      BrenlinkSetTimeout(bridge, kTimeout);
      EnableI2c(bridge);
      for (unsigned c = 0; c < building.chipsPerBridge; ++c) {
        lines.push_back({{bridge, static_cast<std::uint8_t>((kFirstChip + c) << 1)}, "L" + std::to_string(b + 1)});
      }
    }
    return lines;
  }
  static LinesControl OnTimelines() {
    LinesControl control;
    control.threads = Timelines();
    return control;
  }
  // Gear of line `line` as the installation holds them.
  static std::vector<brenlink::GearState> GearOf(const Building& building, std::size_t line) {
    return brenlink::ChipGear(static_cast<unsigned>(line / building.chipsPerBridge),
                              static_cast<unsigned>(line % building.chipsPerBridge));
  }
  BridgeHandle first_ = nullptr;
  BridgeLibrary previous_;
};

// No gear of the line is left in its initialisation state.
bool BusIsClean(const DaliBusAddress& bus) {
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressH, 0xFF));
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressM, 0xFF));
  SendFrame(bus, MakeSpecialFrame(kSpecialSearchAddressL, 0xFF));
  return SendFrame(bus, MakeSpecialFrame(kSpecialCompare)).outcome == FrameOutcome::kNoAnswer;
}

// What a line's work gave, in words that compare: the same text for the
// same findings and the same gear.
using Work = std::function<std::vector<std::string>(const std::vector<Line>&, const LinesControl&)>;

std::string Findings(const AddressingResult& result) {
  std::string text = "end " + std::to_string(static_cast<int>(result.end)) + " frames " +
                     std::to_string(result.tally.frames) + ":";
  for (const AddressedGear& gear : result.addressed) {
    text += " " + std::to_string(gear.randomAddress) + "->" + std::to_string(gear.shortAddress);
  }
  return text + " unaddressed " + std::to_string(result.unaddressed.size()) + " unsettled " +
         std::to_string(result.unsettled.size());
}

std::string Findings(const CheckResult& result) {
  std::string text = "end " + std::to_string(static_cast<int>(result.end)) + " present";
  for (auto a : result.present) text += " " + std::to_string(a);
  text += " duplicates";
  for (auto a : result.duplicates) text += " " + std::to_string(a);
  for (const Repair& repair : result.repairs) {
    text += " " + Narrow(repair.what);
    for (auto a : repair.given) text += " " + std::to_string(a);
  }
  return text;
}

std::string Findings(const InventoryResult& result) {
  std::string text = "end " + std::to_string(static_cast<int>(result.end));
  for (const GearRecord& gear : result.gear) {
    text += " " + std::to_string(gear.shortAddress) + ":" + std::to_string(gear.status.Known().value_or(0)) + "/" +
            std::to_string(gear.actualLevel.Known().value_or(0)) + "/" +
            std::to_string(gear.randomAddress.Known().value_or(0));
  }
  return text;
}

std::string Findings(const BusReadResult& result) {
  std::string text = "end " + std::to_string(static_cast<int>(result.end)) + " " + result.bus.bridge + " " +
                     std::to_string(result.bus.chip);
  InstalledBus empty;
  for (const Difference& difference : CompareInstalledBus(empty, result.bus)) {
    text += " " + std::to_string(difference.shortAddress) + " " + difference.field + "=" + difference.onBus;
  }
  return text + " gear " + std::to_string(result.bus.gear.size());
}

template <class Result>
std::vector<std::string> AllFindings(const std::vector<LineResult<Result>>& results) {
  std::vector<std::string> findings;
  for (const auto& one : results) findings.push_back(Findings(one.result));
  return findings;
}

struct SameAsAloneCase {
  const char* name;
  Building building;
  Work work;
};

// Every line's result, and what its gear hold, are those of the line worked
// alone in the same installation with the same seed.
TEST_F(Lines, EachLineGivesWhatItGivesAlone) {
  const Work address = [](const std::vector<Line>& lines, const LinesControl& control) {
    return AllFindings(AddressLines(lines, {}, control));
  };
  const Work repair = [](const std::vector<Line>& lines, const LinesControl& control) {
    return AllFindings(CheckLines(lines, true, control));
  };
  const Work inventory = [](const std::vector<Line>& lines, const LinesControl& control) {
    return AllFindings(InventoryLines(lines, InventoryDepth::kFull, control));
  };
  const Work save = [](const std::vector<Line>& lines, const LinesControl& control) {
    return AllFindings(ReadLines(lines, control));
  };
  const std::string twoOnFour = "{\"shortAddress\": 4}, {\"shortAddress\": 4}, " + Gear(0, 3);
  const SameAsAloneCase cases[] = {
      {"address, 3 chips on 1 bridge, seed 1", {1, 3, Gear(12), 1}, address},
      {"address, 3 chips on 1 bridge, seed 2", {1, 3, Gear(12), 2}, address},
      {"address, 2 bridges of 2 chips, seed 3", {2, 2, Gear(10, 2), 3}, address},
      {"repair, 2 bridges of 2 chips", {2, 2, twoOnFour, 4}, repair},
      {"inventory, 1 bridge of 4 chips", {1, 4, Gear(0, 6), 5}, inventory},
      {"save, 2 bridges of 2 chips", {2, 2, Gear(0, 4), 6}, save},
  };
  for (const SameAsAloneCase& one : cases) {
    SCOPED_TRACE(one.name);
    const std::vector<Line> lines = Open(one.building);
    const std::vector<std::string> together = one.work(lines, OnTimelines());
    std::vector<std::vector<brenlink::GearState>> gearTogether;
    for (std::size_t line = 0; line < lines.size(); ++line) gearTogether.push_back(GearOf(one.building, line));
    ASSERT_EQ(together.size(), lines.size());
    for (std::size_t line = 0; line < lines.size(); ++line) {
      const std::vector<Line> fresh = Open(one.building);
      const std::vector<std::string> alone = one.work({fresh[line]}, OnTimelines());
      ASSERT_EQ(alone.size(), 1u);
      EXPECT_EQ(together[line], alone[0]) << "line " << line;
      EXPECT_EQ(together[line].rfind("end 0", 0), 0u) << together[line];
      const std::vector<brenlink::GearState> gearAlone = GearOf(one.building, line);
      ASSERT_EQ(gearAlone.size(), gearTogether[line].size());
      for (std::size_t g = 0; g < gearAlone.size(); ++g) {
        EXPECT_EQ(gearAlone[g].shortAddress, gearTogether[line][g].shortAddress) << "line " << line << " gear " << g;
        EXPECT_EQ(gearAlone[g].randomAddress, gearTogether[line][g].randomAddress) << "line " << line << " gear " << g;
      }
    }
  }
}

// A cancel in the middle stops every line; every bus is left clean, and each
// line's result names exactly the gear that hold their new address alone.
TEST_F(Lines, ACancelStopsEveryLineAndLeavesEveryBusClean) {
  const Building building{2, 2, Gear(10), 7};
  const std::vector<Line> lines = Open(building);
  std::atomic<bool> cancel{false};
  LinesControl control = OnTimelines();
  control.cancel = &cancel;
  std::vector<unsigned> addressedSoFar(lines.size(), 0);
  control.progress = [&](const LineProgress& progress) {
    if (progress.progress.addressed) ++addressedSoFar[progress.line];
    unsigned all = 0;
    for (unsigned count : addressedSoFar) all += count;
    if (all >= 9) cancel = true;
  };
  const auto results = AddressLines(lines, {}, control);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    SCOPED_TRACE("line " + std::to_string(line));
    const AddressingResult& result = results[line].result;
    EXPECT_EQ(result.end, WorkEnd::kCancelled) << Narrow(result.message);
    EXPECT_LT(result.addressed.size(), 10u);
    std::map<unsigned, unsigned> holders;
    for (const auto& gear : GearOf(building, line)) {
      if (gear.shortAddress) ++holders[*gear.shortAddress];
    }
    for (const AddressedGear& gear : result.addressed) EXPECT_EQ(holders[gear.shortAddress], 1u);
    EXPECT_EQ(holders.size(), result.addressed.size() + result.unsettled.size());
    EXPECT_TRUE(BusIsClean(lines[line].bus));
  }
}

// A chip that goes quiet fails its own line; the other lines finish, and
// the failure is that line's alone.
TEST_F(Lines, OneLineFailingLeavesTheOthersToFinish) {
  for (const int faulty : {0, 3}) {
    SCOPED_TRACE("faulty line " + std::to_string(faulty));
    const Building building{2, 2, Gear(8), 8, faulty, R"({"stopsAcknowledgingAfterFrames": 60})"};
    const std::vector<Line> lines = Open(building);
    std::vector<bool> finished(lines.size(), false);
    std::size_t finishedSoFar = 0, told = 0;
    LinesControl control = OnTimelines();
    control.progress = [&](const LineProgress& progress) {
      if (progress.finished) finished[progress.line] = true;
      if (progress.finished) ++finishedSoFar;
      // "K of N lines done" counts the lines whose work has ended.
      EXPECT_EQ(progress.linesFinished, finishedSoFar);
      EXPECT_EQ(progress.lines, lines.size());
      ++told;
    };
    const auto results = AddressLines(lines, {}, control);
    EXPECT_EQ(finishedSoFar, lines.size());
    EXPECT_GT(told, 2 * lines.size()) << "too few progress calls to tell lines from calls";
    for (std::size_t line = 0; line < lines.size(); ++line) {
      const AddressingResult& result = results[line].result;
      EXPECT_TRUE(finished[line]);
      if (static_cast<int>(line) == faulty) {
        EXPECT_EQ(result.end, WorkEnd::kLinkFailed);
        EXPECT_FALSE(result.message.empty());
        continue;
      }
      EXPECT_EQ(result.end, WorkEnd::kDone) << "line " << line << ": " << Narrow(result.message);
      EXPECT_EQ(result.addressed.size(), 8u) << "line " << line;
      EXPECT_TRUE(result.Complete());
    }
  }
}

// However the system schedules the threads, no two are ever inside one
// bridge's exchange at once: the lines run free here (no timelines), so
// their reports really race for the bridges.
TEST_F(Lines, NoTwoThreadsAreEverInsideOneBridgeAtOnce) {
  const Building building{2, 4, Gear(0, 64), 9};
  const std::vector<Line> lines = Open(building);
  const auto results = InventoryLines(lines, InventoryDepth::kFull, {});
  for (const auto& one : results) EXPECT_EQ(one.result.end, WorkEnd::kDone) << Narrow(one.result.message);
  EXPECT_EQ(brenlink::OverlappingExchanges(0), 0u);
  EXPECT_EQ(brenlink::OverlappingExchanges(1), 0u);
}

}  // namespace
}  // namespace quendal::testing

namespace quendal {
namespace {

// Whatever the work or the progress callback throws, on any call, becomes a
// line's result or is let go: nothing ends the program from a line's thread.
TEST(LinesRunner, WhatTheWorkOrItsProgressThrowsIsAValue) {
  struct Thrown {};  // no std::exception
  std::vector<Line> lines(3);
  lines[0].bridgeSerial = "std";
  lines[1].bridgeSerial = "other";
  lines[2].bridgeSerial = "fine";
  const std::function<WorkReport(const Line&, const WorkControl&)> work = [](const Line& line,
                                                                              const WorkControl& control) {
    control.progress({WorkPhase::kScanning, 1, 2});
    if (line.bridgeSerial == "std") throw std::runtime_error("chip gone");
    if (line.bridgeSerial == "other") throw Thrown{};
    return WorkReport{};
  };
  const std::function<void()> throwers[] = {[] { throw std::runtime_error("progress"); }, [] { throw Thrown{}; }};
  for (const auto& thrower : throwers) {
    LinesControl control;
    control.progress = [&](const LineProgress& progress) {
      if (progress.finished) thrower();
    };
    const auto results = RunOnLines<WorkReport>(lines, work, control);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].result.end, WorkEnd::kLinkFailed);
    EXPECT_EQ(results[0].result.message, L"the work on this line stopped: chip gone");
    EXPECT_EQ(results[1].result.end, WorkEnd::kLinkFailed);
    EXPECT_EQ(results[1].result.message, L"the work on this line stopped: an error of unknown kind");
    EXPECT_EQ(results[2].result.end, WorkEnd::kDone);
  }
}

// A line is named by its bridge's serial, which the bridge library gives as
// UTF-8: it reads as its characters, and bytes that are no UTF-8 as U+FFFD.
TEST(LineNames, TheSerialReadsAsItsCharacters) {
  struct Case {
    std::string serial;
    std::wstring name;
  };
  const Case cases[] = {
      {"HALL0001", L"HALL0001 chip 0x20"},
      {"K\xC3\xBC" "che", L"K\u00FCche chip 0x20"},
      {"\xE2\x82\xAC" "1", L"\u20AC1 chip 0x20"},
      {"A\xFF" "B", L"A\uFFFDB chip 0x20"},
      {"A\xC3", L"A\uFFFD chip 0x20"},
      {"\xC0\xAF", L"\uFFFD\uFFFD chip 0x20"},
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD chip 0x20"},
  };
  for (const Case& c : cases) {
    Line line;
    line.bus.chip = 0x40;
    line.bridgeSerial = c.serial;
    EXPECT_EQ(DescribeLine(line), c.name) << c.serial;
  }
  // Beyond U+FFFF: one character where wchar_t holds it, a surrogate pair where it has 16 bits.
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x92\xA1").size(), sizeof(wchar_t) == 2 ? 2u : 1u);
}

}  // namespace
}  // namespace quendal
