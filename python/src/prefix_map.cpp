// PrefixMap: an immutable longest-prefix-match table of both families
// whose values are any Python objects.
#include "prefix_map.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "columns.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::python {
namespace {

// A prefix as a table's key reads it: a prefix, host bits masked, or a
// bare address as the network of that address alone.
std::optional<net::IpPrefix> key_of(std::string_view text) noexcept {
  if (const auto p = net::parse_ip_prefix(text)) return net::masked(*p);
  if (const auto a = net::parse_ip_address(text)) {
    // Index 0 of the address variant is IPv4; the length is the full width of the family, which
    // leaves no host bits to mask.
    return net::make_prefix(*a, a->index() == 0 ? 32 : 128);
  }
  return std::nullopt;
}

constexpr std::string_view kNotAKey = "not an IPv4 or IPv6 network";

// The two halves of a (prefix, value) pair.
std::pair<py::handle, py::handle> halves(py::handle pair) {
  // Only a tuple or a list of exactly two items counts as a pair, so a two-letter string is
  // refused and not split into its letters. Both handles are borrowed from the pair and hold only
  // while it is alive and unchanged.
  if (PyTuple_Check(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) == 2) {
    return {PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1)};
  }
  if (PyList_Check(pair.ptr()) && PyList_GET_SIZE(pair.ptr()) == 2) {
    return {PyList_GET_ITEM(pair.ptr(), 0), PyList_GET_ITEM(pair.ptr(), 1)};
  }
  throw py::type_error("an item of a PrefixMap is a (prefix, value) pair, not " +
                       std::string{py::str(py::type::handle_of(pair).attr("__name__"))});
}

// The number of each value in the table's list of values. Values of one
// exact type of int, str or bytes that compare equal are one, as a table
// of AS numbers or country codes has many: the list then holds few
// objects, which a lookup touches few of. Any other value is one by
// identity (equality of such values may say nothing of being the same).
class ValueNumbers {
 public:
  // Keeps a reference to the caller's vector and appends to it, so the vector has to outlive this
  // object, and nothing else may add to it while numbers are given out.
  explicit ValueNumbers(std::vector<py::object>& values) : values_{values} {}

  // Gives the index of the value in values_, adding the value when it is new. The values "a", "b",
  // "a" get 0, 1, 0, and the vector ends as "a", "b".
  std::uint32_t of(py::handle value) {
    if (value.ptr() == last_) return last_number_;  // a run of one object
    last_ = value.ptr();
    PyObject* const v = value.ptr();
    // The checks are for the exact type, so True, whose type is a subclass of int, is not merged
    // with 1 here but goes by identity, as does a float or an instance of a str subclass.
    py::dict* const by_value = PyLong_CheckExact(v)      ? &ints_
                               : PyUnicode_CheckExact(v) ? &texts_
                               : PyBytes_CheckExact(v)   ? &bytes_
                                                         : nullptr;
    if (by_value == nullptr) {
      // next() is read before the push, so it is the index the value is about to take. The vector
      // then owns a reference to the object, which keeps its address from being reused by another
      // object while it is a key of by_identity_.
      const auto [at, added] = by_identity_.try_emplace(v, next());
      if (added) values_.push_back(py::reinterpret_borrow<py::object>(value));
      return last_number_ = at->second;
    }
    // A null result means either a missing key or a failed lookup, and only PyErr_Occurred tells
    // them apart. The result is a borrowed reference, read at once and not released.
    PyObject* const known = PyDict_GetItemWithError(by_value->ptr(), v);
    if (known != nullptr) return last_number_ = static_cast<std::uint32_t>(PyLong_AsSize_t(known));
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    // Taken before the push below, while the size of the vector is still the index of the new
    // value.
    const std::uint32_t n = next();
    (*by_value)[value] = py::int_(n);
    values_.push_back(py::reinterpret_borrow<py::object>(value));
    return last_number_ = n;
  }

 private:
  // The next free number is the size of the vector, so numbers run from 0 without gaps and each
  // one indexes the vector directly.
  [[nodiscard]] std::uint32_t next() const noexcept {
    return static_cast<std::uint32_t>(values_.size());
  }

