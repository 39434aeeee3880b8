// The commands of zephryn-net: the command line read, each command's
// lists read (every line checked before anything is written), the sets
// made with the library's set algorithms and prefix tables, and the
// results written in canonical text, IPv4 first.
#include "tool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "io.hpp"
#include "membership.hpp"
#include "scan.hpp"
#include "tables.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

#ifndef ZEPHRYN_VERSION
#error "ZEPHRYN_VERSION is the version of project()"
#endif

namespace zephryn::net_tool {
namespace {

// run_tool writes this text byte for byte, so its line breaks are the ones users see. The options
// and their rules are coded separately in parse_arguments, and the 65536 is written out again
// here, so a change to either has to be made in both places.
constexpr std::string_view kHelp = R"(usage: zephryn-net COMMAND [OPTION]... [FILE]...

Address lists as people write them: a prefix, an address or a range
FIRST-LAST a line, IPv4 and IPv6 mixed, blank lines and # comments. FILE
may be - for standard input; with no FILE, standard input.

Commands:
  merge FILE...          the addresses of any list, in normal form
  common A B...          the addresses in every list
  except A B...          the addresses of A in none of the others
  complement FILE        every address not in the list, in each family it has
  count FILE...          the number of prefixes and addresses of the merged lists
  grep -f LIST [FILE...] the lines of text that hold an address in LIST
  lookup TABLE [FILE...] each address with the longest prefix of TABLE that
                         holds it and its value
  lookup --in-text TABLE [FILE...]
                         each line of any text, with ADDRESS=VALUE for each
                         address in it
  convert TABLE          TABLE as "PREFIX VALUE" lines, each value's
                         addresses in the fewest prefixes
  range FIRST LAST       the fewest prefixes of the range

Tables: "ENTRY VALUE" lines; a MaxMind DB (.mmdb) file, known by its
bytes, each value its record as JSON; CSV and TSV files of a prefix, a
range FIRST,LAST or ADDRESS,LENGTH, then the value's fields, with or
without a header line.

Options:
  --ranges               write FIRST-LAST ranges, not prefixes
  --addresses            write every address (at most --limit of them)
  --limit=N              the most addresses --addresses writes (65536)
  --skip-invalid         count the lines that are no entry and go on
  -f LIST                grep: the list of addresses to find
  -v                     grep: the lines that hold none
  -c                     grep: the number of lines, not the lines
  -x                     grep: the whole line must be the address
  -o                     grep: the addresses alone, one a line
  --format=FORMAT        lookup, convert: the table is text, csv, tsv or mmdb
  --column=NAME|N        csv, tsv: the value's column, by the header's name
                         or counted from 1 (the first after the addresses)
  --field=PATH           mmdb: the value is the record's field at PATH
                         (country.iso_code, subdivisions.0.names.en)
  --in-text              lookup: the addresses in lines of any text
  --times                lookup: how long each step took, on standard error
  --help, --version

Exit status: 0 when something was selected or written, 1 when nothing
was, 2 on an error.
)";

// Also stands for "no --limit given" when parse_arguments checks the option against the command,
// which it does by comparing values.
constexpr std::uint64_t kDefaultLimit = 65536;

// Filled once by parse_arguments and then only read. PrefixWriter and GrepBlock keep references to
// it, so it has to outlive them; run_tool holds it for the whole command. What an operand means
// depends on the command: a list, a table, an address or a file of text.
struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool ranges = false;
  bool addresses = false;
  std::uint64_t limit = kDefaultLimit;
  bool skip_invalid = false;
  bool times = false;
  TableOptions table;
  bool in_text = false;
  // Each -f adds one, and grep searches for the union of them all.
  std::vector<std::string> lists;  // grep -f
  bool invert = false;
  bool count = false;
  bool whole = false;
  bool only = false;
};

