// quendal-cli's exit codes, and the one place where the result of a piece of
// work becomes one. `--help` and the README list the same table.
#pragma once

#include <vector>

#include "commissioning.h"

namespace quendal::cli {

inline constexpr int kExitDone = 0;           // done as asked
inline constexpr int kExitLinkFailure = 1;    // a link or bus failure (the bridge library not loaded included)
inline constexpr int kExitBadUsage = 2;       // refused before the bus was used: nothing was sent
inline constexpr int kExitNothingFound = 3;   // no bridge, chip or gear found
inline constexpr int kExitRefused = 4;        // refused after asking the bus: nothing was changed
inline constexpr int kExitNotEverything = 5;  // done, but not everything
inline constexpr int kExitDiffers = 6;        // diff: the bus and the installation file differ
inline constexpr int kExitLogBookBroken = 7;  // emergency verify/report: the log book was changed or cannot be read
inline constexpr int kExitCancelled = 130;    // cancelled (Ctrl+C); the result still says what the gear hold

struct ExitCodeWords {
  int code;
  const char* words;
};
inline constexpr ExitCodeWords kExitCodeTable[] = {
    {kExitDone, "done as asked"},
    {kExitLinkFailure, "a link or bus failure (the bridge library could not be loaded, a transfer failed)"},
    {kExitBadUsage, "bad usage, refused before the bus was used (nothing was sent)"},
    {kExitNothingFound, "nothing found (no bridge, chip or gear)"},
    {kExitRefused, "refused after asking the bus (nothing was changed)"},
    {kExitNotEverything,
     "done, but not everything (gear left unaddressed, duplicates left, a change not verified, addresses not "
     "settled; emergency: a test that did not pass, a gear reporting a failure, a value not read; colour and data: a "
     "value not read, a change not taken as asked)"},
    {kExitDiffers, "diff only: the bus and the installation file differ"},
    {kExitLogBookBroken,
     "emergency verify and report only: the log book was changed by hand or cut off inside, or cannot be read"},
    {kExitCancelled, "cancelled (Ctrl+C); the result still says what the gear hold"},
};

// The exit code of a piece of work's result: kDone gives kExitDone, or
// kExitNotEverything when the work left part of what was asked undone (gear
// left unaddressed, duplicates left unrepaired); kCancelled kExitCancelled;
// kRefused kExitBadUsage while no frame had gone out, else kExitRefused;
// kLinkFailed kExitLinkFailure; kUnverified kExitNotEverything.
int ExitCodeOf(const WorkReport& report);
int ExitCodeOf(const AddressingResult& result);
int ExitCodeOf(const CheckResult& result);

// The exit code of work on several lines, from each line's: the first of
// 130, 1, 4, 2, 5, 6 that any line gives; 3 when every line found nothing;
// else 0 (a line that found nothing beside lines that did is no failure).
int ExitCodeOfLines(const std::vector<int>& codes);

}  // namespace quendal::cli
