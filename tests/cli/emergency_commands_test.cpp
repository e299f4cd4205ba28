// quendal-cli's emergency commands on the virtual installation (virtual
// clock): the status sweep and its values not read, each test outcome with
// its exit code, a staggered run in walk order written to the log book and
// verified, a cancelled run stopped and resumed, stop and schedule, the log
// book's note, report and verify without a bridge, several lines at once,
// and bad usage and damaged run files refused before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "discovery.h"
#include "emergency.h"
#include "emergency_commands.h"
#include "log_book.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

using Json = nlohmann::json;

// Five emergency gear (rated 60 minutes, recharged in 2 hours) and a
// downlight: 0 and 1 are sound, 2's battery empties after 20 minutes, 3's
// lamp has failed, 4 ignores START.
constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "EM1", "chips": [{"address": 32,
  "gear": [
    {"shortAddress": 0, "groups": [0], "deviceTypes": [1], "identity": {"gtin": 4012345300010, "identificationNumber": 501},
     "emergency": {"ratedDurationMinutes": 60, "batteryMinutes": 75, "rechargeHours": 2}},
    {"shortAddress": 1, "groups": [1], "deviceTypes": [1], "identity": {"gtin": 4012345300010, "identificationNumber": 502},
     "emergency": {"ratedDurationMinutes": 60, "batteryMinutes": 75, "rechargeHours": 2}},
    {"shortAddress": 2, "groups": [0], "deviceTypes": [1],
     "emergency": {"ratedDurationMinutes": 60, "batteryMinutes": 75, "rechargeHours": 2,
                   "faults": {"batteryFailsAfterMinutes": 20}}},
    {"shortAddress": 3, "groups": [1], "deviceTypes": [1],
     "emergency": {"ratedDurationMinutes": 60, "batteryMinutes": 75, "rechargeHours": 2, "faults": {"lampFailure": true}}},
    {"shortAddress": 4, "groups": [0], "deviceTypes": [1],
     "emergency": {"ratedDurationMinutes": 60, "batteryMinutes": 75, "rechargeHours": 2, "faults": {"refusesTests": true}}},
    {"shortAddress": 5, "deviceTypes": [6]}
  ]}]}]})";

// The virtual clock counts in microseconds. The type must be wider than 32 bits: the 90 minutes
// one test waits are 5,400,000,000 of them.
constexpr unsigned long long kMicrosecondsPerMinute = 60'000'000;

// What one command leaves behind. The output stays raw text because some tests compare the table
// or the CSV as printed; RunJson parses it for the rest.
struct Ran {
  int code;
  std::string out;
  std::string err;
};

// The fixture gives each test the floor above, freshly loaded, and a folder of its own for the
// installation file, the log book and the run file that lie beside each other. The pause function,
// the bound library and the installation are process-wide, so TearDown puts them back, and a test
// that changes them in its body needs no cleanup of its own.
class EmergencyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the virtual installation is set up, so that TearDown can bind again what was
    // bound at the start.
    previous_ = BoundBridgeLibrary();
    ASSERT_EQ(testing::UseVirtualInstallation(kFloor), "");
    // The random number keeps test processes running at the same time out of each other's files.
    folder_ = std::filesystem::temp_directory_path() / ("quendal-emergency-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    // Just a path so far: the file exists once a test runs "save", and the log book and the run
    // file get their places from it.
    file_ = (folder_ / "floor.json").string();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    UseBridgeLibrary(previous_);
    // The function set by CancelAfterMinutes holds this fixture's address, so it has to go before
    // the fixture does; a later test's pause would otherwise write to a dead object.
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  // Runs one command in this process, with the program name put first as a real command line has
  // it. The streams are new for each call, but cancel_ is the fixture's: once set, it also cancels
  // the commands that follow until the test clears it.
  Ran Run(std::vector<std::string> arguments, const BindBridgeLibrary& bind = {}) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_, bind);
    return {code, out.str(), err.str()};
  }
  // Puts the format before the subcommand and parses what comes out. A wrong exit code is noted
  // and the parse still goes on, so the caller can check the rows too; output that is no JSON
  // makes the parse throw, which ends the test as failed.
  Json RunJson(std::vector<std::string> arguments, int expectedCode) {
    arguments.insert(arguments.begin(), {"--format", "json"});
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, expectedCode) << ran.out << ran.err;
    return Json::parse(ran.out);
  }
  // The installation file with labels for gear 0 and 1.
  void SaveWithLabels() {
    // An ASSERT in a helper leaves the helper, not the test: after a failure here the test body
    // still runs on, and its later failures may be mere consequences.
    ASSERT_EQ(Run({"save", file_}).code, kExitDone);
    // The labels run against the short addresses on purpose. Gear 0 would come first by address
    // and also by plain text, where "corridor 10" sorts before "corridor 2"; gear 1 comes first by
    // natural order alone.
    ASSERT_EQ(Run({"label", "--short", "0", "corridor 10", "--file", file_}).code, kExitDone);
    ASSERT_EQ(Run({"label", "--short", "1", "corridor 2", "--file", file_}).code, kExitDone);
  }
  // Reads the log book as it is on disk at the moment of the call, so it belongs after the command
  // under test. A read error fails the test but still hands back the records that were read.
  std::vector<LogRecord> Book() {
    const LogBookRead read = ReadLogBook(LogBookPathFor(std::filesystem::u8path(file_)));
    EXPECT_EQ(read.error, "");
    return read.records;
  }
  // Ctrl+C once the virtual clock has run `minutes` from now.
  void CancelAfterMinutes(unsigned long long minutes) {
    // The moment is fixed when this is called, not when the command starts, so setup commands that
    // use the bus have to run first or they eat into the minutes.
    const unsigned long long at = brenlink::ClockMicroseconds() + minutes * kMicrosecondsPerMinute;
    // This function takes the place of the wait, so it must move the clock itself, or waiting
    // would take no virtual time. The flag is set at the end of the first pause that reaches the
    // moment, so a long pause can overshoot it. Later pauses set it again: a test going on after
    // the cancel must replace this function as well as clear the flag.
    SetPauseFunction([this, at](unsigned milliseconds) {
      brenlink::AdvanceVirtualClock(milliseconds);
      if (brenlink::ClockMicroseconds() >= at) cancel_ = true;
    });
  }
  // Keeps the order of the rows, so comparing a column checks the order of the run as well as its
  // members. A cell that is not a number, such as a value not read, makes get throw.
  static std::vector<unsigned> Column(const Json& rows, const char* column) {
    std::vector<unsigned> values;
    for (const auto& row : rows) values.push_back(row[column].get<unsigned>());
    return values;
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
  std::filesystem::path folder_;
  // Kept as text because it goes into command lines; the log book functions get it turned back
  // into a path.
  std::string file_;
};