// A mistake on the command line: status 2, with a pointer to --help.
class UsageError {
 public:
  explicit UsageError(std::string message) : message_{std::move(message)} {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

bool is_one_of(std::string_view command, std::initializer_list<std::string_view> commands) {
  return std::ranges::find(commands, command) != commands.end();
}

// Takes digits alone: no sign, no spaces. The bound of 19 digits keeps the sum from overflowing,
// since the largest such number, 9999999999999999999, is below 2^64 - 1 = 18446744073709551615. A
// longer text is refused even when leading zeros make it long.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The value of an option NAME that takes one: "NAME=VALUE", or "NAME"
// and the next argument.
std::optional<std::string> value_of(std::span<const std::string> args, std::size_t& i,
                                    std::string_view name) {
  const std::string& a = args[i];
  // The '=' has to follow the name directly, so "--formats=csv" is not taken for --format.
  // "--format=" does match and gives an empty value, which the caller has to judge.
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    return a.substr(name.size() + 1);
  }
  if (a != name) return std::nullopt;
  if (i + 1 == args.size()) throw UsageError{std::string{name} + " takes a value"};
  // Moves the caller's index on to the value, so that the loop in parse_arguments does not read it
  // again as an operand. The value is taken whatever it looks like, even with a leading '-'.
  return args[++i];
}

// Reads the options (anywhere after the command, up to "--") and the
// operands; checks that each option belongs to the command.
Options parse_arguments(std::span<const std::string> args) {
  Options o;
  bool options_end = false;
  std::vector<std::string_view> given;  // the options, to check against the command
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" names standard input, so it has to be caught here, before the tests for options.
    // The first such argument is the command and later ones are operands, which lets options stand
    // before, between or after them.
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      if (o.command.empty()) {
        o.command = a;
      } else {
        o.operands.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      options_end = true;
    } else if (a == "--ranges") {
      o.ranges = true;
    } else if (a == "--addresses") {
      o.addresses = true;
    } else if (a.starts_with("--limit=")) {
      // Skips the 8 characters of "--limit=". This is the one form accepted: with "--limit 5" the
      // first argument matches no branch and is refused as unknown.
      const auto n = decimal(std::string_view{a}.substr(8));
      if (!n || *n == 0) throw UsageError{"--limit takes a positive decimal number"};
      o.limit = *n;
    } else if (a == "--skip-invalid") {
      o.skip_invalid = true;
    } else if (a == "--times") {
      o.times = true;
    } else if (a == "--in-text") {
      // value_of gives nothing and leaves i alone when the name does not match, so the three
      // options that take a value can be tried in turn.
      o.in_text = true;
    } else if (const auto v = value_of(args, i, "--format")) {
      const auto format = table_format(*v);
      if (!format) throw UsageError{"--format is text, csv, tsv or mmdb, not " + net::quoted(*v)};
      o.table.format = *format;
      given.emplace_back("--format");
      continue;
    } else if (const auto v = value_of(args, i, "--column")) {
      if (v->empty()) throw UsageError{"--column takes a name or a number"};
      o.table.column = *v;
      given.emplace_back("--column");
      continue;
    } else if (const auto v = value_of(args, i, "--field")) {
      o.table.field = *v;
      given.emplace_back("--field");
      continue;
    } else if (a.size() >= 2 && a[1] != '-') {
      // Short options, grep's, which may come together (-vc).
      for (std::size_t k = 1; k < a.size(); ++k) {
        switch (a[k]) {
          case 'v': o.invert = true; break;
          case 'c': o.count = true; break;
          case 'x': o.whole = true; break;
          case 'o': o.only = true; break;
          case 'f':
            // -f takes the rest of its argument as the list, or else the next argument: "-vfnets"
            // and "-vf nets" both set -v and read the list "nets".
            if (k + 1 < a.size()) {
              o.lists.push_back(a.substr(k + 1));
            } else if (i + 1 < args.size()) {
              o.lists.push_back(args[++i]);
            } else {
              throw UsageError{"-f takes a list"};
            }
            // Ends the loop over the letters, because what follows the f was its value: in "-fvc"
            // the list is "vc", and neither -v nor -c is set.
            k = a.size();
            break;
          default: throw UsageError{"unknown option -" + std::string{a[k]}};
        }
      }
      given.emplace_back("-v");  // stands for any of grep's
      continue;
    } else {
      throw UsageError{"unknown option " + a};
    }
    given.emplace_back(a);
  }

