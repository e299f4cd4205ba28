// quendal-cli colour: the colour of one device type 8 gear (xy, Tc,
// primary N, RGBWAF) read, or set and stored. cli.cpp registers it, lets it
// check its values before the bridge library is bound, and runs it on the
// bus it opened.
//
// Without a colour to set it reads: the colour types, the colour status,
// the primaries, Tc's limits (kelvin and mirek), and the actual, power-on,
// system-failure and scene colours, each a colour, "not set" or "not read"
// with why. With one (--xy, --tc, --primary, --rgbwaf) it stores it as
// the targets say (--scene, --power-on, --system-failure; --activate, the
// default, shows it now); --physical-coolest and --physical-warmest store
// Tc's physical limits. Each change comes back with its outcome.
//
// Threads: one thread calls everything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "installation_commands.h"

namespace CLI {
class App;
}

namespace quendal::cli {

class ColourCommands {
 public:
  // Adds `colour` to `app`.
  explicit ColourCommands(CLI::App& app);
  ~ColourCommands();

  // True when `colour` was given.
  bool Chosen() const;
  // Before the bridge library is bound: checks the values given (x and y
  // within 0..1, levels within range, a temperature that is one, coolest
  // not warmer than warmest, one colour at most, targets only with a
  // colour). The words of a refusal (exit 2: nothing was sent), or none.
  std::optional<std::string> Prepare();
  // Reads, or writes and tells each change's outcome. `result` holds the
  // bridge and chip; the code follows kExitCodeTable (5: a change not
  // taken as asked, or a value not read; 4: the gear has no colour).
  CommandOutcome Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Parses "0.3127,0.3290" into `count` fractions of 0..1 (count 0: one to
// six of them), each in 1/65536 as device type 8 holds x, y and primary
// levels; 1 itself becomes the largest value that is not MASK. None, with
// `why` set, for anything else.
std::optional<std::vector<std::uint16_t>> ParseFractions(const std::string& text, unsigned count, std::string& why);

}  // namespace quendal::cli
