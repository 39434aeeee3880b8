// zephryn-net: address lists on the command line (merge, intersect,
// subtract, complement, count, grep, look up, ranges to prefixes).
#pragma once

#include <span>
#include <string>

namespace zephryn::net_tool {

// Runs the command line `args` (without the program's name, as UTF-8):
// results on standard output, messages on standard error. Returns the
// exit status: 0 when something was selected or written, 1 when nothing
// was, 2 on an error.
[[nodiscard]] int run_tool(std::span<const std::string> args);

}  // namespace zephryn::net_tool
