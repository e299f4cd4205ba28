// The emergency log book: JSON Lines, chained by SHA-256, appended under a
// lock from the tail alone (see log_book.h for the file's form).
#include "log_book.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "emergency.h"
#include "emergency_frames.h"
#include "sha256.h"
#include "utf8.h"

namespace quendal {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The tail of the book is read in pieces of this size first, doubled until
// it holds the lines an append needs.
constexpr std::size_t kTailChunkBytes = 4096;
// Writes and reads go to the disk in pieces of at most this size (a DWORD's
// worth on Windows).
constexpr std::size_t kMaxChunk = 1 << 30;
#ifndef _WIN32
constexpr mode_t kNewFileMode = 0666;  // as the user's umask allows
#else
// Appends take turns through a lock on one byte far beyond any book's end:
// a lock on the data itself would stop readers on Windows.
constexpr ULONGLONG kLockOffset = 1ULL << 62;
#endif
// Highest chip number a record may name. RecordRefused holds an append to it and ChipFromText
// holds a read to it, so both sides must change together.
constexpr std::uint8_t kMaxChip = 0x7F;
constexpr std::uint8_t kMaxShortAddress = 63;
constexpr std::uint8_t kMaxBatteryCharge = kBatteryFullyCharged;
const std::string kZeroHash(kSha256HexDigits, '0');

// A time "2026-10-02T09:30:00Z": the places of its parts.
constexpr std::size_t kLogTimeLength = 20;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int kHoursPerDay = 24;

// Indexed by the numeric value of LogKind, so the order must follow the enumerators. These words
// are what is stored in the book: ParseLine refuses any other, so rewording one makes lines
// already written unreadable.
constexpr std::array<std::string_view, 7> kKindNames = {"function test", "duration test", "status", "stop test",
                                                        "schedule",      "action",        "note"};
// Indexed by LogOutcome in the same way, and just as fixed once books hold these words.
constexpr std::array<std::string_view, 7> kOutcomeNames = {
    "passed", "failed", "not started", "never finished", "cut short by mains failure", "stopped", "not read"};

// The path as UTF-8 for messages. The conversion can throw, and the fallback words keep a report
// of one error from being lost to another.
std::string PathText(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return "the log book";
  }
}

// Reads `count` decimal digits from place `from`. The caller must have made sure that the text is
// long enough, as IsLogTime does by checking the length first. On false, `value` holds only a
// part: "3x" leaves 3.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Two upper-case hex digits at least, so chip 10 becomes "0x0A"; even 255 needs only four
// characters and the closing zero.
std::string ChipText(std::uint8_t chip) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", chip);
  return text;
}

// The reverse of ChipText, a little wider: either case is taken, but the length must be exactly
// four. "0x7f" gives 7 * 16 + 15 = 127, the highest allowed; "0x80" gives 128 and is refused.
std::optional<std::uint8_t> ChipFromText(const std::string& text) {
  if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 2; i < 4; ++i) {
    const char c = text[i];
    // 16 is no hex digit's value, so it marks any other character for the test below.
    const unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                           : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                           : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                  : 16u;
    if (digit > 15) return std::nullopt;
    value = value * 16 + digit;
  }
  if (value > kMaxChip) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Only lower case passes: VerifyLogBook compares hashes as text, so a hash may have one spelling
