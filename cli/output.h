// The result of a command as text, JSON or CSV. Every command builds one
// JSON value; the text and CSV forms are made from it, so the three agree.
//
// Shape: an object of fields; at most one of them, named by `rowsKey`, is a
// list of objects (the gear, the bridges), which text shows as a table and
// CSV as its rows. CSV then gives, after an empty line, every other field as
// "field,value" rows (without rows, only those); a field holding a comma, a
// quote, a CR or an LF is quoted, its quotes doubled.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace quendal::cli {

enum class Format { kText, kJson, kCsv };

void Write(std::ostream& out, Format format, const nlohmann::ordered_json& result, const std::string& rowsKey);

}  // namespace quendal::cli
