// parse_socket_address allocates nothing, for accepted and rejected texts
// alike. Every global operator new is counted; on builds linked with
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

TEST(ParseSocketAddress, AllocatesNothing) {
  // Built before counting starts.
  const std::string long_port = "1.2.3.4:" + std::string(200'000, '0') + "80";
  const std::string texts[] = {
      "127.0.0.1:8793", "[::ffff:1.2.3.4%7]:0", "[1:2:3:4:5:6:7:8]:80", "",
      "localhost:8793", "[::1%eth0]:80",        "[1::2::3]:80",         long_port};
  std::size_t accepted = 0;
  const std::size_t before = g_allocations;
  for (const std::string& text : texts)
    accepted += zephryn::net::parse_socket_address(text).has_value() ? 1 : 0;
  const std::size_t after = g_allocations;
  EXPECT_EQ(after - before, 0U);
  EXPECT_EQ(accepted, 4U);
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
