// A plain text for every address value, for test output: "a.b.c.d",
// "g:g:g:g:g:g:g:g" with all eight groups in lower-case hexadecimal and no
// "::", the socket forms "a.b.c.d:port" and "[...%scope]:port", the scope
// only when it is not 0, and prefixes as the address, "/" and the length.
// Deliberately not the library's own output, so that a fault there cannot
// hide in the messages that report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <variant>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net {

inline std::string to_text(const Ipv4Address& a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
  return buf;
}

inline std::string to_text(const Ipv6Address& a) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned group = static_cast<unsigned>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    std::snprintf(buf, sizeof buf, i == 0 ? "%x" : ":%x", group);
    out += buf;
  }
  return out;
}

// Built by appending: GCC 12 warns wrongly (-Wrestrict) about a literal
// plus a std::string.
inline std::string to_text(const SocketAddressV4& a) {
  std::string out = to_text(a.address);
  out.append(":").append(std::to_string(a.port));
  return out;
}

inline std::string to_text(const SocketAddressV6& a) {
  std::string out = "[";
  out.append(to_text(a.address));
  if (a.scope_id != 0) out.append("%").append(std::to_string(a.scope_id));
  out.append("]:").append(std::to_string(a.port));
  if (a.flow_info != 0) out.append(" flow ").append(std::to_string(a.flow_info));
  return out;
}

template <class Address>
std::string to_text(const Prefix<Address>& p) {
  std::string out = to_text(p.address());
  out.append("/").append(std::to_string(p.length()));
  return out;
}

template <class... Forms>
std::string to_text(const std::variant<Forms...>& a) {
  return std::visit([](const auto& form) { return to_text(form); }, a);
}

// Lets GoogleTest print values in failure messages.
inline void PrintTo(const Ipv4Address& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(const Ipv6Address& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(const SocketAddressV4& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(const SocketAddressV6& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(AddrParseError e, std::ostream* os) { *os << e.diagnostic(); }
inline void PrintTo(const Ipv4Prefix& p, std::ostream* os) { *os << to_text(p); }
inline void PrintTo(const Ipv6Prefix& p, std::ostream* os) { *os << to_text(p); }
inline void PrintTo(PrefixParseError e, std::ostream* os) { *os << e.diagnostic(); }

}  // namespace zephryn::net
