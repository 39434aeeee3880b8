// The worker's terminate handler ends the process and writes nothing: the
// one way the worker reaches it, a failed allocation, must not add a line
// beside the report line on standard error. Its own binary, as it replaces
// the handler of the whole program.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>

namespace {

TEST(TerminateHandler, AbortsWithoutWritingAnything) {
#ifdef _WIN32
  const auto aborted = testing::ExitedWithCode(3);
#else
  const auto aborted = testing::KilledBySignal(SIGABRT);
#endif
  EXPECT_EXIT(std::terminate(), aborted, "^$");
}

}  // namespace