TEST_F(EmergencyCli, StatusListsEveryEmergencyGearAndTheOthersApart) {
  // With no --short the whole line is swept. Gear 0 to 4 have device type 1 and get rows; gear 5
  // has type 6 alone and is listed by its address.
  const Json status = RunJson({"emergency", "status"}, kExitDone);
  ASSERT_EQ(status["gear"].size(), 5u);
  EXPECT_EQ(status["otherGear"], Json::array({5}));
  const Json& first = status["gear"][0];
  EXPECT_EQ(first["mode"], "normal");
  EXPECT_EQ(first["failures"], "none");
  EXPECT_EQ(first["batteryCharge"], 254);
  EXPECT_EQ(first["ratedMinutes"], 60);
  EXPECT_EQ(first["functionTest"], "no result");
  EXPECT_FALSE(first.contains("label")) << "no file, no labels";

  // The spaces are part of the check: a column is as wide as its widest cell plus two. "normal"
  // has six letters, so "mode" is padded to eight places.
  const Ran text = Run({"emergency", "status", "--short", "0"});
  EXPECT_NE(text.out.find("gear:\nshort  mode    status                 failures  batteryCharge"), std::string::npos)
      << text.out;
  // Here the format follows the subcommand, while RunJson puts it in front: both places have to
  // work. rfind with position 0 is a "starts with" test, so the cells after the function test's
  // result are left open.
  const Ran csv = Run({"emergency", "status", "--short", "0", "--format", "csv"});
  EXPECT_EQ(csv.out.rfind("short,mode,status,failures,batteryCharge,functionTest,durationTest,ratedMinutes,"
                          "lampEmergencyHours,lampTotalHours\n0,normal,battery fully charged,none,254,no result,",
                          0),
            0u)
      << csv.out;
}

// A lost answer is "not read (why)", never 0: in the row, in the exit code
// and in the log book's record.
TEST_F(EmergencyCli, AValueNotReadIsNamedAndLoggedAsNotRead) {
  SaveWithLabels();
  // A DALI address byte for a command is 0AAAAAA1: the short address moved up one place, with the
  // selector bit below it. For gear 1 that is 2 | 1 = 3. The shift binds tighter than the |, so no
  // brackets are needed.
  constexpr std::uint8_t kGear1Command = 1 << 1 | kSelectorBit;
  // Both conditions are needed. The address alone would lose all of gear 1's answers, and the
  // query alone would lose the battery charge of the other gear, which must still read 254 below.
  brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
    return address == kGear1Command && data == kEmergencyQueryBatteryCharge;
  });
  const Json status = RunJson({"emergency", "status", "--file", file_, "--operator", "A. Smith"}, kExitNotEverything);
  // A value not read is an object with its reason where a value read is a number, so a script
  // cannot take one for the other. This single lost answer is enough to turn the exit code of the
  // whole sweep.
  EXPECT_EQ(status["gear"][1]["batteryCharge"], Json({{"unknown", "no answer"}}));
  EXPECT_EQ(status["gear"][1]["label"], "corridor 2");
  EXPECT_EQ(status["gear"][0]["batteryCharge"], 254);
  const Ran text = Run({"emergency", "status", "--short", "1"});
  EXPECT_NE(text.out.find("not read (no answer)"), std::string::npos) << text.out;

  const auto book = Book();
  // One record for each of the five emergency gear, none for the downlight. The second status was
  // run without --file and so added nothing.
  ASSERT_EQ(book.size(), 5u);
  EXPECT_EQ(book[1].kind, LogKind::kStatus);
  EXPECT_EQ(book[1].who, "A. Smith");
  EXPECT_EQ(book[1].label, "corridor 2");
  // The number is logged in hexadecimal, padded to 16 digits: 502 = 256 + 15 * 16 + 6 = 0x1F6.
  EXPECT_EQ(book[1].identity, "GTIN 4012345300010, number 0x00000000000001F6");
  // A status record has an outcome just to mark that something was not read. Gear 0, read in full,
  // has none, and gear 1's charge is left empty instead of being logged as 0.
  EXPECT_EQ(book[1].outcome, LogOutcome::kNotRead);
  EXPECT_EQ(book[1].batteryCharge, std::nullopt);
  EXPECT_EQ(book[0].outcome, std::nullopt);
  EXPECT_EQ(book[0].batteryCharge, 254);
}

