// parse_socket_address against what a C or C++ programmer would otherwise
// reach for, on the same bytes, in one run:
//   - inet_pton, after splitting off brackets, "%" scope and ":" port by hand;
//   - getaddrinfo with AI_NUMERICHOST | AI_NUMERICSERV;
//   - Boost.URL's parse_ipv4_address / parse_ipv6_address and a port reader;
// and, for the long input, memchr over the same buffer as the scan limit.
// Then parse_ipv4_address and parse_ipv6_address against inet_pton called
// directly on bare addresses; and to_chars of IPv6 socket addresses against
// inet_ntop with the brackets, scope and port appended by hand.
// Before any timing, every peer must reach our verdict on every input.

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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

bool by_ours(std::string_view text) {
  const auto r = zephryn::net::parse_socket_address(text);
  benchmark::DoNotOptimize(r);
  return r.has_value();
}

// The bare readers. The corpora's texts are whole std::strings, so the
// bytes after each view are a NUL and inet_pton can read them in place,
// without a copy.
bool by_ours_ipv4(std::string_view text) {
  const auto r = zephryn::net::parse_ipv4_address(text);
  benchmark::DoNotOptimize(r);
  return r.has_value();
}

bool by_ours_ipv6(std::string_view text) {
  const auto r = zephryn::net::parse_ipv6_address(text);
  benchmark::DoNotOptimize(r);
  return r.has_value();
}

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

// A bare-address corpus, our reader and inet_pton's.
struct Bare {
  const char* name;
  Parser ours;
  Parser inet_pton;
  const std::vector<std::string>& texts;
};

std::vector<Bare> bare_corpora() {
  return {Bare{"ipv4", by_ours_ipv4, by_inet_pton_ipv4, corpus_ipv4()},
          Bare{"ipv6", by_ours_ipv6, by_inet_pton_ipv6, corpus_ipv6()}};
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
      if (b.ours(text) != b.inet_pton(text)) {
        std::fprintf(stderr, "verdicts differ: inet_pton on \"%s\"\n", text.c_str());
        ok = false;
      }
    }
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
      const bool ours = by_ours(text);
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

}  // namespace

int main(int argc, char** argv) {
  if (!verdicts_agree()) return 1;
  struct Corpus {
    const char* name;
    const std::vector<std::string>& texts;
  };
  const Parser parsers[] = {by_ours, by_inet_pton, by_getaddrinfo, by_boost_url};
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
    for (const auto& [peer, parse] :
         {std::pair{"ours", b.ours}, std::pair{"inet_pton", b.inet_pton}}) {
      benchmark::RegisterBenchmark(
          (std::string(b.name) + "/" + peer).c_str(),
          [parse, &texts = b.texts](benchmark::State& s) { run(s, parse, texts); });
    }
  }
  benchmark::RegisterBenchmark("to_chars_v6/ours",
                               [](benchmark::State& s) { run_writer(s, write_ours); });
  benchmark::RegisterBenchmark("to_chars_v6/inet_ntop",
                               [](benchmark::State& s) { run_writer(s, write_inet_ntop); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
