// Lists of addresses as people write them, a line an entry: a prefix
// (192.0.2.0/24), a bare address (a /32 or a /128), or a range FIRST-LAST
// (blanks around the "-" allowed), IPv4 and IPv6 mixed, with blank lines
// and "#" comments on a line of their own or after an entry. Every address
// and length is read by the library's strict readers.
//
// Every list reader reads its entries with parse_list_line: the command's
// files and the Python module's items alike.
//
// A list is held as prefixes, never as text, each family in normal form.
// Input that comes sorted (tables written out in order) is merged as it is
// read, so that memory holds only its normal form; otherwise the prefixes
// are kept as they come and collapsed at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net {

// What a line of a list holds.
enum class EntryError : std::uint8_t {
  NotAnEntry,     // not an address, a prefix or a range
  Reversed,       // a range whose first address is past its last
  MixedFamilies,  // a range of an IPv4 and an IPv6 address
};

[[nodiscard]] std::string_view message(EntryError error) noexcept;

// An inclusive range of addresses of one family; `length` is the prefix
// length when the range is one prefix, else -1.
template <class Address>
struct EntryRange {
  Address first;
  Address last;
  int length = -1;
};

using ListEntry = std::variant<EntryRange<Ipv4Address>, EntryRange<Ipv6Address>>;

// The entry of a line once its comment, blanks and CR are taken off, or
// nothing for a line with none.
struct ParsedLine {
  std::string_view text;  // the entry's text, for messages
  std::optional<ListEntry> entry;
  std::optional<EntryError> error;  // when `text` is no entry
};

// Reads one line of a list.
[[nodiscard]] ParsedLine parse_list_line(std::string_view line) noexcept;

// Adds the entry of a line to `builder`: true, or false for a line that is
// no entry (then parse_list_line says why). The common case, a line that is one
// prefix and nothing else, goes straight in.
class ListBuilder;
[[nodiscard]] bool add_list_line(ListBuilder& builder, std::string_view line);

// An entry's text in a message: in double quotes, printable ASCII as it
// is, every other byte and the quote and backslash escaped, long text cut
// after 120 bytes.
[[nodiscard]] std::string quoted(std::string_view text);

// The part of a line before its comment, without the blanks and CR
// around it.
[[nodiscard]] std::string_view strip_list_line(std::string_view line) noexcept;

// One family of a list in normal form, made as its entries come.
template <class Address>
class FamilyListBuilder {
 public:
  // `compact_at`: how many prefixes out of order are kept before they are
  // first collapsed (the tests make it small).
  explicit FamilyListBuilder(std::size_t compact_at = kCompactAt) noexcept
      : first_compaction_{compact_at}, compact_at_{compact_at} {}

  void add(const EntryRange<Address>& span);
  // A prefix (masked), the most common entry, without the range around it.
  void add(const Prefix<Address>& prefix);
  // The normal form of everything added.
  [[nodiscard]] std::vector<Prefix<Address>> finish();

 private:
  void add_in_order(detail::Bits<Address> first, detail::Bits<Address> last);
  void flush();
  void compact_if_due();

  std::vector<Prefix<Address>> prefixes_;
  // While the entries come in order: the range being merged, written out
  // as prefixes when the next entry starts past it.
  bool pending_ = false;
  detail::Bits<Address> first_ = 0;
  detail::Bits<Address> last_ = 0;
  bool in_order_ = true;
  // Out of order, the prefixes are collapsed whenever they reach this
  // many, and twice the normal form after that: a list's normal form is
  // often much shorter than the list (a table's overlapping routes), so
  // memory holds little more than it. (Collapsing more often costs more
  // sorting than the smaller sorts save.)
  static constexpr std::size_t kCompactAt = std::size_t{1} << 20;
  std::size_t first_compaction_;
  std::size_t compact_at_;
};

// Sorts IPv4 prefixes as collapse() sorts them, by address and then
// length, faster than collapse() does on a long list, with a buffer as
// long as the list.
void sort_ipv4_prefixes(std::vector<Ipv4Prefix>& list);

// A list: each family in normal form.
struct AddressList {
  std::vector<Ipv4Prefix> v4;
  std::vector<Ipv6Prefix> v6;

  [[nodiscard]] bool empty() const noexcept { return v4.empty() && v6.empty(); }
  friend bool operator==(const AddressList&, const AddressList&) = default;
};

// The set algorithms of prefix_set.hpp on whole lists, each family on its
// own: the addresses of either, of both, of the first and not the second.
[[nodiscard]] AddressList union_of(const AddressList& a, const AddressList& b);
[[nodiscard]] AddressList intersection_of(const AddressList& a, const AddressList& b);
[[nodiscard]] AddressList difference_of(const AddressList& a, const AddressList& b);

class ListBuilder {
 public:
  void add(const ListEntry& entry);
  void add(const Ipv4Prefix& prefix) { v4_.add(prefix); }
  void add(const Ipv6Prefix& prefix) { v6_.add(prefix); }
  [[nodiscard]] AddressList finish();

 private:
  FamilyListBuilder<Ipv4Address> v4_;
  FamilyListBuilder<Ipv6Address> v6_;
};

}  // namespace zephryn::net
