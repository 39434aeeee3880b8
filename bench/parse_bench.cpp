// parse_socket_address against what a C or C++ programmer would otherwise
// reach for, on the same bytes, in one run:
//   - inet_pton, after splitting off brackets, "%" scope and ":" port by hand;
//   - getaddrinfo with AI_NUMERICHOST | AI_NUMERICSERV;
//   - Boost.URL's parse_ipv4_address / parse_ipv6_address and a port reader;
// and, for the long input, memchr over the same buffer as the scan limit.
// Then parse_ipv4_address and parse_ipv6_address against inet_pton called
// directly on bare addresses; to_chars of IPv6 socket addresses against
// inet_ntop with the brackets, scope and port appended by hand;
// parse_ipv4_prefix against inet_net_pton, parse_ipv6_prefix against
// inet_pton and a length read by hand; and contains() against the same test
// written with in_addr and in6_addr and a mask.
// Before any timing, every peer must reach our verdict on every input.
//
// parse_bench --count NAME N runs the benchmark NAME's loop body N times
// and nothing else, for an instruction count under callgrind.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/rfc/ipv4_address_rule.hpp>
#include <boost/url/rfc/ipv6_address_rule.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zephryn/net/prefix.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

// The pieces a hand-written splitter cuts a text into.
struct Split {
  std::string_view host;   // without brackets
  std::string_view scope;  // without "%", empty if none
  std::string_view port;
  bool v6 = false;
};

// A decimal number of any length of leading zeros, at most `limit`.
bool read_number(std::string_view digits, unsigned long limit) {
  if (digits.empty()) return false;
  unsigned long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > limit) return false;
  }
  return true;
}

// Cuts the text apart and judges its port and scope, which every peer
// needs alike; the host is left to the peer.
std::optional<Split> split(std::string_view text) {
  Split s;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    s.v6 = true;
    s.host = text.substr(1, close - 1);
    s.port = text.substr(close + 2);
    if (const auto pct = s.host.find('%'); pct != std::string_view::npos) {
      s.scope = s.host.substr(pct + 1);
      if (s.scope.empty()) return std::nullopt;
      s.host = s.host.substr(0, pct);
    }
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    s.host = text.substr(0, colon);
    s.port = text.substr(colon + 1);
  }
  if (!read_number(s.port, 65535)) return std::nullopt;
  if (!s.scope.empty() && !read_number(s.scope, 4294967295UL)) return std::nullopt;
  return s;
}

// inet_pton needs a NUL-terminated host.
bool c_string(std::string_view host, char (&buf)[64]) {
  if (host.size() >= sizeof buf || host.find('\0') != std::string_view::npos) return false;
  std::memcpy(buf, host.data(), host.size());
  buf[host.size()] = '\0';
  return true;
}

bool by_inet_pton(std::string_view text) {
  const auto s = split(text);
  char host[64];
  if (!s || !c_string(s->host, host)) return false;
  unsigned char out[16];
  if (::inet_pton(s->v6 ? AF_INET6 : AF_INET, host, out) != 1) return false;
  benchmark::DoNotOptimize(out);
  return true;
}

bool by_getaddrinfo(std::string_view text) {
  const auto s = split(text);
  if (!s) return false;
  // getaddrinfo takes the scope as part of the host.
  std::string host{s->host};
  if (!s->scope.empty()) host.append("%").append(s->scope);
  const std::string service{s->port};
  addrinfo hints{};
  hints.ai_family = s->v6 ? AF_INET6 : AF_INET;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return false;
  benchmark::DoNotOptimize(result->ai_addr);
  ::freeaddrinfo(result);
  return true;
}

bool by_boost_url(std::string_view text) {
  const auto s = split(text);
  if (!s) return false;
  if (s->v6) {
    const auto r = boost::urls::grammar::parse(s->host, boost::urls::ipv6_address_rule);
    if (!r) return false;
    benchmark::DoNotOptimize(r->to_bytes());
  } else {
    const auto r = boost::urls::grammar::parse(s->host, boost::urls::ipv4_address_rule);
    if (!r) return false;
    benchmark::DoNotOptimize(r->to_bytes());
  }
  return true;
}

