/*
 * Reads the lines of an address list into spans of a first and a last address, and gathers spans
 * into prefixes for each family. parse_line brings an address, a prefix and a range to the same
 * form, so the builders handle spans alone. ListBuilder sends each span to the FamilyBuilder of
 * its family, which joins spans while they come in order and leaves the sorting to finish() once
 * one does not. finish() has to come after the last add(), as the latest span may still be held
 * back.
 */
#include "lists.hpp"

#include <iterator>
#include <utility>

#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net_tool {
namespace {

// The carriage return counts as a blank, so lines that end in CR LF lose it in trimming.
constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

template <class Address>
Entry span_of(const Address& first, const Address& last) noexcept {
  return Span<Address>{first, last};
}

// FIRST-LAST, blanks around the "-" allowed: two addresses of one family,
// the first not past the last.
ParsedLine parse_range(std::string_view text, std::size_t dash) noexcept {
  const auto first = net::parse_ip_address(trimmed(text.substr(0, dash)));
  const auto last = net::parse_ip_address(trimmed(text.substr(dash + 1)));
  if (!first || !last) return {text, std::nullopt, EntryError::NotAnEntry};
  // Has to come before the comparison below: variants of different kinds compare by their index,
  // which would order an IPv4 address against an IPv6 one. It also makes the get_if on last below
  // non-null.
  if (first->index() != last->index()) return {text, std::nullopt, EntryError::MixedFamilies};
  if (*last < *first) return {text, std::nullopt, EntryError::Reversed};
  if (const auto* a = std::get_if<net::Ipv4Address>(&*first)) {
    return {text, span_of(*a, *std::get_if<net::Ipv4Address>(&*last)), std::nullopt};
  }
  return {text,
          span_of(*std::get_if<net::Ipv6Address>(&*first), *std::get_if<net::Ipv6Address>(&*last)),
          std::nullopt};
}

}  // namespace

std::string_view message(EntryError error) noexcept {
  switch (error) {
    case EntryError::NotAnEntry: return "not an address, prefix or range";
    case EntryError::Reversed: return "a range whose first address is past its last";
    case EntryError::MixedFamilies: return "a range of an IPv4 and an IPv6 address";
  }
  return {};
}

std::string_view strip_line(std::string_view line) noexcept {
  const std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return trimmed(line);
}

// A line that is empty once stripped gives neither an entry nor an error, so callers must tell
// that case from a failure.
ParsedLine parse_line(std::string_view line) noexcept {
  const std::string_view text = strip_line(line);
  if (text.empty()) return {text, std::nullopt, std::nullopt};
  // No address or prefix holds a "-", and only a prefix holds a "/".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    return parse_range(text, dash);
  }
  if (text.find('/') != std::string_view::npos) {
    const auto p = net::parse_ip_prefix(text);
    if (!p) return {text, std::nullopt, EntryError::NotAnEntry};
    if (const auto* v4 = std::get_if<net::Ipv4Prefix>(&*p)) {
      return {text, span_of(net::first_address(*v4), net::last_address(*v4)), std::nullopt};
    }
    const auto& v6 = *std::get_if<net::Ipv6Prefix>(&*p);
    return {text, span_of(net::first_address(v6), net::last_address(v6)), std::nullopt};
  }
  const auto a = net::parse_ip_address(text);
  if (!a) return {text, std::nullopt, EntryError::NotAnEntry};
  // A single address is the span from itself to itself.
  if (const auto* v4 = std::get_if<net::Ipv4Address>(&*a)) {
    return {text, span_of(*v4, *v4), std::nullopt};
  }
  const auto& v6 = *std::get_if<net::Ipv6Address>(&*a);
  return {text, span_of(v6, v6), std::nullopt};
}

template <class Address>
void FamilyBuilder<Address>::add(const Span<Address>& span) {
  if (in_order_ && pending_) {
    if (span.first < pending_->first) {
      // Out of order: from here on the prefixes are kept as they come.
      flush();
      in_order_ = false;
    } else {
      const auto after = net::next_address(pending_->last);
      // No next address means that the run reaches the end of the family, so a span starting no
      // earlier lies within it.
      if (!after || span.first <= *after) {
        // A span inside the run must not shorten it.
        if (pending_->last < span.last) pending_->last = span.last;
        return;
      }
      flush();
    }
  }
  if (in_order_) {
    pending_ = span;
  } else {
    (void)net::summarize_range(span.first, span.last, std::back_inserter(prefixes_));
  }
}

template <class Address>
void FamilyBuilder<Address>::flush() {
  if (!pending_) return;
  (void)net::summarize_range(pending_->first, pending_->last, std::back_inserter(prefixes_));
  pending_.reset();
}

// Spans that came in order are already sorted, apart and joined, so only the other case needs
// collapse, whose result is the count of prefixes to keep. The builder is left empty and in order,
// ready for another list.
template <class Address>
std::vector<net::Prefix<Address>> FamilyBuilder<Address>::finish() {
  flush();
  if (!in_order_) prefixes_.resize(net::collapse(prefixes_));
  in_order_ = true;
  return std::exchange(prefixes_, {});
}

// The member templates are defined here alone, so other sources can link only with the families
// instantiated here.
template class FamilyBuilder<net::Ipv4Address>;
template class FamilyBuilder<net::Ipv6Address>;

void ListBuilder::add(const Entry& entry) {
  if (const auto* v4 = std::get_if<Span<net::Ipv4Address>>(&entry)) {
    v4_.add(*v4);
  } else {
    v6_.add(*std::get_if<Span<net::Ipv6Address>>(&entry));
  }
}

List ListBuilder::finish() { return List{v4_.finish(), v6_.finish()}; }

}  // namespace zephryn::net_tool
