#include "exit_codes.h"

namespace quendal::cli {

namespace {

// `leftUndone`: the work ran to its end but left part of what was asked
// undone. New findings of the work (duplicates left, addresses not settled)
// join the overloads below.
int ExitCode(const WorkReport& report, bool leftUndone) {
  switch (report.end) {
    case WorkEnd::kDone: return leftUndone ? kExitNotEverything : kExitDone;
    case WorkEnd::kCancelled: return kExitCancelled;
    case WorkEnd::kRefused: return report.tally.frames == 0 ? kExitBadUsage : kExitRefused;
    case WorkEnd::kLinkFailed: return kExitLinkFailure;
    case WorkEnd::kUnverified: return kExitNotEverything;
  }
  return kExitLinkFailure;
}

}  // namespace

int ExitCodeOf(const WorkReport& report) { return ExitCode(report, false); }

int ExitCodeOf(const AddressingResult& result) { return ExitCode(result, !result.Complete()); }

int ExitCodeOf(const CheckResult& result) { return ExitCode(result, !result.unrepaired.empty()); }

}  // namespace quendal::cli
