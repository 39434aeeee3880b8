// PrefixSet: an immutable set of addresses of both families, each family
// held as its prefixes in normal form, the set algebra the library's.
#include "prefix_set.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "columns.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::python {
namespace {

// The text of each item, where every item is a str: read and added
// without the GIL.
void add_texts(net::ListBuilder& builder, const Texts& texts, bool skip, std::size_t& skipped) {
  // The index of the item to complain about; texts.size() stands for none. The loop only notes the
  // failure, because raising a Python exception needs the GIL, which is let go below.
  std::size_t bad = texts.size();
  net::EntryError why = net::EntryError::NotAnEntry;
  {
    // Held only for this block, so that the GIL is back before throw_invalid runs. Nothing inside
    // may touch a Python object.
    const py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const net::ParsedLine parsed = net::parse_list_line(texts[i]);
      if (parsed.entry) {
        builder.add(*parsed.entry);
      } else if (skip) {
        // With skip set, the loop goes on and only the count tells of the item. Without it, the
        // first bad item ends the loop, and what the builder took before it is dropped with the
        // builder when the error is thrown.
        ++skipped;
      } else {
        bad = i;
        // A line can give neither an entry nor an error; it is then reported as NotAnEntry.
        why = parsed.error.value_or(net::EntryError::NotAnEntry);
        break;
      }
    }
  }
  if (bad != texts.size()) throw_invalid(net::message(why), texts[bad]);
}

// Whether one prefix of `list` holds all of `p`. The list must be in normal form: sorted and
// disjoint, so that only one prefix can hold p's first address, and merged, so that a network the
// set holds whole lies in a single prefix. Two /25 halves kept apart would make their /24 look
// absent.
template <class Address>
bool contains_network(std::span<const net::Prefix<Address>> list, const net::Prefix<Address>& p) {
  const Address first = net::first_address(p);
  const auto after = std::upper_bound(
      list.begin(), list.end(), first,
      [](const Address& a, const net::Prefix<Address>& q) { return a < q.address(); });
  // When nothing starts at or before `first`, as in an empty list, there is no candidate, and
  // `after - 1` must not be formed.
  return after != list.begin() && net::contains(*(after - 1), p);
}

// Writes each prefix into one stack buffer, sized for the longest text of the type, and makes the
// str from it directly. The length is passed along, so the buffer needs no terminating zero. The
// caller holds the GIL.
template <class Prefix>
void append_texts(py::list& out, const std::vector<Prefix>& list) {
  char buffer[net::max_text_length<Prefix>];
  for (const Prefix& p : list) {
    const auto end = net::to_chars(buffer, buffer + sizeof buffer, p);
    out.append(
        py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(buffer, end.ptr - buffer)));
  }
}

template <class Prefix>
void append_ranges(py::list& out, const std::vector<Prefix>& list) {
  std::size_t i = 0;
  while (i < list.size()) {
    const auto first = net::first_address(list[i]);
    auto last = net::last_address(list[i]);
    // The size test comes first, so next_address is not asked for the address after the family's
    // last one: in a sorted, disjoint list no prefix follows the one that ends there.
    for (++i; i < list.size() && net::next_address(last) == net::first_address(list[i]); ++i) {
      last = net::last_address(list[i]);
    }
    out.append(py::make_tuple(net::to_string(first), net::to_string(last)));
  }
}

// A set algorithm of the library, without the GIL.
template <class Algorithm>
PySet combine(const PySet& a, const PySet& b, Algorithm algorithm) {
  // The caller must hold the GIL and keep both operands alive until the return. The algorithm may
  // work on the address lists only, not on Python objects.
  const py::gil_scoped_release unlocked;
  // Only the address list is filled in, so `skipped` of the result is 0 whatever the operands
  // counted.
  return PySet{algorithm(a, b)};
}

constexpr auto Union = [](const net::AddressList& a, const net::AddressList& b) {
  return net::union_of(a, b);
};
constexpr auto Intersection = [](const net::AddressList& a, const net::AddressList& b) {
  return net::intersection_of(a, b);
};
constexpr auto Difference = [](const net::AddressList& a, const net::AddressList& b) {
  return net::difference_of(a, b);
};

constexpr auto SymmetricDifference = [](const net::AddressList& a, const net::AddressList& b) {
  return net::union_of(net::difference_of(a, b), net::difference_of(b, a));
};

// Another operand of a method: a PrefixSet as it is, any other iterable
// read as items.
PySet operand(py::handle other) {
  // A copy of the set, since the other branch has to return a new one by value.
  if (py::isinstance<PySet>(other)) return other.cast<const PySet&>();
  // Invalid items are not skipped here: one of them makes the whole method call fail.
  return PySet::of(other, false);
}