  const std::string_view c = o.command;
  if (!is_one_of(c, {"merge", "common", "except", "complement", "count", "grep", "lookup",
                     "convert", "range"})) {
    throw UsageError{c.empty() ? "no command" : "unknown command " + o.command};
  }
  const bool writes_sets = is_one_of(c, {"merge", "common", "except", "complement", "range"});
  // `allowed` is true when the command takes the option or when the option still has its default,
  // so each call below reads "fine here, or not given".
  const auto refuse = [&](bool allowed, std::string_view what) {
    if (!allowed) throw UsageError{std::string{what} + " is not an option of " + o.command};
  };
  refuse(writes_sets || !o.ranges, "--ranges");
  refuse(writes_sets || !o.addresses, "--addresses");
  refuse(writes_sets || o.limit == kDefaultLimit, "--limit");
  // range takes its two addresses from the command line and reads no list, so it has no lines to
  // skip.
  refuse(c != "range" || !o.skip_invalid, "--skip-invalid");
  refuse(c == "lookup" || !o.times, "--times");
  refuse(c == "lookup" || !o.in_text, "--in-text");
  const bool reads_table = c == "lookup" || c == "convert";
  refuse(reads_table || o.table.format == TableFormat::Auto, "--format");
  refuse(reads_table || o.table.column.empty(), "--column");
  refuse(reads_table || o.table.field.empty(), "--field");
  // grep's options are refused together, by one message that names them all.
  refuse(c == "grep" || (o.lists.empty() && !o.invert && !o.count && !o.whole && !o.only),
         "-f, -v, -c, -x or -o");
  if (o.ranges && o.addresses) throw UsageError{"--ranges and --addresses write a list two ways"};
  if (c == "grep" && o.lists.empty()) throw UsageError{"grep needs a list: -f LIST"};
  if (c == "grep" && o.only && o.invert) throw UsageError{"-o writes no address of -v's lines"};
  // The commands index their operands without looking at the count again: common and except take
  // the first list apart from the rest, lookup and convert read operand 0, and range reads 0 and
  // 1. These checks are what makes that valid.
  if ((c == "common" || c == "except") && o.operands.size() < 2) {
    throw UsageError{o.command + " needs two lists or more"};
  }
  // None is allowed: complement then reads its list from standard input.
  if (c == "complement" && o.operands.size() > 1) throw UsageError{"complement takes one list"};
  if (c == "lookup" && o.operands.empty()) throw UsageError{"lookup needs a table"};
  if (c == "convert" && o.operands.size() != 1) throw UsageError{"convert takes one table"};
  if (c == "range" && o.operands.size() != 2) throw UsageError{"range takes FIRST and LAST"};
  return o;
}

// ---- Reading lists

void read_into(net::ListBuilder& builder, const std::string& path, Invalid& invalid) {
  Source source{path};
  for_each_line(source, [&](std::string_view line, std::size_t number) {
    // The line is parsed a second time only when the builder turns it down, to get the error's
    // message and the text at fault. parsed.error is dereferenced unchecked, so add_list_line and
    // parse_list_line have to agree on which lines are bad.
    if (net::add_list_line(builder, line)) return;
    const net::ParsedLine parsed = net::parse_list_line(line);
    invalid.report(source.name(), number, net::message(*parsed.error), parsed.text);
  });
}

// Calls `f` with each of `paths`, or with standard input's "-" when there
// are none.
template <class F>
void for_each_input(std::span<const std::string> paths, F f) {
  // An empty span means standard input, not "nothing to read". A caller that passes a part of its
  // operands has to be sure that the part is not empty, unless standard input is what it wants.
  if (paths.empty()) {
    f(std::string{"-"});
  } else {
    for (const std::string& p : paths) f(p);
  }
}

