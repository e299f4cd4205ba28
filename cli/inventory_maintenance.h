// `quendal-cli inventory --full`: beside each gear's row, what maintenance
// needs from a D4i luminaire's banks: active energy and power (bank 202),
// the operating hours and starts of the control gear (205) and of the light
// source (206), and the failure conditions that hold now (205, 206).
//
// Values are numbers in the unit their column names; "value unknown", "not
// implemented" and "temporarily unavailable" are words; a value not read is
// { "unknown": why }, as everywhere in the command line's results. A gear
// without bank 205 (no D4i diagnostics) gets none of these columns.
//
// Threads: one thread calls everything.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "commissioning.h"
#include "installation_commands.h"

namespace quendal::cli {

// Reads banks 205, 202 and 206 of the gear at `shortAddress` (205 first:
// when the gear has no such bank, nothing more is asked; then 202 and 206
// in one work), and adds the columns to `row`. The banks' frames are
// added to `whole`'s tally. False when the work stopped (cancelled, or the
// link failed): `whole` then ends so, with that part's message.
bool AddMaintenanceColumns(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control,
                           nlohmann::ordered_json& row, WorkReport& whole);

// Adds the columns to each gear row of a full inventory's `outcome` (rows
// under "gear", each with "short"; duplicates left alone), reading on `bus`.
// Its frames and bus seconds grow by the banks' own; when the work stopped,
// its result, message and exit code say so and the gear after are left
// without the columns.
void AddMaintenance(const DaliBusAddress& bus, const WorkControl& control, CommandOutcome& outcome);

}  // namespace quendal::cli
