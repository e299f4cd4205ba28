/*
 * Turns the results of bus work into the words the operator reads: progress lines, closing
 * summaries, limit messages, and the lists for comparing and restoring. The summaries share one
 * path: each builds a phrase of what was done, mostly in lower case, adds clauses that bring their
 * own leading semicolon, and hands it to Ended, which sets it after the words for a cancel, a link
 * failure or a refusal. No state is kept between calls and nothing is sent to the bus.
 * AsTheBusTells differs in that it corrects an addressing result from a later read, so it has to
 * run before that result is summarised.
 */
#include "InstallationText.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "GearTable.h"
#include "utf8.h"

namespace quendal {

namespace {
// Status bits that mean the gear needs a look (IEC 62386-102 status byte).
constexpr std::uint8_t kStatusGearFailure = 0x01;
constexpr std::uint8_t kStatusLampFailure = 0x02;

// Only a count of exactly 1 takes the singular, so 0 reads "0 duplicates". Callers pass the same
// word twice where the noun does not change, as with "gear".
std::wstring Count(std::size_t count, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// Strips full stops and spaces from the end so that callers can add their own punctuation without
// doubling it: "link lost. " becomes "Link lost". The first letter is raised here, which lets the
// summaries build their phrases in lower case and still use them in mid-sentence. Empty text stays
// empty, and the checks keep back() and front() off an empty string.
std::wstring Sentence(std::wstring text) {
  while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
  if (!text.empty()) text.front() = static_cast<wchar_t>(std::towupper(text.front()));
  return text;
}

// Every repair brings its own leading "; ", so the result can be appended straight to a phrase
// that already has text. With no repairs it is empty and adds nothing.
std::wstring RepairsText(const std::vector<Repair>& repairs) {
  std::wstring text;
  for (const Repair& repair : repairs) {
    text += L"; " + repair.what;
    // A repair that gave no addresses is told by its description alone, without the "now at"
    // clause.
    if (!repair.given.empty()) text += L", now at " + AddressRuns(repair.given);
  }
  return text;
}

// Addresses several gear still hold, and those whose holder is not known
// for certain, each with why.
std::wstring LeftOpenText(const std::vector<std::uint8_t>& duplicatesLeft, const std::vector<UnsettledAddress>& unsettled) {
  // Built like RepairsText, with the separator in front of each clause, so it must follow text
  // that is already there. Empty lists leave the summary unchanged.
  std::wstring text;
  if (!duplicatesLeft.empty()) text += L"; still held by several gear: " + AddressRuns(duplicatesLeft);
  for (const UnsettledAddress& open : unsettled) {
    text += L"; short address " + std::to_wstring(open.shortAddress) + L" not settled: " + open.why;
  }
  return text;
}

// What the work did, after what ended it when that was not its own end.
std::wstring Ended(const WorkReport& report, const std::wstring& work, const std::wstring& done) {
  // Decides how much of the done phrase survives. A cancel, a link failure and an unverified end
  // put their words first and keep what was done up to then. A refusal gives the engine's message
  // alone, so callers may build a done phrase without checking for that case.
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
  // Reached only by a value outside the cases above; the work is then told as if it had ended by
  // itself.
  return Sentence(done);
}
}  // namespace

std::wstring ProgressText(const std::wstring& work, const WorkProgress& progress) {
  std::wstring text = work + L": " + PhaseName(progress.phase);
  // A total of 0 stands for a total that is not known. A search then tells how many gear it has
  // found so far, and other phases show their name alone.
  if (progress.total > 0) {
    text += L", " + std::to_wstring(progress.done) + L" of " + std::to_wstring(progress.total);
  } else if (progress.phase == WorkPhase::kSearching) {
    text += L", " + Count(progress.done, L"gear", L"gear") + L" found so far";
  }
  return text;
}

std::wstring AddressingSummary(const AddressingResult& result, AddressingScope scope) {
  // The scope changes only the wording: a run over every gear speaks of gear "addressed anew",
  // otherwise of "new gear".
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
  // Gear that got no address are counted, not listed, since there is no short address to name them
  // by.
  if (!result.unaddressed.empty()) {
    done += L"; " + Count(result.unaddressed.size(), L"gear", L"gear") +
            L" left without a short address: none of the allowed ones was free";
  }
  done += LeftOpenText(result.duplicatesLeft, result.unsettled);
  // The short sentence claims that every answering gear has an address, so it may replace the
  // phrase only when the work ran to its end and nothing was given, left unaddressed or left
  // unsettled. After a readdressing of every gear it would not fit, hence the scope test.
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
  // Three sources are merged because one address can appear in more than one of them. With present
  // 1, 2, 3, a duplicate at 3 and a repair that gave 7, the list is 1, 2, 3, 3, 7 and the count
  // comes out as 4.
  answering.insert(answering.end(), result.duplicates.begin(), result.duplicates.end());
  for (const Repair& repair : result.repairs) answering.insert(answering.end(), repair.given.begin(), repair.given.end());
  // The sort has to come first: std::unique drops only equal neighbours, so unsorted repeats would
  // be counted twice.
  std::sort(answering.begin(), answering.end());
  answering.erase(std::unique(answering.begin(), answering.end()), answering.end());
  std::wstring done = Count(answering.size(), L"short address answers", L"short addresses answer");
  if (result.duplicates.empty()) {
    done += L"; no duplicates";
  } else {
    // "repaired" is said only when some repair was made and the result calls itself complete;
    // otherwise the duplicates are merely "found", and the clauses after this tell what is still
    // open.
    done += L"; " + Count(result.duplicates.size(), L"duplicate", L"duplicates") + L" at " +
            AddressRuns(result.duplicates) + (!result.repairs.empty() && result.Complete() ? L" repaired" : L" found");
    done += RepairsText(result.repairs);
  }
  done += LeftOpenText(result.duplicatesLeft, result.unsettled);
  // A duplicate left without a reason named above.
  std::vector<std::uint8_t> unnamed;
  // LeftOpenText has already named the addresses in duplicatesLeft and in unsettled. Filtering
  // them out here keeps one address from being told twice in the same line.
  for (std::uint8_t address : result.unrepaired) {
    const bool named = std::find(result.duplicatesLeft.begin(), result.duplicatesLeft.end(), address) !=
                           result.duplicatesLeft.end() ||
                       std::any_of(result.unsettled.begin(), result.unsettled.end(),
                                   [&](const UnsettledAddress& open) { return open.shortAddress == address; });
    if (!named) unnamed.push_back(address);
  }
  if (!unnamed.empty()) done += L"; not repaired: " + AddressRuns(unnamed);
  if (result.unaddressedGearPresent) done += L"; gear without a short address answer: use Address new gear";
  return Ended(result, L"Check", done);
}

std::wstring InventorySummary(const InventoryResult& result, InventoryDepth depth) {
  std::vector<std::uint8_t> duplicates;
  std::size_t failing = 0;
  for (const GearRecord& gear : result.gear) {
    // Duplicates are collected from the gear list itself, so their number cannot exceed its size
    // and the unsigned subtraction below cannot wrap.
    if (gear.duplicate) duplicates.push_back(gear.shortAddress);
    // HasValue has to be tested before value(), as a status may not have been read. The two bits
    // are tested together, so a gear with both set (0x03) counts as one failing gear, and one with
    // only other bits set (0x04) does not count.
    if (gear.status.HasValue() && (gear.status.value() & (kStatusGearFailure | kStatusLampFailure))) ++failing;
  }
  std::wstring done;
  if (result.gear.empty()) {
    done = L"no gear answers at a short address";
  } else if (depth == InventoryDepth::kFull) {
    // An address shared by several gear is in the list but does not count as a gear read: 10
    // entries with 2 of them duplicates give "8 gear read". The shallower depth below counts every
    // address that answered.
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
  // A cancelled run did not last the whole time asked for, so the phrase that names the seconds is
  // replaced.
  if (result.end == WorkEnd::kCancelled) done = gear + L" set back to its level";
  return Ended(result, L"Identifying", done);
}

std::wstring MoveSummary(const WorkReport& report, std::uint8_t from, std::uint8_t to) {
  std::wstring done = L"gear " + std::to_wstring(from) + L" moved to short address " + std::to_wstring(to);
  // Any end but kDone leaves open which address the gear holds, so the text sends the operator to
  // a new read instead of claiming the move. Ended drops this phrase again when the work was
  // refused.
  if (report.end != WorkEnd::kDone) done = L"gear " + std::to_wstring(from) + L" may not have moved: read the installation";
  return Ended(report, L"Moving", done);
}

std::wstring SwapSummary(const WorkReport& report, std::uint8_t first, std::uint8_t second) {
  std::wstring done = L"gear at " + std::to_wstring(first) + L" and " + std::to_wstring(second) + L" swapped";
  // As in MoveSummary, an end other than kDone must not claim the swap, because the work may have
  // stopped between its steps.
  if (report.end != WorkEnd::kDone) done = L"the two gear may not be where they were: read the installation";
  return Ended(report, L"Swapping", done);
}

std::wstring GroupsSummary(const GroupResult& result, std::uint8_t shortAddress) {
  // A table row is filled only to borrow CellText, so the groups read here just as they do in the
  // table's groups column.
  GearRow row;
  row.groups = result.groups;
  const std::wstring groups = CellText(row, GearColumn::kGroups);
  std::wstring done = L"gear " + std::to_wstring(shortAddress) +
                      (result.groups ? L" is in groups " + groups : std::wstring(L" is in no group"));
  // The work can run to its end and still not be verified. The text then gives the groups read
  // back, not those asked for. Other ends are told by Ended.
  if (result.end == WorkEnd::kDone && !result.verified) {
    done = L"gear " + std::to_wstring(shortAddress) + L" did not take every change; it reads back " +
           (result.groups ? L"groups " + groups : std::wstring(L"no group"));
  }
  return Ended(result, L"Changing groups", done);
}

AddressingResult AsTheBusTells(AddressingResult result, const InventoryResult& readAfter) {
  // A read that did not finish may lack gear that are there, and taking it as the truth would drop
  // them from the result. The result is then returned as it came.
  if (readAfter.end != WorkEnd::kDone) return result;
  std::vector<AddressedGear> addressed;
  for (const GearRecord& gear : readAfter.gear) {
    const auto& before = result.alreadyInUse;
    // An address in use before the work is not new, whatever answers there now. With 0 and 1 in
    // use before, 2 recorded as addressed and a read that finds 0, 1, 2 and 3, the new list holds
    // 2 and 3.
    if (std::find(before.begin(), before.end(), gear.shortAddress) != before.end()) continue;
    auto known = std::find_if(result.addressed.begin(), result.addressed.end(),
                              [&](const AddressedGear& each) { return each.shortAddress == gear.shortAddress; });
    // A gear the work recorded keeps its full record. One known only from the read gets a record
    // with nothing but its short address filled in.
    addressed.push_back(known != result.addressed.end() ? *known : AddressedGear{0, gear.shortAddress, std::nullopt});
  }
  // The list is replaced only after the loop, since the loop still looks up the old records in it.
  // An address the work recorded but the read did not find is gone from the new list.
  result.addressed = std::move(addressed);
  // The read is what the gear hold now: an address it finds held by one gear
  // is settled after all, one held by several is a duplicate left.
  auto readAt = [&](std::uint8_t shortAddress) {
    return std::find_if(readAfter.gear.begin(), readAfter.gear.end(),
                        [&](const GearRecord& gear) { return gear.shortAddress == shortAddress; });
  };
  // An open address leaves the list only when the read found it with a single holder. One that did
  // not answer, or that several gear share, stays unsettled with its reason.
  std::erase_if(result.unsettled, [&](const UnsettledAddress& open) {
    const auto gear = readAt(open.shortAddress);
    return gear != readAfter.gear.end() && !gear->duplicate;
  });
  for (const GearRecord& gear : readAfter.gear) {
    auto& left = result.duplicatesLeft;
    // The search keeps an address the work already listed as a duplicate from being added a second
    // time.
    if (gear.duplicate && std::find(left.begin(), left.end(), gear.shortAddress) == left.end()) {
      left.push_back(gear.shortAddress);
    }
  }
  return result;
}

std::wstring FadeTimeText(unsigned fadeTime) {
  // T = 0.5 s * sqrt(2^X); 0: no fade (the extended fade time applies).
  if (fadeTime == 0) return L"no fade";
  wchar_t text[32];
  // A worked value: fade time 4 gives 0.5 * sqrt(16), shown as "2.0 s". The second argument is the
  // buffer's size in characters, not bytes, as swprintf expects.
  std::swprintf(text, std::size(text), L"%.1f s", 0.5 * std::sqrt(std::pow(2.0, fadeTime)));
  return text;
}

std::wstring FadeRateText(unsigned fadeRate) {
  // F = 506 steps/s / sqrt(2^Y).
  const double rate = 506.0 / std::sqrt(std::pow(2.0, fadeRate));
  wchar_t text[32];
  // Rates below 10 get one decimal, because whole numbers would blur the slow steps. Rate 11 gives
  // 506 / 45.25 and reads "11 steps/s"; rate 12 gives 506 / 64 and reads "7.9 steps/s".
  std::swprintf(text, std::size(text), rate >= 10 ? L"%.0f steps/s" : L"%.1f steps/s", rate);
  return text;
}

namespace {
constexpr std::uint8_t kHighestLevel = 254;  // MASK (255) is no level
}  // namespace

std::wstring OutOfLimits(const GearSettingsWanted& wanted, std::optional<unsigned> kelvin, const SettingLimits& limits) {
  // A physical minimum that was not read falls back to 1, so level 0 is refused as a maximum or
  // minimum either way. The first value out of range ends the check, and its message is the only
  // one given.
  const std::uint8_t lowest = limits.physicalMinimum.value_or(1);
  auto level = [](std::uint8_t value) { return std::to_wstring(value); };
  const auto& maxLevel = wanted.maxLevel;
  if (maxLevel.HasValue() && (maxLevel.value() < lowest || maxLevel.value() > kHighestLevel)) {
    return L"The maximum level must lie from " + level(lowest) + L" (the gear's physical minimum) to 254; " +
           level(maxLevel.value()) + L" does not";
  }
  // The minimum is held against the maximum that will apply after the write: the one asked for
  // now, else the one the gear holds, else 254. With 180 held, a minimum of 200 asked alone is
  // refused, but it passes when a maximum of 220 is asked with it.
  const std::optional<std::uint8_t> max = maxLevel.HasValue() ? maxLevel.value() : limits.maxLevel;
  const auto& minLevel = wanted.minLevel;
  if (minLevel.HasValue() && (minLevel.value() < lowest || minLevel.value() > max.value_or(kHighestLevel))) {
    return L"The minimum level must lie from " + level(lowest) + L" (the gear's physical minimum) to " +
           level(max.value_or(kHighestLevel)) + L" (the maximum level); " + level(minLevel.value()) + L" does not";
  }
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const auto& value = wanted.scenes[scene];
    // Scenes have no lower bound here because 0 is a valid scene level. Scenes without a value,
    // such as those not asked for, are passed over.
    if (value.HasValue() && value.value() > kHighestLevel) {
      return L"A scene's level must lie from 0 to 254; scene " + std::to_wstring(scene) + L" has " + level(value.value());
    }
  }
  if (kelvin) {
    // Both limits are needed for the range test below, so a gear that lacks either one is treated
    // as having no colour temperature.
    if (!limits.coolestMirek || !limits.warmestMirek) return L"This gear has no colour temperature";
    // Mirek is a million divided by kelvin, so the scale runs backwards: the warmest limit has the
    // most mirek and the fewest kelvin. That is why the message starts its range with the warmest.
    const unsigned warmest = MirekToKelvin(*limits.warmestMirek), coolest = MirekToKelvin(*limits.coolestMirek);
    // Zero kelvin has no mirek value, as the conversion would divide by zero. It is mapped to 0
    // mirek, which falls below any coolest limit above 0 and so is refused with the ordinary
    // message.
    const unsigned mirek = *kelvin == 0 ? 0 : KelvinToMirek(*kelvin);
    // The comparison is made in mirek, the unit the gear's limits come in. With limits of 153 and
    // 370 mirek, 2000 K is 500 mirek and is refused as too warm.
    if (mirek < *limits.coolestMirek || mirek > *limits.warmestMirek) {
      return L"The colour temperature must lie from " + std::to_wstring(warmest) + L" K to " + std::to_wstring(coolest) +
             L" K (the gear's limits); " + std::to_wstring(*kelvin) + L" K does not";
    }
  }
  return {};
}

std::wstring ApplySummary(const SettingsWriteResult& settings, const ColourWriteResult* colour) {
  std::vector<std::wstring> taken, held, refused;
  for (const SettingChange& change : settings.changes) {
    // IsNotSet is asked first because a scene the gear is to leave has no level to print.
    const std::wstring what = SettingName(change.key) + L" " +
                              (change.asked.IsNotSet() ? std::wstring(L"not in scene")
                                                       : std::to_wstring(change.asked.value()));
    switch (change.outcome) {
      // An unchanged value counts as taken: the gear holds what was asked, whether or not a write
      // was needed.
      case SettingOutcome::kWritten:
      case SettingOutcome::kUnchanged:
        taken.push_back(what);
        break;
      case SettingOutcome::kClipped:
        held.push_back(what + L" (the gear holds " +
                       (change.after.IsRead() ? std::to_wstring(SettingByte(change.after)) : L"?") + L")");
        break;
      case SettingOutcome::kRefused:
        refused.push_back(what);
        break;
      // A change that was not done goes into no list. When all were left undone, the three lists
      // stay empty and the text below goes by how the work ended.
      case SettingOutcome::kNotDone:
        break;
    }
  }
  if (colour) {
    // Colour changes go into the same three lists as the settings, so the operator gets one
    // account of both. Their values are held in mirek and shown in kelvin.
    for (const ColourChange& change : colour->changes) {
      const std::wstring what = L"colour " + std::wstring(change.name.begin(), change.name.end()) + L" " +
                                std::to_wstring(MirekToKelvin(change.asked)) + L" K";
      if (change.outcome == SettingOutcome::kWritten || change.outcome == SettingOutcome::kUnchanged) taken.push_back(what);
      if (change.outcome == SettingOutcome::kClipped) held.push_back(what + L" (held at the gear's limit)");
      if (change.outcome == SettingOutcome::kRefused) refused.push_back(what);
    }
  }
  auto list = [](const std::vector<std::wstring>& parts) {
    std::wstring text;
    for (const std::wstring& part : parts) text += (text.empty() ? L"" : L", ") + part;
    return text;
  };
  std::wstring done;
  if (taken.empty() && held.empty() && refused.empty()) {
    done = settings.end == WorkEnd::kDone ? L"nothing to write: the gear holds these values already"
                                          : L"nothing was written";
  } else {
    if (!taken.empty()) done = L"written and read back: " + list(taken);
    // The prefix is made a std::wstring because two plain wide literals cannot be joined with +.
    // The separator is left out when no earlier list has put text into done.
    if (!held.empty()) done += (done.empty() ? L"" : L"; ") + std::wstring(L"clipped: ") + list(held);
    if (!refused.empty()) done += (done.empty() ? L"" : L"; ") + std::wstring(L"refused by the gear: ") + list(refused);
  }
  // The colour's end counts only when there was a colour and the settings ran to their end;
  // otherwise the stop in the settings is what has to be told. Both are bound as WorkReport
  // references, so nothing is copied.
  const WorkReport& ended = colour && settings.end == WorkEnd::kDone ? static_cast<const WorkReport&>(*colour) : settings;
  // Clipped or refused values are told above: not again as the engine's message.
  if (ended.end == WorkEnd::kUnverified) return Sentence(done);
  return Ended(ended, L"Writing", done);
}

namespace {
std::wstring Widened(const std::string& text) { return WideFromUtf8(text); }

// Lists one gear's changes as "before -> asked", followed by groups, colour and luminaire fields.
// It serves dry runs and real restores alike.
std::wstring ChangesText(const GearRestore& gear) {
  std::wstring text;
  auto add = [&](const std::wstring& part) { text += (text.empty() ? L"" : L"; ") + part; };
  auto level = [](const auto& value) -> std::wstring {
    // Not being in a scene is a known state and is tested before HasValue, or it would be shown as
    // "?" like a value that could not be read.
    if (value.IsNotSet()) return L"not in scene";
    if (!value.HasValue()) return L"?";
    return std::to_wstring(value.value());
  };
  for (const SettingChange& change : gear.changes) {
    std::wstring part = SettingName(change.key) + L" " + level(change.before) + L" -> " + level(change.asked);
    // In a dry run nothing has been written, so changes marked kNotDone show only the two values.
    // The outcome in brackets appears once a write was tried.
    if (change.outcome != SettingOutcome::kNotDone) part += L" (" + DescribeSettingChange(change) + L")";
    add(part);
  }
  if (gear.groupsBefore) {
    GearRow before, after;
    before.groups = gear.groupsBefore;
    after.groups = gear.groupsAfter;
    // Without a groupsAfter only the earlier groups are named, and the arrow is left out.
    add(L"groups " + CellText(before, GearColumn::kGroups) +
        (gear.groupsAfter ? L" -> " + CellText(after, GearColumn::kGroups) : std::wstring()));
  }
  for (const std::string& colour : gear.colourChanges) add(L"colour " + Widened(colour));
  for (const std::string& field : gear.luminaireChanges) add(Widened(field));
  return text;
}
}  // namespace

std::wstring DifferencesText(const std::vector<Difference>& differences) {
  std::wstring text;
  for (const Difference& difference : differences) {
    std::wstring part;
    switch (difference.kind) {
      case DifferenceKind::kMissing:
        part = L"missing from the bus";
        break;
      case DifferenceKind::kNew:
        part = L"new: not in the file";
        break;
      case DifferenceKind::kDuplicate:
        part = L"several gear answer here: not compared";
        break;
      case DifferenceKind::kUnknown:
        // Neither the same nor different: one side could not read it.
        part = L"not compared: " + Widened(difference.field) + L" " +
               Widened(difference.inFile.empty() ? difference.onBus + " on the bus" : difference.inFile + " in the file");
        break;
      default:
        part = Widened(difference.field) + L": " + Widened(difference.inFile) + L" in the file, " +
               Widened(difference.onBus) + L" on the bus";
        // An identity difference reuses the field text just built and wraps it, so the operator
        // sees which field shows that this is another gear.
        if (difference.kind == DifferenceKind::kIdentity) part = L"another gear (" + part + L")";
        break;
    }
    text += (text.empty() ? L"" : L"; ") + part;
  }
  return text;
}

std::wstring CompareSummary(const BusReadResult& read, const std::vector<Difference>& differences,
                            const std::wstring& file) {
  // Gear several share an address with, and gear without one, come as
  // differences of their own kinds: said once each, not counted per gear.
  std::vector<std::uint8_t> gear;
  std::vector<std::uint8_t> shared;
  bool withoutAddress = false;
  for (const Difference& difference : differences) {
    if (difference.kind == DifferenceKind::kDuplicate) {
      shared.push_back(difference.shortAddress);
    } else if (difference.kind == DifferenceKind::kWithoutAddress) {
      withoutAddress = true;
    } else {
      // One entry is added per difference, so a gear that differs in two fields adds 2 to the
      // count given below.
      gear.push_back(difference.shortAddress);
    }
  }
  std::wstring done;
  auto add = [&done](const std::wstring& part) { done += (done.empty() ? L"" : L"; ") + part; };
  if (!gear.empty()) {
    add(Count(gear.size(), L"difference", L"differences") + L" between the bus and " + file + L": gear " +
        AddressRuns(gear));
  }
  if (!shared.empty()) add(L"several gear share " + AddressRuns(shared) + L": not compared");
  if (withoutAddress) add(L"gear without a short address answer");
  // Agreement is claimed only if none of the three kinds was found. If the read stopped early,
  // Ended still sets the reason in front.
  if (done.empty()) done = L"the bus and " + file + L" agree: nothing differs";
  return Ended(read, L"Comparing", done);
}

std::wstring GearRestoreText(const GearRestore& gear) {
  const std::wstring changes = ChangesText(gear);
  switch (gear.outcome) {
    case GearRestoreOutcome::kUnchanged:
      return L"unchanged: holds what the file holds";
    case GearRestoreOutcome::kRestored:
      return L"restored: " + changes;
    case GearRestoreOutcome::kWouldChange:
      return L"would change: " + changes;
    case GearRestoreOutcome::kNotAllTaken:
      // The note is optional, and the brackets appear only when there is one.
      return L"not all taken: " + changes + (gear.note.empty() ? L"" : L" (" + gear.note + L")");
    case GearRestoreOutcome::kSkippedIdentity:
      return L"skipped: another gear at this address" + (gear.note.empty() ? L"" : L" (" + gear.note + L")");
    case GearRestoreOutcome::kSkippedIdentityUnknown:
      return L"skipped: its identity could not be read" + (gear.note.empty() ? L"" : L" (" + gear.note + L")");
    case GearRestoreOutcome::kMissing:
      return L"missing: in the file, not on the bus";
    case GearRestoreOutcome::kNotDone:
      return L"not done: the restore stopped before this gear";
  }
  return {};
}

std::wstring RestorePlan(const RestoreResult& dryRun) {
  std::wstring plan;
  for (const GearRestore& gear : dryRun.gear) {
    // Gear that already match are left out, so a plan with nothing to do is an empty string.
    if (gear.outcome == GearRestoreOutcome::kUnchanged) continue;
    // The plan is itself a list of what would change, so those gear get their changes without the
    // "would change:" in front. Other outcomes, such as a skipped or missing gear, need the full
    // text to explain themselves.
    const std::wstring line = gear.outcome == GearRestoreOutcome::kWouldChange ? ChangesText(gear) : GearRestoreText(gear);
    plan += L"gear " + std::to_wstring(gear.shortAddress) + L": " + line + L"\r\n";
  }
  return plan;
}

std::wstring RestoreSummary(const RestoreResult& result, const std::wstring& file) {
  std::size_t restored = 0, unchanged = 0, partly = 0, skipped = 0, missing = 0;
  for (const GearRestore& gear : result.gear) {
    // Each comparison adds 0 or 1. Gear the restore did not reach match none of these counts, so
    // the numbers need not add up to the size of the list.
    restored += gear.outcome == GearRestoreOutcome::kRestored;
    unchanged += gear.outcome == GearRestoreOutcome::kUnchanged;
    partly += gear.outcome == GearRestoreOutcome::kNotAllTaken;
    skipped += gear.outcome == GearRestoreOutcome::kSkippedIdentity ||
               gear.outcome == GearRestoreOutcome::kSkippedIdentityUnknown;
    missing += gear.outcome == GearRestoreOutcome::kMissing;
  }
  std::wstring done = L"restored " + Count(restored, L"gear", L"gear") + L" from " + file + L"; " +
                      std::to_wstring(unchanged) + L" unchanged";
  if (partly) done += L"; " + std::to_wstring(partly) + L" did not take everything";
  if (skipped) done += L"; " + std::to_wstring(skipped) + L" skipped: another gear at the address";
  if (missing) done += L"; " + std::to_wstring(missing) + L" missing from the bus";
  // What the gear did not take is told per gear in the list.
  if (result.end == WorkEnd::kUnverified) return Sentence(done);
  return Ended(result, L"Restoring", done);
}

std::wstring FailureText(const WorkReport& report) {
  std::wstring text = Sentence(report.message) + L".";
  if (report.end == WorkEnd::kLinkFailed) {
    wchar_t status[32];
    // The cast gives %X the unsigned int it expects. A status of 5 is shown as "(status 0x05)".
    // Only a link failure carries it, as a refusal is explained by its message.
    std::swprintf(status, std::size(status), L" (status 0x%02X)", static_cast<unsigned>(report.status));
    text += status;
  }
  return text;
}

}  // namespace quendal
