// Reads an allow-list of prefixes from a file, then addresses from
// standard input, one a line, and says of each whether the list holds it.
//
//   $ printf '10.0.0.0/8\n2001:db8::/32\n' >allowed
//   $ printf '10.1.2.3\n192.0.2.1\n' | allow_list allowed
//   10.1.2.3 allowed
//   192.0.2.1 denied
//
// usage: allow_list PREFIX_FILE
// In the file, each line holds a prefix (10.0.0.0/8, 2001:db8::/32) or
// nothing, with blanks around it and a comment from "#" to its end
// allowed. Any other line, in the file or on standard input (one address a
// line, exactly), stops the run with a message that names it: exit
// status 1.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>
#include <zephryn/net/prefix_set.hpp>
#include <zephryn/net/socket_address.hpp>

namespace net = zephryn::net;

namespace {

int fail(const std::string& where, std::string_view text, std::string_view why) {
  std::cerr << "allow_list: " << where << ": " << why << ": \"" << text << "\"\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: allow_list PREFIX_FILE\n";
    return 1;
  }
  std::ifstream file{argv[1]};
  if (!file) {
    std::cerr << "allow_list: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<net::IpPrefix> allowed;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::string_view text = line;
    text = text.substr(0, text.find('#'));
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;  // nothing but a comment
    text = text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
    const auto prefix = net::parse_ip_prefix(text);
    if (!prefix) {
      return fail(std::string{argv[1]} + ":" + std::to_string(number), line,
                  prefix.error().message());
    }
    allowed.push_back(*prefix);
  }
  // One shortest sorted list, searched in O(log n) for each address.
  allowed.resize(net::collapse(allowed));

  for (int number = 1; std::getline(std::cin, line); ++number) {
    const auto address = net::parse_ip_address(line);
    if (!address) {
      return fail("standard input:" + std::to_string(number), line, address.error().message());
    }
    std::cout << line << (net::contains(allowed, *address) ? " allowed\n" : " denied\n");
  }
  return std::cout.flush() ? 0 : 1;
}