// only.
bool IsHash(const std::string& text) {
  return text.size() == kSha256HexDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The hash a record carries of the line before: the line and its '\n'.
std::string LineHash(std::string_view line) {
  // Callers pass the line without its '\n', which is added here; passing it along as well would
  // hash it twice and break the chain.
  Sha256 hash;
  hash.Add(line);
  hash.Add("\n");
  return HexOf(hash.Finish());
}

// ---- records as JSON ----

OrderedJson HeaderJson(const std::string& installation) {
  // The ordered JSON type keeps the fields in the order they are set, so the header starts with
  // "format", the field by which ParseLine tells a header from a record.
  OrderedJson header = OrderedJson::object();
  header["format"] = kLogBookFormat;
  header["version"] = kLogBookVersion;
  header["installation"] = installation;
  header["previous"] = kZeroHash;
  return header;
}

// Turns a record into its one line, without the '\n'. dump() without an indent writes no line
// breaks and escapes those inside text, so a note of several lines still takes one line of the
// book. It throws on text that is not UTF-8, which is why RecordRefused has to pass a record
// first.
std::string RecordLine(const LogRecord& record) {
  OrderedJson line = OrderedJson::object();
  line["seq"] = record.sequence;
  line["time"] = record.time;
  line["who"] = record.who;
  line["kind"] = LogKindName(record.kind);
  // Fields that are not set are left out, not written as null: ParseLine would refuse a null in a
  // field it knows.
  if (record.bridge) line["bridge"] = *record.bridge;
  if (record.chip) line["chip"] = ChipText(*record.chip);
  if (record.shortAddress) line["shortAddress"] = *record.shortAddress;
  if (record.label) line["label"] = *record.label;
  if (record.identity) line["identity"] = *record.identity;
  if (record.outcome) line["outcome"] = LogOutcomeName(*record.outcome);
  if (record.why) line["why"] = *record.why;
  if (record.batteryMinutes) line["batteryMinutes"] = *record.batteryMinutes;
  if (record.ratedMinutes) line["ratedMinutes"] = *record.ratedMinutes;
  if (record.batteryCharge) line["batteryCharge"] = *record.batteryCharge;
  if (record.failures) line["failures"] = *record.failures;
  if (record.action) line["action"] = *record.action;
  if (record.note) line["note"] = *record.note;
  line["previous"] = record.previous;
  return line.dump();
}

// What a line is, once parsed.
struct ParsedLine {
  // True: headerFields and headerPrevious are filled. False with an empty error: record is. A line
  // that was never parsed also looks like this, so the callers check that it was whole first.
  bool header = false;
  LogBookHeader headerFields;
  std::string headerPrevious;
  LogRecord record;
  std::string error;  // why it is neither a header nor a record
};

// A line's fields as nlohmann's SAX parser hands them over: no document is
// built, which makes reading a book of years several times quicker. Only
// the top level is kept; a value nested deeper than a list of text is
// "other".
class LineFields {
 public:
  // A record has at most 18 fields as RecordLine writes it, so the list of fields seldom has to
  // grow.
  static constexpr std::size_t kUsualFields = 20;
  enum class Type { kString, kUnsigned, kStrings, kOther };
  // The type tells which member counts: text for kString, number for kUnsigned, strings for
  // kStrings, none for kOther.
  struct Value {
    Type type = Type::kOther;
    std::string text;
    std::uint64_t number = 0;
    std::vector<std::string> strings;
  };

  LineFields() { fields_.reserve(kUsualFields); }
  // A field given twice counts as no object, since it would be unclear which value holds;
  // ParseLine asks Duplicate() to word the error.
  bool IsObject() const { return object_ && !duplicate_.has_value(); }
  const std::optional<std::string>& Duplicate() const { return duplicate_; }
  // A plain search through the fields, quick enough for so few. The pointer holds only until the
  // next field is pushed, so it is for use after parsing.
  Value* Find(std::string_view key) {
    for (auto& [name, value] : fields_) {
      if (name == key) return &value;
    }
    return nullptr;
  }
  bool Has(std::string_view key) { return Find(key) != nullptr; }

  // The parser's events.
  bool null() { return Scalar(Value{}); }
  // Values that no field of the book uses are kept as kOther, so that a known field with such a
  // value is refused rather than taken as absent.
  bool boolean(bool) { return Scalar(Value{}); }
  // The parser sends only negative whole numbers here; zero and above go to number_unsigned. A
  // whole number too great for 64 bits arrives as a float, so it is refused too.
  bool number_integer(Json::number_integer_t) { return Scalar(Value{}); }
  bool number_unsigned(Json::number_unsigned_t number) {
    Value value;
    value.type = Type::kUnsigned;
    value.number = number;
    return Scalar(std::move(value));
  }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(Value{}); }
  bool string(std::string& text) {
    // Directly inside a top-level list: the text joins the list that start_array pushed last. Text
    // anywhere else goes through Scalar.
    if (depth_ == 2 && list_) {
      fields_.back().second.strings.push_back(std::move(text));
      return true;
    }
    Value value;
    value.type = Type::kString;
    value.text = std::move(text);
    return Scalar(std::move(value));
  }
  bool binary(Json::binary_t&) { return Scalar(Value{}); }
  bool key(std::string& name) {
    // Names inside nested objects are dropped, since only top-level fields are kept.
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) {
    // Only an object at the very top makes the line an object; one further in makes the field that
    // holds it kOther.
    if (depth_ == 0) object_ = true;
    else Nested(Type::kOther);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    // A list that is a field's value starts as a list of text and stays one until something else
    // turns up inside. With ["a", ["b"]] the "a" is collected, then the inner list calls Spoil and
    // the whole field becomes kOther. A list at the very top sets nothing, so IsObject stays
    // false.
    if (depth_ == 1 && object_) {
      Value value;
      value.type = Type::kStrings;
      Push(std::move(value));
      list_ = true;
    } else if (depth_ > 0) {
      Nested(Type::kOther);
    }
    ++depth_;
    return true;
  }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  // Returning false ends the parse, and sax_parse then returns false to ParseLine.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // At depth 1 the value is a field of its own. Deeper down it sits inside a field's value, so a
  // number in "failures" makes that list kOther.
  bool Scalar(Value value) {
    if (depth_ == 1 && object_) Push(std::move(value));
    else if (depth_ > 1) Spoil();
    return true;
  }
  void Nested(Type type) {
    if (depth_ == 1 && object_) {
      Value value;
      value.type = type;
      Push(std::move(value));
    } else {
      Spoil();
    }
  }
  // Something inside the value being read makes it no list of text.
  void Spoil() {
    // The last field pushed is the one whose value is being read, because nothing is pushed from
    // deeper than the top level.
    if (object_ && !fields_.empty()) fields_.back().second.type = Type::kOther;
  }
  void Push(Value value) {
    // Has must run before the key is moved into the list. Only the first doubled name is kept, for
    // the error.
    if (!duplicate_ && Has(key_)) duplicate_ = key_;
    fields_.emplace_back(std::move(key_), std::move(value));
    key_.clear();
  }
  bool End() {
    --depth_;
    // Back at the top level the list is over; text that follows is a field again.
    if (depth_ <= 1) list_ = false;
    return true;
  }

  // In the order of the line. A doubled name is stored twice, but IsObject then keeps the line
  // from being used.
  std::vector<std::pair<std::string, Value>> fields_;
  std::string key_;
  // 0 outside, 1 among the top-level fields, 2 directly inside a field's list or object.
  int depth_ = 0;
  bool object_ = false;
  bool list_ = false;
  std::optional<std::string> duplicate_;
};

// Takes the text field `key` into `out`; false (with `error`) when it is
// there but not text.
bool TakeString(LineFields& fields, const char* key, std::optional<std::string>& out, std::string& error) {
  // A missing field counts as success and leaves `out` unset, so the caller has to check the
  // fields it cannot do without. The text is moved out: a field can be taken only once.
  LineFields::Value* value = fields.Find(key);
  if (!value) return true;
  if (value->type != LineFields::Type::kString) {
    error = std::string("\"") + key + "\" is not text";
    return false;
  }
  out = std::move(value->text);
  return true;
}

// Like TakeString, for whole numbers from 0 to `limit`. With a limit of 63, a "shortAddress" of 64
// gives the error "shortAddress": 64 is not a whole number from 0 to 63; for a value of another
// type the number is left out.
bool TakeUnsigned(LineFields& fields, const char* key, std::uint64_t limit, std::optional<std::uint64_t>& out,
                  std::string& error) {
  const LineFields::Value* value = fields.Find(key);
  if (!value) return true;
  if (value->type != LineFields::Type::kUnsigned || value->number > limit) {
    error = std::string("\"") + key + "\"" +
            (value->type == LineFields::Type::kUnsigned ? ": " + std::to_string(value->number) : std::string()) +
            " is not a whole number from 0 to " + std::to_string(limit);
    return false;
  }
  out = value->number;
  return true;
}

