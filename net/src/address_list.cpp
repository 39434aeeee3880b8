/*
 * Parses the lines of address lists and gathers their entries into one list of prefixes per
 * family. A line is first tried whole as a prefix; if that fails, its comment and blanks are cut
 * off and the marks in it choose the parser. The builder passes an entry to its family's half,
 * which merges spans into one pending span as long as they come in order of their first address;
 * at the first that does not, it falls back to storing prefixes and collapsing them. finish()
 * writes out the pending span and leaves the builder empty.
 */
#include "zephryn/net/address_list.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A length of -1 marks a FIRST-LAST range; 0 or more says that the span is exactly one prefix,
// which add() then rebuilds from the first address and the length.
template <class Address>
ListEntry span_of(const Address& first, const Address& last, int length = -1) noexcept {
  return EntryRange<Address>{first, last, length};
}

template <class Address>
ListEntry span_of(const Prefix<Address>& p) noexcept {
  return span_of(first_address(p), last_address(p), p.length());
}

// FIRST-LAST, blanks around the "-" allowed: two addresses of one family,
// the first not past the last.
ParsedLine parse_range(std::string_view text, std::size_t dash) noexcept {
  const auto first = parse_ip_address(trimmed(text.substr(0, dash)));
  const auto last = parse_ip_address(trimmed(text.substr(dash + 1)));
  if (!first || !last) return {text, std::nullopt, EntryError::NotAnEntry};
  // This must come before the comparison and the get_if calls: below it both ends hold the same
  // family, so get_if on `last` cannot give null.
  if (first->index() != last->index()) return {text, std::nullopt, EntryError::MixedFamilies};
  if (*last < *first) return {text, std::nullopt, EntryError::Reversed};
  if (const auto* a = std::get_if<Ipv4Address>(&*first)) {
    return {text, span_of(*a, *std::get_if<Ipv4Address>(&*last)), std::nullopt};
  }
  return {text, span_of(*std::get_if<Ipv6Address>(&*first), *std::get_if<Ipv6Address>(&*last)),
          std::nullopt};
}

template <class Value>
ParsedLine entry_of(std::string_view text, const Value& value) noexcept {
  if (!value) return {text, std::nullopt, EntryError::NotAnEntry};
  if constexpr (requires { value->length(); }) {
    return {text, span_of(*value), std::nullopt};
  } else {
    return {text, span_of(*value, *value, sizeof(value->bytes) * 8), std::nullopt};
  }
}

// The count that collapse() returns is what resize() keeps. Short lists skip the radix sort, which
// clears and walks 3 * 8192 counters whatever the length of the list.
template <class Address>
void collapse_list(std::vector<Prefix<Address>>& list) {
  if constexpr (std::is_same_v<Address, Ipv4Address>) {
    if (list.size() > 4096) sort_ipv4_prefixes(list);
  }
  list.resize(collapse(list));
}

}  // namespace

// A least-significant-digit radix sort of the 38-bit keys address << 6 |
// length, three passes of 13 bits. collapse() sorts in place with no
// memory beyond its stack, which costs it several times as much on a long
// list; a list builder can spend the memory, and collapse() then finds the
// list sorted.
void sort_ipv4_prefixes(std::vector<Ipv4Prefix>& list) {
  constexpr int kBits = 13;
  constexpr int kPasses = 3;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const auto key = [](const Ipv4Prefix& p) {
    return std::uint64_t{detail::bits_of(p.address())} << 6 |
           static_cast<std::uint64_t>(p.length());
  };
  std::vector<std::uint32_t> counts(kPasses * kBuckets);
  for (const Ipv4Prefix& p : list) {
    const std::uint64_t k = key(p);
    for (int pass = 0; pass < kPasses; ++pass) {
      ++counts[static_cast<std::size_t>(pass) * kBuckets + (k >> (pass * kBits) & (kBuckets - 1))];
    }
  }
  std::vector<Ipv4Prefix> other(list.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    std::uint32_t* const start = counts.data() + static_cast<std::size_t>(pass) * kBuckets;
    std::uint32_t at = 0;
    // Turns counts into start positions: exchange() stores the running total and returns the count
    // it replaces. Counts 2, 0, 3 become 0, 2, 2, and `at` ends at 5.
    for (std::size_t b = 0; b < kBuckets; ++b) at += std::exchange(start[b], at);
    // Walking forward keeps prefixes with equal digits in their order, and the later passes depend
    // on that to preserve what the earlier ones sorted.
    for (const Ipv4Prefix& p : list) {
      other[start[key(p) >> (pass * kBits) & (kBuckets - 1)]++] = p;
    }
    list.swap(other);
  }
}