// One test command on one gear and how it must end. The short address is text because it goes
// straight into the command line.
struct TestCase {
  const char* name;
  const char* kind;
  const char* shortAddress;
  int code;
  const char* outcome;
  // An empty text means that the failures are not checked, as for gear whose test did not start.
  const char* failures;
};

// Each case runs in a fixture of its own, so a battery emptied by one case is full again for the
// next.
class EmergencyTestOutcomes : public EmergencyCli, public ::testing::WithParamInterface<TestCase> {};

TEST_P(EmergencyTestOutcomes, EndWithTheirOutcomeAndExitCode) {
  const TestCase& c = GetParam();
  const Json tested = RunJson({"emergency", "test", c.kind, "--short", c.shortAddress}, c.code);
  ASSERT_EQ(tested["gear"].size(), 1u) << tested;
  EXPECT_EQ(tested["gear"][0]["outcome"], c.outcome) << tested;
  if (*c.failures) {
    EXPECT_EQ(tested["gear"][0]["failures"], c.failures);
  }
  // The message is there exactly when the exit code is not "done": a passed test must not carry
  // one, and the others must.
  EXPECT_EQ(tested.contains("message"), c.code != kExitDone) << tested;
}

// The cases follow from the floor. Gear 0's battery lasts 75 minutes against a rated 60 and
// passes; gear 2's gives out after 20 and fails the duration test. Gear 3's lamp fails even the
// function test. Gear 4, which ignores START, and address 40, where there is no gear, end alike as
// "not started".
INSTANTIATE_TEST_SUITE_P(
    Gear, EmergencyTestOutcomes,
    ::testing::Values(TestCase{"FunctionPasses", "function", "0", kExitDone, "passed", "none"},
                      TestCase{"DurationPasses", "duration", "0", kExitDone, "passed", "none"},
                      TestCase{"DurationBatteryFails", "duration", "2", kExitNotEverything, "failed",
                               "battery duration failure; duration test failed"},
                      TestCase{"FunctionLampFails", "function", "3", kExitNotEverything, "failed",
                               "emergency lamp failure; function test failed"},
                      TestCase{"NotStarted", "function", "4", kExitNotEverything, "not started", ""},
                      TestCase{"NoGearThere", "function", "40", kExitNotEverything, "not started", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --stagger: two interleaved halves in walk order, the labels' natural
// order first ("corridor 2" before "corridor 10"), then the rest by short
// address; every gear's outcome goes into the log book, which verifies.
TEST_F(EmergencyCli, AStaggeredRunGoesInWalkOrderIntoTheLogBook) {
  SaveWithLabels();
  // The run itself completes; the exit code is for gear 2, 3 and 4, which do not pass.
  const Json tested = RunJson({"emergency", "test", "duration", "--stagger", "--file", file_, "--operator", "A. Smith"},
                              kExitNotEverything);
  // Walk order is 1 (corridor 2), 0 (corridor 10), then 2, 3, 4 without labels. Taking every other
  // one gives the first batch 1, 2, 4 and the second 0, 3, so neighbours on the walk are not
  // discharged together. The rows come in the order of the batches.
  EXPECT_EQ(Column(tested["gear"], "short"), (std::vector<unsigned>{1, 2, 4, 0, 3}));
  EXPECT_EQ(Column(tested["gear"], "batch"), (std::vector<unsigned>{1, 1, 1, 2, 2}));
  EXPECT_EQ(tested["gear"][1]["batteryMinutes"], 20);
  EXPECT_EQ(tested["gear"][1]["ratedMinutes"], 60);
  EXPECT_EQ(tested["batchesDone"], 2);
  // The run file exists for --resume alone, so it has to be gone once the last batch is done; left
  // behind, it would block the next staggered run as an unfinished one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "floor.emergency-run.json")) << "the run file outlived the run";

  const auto book = Book();
  ASSERT_EQ(book.size(), 5u);
  EXPECT_EQ(book[0].kind, LogKind::kDurationTest);
  EXPECT_EQ(book[0].label, "corridor 2");
  EXPECT_EQ(book[0].bridge, "EM1");
  // The floor gives the chip's address in decimal: 32 is 0x20.
  EXPECT_EQ(book[0].chip, 0x20);
  EXPECT_EQ(book[0].outcome, LogOutcome::kPassed);
  // The battery would last 75 minutes, but the record holds the 60 of the rated duration that the
  // test ran for.
  EXPECT_EQ(book[0].batteryMinutes, 60u);
  EXPECT_EQ(book[0].ratedMinutes, 60u);
  EXPECT_EQ(book[0].failures, std::vector<std::string>{});
  EXPECT_EQ(book[1].outcome, LogOutcome::kFailed);
  EXPECT_EQ(book[1].failures, (std::vector<std::string>{"battery duration failure", "duration test failed"}));
  EXPECT_EQ(book[2].outcome, LogOutcome::kNotStarted);
  EXPECT_EQ(RunJson({"emergency", "verify", "--file", file_}, kExitDone)["result"], "intact");

  // A record changed by hand: verify says where, with its own exit code.
  const std::filesystem::path path = LogBookPathFor(std::filesystem::u8path(file_));
  // Read and written in binary so that the one edited word is the sole difference; converted line
  // ends would change other bytes too.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t failed = text.find("\"outcome\":\"failed\"");
  ASSERT_NE(failed, std::string::npos);
  // Old and new text are both 18 characters long, so nothing after them moves. The first "failed"
  // in the book belongs to gear 2, the second record.
  text.replace(failed, 18, "\"outcome\":\"passed\"");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // verify opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const Ran broken = Run({"--format", "json", "emergency", "verify", "--file", file_});
  EXPECT_EQ(broken.code, kExitLogBookBroken) << broken.out;
  EXPECT_EQ(Json::parse(broken.out)["brokenLine"], 4);
  EXPECT_NE(broken.err.find("was changed or removed"), std::string::npos) << broken.err;
}

// Ctrl+C while batteries discharge: STOP TEST goes out, the gear say
// "stopped" (in the result and the log book), the next batch "not
// reached", and the gear test no more.
TEST_F(EmergencyCli, ACancelStopsTheRunningTestsAndSaysWhatEachGearHolds) {
  SaveWithLabels();
  // Thirty minutes lie between gear 2's battery giving out at 20 and the end of gear 1's test at
  // 60, so the first batch holds both a finished and a running test when the cancel comes.
  CancelAfterMinutes(30);
  const Json cancelled = RunJson({"emergency", "test", "duration", "--stagger", "--file", file_, "--operator", "A. Smith"},
                                 kExitCancelled);
  EXPECT_EQ(cancelled["result"], "cancelled");
  // The gear of the batch not begun keep their rows, so the result accounts for the whole plan.
  ASSERT_EQ(cancelled["gear"].size(), 5u);
  EXPECT_EQ(cancelled["gear"][0]["outcome"], "stopped");  // 1, corridor 2
  EXPECT_EQ(cancelled["gear"][1]["outcome"], "failed");   // 2 failed after 20 minutes
  // Row 3 is gear 0, the first of the second batch.
  EXPECT_EQ(cancelled["gear"][3]["outcome"], "not reached");
  EXPECT_EQ(Book()[0].outcome, LogOutcome::kStopped);
  // A cancelled run keeps its run file, which is what --resume goes on from.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "floor.emergency-run.json"));
  // Clearing the flag is not enough. The clock is already past the moment of the cancel, so the
  // old pause function would set the flag again at its next pause; it is replaced by one that just
  // moves the clock.
  cancel_ = false;
  SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  const Json after = RunJson({"emergency", "status", "--short", "1"}, kExitDone);
  EXPECT_EQ(after["gear"][0]["mode"], "normal");
  // A stopped test leaves no result on the gear, neither passed nor failed.
  EXPECT_EQ(after["gear"][0]["durationTest"], "no result");
}

// Cancelled between batches: the run file keeps the batch done, and
// --resume goes on with the next one only, then removes the file.
TEST_F(EmergencyCli, AResumedRunGoesOnWithTheBatchesNotDone) {
  SaveWithLabels();
  // The first batch ends within the hour; its batteries recharge for two.
  CancelAfterMinutes(90);
  const Json cancelled = RunJson({"emergency", "test", "duration", "--stagger", "--file", file_, "--operator", "A. Smith"},
                                 kExitCancelled);
  // The cancel falls into the wait for recharging: the first batch counts as done and the second
  // has not begun.
  EXPECT_EQ(cancelled["batchesDone"], 1);
  std::ifstream in(folder_ / "floor.emergency-run.json");
  const Json run = Json::parse(in);
  // Closed here because the resumed run removes this file, and Windows does not remove a file that
  // is held open like this.
  in.close();
  EXPECT_EQ(run["kind"], "duration test");
  // The file holds the whole plan, with the batches already done, and a count. With one batch
  // done, the next to run is the one at index 1, [0, 3]; a resumed run need not work out the
  // batches again from labels that may have changed.
  EXPECT_EQ(run["lines"][0]["batches"], Json::parse("[[1, 2, 4], [0, 3]]"));
  EXPECT_EQ(run["lines"][0]["batchesDone"], 1);

  cancel_ = false;
  SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  // Another kind cannot pick up this run.
  EXPECT_EQ(Run({"emergency", "test", "function", "--resume", "--file", file_, "--operator", "A. Smith"}).code,
            kExitBadUsage);
  const Json resumed = RunJson({"emergency", "test", "duration", "--resume", "--file", file_, "--operator", "A. Smith"},
                               kExitNotEverything);
  // Gear 1, 2 and 4 are neither tested again nor listed again.
  EXPECT_EQ(Column(resumed["gear"], "short"), (std::vector<unsigned>{0, 3}));
  EXPECT_EQ(resumed["gear"][0]["outcome"], "passed");
  EXPECT_EQ(resumed["gear"][1]["outcome"], "failed");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "floor.emergency-run.json"));
  // Gear 0 and 3 are in the book twice, first as not reached and then with their results. The
  // refused function test in between left no record.
  EXPECT_EQ(Book().size(), 7u);  // five of the cancelled run, two of the resumed one
}

TEST_F(EmergencyCli, ByGroupsTestsOneGroupAfterTheOther) {
  // The groups are given as 1,0, yet group 0 is tested first below: the order typed does not set
  // the order of the batches. Without --file there are no labels, so the gear within a batch go by
  // short address.
  const Json tested = RunJson({"emergency", "test", "function", "--by-groups", "1,0", "--poll-seconds", "5"},
                              kExitNotEverything);
  EXPECT_EQ(Column(tested["gear"], "short"), (std::vector<unsigned>{0, 2, 4, 1, 3}));
  EXPECT_EQ(Column(tested["gear"], "batch"), (std::vector<unsigned>{1, 1, 1, 2, 2}));
  // A single group is tested in one go, and the members of group 0 are left alone.
  const Json group = RunJson({"emergency", "test", "function", "--group", "1"}, kExitNotEverything);
  EXPECT_EQ(Column(group["gear"], "short"), (std::vector<unsigned>{1, 3}));
}

TEST_F(EmergencyCli, StopEndsATestRunningOnTheGear) {
  SaveWithLabels();
  // The test is started with the library's own call, because the command "emergency test" would
  // wait for the end and leave nothing running to stop.
  const Discovery found = DiscoverBridges(1);
  ASSERT_EQ(found.listed.size(), 1u);
  const DaliBusAddress bus{found.listed[0].handle, 0x40};
  // The | turns the bytes into an int, so the result is cast back to the one byte the bus takes.
  const auto gear0 = static_cast<DaliAddressByte>(MakeAddressByte(AddressingMode::Short, 0) | kSelectorBit);
  ASSERT_EQ(SendEmergencyCommand(bus, gear0, kEmergencyStartDurationTest).end, WorkEnd::kDone);
  // The bridge is let go before the next command opens it for itself. The test goes on in the
  // gear, which needs no open bridge for that.
  CloseBridges(found.openAll);
  // Makes sure that there is a test to stop; otherwise the checks after "stop" would pass on idle
  // gear as well.
  EXPECT_EQ(RunJson({"emergency", "status", "--short", "0"}, kExitDone)["gear"][0]["durationTest"], "running");

  const Json stopped = RunJson({"emergency", "stop", "--short", "0", "--file", file_, "--operator", "A. Smith"}, kExitDone);
  EXPECT_EQ(stopped["gear"][0]["stillTesting"], false);
  EXPECT_EQ(stopped["gear"][0]["mode"], "normal");
  const auto book = Book();
  // The status above was run without --file, so the stop's record is the first and sole one in the
  // book.
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].kind, LogKind::kStopTest);
  EXPECT_EQ(book[0].label, "corridor 10");
}

