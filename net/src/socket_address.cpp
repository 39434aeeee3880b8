// The run-time readers: each value type's rule of detail/readers.hpp,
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

// Flattened: with one reader used by several value types, GCC stops
// inlining the larger ones (the IPv6 address) on its own.
template <class Value>
[[gnu::flatten]] Parsed<Value> parse_compiled(std::string_view text) noexcept {
  return parse_whole<Value>(text);
}

template <class Value>
[[gnu::flatten]] void parse_compiled_into(std::string_view text, Parsed<Value>& out) noexcept {
  read_whole<Value>(text, out);
}

template Parsed<IpAddress> parse_compiled<IpAddress>(std::string_view) noexcept;
template void parse_compiled_into<Ipv4Address>(std::string_view, Parsed<Ipv4Address>&) noexcept;
template Parsed<Ipv6Address> parse_compiled<Ipv6Address>(std::string_view) noexcept;
template Parsed<SocketAddressV4> parse_compiled<SocketAddressV4>(std::string_view) noexcept;
template Parsed<SocketAddressV6> parse_compiled<SocketAddressV6>(std::string_view) noexcept;
template Parsed<SocketAddress> parse_compiled<SocketAddress>(std::string_view) noexcept;
template Parsed<IpPrefix> parse_compiled<IpPrefix>(std::string_view) noexcept;
template void parse_compiled_into<Ipv4Prefix>(std::string_view, Parsed<Ipv4Prefix>&) noexcept;
template Parsed<Ipv6Prefix> parse_compiled<Ipv6Prefix>(std::string_view) noexcept;

}  // namespace zephryn::net::detail
