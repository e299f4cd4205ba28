// quendal-cli data: the data a D4i luminaire carries in its memory banks
// (bank 1's luminaire data, 202 to 204 energy and power, 205 and 206
// diagnostics, 207 maintenance), of one gear (--short) or of every gear that
// answers on the line; any other bank as raw bytes (--bank); bank 1's and
// 207's writable fields written (--set "name=value"). cli.cpp registers it,
// lets it check its arguments before the bridge library is bound, and runs
// it on the bus it opened.
//
// Values are the fields of the banks' layouts with their units; "value
// unknown", "not implemented", "temporarily unavailable", "no such bank"
// and "not read (why)" are words, never numbers. A whole line is one row
// per gear, one column per field ("active energy (Wh)").
//
// Threads: one thread calls everything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bank_reader.h"
#include "installation_commands.h"

namespace CLI {
class App;
}

namespace quendal::cli {

class DataCommands {
 public:
  // Adds `data` to `app`.
  explicit DataCommands(CLI::App& app);
  ~DataCommands();

  // True when `data` was given.
  bool Chosen() const;
  // Before the bridge library is bound: checks the options and each
  // --set (a writable field of the bank as its layout names it, a value it
  // can hold). The words of a refusal (exit 2: nothing was sent), or none.
  std::optional<std::string> Prepare();
  // Reads (or writes) on the bus; `result` holds the bridge and chip. The
  // code follows kExitCodeTable (5: a value not read or a field not
  // written; 3: no gear answers on the line).
  CommandOutcome Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "luminaire identification=Corridor 2 east" as a write of `layout`'s
// field: the number in the field's unit (made raw by its factor, or a
// temperature in °C) or its text. None, with `why` set in words, for a
// field that is not there or not writable, or a value it cannot hold.
std::optional<BankFieldWrite> ParseFieldWrite(const BankLayout& layout, const std::string& assignment, std::string& why);

// A whole line's column for `field` of `layout`: its name (banks' versions
// named by their bank) and its unit in brackets.
std::string FieldColumn(const BankLayout& layout, const BankField& field);

}  // namespace quendal::cli