// The union of the lists of `paths`, standard input if there are none.
net::AddressList read_union(std::span<const std::string> paths, Invalid& invalid) {
  // One builder takes the lines of all the files, so the union is made once, in finish(), and not
  // file by file.
  net::ListBuilder builder;
  for_each_input(paths, [&](const std::string& path) { read_into(builder, path, invalid); });
  return builder.finish();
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

// One more than an unsigned __int128 can hold, so it is kept as text and used where AddressCounter
// says `whole`.
constexpr std::string_view kTwoTo128 = "340282366920938463463374607431768211456";

// Where a result goes, a prefix at a time as the set algorithms make it
// (so that a long result is never held whole): written as a prefix, as a
// range joined with the prefixes before it that it touches, or as every
// address it holds.
template <class Address>
class PrefixWriter {
 public:
  PrefixWriter(Sink& out, const Options& o) : out_{out}, o_{o} {}

  // Expects prefixes in ascending order that do not overlap. With --ranges a prefix is compared
  // only with the end of the pending range, so prefixes that touch but come out of order would not
  // be joined.
  void put(const net::Prefix<Address>& p) {
    wrote_ = true;
    if (o_.ranges) {
      const auto after = pending_ ? net::next_address(last_) : std::nullopt;
      if (after && net::first_address(p) == *after) {
        last_ = net::last_address(p);
        return;
      }
      // There is a gap before this prefix, so the range held so far is written before first_ and
      // last_ are overwritten.
      finish();
      pending_ = true;
      first_ = net::first_address(p);
      last_ = net::last_address(p);
    } else if (o_.addresses) {
      const Address last = net::last_address(p);
      for (std::optional<Address> a = net::first_address(p); a; a = net::next_address(*a)) {
        out_.write_text(*a);
        out_.write('\n');
        // Stops at the prefix's last address before stepping on. Without this the loop would run
        // past the prefix to the end of the address space.
        if (*a == last) break;
      }
    } else {
      out_.write_text(p);
      out_.write('\n');
    }
  }

  // Writes the range still being joined.
  void finish() {
    // Nothing is pending in the other two forms of output, so write_result can call this whichever
    // form was chosen. With --ranges it has to follow the last put, or the final range is lost.
    if (!pending_) return;
    out_.write_text(first_);
    out_.write('-');
    out_.write_text(last_);
    out_.write('\n');
    pending_ = false;
  }

  // True from the first put on, even while its range is still waiting to be written. It decides
  // the exit status.
  [[nodiscard]] bool wrote() const noexcept { return wrote_; }

 private:
  Sink& out_;
  const Options& o_;
  bool pending_ = false;
  // first_ and last_ hold a range only while pending_ is true.
  Address first_{};
  Address last_{};
  bool wrote_ = false;
};

// The addresses of a result, counted as it is made.
template <class Address>
struct AddressCounter {
  unsigned __int128 n = 0;
  bool whole = false;  // the whole space, whose count does not fit

  // A prefix holds 2^(width - length) addresses: an IPv4 /24 gives 1 << 8 = 256. For ::/0 the
  // shift would be by 128, the full width of the type, which C++ leaves undefined, hence the flag.
  // The prefixes must not overlap, or addresses are counted twice, and the whole IPv6 space has to
  // come as ::/0 itself, since two halves of 2^127 would wrap to 0.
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
  // ipv4 and ipv6 are run here and again below, so they have to give the same prefixes each time
  // and must not use up what they read. They are called with two kinds of iterator, one for a
  // counter and one for a writer, which is why callers pass lambdas with an `auto` parameter.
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
  // Both writers share one sink, so the last IPv4 range has to be written before the first IPv6
  // prefix, or it would come out among the IPv6 lines.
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
  // The algorithm is called once for each family, with spans of one type for both lists, because
  // Intersect and Subtract deduce a single type for `a` and `b`.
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

// An object with a templated call, because one algorithm has to serve both families and each
// output iterator that write_result uses. A function template's name alone cannot be passed as an
// argument that way.
struct Intersect {
  template <class A, class Out>
  void operator()(A a, A b, Out out) const {
    net::intersection_of(a, b, out);
  }
};

// The order of the operands matters here, unlike in Intersect: the result is what `a` holds and
// `b` does not.
struct Subtract {
  template <class A, class Out>
  void operator()(A a, A b, Out out) const {
    net::difference_of(a, b, out);
  }
};

int merge(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.operands, invalid);
  // Called once every list is read, since the count runs over all the files, and before the first
  // line of the result.
  invalid.tell();
  return write_list(list, o);
}

int common(const Options& o) {
  Invalid invalid{o.skip_invalid};
  // The lists are intersected from left to right, but the last is held back so that the final step
  // goes straight to the writer and its result is never stored. For A B C, so_far is A, then A and
  // B, and C is applied while writing. With two lists the loop does not run.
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
  // Never an empty span, because parse_arguments asks except for two lists; an empty one would
  // make read_union read standard input.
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
  // The count comes as text, because the whole IPv6 space does not fit an integer; that is why the
  // singular is chosen by comparing with "1".
  const auto line = [&](std::string_view family, std::size_t prefixes, const std::string& n) {
    out.write(family);
    out.write(": ");
    out.write(std::to_string(prefixes));
    out.write(prefixes == 1 ? " prefix, " : " prefixes, ");
    out.write(n);
    out.write(n == "1" ? " address\n" : " addresses\n");
  };
  // The address type has to be spelled out, since it cannot be deduced from a vector for a
  // parameter that is a span.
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
  // index() tells the family. It is compared first because ordering addresses of two families says
  // nothing about a range. Equal addresses pass and give a range of one.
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

// ---- grep

// The lines of a block and the addresses found in them, judged together:
// every address of every line is found first, then all of them looked up
// at once, then the lines written.
class GrepBlock {
 public:
  // Bounds how many lines are held in memory before they are judged and written.
  static constexpr std::size_t kLines = 2048;

  GrepBlock(const net::AddressList& list, const Options& o, Sink& out)
      : in_v4_{list.v4}, in_v6_{list.v6}, o_{o}, out_{out} {}

  // Copies the line, so the caller's view need not last beyond the call. Places are kept as
  // offsets into text_ and not as views, because text_ may move as it grows.
  void add(std::string_view line) {
    const std::size_t start = text_.size();
    text_.append(line);
    // Recorded before the search, so that found_.size() is the index of this line's first address.
    // A line without addresses is recorded too, since -v may select it.
    lines_.push_back({start, line.size(), found_.size()});
    // A trailing carriage return is hidden from the search, so that -x matches lines with CRLF
    // endings, but it stays in text_ and is written back with the line.
    std::string_view t = line;
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    const auto keep = [&](std::string_view address, const net::IpAddress& a) {
      // `address` has to be a view into `line`, as the pointers are subtracted. With the line at
      // 100 in text_ and the address 5 characters into it, the result is 105.
      const auto at = static_cast<std::size_t>(address.data() - line.data()) + start;
      if (const auto* x = std::get_if<net::Ipv4Address>(&a)) {
        found_.push_back({at, address.size(), true, v4_.size()});
        v4_.push_back(number_of(*x));
      } else {
        found_.push_back({at, address.size(), false, v6_.size()});
        v6_.push_back(number_of(std::get<net::Ipv6Address>(a)));
      }
      return true;
    };
    if (o_.whole) {
      if (const auto a = net::parse_ip_address(t)) keep(t, *a);
    } else {
      find_addresses(t, keep);
    }
    if (lines_.size() == kLines) flush();
  }

  // Judges the lines of the block and writes those selected (or their
  // addresses), counting them.
  void flush() {
    // held_v4_ and held_v6_ run parallel to v4_ and v6_, so they have to be of the same sizes
    // before test() fills them.
    held_v4_.resize(v4_.size());
    held_v6_.resize(v6_.size());
    in_v4_.test(v4_, held_v4_);
    in_v6_.test(v6_, held_v6_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      // A line's addresses end where the next line's begin. With first_found 0, 2, 2 and three
      // addresses found, the first line has 0 and 1, the second has none, and the third has 2.
      const std::size_t end = i + 1 < lines_.size() ? lines_[i + 1].first_found : found_.size();
      bool any = false;
      for (std::size_t f = line.first_found; f < end; ++f) {
        const Found& x = found_[f];
        if ((x.v4 ? held_v4_ : held_v6_)[x.index] == 0) continue;
        any = true;
        // With -o each held address is written, repeats in a line included. With -c nothing is
        // written here, and the loop only settles `any`.
        if (o_.only && !o_.count) {
          out_.write(std::string_view{text_}.substr(x.at, x.size));
          out_.write('\n');
        }
      }
      // Skips a line that holds an address under -v, or that holds none without it. A line with no
      // address at all is therefore selected by -v.
      if (any == o_.invert) continue;
      ++selected_;
      if (!o_.count && !o_.only) {
        out_.write(std::string_view{text_}.substr(line.at, line.size));
        out_.write('\n');
      }
    }
    // All five are emptied together, since the indexes in lines_ and found_ point into the others.
    // The block can then be filled again.
    text_.clear();
    lines_.clear();
    found_.clear();
    v4_.clear();
    v6_.clear();
  }

  [[nodiscard]] std::uint64_t selected() const noexcept { return selected_; }

 private:
  struct Line {
    std::size_t at;
    std::size_t size;
    std::size_t first_found;  // its addresses' place in found_
  };
  struct Found {
    std::size_t at;
    std::size_t size;
    bool v4;
    // Each family is numbered on its own, so this index means nothing without `v4`.
    std::size_t index;  // in v4_ or v6_
  };

  Membership<net::Ipv4Address> in_v4_;
  Membership<net::Ipv6Address> in_v6_;
  const Options& o_;
  Sink& out_;
  std::string text_;
  std::vector<Line> lines_;
  std::vector<Found> found_;
  std::vector<Number<net::Ipv4Address>> v4_;
  std::vector<Number<net::Ipv6Address>> v6_;
  // One byte for each address looked up: 0 means that the list does not hold it.
  std::vector<std::uint8_t> held_v4_;
  std::vector<std::uint8_t> held_v6_;
  std::uint64_t selected_ = 0;
};

int grep(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.lists, invalid);
  invalid.tell();
  Sink out;
  GrepBlock block{list, o, out};
  const auto scan = [&](const std::string& path) {
    Source source{path};
    // Lines of several files may share a block. That works because add() copies them, so nothing
    // refers to a source that has been closed.
    for_each_line(source, [&](std::string_view line, std::size_t) { block.add(line); });
  };
  for_each_input(o.operands, scan);
  // Judges the last lines, fewer than kLines, which add() has not flushed. It has to come before
  // selected() is read.
  block.flush();
  if (o.count) {
    out.write(std::to_string(block.selected()));
    out.write('\n');
  }
  out.finish();
  return block.selected() != 0 ? 0 : 1;
}

// ---- lookup and convert

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines of any text, each written as it was, then " # ADDRESS=VALUE" for
// each address in it: the addresses of a block of lines are looked up at
// once.
class AnnotatedBlock {
 public:
  static constexpr std::size_t kLines = 2048;

  AnnotatedBlock(Table& table, Sink& out) : table_{table}, out_{out} {}

  void add(std::string_view line) {
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    lines_.push_back({text_.size(), line.size(), addresses_.size(), cr});
    text_.append(line);
    find_addresses(line, [&](std::string_view, const net::IpAddress& a) {
      addresses_.push_back(a);
      return true;
    });
    if (lines_.size() == kLines) flush();
  }

  void flush() {
    // look_up wants as many answers as addresses. answers_ is not cleared between blocks, only
    // resized and overwritten.
    answers_.resize(addresses_.size());
    table_.look_up(addresses_, answers_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      const std::size_t end = i + 1 < lines_.size() ? lines_[i + 1].first : addresses_.size();
      out_.write(std::string_view{text_}.substr(line.at, line.size));
      for (std::size_t k = line.first; k < end; ++k) {
        out_.write(" # ");
        out_.write_text(addresses_[k]);
        out_.write('=');
        // An empty value means that no network holds the address. It is shown as "-" and left out
        // of found_, so a text whose addresses all miss gives status 1.
        if (answers_[k].value.empty()) {
          out_.write('-');
        } else {
          out_.write(answers_[k].value);
          ++found_;
        }
      }
      if (line.cr) out_.write('\r');
      out_.write('\n');
    }
    text_.clear();
    lines_.clear();
    addresses_.clear();
  }

  [[nodiscard]] std::uint64_t found() const noexcept { return found_; }

 private:
  struct Line {
    std::size_t at;
    std::size_t size;
    std::size_t first;  // its addresses' place in addresses_
    bool cr;
  };

  Table& table_;
  Sink& out_;
  std::string text_;
  std::vector<Line> lines_;
  std::vector<net::IpAddress> addresses_;
  std::vector<Answer> answers_;
  std::uint64_t found_ = 0;
};

int lookup_in_text(const Options& o, Table& table) {
  Sink out;
  AnnotatedBlock block{table, out};
  const auto scan = [&](const std::string& path) {
    Source source{path};
    for_each_line(source, [&](std::string_view line, std::size_t) { block.add(line); });
  };
  // Operand 0 is the table. With no operand after it the span is empty, and the text comes from
  // standard input.
  for_each_input(std::span{o.operands}.subspan(1), scan);
  block.flush();
  out.finish();
  return block.found() != 0 ? 0 : 1;
}

int lookup(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const auto start = Clock::now();
  const std::unique_ptr<Table> table = read_table(o.operands[0], o.table, invalid);
  const double read_table_time = seconds_since(start);
  if (o.in_text) {
    // The text that follows is not checked line by line, so every bad line the count can have
    // comes from the table, and it is told now. The other path waits, because its input lines can
    // be bad too.
    invalid.tell();
    return lookup_in_text(o, *table);
  }

  // Every address is read, and checked, before any answer is written.
  const auto read_at = Clock::now();
  std::vector<net::IpAddress> addresses;
  const auto read_addresses = [&](const std::string& path) {
    Source source{path};
    for_each_line(source, [&](std::string_view line, std::size_t number) {
      const std::string_view text = net::strip_list_line(line);
      // Nothing is left of the line once it is stripped, so it is passed over and not counted as
      // invalid.
      if (text.empty()) return;
      if (const auto a = net::parse_ip_address(text)) {
        addresses.push_back(*a);
      } else {
        invalid.report(source.name(), number, "not an address", text);
      }
    });
  };
  for_each_input(std::span{o.operands}.subspan(1), read_addresses);
  invalid.tell();
  const double read_input = seconds_since(read_at);
  const auto prepared_at = Clock::now();
  // Has to wait until all input is read, since only then is the number of addresses known, and has
  // to come before the first look_up to be of use.
  table->expect(addresses.size());
  const double prepare = seconds_since(prepared_at);

  const auto looked_at = Clock::now();
  Sink out;
  std::size_t matched = 0;
  constexpr std::size_t kBlock = 4096;
  std::vector<Answer> answers(kBlock);
  for (std::size_t i = 0; i < addresses.size(); i += kBlock) {
    // The last block may be shorter: 10000 addresses are looked up as 4096, 4096 and 1808. The
    // answers are cut to the same length, and the one vector serves each block.
    const auto block = std::span{addresses}.subspan(i, std::min(kBlock, addresses.size() - i));
    table->look_up(block, std::span{answers}.first(block.size()));
    for (std::size_t k = 0; k < block.size(); ++k) {
      out.write_text(block[k]);
      if (answers[k].value.empty()) {
        out.write(" -\n");
        continue;
      }
      ++matched;
      out.write(' ');
      out.write_text(answers[k].prefix);
      out.write(' ');
      out.write(answers[k].value);
      out.write('\n');
    }
  }
  out.finish();
  // Comes after out.finish(), so that the last time includes writing out what the sink still held.
  if (o.times) {
    (void)std::fprintf(stderr,
                       "zephryn-net: read the table (%zu entries) %.3f s, read %zu addresses "
                       "%.3f s, prepared the lookups %.3f s, looked them up and wrote the "
                       "answers %.3f s\n",
                       table->size(), read_table_time, addresses.size(), read_input, prepare,
                       seconds_since(looked_at));
  }
  return matched != 0 ? 0 : 1;
}

// Writes each "PREFIX VALUE" of a span.
struct PrefixLines {
  // Both members only refer to things held elsewhere: the sink and the table have to outlive the
  // object.
  Sink& out;
  std::string_view value;

  template <class P>
  void put(const P& p) {
    out.write_text(p);
    out.write(' ');
    out.write(value);
    out.write('\n');
  }
};

int convert(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const std::unique_ptr<Table> table = read_table(o.operands[0], o.table, invalid);
  invalid.tell();
  std::vector<Span> spans;
  table->spans(spans);
  Sink out;
  // Neighbours of one value are one span, then the fewest prefixes of it.
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t j = i;
    while (j + 1 < spans.size() && spans[j + 1].value == spans[i].value &&
           net::next_address(spans[j].last) == spans[j + 1].first) {
      ++j;
    }
    PrefixLines lines{out, table->value(spans[i].value)};
    // A table's spans are of one family each and in order: nothing to refuse.
    if (!net::summarize_range(spans[i].first, spans[j].last, Into<PrefixLines>{&lines})) {
      throw Failure{"a table's span that is no range"};
    }
    // Goes on after the last span joined, so each span is written just once.
    i = j + 1;
  }
  const bool wrote = out.wrote();
  out.finish();
  return wrote ? 0 : 1;
}

}  // namespace