// One of our readers.
template <auto Parse>
bool by_ours(std::string_view text) {
  const auto r = Parse(text);
  benchmark::DoNotOptimize(r);
  return r.has_value();
}

// The bare readers. The corpora's texts are whole std::strings, so the
// bytes after each view are a NUL and inet_pton can read them in place,
// without a copy.

bool by_inet_pton_ipv4(std::string_view text) {
  unsigned char out[4];
  const bool ok = ::inet_pton(AF_INET, text.data(), out) == 1;
  benchmark::DoNotOptimize(out);
  return ok;
}

bool by_inet_pton_ipv6(std::string_view text) {
  unsigned char out[16];
  const bool ok = ::inet_pton(AF_INET6, text.data(), out) == 1;
  benchmark::DoNotOptimize(out);
  return ok;
}

const std::vector<std::string>& corpus_ipv4() {
  static const std::vector<std::string> c{"127.0.0.1",       "10.1.200.31", "192.168.1.10",
                                          "255.255.255.255", "0.0.0.0",     "256.1.1.1"};
  return c;
}

const std::vector<std::string>& corpus_ipv6() {
  static const std::vector<std::string> c{"::1",
                                          "fe80::1",
                                          "2001:db8::8a2e:370:7334",
                                          "2001:db8:85a3:8d3:1319:8a2e:370:7348",
                                          "::ffff:192.168.1.10",
                                          "1:2:3:4:5::",
                                          "1::2::3"};
  return c;
}

const std::vector<std::string>& corpus_default() {
  static const std::vector<std::string> c{"127.0.0.1:8793"};
  return c;
}

const std::vector<std::string>& corpus_mix() {
  static const std::vector<std::string> c{
      "127.0.0.1:8793",
      "10.1.200.31:443",
      "[::1]:8793",
      "[fe80::1%3]:80",
      "[2001:db8::8a2e:370:7334]:8080",
      "[2001:db8:85a3:8d3:1319:8a2e:370:7348]:443",
      "[::ffff:192.168.1.10]:5000",
      "[1:2:3:4:5::]:1",
      "localhost:8793",
      "127.0.0.1",
      "[::1]",
      "256.1.1.1:80",
  };
  return c;
}

const std::string& long_port_text() {
  static const std::string t = "1.2.3.4:" + std::string(128 * 1024, '0') + "80";
  return t;
}

const std::vector<std::string>& corpus_long() {
  static const std::vector<std::string> c{long_port_text()};
  return c;
}

// Prefixes: every peer must reach our verdict on these.
const std::vector<std::string>& corpus_ipv4_prefix() {
  static const std::vector<std::string> c{"10.0.0.0/8",    "192.168.0.0/16",  "172.16.0.0/12",
                                          "192.0.2.0/24",  "203.0.113.77/32", "0.0.0.0/0",
                                          "100.64.0.0/10", "1.2.3.0/33"};
  return c;
}

const std::vector<std::string>& corpus_ipv6_prefix() {
  static const std::vector<std::string> c{"2001:db8::/32",
                                          "::/0",
                                          "fe80::/10",
                                          "2001:db8:85a3::8a2e:370:7334/64",
                                          "::ffff:192.0.2.0/120",
                                          "::1/128",
                                          "2a00:1450:4001:800::/56",
                                          "2001:db8::/129"};
  return c;
}

// glibc's reader of CIDR network numbers, in place on the NUL-terminated
// text. It reads more forms than ours ("10/8", hexadecimal); the corpus
// holds none of them.
bool by_inet_net_pton(std::string_view text) {
  unsigned char out[4] = {};
  const int bits = ::inet_net_pton(AF_INET, text.data(), out, sizeof out);
  benchmark::DoNotOptimize(out);
  return bits >= 0;
}