  std::vector<py::object>& values_;
  py::dict ints_;
  py::dict texts_;
  py::dict bytes_;
  // Keyed by the object's address and not by its hash or equality, so values that cannot be
  // hashed, such as lists and dicts, can be numbered too.
  std::unordered_map<PyObject*, std::uint32_t> by_identity_;
  // Null until the first call, and no value has a null pointer, so the shortcut in of() cannot
  // match before a number has been stored.
  PyObject* last_ = nullptr;
  std::uint32_t last_number_ = 0;
};

// The lookups of one address, the calls a loop makes a million times, as
// fast methods (convert.hpp).
const PyMap& map_of(PyObject* self) { return value_of<PyMap>(self); }

// The interpreter calls this straight from C, hence noexcept: what is thrown inside has to be
// caught by guarded, since an exception that left the function would end the process.
PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* names) noexcept {
  return guarded([&]() -> PyObject* {
    const Py_ssize_t keywords = names == nullptr ? 0 : PyTuple_GET_SIZE(names);
    const Py_ssize_t positional = n;
    // Accepts get(a), get(a, d) and get(a, default=d). A keyword is allowed only beside exactly
    // one positional argument and only under the name "default"; the address itself cannot be
    // given by name.
    if (keywords > 1 || positional + keywords < 1 || positional + keywords > 2 ||
        (keywords == 1 && (positional != 1 || PyUnicode_CompareWithASCIIString(
                                                  PyTuple_GET_ITEM(names, 0), "default") != 0))) {
      throw py::type_error("get() takes an address and an optional default");
    }
    const py::handle v = map_of(self).lookup(query_arg(args[0]));
    // In this calling convention keyword values follow the positional ones in args, so args[1] is
    // the default whichever way it was passed. All three candidates are borrowed, and the caller
    // is owed a reference of its own, hence the increment.
    PyObject* const out = v ? v.ptr() : positional + keywords == 2 ? args[1] : Py_None;
    Py_INCREF(out);
    return out;
  });
}

PyObject* item(PyObject* self, PyObject* const* args, Py_ssize_t n) noexcept {
  return guarded([&]() -> PyObject* {
    if (n != 1) throw py::type_error("__getitem__() takes an address or a network");
    const py::handle v = map_of(self).lookup(query_arg(args[0]));
    if (!v) {
      // The KeyError carries the caller's own key object, as a dict's does. A null return with the
      // error set is how a C method reports an exception.
      PyErr_SetObject(PyExc_KeyError, args[0]);
      return nullptr;
    }
    // lookup gives a borrowed handle to a value the map keeps, so a reference is added for the
    // caller.
    return v.inc_ref().ptr();
  });
}

PyObject* holds(PyObject* self, PyObject* const* args, Py_ssize_t n) noexcept {
  return guarded([&]() -> PyObject* {
    if (n != 1) throw py::type_error("__contains__() takes an address or a network");
    // The test is whether the handle is null, not whether the value is true: a prefix stored with
    // None, 0 or "" still counts as held. That is how a caller can tell a stored None from a miss,
    // which get() shows alike.
    return PyBool_FromLong(static_cast<bool>(map_of(self).lookup(query_arg(args[0]))));
  });
}

// The flags tell the interpreter how to call each function and must agree with its real signature,
// since the casts hide it from the compiler: only get takes the fourth argument, the keyword
// names. The part of each text before "--" is what Python shows as the signature.
PyMethodDef fast_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get)),
     METH_FASTCALL | METH_KEYWORDS,
     "get($self, address, default=None, /)\n--\n\n"
     "The value of the longest prefix that holds the address (or all of a network), or "
     "default."},
    {"__getitem__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&item)),
     METH_FASTCALL,
     "__getitem__($self, address, /)\n--\n\n"
     "The value of the longest prefix that holds the address (or all of a network); KeyError "
     "when none does."},
    {"__contains__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&holds)),
     METH_FASTCALL,
     "__contains__($self, address, /)\n--\n\nWhether some prefix holds the address (or all of "
     "a network)."},
};

}  // namespace

std::optional<net::PrefixMap<net::IpAddress, std::uint32_t>::reference> PyMap::match(
    const Query& q) const {
  if (const auto* a = std::get_if<net::IpAddress>(&q)) return table.match(*a);
  const auto up = table.covering(*std::get_if<net::IpPrefix>(&q));
  if (up.empty()) return std::nullopt;
  return up.back();
}

