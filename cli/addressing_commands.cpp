#include "addressing_commands.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "exit_codes.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Json RepairsOf(const std::vector<Repair>& repairs) {
  Json list = Json::array();
  for (const Repair& repair : repairs) {
    Json given = Json::array();
    for (auto address : repair.given) given.push_back(address);
    list.push_back({{"what", Narrow(repair.what)}, {"given", given}});
  }
  return list;
}

Json GroupList(std::uint16_t groups) {
  Json list = Json::array();
  for (unsigned g = 0; g < kGroupCount; ++g) {
    if (groups & (1u << g)) list.push_back(g);
  }
  return list;
}

// Addresses whose holder is not known for certain, with why.
Json UnsettledOf(const std::vector<UnsettledAddress>& unsettled) {
  Json list = Json::array();
  for (const UnsettledAddress& open : unsettled) {
    Json one = {{"shortAddress", open.shortAddress}, {"why", Narrow(open.why)}};
    if (open.randomAddress) one["randomAddress"] = Hex(*open.randomAddress, 6);
    list.push_back(one);
  }
  return list;
}

std::string UnsettledText(const std::vector<UnsettledAddress>& unsettled) {
  std::string open;
  for (const UnsettledAddress& one : unsettled) {
    open += (open.empty() ? "" : "; ") + std::string("short address ") + std::to_string(one.shortAddress) + ": " +
            Narrow(one.why);
  }
  return open;
}

}  // namespace

std::optional<std::uint8_t> CommandByName(const std::string& name, bool query) {
  const std::string upper = Upper(name);
  if (query) {
    for (const DaliCommandEntry& row : DaliQueries()) {
      if (Upper(Narrow(row.label)) == upper) return row.opcode;
    }
  } else {
    for (const DaliCommandEntry& row : DaliCommands()) {
      if (Upper(Narrow(row.label)) == upper) return row.opcode;
    }
  }
  const auto opcode = OpcodeByStandardName(upper);
  if (!opcode) return std::nullopt;
  const bool isQuery = *opcode >= kQueryStatus;
  return isQuery == query ? opcode : std::nullopt;
}

CommandOutcome AddressingOutcome(const AddressingResult& addressed, const AddressingRequest& request) {
  Json result = Json::object();
  const bool dryRun = request.dryRun;
  const unsigned from = request.firstAddress, to = request.lastAddress;
  AddReport(result, addressed);
  result["compares"] = addressed.tally.compares;
  result["dryRun"] = dryRun;
  Json unaddressed = Json::array();
  for (std::uint32_t random : addressed.unaddressed) unaddressed.push_back(Hex(random, 6));
  result["unaddressed"] = unaddressed;
  // Addresses several gear still hold, and addresses whose holder is not
  // known for certain (given but not confirmed, or shared).
  result["duplicatesLeft"] = addressed.duplicatesLeft;
  result["unsettled"] = UnsettledOf(addressed.unsettled);
  result["repaired"] = RepairsOf(addressed.repairs);
  result["gear"] = Json::array();
  std::vector<AddressedGear> byAddress = addressed.addressed;
  std::sort(byAddress.begin(), byAddress.end(),
            [](const AddressedGear& a, const AddressedGear& b) { return a.shortAddress < b.shortAddress; });
  for (const AddressedGear& gear : byAddress) {
    Json one = {{"randomAddress", Hex(gear.randomAddress, 6)}, {"shortAddress", gear.shortAddress}};
    // The random address the gear holds now, as the final check read it.
    if (gear.randomAddressNow) one["randomAddressNow"] = Hex(*gear.randomAddressNow, 6);
    result["gear"].push_back(one);
  }
  int code = ExitCodeOf(addressed);
  if (code == kExitDone && addressed.end == WorkEnd::kDone && addressed.addressed.empty() &&
      addressed.unaddressed.empty()) {
    result["message"] = "no gear to address";
    code = kExitNothingFound;
  }
  if (addressed.end == WorkEnd::kDone && !addressed.unaddressed.empty()) {
    result["message"] = std::to_string(addressed.unaddressed.size()) + " gear found no free short address from " +
                        std::to_string(from) + " to " + std::to_string(to) +
                        (dryRun ? " and would keep none" : " and kept none");
  }
  if (addressed.end == WorkEnd::kDone && addressed.unaddressed.empty() && !addressed.unsettled.empty()) {
    result["message"] = "not every address could be settled: " + UnsettledText(addressed.unsettled);
  }
  return {result, "gear", code};
}

CommandOutcome CheckOutcome(const CheckResult& checked, bool repair) {
  Json result = Json::object();
  AddReport(result, checked);
  Json present = Json::array(), duplicates = Json::array(), unrepaired = Json::array();
  for (auto a : checked.present) present.push_back(a);
  for (auto a : checked.duplicates) duplicates.push_back(a);
  for (auto a : checked.unrepaired) unrepaired.push_back(a);
  result["present"] = present;
  result["duplicates"] = duplicates;
  result["gearWithoutShortAddress"] = checked.unaddressedGearPresent;
  if (repair) {
    result["repaired"] = RepairsOf(checked.repairs);
    result["unrepaired"] = unrepaired;
    result["duplicatesLeft"] = checked.duplicatesLeft;
    result["unsettled"] = UnsettledOf(checked.unsettled);
  }
  if (checked.end == WorkEnd::kDone && !checked.unrepaired.empty()) {
    std::string left;
    for (auto a : checked.unrepaired) left += (left.empty() ? "" : ", ") + std::to_string(a);
    result["message"] = "gear still share short address " + left;
  } else if (checked.end == WorkEnd::kDone && !checked.unsettled.empty()) {
    result["message"] = "not every address could be settled: " + UnsettledText(checked.unsettled);
  }
  int code = ExitCodeOf(checked);
  if (code == kExitDone && checked.present.empty() && checked.duplicates.empty() && !checked.unaddressedGearPresent) {
    code = kExitNothingFound;
  }
  return {result, "", code};
}

