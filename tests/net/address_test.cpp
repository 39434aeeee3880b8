// The address values: predicates, unmapped(), ordering and hashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "address_text.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

// Serves both as a row of expected answers and as the record of what the predicates returned. Rows
// are filled by position and omitted flags stay false, so Traits{"fe80::", false, false, true}
// means link-local only. Reordering the members would silently change the meaning of every row.
struct Traits {
  std::string text;
  bool loopback = false;
  bool unspecified = false;
  bool link_local = false;
  bool multicast = false;
  bool ipv4_mapped = false;
};

void PrintTo(const Traits& row, std::ostream* os) { *os << row.text; }

class PredicateTest : public testing::TestWithParam<Traits> {};

// Each predicate answers alike for the address and for an IpAddress that
// holds it.
TEST_P(PredicateTest, AnswersForTheAddressAndForAnIpAddressHoldingIt) {
  const Traits& row = GetParam();
  const auto ip = parse_ip_address(row.text);
  // Stops here if the text does not parse, since the visit below dereferences the result.
  ASSERT_TRUE(ip.has_value()) << row.text;
  // Inside the visitor `address` has its concrete type, so the calls on it test the predicates for
  // that family, while those on *ip go through the variant. The lambda is compiled for both
  // alternatives, so even is_ipv4_mapped() must accept an Ipv4Address.
  std::visit(
      [&](const auto& address) {
        const Traits got{row.text,
                         is_loopback(address),
                         is_unspecified(address),
                         is_link_local(address),
                         is_multicast(address),
                         is_ipv4_mapped(address)};
        const Traits via_ip{row.text,           is_loopback(*ip),  is_unspecified(*ip),
                            is_link_local(*ip), is_multicast(*ip), is_ipv4_mapped(*ip)};
        // EXPECT rather than ASSERT, so one run reports every predicate that is wrong for the row.
        for (const Traits* t : {&got, &via_ip}) {
          EXPECT_EQ(t->loopback, row.loopback) << "is_loopback";
          EXPECT_EQ(t->unspecified, row.unspecified) << "is_unspecified";
          EXPECT_EQ(t->link_local, row.link_local) << "is_link_local";
          EXPECT_EQ(t->multicast, row.multicast) << "is_multicast";
          EXPECT_EQ(t->ipv4_mapped, row.ipv4_mapped) << "is_ipv4_mapped";
        }
      },
      *ip);
}

// Rows at both edges of each range, and just outside them.
INSTANTIATE_TEST_SUITE_P(
    Ipv4, PredicateTest,
    testing::Values(Traits{"0.0.0.0", false, true}, Traits{"0.0.0.1"}, Traits{"127.0.0.0", true},
                    Traits{"127.255.255.255", true}, Traits{"126.255.255.255"}, Traits{"128.0.0.0"},
                    Traits{"169.254.0.0", false, false, true},
                    Traits{"169.254.255.255", false, false, true}, Traits{"169.253.255.255"},
                    Traits{"169.255.0.0"}, Traits{"168.254.0.1"},
                    Traits{"224.0.0.0", false, false, false, true},
                    Traits{"239.255.255.255", false, false, false, true}, Traits{"223.255.255.255"},
                    Traits{"240.0.0.0"}, Traits{"255.255.255.255"}));

// Link-local is decided by the top ten bits, so fe80:: to febf:… count while fe7f:… and fec0:: do
// not. Multicast needs a first byte of ff, which the all-ones address has and feff:: lacks. 1::1
// and ::1:0 would pass for loopback if only some of the bytes were looked at.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, PredicateTest,
    testing::Values(Traits{"::", false, true}, Traits{"::1", true}, Traits{"::2"}, Traits{"1::1"},
                    Traits{"::1:0"}, Traits{"fe80::", false, false, true},
                    Traits{"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, true},
                    Traits{"fe7f:ffff::"}, Traits{"fec0::"},
                    Traits{"ff00::", false, false, false, true},
                    Traits{"ff02::1", false, false, false, true},
                    Traits{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false, true},
                    Traits{"feff::"}));

// An IPv4-mapped address is only that: the IPv4 ranges do not carry over.
INSTANTIATE_TEST_SUITE_P(
    Mapped, PredicateTest,
    testing::Values(Traits{"::ffff:0.0.0.0", false, false, false, false, true},
                    Traits{"::ffff:127.0.0.1", false, false, false, false, true},
                    Traits{"::ffff:224.0.0.1", false, false, false, false, true},
                    Traits{"::ffff:255.255.255.255", false, false, false, false, true},
                    Traits{"::fffe:1.2.3.4"}, Traits{"::1:ffff:1.2.3.4"}, Traits{"1::ffff:1.2.3.4"},
                    Traits{"::1.2.3.4"}, Traits{"::ffff"}));