// Reads one line without its '\n' as a header if it has a "format" field, otherwise as a record.
// The outcome is in `error`: when it is not empty, nothing else in the result is to be used.
// Fields with unknown names are passed over. Touches no shared state, so ParseLines may run it on
// several threads.
ParsedLine ParseLine(std::string_view text) {
  ParsedLine parsed;
  LineFields fields;
  // The parser wants the whole text to be one JSON value, so anything left over after the object
  // fails as well.
  if (!Json::sax_parse(text.begin(), text.end(), &fields) || !fields.IsObject()) {
    parsed.error = fields.Duplicate() ? "\"" + *fields.Duplicate() + "\" given twice" : "not a JSON object";
    return parsed;
  }
  std::string& error = parsed.error;
  if (fields.Has("format")) {
    std::optional<std::string> format, installation, previous;
    std::optional<std::uint64_t> version;
    if (!TakeString(fields, "format", format, error) || format != kLogBookFormat) {
      error = "\"format\" is not \"" + std::string(kLogBookFormat) + "\"";
      return parsed;
    }
    if (!TakeUnsigned(fields, "version", UINT64_MAX, version, error) || !version) {
      error = "the header has no version";
      return parsed;
    }
    // Checked before the other header fields, so a book of another version is reported as that and
    // not as a faulty header.
    if (*version != kLogBookVersion) {
      error = "version " + std::to_string(*version) + " of the log book: this program reads version " +
              std::to_string(kLogBookVersion);
      return parsed;
    }
    if (!TakeString(fields, "installation", installation, error) || !TakeString(fields, "previous", previous, error)) {
      return parsed;
    }
    if (!previous || !IsHash(*previous)) {
      error = "the header's \"previous\" is not a SHA-256 in hex";
      return parsed;
    }
    parsed.header = true;
    parsed.headerFields.version = kLogBookVersion;
    // A header without an installation name is still accepted, with an empty name.
    parsed.headerFields.installation = installation.value_or("");
    parsed.headerPrevious = *previous;
    return parsed;
  }

  LogRecord& record = parsed.record;
  // Fields that need a check or a conversion go through locals first; those that are free text go
  // straight into the record.
  std::optional<std::uint64_t> sequence, shortAddress, batteryMinutes, ratedMinutes, batteryCharge;
  std::optional<std::string> time, who, kind, chipText, outcome, previous;
  // The first field that is refused stops the row, and its error is the one reported.
  if (!TakeUnsigned(fields, "seq", UINT64_MAX, sequence, error) || !TakeString(fields, "time", time, error) ||
      !TakeString(fields, "who", who, error) || !TakeString(fields, "kind", kind, error) ||
      !TakeString(fields, "bridge", record.bridge, error) || !TakeString(fields, "chip", chipText, error) ||
      !TakeUnsigned(fields, "shortAddress", kMaxShortAddress, shortAddress, error) ||
      !TakeString(fields, "label", record.label, error) || !TakeString(fields, "identity", record.identity, error) ||
      !TakeString(fields, "outcome", outcome, error) || !TakeString(fields, "why", record.why, error) ||
      !TakeUnsigned(fields, "batteryMinutes", UINT32_MAX, batteryMinutes, error) ||
      !TakeUnsigned(fields, "ratedMinutes", UINT32_MAX, ratedMinutes, error) ||
      !TakeUnsigned(fields, "batteryCharge", kMaxBatteryCharge, batteryCharge, error) ||
      !TakeString(fields, "action", record.action, error) || !TakeString(fields, "note", record.note, error) ||
      !TakeString(fields, "previous", previous, error)) {
    return parsed;
  }
  // A value of the wrong type has been refused above, so an unset field here is a missing one.
  // "seq", "time", "who", "kind" and "previous" are required; "outcome" and "chip" are checked
  // only when given.
  if (!sequence) error = "no \"seq\"";
  else if (!time || !IsLogTime(*time)) error = "\"time\" is not UTC ISO 8601 (\"2026-10-02T09:30:00Z\")";
  else if (!who || who->empty()) error = "no \"who\"";
  else if (!kind || !LogKindFromName(*kind)) error = "\"kind\": " + (kind ? "\"" + *kind + "\" is no kind" : "none");
  else if (outcome && !LogOutcomeFromName(*outcome)) error = "\"outcome\": \"" + *outcome + "\" is no outcome";
  else if (chipText && !ChipFromText(*chipText)) error = "\"chip\": \"" + *chipText + "\" is not 0x00 to 0x7F";
  else if (!previous || !IsHash(*previous)) error = "\"previous\" is not a SHA-256 in hex";
  if (!error.empty()) return parsed;
  // An empty list is kept as an empty list, which differs from no "failures" at all; RecordLine
  // writes the two apart as well.
  if (LineFields::Value* failures = fields.Find("failures")) {
    if (failures->type != LineFields::Type::kStrings) {
      error = "\"failures\" is not a list of text";
      return parsed;
    }
    record.failures = std::move(failures->strings);
  }
  record.sequence = *sequence;
  record.time = std::move(*time);
  record.who = std::move(*who);
  record.kind = *LogKindFromName(*kind);
  if (chipText) record.chip = ChipFromText(*chipText);
  // The narrowing casts lose nothing: TakeUnsigned has already held each number to its limit.
  if (shortAddress) record.shortAddress = static_cast<std::uint8_t>(*shortAddress);
  if (outcome) record.outcome = LogOutcomeFromName(*outcome);
  if (batteryMinutes) record.batteryMinutes = static_cast<unsigned>(*batteryMinutes);
  if (ratedMinutes) record.ratedMinutes = static_cast<unsigned>(*ratedMinutes);
  if (batteryCharge) record.batteryCharge = static_cast<std::uint8_t>(*batteryCharge);
  record.previous = std::move(*previous);
  return parsed;
}

