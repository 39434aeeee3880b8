// Process entry on Windows.
//
// The arguments are taken as UTF-16 through wmain (linked with -municode):
// the C runtime splits the command line by the same rules as
// CommandLineToArgvW, and this way no shell32 import is needed and there is
// no array to free afterwards.
//
// The report line is written as exactly its bytes with one WriteFile on the
// standard error handle: the CRT's text-mode streams would turn "\n" into
// "\r\n".

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "worker.hpp"

namespace {

// Writes all of `line`, going on after a short write. A missing or invalid
// handle, or a failed write, is ignored: there is nowhere else to report it.
void write_report(std::string_view line) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!line.empty()) {
    const DWORD chunk = line.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(line.size());
    DWORD written = 0;
    if (::WriteFile(handle, line.data(), chunk, &written, nullptr) == 0 || written == 0) return;
    line.remove_prefix(written);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto result = zephryn::worker::run_worker(
      zephryn::worker::ArgumentList<wchar_t>{argv, argc > 0 ? static_cast<std::size_t>(argc) : 0});
  if (!result) write_report(zephryn::worker::report_line(result.error()));
  return zephryn::worker::exit_status(result);
}
