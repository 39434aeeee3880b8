#pragma once

#include <cstddef>
#include <vector>

#include "convert.hpp"

namespace zephryn::python {

// The value behind a PrefixSet: a list of both families in normal form.
struct PySet : net::AddressList {
  std::size_t skipped = 0;

  // The set of `items` (see the class's docstring).
  [[nodiscard]] static PySet of(py::handle items, bool skip);

  [[nodiscard]] bool contains(py::handle address_or_network) const;
  [[nodiscard]] bool contains(const net::IpAddress& a) const noexcept;
  [[nodiscard]] bool subset_of(const PySet& other) const;
  [[nodiscard]] py::int_ num_addresses() const;
  [[nodiscard]] py::list networks() const;
  [[nodiscard]] py::list prefix_texts() const;
  [[nodiscard]] py::list range_texts() const;
  [[nodiscard]] std::size_t hash() const noexcept;
};

void bind_prefix_set(py::module_& m);

}  // namespace zephryn::python
