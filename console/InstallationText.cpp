#include "InstallationText.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "GearTable.h"

namespace quendal {

namespace {
// Status bits that mean the gear needs a look (IEC 62386-102 status byte).
constexpr std::uint8_t kStatusGearFailure = 0x01;
constexpr std::uint8_t kStatusLampFailure = 0x02;

std::wstring Count(std::size_t count, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

std::wstring Sentence(std::wstring text) {
  while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
  if (!text.empty()) text.front() = static_cast<wchar_t>(std::towupper(text.front()));
  return text;
}

std::wstring RepairsText(const std::vector<Repair>& repairs) {
  std::wstring text;
  for (const Repair& repair : repairs) {
    text += L"; " + repair.what;
    if (!repair.given.empty()) text += L", now at " + AddressRuns(repair.given);
  }
  return text;
}

// What the work did, after what ended it when that was not its own end.
std::wstring Ended(const WorkReport& report, const std::wstring& work, const std::wstring& done) {
  switch (report.end) {
    case WorkEnd::kDone:
      return Sentence(done);
    case WorkEnd::kCancelled:
      return work + L" cancelled; the bus is left clean. " + Sentence(done);
    case WorkEnd::kLinkFailed:
      return work + L" stopped: " + Sentence(report.message) + L". " + Sentence(done);
    case WorkEnd::kRefused:
      return Sentence(report.message);
    case WorkEnd::kUnverified:
      return Sentence(report.message) + L". " + Sentence(done);
  }
  return Sentence(done);
}
}  // namespace

std::wstring ProgressText(const std::wstring& work, const WorkProgress& progress) {
  std::wstring text = work + L": " + PhaseName(progress.phase);
  if (progress.total > 0) {
    text += L", " + std::to_wstring(progress.done) + L" of " + std::to_wstring(progress.total);
  } else if (progress.phase == WorkPhase::kSearching) {
    text += L", " + Count(progress.done, L"gear", L"gear") + L" found so far";
  }
  return text;
}

std::wstring AddressingSummary(const AddressingResult& result, AddressingScope scope) {
  const bool everyGear = scope == AddressingScope::kEveryGear;
  std::vector<std::uint8_t> given;
  for (const AddressedGear& gear : result.addressed) given.push_back(gear.shortAddress);
  std::wstring done;
  if (given.empty()) {
    done = everyGear ? L"no gear addressed" : L"no new gear addressed";
  } else {
    done = Count(given.size(), everyGear ? L"gear addressed anew" : L"new gear addressed",
                 everyGear ? L"gear addressed anew" : L"new gear addressed") +
           L": " + AddressRuns(given);
  }
  done += RepairsText(result.repairs);
  if (!result.unaddressed.empty()) {
    done += L"; " + Count(result.unaddressed.size(), L"gear", L"gear") +
            L" left without a short address: none of the allowed ones was free";
  }
  if (!result.duplicatesLeft.empty()) {
    done += L"; still held by several gear: " + AddressRuns(result.duplicatesLeft);
  }
  for (const UnsettledAddress& open : result.unsettled) {
    done += L"; short address " + std::to_wstring(open.shortAddress) + L" not settled: " + open.why;
  }
  if (result.end == WorkEnd::kDone && given.empty() && result.unaddressed.empty() && result.unsettled.empty() &&
      !everyGear) {
    done = L"No new gear found: every gear that answers has a short address";
  }
  return Ended(result, everyGear ? L"Readdressing" : L"Addressing", done);
}

std::wstring CheckSummary(const CheckResult& result) {
  // The addresses that answer when the check ends: each duplicate once, and
  // those a repair gave.
  std::vector<std::uint8_t> answering = result.present;
  answering.insert(answering.end(), result.duplicates.begin(), result.duplicates.end());
  for (const Repair& repair : result.repairs) answering.insert(answering.end(), repair.given.begin(), repair.given.end());
  std::sort(answering.begin(), answering.end());
  answering.erase(std::unique(answering.begin(), answering.end()), answering.end());
  std::wstring done = Count(answering.size(), L"short address answers", L"short addresses answer");
  if (result.duplicates.empty()) {
    done += L"; no duplicates";
  } else {
    done += L"; " + Count(result.duplicates.size(), L"duplicate", L"duplicates") + L" at " +
            AddressRuns(result.duplicates) + (result.repairs.empty() ? L" found" : L" repaired");
    done += RepairsText(result.repairs);
  }
  if (!result.unrepaired.empty()) {
    done += L"; not repaired (no free short address): " + AddressRuns(result.unrepaired);
  }
  if (result.unaddressedGearPresent) done += L"; gear without a short address answer: use Address new gear";
  return Ended(result, L"Check", done);
}

std::wstring InventorySummary(const InventoryResult& result, InventoryDepth depth) {
  std::vector<std::uint8_t> duplicates;
  std::size_t failing = 0;
  for (const GearRecord& gear : result.gear) {
    if (gear.duplicate) duplicates.push_back(gear.shortAddress);
    if (gear.status && (*gear.status & (kStatusGearFailure | kStatusLampFailure))) ++failing;
  }
  std::wstring done;
  if (result.gear.empty()) {
    done = L"no gear answers at a short address";
  } else if (depth == InventoryDepth::kFull) {
    done = Count(result.gear.size() - duplicates.size(), L"gear read", L"gear read");
    if (failing > 0) done += L"; " + Count(failing, L"reports", L"report") + L" a failure";
  } else {
    done = Count(result.gear.size(), L"short address answers", L"short addresses answer");
  }
  if (!duplicates.empty()) done += L"; several gear share " + AddressRuns(duplicates) + L": use Check and repair";
  if (result.unaddressedGearPresent) done += L"; gear without a short address answer: use Address new gear";
  return Ended(result, L"Reading", done);
}

std::wstring IdentifySummary(const IdentifyResult& result, std::uint8_t shortAddress, unsigned seconds) {
  const std::wstring gear = L"gear " + std::to_wstring(shortAddress);
  std::wstring done = result.usedIdentifyDevice
                          ? gear + L" showed itself for " + std::to_wstring(seconds) + L" s (IDENTIFY DEVICE)"
                          : gear + L" blinked for " + std::to_wstring(seconds) + L" s; its level is set back";
  if (result.end == WorkEnd::kCancelled) done = gear + L" set back to its level";
  return Ended(result, L"Identifying", done);
}

std::wstring MoveSummary(const WorkReport& report, std::uint8_t from, std::uint8_t to) {
  std::wstring done = L"gear " + std::to_wstring(from) + L" moved to short address " + std::to_wstring(to);
  if (report.end != WorkEnd::kDone) done = L"gear " + std::to_wstring(from) + L" may not have moved: read the installation";
  return Ended(report, L"Moving", done);
}

std::wstring SwapSummary(const WorkReport& report, std::uint8_t first, std::uint8_t second) {
  std::wstring done = L"gear at " + std::to_wstring(first) + L" and " + std::to_wstring(second) + L" swapped";
  if (report.end != WorkEnd::kDone) done = L"the two gear may not be where they were: read the installation";
  return Ended(report, L"Swapping", done);
}

std::wstring GroupsSummary(const GroupResult& result, std::uint8_t shortAddress) {
  GearRow row;
  row.groups = result.groups;
  const std::wstring groups = CellText(row, GearColumn::kGroups);
  std::wstring done = L"gear " + std::to_wstring(shortAddress) +
                      (result.groups ? L" is in groups " + groups : std::wstring(L" is in no group"));
  if (result.end == WorkEnd::kDone && !result.verified) {
    done = L"gear " + std::to_wstring(shortAddress) + L" did not take every change; it reads back " +
           (result.groups ? L"groups " + groups : std::wstring(L"no group"));
  }
  return Ended(result, L"Changing groups", done);
}

AddressingResult AsTheBusTells(AddressingResult result, const InventoryResult& readAfter) {
  if (readAfter.end != WorkEnd::kDone) return result;
  std::vector<AddressedGear> addressed;
  for (const GearRecord& gear : readAfter.gear) {
    const auto& before = result.alreadyInUse;
    if (std::find(before.begin(), before.end(), gear.shortAddress) != before.end()) continue;
    auto known = std::find_if(result.addressed.begin(), result.addressed.end(),
                              [&](const AddressedGear& each) { return each.shortAddress == gear.shortAddress; });
    addressed.push_back(known != result.addressed.end() ? *known : AddressedGear{0, gear.shortAddress});
  }
  result.addressed = std::move(addressed);
  // The read is what the gear hold now: an address it finds held by one gear
  // is settled after all, one held by several is a duplicate left.
  auto readAt = [&](std::uint8_t shortAddress) {
    return std::find_if(readAfter.gear.begin(), readAfter.gear.end(),
                        [&](const GearRecord& gear) { return gear.shortAddress == shortAddress; });
  };
  std::erase_if(result.unsettled, [&](const UnsettledAddress& open) {
    const auto gear = readAt(open.shortAddress);
    return gear != readAfter.gear.end() && !gear->duplicate;
  });
  for (const GearRecord& gear : readAfter.gear) {
    auto& left = result.duplicatesLeft;
    if (gear.duplicate && std::find(left.begin(), left.end(), gear.shortAddress) == left.end()) {
      left.push_back(gear.shortAddress);
    }
  }
  return result;
}

std::wstring FailureText(const WorkReport& report) {
  std::wstring text = Sentence(report.message) + L".";
  if (report.end == WorkEnd::kLinkFailed) {
    wchar_t status[32];
    std::swprintf(status, std::size(status), L" (status 0x%02X)", static_cast<unsigned>(report.status));
    text += status;
  }
  return text;
}

}  // namespace quendal
