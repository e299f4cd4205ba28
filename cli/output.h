// The result of a command as text, JSON or CSV. Every command builds one
// JSON value; the text and CSV forms are made from it, so the three agree.
//
// Shape: an object of fields; at most one of them, named by `rowsKey`, is a
// list of objects (the gear, the bridges), which text shows as a table and
// CSV as its rows.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace quendal::cli {

enum class Format { kText, kJson, kCsv };

void Write(std::ostream& out, Format format, const nlohmann::ordered_json& result, const std::string& rowsKey);

}  // namespace quendal::cli