// Why `record` cannot be written, or "".
std::string RecordRefused(const LogRecord& record) {
  // Checks what ParseLine demands of a line, so that no record is written that a later read would
  // refuse, and some things ParseLine lets pass, such as a bridge without its chip. The record's
  // sequence and previous are not looked at, since AppendLogRecords sets them.
  if (!IsLogTime(record.time)) return "time \"" + record.time + "\" is not UTC ISO 8601 (\"2026-10-02T09:30:00Z\")";
  if (record.who.empty()) return "no operator (who) given";
  // Either both are given or neither is. The check for a short address further down relies on
  // this: once there is a bridge, there is a chip too.
  if (record.bridge.has_value() != record.chip.has_value()) return "a line needs both its bridge and its chip";
  if (record.bridge && record.bridge->empty()) return "the bridge's serial is empty";
  if (record.chip && *record.chip > kMaxChip) return "chip " + ChipText(*record.chip) + " is beyond 0x7F";
  if (record.shortAddress && !record.bridge) return "a gear needs its line (bridge and chip)";
  if (record.shortAddress && *record.shortAddress > kMaxShortAddress) {
    return "short address " + std::to_string(*record.shortAddress) + " is beyond 63";
  }
  if (record.batteryCharge && *record.batteryCharge > kMaxBatteryCharge) {
    return "battery charge " + std::to_string(*record.batteryCharge) + " is beyond 254 (255 means not known)";
  }
  // Pointers, so that the texts are not copied just to be looked at; the names are for the
  // message.
  const std::array<std::pair<const char*, const std::optional<std::string>*>, 6> texts = {{
      {"bridge", &record.bridge},
      {"label", &record.label},
      {"identity", &record.identity},
      {"why", &record.why},
      {"action", &record.action},
      {"note", &record.note},
  }};
  // JSON text must be UTF-8, and RecordLine's dump() would throw on anything else.
  if (!IsUtf8(record.who)) return "the operator's name is not UTF-8 text";
  for (const auto& [name, text] : texts) {
    if (*text && !IsUtf8(**text)) return std::string("the ") + name + " is not UTF-8 text";
  }
  if (record.failures) {
    for (const std::string& failure : *record.failures) {
      if (failure.empty() || !IsUtf8(failure)) return "a failure is empty or not UTF-8 text";
    }
  }
  return {};
}

// ---- the file ----

#ifdef _WIN32
std::string SystemError(DWORD error) {
  // FormatMessageA allocates the text itself here, so it is copied and then freed with LocalFree.
  // Without a text the error's number has to do.
  char* message = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<LPSTR>(&message), 0, nullptr);
  std::string words = length && message ? std::string(message, length) : "error " + std::to_string(error);
  if (message) ::LocalFree(message);
  // System messages end in a full stop and a line break, which would split the sentence they are
  // put into.
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
}
// Has to be called straight after the call that failed, before another one replaces the thread's
// error code.
std::string LastError() { return SystemError(::GetLastError()); }
#else
// As on Windows: errno must be read before another call can change it.
std::string LastError() { return std::generic_category().message(errno); }
#endif

// One open book (or .cut file). Each call returns "" or the system's words.
class BookFile {
 public:
  BookFile() = default;
  // The object owns its handle. A copy would close it a second time and end the lock while the
  // other still counted on it.
  BookFile(const BookFile&) = delete;
  BookFile& operator=(const BookFile&) = delete;
  ~BookFile() { Close(); }

  // For writing, a missing file is made and an existing one keeps its content; for reading, the
  // file must exist. Call it once per object, since an earlier handle is not closed first.
  std::string Open(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
    // The share flags let others read, append to, rename or delete the book while it is open here.
    file_ = ::CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ == INVALID_HANDLE_VALUE ? LastError() : std::string();
#else
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; one that inherited it
    // would hold the flock on after this object is closed.
    file_ = ::open(path.c_str(), write ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, kNewFileMode);
    return file_ < 0 ? LastError() : std::string();
#endif
  }

  // Waits for any other append to the same book to end.
  std::string Lock() {
#ifdef _WIN32
    // LockFileEx takes the place of the lock from this structure, in two halves: for 1 << 62 the
    // low one is 0 and the high one 1 << 30. Without the flag to fail at once, the call waits.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockOffset);
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
    return ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? std::string() : LastError();
#else
    // A signal can interrupt the wait, which is then simply taken up again.
    while (::flock(file_, LOCK_EX) != 0) {
      if (errno != EINTR) return LastError();
    }
    return {};
#endif
  }