template <class Algorithm>
PySet fold(const PySet& self, const py::args& others, Algorithm algorithm) {
  // Starts from a copy, as the set itself is immutable; with no other operands the result is an
  // equal set.
  PySet out = self;
  // The count belongs to the making of `self`, not to this result, and with no operands combine()
  // would not reset it.
  out.skipped = 0;
  // The operands are read one at a time, each with the GIL held, and combine() lets it go only for
  // its own step. An invalid item in a later operand throws away the steps before it.
  for (const py::handle other : others) out = combine(out, operand(other), algorithm);
  return out;
}

// The body of `in`, called by Python with a plain C array of arguments. Being noexcept, it must
// let no C++ exception out, hence the work inside guarded().
PyObject* holds(PyObject* self, PyObject* const* args, Py_ssize_t n) noexcept {
  return guarded([&]() -> PyObject* {
    // Python does not check the number of arguments of a METH_FASTCALL function, so args[0] may be
    // read only after this test.
    if (n != 1) throw py::type_error("__contains__() takes an address or a network");
    return PyBool_FromLong(value_of<PySet>(self).contains(args[0]));
  });
}

// Static because Python keeps pointers to these entries for as long as the methods exist.
PyMethodDef fast_methods[] = {
    {"__contains__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&holds)),
     METH_FASTCALL,
     "__contains__($self, x, /)\n--\n\n"
     "Whether the set holds the address, or all of the network (text with a /, or an\n"
     "ipaddress network)."},
};

}  // namespace

// Two ways to the same builder: items that are all str are parsed in bulk without the GIL, while
// others are read one by one with it, since each may be any Python object. The order and overlap
// of items do not matter, as finish() makes the normal form.
PySet PySet::of(py::handle items, bool skip) {
  net::ListBuilder builder;
  PySet set;
  if (const auto texts = texts_of(items)) {
    add_texts(builder, *texts, skip, set.skipped);
  } else {
    for (const py::handle item : py::iter(items)) {
      const Item read = item_of(item);
      if (read.entry) {
        builder.add(*read.entry);
      } else if (skip) {
        ++set.skipped;
      } else {
        throw_invalid(net::message(read.error), std::string{py::repr(item)});
      }
    }
  }
  {
    const py::gil_scoped_release unlocked;
    // Assigns the base part alone; assigning a whole PySet would lose the count in `skipped`.
    static_cast<net::AddressList&>(set) = builder.finish();
  }
  return set;
}

bool PySet::contains(py::handle x) const {
  const auto text = text_of(x);
  const auto& types = ipaddress_types();
  const bool network = text ? text->find('/') != std::string_view::npos
                            : PyObject_IsInstance(x.ptr(), types.ipv4_network.ptr()) == 1 ||
                                  PyObject_IsInstance(x.ptr(), types.ipv6_network.ptr()) == 1;
  if (network) {
    const net::IpPrefix p = network_arg(x);
    if (const auto* p4 = std::get_if<net::Ipv4Prefix>(&p)) {
      return contains_network(std::span<const net::Ipv4Prefix>{v4}, *p4);
    }
    return contains_network(std::span<const net::Ipv6Prefix>{v6}, std::get<net::Ipv6Prefix>(p));
  }
  return contains(address_arg(x));
}

// Works on the lists alone, with no Python object, so contains_many can call it while the GIL is
// let go. Each family is looked up only in its own list.
bool PySet::contains(const net::IpAddress& a) const noexcept {
  if (const auto* a4 = std::get_if<net::Ipv4Address>(&a)) {
    return net::contains(std::span<const net::Ipv4Prefix>{v4}, *a4);
  }
  return net::contains(std::span<const net::Ipv6Prefix>{v6}, std::get<net::Ipv6Address>(a));
}

py::int_ PySet::num_addresses() const {
  // Prefixes are disjoint, so their sizes add up with nothing counted twice. 64 bits are needed: a
  // /24 adds 256, but a /0 adds 2^32.
  std::uint64_t four = 0;
  for (const auto& p : v4) four += std::uint64_t{1} << (32 - p.length());
  // The whole IPv6 space is 2^128, one past what 128 bits hold; it is then
  // the family's only prefix.
  if (v6.size() == 1 && v6[0].length() == 0) {
    return py::int_(four) + (py::int_(1).attr("__lshift__")(128));
  }
  // With the whole space dealt with above, each length is at least 1, so the shift is at most 127,
  // and the sum of disjoint prefixes stays below 2^128.
  unsigned __int128 six = 0;
  for (const auto& p : v6) six += static_cast<unsigned __int128>(1) << (128 - p.length());
  // Passed to Python as two 64-bit halves and put together there as high * 2^64 + low. A single
  // /32 is 2^96 addresses: high is 2^32 and low is 0.
  const py::int_ high(static_cast<std::uint64_t>(six >> 64));
  const py::int_ low(static_cast<std::uint64_t>(six));
  return py::int_(four) + (high.attr("__lshift__")(64) + low).cast<py::int_>();
}

