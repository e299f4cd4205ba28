// quendal-cli's commands on the gear of one line: send, query, identify,
// move and groups, and the forms of address, check and inventory (each
// line's result; cli.cpp runs them on one line or several).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commissioning.h"
#include "commissioning_frames.h"
#include "dali.h"
#include "output.h"

namespace quendal::cli {

// The opcode of a command (`query` false) or a query by the console's label
// or its IEC 62386 name, in any case; none when no such is so called.
std::optional<std::uint8_t> CommandByName(const std::string& name, bool query);

// Addressing one line: its fields, the gear as rows, its exit code (3 when
// there was no gear to address).
CommandOutcome AddressingOutcome(const AddressingResult& addressed, const AddressingRequest& request);
// Checking one line; with `repair`, also what was repaired and what was not.
CommandOutcome CheckOutcome(const CheckResult& checked, bool repair);
// One line's inventory, the gear as rows (`quick`: presence only).
CommandOutcome InventoryOutcome(const InventoryResult& taken, bool quick);

// send: to every gear, a group or a short address, a command or a level.
struct SendArgs {
  bool broadcast = false;
  std::optional<unsigned> group, shortAddress;
  std::optional<unsigned> level;       // a direct arc power level, or
  std::optional<std::uint8_t> opcode;  // a command
};
// query: one gear's answer to a query.
struct QueryArgs {
  unsigned shortAddress = 0;
  std::uint8_t opcode = 0;
};
struct FrameSent {
  DaliFrame frame;
  FrameResult sent;
  bool query = false;
};
// Sends the frame (twice where the command must be), once.
FrameSent Send(const DaliBusAddress& bus, const SendArgs& args);
FrameSent Query(const DaliBusAddress& bus, const QueryArgs& args);

struct IdentifyArgs {
  std::uint8_t shortAddress = 0;
  unsigned seconds = kDefaultIdentifySeconds;
};
struct Identified {
  std::uint8_t shortAddress = 0;
  IdentifyResult identified;
};
Identified Identify(const DaliBusAddress& bus, const IdentifyArgs& args, const WorkControl& control);

// move: to a free address (`to`), or swapped with the gear at `swapWith`.
struct MoveArgs {
  std::uint8_t shortAddress = 0;
  std::optional<std::uint8_t> to, swapWith;
};
struct Moved {
  std::uint8_t from = 0;
  std::optional<WorkReport> moved;   // --to
  std::optional<SwapResult> swapped;  // --swap
  std::uint8_t other = 0;
};
Moved Move(const DaliBusAddress& bus, const MoveArgs& args, const WorkControl& control);

struct GroupsArgs {
  std::uint8_t shortAddress = 0;
  GroupChange change;  // nothing to change: the groups shown
};
struct Grouped {
  std::uint8_t shortAddress = 0;
  GroupResult grouped;
};
Grouped Groups(const DaliBusAddress& bus, const GroupsArgs& args, const WorkControl& control);

// Each result's form; `head` holds the bridge and chip.
CommandOutcome Form(const FrameSent& sent, nlohmann::ordered_json head);
CommandOutcome Form(const Identified& identified, nlohmann::ordered_json head);
CommandOutcome Form(const Moved& moved, nlohmann::ordered_json head);
CommandOutcome Form(const Grouped& grouped, nlohmann::ordered_json head);

}  // namespace quendal::cli