TEST_F(EmergencyCli, ScheduleIsReadAndWrittenWithItsReadBack) {
  // With no interval given the command just reads, and what it shows is what the change below
  // starts from.
  const Json read = RunJson({"emergency", "schedule", "--short", "0"}, kExitDone);
  EXPECT_EQ(read["gear"][0]["functionIntervalDays"], 7);
  EXPECT_EQ(read["gear"][0]["durationIntervalWeeks"], 52);
  const Json written =
      RunJson({"emergency", "schedule", "--short", "0", "--function-interval", "14", "--prolong", "4"}, kExitDone);
  EXPECT_EQ(written["gear"][0]["functionIntervalDays"], 14);
  // Each option given has its entry with the value before, the value after and what came of it.
  // The function interval goes from 7 to 14; the prolong time was already 4 half minutes, so it
  // counts as unchanged and the exit code is still "done". The duration interval was not asked for
  // and has no entry.
  EXPECT_EQ(written["gear"][0]["changes"],
            "functionTestIntervalDays 7 -> 14 (written); prolongHalfMinutes 4 -> 4 (unchanged)");
}

// note, report and verify work on the files alone: the bridge library is
// never bound and the bus never used.
TEST_F(EmergencyCli, TheLogBooksCommandsNeedNoBridge) {
  SaveWithLabels();
  // Puts one failed test into the book by way of the bus, before the bridge library is made to
  // look missing.
  ASSERT_EQ(Run({"emergency", "test", "duration", "--short", "2", "--file", file_, "--operator", "A. Smith"}).code,
            kExitNotEverything);
  unsigned binds = 0;
  // Stands in for a computer without the library: it counts the calls and answers with an error
  // text. The commands below have to succeed without having called it.
  const BindBridgeLibrary missing = [&] {
    ++binds;
    return std::string("brenlink.dll could not be loaded (error 126)");
  };
  // Frames and waits move the virtual clock, so the same reading at the end shows that nothing
  // went over the bus.
  const unsigned long long before = brenlink::ClockMicroseconds();
  const Ran noted = Run({"emergency", "note", "--file", file_, "--short", "2", "--action", "battery replaced",
                         "--operator", "B. Jones"},
                        missing);
  EXPECT_EQ(noted.code, kExitDone) << noted.err;
  const std::string html = (folder_ / "report.html").string(), csv = (folder_ / "report.csv").string();
  // The site's name has angle brackets in it, which must reach the page as &lt; and &gt; and not
  // as a tag.
  const Ran page = Run({"--format", "json", "emergency", "report", "--file", file_, "--output", html, "--site",
                        "Harbour <House>"},
                       missing);
  ASSERT_EQ(page.code, kExitDone) << page.err;
  // The failed duration test and the note.
  EXPECT_EQ(Json::parse(page.out)["records"], 2);
  std::ifstream in(html);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Harbour &lt;House&gt;"), std::string::npos);
  EXPECT_NE(text.find("FAILED"), std::string::npos);
  EXPECT_NE(text.find("battery replaced"), std::string::npos);
  // CSV by the output's name, or by --format csv to standard output.
  ASSERT_EQ(Run({"emergency", "report", "--file", file_, "--output", csv}, missing).code, kExitDone);
  std::ifstream csvIn(csv);
  std::string header;
  std::getline(csvIn, header);
  EXPECT_EQ(header.rfind("sequence,time,who,kind", 0), 0u) << header;
  const Ran csvOut = Run({"--format", "csv", "emergency", "report", "--file", file_}, missing);
  EXPECT_EQ(csvOut.out.rfind("sequence,time,who,kind", 0), 0u) << csvOut.out;
  // After the operator come kind, bridge, chip and short address. Bridge and chip can come from
  // the files alone, since no bridge can be asked here.
  EXPECT_NE(csvOut.out.find("B. Jones,action,EM1,0x20,2,"), std::string::npos) << csvOut.out;
  EXPECT_EQ(Run({"emergency", "verify", "--file", file_}, missing).code, kExitDone);
  EXPECT_EQ(binds, 0u);
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";

  // A missing book is told apart from an intact one and from a broken one by its own exit code, so
  // a deleted book does not pass verify.
  std::filesystem::remove(LogBookPathFor(std::filesystem::u8path(file_)));
  const Ran none = Run({"emergency", "verify", "--file", file_}, missing);
  EXPECT_EQ(none.code, kExitNothingFound);
  EXPECT_NE(none.err.find("no log book beside"), std::string::npos) << none.err;
}

