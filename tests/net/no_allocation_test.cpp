// No reader allocates anything, for accepted and rejected texts alike. Every global operator new is
// counted; on builds linked with
// --wrap (see CMakeLists.txt), so are malloc, calloc and realloc.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "zephryn/net/socket_address.hpp"

namespace {
// Atomic so that no call can be assumed to leave it unchanged: the compiler
// knows malloc touches no other memory of the program.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc{};
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifdef ZEPHRYN_WRAP_MALLOC
extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __wrap_malloc(std::size_t size) {
  ++g_allocations;
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  ++g_allocations;
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  ++g_allocations;
  return __real_realloc(p, size);
}
}
#endif

namespace {

TEST(Readers, AllocateNothing) {
  namespace net = zephryn::net;
  // Built before counting starts: texts that each reader accepts, and
  // texts that it rejects early, late or after a long scan.
  const std::string long_port = "1.2.3.4:" + std::string(200'000, '0') + "80";
  const std::string long_scope = "[::1%" + std::string(200'000, '0') + "1]:0";
  const std::string texts[] = {"127.0.0.1:8793",
                               "[::ffff:1.2.3.4%7]:0",
                               "[1:2:3:4:5:6:7:8]:80",
                               "",
                               "localhost:8793",
                               "[::1%eth0]:80",
                               "[1::2::3]:80",
                               long_port,
                               long_scope,
                               "127.0.0.1",
                               "::ffff:1.2.3.4",
                               "1:2:3:4:5:6:7:8",
                               "1.2.3.04",
                               "::1%1",
                               "1::2::3"};
  std::size_t accepted = 0;
  const std::size_t before = g_allocations;
  for (const std::string& text : texts) {
    accepted += net::parse_socket_address(text).has_value() ? 1 : 0;
    accepted += net::parse_socket_address_v4(text).has_value() ? 1 : 0;
    accepted += net::parse_socket_address_v6(text).has_value() ? 1 : 0;
    accepted += net::parse_ip_address(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv4_address(text).has_value() ? 1 : 0;
    accepted += net::parse_ipv6_address(text).has_value() ? 1 : 0;
  }
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  // Five socket addresses, each read by two readers; three bare ones, each
  // read by two.
  EXPECT_EQ(accepted, 16U);
}

TEST(AllocationCounter, SeesAnAllocation) {
  const std::size_t before = g_allocations;
  const auto* volatile p = new std::string(100, 'x');
  delete p;
  EXPECT_GT(g_allocations.load(), before);
#ifdef ZEPHRYN_WRAP_MALLOC
  const std::size_t before_malloc = g_allocations;
  void* volatile m = std::malloc(16);
  std::free(m);
  EXPECT_GT(g_allocations.load(), before_malloc);
#endif
}

}  // namespace