  std::string Size(std::uint64_t& size) {
#ifdef _WIN32
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(file_, &bytes)) return LastError();
    size = static_cast<std::uint64_t>(bytes.QuadPart);
#else
    struct stat status;
    if (::fstat(file_, &status) != 0) return LastError();
    size = static_cast<std::uint64_t>(status.st_size);
#endif
    return {};
  }

  // Reads at a given place, in as many pieces as the system needs. `out` can come back shorter
  // than `count` without an error, so its size is what tells how much was read.
  std::string ReadAt(std::uint64_t offset, std::size_t count, std::string& out) {
    out.resize(count);
    for (std::size_t done = 0; done < count;) {
      const std::size_t chunk = std::min(count - done, kMaxChunk);
#ifdef _WIN32
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + done);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      DWORD got = 0;
      if (!::ReadFile(file_, out.data() + done, static_cast<DWORD>(chunk), &got, &at)) return LastError();
#else
      const ssize_t got = ::pread(file_, out.data() + done, chunk, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return LastError();
#endif
      if (got == 0) {
        out.resize(done);  // the file got shorter meanwhile
        return {};
      }
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

  // Writes all of `bytes` at the given place but does not flush. An error can come after a part is
  // already written, so AppendLogRecords cuts the book back when this fails.
  std::string WriteAt(std::uint64_t offset, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const std::size_t chunk = std::min(bytes.size() - done, kMaxChunk);
#ifdef _WIN32
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + done);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      DWORD wrote = 0;
      if (!::WriteFile(file_, bytes.data() + done, static_cast<DWORD>(chunk), &wrote, &at)) return LastError();
#else
      const ssize_t wrote = ::pwrite(file_, bytes.data() + done, chunk, static_cast<off_t>(offset + done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return LastError();
#endif
      // Without this, a system that takes no bytes and reports no error would keep the loop going
      // for ever.
      if (wrote == 0) return "nothing could be written";
      done += static_cast<std::size_t>(wrote);
    }
    return {};
  }

  std::string Truncate(std::uint64_t size) {
#ifdef _WIN32
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file_, FileEndOfFileInfo, &end, sizeof end) ? std::string() : LastError();
#else
    return ::ftruncate(file_, static_cast<off_t>(size)) == 0 ? std::string() : LastError();
#endif
  }

  // Waits until what was written is on the disk.
  std::string Flush() {
#ifdef _WIN32
    return ::FlushFileBuffers(file_) ? std::string() : LastError();
#else
    return ::fsync(file_) == 0 ? std::string() : LastError();
#endif
  }

  // Closing ends the lock too.
  void Close() {
#ifdef _WIN32
    // The handle is reset after closing, so the destructor does not close it again after an
    // explicit Close.
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
#else
    if (file_ >= 0) ::close(file_);
    file_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int file_ = -1;
#endif
};

// A new file's name is on the disk only once its folder is: flushed after
// the file's first line, so a power cut cannot take a new book (or .cut
// file) away whole. Windows keeps names with the file's own flush.
void FlushFolderOf(const std::filesystem::path& path) {
#ifndef _WIN32
  std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;  // the file itself is flushed; nothing more to be had
  ::fsync(handle);
  ::close(handle);
#else
  (void)path;
#endif
}

// Takes no lock, so an append may be under way: its line can then be in the content only in part,
// and the callers report that as a cut last line. What is added after Size is not read.
std::string ReadWhole(const std::filesystem::path& path, std::string& content) {
  BookFile file;
  if (std::string error = file.Open(path, false); !error.empty()) return "cannot open: " + error;
  std::uint64_t size = 0;
  if (std::string error = file.Size(size); !error.empty()) return "cannot read: " + error;
  if (std::string error = file.ReadAt(0, static_cast<std::size_t>(size), content); !error.empty()) {
    return "cannot read: " + error;
  }
  return {};
}

// ---- the lines of a whole book ----

struct BookLine {
  // Points into the content that SplitLines was given, which must outlive the lines.
  std::string_view text;  // without its '\n'
  bool whole = false;     // ended by '\n'
};

// "a\nb" gives "a", whole, and "b", not whole. "a\n" gives "a" alone, with no empty line after it,
// and an empty content gives no lines, which the callers report as a missing header. An empty line
// in between is kept and later fails to parse.
std::vector<BookLine> SplitLines(std::string_view content) {
  std::vector<BookLine> lines;
  // A guess at 256 bytes a line, only to spare the list some growing.
  lines.reserve(content.size() / 256 + 1);
  std::size_t start = 0;
  while (start < content.size()) {
    const void* found = std::memchr(content.data() + start, '\n', content.size() - start);
    if (!found) {
      lines.push_back({content.substr(start), false});
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - content.data());
    lines.push_back({content.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

// Parses every whole line (and hashes it, for a verification). A book of
// years is parsed on several threads at once: the JSON lexer is most of a
// read's time, and lines do not depend on each other.
constexpr std::size_t kLinesPerThread = 8192;
constexpr unsigned kMaxParseThreads = 8;

struct ParsedLines {
  // One entry for each line, at the same index. A line without its '\n' keeps an empty entry,
  // whose error is empty too. The hashes are filled only when asked for.
  std::vector<ParsedLine> lines;
  std::vector<std::string> hashes;
};

// The results are sized before any thread starts, and each thread writes only the entries of its
// own range, so no lock is needed and the order of the lines is kept.
ParsedLines ParseLines(const std::vector<BookLine>& lines, bool hash) {
  ParsedLines parsed;
  parsed.lines.resize(lines.size());
  if (hash) parsed.hashes.resize(lines.size());
  const auto work = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (!lines[i].whole) continue;
      parsed.lines[i] = ParseLine(lines[i].text);
      if (hash) parsed.hashes[i] = LineHash(lines[i].text);
    }
  };
  // hardware_concurrency may return 0 when the number is not known; the clamp makes that 1.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParseThreads);
  // Rounded up, and never less than kLinesPerThread, as a thread must be worth its start. 20000
  // lines on 4 threads would be 5000 each, so the share is 8192 and two helpers start, at 8192 and
  // 16384. 100000 lines on 8 threads are 12500 each: seven helpers and this thread.
  const std::size_t share = std::max(kLinesPerThread, (lines.size() + threads - 1) / threads);
  std::vector<std::thread> helpers;
  std::size_t from = share;
  // `from` moves on only after a helper has started, so when the loop breaks it marks the first
  // line that nobody has taken.
  for (; from < lines.size(); from += share) {
    try {
      helpers.emplace_back(work, from, std::min(lines.size(), from + share));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest is parsed here
    }
  }
  // This thread does the first share itself, then whatever was left without a helper.
  work(0, std::min(lines.size(), share));
  if (from < lines.size()) work(from, lines.size());
  // The helpers refer to `parsed` and `lines`, so they must end before the function returns;
  // destroying a thread that was not joined would end the program.
  for (std::thread& helper : helpers) helper.join();
  return parsed;
}

// "the last record (line 812) was cut off mid-write: " and its fate.
std::string CutWords(std::uint64_t line, const std::string& fate) {
  return (line == 1 ? std::string("the header (line 1)") : "the last record (line " + std::to_string(line) + ")") +
         " was cut off mid-write: " + fate;
}

std::string CutKept(std::uint64_t line, std::size_t bytes) {
  return CutWords(line, std::to_string(bytes) + " bytes kept aside");
}

// ---- the tail an append needs ----

struct Tail {
  std::uint64_t cutStart = 0;     // the book's whole lines end here
  std::string cutBytes;           // what follows them
  std::optional<std::string> lastLine;  // the last whole line, a header or a record
  std::uint64_t lastSequence = 0;       // its record number (0: the header)
  // When set, the other fields are not to be relied on.
  std::string error;
};

// Finds where the next record goes without reading the whole book. It looks from the end for the
// last line that parses; what follows that line is the cut part. Call it with the book locked, or
// `size` may no longer be its end. An empty book gives no last line and no cut bytes.
Tail ReadTail(BookFile& file, std::uint64_t size) {
  Tail tail;
  // A book of 10000 bytes is read in windows of its last 4096, then 8192, then all 10000 bytes.
  // Each round starts afresh from the end.
  for (std::uint64_t window = std::min<std::uint64_t>(size, kTailChunkBytes);; window = std::min(size, window * 2)) {
    const std::uint64_t windowStart = size - window;
    std::string bytes;
    if (std::string error = file.ReadAt(windowStart, static_cast<std::size_t>(window), bytes); !error.empty()) {
      tail.error = "cannot read: " + error;
      return tail;
    }
    const bool atStart = windowStart == 0;
    // Up to the last two whole lines, from the end: [begin, end) each.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    // The '\n' that ends the last whole line; whatever comes after it was never finished.
    std::size_t end = bytes.rfind('\n');
    bool enough = false;
    std::size_t cutFrom = end == std::string::npos ? 0 : end + 1;
    if (end == std::string::npos) {
      // Without any '\n' a window short of the start must grow. At the start it means that the
      // whole book is one unfinished line, so all of it is cut.
      enough = atStart;  // no whole line at all
    }
    while (!enough && end != std::string::npos) {
      // `end` may be 0, and end - 1 would then wrap round to a search of the whole window.
      const std::size_t before = end == 0 ? std::string::npos : bytes.rfind('\n', end - 1);
      if (before == std::string::npos && !atStart) break;  // the line begins before the window
      const std::size_t begin = before == std::string::npos ? 0 : before + 1;
      lines.emplace_back(begin, end);
      const ParsedLine parsed = ParseLine(std::string_view(bytes).substr(begin, end - begin));
      if (parsed.error.empty()) {
        tail.lastLine = bytes.substr(begin, end - begin);
        // A header counts as record 0, so the first record after it gets number 1.
        tail.lastSequence = parsed.header ? 0 : parsed.record.sequence;
        enough = true;
      } else if (lines.size() == 1) {
        // The last line ends in '\n' but does not parse: cut, and the one
        // before it must be whole.
        cutFrom = begin;
        // Goes on with the line before: its '\n' stands just ahead of `begin`. The cut part now
        // starts at the bad line and takes in any unfinished bytes after it.
        end = begin == 0 ? std::string::npos : begin - 1;
        if (end == std::string::npos) enough = true;  // nothing before it
      } else {
        // One bad line at the end can come from a broken-off write, two cannot be explained so.
        // The append is refused and nothing in the book is touched.
        tail.error = "the line before its last is not a log record (" + parsed.error + "); verify the book";
        return tail;
      }
    }
    if (enough) {
      // cutFrom counts from the window's start; the book's own offset needs windowStart added.
      tail.cutStart = windowStart + cutFrom;
      tail.cutBytes = bytes.substr(cutFrom);
      return tail;
    }
    if (atStart) return tail;  // unreachable: a window at the start always suffices
  }
}

}  // namespace

// `kind` must be one of the enumerators, as the index is not checked.
std::string_view LogKindName(LogKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact, including upper and lower case; a name not in the table gives nothing, which
// ParseLine turns into an error.
std::optional<LogKind> LogKindFromName(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<LogKind>(i);
  }
  return std::nullopt;
}

std::string_view LogOutcomeName(LogOutcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

std::optional<LogOutcome> LogOutcomeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) {
    if (kOutcomeNames[i] == name) return static_cast<LogOutcome>(i);
  }
  return std::nullopt;
}

std::vector<std::string> FailureWords(std::uint8_t failureStatus) {
  // The same words as the bus work's, which are plain ASCII.
  std::vector<std::string> words;
  // Each wide character is narrowed to one char, which keeps the words intact only as long as they
  // are ASCII.
  for (const std::wstring& word : DescribeEmergencyFailures(failureStatus)) words.emplace_back(word.begin(), word.end());
  return words;
}

// Rounds down to the whole second, also before 1970: half a second before the epoch gives
// 1969-12-31T23:59:59Z, where cutting towards zero would give the epoch itself.
std::string LogTime(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{seconds - day};
  char text[kLogTimeLength + 8];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Accepts exactly the form LogTime writes for years of four digits. The length is checked first,
// so the fixed places below all exist.
bool IsLogTime(std::string_view text) {
  if (text.size() != kLogTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows the calendar: February 30 is refused, and February 29 outside a leap year. A leap
  // second written as :60 is refused too.
  return date.ok() && hour < kHoursPerDay && minute < kMinutesPerHour && second < kSecondsPerMinute;
}

// The book lies beside the installation's file under the same name. Two files there that differ
// only in their extension would share one book.
std::filesystem::path LogBookPathFor(const std::filesystem::path& installationPath) {
  std::filesystem::path book = installationPath;
  book.replace_extension(kLogBookExtension);
  return book;
}

std::filesystem::path LogBookCutPathFor(const std::filesystem::path& bookPath) {
  std::filesystem::path cut = bookPath;
  // Put on after the whole name, so the book's own extension stays in it.
  cut += kLogBookCutSuffix;
  return cut;
}

// First checks all records, then opens and locks the book, looks at its first line and its tail,
// puts a cut line aside, writes a header if there is none and adds the records one by one. A
// refused record stops the whole batch before the file is opened. A failed write does not undo the
// records before it: `sequences` lists those that are in the book, even when `error` is set.
LogBookAppend AppendLogRecords(const std::filesystem::path& bookPath, const std::string& installationName,
                               std::span<const LogRecord> records) {
  LogBookAppend result;
  const std::string name = PathText(bookPath);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string refused = RecordRefused(records[i]);
    if (refused.empty()) {
      // The longest the line can be: the greatest record number and a hash.
      LogRecord sized = records[i];
      // With all 20 digits of the greatest number the measured line is at least as long as the one
      // written later, so a record that passes here cannot turn out too long after the book is
      // open.
      sized.sequence = UINT64_MAX;
      sized.previous = kZeroHash;
      if (RecordLine(sized).size() > kMaxLogRecordBytes) {
        refused = "longer than " + std::to_string(kMaxLogRecordBytes) + " bytes (shorten the note)";
      }
    }
    if (!refused.empty()) {
      result.error = name + ": cannot append record " + std::to_string(i + 1) + ": " + refused;
      return result;
    }
  }
  // Checked even when the book has its header already, and before Open, which would leave an empty
  // file behind.
  if (!IsUtf8(installationName) || installationName.size() > kMaxLogRecordBytes / 2) {
    result.error = name + ": cannot make the book: the installation's name is not short UTF-8 text";
    return result;
  }

  const std::string cannot = name + ": cannot append: ";
  BookFile file;
  if (std::string error = file.Open(bookPath, true); !error.empty()) {
    result.error = cannot + error;
    return result;
  }
  // Must come before Size: the end of the book, its last number and its last hash hold only while
  // no other append can run. The lock lasts until `file` is destroyed on return.
  if (std::string error = file.Lock(); !error.empty()) {
    result.error = cannot + error;
    return result;
  }
  std::uint64_t size = 0;
  if (std::string error = file.Size(size); !error.empty()) {
    result.error = cannot + error;
    return result;
  }
  if (size > 0) {
    // A book of another version, or no book at all, is left as it is.
    std::string head;
    // Reads only as much as the longest line and its '\n'.
    if (std::string error = file.ReadAt(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxLogRecordBytes + 1)), head);
        !error.empty()) {
      result.error = cannot + "cannot read: " + error;
      return result;
    }
    const std::size_t newline = head.find('\n');
    const ParsedLine first = newline == std::string::npos ? ParsedLine{} : ParseLine(std::string_view(head).substr(0, newline));
    // Without a '\n' in `head`, a longer file has a first line that is too long for a header and
    // is refused. If `head` is the whole file, it may be a header cut off mid-write; it passes on
    // to ReadTail, which treats it as cut.
    if (newline == std::string::npos ? size > head.size() : !first.error.empty() || !first.header) {
      result.error = cannot + "line 1 is not a log book header" + (first.error.empty() ? "" : " (" + first.error + ")") +
                     "; verify the book";
      return result;
    }
  }
  const Tail tail = ReadTail(file, size);
  if (!tail.error.empty()) {
    result.error = cannot + tail.error;
    return result;
  }
  std::uint64_t end = size;
  if (!tail.cutBytes.empty()) {
    // Kept in the .cut file, on its disk, before the book lets go of them.
    const std::filesystem::path cutPath = LogBookCutPathFor(bookPath);
    BookFile cut;
    std::uint64_t cutSize = 0;
    // Pieces are added at the end of the .cut file, so earlier ones stay. It has no lock of its
    // own: the lock on the book already keeps other appends away.
    std::string error = cut.Open(cutPath, true);
    if (error.empty()) error = cut.Size(cutSize);
    std::string kept = tail.cutBytes;
    // An unfinished line gets a '\n' here, so the next piece put aside starts on a line of its
    // own.
    if (kept.back() != '\n') kept += '\n';
    if (error.empty()) error = cut.WriteAt(cutSize, kept);
    if (error.empty()) error = cut.Flush();
    if (error.empty() && cutSize == 0) FlushFolderOf(cutPath);
    if (!error.empty()) {
      result.error = cannot + "the cut last record could not be moved to " + PathText(cutPath) + ": " + error;
      return result;
    }
    // A power cut before this is on the disk leaves the bytes in both files, and the next append
    // puts them aside once more; the other order could lose them.
    if (error = file.Truncate(tail.cutStart); error.empty()) error = file.Flush();
    if (!error.empty()) {
      result.error = cannot + "the cut last record could not be taken off: " + error;
      return result;
    }
    const std::uint64_t cutLine = tail.lastLine ? tail.lastSequence + 2 : 1;
    result.movedAside = CutWords(cutLine, "its " + std::to_string(tail.cutBytes.size()) + " bytes were moved to " +
                                     PathText(cutPath));
    end = tail.cutStart;
  }

  std::string last;
  std::uint64_t sequence = tail.lastSequence;
  if (tail.lastLine) {
    last = *tail.lastLine;
  } else {
    // A new book, or one whose header was the cut line. `last` stays without its '\n', as LineHash
    // wants it.
    last = HeaderJson(installationName).dump();
    const std::string line = last + "\n";
    std::string error = file.WriteAt(end, line);
    if (error.empty()) error = file.Flush();
    if (!error.empty()) {
      file.Truncate(end);
      result.error = cannot + error;
      return result;
    }
    if (size == 0) FlushFolderOf(bookPath);
    end += line.size();
  }
  // Each record carries the hash of the line before it, so they are written strictly in turn, and
  // each is flushed before the next begins.
  for (const LogRecord& given : records) {
    LogRecord record = given;
    // The caller's sequence and previous are replaced in the copy; numbers follow on from the last
    // record in the book.
    record.sequence = ++sequence;
    record.previous = LineHash(last);
    std::string line = RecordLine(record);
    line += '\n';
    std::string error = file.WriteAt(end, line);
    if (error.empty()) error = file.Flush();
    if (!error.empty()) {
      // Nothing half-written stays behind where it can be helped.
      if (file.Truncate(end).empty()) file.Flush();
      result.error = cannot + error;
      return result;
    }
    end += line.size();
    // LineHash adds the '\n' itself, so it comes off again before the line serves as the one
    // before the next.
    line.pop_back();
    last = std::move(line);
    // Only after the flush, so a number reported here belongs to a record that is on the disk.
    result.sequences.push_back(record.sequence);
  }
  return result;
}

