// Answers longest-prefix lookups with the library's prefix table, for a
// judge in another language (prefix_map_radix_test.py) to compare with
// its own answers.
//
// usage: prefix_map_oracle TABLE ADDRESSES
//   TABLE      a prefix and a value a line, "PREFIX VALUE", either family
//   ADDRESSES  an address a line
// Writes a line for each address: "PREFIX VALUE" of the longest prefix
// that holds it, or "-". Half the addresses are looked up one at a time
// and half with the span lookup, in turns of a thousand, so that both are
// judged. Status 1 for a line that is not what it should be.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

namespace net = zephryn::net;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "prefix_map_oracle: " << why << '\n';
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: prefix_map_oracle TABLE ADDRESSES");
  std::ifstream table_file{argv[1]};
  std::ifstream address_file{argv[2]};
  if (!table_file || !address_file) fail("a file cannot be read");

  std::vector<std::pair<net::IpPrefix, std::string>> pairs;
  std::string prefix;
  std::string value;
  while (table_file >> prefix >> value) {
    const auto p = net::parse_ip_prefix(prefix);
    if (!p) fail("not a prefix: " + prefix);
    pairs.emplace_back(*p, value);
  }
  const net::IpPrefixMap<std::string> table{pairs};

  std::vector<net::IpAddress> addresses;
  std::string line;
  while (std::getline(address_file, line)) {
    const auto a = net::parse_ip_address(line);
    if (!a) fail("not an address: " + line);
    addresses.push_back(*a);
  }

  std::string out;
  const auto answer = [&](const net::IpPrefix* p) {
    if (p == nullptr) {
      out += "-\n";
    } else {
      const std::size_t i = static_cast<std::size_t>(p - table.prefixes().data());
      out += net::to_string(*p) + ' ' + table.values()[i] + '\n';
    }
  };
  constexpr std::size_t kTurn = 1000;
  std::vector<const net::IpPrefix*> found(kTurn);
  for (std::size_t start = 0; start < addresses.size(); start += kTurn) {
    const auto turn =
        std::span{addresses}.subspan(start, std::min(kTurn, addresses.size() - start));
    if (start / kTurn % 2 == 0) {
      for (const net::IpAddress& a : turn) {
        const auto m = table.match(a);
        answer(m ? &m->prefix : nullptr);
      }
    } else {
      table.match(turn, found);
      for (std::size_t i = 0; i < turn.size(); ++i) answer(found[i]);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
