// The properties every text must have, checked the same way by the fuzzer,
// its corpus replay and the exhaustive test.
#pragma once

#include <string>
#include <string_view>

#include "address_text.hpp"
#include "zephryn/net/socket_address.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include "reference_parser.hpp"
#define ZEPHRYN_HAVE_REFERENCE 1
#endif

namespace zephryn::testing_support {

// Empty when `text` passes; otherwise what went wrong.
inline std::string differential_mismatch(std::string_view text) {
  const auto ours = net::parse_socket_address(text);
  if (!ours && ours.error() != net::AddrParseError{net::AddressKind::Socket}) {
    return "an error other than AddrParseError(Socket)";
  }
#ifdef ZEPHRYN_HAVE_REFERENCE
  const auto theirs = reference::parse(text);
  if (ours.has_value() != theirs.has_value()) {
    return ours ? "accepted, reference rejects: " + net::to_text(*ours)
                : "rejected, reference accepts: " + net::to_text(*theirs);
  }
  if (ours && *ours != *theirs) {
    return "value " + net::to_text(*ours) + ", reference " + net::to_text(*theirs);
  }
#endif
  if (ours) {
    // Our own canonical text of the value must parse back to it.
    const std::string again = net::to_text(*ours);
    const auto reparsed = net::parse_socket_address(again);
    if (!reparsed || *reparsed != *ours) return "round trip through " + again + " fails";
  }
  return {};
}

}  // namespace zephryn::testing_support
