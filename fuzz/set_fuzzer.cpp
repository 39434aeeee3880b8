// Fuzz target for the set algorithms: two lists of prefixes and a few
// addresses made from the input, every law of set_laws.hpp checked
// against the window model.
//
// The first byte picks the family and the window (the bottom of the space,
// its top, or where the next bytes say); then each three bytes make a
// prefix of the first or the second list: one in the window (of any
// length from the window's to the width, host bits as the bytes give
// them), one of the halves next to the window, or one that holds it.
// Addresses come from what is left.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "set_laws.hpp"

namespace {

namespace net = zephryn::net;
using zephryn::testing_support::U128;
using zephryn::testing_support::WindowSet;

template <class Address>
void check(const std::uint8_t* data, std::size_t size) {
  using Model = WindowSet<Address>;
  U128 base = 0;
  if (size >= 2 && data[0] % 4 == 1) base = ~U128{0} >> (128 - Model::kWidth);
  if (size >= 2 && data[0] % 4 >= 2) {
    for (std::size_t i = 1; i < 1 + Model::kWidth / 8 && i < size; ++i) base = base << 8 | data[i];
    base <<= 16;
  }
  const Model window{base};
  std::vector<net::Prefix<Address>> lists[2];
  std::vector<Address> probes;
  std::size_t i = 1;
  for (std::size_t n = 0; i + 3 <= size && n < 24; i += 3, ++n) {
    const std::uint8_t kind = data[i];
    const auto offset = static_cast<U128>(data[i + 1] << 8 | data[i + 2]);
    auto& list = lists[kind & 1];
    const unsigned shape = kind >> 1 & 3U;
    if (shape <= 1) {
      const int length = Model::kWindowLength + (kind >> 3) % 17;
      list.push_back(Model::prefix(window.base() | offset, length));
    } else if (shape == 2) {
      list.push_back(window.half(1 + data[i + 1] % Model::kWindowLength));
    } else {
      const int length = data[i + 1] % (Model::kWindowLength + 1);
      const int host = Model::kWidth - length;
      list.push_back(Model::prefix(length == 0 ? 0 : window.base() >> host << host, length));
    }
  }
  for (; i + 2 <= size; i += 2) {
    const auto low = static_cast<U128>(data[i] << 8 | data[i + 1]);
    // In the window, or just outside either end of it.
    const U128 at = data[i] == 0xff   ? window.base() - 1 - low % 4
                    : data[i] == 0xfe ? window.base() + 0x10000 + low % 4
                                      : window.base() | low;
    probes.push_back(zephryn::testing_support::address_of_number<Address>(
        at & (~U128{0} >> (128 - Model::kWidth))));
  }
  const std::string mismatch =
      zephryn::testing_support::set_mismatch<Address>(window.base(), lists[0], lists[1], probes);
  if (!mismatch.empty()) {
    (void)std::fprintf(stderr, "mismatch: %s\n", mismatch.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80) {
    check<net::Ipv6Address>(data, size);
  } else {
    check<net::Ipv4Address>(data, size);
  }
  return 0;
}
