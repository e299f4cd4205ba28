// quendal-cli's emergency commands (device type 1 gear): status, test,
// stop, schedule on the bus; note, report and verify on the log book alone.
// cli.cpp registers them, lets them check their arguments and read their
// files before the bridge library is bound, and runs the chosen one on the
// bus (or the lines) it opened.
//
// The log book (commissioning/log_book.h) lies beside the installation file
// given with --file: status, test, stop and a schedule write append one
// record per gear there once the work on every line has ended, in the order
// of the lines. A staggered test run with --file keeps its batches and how
// far it came in a run file beside the installation file
// (floor.emergency-run.json) while it runs, so `test --resume` can go on
// after a Ctrl+C; the file is removed once every line's run has ended.
//
// Threads: Run and RunOnLines are called from one thread; RunOnLines runs
// the lines' work on threads of their own (lines.h) and takes the run
// file's lock itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installation_commands.h"
#include "lines.h"

namespace CLI {
class App;
}

namespace quendal::cli {

// Where the operator's name comes from when --operator is not given.
inline constexpr const char* kUserVariable = "USER";
inline constexpr const char* kUserNameVariable = "USERNAME";
// floor.json: floor.emergency-run.json.
inline constexpr const char* kRunFileExtension = ".emergency-run.json";
inline constexpr const char* kRunFileFormat = "quendal-emergency-run";
inline constexpr unsigned kRunFileVersion = 1;

class EmergencyCommands {
 public:
  // Adds `emergency` and its subcommands to `app`.
  explicit EmergencyCommands(CLI::App& app);
  ~EmergencyCommands();

  // True when an emergency command was given.
  bool Chosen() const;
  // Before the bridge library is bound: checks the arguments, reads the
  // installation file and the run file, works out the operator and the poll
  // interval. note, report and verify need no bus: they are done here and
  // Finished() then holds their outcome. `bridge` and `chip` are the common
  // options' first values (note chooses the file's bus by them), `format`
  // the --format given (report writes CSV for "csv"). Gives the words of a
  // refusal (exit 2: nothing was sent, no file changed), or none.
  std::optional<std::string> Prepare(const std::string& bridge, const std::string& chip, const std::string& format);
  // The outcome of a command done in Prepare. `Raw()` is non-empty when
  // that outcome is a page to write as it is (report without --output).
  const std::optional<CommandOutcome>& Finished() const;
  const std::string& Raw() const;
  // status, test, stop and schedule work on many lines at once.
  bool WorksOnLines() const;
  // Runs the chosen command on one line; `result` holds the bridge and chip.
  // The outcome's code follows kExitCodeTable; log records are appended
  // before it returns.
  CommandOutcome Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result);
  // The same on every line at once: each line's outcome, without its bridge
  // and chip, in the order of the lines.
  std::vector<std::pair<Line, CommandOutcome>> RunOnLines(const std::vector<Line>& lines, const LinesControl& control);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether label `a` comes before `b` in natural order: runs of digits
// compare by their value ("corridor 2" before "corridor 10"), letters
// without regard to ASCII case, anything else byte by byte.
bool NaturalLess(const std::string& a, const std::string& b);

// The poll interval in milliseconds: `seconds` when given, else
// EmergencyPollMilliseconds(timeScale); at least 1 ms.
unsigned PollMilliseconds(std::optional<double> seconds, double timeScale);

}  // namespace quendal::cli
