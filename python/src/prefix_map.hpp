#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert.hpp"
#include "zephryn/net/prefix_map.hpp"

namespace zephryn::python {

// The value behind a PrefixMap: the library's table of both families with
// a number for each value, and the values, each object once.
struct PyMap {
  net::PrefixMap<net::IpAddress, std::uint32_t> table;
  std::vector<py::object> values;
  std::size_t skipped = 0;

  // The table of `items` (see the class's docstring).
  [[nodiscard]] static PyMap of(py::handle items, bool skip);

  // The value for `a`, or null.
  [[nodiscard]] py::handle lookup(const net::IpAddress& a) const noexcept {
    const std::uint32_t* n = table.lookup(a);
    return n == nullptr ? py::handle{} : py::handle{values[*n]};
  }
  [[nodiscard]] py::list pairs() const;
};

void bind_prefix_map(py::module_& m);

}  // namespace zephryn::python