// inet_pton for the address, cut at the slash, and the length as a careful
// C programmer would read it: digits only, no leading zero, at most 128.
bool by_inet_pton_prefix(std::string_view text) {
  const auto slash = text.find('/');
  char host[64];
  if (slash == std::string_view::npos || !c_string(text.substr(0, slash), host)) return false;
  unsigned char out[16];
  if (::inet_pton(AF_INET6, host, out) != 1) return false;
  const std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
  unsigned length = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  benchmark::DoNotOptimize(out);
  return length <= 128;
}

// Whether an address is in a network: ours, and as C code writes it with
// the OS's structures, the network's mask made from its length.
template <class Address, class OsAddress>
struct Pairs {
  struct OsPrefix {
    OsAddress network;
    int length;
  };
  std::vector<zephryn::net::Prefix<Address>> prefixes;
  std::vector<Address> addresses;
  std::vector<OsPrefix> os_prefixes;
  std::vector<OsAddress> os_addresses;
};

template <class Address, class OsAddress, class Parse>
Pairs<Address, OsAddress> pairs_of(const std::vector<std::string>& texts, Parse parse,
                                   const Address& far) {
  static_assert(sizeof(OsAddress) == sizeof(Address));
  Pairs<Address, OsAddress> out;
  // Each prefix against an address inside, one just past its end, and one
  // far away.
  for (const auto& text : texts) {
    const auto p = parse(text);
    if (!p) continue;
    const auto last = zephryn::net::last_address(*p);
    for (const Address& a : {p->address(), zephryn::net::next_address(last).value_or(last), far}) {
      out.prefixes.push_back(*p);
      out.addresses.push_back(a);
      typename Pairs<Address, OsAddress>::OsPrefix os{};
      std::memcpy(&os.network, p->address().bytes.data(), sizeof os.network);
      os.length = p->length();
      out.os_prefixes.push_back(os);
      OsAddress address{};
      std::memcpy(&address, a.bytes.data(), sizeof address);
      out.os_addresses.push_back(address);
    }
  }
  return out;
}

struct Containment {
  Pairs<zephryn::net::Ipv4Address, in_addr> v4;
  Pairs<zephryn::net::Ipv6Address, in6_addr> v6;
  using OsV4 = decltype(v4)::OsPrefix;
  using OsV6 = decltype(v6)::OsPrefix;
};

const Containment& containment() {
  static const Containment c{
      pairs_of<zephryn::net::Ipv4Address, in_addr>(
          corpus_ipv4_prefix(),
          [](const std::string& t) { return zephryn::net::parse_ipv4_prefix(t); },
          *zephryn::net::parse_ipv4_address("198.51.100.7")),
      pairs_of<zephryn::net::Ipv6Address, in6_addr>(
          corpus_ipv6_prefix(),
          [](const std::string& t) { return zephryn::net::parse_ipv6_prefix(t); },
          *zephryn::net::parse_ipv6_address("2001:db8:1::7"))};
  return c;
}

bool os_contains(const Containment::OsV4& p, in_addr a) {
  const std::uint32_t mask = p.length == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - p.length));
  return (a.s_addr & mask) == (p.network.s_addr & mask);
}

bool os_contains(const Containment::OsV6& p, const in6_addr& a) {
  int left = p.length;
  for (int i = 0; left > 0; ++i, left -= 8) {
    const auto mask = static_cast<std::uint8_t>(left >= 8 ? 0xff : 0xff << (8 - left));
    if (((a.s6_addr[i] ^ p.network.s6_addr[i]) & mask) != 0) return false;
  }
  return true;
}

