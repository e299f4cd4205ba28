// The Installation window's words: the status line while work runs, and the
// summary each piece of work ends with. Plain functions of the work's
// results, so that what the operator reads is tested against what was done.
#pragma once

#include <cstdint>
#include <string>

#include "commissioning.h"
#include "gear_colour.h"
#include "gear_settings.h"
#include "installation_work.h"

namespace quendal {

// "Addressing new gear: searching, 12 gear found so far" or
// "Reading the installation: reading, 12 of 64".
std::wstring ProgressText(const std::wstring& work, const WorkProgress& progress);

// Each gives one line: what was done, or what stopped the work and what had
// been done up to then.
std::wstring AddressingSummary(const AddressingResult& result, AddressingScope scope);
std::wstring CheckSummary(const CheckResult& result);
std::wstring InventorySummary(const InventoryResult& result, InventoryDepth depth);
std::wstring IdentifySummary(const IdentifyResult& result, std::uint8_t shortAddress, unsigned seconds);
std::wstring MoveSummary(const WorkReport& report, std::uint8_t from, std::uint8_t to);
std::wstring SwapSummary(const WorkReport& report, std::uint8_t first, std::uint8_t second);
std::wstring GroupsSummary(const GroupResult& result, std::uint8_t shortAddress);

// The addressing result told by the bus itself: the gear newly addressed
// are those that answer now at an address not in use before (from a quick
// read after the work). A cancel or a link failure can land between giving
// a gear its address and checking it, and the work then leaves that gear
// out. Only for work that got as far as giving addresses: after a stop in
// the scan of short addresses no gear is new, whatever answers.
AddressingResult AsTheBusTells(AddressingResult result, const InventoryResult& readAfter);

// Fade time and fade rate as the standard's tables give them: "0.7 s"
// (fade time 1) ... "90.5 s" (15), and 0 as no fade; "358 steps/s" (fade
// rate 1) ... "2.8 steps/s" (15).
std::wstring FadeTimeText(unsigned fadeTime);
std::wstring FadeRateText(unsigned fadeRate);

// The limits a gear's settings must keep, as read from it.
struct SettingLimits {
  std::optional<std::uint8_t> physicalMinimum;
  std::optional<std::uint8_t> maxLevel;  // as the gear holds it, for a minimum asked alone
  std::optional<std::uint16_t> coolestMirek;  // physical, device type 8
  std::optional<std::uint16_t> warmestMirek;
};
// Why `wanted` (and a colour temperature in kelvin, where asked) cannot be
// sent, in words; "" when every value lies within the gear's limits.
std::wstring OutOfLimits(const GearSettingsWanted& wanted, std::optional<unsigned> kelvin, const SettingLimits& limits);

// What the gear took of the settings written and of a stored colour:
// "Written and read back: power-on level 200, scene 3 120" or
// "Nothing to write: the gear holds these values already", with what was
// clipped or refused, and how the work ended when that was not its own end.
std::wstring ApplySummary(const SettingsWriteResult& settings, const ColourWriteResult* colour);

// One gear's differences from the installation file, field by field:
// "scene 0: 254 in the file, 120 on the bus; maxLevel: 220 in the file, 180 on the bus".
std::wstring DifferencesText(const std::vector<Difference>& differences);
// "2 differences between the bus and FILE: gear 3, 5; several gear share 7: not compared" or "The bus
// and FILE agree: nothing differs", from the differences the whole bus read gives.
std::wstring CompareSummary(const BusReadResult& read, const std::vector<Difference>& differences,
                            const std::wstring& file);
// What a restore does or did to one gear: "restored: max level 180 -> 220 (written); groups",
// "unchanged", "skipped: another gear (...)", ...
std::wstring GearRestoreText(const GearRestore& gear);
// Each gear a dry run would change, one line each: "gear 5: max level 180 -> 220; scene 0 120 -> 254".
std::wstring RestorePlan(const RestoreResult& dryRun);
// "Restored 1 gear from FILE; 5 unchanged", with those skipped, missing or
// not taking everything, and how the work ended when that was not its own end.
std::wstring RestoreSummary(const RestoreResult& result, const std::wstring& file);

// For a box when the link failed or the work was refused: what failed, in
// the engine's words, with the I2C status as the console's query box gives it.
std::wstring FailureText(const WorkReport& report);

}  // namespace quendal