// Gives one number for each address, in the column's order: an index into values, or kNoValue
// where no prefix holds the address. It returns numbers and not objects, so the lookups themselves
// touch no reference counts.
std::vector<std::uint32_t> PyMap::numbers_of(const AddressColumn& column) const {
  std::vector<std::uint32_t> numbers(column.size());
  if (column.ipv4()) {
    column.for_each_ipv4_chunk([&](std::size_t start, const net::Ipv4Address* a, std::size_t n) {
      // One slot for each address of a chunk, so a chunk may hold at most 4096 addresses; a larger
      // chunk size in the column has to be matched here and in the general branch below.
      const std::uint32_t* found[4096];
      table.lookup(std::span<const net::Ipv4Address>{a, n},
                   std::span<const std::uint32_t*>{found, n});
      for (std::size_t i = 0; i < n; ++i) {
        // start is the chunk's offset in the column, which puts each result back at its own
        // address's place. A null pointer from the table means that no prefix matched.
        numbers[start + i] = found[i] == nullptr ? kNoValue : *found[i];
      }
    });
    return numbers;
  }
  // The general path, for columns that are not all IPv4; it does the same work over addresses that
  // carry their family.
  column.for_each_chunk([&](std::size_t start, const net::IpAddress* a, std::size_t n) {
    const std::uint32_t* found[4096];
    table.lookup(std::span<const net::IpAddress>{a, n}, std::span<const std::uint32_t*>{found, n});
    for (std::size_t i = 0; i < n; ++i)
      numbers[start + i] = found[i] == nullptr ? kNoValue : *found[i];
  });
  return numbers;
}

// Built on the first call and kept, so later calls hand out the same list. It needs the GIL, as it
// hashes and compares Python values.
const Categories& PyMap::categories() const {
  if (categories_) return *categories_;
  // Equal values once, where they hash; each of the rest apart.
  Categories c;
  // code is indexed by value number and gives the place in c.values. Merging is by plain equality,
  // wider than in ValueNumbers: values 1, True, "a" have three numbers but the codes 0, 0, 1, with
  // 1 and "a" in the list.
  c.code.resize(values.size());
  py::dict by_value;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const py::object& v = values[i];
    const auto next = static_cast<std::int32_t>(py::len(c.values));
    // A value that cannot be hashed cannot be a dict key, so the error is cleared and the value
    // gets a code of its own, even if an equal one is already listed.
    if (PyObject_Hash(v.ptr()) == -1) {
      PyErr_Clear();
      c.values.append(v);
      c.code[i] = next;
      continue;
    }
    if (PyObject* known = PyDict_GetItemWithError(by_value.ptr(), v.ptr())) {
      c.code[i] = static_cast<std::int32_t>(PyLong_AsLong(known));
      continue;
    }
    // The lookup can fail while comparing values, since their own __eq__ may run; such an error is
    // passed on and nothing is cached.
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    by_value[v] = py::int_(next);
    c.values.append(v);
    c.code[i] = next;
  }
  categories_ = std::make_shared<const Categories>(std::move(c));
  return *categories_;
}

