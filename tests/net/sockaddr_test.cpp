// Socket addresses to and from the OS's socket structures, checked field by
// field with the OS's own byte-order functions, and through a real bind.
#include "zephryn/net/sockaddr.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "address_text.hpp"
#include "zephryn/net/socket_address.hpp"

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
int close_socket(Socket s) { return closesocket(s); }
int last_socket_error() { return WSAGetLastError(); }
#else
#include <arpa/inet.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
int close_socket(Socket s) { return close(s); }
int last_socket_error() { return errno; }
#endif

namespace zephryn::net {
namespace {

using namespace literals;

#ifdef _WIN32
// Winsock is started for this test program alone; the library needs none.
class Winsock : public testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const kWinsock = testing::AddGlobalTestEnvironment(new Winsock);
#endif

class SockaddrRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(SockaddrRoundTrip, CarriesEveryFieldBothWays) {
  const auto parsed = parse_socket_address(GetParam());
  ASSERT_TRUE(parsed.has_value());
  const SockaddrStorage storage = to_sockaddr(*parsed);
  if (const auto* v4 = std::get_if<SocketAddressV4>(&*parsed)) {
    const sockaddr_in in = to_sockaddr(*v4);
    EXPECT_EQ(in.sin_family, AF_INET);
    EXPECT_EQ(ntohs(in.sin_port), v4->port);
    EXPECT_EQ(std::memcmp(&in.sin_addr, v4->address.bytes.data(), 4), 0);
    EXPECT_EQ(from_sockaddr(in), *v4);
    EXPECT_EQ(storage.length, static_cast<socklen_t>(sizeof in));
    EXPECT_EQ(std::memcmp(&storage.storage, &in, sizeof in), 0);
  } else {
    const auto& v6 = std::get<SocketAddressV6>(*parsed);
    sockaddr_in6 in = to_sockaddr(v6);
    EXPECT_EQ(in.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in.sin6_port), v6.port);
    EXPECT_EQ(ntohl(in.sin6_flowinfo), 0U);
    EXPECT_EQ(in.sin6_scope_id, v6.scope_id);
    EXPECT_EQ(std::memcmp(&in.sin6_addr, v6.address.bytes.data(), 16), 0);
    EXPECT_EQ(from_sockaddr(in), v6);
    EXPECT_EQ(storage.length, static_cast<socklen_t>(sizeof in));
    EXPECT_EQ(std::memcmp(&storage.storage, &in, sizeof in), 0);
    // The flow information, which text cannot give, is carried too.
    SocketAddressV6 flowing = v6;
    flowing.flow_info = 0x000abcde;
    in = to_sockaddr(flowing);
    EXPECT_EQ(ntohl(in.sin6_flowinfo), 0x000abcdeU);
    EXPECT_EQ(from_sockaddr(in), flowing);
  }
  EXPECT_EQ(from_sockaddr(storage), *parsed);
  EXPECT_EQ(from_sockaddr(storage.get(), storage.length), *parsed);
}

INSTANTIATE_TEST_SUITE_P(Rows, SockaddrRoundTrip,
                         testing::Values("127.0.0.1:8793", "0.0.0.0:0", "255.255.255.255:65535",
                                         "1.2.3.4:258", "[::1]:8793", "[::]:0", "[fe80::1%3]:80",
                                         "[::ffff:1.2.3.4]:1", "[1:2:3:4:5:6:7:8%4294967295]:65535",
                                         "[2001:db8::a:b%258]:513"));

// Structures the OS's own functions built read as the same addresses.
TEST(FromSockaddr, ReadsStructuresBuiltByTheOs) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(8793);
  ASSERT_EQ(inet_pton(AF_INET, "192.0.2.1", &in.sin_addr), 1);
  EXPECT_EQ(from_sockaddr(in), "192.0.2.1:8793"_socket_v4);

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(443);
  in6.sin6_flowinfo = htonl(7);
  in6.sin6_scope_id = 9;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr), 1);
  SocketAddressV6 expected = "[2001:db8::1%9]:443"_socket_v6;
  expected.flow_info = 7;
  EXPECT_EQ(from_sockaddr(in6), expected);
}

