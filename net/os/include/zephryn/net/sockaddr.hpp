// Socket addresses to and from the operating system's socket structures:
// sockaddr_in and sockaddr_in6 (SOCKADDR_IN and SOCKADDR_IN6 on Windows),
// and a sockaddr_storage with the length of what it holds, as bind,
// connect, accept and getsockname take them.
//
// The port and the flow information are held in network byte order in the
// structures and as plain numbers in the values; the address bytes are in
// network order in both; the scope identifier is a plain number in both.
// A structure of another family, or given with a length other than its
// own, is a SockaddrError: nothing is guessed.
//
// This header is the one that includes the OS's socket headers (Winsock 2
// on Windows), and it is a target of its own, zephryn::net_os, so that the
// rest of the library needs none of them. It calls no function of the OS:
// converting needs no library and, on Windows, no Winsock start-up.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include "zephryn/net/address.hpp"

namespace zephryn::net {

enum class SockaddrError : std::uint8_t {
  Family,  // neither AF_INET nor AF_INET6, or not the family of the type asked for
  Length,  // not the size of the structure of its family, or no structure at all
};

[[nodiscard]] constexpr std::string_view message(SockaddrError error) noexcept {
  switch (error) {
    case SockaddrError::Family: return "socket address of an unsupported family";
    case SockaddrError::Length: return "socket address of a wrong length";
  }
  return {};
}

namespace detail {

// A number to and from an OS field of at most four bytes, whatever its
// type, most significant byte first.
template <class Field>
void store_big_endian(std::uint32_t value, Field& field) noexcept {
  static_assert(sizeof field <= 4);
  std::uint8_t bytes[sizeof field];
  put_big_endian(value, sizeof field, bytes);
  std::memcpy(&field, bytes, sizeof field);
}

template <class Field>
[[nodiscard]] std::uint32_t load_big_endian(const Field& field) noexcept {
  static_assert(sizeof field <= 4);
  std::uint8_t bytes[sizeof field];
  std::memcpy(bytes, &field, sizeof field);
  return static_cast<std::uint32_t>(get_big_endian(bytes, sizeof field));
}

// The family field's type differs: sa_family_t on POSIX, a short or
// ADDRESS_FAMILY on Windows.
template <class Field>
[[nodiscard]] constexpr Field family_value(int family) noexcept {
  return static_cast<Field>(family);
}

}  // namespace detail

[[nodiscard]] inline sockaddr_in to_sockaddr(const SocketAddressV4& address) noexcept {
  sockaddr_in out{};
  out.sin_family = detail::family_value<decltype(out.sin_family)>(AF_INET);
  detail::store_big_endian(address.port, out.sin_port);
  std::memcpy(&out.sin_addr, address.address.bytes.data(), address.address.bytes.size());
  return out;
}

[[nodiscard]] inline sockaddr_in6 to_sockaddr(const SocketAddressV6& address) noexcept {
  sockaddr_in6 out{};
  out.sin6_family = detail::family_value<decltype(out.sin6_family)>(AF_INET6);
  detail::store_big_endian(address.port, out.sin6_port);
  detail::store_big_endian(address.flow_info, out.sin6_flowinfo);
  std::memcpy(&out.sin6_addr, address.address.bytes.data(), address.address.bytes.size());
  out.sin6_scope_id = address.scope_id;
  return out;
}

// Either structure in storage that takes any, and the length of the one it
// holds.
struct SockaddrStorage {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* get() const noexcept {
    return reinterpret_cast<const sockaddr*>(&storage);
  }
  [[nodiscard]] sockaddr* get() noexcept { return reinterpret_cast<sockaddr*>(&storage); }
};

[[nodiscard]] inline SockaddrStorage to_sockaddr(const SocketAddress& address) noexcept {
  SockaddrStorage out;
  detail::visit_form(
      [&out](const auto& form) {
        const auto structure = to_sockaddr(form);
        static_assert(sizeof structure <= sizeof out.storage);
        std::memcpy(&out.storage, &structure, sizeof structure);
        out.length = static_cast<socklen_t>(sizeof structure);
      },
      address);
  return out;
}

[[nodiscard]] inline std::expected<SocketAddressV4, SockaddrError> from_sockaddr(
    const sockaddr_in& in) noexcept {
  if (in.sin_family != AF_INET) return std::unexpected(SockaddrError::Family);
  SocketAddressV4 out;
  std::memcpy(out.address.bytes.data(), &in.sin_addr, out.address.bytes.size());
  out.port = static_cast<std::uint16_t>(detail::load_big_endian(in.sin_port));
  return out;
}

[[nodiscard]] inline std::expected<SocketAddressV6, SockaddrError> from_sockaddr(
    const sockaddr_in6& in) noexcept {
  if (in.sin6_family != AF_INET6) return std::unexpected(SockaddrError::Family);
  SocketAddressV6 out;
  std::memcpy(out.address.bytes.data(), &in.sin6_addr, out.address.bytes.size());
  out.port = static_cast<std::uint16_t>(detail::load_big_endian(in.sin6_port));
  out.flow_info = detail::load_big_endian(in.sin6_flowinfo);
  out.scope_id = static_cast<std::uint32_t>(in.sin6_scope_id);
  return out;
}

// `address` points to `length` bytes of a socket structure, as getsockname
// and accept fill them in.
[[nodiscard]] inline std::expected<SocketAddress, SockaddrError> from_sockaddr(
    const sockaddr* address, socklen_t length) noexcept {
  using Family = decltype(address->sa_family);
  constexpr std::size_t kFamilyEnd = offsetof(sockaddr, sa_family) + sizeof(Family);
  if (address == nullptr || std::cmp_less(length, kFamilyEnd)) {
    return std::unexpected(SockaddrError::Length);
  }
  const auto size = static_cast<std::size_t>(length);
  Family family;
  std::memcpy(&family, reinterpret_cast<const char*>(address) + offsetof(sockaddr, sa_family),
              sizeof family);
  // Copied out rather than cast: the bytes may sit in any buffer.
  const auto read = [address, size]<class Structure>(
                        Structure structure) -> std::expected<SocketAddress, SockaddrError> {
    if (size != sizeof structure) return std::unexpected(SockaddrError::Length);
    std::memcpy(&structure, address, sizeof structure);
    return from_sockaddr(structure);
  };
  switch (family) {
    case AF_INET: return read(sockaddr_in{});
    case AF_INET6: return read(sockaddr_in6{});
    default: return std::unexpected(SockaddrError::Family);
  }
}

[[nodiscard]] inline std::expected<SocketAddress, SockaddrError> from_sockaddr(
    const SockaddrStorage& address) noexcept {
  return from_sockaddr(address.get(), address.length);
}

}  // namespace zephryn::net
