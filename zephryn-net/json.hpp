// A MaxMind DB record as text: one line of JSON (maps as objects, every
// integer exact, bytes as lowercase hex digits), or one field of it; and
// JSON read back as a record to write.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"

namespace zephryn::net_tool {

namespace mmdb = zephryn::net::mmdb;

// Appends `value` as JSON. Doubles and floats are written in the fewest
// digits that read back as the same value (a float as a float: 0.1, not
// 0.10000000149011612); infinities and NaN, which JSON has not, as null.
void append_json(std::string& out, const mmdb::Value& value);

// Appends `text` as a JSON string: quotes, backslashes and every control
// character escaped, the rest as it is.
void append_json_text(std::string& out, std::string_view text);

// The value at `path` (keys and array indices joined by "."; the empty
// path is the record): a text as it is, unless it is empty or holds a
// control character, which would leave no value or break the line, and
// anything else as JSON.
// Nothing when the record has no such field.
[[nodiscard]] std::optional<std::string> field_text(const mmdb::Value& record,
                                                    std::string_view path);

// Reads `text`, all of it, as one JSON value: objects as maps (a key
// given twice is an error), arrays, strings as texts, true and false as
// booleans, an integer as the smallest unsigned type that holds it
// (uint16 to uint128) or, negative, as an int32, and a number with a
// fraction or an exponent as a double. JSON's null, which the format has
// no type for, is an error, as are numbers no type holds. The error says
// what is wrong and at which byte (from 1).
[[nodiscard]] std::expected<mmdb::Data, std::string> parse_json(std::string_view text);

}  // namespace zephryn::net_tool
