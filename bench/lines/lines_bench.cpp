// Many lines at once on the virtual installation, on its virtual clock (a
// report costs 1 ms each way on the USB link, one at a time per bridge):
// the whole time of the work on every line in parallel beside the slowest
// of the same lines worked alone (same installation, same seeds). Prints a
// table; fails only when the work itself fails, never on a figure.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "i2c.h"
#include "lines.h"
#include "timelines.h"
#include "virtual_installation.h"

namespace {

constexpr unsigned kGear = 64;
constexpr unsigned kFirstChip = 0x20;
constexpr double kMicrosecondsPerSecond = 1e6;

struct Layout {
  unsigned bridges = 1;
  unsigned chipsPerBridge = 1;
};

std::string Installation(const Layout& layout, bool addressed) {
  std::string gear;
  for (unsigned i = 0; i < kGear; ++i) {
    gear += (i ? ", " : "") + (addressed ? "{\"shortAddress\": " + std::to_string(i) + "}" : std::string("{}"));
  }
  std::string bridges;
  for (unsigned b = 0; b < layout.bridges; ++b) {
    std::string chips;
    for (unsigned c = 0; c < layout.chipsPerBridge; ++c) {
      chips += (c ? ", " : "") + std::string("{\"address\": ") + std::to_string(kFirstChip + c) + ", \"gear\": [" +
               gear + "]}";
    }
    bridges += (b ? ", " : "") + std::string(R"({"model": "Brennik-B", "serial": "BENCH)") + std::to_string(b + 1) +
               "\", \"chips\": [" + chips + "]}";
  }
  return "{\"bridges\": [" + bridges + "]}";
}

std::vector<quendal::Line> Open(const Layout& layout, bool addressed) {
  if (!quendal::testing::UseVirtualInstallation(Installation(layout, addressed)).empty()) return {};
  BrenlinkOpenAll();
  std::vector<quendal::Line> lines;
  for (unsigned b = 0; b < layout.bridges; ++b) {
    const BRENLINK_HANDLE bridge = BrenlinkDeviceByNumber(b + 1);
    quendal::EnableI2c(bridge);
    for (unsigned c = 0; c < layout.chipsPerBridge; ++c) {
      lines.push_back({{bridge, static_cast<std::uint8_t>((kFirstChip + c) << 1)}, "BENCH" + std::to_string(b + 1)});
    }
  }
  return lines;
}

// Runs `work` on the given lines in parallel; gives the whole time in
// seconds, or a negative number when a line did not end as done.
using Work = std::function<bool(const std::vector<quendal::Line>&, const quendal::LinesControl&)>;

double Timed(const std::vector<quendal::Line>& lines, const Work& work) {
  quendal::LinesControl control;
  control.threads = quendal::testing::Timelines();
  const unsigned long long start = brenlink::ClockMicroseconds();
  if (!work(lines, control)) return -1;
  return (brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
}

template <class Result>
bool AllDone(const std::vector<quendal::LineResult<Result>>& results) {
  return std::all_of(results.begin(), results.end(),
                     [](const auto& one) { return one.result.end == quendal::WorkEnd::kDone; });
}

struct Case {
  const char* name;
  Layout layout;
  bool addressed;
  Work work;
  double goal;  // whole time at most this many times the slowest line alone
};

}  // namespace

int main() {
  const Work address = [](const std::vector<quendal::Line>& lines, const quendal::LinesControl& control) {
    return AllDone(quendal::AddressLines(lines, {}, control));
  };
  const Work inventory = [](const std::vector<quendal::Line>& lines, const quendal::LinesControl& control) {
    return AllDone(quendal::InventoryLines(lines, quendal::InventoryDepth::kFull, control));
  };
  const Work save = [](const std::vector<quendal::Line>& lines, const quendal::LinesControl& control) {
    return AllDone(quendal::ReadLines(lines, control));
  };
  const Case cases[] = {
      {"address, 4 chips on 1 bridge", {1, 4}, false, address, 1.15},
      {"address, 4 bridges of 1 chip", {4, 1}, false, address, 1.15},
      {"full inventory, 2 bridges of 4", {2, 4}, true, inventory, 1.2},
      {"save, 2 bridges of 4", {2, 4}, true, save, 1.2},
      {"full inventory, 8 chips on 1", {1, 8}, true, inventory, 0},
      {"save, 8 chips on 1 bridge", {1, 8}, true, save, 0},
  };
  std::printf("Many lines at once, %u gear a line, virtual clock (a report 1 ms each way, one at a time per "
              "bridge)\n", kGear);
  std::printf("%-32s %6s %10s %10s %7s %7s\n", "work", "lines", "alone s", "whole s", "ratio", "goal");
  for (const Case& one : cases) {
    // Each line alone, in the same installation, as the one line worked.
    double slowest = 0;
    const std::size_t count = Open(one.layout, one.addressed).size();
    for (std::size_t line = 0; line < count; ++line) {
      const std::vector<quendal::Line> all = Open(one.layout, one.addressed);
      const double alone = Timed({all[line]}, one.work);
      if (alone < 0) {
        std::printf("%s: line %zu alone failed\n", one.name, line);
        return 1;
      }
      slowest = std::max(slowest, alone);
    }
    const double whole = Timed(Open(one.layout, one.addressed), one.work);
    if (whole < 0) {
      std::printf("%s: the lines together failed\n", one.name);
      return 1;
    }
    char goal[16] = "-";
    if (one.goal > 0) std::snprintf(goal, sizeof goal, "<= %.2f", one.goal);
    std::printf("%-32s %6zu %10.2f %10.2f %7.3f %7s\n", one.name, count, slowest, whole, whole / slowest, goal);
  }
  std::printf("  (alone: the slowest line worked by itself; whole: every line at once, start to last end;\n"
              "  the two 8-on-1 rows show what one bridge's link carries, without a goal)\n");
  return 0;
}
