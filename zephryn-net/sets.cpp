// The set commands: merge, common, except, complement, count and range.
// Each result is made by the library's set algorithms a prefix at a time
// and written as it comes, as prefixes, ranges or addresses.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "commands.hpp"
#include "io.hpp"
#include "tables.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net_tool {
namespace {

// ---- Reading lists

void read_into(net::ListBuilder& builder, const std::string& path, Invalid& invalid) {
  Source source{path};
  for_each_line(source, [&](std::string_view line, std::size_t number) {
    if (net::add_list_line(builder, line)) return;
    const net::ParsedLine parsed = net::parse_list_line(line);
    invalid.report(source.name(), number, net::message(*parsed.error), parsed.text);
  });
}

// ---- Writing sets

std::string decimal_text(unsigned __int128 n) {
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  return {digits.rbegin(), digits.rend()};
}

constexpr std::string_view kTwoTo128 = "340282366920938463463374607431768211456";

// Where a result goes, a prefix at a time as the set algorithms make it
// (so that a long result is never held whole): written as a prefix, as a
// range joined with the prefixes before it that it touches, or as every
// address it holds.
template <class Address>
class PrefixWriter {
 public:
  PrefixWriter(Sink& out, const Options& o) : out_{out}, o_{o} {}

  void put(const net::Prefix<Address>& p) {
    wrote_ = true;
    if (o_.ranges) {
      const auto after = pending_ ? net::next_address(last_) : std::nullopt;
      if (after && net::first_address(p) == *after) {
        last_ = net::last_address(p);
        return;
      }
      finish();
      pending_ = true;
      first_ = net::first_address(p);
      last_ = net::last_address(p);
    } else if (o_.addresses) {
      const Address last = net::last_address(p);
      for (std::optional<Address> a = net::first_address(p); a; a = net::next_address(*a)) {
        out_.write_text(*a);
        out_.write('\n');
        if (*a == last) break;
      }
    } else {
      out_.write_text(p);
      out_.write('\n');
    }
  }

  // Writes the range still being joined.
  void finish() {
    if (!pending_) return;
    out_.write_text(first_);
    out_.write('-');
    out_.write_text(last_);
    out_.write('\n');
    pending_ = false;
  }

  [[nodiscard]] bool wrote() const noexcept { return wrote_; }

 private:
  Sink& out_;
  const Options& o_;
  bool pending_ = false;
  Address first_{};
  Address last_{};
  bool wrote_ = false;
};

// The addresses of a result, counted as it is made.
template <class Address>
struct AddressCounter {
  unsigned __int128 n = 0;
  bool whole = false;  // the whole space, whose count does not fit

  void put(const net::Prefix<Address>& p) {
    if (p.length() == 0 && p.kWidth == 128) {
      whole = true;
    } else {
      n += static_cast<unsigned __int128>(1) << (p.kWidth - p.length());
    }
  }
};

// The number of addresses of a list in normal form of one family.
template <class Address>
std::string count_text(std::span<const net::Prefix<Address>> list) {
  AddressCounter<Address> n;
  for (const auto& p : list) n.put(p);
  return n.whole ? std::string{kTwoTo128} : decimal_text(n.n);
}

// Writes a result that `ipv4(out)` and `ipv6(out)` make, one family each,
// into an output iterator: 0 when it holds an address, else 1. For
// --addresses the result is made twice, counted first, so that a result
// past the bound writes nothing.
template <class Ipv4, class Ipv6>
int write_result(const Options& o, Ipv4 ipv4, Ipv6 ipv6) {
  if (o.addresses) {
    AddressCounter<net::Ipv4Address> n4;
    AddressCounter<net::Ipv6Address> n6;
    ipv4(Into<decltype(n4)>{&n4});
    ipv6(Into<decltype(n6)>{&n6});
    // n6 checked first, so that the sum cannot wrap.
    if (n6.whole || n6.n > o.limit || n4.n + n6.n > o.limit) {
      throw Failure{"the result holds " +
                    (n6.whole ? std::string{kTwoTo128} : decimal_text(n4.n + n6.n)) +
                    " addresses; --addresses writes at most " + std::to_string(o.limit) +
                    " unless --limit says more"};
    }
  }
  Sink out;
  PrefixWriter<net::Ipv4Address> w4{out, o};
  PrefixWriter<net::Ipv6Address> w6{out, o};
  ipv4(Into<decltype(w4)>{&w4});
  w4.finish();
  ipv6(Into<decltype(w6)>{&w6});
  w6.finish();
  out.finish();
  return w4.wrote() || w6.wrote() ? 0 : 1;
}

int write_list(const net::AddressList& list, const Options& o) {
  return write_result(
      o, [&](auto out) { std::copy(list.v4.begin(), list.v4.end(), out); },
      [&](auto out) { std::copy(list.v6.begin(), list.v6.end(), out); });
}

// ---- The set commands

// The result of a set algorithm over two lists, each family on its own.
template <class Algorithm>
int write_combined(const net::AddressList& a, const net::AddressList& b, const Options& o,
                   Algorithm algorithm) {
  return write_result(
      o,
      [&](auto out) {
        algorithm(std::span<const net::Ipv4Prefix>{a.v4}, std::span<const net::Ipv4Prefix>{b.v4},
                  out);
      },
      [&](auto out) {
        algorithm(std::span<const net::Ipv6Prefix>{a.v6}, std::span<const net::Ipv6Prefix>{b.v6},
                  out);
      });
}

struct Intersect {
  template <class A, class Out>
  void operator()(A a, A b, Out out) const {
    net::intersection_of(a, b, out);
  }
};

struct Subtract {
  template <class A, class Out>
  void operator()(A a, A b, Out out) const {
    net::difference_of(a, b, out);
  }
};

}  // namespace

