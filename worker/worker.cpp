#include "worker.hpp"

#include <optional>
#include <utility>

#include "escape.hpp"

namespace zephryn::worker {

void append_diagnostic(std::string& out, const TextError& error) { append_quoted(out, error.text); }

void append_diagnostic(std::string& out, net::AddrParseError error) { out += error.diagnostic(); }

void append_diagnostic(std::string& out, const tensor::Error& error) { out += error.message(); }

namespace {

[[nodiscard]] Error usage_error() { return Error{TextError{std::string{kUsage}}}; }

}  // namespace

// The built-in default is checked as the worker compiles; at run time it is
// still parsed like any given address.
static_assert(net::parse_socket_address(kDefaultListenAddress).has_value());

template <class Char>
RunResult run_worker(ArgumentList<Char> args) {
  // The program name plays no part, not even in the usage text.
  if (!args.take()) return std::unexpected(usage_error());

  // MODEL_DIR must be present; its content is never looked at.
  const std::optional<std::basic_string<Char>> model_dir = args.take();
  if (!model_dir) return std::unexpected(usage_error());

  {
    // Only a missing element selects the default; an empty one is parsed.
    auto given = args.take();
    const std::string address =
        given ? to_utf8(std::move(*given)) : std::string{kDefaultListenAddress};
    if (const auto parsed = net::parse_socket_address(address); !parsed) {
      return std::unexpected(Error{parsed.error()});
    }
  }

  const auto device = tensor::select_device(tensor::Device::metal(0));
  if (!device) return std::unexpected(Error{device.error()});
  return {};
}

template RunResult run_worker(ArgumentList<char>);
template RunResult run_worker(ArgumentList<char16_t>);
#ifdef _WIN32
template RunResult run_worker(ArgumentList<wchar_t>);
#endif

std::string report_line(const Error& error) {
  std::string line = "Error: ";
  error.write_diagnostic(line);
  line += '\n';
  return line;
}

}  // namespace zephryn::worker
