// collapse() timed in process, parsing left out, for the comparison with
// Python's collapse_addresses in sets.sh.
//   collapse_time FILE RUNS   writes "NS KEPT": the median time in ns of
//                             collapsing FILE's prefixes (one a line), and
//                             the number of prefixes their normal form has
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "io.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace net = zephryn::net;
namespace tool = zephryn::net_tool;

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: collapse_time FILE RUNS\n", stderr);
    return 2;
  }
  std::vector<net::Ipv4Prefix> v4;
  std::vector<net::Ipv6Prefix> v6;
  try {
    tool::Source source{argv[1]};
    tool::for_each_line(source, [&](std::string_view line, std::size_t number) {
      const auto p = net::parse_ip_prefix(line);
      if (!p) throw tool::Failure{source.name() + ":" + std::to_string(number) + ": not a prefix"};
      if (const auto* x = std::get_if<net::Ipv4Prefix>(&*p)) {
        v4.push_back(*x);
      } else {
        v6.push_back(std::get<net::Ipv6Prefix>(*p));
      }
    });
  } catch (const tool::Failure& f) {
    (void)std::fprintf(stderr, "collapse_time: %s\n", f.message().c_str());
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<double> ns;
  std::size_t kept = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = v4;
    auto b = v6;
    const auto start = std::chrono::steady_clock::now();
    kept = net::collapse(a) + net::collapse(b);
    ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ns.begin(), ns.end());
  std::printf("%.0f %zu\n", ns[ns.size() / 2], kept);
  return 0;
}