net::AddressList read_union(std::span<const std::string> paths, Invalid& invalid) {
  net::ListBuilder builder;
  for_each_input(paths, [&](const std::string& path) { read_into(builder, path, invalid); });
  return builder.finish();
}

int merge(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.operands, invalid);
  invalid.tell();
  return write_list(list, o);
}

int common(const Options& o) {
  Invalid invalid{o.skip_invalid};
  net::AddressList so_far = read_union(std::span{o.operands}.first(1), invalid);
  const std::size_t last = o.operands.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    so_far = net::intersection_of(so_far, read_union(std::span{o.operands}.subspan(i, 1), invalid));
  }
  const net::AddressList final_list = read_union(std::span{o.operands}.subspan(last, 1), invalid);
  invalid.tell();
  return write_combined(so_far, final_list, o, Intersect{});
}

int except(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList a = read_union(std::span{o.operands}.first(1), invalid);
  const net::AddressList others = read_union(std::span{o.operands}.subspan(1), invalid);
  invalid.tell();
  return write_combined(a, others, o, Subtract{});
}

int complement(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.operands, invalid);
  invalid.tell();
  net::AddressList whole;
  if (!list.v4.empty()) whole.v4.emplace_back();  // 0.0.0.0/0
  if (!list.v6.empty()) whole.v6.emplace_back();  // ::/0
  return write_combined(whole, list, o, Subtract{});
}

int count(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.operands, invalid);
  invalid.tell();
  Sink out;
  const auto line = [&](std::string_view family, std::size_t prefixes, const std::string& n) {
    out.write(family);
    out.write(": ");
    out.write(std::to_string(prefixes));
    out.write(prefixes == 1 ? " prefix, " : " prefixes, ");
    out.write(n);
    out.write(n == "1" ? " address\n" : " addresses\n");
  };
  line("IPv4", list.v4.size(), count_text<net::Ipv4Address>(list.v4));
  line("IPv6", list.v6.size(), count_text<net::Ipv6Address>(list.v6));
  out.finish();
  return list.empty() ? 1 : 0;
}

int range(const Options& o) {
  const auto first = net::parse_ip_address(o.operands[0]);
  const auto last = net::parse_ip_address(o.operands[1]);
  if (!first) throw Failure{"not an address: " + net::quoted(o.operands[0])};
  if (!last) throw Failure{"not an address: " + net::quoted(o.operands[1])};
  if (first->index() != last->index() || *last < *first) {
    throw Failure{std::string{first->index() != last->index()
                                  ? "the first and the last address are of two families"
                                  : "the first address is past the last"} +
                  ": " + o.operands[0] + " " + o.operands[1]};
  }
  const auto* v4_first = std::get_if<net::Ipv4Address>(&*first);
  const auto* v6_first = std::get_if<net::Ipv6Address>(&*first);
  return write_result(
      o,
      [&](auto out) {
        if (v4_first) {
          (void)net::summarize_range(*v4_first, *std::get_if<net::Ipv4Address>(&*last), out);
        }
      },
      [&](auto out) {
        if (v6_first) {
          (void)net::summarize_range(*v6_first, *std::get_if<net::Ipv6Address>(&*last), out);
        }
      });
}

}  // namespace zephryn::net_tool
