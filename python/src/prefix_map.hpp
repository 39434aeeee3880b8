#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "convert.hpp"
#include "zephryn/net/prefix_map.hpp"

namespace zephryn::python {

class AddressColumn;

// A table's number for no value, in the numbers of a column.
inline constexpr std::uint32_t kNoValue = ~std::uint32_t{0};

// The distinct values of a table, equal ones once, and the code of each
// value number among them.
struct Categories {
  py::list values;
  std::vector<std::int32_t> code;
};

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
  // The longest entry that holds the address, or the whole network.
  [[nodiscard]] std::optional<net::PrefixMap<net::IpAddress, std::uint32_t>::reference> match(
      const Query& q) const;
  [[nodiscard]] py::handle lookup(const Query& q) const {
    if (const auto* a = std::get_if<net::IpAddress>(&q)) return lookup(*a);
    const auto m = match(q);
    return m ? py::handle{values[m->value]} : py::handle{};
  }
  [[nodiscard]] py::list pairs() const;
  // The (network, value) pairs of entries of the table, as a list.
  template <class Entries>
  [[nodiscard]] py::list pairs_of(const Entries& entries) const {
    py::list out;
    for (const auto& [prefix, value] : entries) {
      out.append(py::make_tuple(to_python(prefix), values[value]));
    }
    return out;
  }

  // The value number of each address of `column` (kNoValue for none),
  // looked up without the GIL.
  [[nodiscard]] std::vector<std::uint32_t> numbers_of(const AddressColumn& column) const;
  // The table's categories, made at the first call that asks.
  [[nodiscard]] const Categories& categories() const;

 private:
  mutable std::shared_ptr<const Categories> categories_;
};

void bind_prefix_map(py::module_& m);

}  // namespace zephryn::python