// Works in two passes. The first, with the GIL, walks the pairs, numbers the values and copies
// text keys; the second, without it, parses the copies and builds the table. The input is
// therefore read to its end before a bad text key is reported.
PyMap PyMap::of(py::handle items, bool skip) {
  PyMap map;
  // Anything with an items attribute is taken as a mapping and asked for its pairs; anything else
  // is iterated as pairs already.
  const py::object pairs = py::hasattr(items, "items") ? items.attr("items")()
                                                       : py::reinterpret_borrow<py::object>(items);
  std::vector<std::pair<net::IpPrefix, std::uint32_t>> staged;
  // The keys given as text, read together without the GIL: which pair
  // each is of, and the texts.
  std::vector<std::size_t> of_text;
  Texts texts;
  ValueNumbers numbers{map.values};
  for (const py::handle pair : py::iter(pairs)) {
    const auto [key, value] = halves(pair);
    // The value is numbered before its key is parsed, so the value of a pair skipped later keeps
    // its place in values, and no number has to be moved.
    const std::uint32_t number = numbers.of(value);
    if (const auto text = text_of(key)) {
      of_text.push_back(staged.size());
      texts.bytes += *text;
      texts.ends.push_back(texts.bytes.size());
      // An empty prefix holds the place until the second pass parses the text, which keeps the
      // pairs in input order.
      staged.emplace_back(net::IpPrefix{}, number);
    } else {
      staged.emplace_back(network_arg(key), number);
    }
  }
  // The number of texts, one past the last valid index, stands for "no bad key".
  std::size_t bad = texts.size();
  {
    // From here to the end of the block no Python object may be touched. staged holds only
    // prefixes and numbers, and map.values is left alone.
    const py::gil_scoped_release unlocked;
    std::size_t kept = 0;
    std::size_t next_text = 0;
    for (std::size_t i = 0; i < staged.size(); ++i) {
      // of_text is in rising order, so one cursor is enough to tell whether pair i was given as
      // text. It has to move on for a skipped key too, or the texts after it would go to the wrong
      // pairs.
      if (next_text < of_text.size() && of_text[next_text] == i) {
        const auto p = key_of(texts[next_text]);
        if (!p) {
          if (!skip) {
            bad = next_text;
            break;
          }
          ++map.skipped;
          ++next_text;
          continue;
        }
        staged[i].first = *p;
        ++next_text;
      }
      // Closes the gaps of skipped pairs in place: kept is never past i, so no unread pair is
      // overwritten. The order is kept, which the rule that the later of two equal networks wins
      // depends on. If the second of three pairs is skipped, the third moves to index 1 and kept
      // ends at 2.
      staged[kept++] = staged[i];
    }
    if (bad == texts.size()) {
      staged.resize(kept);
      map.table = net::PrefixMap<net::IpAddress, std::uint32_t>(staged);
    }
  }
  // Thrown only after the block has ended and the GIL is held again, as raising a Python error
  // needs it.
  if (bad != texts.size()) throw_invalid(kNotAKey, texts[bad]);
  return map;
}

py::list PyMap::pairs() const { return pairs_of(table); }

// Iterating a PrefixMap goes over a list of (network, value) pairs made when the iteration starts,
// not over keys as with a dict. get, m[...] and "in" are not among the definitions here; they come
// from fast_methods at the end.
void bind_prefix_map(py::module_& m) {
  auto cls =
      py::class_<PyMap>(m, "PrefixMap",
                        R"(An immutable longest-prefix-match table of IPv4 and IPv6 networks.

PrefixMap(items=(), *, skip_invalid=False)

items is a mapping or an iterable of (prefix, value) pairs: prefixes as
text ("192.0.2.0/24"; a bare address is the network of that address) or
ipaddress networks, host bits masked, values any objects. Of two pairs
for one network the later wins. A key that is no network is a
ValueError, or with skip_invalid=True skipped and counted in .skipped.

m[address] is the value of the longest prefix that holds the address
(KeyError when none does). An address is text, an ipaddress address or
4 or 16 packed bytes; an IPv4-mapped IPv6 address is looked up among the
IPv6 prefixes. A built table may be read from many threads at once.

>>> m = PrefixMap({"10.0.0.0/8": "a", "10.1.0.0/16": "b"})
>>> m["10.1.2.3"], m.get("192.0.2.1")
('b', None)
>>> m.match("10.2.0.1")
(IPv4Network('10.0.0.0/8'), 'a'))")
          .def(py::init([](py::object items, bool skip) { return PyMap::of(items, skip); }),
               py::arg("items") = py::tuple(), py::kw_only(), py::arg("skip_invalid") = false)
          .def_readonly("skipped", &PyMap::skipped,
                        "The number of pairs skipped as invalid when the table was made.")
          .def("__len__", [](const PyMap& m) { return m.table.size(); })
          .def("__bool__", [](const PyMap& m) { return !m.table.empty(); })
          .def("__iter__", [](const PyMap& m) { return py::iter(m.pairs()); })
          .def(
              "match",
              [](const PyMap& m, py::object address) -> py::object {
                const auto found = m.match(query_arg(address));
                if (!found) return py::none();
                return py::make_tuple(to_python(found->prefix), m.values[found->value]);
              },
              py::arg("address"),
              "The (network, value) pair of the longest prefix that holds the address, or all "
              "of a network (text with a length, or an ipaddress network), or None.")
          .def(
              "exact",
              [](const PyMap& m, py::object prefix) -> py::object {
                const auto found = m.table.find(key_arg(prefix));
                if (!found) return py::none();
                return m.values[found->value];
              },
              py::arg("prefix"),
              "The value of exactly that network (host bits masked; an address is its /32 or "
              "/128), or None.")
          .def(
              "covering",
              [](const PyMap& m, py::object prefix) {
                return m.pairs_of(m.table.covering(network_arg(prefix)));
              },
              py::arg("prefix"),
              "The (network, value) pairs of the networks that hold the prefix (host bits "
              "masked), itself included when it is one, widest first.")
          .def(
              "covered",
              [](const PyMap& m, py::object prefix) {
                return m.pairs_of(m.table.covered(network_arg(prefix)));
              },
              py::arg("prefix"),
              "The (network, value) pairs of the networks inside the prefix (host bits masked), "
              "itself included when it is one, in prefix order.")
          .def(
              "lookup_many",
              [](const PyMap& m, py::handle addresses, py::object fallback) {
                const AddressColumn column{addresses};
                const std::vector<std::uint32_t> numbers = m.numbers_of(column);
                py::list out(column.size());
                // A new list of a given length starts with empty slots, which have to be filled
                // before Python code sees it; numbers has one entry for each address, so this loop
                // fills them all.
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                  const py::object& v = numbers[i] == kNoValue ? fallback : m.values[numbers[i]];
                  // PyList_SET_ITEM takes over the reference it is given, so one is added for each
                  // slot, the shared fallback included.
                  PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), v.inc_ref().ptr());
                }
                return out;
              },
              py::arg("addresses"), py::arg("default") = py::none(),
              R"(The value for each address, default where no prefix holds it: a list.

