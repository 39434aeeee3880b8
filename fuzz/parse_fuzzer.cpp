// Differential fuzz target for every address reader: each accepts a text
// if and only if the independent reference does, with an equal value; the
// readers agree with each other; and every accepted value survives a round
// trip through its text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  const std::string mismatch = zephryn::testing_support::differential_mismatch(text);
  if (!mismatch.empty()) {
    (void)std::fprintf(stderr, "mismatch on %zu bytes: %s\n", size, mismatch.c_str());
    std::abort();
  }
  return 0;
}
