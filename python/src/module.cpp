// The zephryn_net extension module: the address library's readers, sets
// and prefix tables for Python, with the values of ipaddress at the border.
#include <pybind11/pybind11.h>

#include <iterator>
#include <variant>
#include <vector>

#include "convert.hpp"
#include "database.hpp"
#include "prefix_map.hpp"
#include "prefix_set.hpp"
#include "prefix_table.hpp"
#include "writer.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

#ifndef ZEPHRYN_VERSION
#error "ZEPHRYN_VERSION is the package's version, set by the build"
#endif

namespace zephryn::python {
namespace {

// Two kinds of failure stay apart here: an argument that is no text is a TypeError, and text that
// does not read as an address goes to throw_invalid together with the text itself.
py::object parse_address(py::handle text) {
  const auto view = text_of(text);
  if (!view) throw py::type_error("parse_address takes a str");
  const auto a = net::parse_ip_address(*view);
  if (!a) throw_invalid("not an IPv4 or IPv6 address", *view);
  return to_python(*a);
}

py::object parse_network(py::handle text, bool strict) {
  const auto view = text_of(text);
  if (!view) throw py::type_error("parse_network takes a str");
  const auto p = net::parse_ip_prefix(*view);
  if (!p) throw_invalid("not an IPv4 or IPv6 network", *view);
  if (strict && net::masked(*p) != *p) throw_invalid("a network with host bits set", *view);
  return to_python(net::masked(*p));
}

py::list summarize_range(py::handle first, py::handle last) {
  const net::IpAddress a = address_arg(first);
  const net::IpAddress b = address_arg(last);
  std::vector<net::IpPrefix> prefixes;
  const auto done = net::summarize_range(a, b, std::back_inserter(prefixes));
  if (!done) {
    // Each case has to throw, since the code after the switch takes the prefixes as the whole
    // answer.
    switch (done.error()) {
      case net::RangeError::Reversed: throw py::value_error("the first address is past the last");
      case net::RangeError::MixedFamilies:
        throw py::value_error("a range of an IPv4 and an IPv6 address");
    }
  }
  py::list out;
  for (const auto& p : prefixes) out.append(to_python(p));
  return out;
}

}  // namespace
}  // namespace zephryn::python

PYBIND11_MODULE(_core, m) {
  namespace zp = zephryn::python;
  m.doc() = "The zephryn address library: strict readers, address sets and prefix tables.";
  // Done while the module is imported, before Python can call one of its functions, as their
  // results are ipaddress objects.
  zp::import_ipaddress();
  m.attr("__version__") = ZEPHRYN_VERSION;
  m.def("parse_address", &zp::parse_address, pybind11::arg("text"),
        R"(The address of text, as an ipaddress.IPv4Address or IPv6Address.

Read by a strict reader: no leading zeros, no zone, nothing around it.
ValueError otherwise.)");
  m.def("parse_network", &zp::parse_network, pybind11::arg("text"), pybind11::arg("strict") = true,
        R"(The network of text ("192.0.2.0/24"), as an ipaddress.IPv4Network or IPv6Network.

With strict, host bits set are a ValueError, as ipaddress.ip_network
has it; without, they are masked.)");
  m.def("summarize_range", &zp::summarize_range, pybind11::arg("first"), pybind11::arg("last"),
        R"(The fewest networks that cover the addresses first to last, both included.

The addresses are text, ipaddress addresses or packed bytes, of one
family, first not past last; ValueError otherwise.)");
  // The binders run before the attributes below are set, because m.attr("PrefixSet") and
  // m.attr("PrefixMap") need the classes to exist.
  zp::bind_prefix_set(m);
  zp::bind_prefix_map(m);
  zp::bind_prefix_table(m);
  zp::bind_database(m);
  zp::bind_writer(m);
  // The classes are the package's: zephryn_net.PrefixSet, in reprs of the
  // type and in pickles.
  m.attr("PrefixSet").attr("__module__") = "zephryn_net";
  // A pickle finds its class by this module name and the class name, so zephryn_net has to export
  // PrefixMap for old pickles to load.
  m.attr("PrefixMap").attr("__module__") = "zephryn_net";
}
