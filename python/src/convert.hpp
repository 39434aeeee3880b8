// The module's side of the border with Python: arguments read into the
// library's values, and the library's values made into ipaddress objects.
//
// An address argument is text (read by the library's strict reader), an
// ipaddress address, four or sixteen packed bytes, or an int as
// ipaddress.ip_address reads one (below 2^32 an IPv4 address, else IPv6,
// up to 2^128 - 1); anything else is a TypeError, text that is no address
// or a number out of range a ValueError that quotes it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::python {

namespace py = pybind11;
namespace net = zephryn::net;

// The ipaddress classes, imported once when the module loads.
struct IpaddressTypes {
  py::handle ipv4_address;
  py::handle ipv6_address;
  py::handle ipv4_network;
  py::handle ipv6_network;
};
void import_ipaddress();
[[nodiscard]] const IpaddressTypes& ipaddress_types() noexcept;

// A ValueError: `why` and the text quoted, as the library's readers say it.
[[noreturn]] void throw_invalid(std::string_view why, std::string_view text);

// The UTF-8 of a str, valid while the str lives; nothing for any other
// object.
[[nodiscard]] std::optional<std::string_view> text_of(py::handle object);

// An address argument (see above).
[[nodiscard]] net::IpAddress address_arg(py::handle object);
// The address of an int, nothing for any other object; ValueError out of
// range.
[[nodiscard]] std::optional<net::IpAddress> number_address(py::handle object);
// A network argument: text of a prefix or an ipaddress network, host bits
// masked.
[[nodiscard]] net::IpPrefix network_arg(py::handle object);

// A table's key: a network argument, or an address argument as the
// network of that address alone (its /32 or /128).
[[nodiscard]] net::IpPrefix key_arg(py::handle object);

// What a table is asked for: an address, or a network (text with a
// length, or an ipaddress network), whose answer is the longest entry
// that holds all of it.
using Query = std::variant<net::IpAddress, net::IpPrefix>;
[[nodiscard]] Query query_arg(py::handle object);

// An item of a set: the entry it is, or why it is none (TypeError for an
// object of no item's type).
struct Item {
  std::optional<net::ListEntry> entry;
  net::EntryError error = net::EntryError::NotAnEntry;
};
[[nodiscard]] Item item_of(py::handle object);

[[nodiscard]] py::object to_python(const net::Ipv4Address& a);
[[nodiscard]] py::object to_python(const net::Ipv6Address& a);
[[nodiscard]] py::object to_python(const net::IpAddress& a);
[[nodiscard]] py::object to_python(const net::Ipv4Prefix& p);
[[nodiscard]] py::object to_python(const net::Ipv6Prefix& p);
[[nodiscard]] py::object to_python(const net::IpPrefix& p);

// The texts of a list or tuple of str, copied into one buffer so that they
// can be read without the GIL: the whole text and where each ends.
// Nothing when the sequence holds anything but str (or is no list or tuple).
struct Texts {
  std::string bytes;
  std::vector<std::size_t> ends;

  [[nodiscard]] std::size_t size() const noexcept { return ends.size(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view{bytes}.substr(start, ends[i] - start);
  }
};
[[nodiscard]] std::optional<Texts> texts_of(py::handle sequence);

// The addresses of a sequence of address arguments. Text is read without
// the GIL when the sequence is a list or tuple of str.
[[nodiscard]] std::vector<net::IpAddress> addresses_arg(py::handle addresses);

// Methods of the C API's fastest calling convention, for the calls that
// a loop makes a million times: they spare each call the general dispatch
// of the bindings, most of its time. `guarded` turns what f throws into
// the Python error; value_of reads the C++ value of `self`, which a
// method's descriptor has checked is of the class, from the instance
// itself, without the bindings' search for its type.
template <class F>
PyObject* guarded(F f) noexcept {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

template <class T>
const T& value_of(PyObject* self) {
  auto* const instance = reinterpret_cast<py::detail::instance*>(self);
  void* const value = instance->simple_layout ? instance->simple_value_holder[0]
                                              : instance->nonsimple.values_and_holders[0];
  if (value == nullptr) throw py::type_error("the object was never made (no __init__)");
  return *static_cast<const T*>(value);
}

// Puts the methods of `defs` on the class.
void add_fast_methods(py::handle cls, std::span<PyMethodDef> defs);

}  // namespace zephryn::python
