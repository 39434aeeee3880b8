// --type: a field of a record read from text written as another of the
// format's types.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zephryn/net/mmdb_writer.hpp"

namespace zephryn::net_tool {

namespace mmdb = zephryn::net::mmdb;

// `value` as the type `type` names (uint16, uint32, uint64, uint128,
// int32, double, float, boolean, bytes or text), or why it cannot be: a
// text read as a decimal integer (a sign for int32 alone), a number as
// from_chars reads it, true, false, 1 or 0, or pairs of hex digits; a
// number of another type (an integer, or a double without a fraction)
// when the type holds it. What it cannot be says the value, the type and
// its bound ("65536" is past uint16's 65535).
[[nodiscard]] std::expected<mmdb::Data, std::string> as_type(const mmdb::Data& value,
                                                             std::string_view type);

// The floating-point number that the whole of `text` is, as from_chars
// reads one ("1.5", "-2e10"), or nothing, a number past the type's range
// too.
[[nodiscard]] std::optional<double> read_double(std::string_view text);
[[nodiscard]] std::optional<float> read_float(std::string_view text);

}  // namespace zephryn::net_tool