// The IPv4 address is the last four bytes however they are spelled: the groups a0b:c0d are the
// bytes 0a 0b 0c 0d, hence 10.11.12.13.
TEST(Unmapped, TurnsAnIpv4MappedAddressIntoItsIpv4AddressAndNothingElse) {
  struct Row {
    std::string text;
    std::string unmapped;
  };
  for (const Row& row :
       {Row{"::ffff:1.2.3.4", "1.2.3.4"}, Row{"::ffff:0.0.0.0", "0.0.0.0"},
        Row{"::ffff:255.254.253.252", "255.254.253.252"}, Row{"::ffff:a0b:c0d", "10.11.12.13"},
        // IPv4-compatible and other look-alikes stay as they are.
        Row{"::1.2.3.4", "::1.2.3.4"}, Row{"::fffe:1.2.3.4", "::fffe:1.2.3.4"},
        Row{"0:0:0:0:1:ffff:1.2.3.4", "0:0:0:0:1:ffff:1.2.3.4"}, Row{"::", "::"},
        Row{"1.2.3.4", "1.2.3.4"}}) {
    const auto address = parse_ip_address(row.text);
    // The expected text is parsed as well, so values are compared and the spelling does not
    // matter.
    const auto expected = parse_ip_address(row.unmapped);
    ASSERT_TRUE(address && expected) << row.text;
    EXPECT_EQ(unmapped(*address), *expected) << row.text;
    // unmapped() can be called on the variant and on a plain Ipv6Address; both must give the same
    // answer.
    if (const auto* v6 = std::get_if<Ipv6Address>(&*address)) {
      EXPECT_EQ(unmapped(*v6), *expected) << row.text;
    }
  }
}

// A text that does not parse is reported and left out, and the rest still go through. ASSERT_TRUE
// cannot be used here, as it needs a function returning void.
template <class Value, class Parse>
std::vector<Value> parse_all(Parse parse, std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) {
    const auto parsed = parse(t);
    EXPECT_TRUE(parsed.has_value()) << t;
    if (parsed) out.push_back(*parsed);
  }
  return out;
}

// Each list is in increasing order; sorting a reversed copy must restore it.
template <class Value>
void expect_strictly_increasing(const std::vector<Value>& in_order) {
  // Checks each neighbouring pair, starting at the second value, so a list of one or none passes.
  for (std::size_t i = 1; i < in_order.size(); ++i) {
    EXPECT_LT(in_order[i - 1], in_order[i])
        << to_text(in_order[i - 1]) << " < " << to_text(in_order[i]);
    EXPECT_NE(in_order[i - 1], in_order[i]);
  }
  std::vector<Value> sorted(in_order.rbegin(), in_order.rend());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, in_order);
  // std::set tells values apart by < alone, so two that compare as equivalent would make it
  // smaller than the list.
  EXPECT_EQ((std::set<Value>(in_order.begin(), in_order.end()).size()), in_order.size());
}

