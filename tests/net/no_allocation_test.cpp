// No reader, no prefix operation and no lookup in a prefix table
// allocates anything, for accepted and rejected texts alike. Every global
// operator new is counted; on builds linked with --wrap (see
// CMakeLists.txt), so are malloc, calloc and realloc.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "zephryn/net/prefix.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {
// Atomic so that no call can be assumed to leave it unchanged: the compiler
// knows malloc touches no other memory of the program.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Replaces the global allocation operators with counting ones and checks that parsing, prefix
// arithmetic, set algorithms and table lookups leave the count where it was. The tests build their
// inputs and result buffers first, read the counter, run the calls, and read it again before any
// assertion, since an assertion may itself allocate. The calls' results are added into totals that
// are checked too, so the work is used and not merely timed around. One last test makes
// allocations on purpose, to show that a difference of zero means something.
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc{};
}
// Forwarding means an array allocation is counted once here, by the single-object form.
void* operator new[](std::size_t size) { return operator new(size); }
// Counts the attempt before it is made, so a failed one counts too. Failure comes back as null
// instead of an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The memory came from std::malloc, so each form of delete must hand it to std::free. Releases are
// not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifdef ZEPHRYN_WRAP_MALLOC
extern "C" {
// With --wrap, the linker binds a reference to malloc to __wrap_malloc, and __real_malloc to the
// true malloc. It matches plain symbol names, hence the C linkage.
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
// Catches code that calls malloc without going through operator new. The operators above call
// malloc as well, so one new may add two to the counter; the tests only ask for zero or for more
// than before, so that does no harm.
void* __wrap_malloc(std::size_t size) {
  ++g_allocations;
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  ++g_allocations;
  return __real_calloc(n, size);
}
// Counts each call, even one that shrinks a block or leaves it in place.
void* __wrap_realloc(void* p, std::size_t size) {
  ++g_allocations;
  return __real_realloc(p, size);
}
}
#endif