addresses is any iterable of addresses, a numpy array (uint32 numbers,
uint8 rows of 4 or 16 bytes, S4 or S16 packed bytes, or text: U, S or
object) or a pandas column, read without a Python object an element and
looked up without the GIL.)")
          .def(
              "lookup_codes",
              [](const PyMap& m, py::handle addresses) {
                const AddressColumn column{addresses};
                const std::vector<std::uint32_t> numbers = m.numbers_of(column);
                const Categories& categories = m.categories();
                NewArray<std::int32_t> codes = new_int32_array(numbers.size());
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                  // Two steps: address to value number, then value number to category. The second
                  // is needed because several numbers can share one category.
                  codes.data[i] = numbers[i] == kNoValue ? -1 : categories.code[numbers[i]];
                }
                return py::make_tuple(codes.array, categories.values);
              },
              py::arg("addresses"),
              R"(The values of a column as codes: (codes, values).

codes is a numpy int32 array, -1 where no prefix holds an address, else
the number of its value in values, the table's distinct values (equal
ones once), the same list for every call: what
pandas.Categorical.from_codes(codes, values) takes. addresses as for
lookup_many.)")
          .def("__repr__",
               [](const PyMap& m) {
                 constexpr std::size_t kMost = 16;
                 std::string out = "PrefixMap({";
                 std::size_t i = 0;
                 for (const auto& [prefix, value] : m.table) {
                   // Checked before an entry is written, so a table of exactly 16 prints whole,
                   // and one of 17 prints 16 entries and then the dots.
                   if (i == kMost) {
                     out += ", ...";
                     break;
                   }
                   if (i++ != 0) out += ", ";
                   out += "'" + net::to_string(prefix) +
                          "': " + std::string{py::repr(m.values[value])};
                 }
                 return out + "})";
               })
          .def(py::pickle(
              [](const PyMap& m) {
                // The state is text and values only, so a pickle does not depend on the table's
                // layout or on the value numbers; loading runs PyMap::of again, which numbers the
                // values afresh. The count of skipped pairs is not carried over.
                py::list pairs;
                for (const auto& [prefix, value] : m.table) {
                  pairs.append(py::make_tuple(net::to_string(prefix), m.values[value]));
                }
                return py::make_tuple(pairs);
              },
              [](const py::tuple& state) { return PyMap::of(state[0], false); }));
  add_fast_methods(cls, fast_methods);
}

}  // namespace zephryn::python