int run_tool(std::span<const std::string> args) {
  // --help and --version count only as the sole argument; next to others they reach
  // parse_arguments, which refuses them as unknown.
  if (args.size() == 1 && args[0] == "--help") {
    const bool wrote = std::fwrite(kHelp.data(), 1, kHelp.size(), stdout) == kHelp.size();
    // stdout is buffered, so a failed write may show only at the flush. Both are checked before 0
    // is returned.
    return wrote && std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (args.size() == 1 && args[0] == "--version") {
    const bool wrote = std::fputs("zephryn-net " ZEPHRYN_VERSION "\n", stdout) >= 0;
    return wrote && std::fflush(stdout) == 0 ? 0 : 2;
  }
  try {
    const Options o = parse_arguments(args);
    const std::string_view c = o.command;
    if (c == "merge") return merge(o);
    if (c == "common") return common(o);
    if (c == "except") return except(o);
    if (c == "complement") return complement(o);
    if (c == "count") return count(o);
    if (c == "grep") return grep(o);
    if (c == "lookup") return lookup(o);
    if (c == "convert") return convert(o);
    // parse_arguments lets no other command through, so range is all that is left. A command added
    // to its list also needs a line here, or it would run as range.
    return range(o);
  } catch (const UsageError& e) {
    (void)std::fprintf(stderr, "zephryn-net: %s\nTry 'zephryn-net --help'.\n", e.message().c_str());
  } catch (const Failure& e) {
    (void)std::fprintf(stderr, "zephryn-net: %s\n", e.message().c_str());
  } catch (const std::bad_alloc&) {
    (void)std::fputs("zephryn-net: out of memory\n", stderr);
  }
  // Reached only after one of the handlers above has written its message.
  return 2;
}

}  // namespace zephryn::net_tool