// One pass of a containment benchmark: every pair of the corpus, the
// count of contained ones kept so that no test is left out.
template <class Prefixes, class Addresses>
std::size_t contains_pass(const Prefixes& prefixes, const Addresses& addresses) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if constexpr (std::is_same_v<typename Prefixes::value_type, zephryn::net::Ipv4Prefix> ||
                  std::is_same_v<typename Prefixes::value_type, zephryn::net::Ipv6Prefix>) {
      n += zephryn::net::contains(prefixes[i], addresses[i]) ? 1 : 0;
    } else {
      n += os_contains(prefixes[i], addresses[i]) ? 1 : 0;
    }
  }
  return n;
}

std::size_t contains_v4_ours() {
  return contains_pass(containment().v4.prefixes, containment().v4.addresses);
}
std::size_t contains_v4_os() {
  return contains_pass(containment().v4.os_prefixes, containment().v4.os_addresses);
}
std::size_t contains_v6_ours() {
  return contains_pass(containment().v6.prefixes, containment().v6.addresses);
}
std::size_t contains_v6_os() {
  return contains_pass(containment().v6.os_prefixes, containment().v6.os_addresses);
}

void run_contains(benchmark::State& state, std::size_t (*pass)(), std::size_t items) {
  for (auto _ : state) benchmark::DoNotOptimize(pass());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
}

using Parser = bool (*)(std::string_view);

