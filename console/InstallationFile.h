// The installation file's commands as the Installation window runs them
// (save, compare, restore, replace a failed gear): what each puts into the
// gear list's rows of the console's line, and the words it tells and asks
// the operator with. No window here: the window chooses the file, asks,
// runs the bus work (CLineWork) and shows; these take and give plain
// values. Each function touches only its arguments: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GearTable.h"
#include "installation_file.h"
#include "installation_work.h"

namespace quendal {

// ---- The rows of a line, by short address --------------------------------

// The row of `line` at `shortAddress`; null when there is none.
GearRow* FindRow(std::vector<GearRow>& rows, const std::wstring& line, std::uint8_t shortAddress);
// `row` in place of the row of its line and short address, or added.
void PutRow(std::vector<GearRow>& rows, const GearRow& row);
// A new row of `line`: RowFor with the line named.
GearRow LineRow(GearKnown known, std::optional<std::uint8_t> shortAddress, const std::wstring& line);

// ---- Opening ---------------------------------------------------------------

// Why a bus of a bridge whose serial another attached bridge reports too
// cannot be told apart in the file: the box's text.
std::wstring TwinSerialText(const std::string& serial);
// "<path> holds no bus of this bridge and chip (it holds: ...). Nothing was sent."
std::wstring NoBusOfOursText(const std::wstring& path, const InstallationFile& file);

// ---- Save and compare ------------------------------------------------------

// The rows of `line` take what a full read of its bus found (and the file's
// labels where a row has none): rows of missing gear go, each gear read
// has its row.
void TakeBusRead(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& read,
                 const InstalledBus* file);
// `file` with the bus `read` kept in it (KeepInFile), the labels typed in
// the rows of `line` winning over those the file held. Gives the bus as it
// will be saved (in `file`); null when `file` holds no bus of `serial` and
// `chip` after all (never after KeepInFile).
InstalledBus* KeepBusRead(InstallationFile& file, const InstalledBus& read, const std::vector<GearRow>& rows,
                          const std::wstring& line, const std::string& serial, std::uint8_t chip);
// The status line after a save of `saved` to `path`: how many gear, those
// not saved (shared addresses, gear without an address) and the values
// saved as unknown.
std::wstring SavedSummary(const std::wstring& path, const InstalledBus& saved, const BusReadResult& read);
// After a whole read compared with `file`: the rows of `line` take the
// read, each notes how it differs from the file ("same as the file", or
// the differences and what could not be compared), and gear the file
// holds that did not answer get a row as missing. `read` must be kDone.
void NoteComparison(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& file,
                    const BusReadResult& read);

// ---- Restore ---------------------------------------------------------------

// What the confirmed restore writes: the gear the dry run `plan` found to
// differ, each with only the values that differ, so no gear is read in full
// a second time.
InstalledBus OnlyWhatDiffers(const InstalledBus& file, const RestoreResult& plan);
// The restore's result for every gear of the plan: those written as
// `written` tells, the others as the dry run found them (a change not
// reached: not done).
RestoreResult EveryGear(const RestoreResult& plan, RestoreResult written);
// True when the dry run found something to write.
bool RestoreWrites(const RestoreResult& plan);
// The status line when the gear hold what `path` holds already.
std::wstring NothingToRestoreText(const std::wstring& path, const RestoreResult& plan);
// The question before a restore from `path`, with what will be written.
std::wstring RestoreQuestion(const std::wstring& path, const RestoreResult& plan);
// Each gear's row of `line` notes what the restore (or its dry run) did;
// a gear the restore found missing gets a row as missing when `addMissing`.
void NoteRestore(std::vector<GearRow>& rows, const std::wstring& line, const RestoreResult& result, bool addMissing);

// ---- Replace ---------------------------------------------------------------

// The row of the new gear that took `shortAddress` of the failed one (its
// label from `file`), when the replace got as far as addressing it.
void NoteReplaced(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& file,
                  std::uint8_t shortAddress, const ReplaceResult& result);
// The status line after a replace, for any ending.
std::wstring ReplacedSummary(std::uint8_t shortAddress, const ReplaceResult& result);

}  // namespace quendal
