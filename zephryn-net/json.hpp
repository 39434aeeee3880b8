// A MaxMind DB record as text: one line of JSON (maps as objects, every
// integer exact, bytes as lowercase hex digits), or one field of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zephryn/net/mmdb.hpp"

namespace zephryn::net_tool {

namespace mmdb = zephryn::net::mmdb;

// Appends `value` as JSON. Doubles and floats are written in the fewest
// digits that read back as the same value (a float as a float: 0.1, not
// 0.10000000149011612); infinities and NaN, which JSON has not, as null.
void append_json(std::string& out, const mmdb::Value& value);

// The value at `path` (keys and array indices joined by "."; the empty
// path is the record): a text as it is, unless it is empty or holds a
// control character, which would leave no value or break the line, and
// anything else as JSON.
// Nothing when the record has no such field.
[[nodiscard]] std::optional<std::string> field_text(const mmdb::Value& record,
                                                    std::string_view path);

}  // namespace zephryn::net_tool