TEST(FromSockaddr, RejectsOtherFamiliesAndWrongLengths) {
  sockaddr_in in = to_sockaddr("1.2.3.4:5"_socket_v4);
  sockaddr_in6 in6 = to_sockaddr("[::1]:5"_socket_v6);
  const auto* v4 = reinterpret_cast<const sockaddr*>(&in);
  const auto* v6 = reinterpret_cast<const sockaddr*>(&in6);
  const auto length = [](std::size_t n) { return static_cast<socklen_t>(n); };

  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, sizeof in - 1, sizeof in + 1,
                              sizeof in6, sizeof(sockaddr_storage)}) {
    EXPECT_EQ(from_sockaddr(v4, length(n)).error(), SockaddrError::Length) << n;
  }
  for (const std::size_t n : {std::size_t{0}, sizeof in, sizeof in6 - 1, sizeof in6 + 1}) {
    EXPECT_EQ(from_sockaddr(v6, length(n)).error(), SockaddrError::Length) << n;
  }
  EXPECT_EQ(from_sockaddr(nullptr, length(sizeof in)).error(), SockaddrError::Length);

  // Families: one the library does not read, none at all, and a structure
  // whose family is not the one its type says.
  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  EXPECT_EQ(from_sockaddr(reinterpret_cast<const sockaddr*>(&other), length(sizeof other)).error(),
            SockaddrError::Family);
  other.ss_family = AF_UNSPEC;
  EXPECT_EQ(from_sockaddr(reinterpret_cast<const sockaddr*>(&other), length(sizeof in)).error(),
            SockaddrError::Family);
  in.sin_family = AF_INET6;
  EXPECT_EQ(from_sockaddr(in).error(), SockaddrError::Family);
  in6.sin6_family = AF_INET;
  EXPECT_EQ(from_sockaddr(in6).error(), SockaddrError::Family);
  // With the length of a sockaddr_in6, a sockaddr_in6 marked AF_INET is a
  // sockaddr_in of a wrong length.
  EXPECT_EQ(from_sockaddr(v6, length(sizeof in6)).error(), SockaddrError::Length);
}

TEST(SockaddrError, HasAMessageForEachKind) {
  EXPECT_EQ(message(SockaddrError::Family), "socket address of an unsupported family");
  EXPECT_EQ(message(SockaddrError::Length), "socket address of a wrong length");
}

// Binds a TCP socket to `text` (port 0) and reads back what the kernel
// bound. Skips when the machine has no such loopback.
void expect_bind_reads_back(const char* text, int family) {
  const SocketAddress wanted = *parse_socket_address(text);
  const Socket s = socket(family, SOCK_STREAM, 0);
  if (s == kNoSocket) {
    GTEST_SKIP() << "no socket of family " << family << " on this machine (error "
                 << last_socket_error() << ")";
  }
  const SockaddrStorage address = to_sockaddr(wanted);
  if (bind(s, address.get(), address.length) != 0) {
    const int error = last_socket_error();
    (void)close_socket(s);
    GTEST_SKIP() << "cannot bind " << text << " here (error " << error << ")";
  }
  SockaddrStorage bound;
  bound.length = static_cast<socklen_t>(sizeof bound.storage);
  ASSERT_EQ(getsockname(s, bound.get(), &bound.length), 0);
  (void)close_socket(s);
  const auto read = from_sockaddr(bound);
  ASSERT_TRUE(read.has_value()) << message(read.error());
  // The same address, with the port the kernel chose, which is that of the
  // OS's own view of the structure.
  ASSERT_EQ(read->index(), wanted.index());
  const std::uint16_t chosen =
      family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(bound.get())->sin_port)
                        : ntohs(reinterpret_cast<const sockaddr_in6*>(bound.get())->sin6_port);
  EXPECT_NE(chosen, 0);
  SocketAddress expected = wanted;
  std::visit([chosen](auto& form) { form.port = chosen; }, expected);
  EXPECT_EQ(*read, expected) << to_text(*read);
}

TEST(Bind, Ipv4LoopbackReadsBackWithTheChosenPort) {
  expect_bind_reads_back("127.0.0.1:0", AF_INET);
}

TEST(Bind, Ipv6LoopbackReadsBackWithTheChosenPort) { expect_bind_reads_back("[::1]:0", AF_INET6); }

}  // namespace
}  // namespace zephryn::net
