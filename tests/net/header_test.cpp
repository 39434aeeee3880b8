// The parsing header first and alone: it must compile by itself (the
// net_header_deps test also lists what it includes).
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
static_assert(sizeof(AddrParseError) == 1);
static_assert(name(AddressKind::SocketV6) == "SocketV6");
static_assert(message(AddressKind::Ipv4) == "invalid IPv4 address syntax");
static_assert(SocketAddressV6{} == SocketAddressV6{});
}  // namespace zephryn::net
