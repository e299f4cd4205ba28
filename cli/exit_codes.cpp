#include "exit_codes.h"

#include <algorithm>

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

int ExitCodeOf(const CheckResult& result) { return ExitCode(result, !result.Complete()); }

int ExitCodeOfLines(const std::vector<int>& codes) {
  for (const int worst : {kExitCancelled, kExitLinkFailure, kExitRefused, kExitBadUsage, kExitNotEverything,
                          kExitDiffers}) {
    for (const int code : codes) {
      if (code == worst) return worst;
    }
  }
  const bool nothing = !codes.empty() && std::all_of(codes.begin(), codes.end(),
                                                     [](int code) { return code == kExitNothingFound; });
  return nothing ? kExitNothingFound : kExitDone;
}

}  // namespace quendal::cli