namespace {

namespace net = zephryn::net;

TEST(Readers, AllocateNothing) {
  // Built before counting starts: texts that each reader accepts, and
  // texts that it rejects early, late or after a long scan.
  const std::string long_port = "1.2.3.4:" + std::string(200'000, '0') + "80";
  // The zeros make a long scan but leave the scope's value at 1. This text and long_port are among
  // the five socket addresses in the expected total.
  const std::string long_scope = "[::1%" + std::string(200'000, '0') + "1]:0";
  const std::string texts[] = {"127.0.0.1:8793",
                               "[::ffff:1.2.3.4%7]:0",
                               "[1:2:3:4:5:6:7:8]:80",
                               "",
                               "localhost:8793",
                               "[::1%eth0]:80",
                               "[1::2::3]:80",
                               long_port,
                               long_scope,
                               "127.0.0.1",
                               "::ffff:1.2.3.4",
                               "1:2:3:4:5:6:7:8",
                               "1.2.3.04",
                               "::1%1",
                               "1::2::3",
                               "10.0.0.0/8",
                               "2001:db8::1/64",
                               "::ffff:1.2.3.4/96",
                               "1.2.3.4/33",
                               "::/0128",
                               "fe80::1%3/64",
                               "1.2.3.4/" + std::string(200'000, '0')};
  std::size_t accepted = 0;
  const std::size_t before = g_allocations;
  // Taken by reference: copying one of the long strings would itself allocate and be counted.
  for (const std::string& text : texts) {
    accepted += net::parse_socket_address(text).has_value() ? 1 : 0;
    accepted += net::parse_socket_address_v4(text).has_value() ? 1 : 0;
    accepted += net::parse_socket_address_v6(text).has_value() ? 1 : 0;
    accepted += net::parse_ip_address(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv4_address(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv6_address(text).has_value() ? 1 : 0;
    accepted += net::parse_ip_prefix(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv4_prefix(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv6_prefix(text).has_value() ? 1 : 0;
  }
  // Saved before the assertions, so that nothing they allocate can enter the difference.
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  // Five socket addresses, each read by two readers; three bare addresses
  // and three prefixes, each read by two.
  EXPECT_EQ(accepted, 22U);
}

// Every question of a network, and the text of one, into a buffer.
template <class Address>
std::size_t ask_everything(const net::Prefix<Address>& p) {
  // Sums every answer, with a bool or has_value() adding 0 or 1, so that each call's result is
  // used.
  std::size_t n = 0;
  n += static_cast<std::size_t>(net::masked(p).length()) + net::contains(p, p.address());
  n += net::contains(p, net::masked(p)) + net::overlaps(p, net::masked(p));
  n += net::first_address(p) <= net::last_address(p) ? 1 : 0;
  n += net::prefix_of(p.address(), 0).has_value() + net::supernet(p, 0).has_value();
  n += net::next_address(p.address()).has_value() + net::previous_address(p.address()).has_value();
  n += net::netmask_length(net::netmask(p)).has_value();
  // Asks for subnets two bits longer where the width allows it: a /8 asks for /10. For an IPv6
  // /128, 130 would pass the width of 128, so it asks for its own length.
  if (const auto range =
          net::subnets(p, p.length() + 2 <= p.kWidth ? p.length() + 2 : p.length())) {
    // Walking the range falls inside the counted stretch, so stepping through it must not allocate
    // any more than making it does.
    for (const auto& subnet : *range) n += static_cast<std::size_t>(subnet.length());
  }
  // The buffer is on the stack, its size fixed at compile time by the longest text of this prefix
  // type.
  char text[net::max_text_length<net::Prefix<Address>>];
  n += static_cast<std::size_t>(net::to_chars(text, text + sizeof text, p).ptr - text);
  return n;
}

TEST(PrefixOperations, AllocateNothing) {
  // Both families, with the shortest length (/0) and the longest (/128), and one address with host
  // bits set.
  const net::IpPrefix prefixes[] = {
      *net::parse_ip_prefix("10.0.0.0/8"), *net::parse_ip_prefix("2001:db8::1/64"),
      *net::parse_ip_prefix("0.0.0.0/0"), *net::parse_ip_prefix("ffff::/128")};
  std::size_t n = 0;
  const std::size_t before = g_allocations;
  for (const net::IpPrefix& p : prefixes) {
    // The visit runs the questions on the concrete IPv4 or IPv6 prefix; the next line asks some of
    // them of the variant itself.
    n += std::visit([](const auto& form) { return ask_everything(form); }, p);
    n += net::contains(p, net::first_address(p)) + net::overlaps(p, net::masked(p));
    n += net::ipv4_netmask(24).has_value() + net::ipv6_netmask(64).has_value();
  }
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  EXPECT_GT(n, 0U);
}

TEST(SetAlgorithms, AllocateNothing) {
  // Built before counting starts: lists of both families, a long one for
  // the sort, and room for every result.
  std::vector<net::IpPrefix> a;
  for (const char* text : {"10.0.0.0/25", "10.0.0.128/25", "::/1", "10.9.9.9/8", "192.0.2.0/24",
                           "2001:db8::1/64", "0.0.0.0/32", "8000::/1"}) {
    a.push_back(*net::parse_ip_prefix(text));
  }
  std::vector<net::IpPrefix> b = {*net::parse_ip_prefix("10.1.0.0/16"),
                                  *net::parse_ip_prefix("::1/128")};
  std::vector<net::Ipv4Prefix> many;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const auto bytes = std::array<std::uint8_t, 4>{10, static_cast<std::uint8_t>(i * 7919 >> 8),
                                                   static_cast<std::uint8_t>(i * 7919), 0};
    many.push_back(*net::make_prefix(net::Ipv4Address{bytes}, 24 + static_cast<int>(i % 9)));
  }
  // The algorithms write through plain iterators, which cannot grow a vector, so the elements must
  // exist beforehand. Each result overwrites the last, as only its length is used.
  std::vector<net::IpPrefix> room(4096);
  std::vector<net::Ipv6Prefix> room6(512);
  std::ptrdiff_t n = 0;
  const std::size_t before = g_allocations;
  a.resize(net::collapse(a));  // shrinks: no allocation
  b.resize(net::collapse(b));
  many.resize(net::collapse(many));
  n += net::union_of(a, b, room.begin()) - room.begin();
  n += net::intersection_of(a, b, room.begin()) - room.begin();
  n += net::difference_of(a, b, room.begin()) - room.begin();
  n += net::contains(a, *net::parse_ip_address("10.0.0.1")) + net::is_normal(a);
  n += net::contains(std::span<const net::Ipv4Prefix>{many}, *net::parse_ipv4_address("10.0.1.1"));
  // Leaving out just the first and last IPv4 address forces many pieces: one of each length from
  // /32 to /2 on either side of the middle, 62 in all, well within the room.
  n += *net::summarize_range(*net::parse_ip_address("0.0.0.1"),
                             *net::parse_ip_address("255.255.255.254"), room.begin()) -
       room.begin();
  n += *net::summarize_range(*net::parse_ipv6_address("::1"), *net::parse_ipv6_address("ffff::"),
                             room6.begin()) -
       room6.begin();
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  EXPECT_GT(n, 0);
}

TEST(PrefixTables, LookupsAllocateNothing) {
  // Built before counting starts: a table of both families deep enough
  // for every level, with a default route, and room for every answer.
  std::vector<std::pair<net::IpPrefix, int>> pairs;
  for (const char* text : {"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.1.2.3/32",
                           "::/0", "2001:db8::/32", "2001:db8:1:2::/64", "2001:db8:1:2::3/128"}) {
    pairs.emplace_back(*net::parse_ip_prefix(text), 1);
  }
  for (int i = 0; i < 3000; ++i) {
    const auto bytes = std::array<std::uint8_t, 4>{192, static_cast<std::uint8_t>(i >> 6),
                                                   static_cast<std::uint8_t>(i << 2), 0};
    pairs.emplace_back(*net::make_prefix(net::Ipv4Address{bytes}, 22 + i % 11), i);
  }
  const net::IpPrefixMap<int> map{pairs};
  // A table with nothing in it, whose lookup must give null without allocating.
  const net::Ipv4PrefixMap<int> empty;
  std::vector<net::IpAddress> probes;
  for (const auto& [p, v] : pairs) {
    // The first and last addresses test both edges of each network. The two default routes ensure
    // that every probe has a match.
    probes.push_back(net::first_address(p));
    probes.push_back(net::last_address(p));
  }
  // Sized to the probes because a span lookup fills only as many slots as both spans hold.
  std::vector<const int*> values(probes.size());
  std::vector<const net::IpPrefix*> entries(probes.size());
  std::size_t found = 0;
  const std::size_t before = g_allocations;
  for (const net::IpAddress& a : probes) {
    found += map.lookup(a) != nullptr ? 1 : 0;
    found += map.match(a).has_value() ? 1 : 0;
  }
  map.lookup(probes, values);
  map.match(probes, entries);
  found += map.find(*net::parse_ip_prefix("10.1.0.0/16")).has_value() ? 1 : 0;
  found += empty.lookup(*net::parse_ipv4_address("10.0.0.1")) != nullptr ? 1 : 0;
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  EXPECT_EQ(found, 2 * probes.size() + 1);
  // The slots began as null, so one that the span lookup failed to write would show up here as
  // well.
  EXPECT_EQ(std::count(values.begin(), values.end(), nullptr), 0);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), nullptr), 0);
}

TEST(AllocationCounter, SeesAnAllocation) {
  const std::size_t before = g_allocations;
  // A hundred characters are too many for the string's internal buffer, so both the object and its
  // text are allocated. The volatile pointer keeps the compiler from dropping the new and delete
  // as a pair.
  const auto* volatile p = new std::string(100, 'x');
  delete p;
  EXPECT_GT(g_allocations.load(), before);
#ifdef ZEPHRYN_WRAP_MALLOC
  // A fresh reading, so that the rise must come from the direct malloc and not from the string
  // above.
  const std::size_t before_malloc = g_allocations;
  void* volatile m = std::malloc(16);
  std::free(m);
  EXPECT_GT(g_allocations.load(), before_malloc);
#endif
}

}  // namespace