LogBookAppend AppendLogRecord(const std::filesystem::path& bookPath, const std::string& installationName,
                              const LogRecord& record) {
  return AppendLogRecords(bookPath, installationName, std::span<const LogRecord>(&record, 1));
}

// Reads the records without checking the chain or their numbers; that is VerifyLogBook's work. On
// an error in some line, the records before it stay in the result beside the error.
LogBookRead ReadLogBook(const std::filesystem::path& bookPath) {
  LogBookRead read;
  const std::string name = PathText(bookPath);
  std::string content;
  if (std::string error = ReadWhole(bookPath, content); !error.empty()) {
    read.error = name + ": " + error;
    return read;
  }
  const std::vector<BookLine> lines = SplitLines(content);
  if (lines.empty()) {
    read.error = name + ": empty: no log book header";
    return read;
  }
  ParsedLines all = ParseLines(lines, false);
  read.records.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t lineNumber = i + 1;
    const bool last = i + 1 == lines.size();
    ParsedLine& parsed = all.lines[i];
    // Has to come before the error check below: a last line that is unfinished or does not parse
    // is reported in `cut`, and the records before it still count as read. `whole` must be asked
    // as well, since an unfinished line was not parsed and shows no error.
    if (last && (!lines[i].whole || !parsed.error.empty())) {
      // The '\n' is not part of the text, so it is counted in: 40 bytes of text with their '\n'
      // make 41.
      read.cut = CutKept(lineNumber, lines[i].text.size() + (lines[i].whole ? 1 : 0));
      break;
    }
    if (!parsed.error.empty()) {
      read.error = name + ": line " + std::to_string(lineNumber) + ": " +
                   (i == 0 ? "not a log book header: " : "not a log record: ") + parsed.error;
      return read;
    }
    if (i == 0) {
      if (!parsed.header) {
        read.error = name + ": line 1: not a log book header";
        return read;
      }
      read.header = parsed.headerFields;
    } else if (parsed.header) {
      read.error = name + ": line " + std::to_string(lineNumber) + ": a second header";
      return read;
    } else {
      read.records.push_back(std::move(parsed.record));
    }
  }
  return read;
}