TEST(Ordering, IpAddressesByFamilyThenBytesInNetworkOrder) {
  // 0.0.0.2 before 1.0.0.0: a byte order mistake (comparing words as the
  // machine holds them) turns this around.
  expect_strictly_increasing(parse_all<IpAddress>(
      parse_ip_address, {"0.0.0.0", "0.0.0.2", "0.0.1.0", "1.0.0.0", "1.2.3.4", "1.2.3.5",
                         "255.255.255.255", "::", "::1", "::100", "0:0:0:0:0:0:0:ffff", "::1:0",
                         "1::", "ff00::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}));
}

TEST(Ordering, SocketAddressesByAddressThenPortFlowAndScope) {
  // Neighbours differ in the field that must decide. [::1%9]:1 precedes [::1]:2 because the port
  // outranks the scope, and port 2 precedes 256, which would turn round if ports were compared
  // with their bytes swapped.
  std::vector<SocketAddress> in_order = parse_all<SocketAddress>(
      parse_socket_address,
      {"0.0.0.2:9", "1.0.0.0:1", "1.0.0.0:2", "1.0.0.0:256", "255.255.255.255:0", "[::]:0",
       "[::1%9]:1", "[::1]:2", "[::1%1]:2", "[::2]:0"});
  // The flow information comes after the port and before the scope.
  SocketAddressV6 flow = std::get<SocketAddressV6>(in_order.back());
  flow.flow_info = 1;
  // Both copies are taken from [::2]:0 before anything is appended, because back() changes with
  // the first append.
  SocketAddressV6 flow_scoped = std::get<SocketAddressV6>(in_order.back());
  flow_scoped.scope_id = 7;
  // The order appended is scope 7 with flow 0, then flow 1 with scope 0, then port 1 with flow 1.
  // The second beats the first only if flow outranks scope, and the third needs the port to
  // outrank the scope in turn.
  in_order.emplace_back(flow_scoped);
  in_order.emplace_back(flow);
  flow.port = 1;
  in_order.emplace_back(flow);
  expect_strictly_increasing(in_order);
  expect_strictly_increasing(
      parse_all<SocketAddressV4>(parse_socket_address_v4, {"1.2.3.4:65535", "1.2.3.5:0"}));
  // The fifth group decides, 0 against 1, before the ffff in the sixth is reached.
  expect_strictly_increasing(
      parse_all<Ipv6Address>(parse_ipv6_address, {"::ffff:1.2.3.4", "::1:0:0:0"}));
}

TEST(Hashing, EqualValuesHashEqualAndEveryFieldCounts) {
  const auto h6 = [](const SocketAddressV6& a) { return std::hash<SocketAddressV6>{}(a); };
  const SocketAddressV6 base = *parse_socket_address_v6("[fe80::1%3]:80");
  // The same value written with capitals, zero-filled groups, and leading zeros in scope and port.
  EXPECT_EQ(h6(base), h6(*parse_socket_address_v6("[FE80:0::0001%03]:0080")));
  // The unary plus turns each lambda into a plain function pointer. Without it the five would have
  // different types and could not share one initializer list.
  for (auto change :
       {+[](SocketAddressV6& a) { a.address.bytes[15] ^= 1; },
        +[](SocketAddressV6& a) { a.address.bytes[0] ^= 0x80; },
        +[](SocketAddressV6& a) { ++a.port; }, +[](SocketAddressV6& a) { ++a.flow_info; },
        +[](SocketAddressV6& a) { ++a.scope_id; }}) {
    // Each change starts from a fresh copy, so a difference in the hash comes from that one field.
    SocketAddressV6 other = base;
    change(other);
    EXPECT_NE(h6(other), h6(base)) << to_text(other);
  }
  const SocketAddressV4 v4 = *parse_socket_address_v4("10.0.0.1:80");
  EXPECT_NE(std::hash<SocketAddressV4>{}(v4), std::hash<SocketAddressV4>{}({v4.address, 81}));
  EXPECT_NE(std::hash<Ipv4Address>{}(v4.address), std::hash<Ipv4Address>{}({{10, 0, 0, 2}}));
}

// One hash for every address of a /112 and of a /16: 65,536 each, which a
// hash that dropped or folded bytes would map onto fewer values.
TEST(Hashing, SpreadsAddressesThatDifferInTheirLastBytes) {
  // The sets hold hash values, not addresses, so a size of 65,536 means that no two addresses
  // collided.
  std::unordered_set<std::size_t> v6;
  std::unordered_set<std::size_t> v4;
  for (std::uint32_t i = 0; i < 65536; ++i) {
    Ipv6Address a6 = *parse_ipv6_address("2001:db8::");
    // The counter is spread over the last two bytes, high byte first: 0x1234 gives 0x12 and 0x34.
    a6.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    a6.bytes[15] = static_cast<std::uint8_t>(i);
    v6.insert(std::hash<Ipv6Address>{}(a6));
    const Ipv4Address a4{{10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}};
    v4.insert(std::hash<Ipv4Address>{}(a4));
  }
  EXPECT_EQ(v6.size(), 65536U);
  EXPECT_EQ(v4.size(), 65536U);
}

TEST(Hashing, EveryTypeIsAKeyOfAnUnorderedSet) {
  const std::vector<IpAddress> ips =
      parse_all<IpAddress>(parse_ip_address, {"1.2.3.4", "::1", "::ffff:1.2.3.4", "0.0.0.0", "::"});
  const std::unordered_set<IpAddress> ip_set(ips.begin(), ips.end());
  EXPECT_EQ(ip_set.size(), ips.size());
  EXPECT_TRUE(ip_set.contains(*parse_ip_address("0:0::1")));
  EXPECT_FALSE(ip_set.contains(*parse_ip_address("1.2.3.5")));

  const std::vector<SocketAddress> sockets = parse_all<SocketAddress>(
      parse_socket_address,
      {"1.2.3.4:1", "1.2.3.4:2", "[::1]:1", "[::1%1]:1", "[::ffff:1.2.3.4]:1"});
  const std::unordered_set<SocketAddress> socket_set(sockets.begin(), sockets.end());
  EXPECT_EQ(socket_set.size(), sockets.size());
  // A lookup by another spelling of a stored address must hit, while a different scope alone must
  // miss.
  EXPECT_TRUE(socket_set.contains(*parse_socket_address("[0::1%01]:001")));
  EXPECT_FALSE(socket_set.contains(*parse_socket_address("[::1%2]:1")));
}

}  // namespace
}  // namespace zephryn::net
