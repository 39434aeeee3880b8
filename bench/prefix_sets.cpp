// The set algorithms as a command, for side-by-side runs with the tools
// people use for the same work:
//
//   prefix_sets optimize FILE            the normal form of FILE's list
//                                        (iprange --optimize FILE)
//   prefix_sets common A B               the addresses of both
//                                        (iprange A --common B)
//   prefix_sets except A B               the addresses of A not in B
//                                        (iprange A --except B)
//   prefix_sets contains PREFIXES ADDRESSES
//                                        the lines of ADDRESSES that the list
//                                        holds, in their order
//                                        (grepcidr -f PREFIXES ADDRESSES)
//   prefix_sets time-optimize FILE RUNS  the median time of collapse() on
//                                        FILE's list, in process, in ns
//
// Files hold one prefix (or, for ADDRESSES, one address) a line, IPv4 and
// IPv6 mixed as they come. Results are written one prefix a line in
// canonical text, the IPv4 ones first. A line that is not what it should
// be is an error that names the file and the line: status 1.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

namespace net = zephryn::net;

class Failure {
 public:
  explicit Failure(std::string message) : message_{std::move(message)} {}
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Calls `line(text, number)` for each line of the file at `path`; a last
// line without its line feed counts too. The file is read 1 MiB at a
// time, so that memory holds only the lists, not their text.
template <class Line>
void for_each_line(const char* path, Line line) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) throw Failure{std::string{path} + ": " + std::strerror(errno)};
  std::setvbuf(f, nullptr, _IONBF, 0);  // read straight into our buffer
  std::vector<char> buffer(1 << 20);
  std::size_t held = 0;  // the start of a line that the last read cut off
  std::size_t number = 1;
  bool failed = false;
  try {
    while (true) {
      const std::size_t n = std::fread(buffer.data() + held, 1, buffer.size() - held, f);
      const bool at_end = n == 0;
      std::string_view text{buffer.data(), held + n};
      while (true) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        line(text.substr(0, end), number++);
        text.remove_prefix(end + 1);
      }
      if (at_end) {
        if (!text.empty()) line(text, number++);
        break;
      }
      // The cut-off line moves to the front, and a line that fills the
      // whole buffer makes it grow, so that the next read has room.
      held = text.size();
      std::memmove(buffer.data(), text.data(), held);
      if (held == buffer.size()) buffer.resize(2 * buffer.size());
    }
    failed = std::ferror(f) != 0;
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  if (failed) throw Failure{std::string{path} + ": read error"};
}

struct Lists {
  std::vector<net::Ipv4Prefix> v4;
  std::vector<net::Ipv6Prefix> v6;
};

std::string where(const char* path, std::size_t line) {
  return std::string{path} + ":" + std::to_string(line);
}

// The size of a file, or 0 when it has none (a pipe).
std::size_t size_of(const char* path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

Lists read_prefixes(const char* path) {
  Lists lists;
  // Room for the prefixes at once, most of them IPv4 ones of at least
  // twelve bytes a line: the list is not copied as it grows.
  lists.v4.reserve(size_of(path) / 12);
  for_each_line(path, [&](std::string_view text, std::size_t number) {
    if (const auto p = net::parse_ipv4_prefix(text)) {
      lists.v4.push_back(*p);
    } else if (const auto q = net::parse_ipv6_prefix(text)) {
      lists.v6.push_back(*q);
    } else {
      throw Failure{where(path, number) + ": not a prefix"};
    }
  });
  return lists;
}

Lists normal(Lists lists) {
  lists.v4.resize(net::collapse(lists.v4));
  lists.v6.resize(net::collapse(lists.v6));
  return lists;
}

// Text a line at a time into one buffer, written out as it fills.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  template <class T>
  void line(const T& value) {
    if (buffer_.size() - used_ < net::max_text_length<T> + 1) flush();
    char* const at = buffer_.data() + used_;
    char* const end = net::to_chars(at, at + net::max_text_length<T>, value).ptr;
    *end = '\n';
    used_ += static_cast<std::size_t>(end - at) + 1;
  }

  void line(std::string_view text) {
    if (buffer_.size() - used_ < text.size() + 1) flush();
    if (text.size() + 1 > buffer_.size()) {
      (void)std::fwrite(text.data(), 1, text.size(), stdout);
      (void)std::fputc('\n', stdout);
      return;
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    buffer_[used_ + text.size()] = '\n';
    used_ += text.size() + 1;
  }

  // An output iterator that writes each prefix given it as a line.
  template <class T>
  struct Lines {
    using difference_type = std::ptrdiff_t;
    Output* out;
    Lines& operator*() { return *this; }
    Lines& operator++() { return *this; }
    Lines operator++(int) { return *this; }
    Lines& operator=(const T& value) {
      out->line(value);
      return *this;
    }
  };
  template <class T>
  Lines<T> lines() {
    return {this};
  }

  void flush() {
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, stdout) != used_) {
      throw Failure{"standard output: write error"};
    }
    used_ = 0;
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t used_ = 0;
};

