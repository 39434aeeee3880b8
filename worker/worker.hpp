// The worker's main routine and the pure parts of its process entry.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "arguments.hpp"
#include "error.hpp"

namespace zephryn::worker {

inline constexpr std::string_view kUsage = "usage: zephryn-sam3-worker MODEL_DIR [127.0.0.1:8793]";
inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1:8793";

using RunResult = std::expected<void, Error>;

// One run: takes at most three elements from the front of `args` (the
// program name, MODEL_DIR, the listen address), validates the address and
// asks for a Metal GPU. Returns success or the one error value that ended
// the run. Defined for byte and UTF-16 arguments.
template <class Char>
[[nodiscard]] RunResult run_worker(ArgumentList<Char> args);

// "Error: " + the diagnostic form + "\n".
[[nodiscard]] std::string report_line(const Error& error);

[[nodiscard]] inline int exit_status(const RunResult& result) noexcept { return result ? 0 : 1; }

}  // namespace zephryn::worker