std::string_view message(EntryError error) noexcept {
  switch (error) {
    case EntryError::NotAnEntry: return "not an address, prefix or range";
    case EntryError::Reversed: return "a range whose first address is past its last";
    case EntryError::MixedFamilies: return "a range of an IPv4 and an IPv6 address";
  }
  return {};
}

std::string quoted(std::string_view text) {
  constexpr std::size_t kMost = 120;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > kMost) out += "...";
  return out + "\"";
}

std::string_view strip_list_line(std::string_view line) noexcept {
  const std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return trimmed(line);
}

// The characters that tell the forms of an entry apart: no address or
// prefix holds a "-", only a prefix a "/", and only IPv6 text a ":".
enum : std::uint8_t { kDash = 1, kSlash = 2, kColon = 4, kHash = 8 };
constexpr auto kMarks = [] {
  struct Table {
    std::uint8_t of[256] = {};
  } t;
  t.of[static_cast<unsigned char>('-')] = kDash;
  t.of[static_cast<unsigned char>('/')] = kSlash;
  t.of[static_cast<unsigned char>(':')] = kColon;
  t.of[static_cast<unsigned char>('#')] = kHash;
  return t;
}();

ParsedLine parse_list_line(std::string_view line) noexcept {
  // Most lines of a table are one prefix and nothing else.
  if (const auto p = parse_ipv4_prefix(line)) return entry_of(line, p);
  if (const auto p = parse_ipv6_prefix(line)) return entry_of(line, p);
  // One walk finds the end of the entry and the marks before it. It stops at the "#" before adding
  // a mark, so a dash or colon in the comment does not change how the entry is read.
  unsigned marks = 0;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    const unsigned m = kMarks.of[static_cast<unsigned char>(line[end])];
    if (m == kHash) break;
    marks |= m;
  }
  const std::string_view text = trimmed(line.substr(0, end));
  if (text.empty()) return {text, std::nullopt, std::nullopt};
  // The dash is tested first because the ends of a range may hold colons as well: "::1-::9" has
  // both marks.
  if ((marks & kDash) != 0) return parse_range(text, text.find('-'));
  const bool v6 = (marks & kColon) != 0;
  if ((marks & kSlash) != 0) {
    return v6 ? entry_of(text, parse_ipv6_prefix(text)) : entry_of(text, parse_ipv4_prefix(text));
  }
  return v6 ? entry_of(text, parse_ipv6_address(text)) : entry_of(text, parse_ipv4_address(text));
}

template <class Address>
void FamilyListBuilder<Address>::add_in_order(detail::Bits<Address> first,
                                              detail::Bits<Address> last) {
  if (pending_) {
    if (first < first_) {
      // Out of order: from here on the prefixes are kept as they come.
      flush();
      in_order_ = false;
      return;
    }
    // The subtraction is reached only with `first` past last_, so it cannot wrap. A span inside
    // the pending one leaves last_ as it is.
    if (first <= last_ || first - last_ == 1) {
      if (last_ < last) last_ = last;
      return;
    }
    flush();
  }
  pending_ = true;
  first_ = first;
  last_ = last;
}

template <class Address>
void FamilyListBuilder<Address>::add(const EntryRange<Address>& span) {
  if (in_order_) add_in_order(detail::bits_of(span.first), detail::bits_of(span.last));
  // in_order_ is read again because add_in_order() may have just cleared it; this same span then
  // has to be stored below, or it would be lost.
  if (in_order_) return;
  // A span read as a prefix is one; a range is as many as it takes.
  const std::optional<Prefix<Address>> prefix =
      span.length >= 0 ? make_prefix(span.first, span.length) : std::nullopt;
  if (prefix) {
    prefixes_.push_back(*prefix);
  } else {
    (void)summarize_range(span.first, span.last, std::back_inserter(prefixes_));
  }
  compact_if_due();
}

