// Addresses in bulk, as data work has them: a numpy array or a pandas
// column, read through the buffer protocol where they lie, or any iterable
// of address arguments. A column is read a chunk at a time, so that 10^8
// addresses take no vector of 10^8 library values, and without the GIL
// for every form whose elements are no Python objects.
//
// The forms of an array:
//   uint32, one dimension      IPv4 addresses as numbers (any byte order)
//   uint8, shape (n, 4)        packed IPv4 addresses, a row each
//   uint8, shape (n, 16)       packed IPv6 addresses
//   S4, S16                    packed addresses, 4 or 16 bytes each
//   U, S of another width      text, one address each (padding dropped)
//   object                     str, or any address argument, each
// Any stride; a wrong dtype is a TypeError that says what is taken, a
// wrong shape a ValueError. A pandas Series or Index is read through its
// to_numpy().
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert.hpp"

namespace zephryn::python {

class AddressColumn {
 public:
  // The addresses of `addresses` (see above). Throws TypeError or
  // ValueError for what cannot be one; a text that is no address is
  // found when it is read.
  explicit AddressColumn(py::handle addresses);
  AddressColumn(AddressColumn&&) noexcept;
  AddressColumn& operator=(AddressColumn&&) noexcept;
  ~AddressColumn();

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Addresses [start, start + n) into out: false at the first element
  // that is no address, whose index goes to *bad. Needs no GIL.
  [[nodiscard]] bool read(std::size_t start, std::size_t n, net::IpAddress* out,
                          std::size_t* bad) const noexcept;

  // Whether every element is an IPv4 address by its form (numbers, or
  // packed addresses of 4 bytes), which read4() then reads as such.
  [[nodiscard]] bool ipv4() const noexcept {
    return kind_ == Kind::Numbers || (kind_ == Kind::Packed && width_ == 4);
  }
  void read4(std::size_t start, std::size_t n, net::Ipv4Address* out) const noexcept;

  // Calls f(start, addresses, n) for each chunk of an ipv4() column, as
  // for_each_chunk does.
  template <class F>
  void for_each_ipv4_chunk(F f) const {
    constexpr std::size_t kChunk = 4096;
    std::vector<net::Ipv4Address> chunk(std::min(size_, kChunk));
    const py::gil_scoped_release unlocked;
    for (std::size_t start = 0; start < size_; start += kChunk) {
      const std::size_t n = std::min(kChunk, size_ - start);
      read4(start, n, chunk.data());
      f(start, static_cast<const net::Ipv4Address*>(chunk.data()), n);
    }
  }

  // The ValueError for element i, which read() found to be no address.
  [[noreturn]] void throw_bad(std::size_t i) const;

  // Calls f(start, addresses, n) for each chunk of the column, in order,
  // with the GIL released; throws throw_bad's error for an element that
  // is no address, after the chunks before it.
  template <class F>
  void for_each_chunk(F f) const {
    constexpr std::size_t kChunk = 4096;
    std::vector<net::IpAddress> chunk(std::min(size_, kChunk));
    std::size_t bad = size_;
    {
      const py::gil_scoped_release unlocked;
      for (std::size_t start = 0; start < size_; start += kChunk) {
        const std::size_t n = std::min(kChunk, size_ - start);
        if (!read(start, n, chunk.data(), &bad)) break;
        f(start, static_cast<const net::IpAddress*>(chunk.data()), n);
      }
    }
    if (bad != size_) throw_bad(bad);
  }

 private:
  enum class Kind : std::uint8_t { Numbers, Packed, Bytes, Ucs4, Values };

  struct Buffer;
  std::unique_ptr<Buffer> buffer_;      // the array's view, for every kind but Values
  std::vector<net::IpAddress> values_;  // the addresses of objects, read ahead
  Kind kind_ = Kind::Values;
  std::size_t size_ = 0;
  std::size_t width_ = 0;  // bytes (or code points) an element
  bool swapped_ = false;   // numbers of the other byte order
};

// A numpy array of `n` elements of `T` (int32, bool), made through numpy's
// own constructor so that numpy is imported only when one is asked for,
// and a pointer to write its elements.
template <class T>
struct NewArray {
  py::object array;
  T* data = nullptr;
};
[[nodiscard]] NewArray<std::int32_t> new_int32_array(std::size_t n);
[[nodiscard]] NewArray<bool> new_bool_array(std::size_t n);

}  // namespace zephryn::python
