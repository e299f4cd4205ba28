// The commissioning work on one DALI bus, as plain functions without any
// window: address new gear (or all), check and repair short addresses,
// identify a gear, move or swap addresses, change groups, take an inventory.
//
// Every function:
//  - blocks until the work is over; run it on a worker thread if a window
//    must stay responsive. Nothing else may use the same chip meanwhile;
//    other chips of the same bridge may be worked from other threads (every
//    report exchange takes the bridge's turn; lines.h runs many at once).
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
#include "reading.h"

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
  kTesting,       // emergency tests running (done: gear whose test ended)
  kCharging,      // waiting for emergency batteries to recharge between batches
};
// "scanning", "searching", ... for progress lines.
const wchar_t* PhaseName(WorkPhase phase);

struct AddressedGear {
  std::uint32_t randomAddress = 0;  // as the search found the gear (and progress told it)
  std::uint8_t shortAddress = 0;    // given (or, on a dry run, that would be given)
  // The random address the gear holds when the work ends, as addressing's
  // final check read it back: the check has the new gear draw anew, so that
  // gear sharing one show. None when the work stopped before the check.
  std::optional<std::uint32_t> randomAddressNow;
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

// A short address the work gave but could not settle, after any ending.
struct UnsettledAddress {
  std::uint8_t shortAddress = 0;
  // The random address of the gear concerned, as the search found it.
  std::optional<std::uint32_t> randomAddress;
  // In words: "the gear did not confirm it (no answer to VERIFY SHORT
  // ADDRESS)", "the link failed before the gear confirmed it", "gear that
  // kept drawing the same random address 0x400000 share it".
  std::wstring why;
};

struct AddressingResult : WorkReport {
  // Gear that confirmed their new short address (VERIFY SHORT ADDRESS
  // answered, and the final check found each alone), in the order found.
  // On a dry run: the gear found and the address each would be given.
  std::vector<AddressedGear> addressed;
  // Gear found when no allowed short address was free: their random
  // addresses. They keep no short address.
  std::vector<std::uint32_t> unaddressed;
  std::vector<Repair> repairs;
  // Short addresses in use before the work (kNewGearOnly), which it left
  // alone. Filled as the scan goes, so after a cancel or a failure during
  // the scan it holds every address found in use up to then.
  std::vector<std::uint8_t> alreadyInUse;
  // Short addresses that several gear still hold when the work ends (gear
  // the work could not tell apart); each is also in `unsettled`.
  std::vector<std::uint8_t> duplicatesLeft;
  // Short addresses given whose holder is not known for certain: programmed
  // but not confirmed (a failure or a cancel came between, or the gear never
  // answered VERIFY SHORT ADDRESS), or shared by gear that could not be told
  // apart. A gear may hold such an address; it is not in `addressed`.
  std::vector<UnsettledAddress> unsettled;
  // True when every gear found holds an address of its own and nothing is
  // left open: no unaddressed gear, duplicates or unsettled addresses.
  bool Complete() const { return unaddressed.empty() && duplicatesLeft.empty() && unsettled.empty(); }
};

// INITIALISE (gear without short address, or all after deleting every
// address for kEveryGear), RANDOMISE, then a search by COMPARE that finds the
// gear one by one in the order of their random addresses. Each gear found is
// given the lowest free allowed short address; it counts as addressed only
// once VERIFY SHORT ADDRESS answers, and is then withdrawn. When none
// answers, QUERY SHORT ADDRESS at its random address tells whether a gear is
// there at all (none: the address goes to the next gear) and which address
// it holds; a dry run confirms each gear that way before counting it. An
// answer that does not fit (a lost or corrupted one) restarts the search
// from the last gear found or the bottom instead of walking on; a query whose answer is lost is asked again a few times. Gear
// left without an address (a frame they missed) are looked for in a further
// round while addresses are free; a free address is asked once more before
// it is given. At the end the new gear draw new random addresses and each
// new address is asked for its gear's, and for a byte of its gear's
// identification number: answers that collide mean gear share it, and they
// are told apart at once (every address that keeps or gives is checked the
// same way). A cancel or the end of the frame budget still runs this check
// on the addresses given (without telling gear apart); after a link failure
// they are named unsettled.
// When no gear without a short address answers a broadcast query, nothing is
// initialised and the result is empty.
// The whole run sends at most a number of frames that grows with the gear
// found; past it the work ends as kUnverified and says so, so a bus that
// answers badly cannot keep it running. Gear without a short address that
// still answer after the last round of searching were never found, so no
// list names them: the work ends as kUnverified and says so.
// kRefused when the range is empty (firstAddress > lastAddress or beyond 63).
AddressingResult AddressGear(const DaliBusAddress& bus, const AddressingRequest& request,
                             const WorkControl& control = {});

// ---- Check and repair ----------------------------------------------------

struct CheckResult : WorkReport {
  std::vector<std::uint8_t> present;     // one gear answered
  std::vector<std::uint8_t> duplicates;  // several gear answered at once (as found, before repair)
  bool unaddressedGearPresent = false;   // gear without a short address answered a broadcast
  std::vector<Repair> repairs;           // with repair: what was done
  // Duplicates the repair did not settle: still shared, or left open.
  std::vector<std::uint8_t> unrepaired;
  // With repair, as for addressing: addresses several gear still hold when
  // the work ends (each also in `unsettled`), and addresses whose holder is
  // not known for certain.
  std::vector<std::uint8_t> duplicatesLeft;
  std::vector<UnsettledAddress> unsettled;
  // True when the repair left nothing shared or open.
  bool Complete() const { return unrepaired.empty() && duplicatesLeft.empty() && unsettled.empty(); }
};

// Asks every short address 0 to 63 whether gear is there (an address that
// gives no answer is asked once more); collided answers mean a duplicate
// short address once the random address and identification number of the
// gear there show it (a corrupted answer does not), and a pair whose alike
// answers read as one shows by its identification numbers. With `repair`,
// the gear of each duplicate address are told apart by their random
// addresses: the first keeps the address, the others get free ones (each
// asked once more first); then every address kept or given is checked for
// a second gear as addressing's final check does, and one shown shared is
// told apart in turn. Gear that cannot be told apart stay in `unrepaired`
// and `duplicatesLeft`. The repair has a frame budget as addressing has;
// past it the work ends as kUnverified and says so.
CheckResult CheckAddresses(const DaliBusAddress& bus, bool repair, const WorkControl& control = {});

// ---- Identify --------------------------------------------------------------

inline constexpr unsigned kDefaultIdentifySeconds = 10;

struct IdentifyResult : WorkReport {
  bool usedIdentifyDevice = false;  // false: the gear was blinked
};

// IDENTIFY DEVICE where the gear supports it (repeated to last `seconds`),
// otherwise the gear is blinked between its maximum and minimum level for
// `seconds` and its level restored (also after a cancel, which the result
// says). A gear that answers MASK for its level (it cannot tell it) gets no
// level afterwards: it is left alone. kRefused when no gear (or more than
// one) answers at the address.
IdentifyResult IdentifyGear(const DaliBusAddress& bus, std::uint8_t shortAddress,
                            unsigned seconds = kDefaultIdentifySeconds, const WorkControl& control = {});

// ---- Move and swap -------------------------------------------------------

// Gives the gear at `from` the free short address `to`, and checks that it
// answers there and nothing answers at `from`. kRefused when `from` has no
// single gear or `to` is taken.
WorkReport MoveGear(const DaliBusAddress& bus, std::uint8_t from, std::uint8_t to, const WorkControl& control = {});
struct SwapResult : WorkReport {
  // The short address each of the two gear holds after the work, however it
  // ended: the gear that was at `first`, and the one that was at `second`.
  // Both none when the swap was refused before either moved. One is none
  // when a change went out whose outcome could not be asked (a failed
  // transfer) or was neither old nor new address alone; the message says so.
  std::optional<std::uint8_t> firstGearAt;
  std::optional<std::uint8_t> secondGearAt;
};

// Exchanges the short addresses of the gear at `first` and `second` through
// a free address: the first gear is parked there, the second takes the
// first's address, the first takes the second's. kRefused when either has no
// single gear or no address is free. A change of address whose frames went
// out is asked afterwards also when a cancel came in between, so the result
// says where each gear is; a swap stopped between its moves leaves one gear
// parked, and its message says where both are.
SwapResult SwapGear(const DaliBusAddress& bus, std::uint8_t first, std::uint8_t second,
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
  // Full inventory only (a quick one, and a duplicate, leave them not
  // asked); each value read, or not read with why.
  Reading<std::uint8_t> status;
  Reading<std::vector<std::uint8_t>> deviceTypes;
  Reading<std::uint8_t> version;
  Reading<std::uint8_t> actualLevel;
  Reading<std::uint8_t> minLevel;
  Reading<std::uint8_t> maxLevel;
  Reading<std::uint8_t> powerOnLevel;
  Reading<std::uint8_t> systemFailureLevel;
  Reading<std::uint16_t> groups;
  Reading<std::uint32_t> randomAddress;
};

// The values of `record` a full inventory asked and could not read, with
// why, by their names: "status", "deviceTypes", "version", "actualLevel",
// "minLevel", "maxLevel", "powerOnLevel", "systemFailureLevel", "groups",
// "randomAddress".
UnreadFields UnreadOf(const GearRecord& record);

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