// Checks in order that each line parses, that record i stands at index i and that each carries the
// hash of the line before. It stops at the first finding. An `error` means that the book could not
// be read at all, a `finding` that it was read and is broken.
LogBookVerification VerifyLogBook(const std::filesystem::path& bookPath) {
  LogBookVerification verification;
  const std::string name = PathText(bookPath);
  std::string content;
  if (std::string error = ReadWhole(bookPath, content); !error.empty()) {
    verification.error = name + ": " + error;
    return verification;
  }
  const std::vector<BookLine> lines = SplitLines(content);
  if (lines.empty()) {
    verification.error = name + ": empty: no log book header";
    return verification;
  }
  const auto broken = [&](std::uint64_t lineNumber, std::string finding) {
    verification.brokenLine = lineNumber;
    verification.brokenRecord = lineNumber - 1;
    verification.finding = std::move(finding);
    return verification;
  };
  ParsedLines all = ParseLines(lines, true);
  // Hash of the line before the one being checked; still empty at the header, where it is not
  // compared.
  std::string previousHash;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t lineNumber = i + 1;
    const std::uint64_t expected = i;  // record 0 is the header
    const bool last = i + 1 == lines.size();
    const ParsedLine& parsed = all.lines[i];
    // A cut last line does not count as broken: `intact` is still set below, so a caller has to
    // look at `cut` as well.
    if (last && (!lines[i].whole || !parsed.error.empty())) {
      verification.cut = CutKept(lineNumber, lines[i].text.size() + (lines[i].whole ? 1 : 0));
      break;
    }
    const std::string at = "line " + std::to_string(lineNumber);
    if (!parsed.error.empty()) {
      return broken(lineNumber, at + (i == 0 ? " is not a log book header: " : " is not a log record: ") + parsed.error);
    }
    if (i == 0) {
      if (!parsed.header) return broken(lineNumber, "line 1 is not a log book header");
      if (parsed.headerPrevious != kZeroHash) {
        return broken(lineNumber, "the header (line 1) was changed: its previous hash is not 64 zeros");
      }
    } else if (parsed.header) {
      return broken(lineNumber, at + " is a second header where record " + std::to_string(expected) + " belongs");
    } else {
      const LogRecord& record = parsed.record;
      const std::string here = "record " + std::to_string(expected) + " (" + at + ")";
      if (record.sequence > expected) {
        return broken(lineNumber, here + " was removed or moved: " + at + " holds record " +
                                      std::to_string(record.sequence));
      }
      if (record.sequence < expected) {
        return broken(lineNumber, at + " holds record " + std::to_string(record.sequence) + " where record " +
                                      std::to_string(expected) + " belongs: a record was copied or moved");
      }
      if (record.previous != previousHash) {
        const std::string before = expected == 1 ? std::string("the header (line 1)")
                                                 : "record " + std::to_string(expected - 1) + " (line " +
                                                       std::to_string(lineNumber - 1) + ")";
        return broken(lineNumber, before + " was changed or removed: the previous hash of " + here +
                                      " does not match line " + std::to_string(lineNumber - 1));
      }
      ++verification.records;
    }
    // Each hash is needed just once, so it can be moved out.
    previousHash = std::move(all.hashes[i]);
  }
  verification.intact = true;
  // No later line carries the hash of the last one, so it is handed back to the caller. After a
  // cut it is that of the last line before the cut, and it is empty if the cut line was the only
  // one.
  verification.lastLineHash = previousHash;
  return verification;
}

}  // namespace quendal
