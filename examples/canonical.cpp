// Writes each address it reads, one a line on standard input, in its
// canonical text (RFC 5952: lower case, no leading zeros, "::" for the
// longest run of zero groups), or an error line that names the kind of
// address it expected.
//
//   $ printf '2001:0DB8:0:0::1\n::ffff:c000:201\n10.0.0.01\n' | canonical
//   2001:db8::1
//   ::ffff:192.0.2.1
//   canonical: line 3: invalid IP address syntax: "10.0.0.01"
//
// usage: canonical [KIND]
// KIND is ip (the default: an IPv4 or IPv6 address), ipv4, ipv6, socket
// (a.b.c.d:port or [ipv6]:port), socket-v4, socket-v6 or prefix. Every
// line gets an answer, in order; the exit status is 1 if any line was not
// an address of the kind.
#include <expected>
#include <iostream>
#include <string>
#include <string_view>
#include <zephryn/net/socket_address.hpp>
#include <zephryn/net/text.hpp>

namespace net = zephryn::net;

namespace {

using Reader = std::expected<std::string, std::string_view> (*)(std::string_view);

// The canonical text of `line` read by `Parse`, or why it is not one.
template <auto Parse>
std::expected<std::string, std::string_view> read(std::string_view line) {
  const auto value = Parse(line);
  if (!value) return std::unexpected(value.error().message());
  return net::to_string(*value);
}

Reader reader_of(std::string_view kind) {
  if (kind == "ip") return read<net::parse_ip_address>;
  if (kind == "ipv4") return read<net::parse_ipv4_address>;
  if (kind == "ipv6") return read<net::parse_ipv6_address>;
  if (kind == "socket") return read<net::parse_socket_address>;
  if (kind == "socket-v4") return read<net::parse_socket_address_v4>;
  if (kind == "socket-v6") return read<net::parse_socket_address_v6>;
  if (kind == "prefix") return read<net::parse_ip_prefix>;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Reader read_line = reader_of(argc > 1 ? argv[1] : "ip");
  if (argc > 2 || read_line == nullptr) {
    std::cerr << "usage: canonical [ip|ipv4|ipv6|socket|socket-v4|socket-v6|prefix]\n";
    return 1;
  }
  int status = 0;
  std::string line;
  for (int number = 1; std::getline(std::cin, line); ++number) {
    if (const auto text = read_line(line)) {
      std::cout << *text << '\n';
    } else {
      // On standard error, after the answers before it, so that on a
      // terminal the lines stay in order.
      std::cout.flush();
      std::cerr << "canonical: line " << number << ": " << text.error() << ": \"" << line << "\"\n";
      status = 1;
    }
  }
  return std::cout.flush() ? status : 1;
}