TEST_F(EmergencyCli, EveryLineAtOnceLogsItsRecordsInTheOrderOfTheLines) {
  // Replaces the fixture's floor by one of two lines. Gear 8 has no device type, so three
  // emergency gear remain: 0 and 1 on the first line, 7 on the second.
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [{"model": "Brennik-B", "serial": "EM2", "chips": [
      {"address": 32, "gear": [{"shortAddress": 0, "deviceTypes": [1]}, {"shortAddress": 1, "deviceTypes": [1]}]},
      {"address": 33, "gear": [{"shortAddress": 7, "deviceTypes": [1]}, {"shortAddress": 8}]}]}]})"),
            "");
  // Saved with all chips so that the file covers both lines the next command works on.
  ASSERT_EQ(Run({"save", file_, "--chip", "all"}).code, kExitDone);
  // (The status, not a test: on one virtual clock the lines' pauses add
  // up, which stretches a line's send-twice pair beyond its 100 ms.)
  const Json tested = RunJson({"--chip", "all", "emergency", "status", "--file", file_, "--operator", "C"}, kExitDone);
  ASSERT_EQ(tested["lines"].size(), 2u);
  ASSERT_EQ(tested["gear"].size(), 3u);
  // The gear of all lines share one list, and a short address is unique just within its line, so a
  // row needs its chip: 33 is 0x21.
  EXPECT_EQ(tested["gear"][2]["chip"], "0x21");
  EXPECT_EQ(tested["gear"][2]["short"], 7);
  const auto book = Book();
  ASSERT_EQ(book.size(), 3u);
  // The lines are worked on at once, but the book keeps the records of a line together, the first
  // line's before the second's.
  EXPECT_EQ(book[0].chip, 0x20);
  EXPECT_EQ(book[2].chip, 0x21);
  EXPECT_EQ(book[2].shortAddress, 7);
}

