// The commissioning work on one DALI bus, as plain functions without any
// window: address new gear (or all), check and repair short addresses,
// identify a gear, move or swap addresses, change groups, take an inventory.
//
// Every function:
//  - blocks until the work is over; run it on a worker thread if a window
//    must stay responsive. Nothing else may use the same bridge meanwhile.
//  - tells its progress through `WorkControl::progress` (phase, done, total),
//    called on the calling thread after each step;
//  - checks `WorkControl::cancel` between frames; cancelled work sends
//    TERMINATE (so no gear stays in its initialisation state), stops, and
//    its result says what was done up to then;
//  - gives its outcome as a value: `end`, and for anything but kDone a
//    `message` in words a user understands. Nothing is thrown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame_transaction.h"

namespace quendal {

enum class WorkPhase {
  kScanning,      // asking short addresses whether gear answers there
  kClearing,      // readdressing all: deleting every short address
  kInitialising,  // INITIALISE and RANDOMISE
  kSearching,     // finding gear by their random addresses (done: gear found)
  kSeparating,    // telling apart gear that share a short or random address
  kVerifying,     // checking that every new address answers alone
  kIdentifying,   // IDENTIFY DEVICE or blinking
  kMoving,        // changing short addresses
  kGrouping,      // changing group membership
  kReading,       // reading each gear's details (done: gear read)
  kConfiguring,   // writing settings, scenes and colour (done: settings written)
};
// "scanning", "searching", ... for progress lines.
const wchar_t* PhaseName(WorkPhase phase);

struct AddressedGear {
  std::uint32_t randomAddress = 0;
  std::uint8_t shortAddress = 0;  // given (or, on a dry run, that would be given)
};

struct WorkProgress {
  WorkPhase phase = WorkPhase::kScanning;
  unsigned done = 0;
  unsigned total = 0;  // 0 when the total is not known yet (a search)
  // While addressing: the gear that has just taken its short address, so a
  // list can follow gear by gear (none on a dry run, or for a gear found
  // when no address was free).
  std::optional<AddressedGear> addressed;
};
using ProgressCallback = std::function<void(const WorkProgress&)>;

struct WorkControl {
  ProgressCallback progress;                  // may be empty
  const std::atomic<bool>* cancel = nullptr;  // null: the work cannot be cancelled
};

enum class WorkEnd {
  kDone,        // the work ran to its end (it may still report findings)
  kCancelled,   // stopped at the caller's request; TERMINATE was sent
  kRefused,     // the request cannot be carried out as asked; nothing was changed
  kLinkFailed,  // a transfer failed; `status` holds the I2C status
  kUnverified,  // every frame went out, but the gear did not show the change when asked
};

// What every piece of work gives besides its own findings.
struct WorkReport {
  WorkEnd end = WorkEnd::kDone;
  std::wstring message;         // empty for kDone
  LinkStatus status = kLinkOk;  // for kLinkFailed
  BusTally tally;
};

inline constexpr std::uint8_t kFirstShortAddress = 0;
inline constexpr std::uint8_t kLastShortAddress = 63;
inline constexpr std::uint32_t kHighestRandomAddress = 0xFFFFFF;

// ---- Addressing ----------------------------------------------------------

enum class AddressingScope {
  kNewGearOnly,  // gear without a short address; addressed gear are never touched
  kEveryGear,    // deletes every short address first and addresses all gear anew
};

struct AddressingRequest {
  AddressingScope scope = AddressingScope::kNewGearOnly;
  // The short addresses the work may give, lowest free first.
  std::uint8_t firstAddress = kFirstShortAddress;
  std::uint8_t lastAddress = kLastShortAddress;
  // Find and count the gear, but program no short address (and, for
  // kEveryGear, delete none).
  bool dryRun = false;
};

// Gear that shared an address and were told apart.
struct Repair {
  std::wstring what;                // "two gear shared random address 0x12AB34"
  std::vector<std::uint8_t> given;  // the short addresses they have now
};

struct AddressingResult : WorkReport {
  std::vector<AddressedGear> addressed;  // in the order found
  // Gear found when no allowed short address was free: their random
  // addresses. They keep no short address.
  std::vector<std::uint32_t> unaddressed;
  std::vector<Repair> repairs;
  // Short addresses in use before the work (kNewGearOnly), which it left alone.
  std::vector<std::uint8_t> alreadyInUse;
};

// INITIALISE (gear without short address, or all after deleting every
// address for kEveryGear), RANDOMISE, then a search by COMPARE that finds the
// gear one by one in the order of their random addresses; each gets the
// lowest free allowed short address, is verified and withdrawn. Gear that
// picked the same random address are told apart in the same run. At the end
// every new address is asked once more and must answer alone.
// kRefused when the range is empty (firstAddress > lastAddress or beyond 63).
AddressingResult AddressGear(const DaliBusAddress& bus, const AddressingRequest& request,
                             const WorkControl& control = {});

// ---- Check and repair ----------------------------------------------------

struct CheckResult : WorkReport {
  std::vector<std::uint8_t> present;     // one gear answered
  std::vector<std::uint8_t> duplicates;  // several gear answered at once (as found, before repair)
  bool unaddressedGearPresent = false;   // gear without a short address answered a broadcast
  std::vector<Repair> repairs;           // with repair: what was done
  std::vector<std::uint8_t> unrepaired;  // duplicates left (no free address, or they kept clashing)
};

// Asks every short address 0 to 63 whether gear is there; collided answers
// mean a duplicate short address. With `repair`, the gear of each duplicate
// address are told apart by their random addresses: the first keeps the
// address, the others get free ones.
CheckResult CheckAddresses(const DaliBusAddress& bus, bool repair, const WorkControl& control = {});

// ---- Identify --------------------------------------------------------------

inline constexpr unsigned kDefaultIdentifySeconds = 10;

struct IdentifyResult : WorkReport {
  bool usedIdentifyDevice = false;  // false: the gear was blinked
};

// IDENTIFY DEVICE where the gear supports it (repeated to last `seconds`),
// otherwise the gear is blinked between its maximum and minimum level for
// `seconds` and its level restored. kRefused when no gear (or more than one)
// answers at the address.
IdentifyResult IdentifyGear(const DaliBusAddress& bus, std::uint8_t shortAddress,
                            unsigned seconds = kDefaultIdentifySeconds, const WorkControl& control = {});

// ---- Move and swap -------------------------------------------------------

// Gives the gear at `from` the free short address `to`, and checks that it
// answers there and nothing answers at `from`. kRefused when `from` has no
// single gear or `to` is taken.
WorkReport MoveGear(const DaliBusAddress& bus, std::uint8_t from, std::uint8_t to, const WorkControl& control = {});
// Exchanges the short addresses of the gear at `first` and `second` through
// a free address. kRefused when either has no single gear or no address is free.
WorkReport SwapGear(const DaliBusAddress& bus, std::uint8_t first, std::uint8_t second,
                    const WorkControl& control = {});

// ---- Groups ----------------------------------------------------------------

struct GroupChange {
  std::uint16_t add = 0;     // bit g: add to group g
  std::uint16_t remove = 0;  // bit g: remove from group g
};

struct GroupResult : WorkReport {
  std::uint16_t groups = 0;  // read back from the gear after the change
  bool verified = false;     // the read-back shows every change asked for
};

// ADD TO GROUP / REMOVE FROM GROUP for each group asked, then the gear's
// groups are read back. With no change asked, only reads. kRefused when no
// single gear answers at the address or a group is both added and removed.
GroupResult ChangeGroups(const DaliBusAddress& bus, std::uint8_t shortAddress, const GroupChange& change,
                         const WorkControl& control = {});

// ---- Inventory -----------------------------------------------------------

enum class InventoryDepth {
  kQuick,  // presence at every short address
  kFull,   // presence, then every present gear's details
};

struct GearRecord {
  std::uint8_t shortAddress = 0;
  bool duplicate = false;  // several gear answered: details are not read
  // Full inventory only; empty where the gear gave no (clean) answer.
  std::optional<std::uint8_t> status;
  std::vector<std::uint8_t> deviceTypes;
  std::optional<std::uint8_t> version;
  std::optional<std::uint8_t> actualLevel;
  std::optional<std::uint8_t> minLevel;
  std::optional<std::uint8_t> maxLevel;
  std::optional<std::uint8_t> powerOnLevel;
  std::optional<std::uint8_t> systemFailureLevel;
  std::optional<std::uint16_t> groups;
  std::optional<std::uint32_t> randomAddress;
};

struct InventoryResult : WorkReport {
  std::vector<GearRecord> gear;  // by short address
  bool unaddressedGearPresent = false;
};

InventoryResult TakeInventory(const DaliBusAddress& bus, InventoryDepth depth, const WorkControl& control = {});

// The status byte in IEC 62386 words, one per bit set: "control gear
// failure", "lamp failure", "lamp on", "limit error", "fade running",
// "reset state", "missing short address", "power cycle".
std::vector<std::wstring> DescribeGearStatus(std::uint8_t status);
// "2.0" for the version number byte 0x08.
std::wstring DescribeVersion(std::uint8_t version);

}  // namespace quendal
