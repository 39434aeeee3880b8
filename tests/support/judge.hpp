// Judging what a reader returned against what it should have: the same
// words for table tests, the exhaustive tests and the fuzzer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "address_text.hpp"
#include "zephryn/net/address.hpp"

namespace zephryn::testing_support {

// The value of the form `Form` that a variant holds, or nothing.
template <class Form, class Variant>
std::optional<Form> form_of(const std::optional<Variant>& value) {
  if (!value || !std::holds_alternative<Form>(*value)) return std::nullopt;
  return std::get<Form>(*value);
}

template <class Form, class Variant, class Error>
std::optional<Form> form_of(const std::expected<Variant, Error>& value) {
  if (!value || !std::holds_alternative<Form>(*value)) return std::nullopt;
  return std::get<Form>(*value);
}

template <class Value, class Error>
std::optional<Value> value_of(const std::expected<Value, Error>& parsed) {
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Empty when `ours` fails with the error of `kind` (an AddressKind or a
// PrefixKind) exactly where `expected` is empty and otherwise holds its
// value; else what went wrong, named by `reader`.
template <class Value, class Error, class Kind>
std::string judge(std::string_view reader, const std::expected<Value, Error>& ours, Kind kind,
                  const std::optional<Value>& expected) {
  const std::string who{reader};
  const Error error{kind};
  if (!ours && ours.error() != error) {
    return who + ": an error other than " + std::string{error.diagnostic()};
  }
  if (ours.has_value() != expected.has_value()) {
    return ours ? who + ": accepted as " + net::to_text(*ours) + ", expected a rejection"
                : who + ": rejected, expected " + net::to_text(*expected);
  }
  if (ours && *ours != *expected) {
    return who + ": value " + net::to_text(*ours) + ", expected " + net::to_text(*expected);
  }
  return {};
}

// The value of an optional that a test knows to be there; a test that is
// wrong about that fails with an exception rather than reading nothing.
template <class T>
T must(const std::optional<T>& value) {
  if (!value) throw std::logic_error("an empty optional where a test expected a value");
  return *value;
}

// The address of eight groups, as tables write IPv6 addresses.
inline net::Ipv6Address ipv6_of_groups(const std::array<std::uint16_t, 8>& groups) {
  net::Ipv6Address a;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    a.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return a;
}

// Calls `parse` on a copy of `text` in a heap buffer of exactly its size,
// so that a read past the end is caught under AddressSanitizer.
template <class Parse>
auto parse_exact(std::string_view text, Parse parse) {
  const auto buffer = std::make_unique<char[]>(text.size());
  if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
  return parse(std::string_view{buffer.get(), text.size()});
}

}  // namespace zephryn::testing_support