// Sets (or, with null, removes) an environment variable for one test.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, because the text getenv points to may change or
    // vanish when the variable is set.
    if (const char* was = std::getenv(name)) was_ = was;
    Set(value);
  }
  // A variable that was not set before is removed again, not left behind empty.
  ~Environment() { Set(was_ ? was_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null is passed on as "".
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      // The 1 allows overwriting; without it a variable already set would keep its old value.
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  // Not a copy: the name has to outlive this object, as the constants used here do.
  const char* name_;
  std::optional<std::string> was_;
};

// The log book says who: --operator, else USER, else USERNAME; with none of
// them nothing is sent and nothing written.
TEST_F(EmergencyCli, TheOperatorComesFromTheEnvironmentUnlessGiven) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  {
    // Both have to go, or the account running the tests would supply a name. The block's end
    // brings them back before the next block sets its own.
    const Environment user(kUserVariable, nullptr), userName(kUserNameVariable, nullptr);
    const unsigned long long before = brenlink::ClockMicroseconds();
    const Ran refused = Run({"emergency", "status", "--file", file_});
    EXPECT_EQ(refused.code, kExitBadUsage);
    EXPECT_NE(refused.err.find("--operator NAME"), std::string::npos) << refused.err;
    EXPECT_EQ(brenlink::ClockMicroseconds(), before);
    // Without a file there is no log book, so no one to name.
    EXPECT_EQ(Run({"emergency", "status", "--short", "0"}).code, kExitDone);
  }
  {
    const Environment user(kUserVariable, nullptr), userName(kUserNameVariable, "D. Windows");
    ASSERT_EQ(Run({"emergency", "status", "--short", "0", "--file", file_}).code, kExitDone);
  }
  {
    // With both set, USER wins; the second command shows that --operator goes before either.
    const Environment user(kUserVariable, "e.unix"), userName(kUserNameVariable, "D. Windows");
    ASSERT_EQ(Run({"emergency", "status", "--short", "0", "--file", file_}).code, kExitDone);
    ASSERT_EQ(Run({"emergency", "status", "--short", "0", "--file", file_, "--operator", "F"}).code, kExitDone);
  }
  const auto book = Book();
  // Three of the five status commands left a record: the refused one wrote none, and the one
  // without --file has no book.
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[0].who, "D. Windows");
  EXPECT_EQ(book[1].who, "e.unix");
  EXPECT_EQ(book[2].who, "F");
}