// The next limit is at least twice what the collapse left, so a list that does not shrink is not
// collapsed again at every add. If 5000 prefixes survive, the next collapse waits for 10000 or
// first_compaction_, whichever is larger.
template <class Address>
void FamilyListBuilder<Address>::compact_if_due() {
  if (prefixes_.size() < compact_at_) return;
  collapse_list(prefixes_);
  compact_at_ = std::max(first_compaction_, 2 * prefixes_.size());
}

template <class Address>
void FamilyListBuilder<Address>::add(const Prefix<Address>& prefix) {
  if (in_order_) {
    const detail::Bits<Address> bits = detail::bits_of(prefix.address());
    const detail::Bits<Address> hosts = ~detail::mask_of<Address>(prefix.length());
    add_in_order(bits & ~hosts, bits | hosts);
    if (in_order_) return;
  }
  prefixes_.push_back(masked(prefix));
  compact_if_due();
}

template <class Address>
void FamilyListBuilder<Address>::flush() {
  if (!pending_) return;
  (void)summarize_range(detail::address_of<Address>(first_), detail::address_of<Address>(last_),
                        std::back_inserter(prefixes_));
  pending_ = false;
}

// While in order, merged spans were written in ascending order with gaps between them, so only the
// out-of-order case is collapsed. Resetting in_order_ lets the builder take another list.
template <class Address>
std::vector<Prefix<Address>> FamilyListBuilder<Address>::finish() {
  flush();
  if (!in_order_) collapse_list(prefixes_);
  in_order_ = true;
  return std::exchange(prefixes_, {});
}

template class FamilyListBuilder<Ipv4Address>;
template class FamilyListBuilder<Ipv6Address>;

void ListBuilder::add(const ListEntry& entry) {
  if (const auto* v4 = std::get_if<EntryRange<Ipv4Address>>(&entry)) {
    v4_.add(*v4);
  } else {
    v6_.add(*std::get_if<EntryRange<Ipv6Address>>(&entry));
  }
}

AddressList ListBuilder::finish() { return AddressList{v4_.finish(), v6_.finish()}; }

// The prefix attempts are made here too, so that such a line reaches the builder without becoming
// a ListEntry. The result is false only on an error: a blank line adds nothing and gives true.
bool add_list_line(ListBuilder& builder, std::string_view line) {
  if (const auto p = parse_ipv4_prefix(line)) {
    builder.add(*p);
    return true;
  }
  if (const auto p = parse_ipv6_prefix(line)) {
    builder.add(*p);
    return true;
  }
  const ParsedLine parsed = parse_list_line(line);
  if (parsed.entry) builder.add(*parsed.entry);
  return !parsed.error;
}

namespace {

template <class Algorithm>
AddressList per_family(const AddressList& a, const AddressList& b, Algorithm algorithm) {
  AddressList out;
  algorithm(std::span<const Ipv4Prefix>{a.v4}, std::span<const Ipv4Prefix>{b.v4},
            std::back_inserter(out.v4));
  algorithm(std::span<const Ipv6Prefix>{a.v6}, std::span<const Ipv6Prefix>{b.v6},
            std::back_inserter(out.v6));
  return out;
}

}  // namespace

AddressList union_of(const AddressList& a, const AddressList& b) {
  return per_family(a, b, [](auto x, auto y, auto out) { (void)union_of(x, y, out); });
}

AddressList intersection_of(const AddressList& a, const AddressList& b) {
  return per_family(a, b, [](auto x, auto y, auto out) { (void)intersection_of(x, y, out); });
}

AddressList difference_of(const AddressList& a, const AddressList& b) {
  return per_family(a, b, [](auto x, auto y, auto out) { (void)difference_of(x, y, out); });
}

}  // namespace zephryn::net