void optimize(const char* path) {
  const Lists lists = normal(read_prefixes(path));
  Output out;
  for (const auto& p : lists.v4) out.line(p);
  for (const auto& p : lists.v6) out.line(p);
  out.flush();
}

template <class Operation>
void combine(const char* path_a, const char* path_b, Operation operation) {
  const Lists a = normal(read_prefixes(path_a));
  const Lists b = normal(read_prefixes(path_b));
  Output out;
  operation(std::span<const net::Ipv4Prefix>{a.v4}, std::span<const net::Ipv4Prefix>{b.v4},
            out.lines<net::Ipv4Prefix>());
  operation(std::span<const net::Ipv6Prefix>{a.v6}, std::span<const net::Ipv6Prefix>{b.v6},
            out.lines<net::Ipv6Prefix>());
  out.flush();
}

void contains(const char* prefixes, const char* addresses) {
  const Lists lists = normal(read_prefixes(prefixes));
  Output out;
  for_each_line(addresses, [&](std::string_view text, std::size_t number) {
    bool in = false;
    if (const auto a = net::parse_ipv4_address(text)) {
      in = net::contains(std::span<const net::Ipv4Prefix>{lists.v4}, *a);
    } else if (const auto b = net::parse_ipv6_address(text)) {
      in = net::contains(std::span<const net::Ipv6Prefix>{lists.v6}, *b);
    } else {
      throw Failure{where(addresses, number) + ": not an address"};
    }
    if (in) out.line(text);
  });
  out.flush();
}

void time_optimize(const char* path, const char* runs_text) {
  const Lists lists = read_prefixes(path);
  const int runs = std::max(1, std::atoi(runs_text));
  std::vector<double> ns;
  std::size_t kept = 0;
  for (int i = 0; i < runs; ++i) {
    Lists copy = lists;
    const auto start = std::chrono::steady_clock::now();
    kept = net::collapse(copy.v4) + net::collapse(copy.v6);
    ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ns.begin(), ns.end());
  std::printf("%.0f %zu\n", ns[ns.size() / 2], kept);
}

constexpr const char* kUsage =
    "usage: prefix_sets optimize FILE | common A B | except A B | contains PREFIXES ADDRESSES"
    " | time-optimize FILE RUNS\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view op = argc > 1 ? argv[1] : "";
  try {
    if (op == "optimize" && argc == 3) {
      optimize(argv[2]);
    } else if (op == "common" && argc == 4) {
      combine(argv[2], argv[3], [](auto a, auto b, auto out) { net::intersection_of(a, b, out); });
    } else if (op == "except" && argc == 4) {
      combine(argv[2], argv[3], [](auto a, auto b, auto out) { net::difference_of(a, b, out); });
    } else if (op == "contains" && argc == 4) {
      contains(argv[2], argv[3]);
    } else if (op == "time-optimize" && argc == 4) {
      time_optimize(argv[2], argv[3]);
    } else {
      (void)std::fputs(kUsage, stderr);
      return 1;
    }
  } catch (const Failure& f) {
    (void)std::fprintf(stderr, "prefix_sets: %s\n", f.message().c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
