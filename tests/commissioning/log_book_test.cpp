// The emergency log book: records read back as written, with nothing
// guessed for what was not known; a write cut off by a power cut named and
// moved aside without losing a whole record; a book changed by hand found
// at the record where its chain breaks; appends from two threads at once
// kept in one chain. And the SHA-256 under it, pinned by FIPS 180-4's
// vectors.
#include <gtest/gtest.h>

#include <ostream>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "emergency_frames.h"
#include "log_book.h"
#include "sha256.h"

namespace quendal::testing {
namespace {

// ---- SHA-256 ----

struct HashCase {
  const char* name;
  std::string message;
  const char* digest;
};
// Test names, not bytes, in the lists of tests.
void PrintTo(const HashCase& one, std::ostream* out) { *out << one.name; }

class Sha256Vectors : public ::testing::TestWithParam<HashCase> {};

// Whole, and fed in uneven pieces (so a piece crossing a block's end is
// covered too).
TEST_P(Sha256Vectors, GiveTheStandardsDigest) {
  EXPECT_EQ(Sha256Hex(GetParam().message), GetParam().digest);
  Sha256 pieces;
  std::string_view rest = GetParam().message;
  for (std::size_t size = 1; !rest.empty(); size = size * 3 + 1) {
    const std::size_t take = std::min(size, rest.size());
    pieces.Add(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  EXPECT_EQ(HexOf(pieces.Finish()), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        HashCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        HashCase{"Long896Bits",
                 "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnop"
                 "qrstnopqrstu",
                 "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Around the padding's limits: the length fits the last block or not.
        HashCase{"Bytes55", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        HashCase{"Bytes56", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        HashCase{"Bytes63", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        HashCase{"Bytes64", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        HashCase{"Bytes65", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        HashCase{"Bytes119", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        HashCase{"MillionA", std::string(1000000, 'a'),
                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the book ----

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Spill(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

LogRecord TestRecord(LogKind kind, const std::string& time, std::uint8_t address, LogOutcome outcome) {
  LogRecord record;
  record.time = time;
  record.who = "A. Smith";
  record.kind = kind;
  record.bridge = "SIMEM001";
  record.chip = 0x20;
  record.shortAddress = address;
  record.outcome = outcome;
  return record;
}

class LogBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("quendal-logbook-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    book_ = LogBookPathFor(folder_ / "floor.json");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A book of `count` plain function tests, one a day from 2026-01-01.
  void Fill(unsigned count) {
    std::vector<LogRecord> records;
    for (unsigned i = 0; i < count; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2026-01-%02uT09:00:00Z", i % 28 + 1);
      records.push_back(TestRecord(LogKind::kFunctionTest, time, static_cast<std::uint8_t>(i % 64), LogOutcome::kPassed));
    }
    const LogBookAppend appended = AppendLogRecords(book_, "floor.json", records);
    ASSERT_EQ(appended.error, "");
    ASSERT_EQ(appended.sequences.size(), count);
  }

  std::filesystem::path folder_;
  std::filesystem::path book_;
};

TEST_F(LogBookTest, PathsSitBesideTheInstallationFile) {
  EXPECT_EQ(book_, folder_ / "floor.logbook");
  EXPECT_EQ(LogBookCutPathFor(book_), folder_ / "floor.logbook.cut");
}

// Every field comes back as written; what was not known stays absent (no
// 0 or "" put in), and failures read as none stay apart from not read.
TEST_F(LogBookTest, RecordsReadBackAsWrittenWithUnknownFieldsAbsent) {
  LogRecord full = TestRecord(LogKind::kDurationTest, "2026-10-02T09:30:00Z", 5, LogOutcome::kFailed);
  full.label = "stair 2, \"exit\" <north>";
  full.identity = "GTIN 4012345000017, number 0x0000000000000401";
  full.why = "battery ran out";
  full.batteryMinutes = 0;  // a real 0 stays a 0
  full.ratedMinutes = 180;
  full.batteryCharge = 254;
  full.failures = FailureWords(kFailureBatteryDuration | kFailureDurationTestFailed);
  full.action = "battery replaced, retest booked";
  full.note = "Zweiter Stock, Tür — ok";
  LogRecord bare = TestRecord(LogKind::kStatus, "2026-10-02T09:31:00Z", 6, LogOutcome::kNotRead);
  bare.failures = std::vector<std::string>{};  // read: no failure
  LogRecord installationWide;
  installationWide.time = "2026-10-02T10:00:00Z";
  installationWide.who = "quendal-cli";
  installationWide.kind = LogKind::kNote;
  installationWide.note = "monthly round";

  const LogBookAppend appended = AppendLogRecords(book_, "floor.json", std::vector{full, bare, installationWide});
  ASSERT_EQ(appended.error, "");
  EXPECT_EQ(appended.sequences, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(appended.movedAside, "");

  const LogBookRead read = ReadLogBook(book_);
  ASSERT_EQ(read.error, "");
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->installation, "floor.json");
  ASSERT_EQ(read.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    LogRecord expected = std::vector{full, bare, installationWide}[i];
    expected.sequence = i + 1;
    expected.previous = read.records[i].previous;
    EXPECT_EQ(read.records[i], expected) << "record " << i + 1;
  }
  const std::vector<std::string> lines = LinesOf(Slurp(book_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(R"({"format":"quendal-logbook","version":1,"installation":"floor.json",)", 0), 0u);
  EXPECT_NE(lines[1].find(R"("chip":"0x20")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("batteryMinutes":0)"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("failures":[])"), std::string::npos);
  for (const char* absent : {"label", "identity", "batteryMinutes", "ratedMinutes", "batteryCharge", "action", "note", "why"}) {
    EXPECT_EQ(lines[2].find(std::string("\"") + absent + "\""), std::string::npos) << absent;
  }
  EXPECT_EQ(lines[3].find("\"bridge\""), std::string::npos);
  EXPECT_EQ(lines[3].find("\"failures\""), std::string::npos);
}

// "previous" is the hash of the line before as it stands, its '\n'
// included: what `sed -n Np | sha256sum` gives, so anyone can check it.
TEST_F(LogBookTest, EachRecordCarriesTheHashOfTheLineBeforeAndTheHeaderZeros) {
  Fill(3);
  const std::vector<std::string> lines = LinesOf(Slurp(book_));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(R"("previous":")" + std::string(64, '0') + "\""), std::string::npos);
  const LogBookRead read = ReadLogBook(book_);
  ASSERT_EQ(read.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read.records[i].previous, Sha256Hex(lines[i] + "\n"));
  const LogBookVerification verified = VerifyLogBook(book_);
  EXPECT_TRUE(verified.intact) << verified.finding;
  EXPECT_EQ(verified.records, 3u);
  EXPECT_EQ(verified.lastLineHash, Sha256Hex(lines[3] + "\n"));
  // A later append continues from where the book ends, and from its hash.
  ASSERT_EQ(AppendLogRecord(book_, "ignored.json", TestRecord(LogKind::kNote, "2026-02-01T08:00:00Z", 1, LogOutcome::kPassed)).sequences,
            std::vector<std::uint64_t>{4});
  const LogBookRead again = ReadLogBook(book_);
  ASSERT_EQ(again.records.size(), 4u);
  EXPECT_EQ(again.records[3].previous, verified.lastLineHash);
  EXPECT_EQ(again.header->installation, "floor.json");
}

// A record longer than one read of the tail is still hashed whole.
TEST_F(LogBookTest, ALongRecordIsChainedWhole) {
  Fill(2);
  LogRecord longNote = TestRecord(LogKind::kNote, "2026-02-01T08:00:00Z", 1, LogOutcome::kPassed);
  longNote.note = std::string(12000, 'n');
  ASSERT_EQ(AppendLogRecord(book_, "floor.json", longNote).error, "");
  ASSERT_EQ(AppendLogRecord(book_, "floor.json", TestRecord(LogKind::kNote, "2026-02-01T08:01:00Z", 1, LogOutcome::kPassed)).error, "");
  const LogBookVerification verified = VerifyLogBook(book_);
  EXPECT_TRUE(verified.intact) << verified.finding;
  EXPECT_EQ(verified.records, 4u);
}

struct RefusedCase {
  const char* name;
  void (*change)(LogRecord&);
  const char* error;
};
// Test names, not bytes, in the lists of tests.
void PrintTo(const RefusedCase& one, std::ostream* out) { *out << one.name; }

class RefusedRecord : public LogBookTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused batch writes nothing at all, not even the header: the good
// record before the bad one is not written either.
TEST_P(RefusedRecord, IsNamedAndNothingIsWritten) {
  LogRecord bad = TestRecord(LogKind::kFunctionTest, "2026-10-02T09:30:00Z", 5, LogOutcome::kPassed);
  GetParam().change(bad);
  const LogRecord good = TestRecord(LogKind::kFunctionTest, "2026-10-02T09:30:00Z", 4, LogOutcome::kPassed);
  const LogBookAppend appended = AppendLogRecords(book_, "floor.json", std::vector{good, bad});
  EXPECT_EQ(appended.error, book_.string() + ": cannot append record 2: " + GetParam().error);
  EXPECT_TRUE(appended.sequences.empty());
  EXPECT_FALSE(std::filesystem::exists(book_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRecord,
    ::testing::Values(
        RefusedCase{"LocalTime", [](LogRecord& r) { r.time = "2026-10-02 09:30"; },
                    "time \"2026-10-02 09:30\" is not UTC ISO 8601 (\"2026-10-02T09:30:00Z\")"},
        RefusedCase{"NoSuchDay", [](LogRecord& r) { r.time = "2026-02-29T09:30:00Z"; },
                    "time \"2026-02-29T09:30:00Z\" is not UTC ISO 8601 (\"2026-10-02T09:30:00Z\")"},
        RefusedCase{"NoOperator", [](LogRecord& r) { r.who.clear(); }, "no operator (who) given"},
        RefusedCase{"ChipBeyond7Bits", [](LogRecord& r) { r.chip = 0x80; }, "chip 0x80 is beyond 0x7F"},
        RefusedCase{"ShortAddressBeyond63", [](LogRecord& r) { r.shortAddress = 64; }, "short address 64 is beyond 63"},
        RefusedCase{"ChargeMask", [](LogRecord& r) { r.batteryCharge = 255; },
                    "battery charge 255 is beyond 254 (255 means not known)"},
        RefusedCase{"BridgeWithoutChip", [](LogRecord& r) { r.chip.reset(); }, "a line needs both its bridge and its chip"},
        RefusedCase{"LabelNotUtf8", [](LogRecord& r) { r.label = "caf\xE9"; }, "the label is not UTF-8 text"},
        RefusedCase{"NoteTooLong", [](LogRecord& r) { r.note = std::string(kMaxLogRecordBytes, 'x'); },
                    "longer than 16384 bytes (shorten the note)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::string tail;  // put after a book of 3 records
};
// Test names, not bytes, in the lists of tests.
void PrintTo(const CutCase& one, std::ostream* out) { *out << one.name; }

class CutBook : public LogBookTest, public ::testing::WithParamInterface<CutCase> {};

// A power cut mid-write leaves a last line without its '\n', or bytes that
// are no record (zeros from the file system). Reading names it; the next
// append keeps every whole record, moves the cut bytes into the .cut file
// (appended there, never lost), and the chain is whole again.
TEST_P(CutBook, IsNamedThenMovedAsideByTheNextAppend) {
  Fill(3);
  const std::string whole = Slurp(book_);
  const std::string& tail = GetParam().tail;
  Spill(book_, whole + tail);
  Spill(LogBookCutPathFor(book_), "earlier\n");
  const std::string cut = "the last record (line 5) was cut off mid-write: ";

  const LogBookRead read = ReadLogBook(book_);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.records.size(), 3u);
  EXPECT_EQ(read.cut, cut + std::to_string(tail.size()) + " bytes kept aside");
  const LogBookVerification before = VerifyLogBook(book_);
  EXPECT_TRUE(before.intact) << before.finding;
  EXPECT_EQ(before.cut, read.cut);

  const LogBookAppend appended =
      AppendLogRecord(book_, "floor.json", TestRecord(LogKind::kFunctionTest, "2026-02-01T09:00:00Z", 9, LogOutcome::kPassed));
  ASSERT_EQ(appended.error, "");
  EXPECT_EQ(appended.sequences, std::vector<std::uint64_t>{4});
  EXPECT_EQ(appended.movedAside,
            cut + "its " + std::to_string(tail.size()) + " bytes were moved to " + LogBookCutPathFor(book_).string());
  EXPECT_EQ(Slurp(LogBookCutPathFor(book_)), "earlier\n" + tail + (tail.back() == '\n' ? "" : "\n"));
  const std::string after = Slurp(book_);
  EXPECT_EQ(after.substr(0, whole.size()), whole);
  const LogBookRead reread = ReadLogBook(book_);
  EXPECT_EQ(reread.cut, "");
  EXPECT_EQ(reread.records.size(), 4u);
  const LogBookVerification verified = VerifyLogBook(book_);
  EXPECT_TRUE(verified.intact) << verified.finding;
  EXPECT_EQ(verified.records, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutBook,
    ::testing::Values(CutCase{"HalfALine", R"({"seq":4,"time":"2026-01-04T09:00:00Z","who":"A. Sm)"},
                      CutCase{"ZerosWithoutNewline", std::string(97, '\0')},
                      CutCase{"LineThatDoesNotParse", "{\"seq\":4,\"ti\n"},
                      CutCase{"BiggerThanOneTailRead", std::string(10000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut in the first write of a book leaves no header: the next append
// moves it aside and starts the book anew.
TEST_F(LogBookTest, CutHeaderIsMovedAsideAndTheBookStartsAnew) {
  Spill(book_, R"({"format":"quendal-log)");
  const LogBookRead read = ReadLogBook(book_);
  EXPECT_EQ(read.error, "");
  EXPECT_FALSE(read.header);
  EXPECT_EQ(read.cut, "the header (line 1) was cut off mid-write: 22 bytes kept aside");
  const LogBookAppend appended =
      AppendLogRecord(book_, "floor.json", TestRecord(LogKind::kFunctionTest, "2026-02-01T09:00:00Z", 9, LogOutcome::kPassed));
  ASSERT_EQ(appended.error, "");
  EXPECT_EQ(appended.sequences, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(VerifyLogBook(book_).intact);
  EXPECT_EQ(Slurp(LogBookCutPathFor(book_)), "{\"format\":\"quendal-log\n");
}

struct TamperCase {
  const char* name;
  void (*change)(std::vector<std::string>&);  // lines of a book of 8 records (lines 1 to 9)
  std::uint64_t record;
  std::uint64_t line;
  const char* finding;
};
// Test names, not bytes, in the lists of tests.
void PrintTo(const TamperCase& one, std::ostream* out) { *out << one.name; }

class TamperedBook : public LogBookTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedBook, IsFoundWhereTheChainBreaks) {
  Fill(8);
  std::vector<std::string> lines = LinesOf(Slurp(book_));
  GetParam().change(lines);
  Spill(book_, JoinLines(lines));
  const LogBookVerification verified = VerifyLogBook(book_);
  EXPECT_FALSE(verified.intact);
  EXPECT_EQ(verified.error, "");
  EXPECT_EQ(verified.brokenRecord, GetParam().record);
  EXPECT_EQ(verified.brokenLine, GetParam().line);
  EXPECT_EQ(verified.finding, GetParam().finding);
}

void Replace(std::string& line, const std::string& from, const std::string& to) {
  const std::size_t at = line.find(from);
  ASSERT_NE(at, std::string::npos) << line;
  line.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedBook,
    ::testing::Values(
        // Record 4 (line 5) turned from passed to failed: record 5 no longer follows it.
        TamperCase{"OneFieldEdited", [](std::vector<std::string>& l) { Replace(l[4], "\"passed\"", "\"failed\""); }, 5, 6,
                   "record 4 (line 5) was changed or removed: the previous hash of record 5 (line 6) does not match line 5"},
        TamperCase{"OneLineDeleted", [](std::vector<std::string>& l) { l.erase(l.begin() + 4); }, 4, 5,
                   "record 4 (line 5) was removed or moved: line 5 holds record 5"},
        TamperCase{"TwoLinesSwapped", [](std::vector<std::string>& l) { std::swap(l[3], l[4]); }, 3, 4,
                   "record 3 (line 4) was removed or moved: line 4 holds record 4"},
        TamperCase{"LineCopied", [](std::vector<std::string>& l) { l.insert(l.begin() + 6, l[2]); }, 6, 7,
                   "line 7 holds record 2 where record 6 belongs: a record was copied or moved"},
        // Removed, and the later records renumbered by hand: the hash still tells.
        TamperCase{"DeletedAndRenumbered",
                   [](std::vector<std::string>& l) {
                     l.erase(l.begin() + 4);
                     for (std::size_t i = 4; i < l.size(); ++i) {
                       Replace(l[i], "\"seq\":" + std::to_string(i + 1), "\"seq\":" + std::to_string(i));
                     }
                   },
                   4, 5, "record 3 (line 4) was changed or removed: the previous hash of record 4 (line 5) does not match line 4"},
        TamperCase{"HeaderEdited", [](std::vector<std::string>& l) { Replace(l[0], "floor.json", "other.json"); }, 1, 2,
                   "the header (line 1) was changed or removed: the previous hash of record 1 (line 2) does not match line 1"},
        TamperCase{"MiddleLineGarbled", [](std::vector<std::string>& l) { l[3] = "{\"seq\":3,"; }, 3, 4,
                   "line 4 is not a log record: not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// A garbled line in the middle is no cut: reading stops there and says so.
TEST_F(LogBookTest, ReadNamesAGarbledMiddleLine) {
  Fill(4);
  std::vector<std::string> lines = LinesOf(Slurp(book_));
  Replace(lines[2], "\"passed\"", "\"fine\"");
  Spill(book_, JoinLines(lines));
  const LogBookRead read = ReadLogBook(book_);
  EXPECT_EQ(read.error, book_.string() + ": line 3: not a log record: \"outcome\": \"fine\" is no outcome");
  EXPECT_EQ(read.records.size(), 1u);
}

// A file that is no book of this version is left alone, whole.
TEST_F(LogBookTest, AppendLeavesAnotherFileOrVersionAlone) {
  const LogRecord record = TestRecord(LogKind::kFunctionTest, "2026-02-01T09:00:00Z", 9, LogOutcome::kPassed);
  for (const std::string& text : {std::string(R"({"format":"quendal-logbook","version":2,"previous":")") +
                                      std::string(64, '0') + "\"}\n",
                                  std::string("name,serial\nlamp,1\n")}) {
    Spill(book_, text);
    const LogBookAppend appended = AppendLogRecord(book_, "floor.json", record);
    EXPECT_NE(appended.error.find(": cannot append: line 1 is not a log book header"), std::string::npos) << appended.error;
    EXPECT_EQ(Slurp(book_), text);
  }
  EXPECT_FALSE(std::filesystem::exists(LogBookCutPathFor(book_)));
  EXPECT_NE(ReadLogBook(book_).error, "");
}

TEST_F(LogBookTest, FailuresToOpenAreSaidInWords) {
  const std::filesystem::path nowhere = folder_ / "no such folder" / "floor.logbook";
  const LogBookAppend appended =
      AppendLogRecord(nowhere, "floor.json", TestRecord(LogKind::kFunctionTest, "2026-02-01T09:00:00Z", 9, LogOutcome::kPassed));
  EXPECT_EQ(appended.error.rfind(nowhere.string() + ": cannot append: ", 0), 0u) << appended.error;
  EXPECT_GT(appended.error.size(), (nowhere.string() + ": cannot append: ").size());
  EXPECT_EQ(ReadLogBook(nowhere).error.rfind(nowhere.string() + ": cannot open: ", 0), 0u);
  EXPECT_EQ(VerifyLogBook(nowhere).error.rfind(nowhere.string() + ": cannot open: ", 0), 0u);
  EXPECT_FALSE(VerifyLogBook(nowhere).intact);
}

// Two programs (here: threads, each with its own file) appending at once
// take turns: one chain, every number once.
TEST_F(LogBookTest, AppendsAtOnceStayInOneChain) {
  constexpr unsigned kEach = 40;
  const auto append = [&](std::uint8_t address) {
    for (unsigned i = 0; i < kEach; ++i) {
      const LogBookAppend appended = AppendLogRecord(
          book_, "floor.json", TestRecord(LogKind::kFunctionTest, "2026-02-01T09:00:00Z", address, LogOutcome::kPassed));
      EXPECT_EQ(appended.error, "");
    }
  };
  std::thread first(append, 1), second(append, 2);
  first.join();
  second.join();
  const LogBookVerification verified = VerifyLogBook(book_);
  EXPECT_TRUE(verified.intact) << verified.finding;
  EXPECT_EQ(verified.records, 2 * kEach);
}

struct TimeCase {
  const char* text;
  bool valid;
};

TEST(LogTimeTest, OnlyUtcIso8601WithSecondsOfRealDays) {
  for (const TimeCase& one : {TimeCase{"2026-10-02T09:30:00Z", true}, TimeCase{"2028-02-29T23:59:59Z", true},
                              TimeCase{"2026-02-29T09:30:00Z", false}, TimeCase{"2026-10-02T24:00:00Z", false},
                              TimeCase{"2026-10-02T09:30:00+01:00", false}, TimeCase{"2026-10-02T09:30Z", false},
                              TimeCase{"2026-13-02T09:30:00Z", false}, TimeCase{"2026-10-02t09:30:00z", false}}) {
    EXPECT_EQ(IsLogTime(one.text), one.valid) << one.text;
  }
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 10 / 2} + std::chrono::hours{9} +
                    std::chrono::minutes{30} + std::chrono::milliseconds{999};
  EXPECT_EQ(LogTime(when), "2026-10-02T09:30:00Z");
}

TEST(FailureWordsTest, NameEveryBitLowestFirst) {
  EXPECT_TRUE(FailureWords(0).empty());
  EXPECT_EQ(FailureWords(0xFF),
            (std::vector<std::string>{"circuit failure", "battery duration failure", "battery failure",
                                      "emergency lamp failure", "function test not done in time",
                                      "duration test not done in time", "function test failed", "duration test failed"}));
  EXPECT_EQ(FailureWords(0x0A), (std::vector<std::string>{"battery duration failure", "emergency lamp failure"}));
}

}  // namespace
}  // namespace quendal::testing
