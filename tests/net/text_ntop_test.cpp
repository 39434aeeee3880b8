// The IPv6 text of every pattern of zero and non-zero groups against an
// independent judge, glibc's inet_ntop. Where inet_ntop leaves RFC 5952 it
// is not the judge, and the test checks our form against the RFC's rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "address_text.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

// What inet_ntop writes for `a`, or an empty text.
std::string ntop(const Ipv6Address& a) {
  char buffer[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, a.bytes.data(), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

// inet_ntop writes the IPv4-compatible addresses, whose first six groups
// are zero and whose seventh is not, as ::a.b.c.d; RFC 5952 keeps mixed
// notation for mapped addresses (section 5), and those are written in
// hexadecimal groups like any other: "::", then the last two groups.
bool ntop_writes_ipv4_compatible(const std::uint32_t (&groups)[8]) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (groups[i] != 0) return false;
  }
  return groups[6] != 0;
}

TEST(Ipv6Text, EveryPatternOfZeroGroupsAgreesWithTheJudge) {
  std::size_t compatible = 0;
  std::size_t mapped = 0;
  // A few values for the non-zero groups: one digit, four digits, a value
  // with inner zeros (no leading zeros may be written, inner ones must),
  // ffff (with which group 5 makes a mapped address), and one that differs
  // by position.
  for (const std::uint32_t value : {0x1U, 0xffffU, 0x1002U, 0xa0U, 0x0U}) {
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
      std::uint32_t groups[8] = {};
      Ipv6Address a;
      for (std::size_t i = 0; i < 8; ++i) {
        const bool nonzero = (pattern >> i & 1) != 0;
        groups[i] = !nonzero ? 0 : value == 0 ? static_cast<std::uint32_t>(0x100 * i + 1) : value;
        a.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        a.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
      }
      std::string expected = ntop(a);
      if (ntop_writes_ipv4_compatible(groups)) {
        ++compatible;
        char tail[16];
        std::snprintf(tail, sizeof tail, "::%x:%x", groups[6], groups[7]);
        EXPECT_NE(expected, tail) << "inet_ntop now follows RFC 5952 here";
        expected = tail;
      }
      mapped += is_ipv4_mapped(a) ? 1 : 0;
      EXPECT_EQ(to_string(a), expected) << to_text(a);
    }
  }
  // Both departures were met.
  EXPECT_GT(compatible, 0U);
  EXPECT_GT(mapped, 0U);
}

}  // namespace
}  // namespace zephryn::net