py::list PySet::networks() const {
  py::list out;
  for (const auto& p : v4) out.append(to_python(p));
  for (const auto& p : v6) out.append(to_python(p));
  return out;
}

py::list PySet::prefix_texts() const {
  py::list out;
  append_texts(out, v4);
  append_texts(out, v6);
  return out;
}

py::list PySet::range_texts() const {
  py::list out;
  append_ranges(out, v4);
  append_ranges(out, v6);
  return out;
}

// Agrees with __eq__: both look at the two lists and leave out `skipped`. Equal sets have the same
// normal form, so they feed the same bytes in the same order, however they were made.
std::size_t PySet::hash() const noexcept {
  // FNV-1a over every prefix's bytes and length.
  std::uint64_t h = 0xcbf29ce484222325U;
  const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 0x100000001b3U; };
  for (const auto& p : v4) {
    for (const std::uint8_t b : p.address().bytes) mix(b);
    mix(static_cast<std::uint8_t>(p.length()));
  }
  // Marks the end of the IPv4 part, so that the split between the families enters the hash and not
  // just the run of bytes.
  mix(0xff);
  for (const auto& p : v6) {
    for (const std::uint8_t b : p.address().bytes) mix(b);
    mix(static_cast<std::uint8_t>(p.length()));
  }
  return static_cast<std::size_t>(h);
}

