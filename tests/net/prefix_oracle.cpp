// Answers questions about prefixes with the library, one a line, for a
// judge in another language (prefix_python_test.py) to compare with its
// own answers. Every input is text that the library reads; every answer is
// the library's text, "none" for an empty optional, or 0 and 1.
//
//   parse HEX          the three prefix readers on the bytes HEX spells:
//                      "IP|IPV4|IPV6", each the value's text or E:<diagnostic>
//   make A N           make_prefix           masked P     masked
//   contains P A       contains(P, A)        within P Q   contains(P, Q)
//   overlaps P Q       overlaps              first P      first_address
//   last P             last_address          prefixof A N prefix_of
//   supernet P N       supernet              next A       next_address
//   prev A             previous_address      netmask F N  ipv4_ or ipv6_netmask
//   masklen A          netmask_length
//   subnets P N        "LOG2 S1 S2 ..." with the first 16 subnets, or none
//   summarize A B      summarize_range: the prefixes, or E:Reversed, E:MixedFamilies
//   collapse P,P,...   the normal form of the list ("-" for an empty one)
//   exclude N X        difference_of([N], [X]) of two prefixes, masked
#include <algorithm>
#include <cstdio>
#include <expected>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "zephryn/net/prefix.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

namespace net = zephryn::net;

template <class T>
std::string text_of(const std::optional<T>& value) {
  return value ? net::to_string(*value) : "none";
}

template <class T, class E>
std::string text_of(const std::expected<T, E>& value) {
  return value ? net::to_string(*value) : "E:" + std::string{value.error().diagnostic()};
}

std::string text_of(const std::optional<int>& value) {
  return value ? std::to_string(*value) : "none";
}

std::string bit(bool b) { return b ? "1" : "0"; }

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

template <class Address>
std::string subnets_of(const net::Prefix<Address>& p, int length) {
  const auto range = net::subnets(p, length);
  if (!range) return "none";
  std::string out = std::to_string(range->size_log2());
  int n = 0;
  for (auto it = range->begin(); it != range->end() && n < 16; ++it, ++n) {
    out.append(" ").append(net::to_string(*it));
  }
  return out;
}

// Inputs come from the judge and are well formed; a bad one is the
// judge's fault and stops the run.
net::IpPrefix prefix(const std::string& text) {
  const auto p = net::parse_ip_prefix(text);
  if (!p) throw std::runtime_error("not a prefix: " + text);
  return *p;
}

std::string texts_of(const std::vector<net::IpPrefix>& list) {
  std::string out;
  for (const auto& p : list) out.append(out.empty() ? "" : " ").append(net::to_string(p));
  return out;
}

net::IpAddress address(const std::string& text);

std::string summarize(const std::string& first, const std::string& last) {
  std::vector<net::IpPrefix> out;
  const auto end = net::summarize_range(address(first), address(last), std::back_inserter(out));
  if (!end) return end.error() == net::RangeError::Reversed ? "E:Reversed" : "E:MixedFamilies";
  return texts_of(out);
}

std::string collapse(const std::string& list) {
  std::vector<net::IpPrefix> prefixes;
  for (std::size_t start = 0; list != "-" && start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    prefixes.push_back(prefix(list.substr(start, comma - start)));
    start = comma + 1;
  }
  prefixes.resize(net::collapse(prefixes));
  return texts_of(prefixes);
}

std::string exclude(const std::string& network, const std::string& excluded) {
  const std::vector<net::IpPrefix> a{net::masked(prefix(network))};
  const std::vector<net::IpPrefix> b{net::masked(prefix(excluded))};
  std::vector<net::IpPrefix> out;
  net::difference_of(a, b, std::back_inserter(out));
  return texts_of(out);
}

net::IpAddress address(const std::string& text) {
  const auto a = net::parse_ip_address(text);
  if (!a) throw std::runtime_error("not an address: " + text);
  return *a;
}

std::string answer(const std::string& line) {
  std::istringstream in{line};
  std::string op;
  std::string x;
  std::string y;
  in >> op >> x >> y;
  const auto n = [&y] { return std::stoi(y); };
  if (op == "parse") {
    const std::string text = unhex(x);
    return text_of(net::parse_ip_prefix(text)) + "|" + text_of(net::parse_ipv4_prefix(text)) + "|" +
           text_of(net::parse_ipv6_prefix(text));
  }
  if (op == "make") return text_of(net::make_prefix(address(x), n()));
  if (op == "masked") return net::to_string(net::masked(prefix(x)));
  if (op == "contains") return bit(net::contains(prefix(x), address(y)));
  if (op == "within") return bit(net::contains(prefix(x), prefix(y)));
  if (op == "overlaps") return bit(net::overlaps(prefix(x), prefix(y)));
  if (op == "first") return net::to_string(net::first_address(prefix(x)));
  if (op == "last") return net::to_string(net::last_address(prefix(x)));
  if (op == "prefixof") return text_of(net::prefix_of(address(x), n()));
  if (op == "supernet") return text_of(net::supernet(prefix(x), n()));
  if (op == "next") return text_of(net::next_address(address(x)));
  if (op == "prev") return text_of(net::previous_address(address(x)));
  if (op == "netmask") {
    return x == "4" ? text_of(net::ipv4_netmask(n())) : text_of(net::ipv6_netmask(n()));
  }
  if (op == "masklen") {
    return std::visit([](const auto& a) { return text_of(net::netmask_length(a)); }, address(x));
  }
  if (op == "summarize") return summarize(x, y);
  if (op == "collapse") return collapse(x);
  if (op == "exclude") return exclude(x, y);
  if (op == "subnets") {
    return std::visit([&](const auto& p) { return subnets_of(p, n()); }, prefix(x));
  }
  throw std::runtime_error("unknown question: " + line);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    out.append(answer(line)).push_back('\n');
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
