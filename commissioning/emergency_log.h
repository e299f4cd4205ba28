// What the emergency work tells the log book: one record's findings for
// each gear of a test run, in the book's words, the same from every front
// end. Where the gear is (bridge, chip, label, identity) and who ran the
// work is the front end's to fill in.
#pragma once

#include <cstdint>
#include <string>

#include "emergency.h"
#include "log_book.h"

namespace quendal {

// A record's time from seconds since 1970 (UTC): "2026-10-02T09:30:00Z".
std::string LogTimeOfUnixSeconds(std::int64_t seconds);

// Fills `record` with what a run found of one gear: its kind (function or
// duration test), the outcome, when the gear was seen to end (else to start;
// else the record's time is left as it is), the duration reached and the
// rating (duration tests), the charge at the start (a charge the gear does
// not know is left out), the failures in words, and a note of a start on a
// battery not fully charged or of a test that was followed. Every outcome
// gets a record, so the book also shows the tests a run meant and did not
// do: outcomes the book has no word of its own for are "not started" (still
// pending, not done in time, never reached) or "not read" (still running,
// ended without a result), named in `why` together with what was seen.
void FillTestRecord(LogRecord& record, EmergencyTestKind kind, const GearTestResult& gear);

}  // namespace quendal