void bind_prefix_set(py::module_& m) {
  auto cls =
      py::class_<PySet>(m, "PrefixSet",
                        R"(An immutable set of IPv4 and IPv6 addresses, held as prefixes.

PrefixSet(items=(), *, skip_invalid=False)

An item is a prefix ("192.0.2.0/24", host bits masked), an address
("192.0.2.1"), a range ("192.0.2.1-192.0.2.9") as text, an ipaddress
address or network, 4 or 16 packed bytes, or a (first, last) pair of
addresses. Text is read by strict readers: no leading zeros, no zone.
An item that is none is a ValueError, or with skip_invalid=True skipped
and counted in .skipped.

The set is kept in normal form: sorted, disjoint prefixes with no two
that could merge, IPv4 first. len() is their number; iteration yields
them as ipaddress networks, prefixes() as text. An IPv4-mapped IPv6
address is an IPv6 address, in no IPv4 network of a set.

>>> s = PrefixSet(["10.0.0.0/25", "10.0.0.128/25", "2001:db8::/32"])
>>> s.prefixes()
['10.0.0.0/24', '2001:db8::/32']
>>> "10.0.0.7" in s
True)")
          .def(py::init([](py::object items, bool skip) { return PySet::of(items, skip); }),
               py::arg("items") = py::tuple(), py::kw_only(), py::arg("skip_invalid") = false)
          .def_readonly("skipped", &PySet::skipped,
                        "The number of items skipped as invalid when the set was made.")
          .def("__len__", [](const PySet& s) { return s.v4.size() + s.v6.size(); })
          .def("__bool__", [](const PySet& s) { return !s.v4.empty() || !s.v6.empty(); })
          .def("__iter__", [](const PySet& s) { return py::iter(s.networks()); })
          .def(
              "__eq__", [](const PySet& a, const PySet& b) { return a.v4 == b.v4 && a.v6 == b.v6; },
              py::is_operator())
          .def(
              "__ne__", [](const PySet& a, const PySet& b) { return a.v4 != b.v4 || a.v6 != b.v6; },
              py::is_operator())
          .def("__hash__", &PySet::hash)
          .def(
              "__or__", [](const PySet& a, const PySet& b) { return combine(a, b, Union); },
              py::is_operator())
          .def(
              "__and__", [](const PySet& a, const PySet& b) { return combine(a, b, Intersection); },
              py::is_operator())
          .def(
              "__sub__", [](const PySet& a, const PySet& b) { return combine(a, b, Difference); },
              py::is_operator())
          .def(
              "__xor__",
              [](const PySet& a, const PySet& b) { return combine(a, b, SymmetricDifference); },
              py::is_operator())
          .def(
              "__le__", [](const PySet& a, const PySet& b) { return a.subset_of(b); },
              py::is_operator())
          .def(
              "__ge__", [](const PySet& a, const PySet& b) { return b.subset_of(a); },
              py::is_operator())
          .def(
              "__lt__",
              [](const PySet& a, const PySet& b) {
                // A proper subset: being in normal form, two sets hold the same addresses exactly
                // when their lists are equal.
                return a.subset_of(b) && (a.v4 != b.v4 || a.v6 != b.v6);
              },
              py::is_operator())
          .def(
              "__gt__",
              [](const PySet& a, const PySet& b) {
                return b.subset_of(a) && (a.v4 != b.v4 || a.v6 != b.v6);
              },
              py::is_operator())
          .def(
              "union",
              [](const PySet& s, const py::args& others) { return fold(s, others, Union); },
              "The addresses of this set and of each of the others (sets or iterables of items).")
          .def(
              "intersection",
              [](const PySet& s, const py::args& others) { return fold(s, others, Intersection); },
              "The addresses of this set that each of the others holds too.")
          .def(
              "difference",
              [](const PySet& s, const py::args& others) { return fold(s, others, Difference); },
              "The addresses of this set that none of the others holds.")
          .def(
              "symmetric_difference",
              [](const PySet& s, py::object other) {
                // The set made by operand() lives until the end of this statement, so the
                // reference combine() works on without the GIL stays valid.
                return combine(s, operand(other), SymmetricDifference);
              },
              py::arg("other"), "The addresses of exactly one of this set and the other.")
          .def(
              "issubset",
              [](const PySet& s, py::object other) { return s.subset_of(operand(other)); },
              py::arg("other"), "Whether every address of this set is in the other.")
          .def(
              "issuperset",
              [](const PySet& s, py::object other) { return operand(other).subset_of(s); },
              py::arg("other"), "Whether every address of the other is in this set.")
          .def(
              "isdisjoint",
              [](const PySet& s, py::object other) {
                const PySet both = combine(s, operand(other), Intersection);
                return both.v4.empty() && both.v6.empty();
              },
              py::arg("other"),
              "Whether this set and the other (a set or an iterable of items) share no address.")
          .def_property_readonly("num_addresses", &PySet::num_addresses,
                                 "The number of addresses in the set, exactly.")
          .def("prefixes", &PySet::prefix_texts,
               "The prefixes of the set as canonical text, IPv4 first, in order.")
          .def("ranges", &PySet::range_texts,
               "The set as its maximal ranges, (first, last) pairs of text, IPv4 first.")
          .def(
              "contains_many",
              [](const PySet& s, py::handle addresses, bool as_array) -> py::object {
                const AddressColumn column{addresses};
                // For IPv4 columns the addresses come unwrapped, and the loop searches one list
                // without choosing the family for each address.
                if (as_array && column.ipv4()) {
                  NewArray<bool> held = new_bool_array(column.size());
                  const std::span<const net::Ipv4Prefix> v4{s.v4};
                  column.for_each_ipv4_chunk(
                      [&](std::size_t start, const net::Ipv4Address* a, std::size_t n) {
                        for (std::size_t i = 0; i < n; ++i) {
                          // `start` is the chunk's place in the column, so each answer lands at
                          // the index of its address.
                          held.data[start + i] = net::contains(v4, a[i]);
                        }
                      });
                  return held.array;
                }
                if (as_array) {
                  NewArray<bool> held = new_bool_array(column.size());
                  column.for_each_chunk(
                      [&](std::size_t start, const net::IpAddress* a, std::size_t n) {
                        for (std::size_t i = 0; i < n; ++i) held.data[start + i] = s.contains(a[i]);
                      });
                  return held.array;
                }
                // The list form gathers plain bools first; the Python list is made from them only
                // after the chunks are done, with the GIL held.
                std::vector<bool> held(column.size());
                column.for_each_chunk(
                    [&](std::size_t start, const net::IpAddress* a, std::size_t n) {
                      for (std::size_t i = 0; i < n; ++i) held[start + i] = s.contains(a[i]);
                    });
                return py::cast(held);
              },
              py::arg("addresses"), py::kw_only(), py::arg("as_array") = false,
              R"(For each address, whether the set holds it: a list of bool, or with
as_array=True a numpy bool array.

addresses is any iterable of addresses, a numpy array (uint32 numbers,
uint8 rows of 4 or 16 bytes, S4 or S16 packed bytes, or text: U, S or
object) or a pandas column, read without a Python object an element and
tested without the GIL.)")
          .def("__repr__",
               [](const PySet& s) {
                 // Keeps the repr of a big set short: 17 prefixes show the first 16 and then an
                 // ellipsis.
                 constexpr std::size_t kMost = 16;
                 const py::list texts = s.prefix_texts();
                 std::string out = "PrefixSet([";
                 for (std::size_t i = 0; i < texts.size() && i < kMost; ++i) {
                   if (i != 0) out += ", ";
                   out += "'" + texts[i].cast<std::string>() + "'";
                 }
                 if (texts.size() > kMost) out += ", ...";
                 return out + "])";
               })
          .def(py::pickle([](const PySet& s) { return py::make_tuple(s.prefix_texts()); },
                          [](const py::tuple& state) { return PySet::of(state[0], false); }));
  add_fast_methods(cls, fast_methods);
}

bool PySet::subset_of(const PySet& other) const {
  const PySet rest = combine(*this, other, Difference);
  return rest.v4.empty() && rest.v6.empty();
}

}  // namespace zephryn::python
