// A canonical text for a parsed address, for test output and round trips:
// "a.b.c.d:port", or "[g:g:g:g:g:g:g:g%scope]:port" with all eight groups in
// lower-case hexadecimal, no "::", and the scope only when it is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <variant>

#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {

inline std::string to_text(const SocketAddressV4& a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a.address[0], a.address[1], a.address[2],
                a.address[3], a.port);
  return buf;
}

inline std::string to_text(const SocketAddressV6& a) {
  std::string out = "[";
  char buf[16];
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned group = static_cast<unsigned>(a.address[2 * i] << 8 | a.address[2 * i + 1]);
    std::snprintf(buf, sizeof buf, i == 0 ? "%x" : ":%x", group);
    out += buf;
  }
  if (a.scope_id != 0) {
    std::snprintf(buf, sizeof buf, "%%%u", static_cast<unsigned>(a.scope_id));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "]:%u", a.port);
  out += buf;
  if (a.flow_info != 0) out += " flow " + std::to_string(a.flow_info);
  return out;
}

inline std::string to_text(const SocketAddress& a) {
  return std::visit([](const auto& form) { return to_text(form); }, a);
}

// Lets GoogleTest print values in failure messages.
inline void PrintTo(const SocketAddressV4& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(const SocketAddressV6& a, std::ostream* os) { *os << to_text(a); }
inline void PrintTo(AddrParseError e, std::ostream* os) { *os << e.diagnostic(); }

}  // namespace zephryn::net
