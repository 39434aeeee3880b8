// The run-time entry points: each is its reader of detail/readers.hpp,
// compiled once here with the library's own flags, so that every program
// runs the same optimised code whatever it is built with.
#include "zephryn/net/socket_address.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zephryn::net::detail {

const char* skip_zero_blocks(const char* pos, const char* end) noexcept {
#ifdef __SSE2__
  // 64 bytes a step with the vector unit every x86-64 has.
  const __m128i zeros = _mm_set1_epi8('0');
  while (end - pos >= 64) {
    const auto load = [pos](std::ptrdiff_t i) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos + 16 * i));
    };
    const __m128i all = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(0), zeros), _mm_cmpeq_epi8(load(1), zeros)),
        _mm_and_si128(_mm_cmpeq_epi8(load(2), zeros), _mm_cmpeq_epi8(load(3), zeros)));
    if (_mm_movemask_epi8(all) != 0xffff) break;
    pos += 64;
  }
#else
  (void)end;  // the word-at-a-time scan of the caller takes the whole run
#endif
  return pos;
}

namespace compiled {

[[gnu::flatten]] std::expected<IpAddress, AddrParseError> parse_ip_address(
    std::string_view text) noexcept {
  return parse_ip(text);
}

[[gnu::flatten]] std::expected<Ipv4Address, AddrParseError> parse_ipv4_address(
    std::string_view text) noexcept {
  return parse_ipv4(text);
}

[[gnu::flatten]] std::expected<Ipv6Address, AddrParseError> parse_ipv6_address(
    std::string_view text) noexcept {
  return parse_ipv6(text);
}

[[gnu::flatten]] std::expected<SocketAddressV4, AddrParseError> parse_socket_address_v4(
    std::string_view text) noexcept {
  return parse_socket_v4(text);
}

[[gnu::flatten]] std::expected<SocketAddressV6, AddrParseError> parse_socket_address_v6(
    std::string_view text) noexcept {
  return parse_socket_v6(text);
}

[[gnu::flatten]] std::expected<SocketAddress, AddrParseError> parse_socket_address(
    std::string_view text) noexcept {
  return parse_socket(text);
}

}  // namespace compiled
}  // namespace zephryn::net::detail
