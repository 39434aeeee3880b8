// Process entry on POSIX systems. Arguments arrive as bytes and go to the
// main routine as they are; the one report line goes to fd 2 in one write.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "worker.hpp"

namespace {

// Writes all of `line` to standard error, going on after an interrupted or
// short write. Any other failure (fd 2 closed, a full device, a pipe with
// no reader) is ignored: there is nowhere else to report it.
void write_report(std::string_view line) noexcept {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that has gone away must cost the report, not the exit status.
  // Should this fail, there is nothing better to do than go on.
  (void)std::signal(SIGPIPE, SIG_IGN);

  const auto result = zephryn::worker::run_worker(
      zephryn::worker::ArgumentList<char>{argv, argc > 0 ? static_cast<std::size_t>(argc) : 0});
  if (!result) write_report(zephryn::worker::report_line(result.error()));
  return zephryn::worker::exit_status(result);
}
