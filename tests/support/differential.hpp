// The properties every text must have under every reader, checked the same
// way by the fuzzer, its corpus replay and the exhaustive tests: the
// readers' verdicts and values, against each other and against the
// reference, the round trip of every accepted value through its text, and
// the laws of every prefix read.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "judge.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include "reference_parser.hpp"
#define ZEPHRYN_HAVE_REFERENCE 1
#endif

namespace zephryn::testing_support {

// The first finding that is not empty, or an empty text.
inline std::string first_of(std::initializer_list<std::string> findings) {
  for (const std::string& f : findings) {
    if (!f.empty()) return f;
  }
  return {};
}

// Empty when `parsed` failed, or when its value's text parses back with
// `parse` to the same value and that value's text is the same text.
template <class Value, class Error, class Parse>
std::string round_trip(const std::expected<Value, Error>& parsed, Parse parse) {
  if (!parsed) return {};
  const std::string text = net::to_string(*parsed);
  const auto again = parse(text);
  if (!again || *again != *parsed) return "round trip through " + text + " fails";
  if (net::to_string(*again) != text) return "text of " + text + " read back differs";
  return {};
}

// Empty when `parsed` failed, or when its masked form is masked again to
// itself, and the network holds its first and last address and neither
// of the addresses next to them.
template <class Prefix>
std::string network_laws(const std::expected<Prefix, net::PrefixParseError>& parsed) {
  if (!parsed) return {};
  const Prefix& p = *parsed;
  const std::string text = net::to_string(p);
  const Prefix m = net::masked(p);
  if (net::masked(m) != m || m.length() != p.length() || !net::contains(m, p.address())) {
    return "masked form of " + text + " is " + net::to_string(m);
  }
  const auto first = net::first_address(p);
  const auto last = net::last_address(p);
  if (!net::contains(p, first) || !net::contains(p, last) || first > p.address() ||
      p.address() > last || first != m.address()) {
    return "first or last address of " + text;
  }
  const auto before = net::previous_address(first);
  const auto after = net::next_address(last);
  if ((before && net::contains(p, *before)) || (after && net::contains(p, *after))) {
    return "an address next to " + text + " is inside it";
  }
  return {};
}

// Empty when `text` passes; otherwise the first thing that went wrong.
inline std::string differential_mismatch(std::string_view text) {
  using net::AddressKind;
  using net::PrefixKind;
  const auto socket = net::parse_socket_address(text);
  const auto socket_v4 = net::parse_socket_address_v4(text);
  const auto socket_v6 = net::parse_socket_address_v6(text);
  const auto ip = net::parse_ip_address(text);
  const auto ipv4 = net::parse_ipv4_address(text);
  const auto ipv6 = net::parse_ipv6_address(text);
  const auto ip_prefix = net::parse_ip_prefix(text);
  const auto ipv4_prefix = net::parse_ipv4_prefix(text);
  const auto ipv6_prefix = net::parse_ipv6_prefix(text);
  std::string m = first_of({
      // The readers against each other: each form of a variant is the
      // reader of that form, and no text is both a socket and a bare address.
      judge("parse_socket_address_v4", socket_v4, AddressKind::SocketV4,
            form_of<net::SocketAddressV4>(socket)),
      judge("parse_socket_address_v6", socket_v6, AddressKind::SocketV6,
            form_of<net::SocketAddressV6>(socket)),
      judge("parse_ipv4_address", ipv4, AddressKind::Ipv4, form_of<net::Ipv4Address>(ip)),
      judge("parse_ipv6_address", ipv6, AddressKind::Ipv6, form_of<net::Ipv6Address>(ip)),
      judge("parse_ipv4_prefix", ipv4_prefix, PrefixKind::Ipv4,
            form_of<net::Ipv4Prefix>(ip_prefix)),
      judge("parse_ipv6_prefix", ipv6_prefix, PrefixKind::Ipv6,
            form_of<net::Ipv6Prefix>(ip_prefix)),
      socket && ip ? "accepted both as a socket address and as a bare address" : "",
      (socket || ip) && ip_prefix ? "accepted both as an address and as a prefix" : "",
#ifdef ZEPHRYN_HAVE_REFERENCE
      // And against the independent reference: inet_pton directly for the
      // bare forms, the hand-split reference for the socket forms.
      judge("parse_socket_address", socket, AddressKind::Socket, reference::socket(text)),
      judge("parse_ip_address", ip, AddressKind::Ip, reference::ip(text)),
      judge("parse_ipv4_address", ipv4, AddressKind::Ipv4, reference::ipv4(text)),
      judge("parse_ipv6_address", ipv6, AddressKind::Ipv6, reference::ipv6(text)),
      judge("parse_ip_prefix", ip_prefix, PrefixKind::Ip, reference::ip_prefix(text)),
      judge("parse_ipv4_prefix", ipv4_prefix, PrefixKind::Ipv4, reference::ipv4_prefix(text)),
      judge("parse_ipv6_prefix", ipv6_prefix, PrefixKind::Ipv6, reference::ipv6_prefix(text)),
#else
      judge("parse_socket_address", socket, AddressKind::Socket, value_of(socket)),
      judge("parse_ip_address", ip, AddressKind::Ip, value_of(ip)),
      judge("parse_ip_prefix", ip_prefix, PrefixKind::Ip, value_of(ip_prefix)),
#endif
  });
  if (!m.empty()) return m;
  // Every accepted value's text reads back, with the same reader, to the
  // same value, whose text is the same again.
  return first_of(
      {round_trip(socket, net::parse_socket_address),
       round_trip(socket_v4, net::parse_socket_address_v4),
       round_trip(socket_v6, net::parse_socket_address_v6), round_trip(ip, net::parse_ip_address),
       round_trip(ipv4, net::parse_ipv4_address), round_trip(ipv6, net::parse_ipv6_address),
       round_trip(ip_prefix, net::parse_ip_prefix), round_trip(ipv4_prefix, net::parse_ipv4_prefix),
       round_trip(ipv6_prefix, net::parse_ipv6_prefix), network_laws(ipv4_prefix),
       network_laws(ipv6_prefix)});
}

}  // namespace zephryn::testing_support