struct BadUsage {
  const char* name;
  // The word FILE stands for the installation file, whose path is not known until the fixture is
  // set up, long after these cases are listed.
  std::vector<std::string> arguments;
  const char* says;
};

class EmergencyBadUsage : public EmergencyCli, public ::testing::WithParamInterface<BadUsage> {};

TEST_P(EmergencyBadUsage, IsRefusedBeforeAnythingIsSentOrWritten) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  // An unfinished function test run lies there in all cases, though just the ones on --resume and
  // on new batch runs are about it. They are refused for the run's kind or for its being
  // unfinished, so it does not matter that its bridge is not the floor's EM1.
  std::ofstream(folder_ / "floor.emergency-run.json")
      << R"({"format": "quendal-emergency-run", "version": 1, "kind": "function test", "lines": [)"
         R"({"bridge": "SIM00001", "chip": "0x20", "batches": [[0, 2], [1, 3]], "batchesDone": 1}]})";
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument == "FILE") argument = file_;
  }
  // Read after "save", which uses the bus itself; from here on the clock must stand still.
  const unsigned long long before = brenlink::ClockMicroseconds();
  const Ran ran = Run(arguments);
  EXPECT_EQ(ran.code, kExitBadUsage) << ran.out << ran.err;
  EXPECT_NE(ran.err.find(GetParam().says), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";
  // "save" writes no log book, so a book found here could come from the refused command alone.
  EXPECT_FALSE(std::filesystem::exists(LogBookPathFor(std::filesystem::u8path(file_)))) << "a record was written";
}