CommandOutcome InventoryOutcome(const InventoryResult& taken, bool quick) {
  Json result = Json::object();
  AddReport(result, taken);
  result["gearWithoutShortAddress"] = taken.unaddressedGearPresent;
  result["gear"] = Json::array();
  for (const GearRecord& gear : taken.gear) result["gear"].push_back(InventoryRow(gear, !quick));
  int code = ExitCodeOf(taken);
  if (code == kExitDone && taken.gear.empty() && !taken.unaddressedGearPresent) code = kExitNothingFound;
  return {result, "gear", code};
}

FrameSent Send(const DaliBusAddress& bus, const SendArgs& args) {
  const DaliAddressByte target = args.broadcast   ? MakeAddressByte(AddressingMode::Broadcast, 0)
                                 : args.group     ? MakeAddressByte(AddressingMode::Group, *args.group)
                                                  : MakeAddressByte(AddressingMode::Short, *args.shortAddress);
  const DaliFrame frame =
      args.level ? MakeLevelFrame(target, static_cast<int>(*args.level)) : MakeCommandFrame(target, *args.opcode);
  return {frame, MustBeSentTwice(frame) ? SendFrameTwice(bus, frame) : SendFrame(bus, frame), false};
}

FrameSent Query(const DaliBusAddress& bus, const QueryArgs& args) {
  const DaliFrame frame = MakeQueryFrame(args.shortAddress, args.opcode);
  return {frame, MustBeSentTwice(frame) ? SendFrameTwice(bus, frame) : SendFrame(bus, frame), true};
}

Identified Identify(const DaliBusAddress& bus, const IdentifyArgs& args, const WorkControl& control) {
  return {args.shortAddress, IdentifyGear(bus, args.shortAddress, args.seconds, control)};
}

Moved Move(const DaliBusAddress& bus, const MoveArgs& args, const WorkControl& control) {
  Moved moved;
  moved.from = args.shortAddress;
  if (args.to) {
    moved.moved = MoveGear(bus, args.shortAddress, *args.to, control);
  } else {
    moved.other = *args.swapWith;
    moved.swapped = SwapGear(bus, args.shortAddress, moved.other, control);
  }
  return moved;
}

Grouped Groups(const DaliBusAddress& bus, const GroupsArgs& args, const WorkControl& control) {
  return {args.shortAddress, ChangeGroups(bus, args.shortAddress, args.change, control)};
}

CommandOutcome Form(const FrameSent& frame, Json head) {
  Json result = std::move(head);
  const FrameResult& sent = frame.sent;
  result["frame"] = Hex(frame.frame.address, 2) + " " + Hex(frame.frame.data, 2);
  if (sent.outcome == FrameOutcome::kTransferFailed) {
    result["result"] = "link failure";
    result["message"] = Narrow(DescribeFrameResult(sent)) + " (status " + Hex(sent.status, 4) + ")";
    return {result, "", kExitLinkFailure};
  }
  result["result"] = "done";
  if (frame.query) {
    result["answer"] = sent.outcome == FrameOutcome::kAnswer     ? Hex(sent.answer, 2)
                       : sent.outcome == FrameOutcome::kCollided ? "several gear answered (collision)"
                                                                 : "no answer (NO)";
    if (sent.outcome == FrameOutcome::kAnswer) result["value"] = sent.answer;
  }
  return {result, "", kExitDone};
}

CommandOutcome Form(const Identified& done, Json head) {
  Json result = std::move(head);
  AddReport(result, done.identified);
  result["shortAddress"] = done.shortAddress;
  result["how"] = done.identified.usedIdentifyDevice ? "IDENTIFY DEVICE" : "blinking";
  return {result, "", ExitCodeOf(done.identified)};
}

CommandOutcome Form(const Moved& done, Json head) {
  Json result = std::move(head);
  if (done.moved) {
    AddReport(result, *done.moved);
    return {result, "", ExitCodeOf(*done.moved)};
  }
  const SwapResult& swapped = *done.swapped;
  AddReport(result, swapped);
  // Where each gear is now, however the swap ended (null: not known).
  auto now = [](const std::optional<std::uint8_t>& at) { return at ? Json(*at) : Json(); };
  if (swapped.firstGearAt || swapped.secondGearAt) {
    result["gear"] = Json::array({{{"was", done.from}, {"now", now(swapped.firstGearAt)}},
                                  {{"was", done.other}, {"now", now(swapped.secondGearAt)}}});
  }
  return {result, "gear", ExitCodeOf(swapped)};
}

CommandOutcome Form(const Grouped& done, Json head) {
  Json result = std::move(head);
  AddReport(result, done.grouped);
  result["shortAddress"] = done.shortAddress;
  result["groups"] = GroupList(done.grouped.groups);
  result["verified"] = done.grouped.verified;
  return {result, "", ExitCodeOf(done.grouped)};
}

}  // namespace quendal::cli