void run(benchmark::State& state, Parser parse, const std::vector<std::string>& corpus) {
  std::size_t bytes = 0;
  for (const auto& t : corpus) bytes += t.size();
  for (auto _ : state) {
    for (const auto& t : corpus) benchmark::DoNotOptimize(parse(t));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void memchr_scan(benchmark::State& state) {
  const std::string& t = long_port_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(t.data(), 'x', t.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

// IPv6 socket addresses to write back as text: the IPv6 texts of the mix.
const std::vector<zephryn::net::SocketAddressV6>& socket_v6_values() {
  static const std::vector<zephryn::net::SocketAddressV6> values = [] {
    std::vector<zephryn::net::SocketAddressV6> out;
    for (const auto& text : corpus_mix()) {
      if (const auto v6 = zephryn::net::parse_socket_address_v6(text)) out.push_back(*v6);
    }
    return out;
  }();
  return values;
}

using Writer = std::size_t (*)(const zephryn::net::SocketAddressV6&, char*);
constexpr std::size_t kTextBuffer = 64;

std::size_t write_ours(const zephryn::net::SocketAddressV6& a, char* out) {
  return static_cast<std::size_t>(zephryn::net::to_chars(out, out + kTextBuffer, a).ptr - out);
}

// inet_ntop for the address, and the rest as a careful C++ programmer
// would write it: std::to_chars for the numbers.
std::size_t write_inet_ntop(const zephryn::net::SocketAddressV6& a, char* out) {
  char* p = out;
  *p++ = '[';
  if (::inet_ntop(AF_INET6, a.address.bytes.data(), p, INET6_ADDRSTRLEN) == nullptr) return 0;
  p += std::strlen(p);
  char* const end = out + kTextBuffer;
  if (a.scope_id != 0) {
    *p++ = '%';
    const auto scope = std::to_chars(p, end - 8, a.scope_id);
    if (scope.ec != std::errc{}) return 0;
    p = scope.ptr;
  }
  *p++ = ']';
  *p++ = ':';
  return static_cast<std::size_t>(std::to_chars(p, end, a.port).ptr - out);
}

void run_writer(benchmark::State& state, Writer write) {
  const auto& values = socket_v6_values();
  char buffer[kTextBuffer];
  for (auto _ : state) {
    for (const auto& v : values) {
      benchmark::DoNotOptimize(write(v, buffer));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

// A corpus of bare addresses or prefixes, our reader and the peer's.
struct Bare {
  const char* name;
  Parser ours;
  const char* peer_name;
  Parser peer;
  const std::vector<std::string>& texts;
};

std::vector<Bare> bare_corpora() {
  return {Bare{"ipv4", by_ours<zephryn::net::parse_ipv4_address>, "inet_pton", by_inet_pton_ipv4,
               corpus_ipv4()},
          Bare{"ipv6", by_ours<zephryn::net::parse_ipv6_address>, "inet_pton", by_inet_pton_ipv6,
               corpus_ipv6()},
          Bare{"ipv4_prefix", by_ours<zephryn::net::parse_ipv4_prefix>, "inet_net_pton",
               by_inet_net_pton, corpus_ipv4_prefix()},
          Bare{"ipv6_prefix", by_ours<zephryn::net::parse_ipv6_prefix>, "inet_pton",
               by_inet_pton_prefix, corpus_ipv6_prefix()}};
}

// Every peer must agree with our verdict on every input, or the
// comparison means nothing.
bool verdicts_agree() {
  struct Peer {
    const char* name;
    Parser parse;
  };
  const Peer peers[] = {
      {"inet_pton", by_inet_pton}, {"getaddrinfo", by_getaddrinfo}, {"boost_url", by_boost_url}};
  bool ok = true;
  for (const Bare& b : bare_corpora()) {
    for (const auto& text : b.texts) {
      if (b.ours(text) != b.peer(text)) {
        std::fprintf(stderr, "verdicts differ: %s's peer on \"%s\"\n", b.name, text.c_str());
        ok = false;
      }
    }
  }
  if (contains_v4_ours() != contains_v4_os() || contains_v6_ours() != contains_v6_os()) {
    std::fprintf(stderr, "containment counts differ\n");
    ok = false;
  }
  for (const auto& v : socket_v6_values()) {
    char ours[kTextBuffer];
    char theirs[kTextBuffer];
    const std::string_view a{ours, write_ours(v, ours)};
    const std::string_view b{theirs, write_inet_ntop(v, theirs)};
    if (a != b) {
      std::fprintf(stderr, "texts differ: %.*s and %.*s\n", static_cast<int>(a.size()), a.data(),
                   static_cast<int>(b.size()), b.data());
      ok = false;
    }
  }
  for (const auto* corpus : {&corpus_default(), &corpus_mix(), &corpus_long()}) {
    for (const auto& text : *corpus) {
      const bool ours = by_ours<zephryn::net::parse_socket_address>(text);
      for (const Peer& p : peers) {
        if (p.parse(text) != ours) {
          std::fprintf(stderr, "verdicts differ: %s on \"%.60s\"\n", p.name, text.c_str());
          ok = false;
        }
      }
    }
  }
  return ok;
}

// A benchmark: its name, one pass of its loop, and the items a pass
// handles.
struct Row {
  std::string name;
  std::function<void()> pass;
  std::size_t items;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  const auto parse_row = [&out](std::string name, Parser parse,
                                const std::vector<std::string>& texts) {
    out.push_back({std::move(name),
                   [parse, &texts] {
                     for (const auto& t : texts) benchmark::DoNotOptimize(parse(t));
                   },
                   texts.size()});
  };
  struct Corpus {
    const char* name;
    const std::vector<std::string>& texts;
  };
  const Parser parsers[] = {by_ours<zephryn::net::parse_socket_address>, by_inet_pton,
                            by_getaddrinfo, by_boost_url};
  const char* names[] = {"ours", "inet_pton", "getaddrinfo", "boost_url"};
  for (const Corpus& c : {Corpus{"default", corpus_default()}, Corpus{"mix", corpus_mix()},
                          Corpus{"long_port", corpus_long()}}) {
    for (std::size_t i = 0; i < 4; ++i) {
      parse_row(std::string(c.name) + "/" + names[i], parsers[i], c.texts);
    }
  }
  for (const Bare& b : bare_corpora()) {
    parse_row(std::string(b.name) + "/ours", b.ours, b.texts);
    parse_row(std::string(b.name) + "/" + b.peer_name, b.peer, b.texts);
  }
  for (const auto& [name, write] :
       {std::pair<const char*, Writer>{"to_chars_v6/ours", write_ours},
        std::pair<const char*, Writer>{"to_chars_v6/inet_ntop", write_inet_ntop}}) {
    out.push_back({name,
                   [write] {
                     char buffer[kTextBuffer];
                     for (const auto& v : socket_v6_values()) {
                       benchmark::DoNotOptimize(write(v, buffer));
                       benchmark::ClobberMemory();
                     }
                   },
                   socket_v6_values().size()});
  }
  using Pass = std::size_t (*)();
  for (const auto& [name, pass, items] :
       {std::tuple{"contains_v4/ours", Pass{contains_v4_ours}, containment().v4.prefixes.size()},
        std::tuple{"contains_v4/in_addr", Pass{contains_v4_os}, containment().v4.prefixes.size()},
        std::tuple{"contains_v6/ours", Pass{contains_v6_ours}, containment().v6.prefixes.size()},
        std::tuple{"contains_v6/in6_addr", Pass{contains_v6_os},
                   containment().v6.prefixes.size()}}) {
    out.push_back({name, [pass] { benchmark::DoNotOptimize(pass()); }, items});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // --count NAME N: the loop body of NAME, N times, for callgrind.
  if (argc == 4 && std::string_view{argv[1]} == "--count") {
    for (const Row& row : rows()) {
      if (row.name != argv[2]) continue;
      const long n = std::atol(argv[3]);
      for (long i = 0; i < n; ++i) row.pass();
      std::printf("%zu\n", row.items);
      return 0;
    }
    std::fprintf(stderr, "no benchmark %s\n", argv[2]);
    return 1;
  }
  if (!verdicts_agree()) return 1;
  // The timed loops call the parsers directly, not through the rows'
  // std::function, whose call would be a good part of the default text's
  // 10 ns.
  struct Corpus {
    const char* name;
    const std::vector<std::string>& texts;
  };
  const Parser parsers[] = {by_ours<zephryn::net::parse_socket_address>, by_inet_pton,
                            by_getaddrinfo, by_boost_url};
  const char* names[] = {"ours", "inet_pton", "getaddrinfo", "boost_url"};
  for (const Corpus& c : {Corpus{"default", corpus_default()}, Corpus{"mix", corpus_mix()},
                          Corpus{"long_port", corpus_long()}}) {
    for (std::size_t i = 0; i < 4; ++i) {
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/" + names[i]).c_str(),
          [parse = parsers[i], &texts = c.texts](benchmark::State& s) { run(s, parse, texts); });
    }
  }
  benchmark::RegisterBenchmark("long_port/memchr", memchr_scan);
  for (const Bare& b : bare_corpora()) {
    for (const auto& [peer, parse] : {std::pair{"ours", b.ours}, std::pair{b.peer_name, b.peer}}) {
      benchmark::RegisterBenchmark(
          (std::string(b.name) + "/" + peer).c_str(),
          [parse, &texts = b.texts](benchmark::State& s) { run(s, parse, texts); });
    }
  }
  benchmark::RegisterBenchmark("to_chars_v6/ours",
                               [](benchmark::State& s) { run_writer(s, write_ours); });
  benchmark::RegisterBenchmark("to_chars_v6/inet_ntop",
                               [](benchmark::State& s) { run_writer(s, write_inet_ntop); });
  const std::size_t v4_pairs = containment().v4.prefixes.size();
  const std::size_t v6_pairs = containment().v6.prefixes.size();
  benchmark::RegisterBenchmark("contains_v4/ours", [v4_pairs](benchmark::State& s) {
    run_contains(s, contains_v4_ours, v4_pairs);
  });
  benchmark::RegisterBenchmark("contains_v4/in_addr", [v4_pairs](benchmark::State& s) {
    run_contains(s, contains_v4_os, v4_pairs);
  });
  benchmark::RegisterBenchmark("contains_v6/ours", [v6_pairs](benchmark::State& s) {
    run_contains(s, contains_v6_ours, v6_pairs);
  });
  benchmark::RegisterBenchmark("contains_v6/in6_addr", [v6_pairs](benchmark::State& s) {
    run_contains(s, contains_v6_os, v6_pairs);
  });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
