// In a build with assertions, the set algorithms stop at a list that is
// not in normal form rather than give a wrong answer.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

using namespace literals;

#ifndef NDEBUG
TEST(NotNormalDeathTest, StopsTheAlgebraInADebugBuild) {
  const std::vector<IpPrefix> unsorted{"10.0.1.0/24"_prefix, "10.0.0.0/24"_prefix};
  const std::vector<Ipv4Prefix> halves{"10.0.0.0/25"_ipv4_prefix, "10.0.0.128/25"_ipv4_prefix};
  const std::vector<Ipv6Prefix> unmasked{"::1/64"_ipv6_prefix};
  const std::vector<IpPrefix> fine{"10.0.0.0/8"_prefix};
  std::vector<IpPrefix> out;
  std::vector<Ipv4Prefix> out4;
  std::vector<Ipv6Prefix> out6;
  EXPECT_DEATH(union_of(unsorted, fine, std::back_inserter(out)), "not in normal form");
  EXPECT_DEATH(intersection_of(fine, unsorted, std::back_inserter(out)), "not in normal form");
  EXPECT_DEATH(difference_of(halves, halves, std::back_inserter(out4)), "not in normal form");
  EXPECT_DEATH(union_of(unmasked, unmasked, std::back_inserter(out6)), "not in normal form");
  // A list in normal form passes.
  union_of(fine, fine, std::back_inserter(out));
  EXPECT_EQ(out, fine);
}
#endif

}  // namespace
}  // namespace zephryn::net
