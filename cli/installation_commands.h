// quendal-cli's commands that keep an installation: save, diff, restore,
// replace, settings and label. cli.cpp registers them, lets them check
// their arguments and read their file before the bus is used, and runs the
// chosen one on the bus it opened.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <utility>
#include <vector>

#include "commissioning.h"
#include "exit_codes.h"
#include "lines.h"
#include "output.h"

namespace CLI {
class App;
}

namespace quendal::cli {

class InstallationCommands {
 public:
  // Adds the subcommands to `app`.
  explicit InstallationCommands(CLI::App& app);
  ~InstallationCommands();

  // True when one of these commands was given.
  bool Chosen() const;
  // Before the bus is used: checks the arguments and reads the file. The
  // words of a refusal (exit code 2), or none to go on. `label` needs no
  // bus at all: it is done here, and `Finished()` then holds its outcome.
  // `bridge` and `chip` are the common options as given (label chooses the
  // file's bus by them).
  std::optional<std::string> Prepare(const std::string& bridge, const std::string& chip);
  const std::optional<CommandOutcome>& Finished() const;
  // The installation file as given.
  const std::string& File() const;
  // Runs the chosen command on the bus; `result` holds the bridge and chip.
  CommandOutcome Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result);
  // True for the commands that run on several lines at once: save, diff and
  // restore (the others work on one gear of one line).
  bool WorksOnLines() const;
  // Runs the chosen command on every line at once: each line's outcome as
  // Run gives it (without its bridge and chip). save reads every line and
  // writes the file once, with every line read in full.
  std::vector<std::pair<Line, CommandOutcome>> RunOnLines(const std::vector<Line>& lines, const LinesControl& control);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quendal::cli
