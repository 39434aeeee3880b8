/*
 * Turns Python objects into the library's addresses, prefixes, queries and list entries, and turns
 * those values back into ipaddress objects. The readers try one form after another: small helpers
 * return nothing when an object is of another type, so the caller goes on to the next form, and
 * they throw when the type fits but the value does not. The ipaddress classes sit in one shared
 * table that import_ipaddress() must fill before a reader tests for them or to_python() calls
 * them. Lists and tuples of str take a separate path, copied first and then parsed without the
 * GIL.
 */
#include "convert.hpp"

#include <algorithm>
#include <variant>

#include "zephryn/net/socket_address.hpp"

namespace zephryn::python {
namespace {

IpaddressTypes types;

// The C call returns -1 when the check itself raised, and that Python error is passed on rather
// than read as "no".
bool is_instance(py::handle object, py::handle type) {
  const int r = PyObject_IsInstance(object.ptr(), type.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Copies without a bounds check, so `bytes` must be exactly as long as the address;
// packed_address() picks the type by length first.
template <class Address>
Address address_from_bytes(std::string_view bytes) {
  Address a;
  std::copy(bytes.begin(), bytes.end(), a.bytes.begin());
  return a;
}

// Four or sixteen packed bytes as an address; nothing for another length.
std::optional<net::IpAddress> packed_address(std::string_view bytes) {
  if (bytes.size() == 4) return address_from_bytes<net::Ipv4Address>(bytes);
  if (bytes.size() == 16) return address_from_bytes<net::Ipv6Address>(bytes);
  return std::nullopt;
}

// The view points into the bytes object itself and must not outlive it. Zero bytes inside are
// kept, since the size is asked for along with the data.
std::optional<std::string_view> bytes_of(py::handle object) {
  if (!PyBytes_Check(object.ptr())) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(object.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string_view{data, static_cast<std::size_t>(size)};
}

// The address of an ipaddress address (its packed bytes); nothing for
// any other object.
std::optional<net::IpAddress> ipaddress_address(py::handle object) {
  if (!is_instance(object, types.ipv4_address) && !is_instance(object, types.ipv6_address)) {
    return std::nullopt;
  }
  // Kept in a local so that the view bytes_of() takes of it stays valid until packed_address() has
  // copied it. Were it not a bytes object, the empty view would give nothing.
  const py::object packed = object.attr("packed");
  return packed_address(bytes_of(packed).value_or(std::string_view{}));
}

std::optional<net::IpPrefix> ipaddress_network(py::handle object) {
  if (!is_instance(object, types.ipv4_network) && !is_instance(object, types.ipv6_network)) {
    return std::nullopt;
  }
  const auto address = ipaddress_address(object.attr("network_address"));
  const int length = object.attr("prefixlen").cast<int>();
  if (!address) return std::nullopt;
  return net::make_prefix(*address, length);
}

[[noreturn]] void throw_type(std::string_view expected, py::handle object) {
  throw py::type_error(std::string{expected} + ", not " +
                       std::string{py::str(py::type::handle_of(object).attr("__name__"))});
}

// `length` is the prefix length when the range is one network or address, and -1 when item_of()
// read it from a (first, last) pair.
template <class Address>
net::ListEntry entry_of(const Address& first, const Address& last, int length) {
  return net::EntryRange<Address>{first, last, length};
}

}  // namespace

void import_ipaddress() {
  // Held for the life of the process: the module's functions may run until
  // the interpreter ends.
  const py::module_ ipaddress = py::module_::import("ipaddress");
  types.ipv4_address = py::object(ipaddress.attr("IPv4Address")).release();
  types.ipv6_address = py::object(ipaddress.attr("IPv6Address")).release();
  types.ipv4_network = py::object(ipaddress.attr("IPv4Network")).release();
  types.ipv6_network = py::object(ipaddress.attr("IPv6Network")).release();
}

const IpaddressTypes& ipaddress_types() noexcept { return types; }

void throw_invalid(std::string_view why, std::string_view text) {
  throw py::value_error(std::string{why} + ": " + net::quoted(text));
}

std::optional<std::string_view> text_of(py::handle object) {
  if (!PyUnicode_Check(object.ptr())) return std::nullopt;
  Py_ssize_t size = 0;
  // Null means the str has no UTF-8 form, as with a lone surrogate; the UnicodeEncodeError already
  // set is the one raised.
  const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string_view{data, static_cast<std::size_t>(size)};
}

std::optional<net::IpAddress> number_address(py::handle object) {
  if (!PyLong_Check(object.ptr())) return std::nullopt;
  const auto out_of_range = [&] {
    return py::value_error("an address as a number is 0 to 2**128 - 1, not " +
                           std::string{py::str(object)});
  };
  const unsigned long long small = PyLong_AsUnsignedLongLong(object.ptr());
  // All ones is both the error mark and the true value 2^64 - 1, so only a pending Python error
  // tells the two apart.
  if (small != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
    if (small <= 0xffffffffULL) {
      return net::detail::address_of<net::Ipv4Address>(static_cast<std::uint32_t>(small));
    }
    return net::detail::address_of<net::Ipv6Address>(net::detail::Uint128{0, small});
  }
  // Past 64 bits, or negative: ipaddress takes IPv6 addresses to 2^128 - 1.
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
  // The overflow is expected here, and the Python operations below must not run with an error
  // still set.
  PyErr_Clear();
  const py::int_ number = py::reinterpret_borrow<py::int_>(object);
  if (number < py::int_(0)) throw out_of_range();
  // Splits the number into 64-bit halves: 2^64 + 5 gives high 1 and low 5. For 2^128 the high half
  // is 2^64, which overflows again and is reported as out of range.
  const py::object high = number.attr("__rshift__")(64);
  const unsigned long long hi = PyLong_AsUnsignedLongLong(high.ptr());
  if (hi == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw out_of_range();
  }
  // The mask leaves at most 64 bits, so this conversion cannot overflow and has no check.
  const py::object low = number.attr("__and__")(py::int_(~0ULL));
  const unsigned long long lo = PyLong_AsUnsignedLongLong(low.ptr());
  return net::detail::address_of<net::Ipv6Address>(net::detail::Uint128{hi, lo});
}

// Text is settled by the parser alone and never falls through to the number form: the str "5" is
// not read as the int 5.
net::IpAddress address_arg(py::handle object) {
  if (const auto text = text_of(object)) {
    const auto a = net::parse_ip_address(*text);
    if (!a) throw_invalid("not an IPv4 or IPv6 address", *text);
    return *a;
  }
  if (const auto bytes = bytes_of(object)) {
    if (const auto a = packed_address(*bytes)) return *a;
    throw py::value_error("packed addresses are 4 or 16 bytes, not " +
                          std::to_string(bytes->size()));
  }
  if (const auto a = ipaddress_address(object)) return *a;
  if (const auto a = number_address(object)) return *a;
  throw_type("an address is a str, an int, an ipaddress address or packed bytes", object);
}

net::IpPrefix network_arg(py::handle object) {
  if (const auto text = text_of(object)) {
    const auto p = net::parse_ip_prefix(*text);
    if (!p) throw_invalid("not an IPv4 or IPv6 network", *text);
    return net::masked(*p);
  }
  if (const auto p = ipaddress_network(object)) return *p;
  throw_type("a network is a str or an ipaddress network", object);
}

net::IpPrefix key_arg(py::handle object) {
  if (const auto text = text_of(object)) {
    if (const auto p = net::parse_ip_prefix(*text)) return net::masked(*p);
    if (const auto a = net::parse_ip_address(*text)) {
      // Index 0 of the variant is IPv4. The full length of the family is a valid prefix length, so
      // the result is dereferenced unchecked.
      return *net::make_prefix(*a, a->index() == 0 ? 32 : 128);
    }
    throw_invalid("not an IPv4 or IPv6 network", *text);
  }
  if (const auto p = ipaddress_network(object)) return *p;
  // The types are tested before address_arg() is called so that any other object gets the message
  // below, which names networks too.
  if (PyBytes_Check(object.ptr()) || PyLong_Check(object.ptr()) ||
      is_instance(object, types.ipv4_address) || is_instance(object, types.ipv6_address)) {
    const net::IpAddress a = address_arg(object);
    return *net::make_prefix(a, a.index() == 0 ? 32 : 128);
  }
  throw_type("a network is a str, an ipaddress network or an address", object);
}

Query query_arg(py::handle object) {
  if (const auto text = text_of(object)) {
    if (text->find('/') == std::string_view::npos) return address_arg(object);
    return network_arg(object);
  }
  if (const auto p = ipaddress_network(object)) return *p;
  return address_arg(object);
}

// Bad text, mixed families and a reversed pair come back as an error in the Item. A bad address
// inside a pair, or bytes of the wrong length, throws from address_arg() instead.
Item item_of(py::handle object) {
  if (const auto text = text_of(object)) {
    const net::ParsedLine parsed = net::parse_list_line(*text);
    // A blank item, or one that is only a comment, is no entry either.
    return {parsed.entry, parsed.error.value_or(net::EntryError::NotAnEntry)};
  }
  if (const auto p = ipaddress_network(object)) {
    return {std::visit(
        [](const auto& form) {
          return entry_of(net::first_address(form), net::last_address(form), form.length());
        },
        *p)};
  }
  if (PyTuple_Check(object.ptr()) && PyTuple_GET_SIZE(object.ptr()) == 2) {
    const net::IpAddress first = address_arg(PyTuple_GET_ITEM(object.ptr(), 0));
    const net::IpAddress last = address_arg(PyTuple_GET_ITEM(object.ptr(), 1));
    // Must come before the steps below: variants of different families compare by index, not by
    // address, and std::get in the visitor would throw. Equal ends pass both checks and make a
    // range of one address.
    if (first.index() != last.index()) return {std::nullopt, net::EntryError::MixedFamilies};
    if (last < first) return {std::nullopt, net::EntryError::Reversed};
    return {std::visit(
        [&last](const auto& a) {
          return entry_of(a, std::get<std::remove_cvref_t<decltype(a)>>(last), -1);
        },
        first)};
  }
  if (PyBytes_Check(object.ptr()) || PyLong_Check(object.ptr()) ||
      is_instance(object, types.ipv4_address) || is_instance(object, types.ipv6_address)) {
    // One address is a range whose ends are equal, with length 4 * 8 = 32 or 16 * 8 = 128.
    return {std::visit(
        [](const auto& a) { return entry_of(a, a, static_cast<int>(a.bytes.size() * 8)); },
        address_arg(object))};
  }
  throw_type(
      "an item is a str, an int, an ipaddress address or network, packed bytes or a (first, "
      "last) pair",
      object);
}

py::object to_python(const net::Ipv4Address& a) {
  // Given bytes, the ipaddress class reads them as the packed address in network order, with no
  // text to format and parse.
  return types.ipv4_address(
      py::bytes(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
}

py::object to_python(const net::Ipv6Address& a) {
  return types.ipv6_address(
      py::bytes(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
}

py::object to_python(const net::IpAddress& a) {
  return std::visit([](const auto& form) { return to_python(form); }, a);
}

py::object to_python(const net::Ipv4Prefix& p) {
  const auto& bytes = p.address().bytes;
  // The pair is (packed address, length). The class is strict by default, so a prefix with host
  // bits set would raise ValueError here.
  return types.ipv4_network(py::make_tuple(
      py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()), p.length()));
}

py::object to_python(const net::Ipv6Prefix& p) {
  const auto& bytes = p.address().bytes;
  return types.ipv6_network(py::make_tuple(
      py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()), p.length()));
}

py::object to_python(const net::IpPrefix& p) {
  return std::visit([](const auto& form) { return to_python(form); }, p);
}

std::optional<Texts> texts_of(py::handle sequence) {
  if (!PyList_Check(sequence.ptr()) && !PyTuple_Check(sequence.ptr())) return std::nullopt;
  const py::sequence items = py::reinterpret_borrow<py::sequence>(sequence);
  Texts texts;
  const std::size_t n = items.size();
  texts.ends.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto text = text_of(items[i]);
    // One element that is no str drops the whole copy, and addresses_arg() then reads the sequence
    // object by object.
    if (!text) return std::nullopt;
    texts.bytes += *text;
    texts.ends.push_back(texts.bytes.size());
  }
  return texts;
}

std::vector<net::IpAddress> addresses_arg(py::handle addresses) {
  std::vector<net::IpAddress> out;
  if (auto texts = texts_of(addresses)) {
    out.resize(texts->size());
    // The size is no valid index, so it stands for "none bad" until the loop stores the first
    // failure.
    std::size_t bad = texts->size();
    {
      // The loop touches only the copied texts and `out`, no Python object, so other threads may
      // run and even change the list meanwhile.
      const py::gil_scoped_release unlocked;
      for (std::size_t i = 0; i < texts->size(); ++i) {
        const auto a = net::parse_ip_address((*texts)[i]);
        if (!a) {
          bad = i;
          break;
        }
        out[i] = *a;
      }
    }
    if (bad != texts->size()) throw_invalid("not an IPv4 or IPv6 address", (*texts)[bad]);
    return out;
  }
  // Takes any iterable, with the GIL held throughout. The first element that is no address throws,
  // and the addresses read so far are dropped.
  for (const py::handle a : py::iter(addresses)) out.push_back(address_arg(a));
  return out;
}

// Each descriptor keeps a pointer to its PyMethodDef rather than a copy, so `defs` must live as
// long as the class, as a static array does. The span carries the count, so the array needs no
// null entry at its end.
void add_fast_methods(py::handle cls, std::span<PyMethodDef> defs) {
  auto* const type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (PyMethodDef& def : defs) {
    const py::object method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &def));
    if (!method) throw py::error_already_set();
    cls.attr(def.ml_name) = method;
  }
}

}  // namespace zephryn::python