// The out-of-range values sit just past the last good one where DALI sets the limit: short
// addresses end at 63 and groups at 15. The texts to find are kept short, often the bad value
// itself, so that the wording around them can change.
INSTANTIATE_TEST_SUITE_P(
    Arguments, EmergencyBadUsage,
    ::testing::Values(
        BadUsage{"NoSubcommand", {"emergency"}, "subcommand"},
        BadUsage{"NoKind", {"emergency", "test"}, "KIND"},
        BadUsage{"UnknownKind", {"emergency", "test", "smoke"}, "smoke"},
        BadUsage{"StaggerAndGroups", {"emergency", "test", "function", "--stagger", "--by-groups", "0,1"}, "excludes"},
        BadUsage{"ShortOutOfRange", {"emergency", "status", "--short", "64"}, "64"},
        BadUsage{"GroupOutOfRange", {"emergency", "test", "function", "--group", "16"}, "16"},
        BadUsage{"DurationIntervalTooLong", {"emergency", "schedule", "--duration-interval", "98"}, "98"},
        BadUsage{"PollOfNoTime", {"emergency", "test", "function", "--poll-seconds", "0"}, "poll-seconds"},
        BadUsage{"NoFile", {"emergency", "status", "--file", "missing-floor.json"}, "no such installation file"},
        BadUsage{"NoteOfNothing", {"emergency", "note", "--file", "FILE", "--short", "0", "--operator", "A"},
                 "--action"},
        BadUsage{"NoteOfGearNotInTheFile",
                 {"emergency", "note", "--file", "FILE", "--short", "9", "--action", "x", "--operator", "A"},
                 "holds no gear at short address 9"},
        BadUsage{"ReportOfNoDate", {"emergency", "report", "--file", "FILE", "--from", "2026-13-01"}, "2026-13-01"},
        BadUsage{"ResumeOfAnotherKind",
                 {"emergency", "test", "duration", "--resume", "--file", "FILE", "--operator", "A"},
                 "holds an unfinished function test run"},
        BadUsage{"NewStaggeredRunOverAnUnfinishedOne",
                 {"emergency", "test", "function", "--stagger", "--file", "FILE", "--operator", "A"},
                 "floor.emergency-run.json holds an unfinished function test run: go on with it with --resume"},
        BadUsage{"NewStaggeredRunOverARunOfAnotherKind",
                 {"emergency", "test", "duration", "--by-groups", "0,1", "--file", "FILE", "--operator", "A"},
                 "holds an unfinished function test run"},
        BadUsage{"SeveralLinesForTheBook", {"--chip", "all", "emergency", "verify", "--file", "FILE"},
                 "emergency status, test, stop and schedule"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run file damaged or of another version is not gone on with, nor
// written over by a new staggered run: the operator is told to remove it.
struct DamagedRunFile {
  const char* name;
  const char* lines;  // the run file's "lines", or the whole text where it has none
  const char* says;
};

class EmergencyDamagedRunFile : public EmergencyCli, public ::testing::WithParamInterface<DamagedRunFile> {};

TEST_P(EmergencyDamagedRunFile, IsRefusedAndLeftAsItIs) {
  ASSERT_EQ(Run({"save", file_}).code, kExitDone);
  // A leading [ marks a bare "lines" list, which is wrapped into an otherwise good run file so
  // that the list is the sole thing wrong. Other texts are written as they stand. The text must
  // not be empty, as front() needs a first character.
  const std::string text =
      std::string(GetParam().lines).front() == '['
          ? std::string(R"({"format": "quendal-emergency-run", "version": 1, "kind": "function test", "lines": )") +
                GetParam().lines + "}"
          : GetParam().lines;
  const std::filesystem::path runFile = folder_ / "floor.emergency-run.json";
  std::ofstream(runFile) << text;
  const unsigned long long before = brenlink::ClockMicroseconds();
  // Both ways of meeting the file are tried on the same copy, one after the other. Had --resume
  // removed or mended it, --stagger would no longer be refused.
  for (const char* how : {"--resume", "--stagger"}) {
    const Ran ran = Run({"emergency", "test", "function", how, "--file", file_, "--operator", "A"});
    EXPECT_EQ(ran.code, kExitBadUsage) << how << ran.out << ran.err;
    EXPECT_NE(ran.err.find(GetParam().says), std::string::npos) << how << ran.err;
    EXPECT_NE(ran.err.find("remove it to start a new run"), std::string::npos) << how << ran.err;
  }
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";
  std::ifstream in(runFile);
  std::stringstream kept;
  kept << in.rdbuf();
  // Compared as a whole, so writing the same content back in another layout would fail as well.
  EXPECT_EQ(kept.str(), text);
}

// Each text has one fault. In "AnotherVersion" the version is the only thing off; in
// "GearInTwoBatches" gear 2 is in both batches, which would test it twice; "MoreDoneThanHeld"
// claims 3 batches done out of 2, which would put the next one past the end.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EmergencyDamagedRunFile,
    ::testing::Values(
        DamagedRunFile{"NotJson", "{\"format\": ", "not a run file (not JSON)"},
        DamagedRunFile{"AnotherVersion", R"({"format": "quendal-emergency-run", "version": 2, "kind": "function test", "lines": []})",
                       "not a run file of this version"},
        DamagedRunFile{"NoLines", R"({"format": "quendal-emergency-run", "version": 1, "kind": "function test"})",
                       "no lines"},
        DamagedRunFile{"LineWithoutChip", R"([{"bridge": "SIM00001", "batches": [[0]], "batchesDone": 0}])",
                       "a line is not bridge, chip, batches and batchesDone"},
        DamagedRunFile{"BatchNotAList", R"([{"bridge": "SIM00001", "chip": "0x20", "batches": [0], "batchesDone": 0}])",
                       "a batch is not a list of short addresses"},
        DamagedRunFile{"GearInTwoBatches",
                       R"([{"bridge": "SIM00001", "chip": "0x20", "batches": [[0, 2], [2]], "batchesDone": 0}])",
                       "a batch holds a short address out of range or twice"},
        DamagedRunFile{"ShortOutOfRange", R"([{"bridge": "SIM00001", "chip": "0x20", "batches": [[64]], "batchesDone": 0}])",
                       "a batch holds a short address out of range or twice"},
        DamagedRunFile{"MoreDoneThanHeld",
                       R"([{"bridge": "SIM00001", "chip": "0x20", "batches": [[0], [1]], "batchesDone": 3}])",
                       "more batches done than it holds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NaturalOrder, NumbersCompareByValueAndLettersWithoutCase) {
  // A run of digits counts as one number: 2 comes before 10 and 007 is 7, so before 8, where plain
  // text order would have "corridor 10" before "corridor 2". In "stair 9, exit" the 9 decides
  // before the rest is looked at. A text that is the beginning of another comes first, and so does
  // the empty one.
  const std::pair<const char*, const char*> before[] = {
      {"corridor 2", "corridor 10"}, {"Corridor 2", "corridor 3"}, {"stair 9, exit", "stair 10"},
      {"a", "b"},                    {"a", "a1"},                  {"exit 007", "exit 8"},
      {"2", "10"},                   {"", "a"},
  };
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(NaturalLess(a, b)) << a << " < " << b;
    // Checked both ways round, and with equal texts below, because sorting needs a strict order:
    // two labels must not each come before the other, nor one before itself.
    EXPECT_FALSE(NaturalLess(b, a)) << b << " < " << a;
  }
  EXPECT_FALSE(NaturalLess("hall 5", "hall 5"));
}

// The poll interval follows the virtual installation's time scale, unless given.
TEST(PollInterval, FollowsTheTimeScaleUnlessGiven) {
  struct Case {
    std::optional<double> seconds;
    const char* scale;
    unsigned milliseconds;
  };
  // Without a scale the interval is 120,000 ms, and a scale divides it: 60 gives 2,000 and 3600
  // gives 33, the fraction dropped. At 1e9 it would be 0, so it is held at 1 ms to keep a pause
  // between polls. An empty text, "fast" and 0.5, which is below 1, count as no scale. Seconds
  // given are not scaled: 2.5 stays 2,500 ms even with 3600.
  for (const Case& c : {Case{std::nullopt, nullptr, 120'000}, Case{std::nullopt, "", 120'000},
                        Case{std::nullopt, "60", 2'000}, Case{std::nullopt, "3600", 33},
                        Case{std::nullopt, "1e9", 1}, Case{std::nullopt, "fast", 120'000},
                        Case{std::nullopt, "0.5", 120'000}, Case{2.5, "3600", 2'500}}) {
    EXPECT_EQ(PollMilliseconds(c.seconds, GearTimeScale(c.scale)), c.milliseconds) << (c.scale ? c.scale : "(unset)");
  }
}

}  // namespace
}  // namespace quendal::cli
