// PrefixTable: a longest-prefix-match table of both families that takes
// changes, a dict of networks whose values are any Python objects.
#include "prefix_table.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "columns.hpp"
#include "prefix_map.hpp"
#include "zephryn/net/prefix_table.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::python {
namespace {

// The references whose release is put off until the table's lock is let
// go: the last reference to an object runs its __del__, which may change
// the table or let the GIL go to a thread that waits for the lock. Only
// the table's writer, which holds the GIL, destroys values.
std::vector<PyObject*>& put_off() {
  static std::vector<PyObject*> refs;
  return refs;
}

// Releases what was put off: after each change, outside the table's lock.
void release_put_off() {
  std::vector<PyObject*> refs;
  refs.swap(put_off());
  for (PyObject* p : refs) Py_DECREF(p);
}

// A value of the table: a strong reference, copied with the GIL held (the
// writer holds it), whose last release is put off.
class Value {
 public:
  explicit Value(py::handle h) noexcept : p_{h.inc_ref().ptr()} {}
  Value(const Value& other) noexcept : p_{other.p_} { Py_INCREF(p_); }
  Value(Value&& other) noexcept : p_{std::exchange(other.p_, nullptr)} {}
  Value& operator=(Value other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Value() {
    if (p_ == nullptr) return;
    if (Py_REFCNT(p_) > 1) {
      Py_DECREF(p_);
      return;
    }
    try {
      put_off().push_back(p_);
    } catch (...) {
      Py_DECREF(p_);  // no room to put it off: released now
    }
  }

  [[nodiscard]] py::handle get() const noexcept { return p_; }

 private:
  PyObject* p_;
};

using Table = net::IpPrefixTable<Value>;

// Runs a change of the table, then releases what it put off.
template <class F>
auto changed(F f) {
  struct Release {
    Release() = default;
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { release_put_off(); }
  } release;
  return f();
}

struct PrefixHash {
  std::size_t operator()(const net::IpPrefix& p) const noexcept {
    return std::visit(
        [&](const auto& form) {
          std::size_t h = p.index() * 131 + static_cast<std::size_t>(form.length());
          for (const std::uint8_t b : form.address().bytes) h = h * 1099511628211U ^ b;
          return h;
        },
        p);
  }
};

// The value behind a PrefixTable (the table itself does not move).
//
// t[p] = v and del t[p] of one thread, one after another, are gathered in
// a batch that the next call of any other kind applies first, as one
// change: every call of the module holds the GIL, so that no call can see
// the table without them, and a batch of many changes costs a fraction of
// as many changes one by one (each of which copies the path to its
// network). A lookup_many() in another thread, without the GIL, reads the
// table as the batch before it left it.
struct PyTable {
  // Changes gathered at most: then they are applied.
  static constexpr std::size_t kMostPending = std::size_t{1} << 16;

  std::unique_ptr<Table> table = std::make_unique<Table>();
  Table::Batch pending;
  // Whether each network of the pending changes is there after them.
  std::unordered_map<net::IpPrefix, bool, PrefixHash> pending_state;

  PyTable() = default;
  PyTable(const PyTable&) = delete;
  PyTable& operator=(const PyTable&) = delete;
  // The values' last references, which the table's end put off, released.
  ~PyTable() {
    table.reset();
    pending = Table::Batch{};
    release_put_off();
  }

  // The table with the pending changes applied. Were that to fail (memory
  // ran out), they are dropped, and the error is the call's.
  Table& now() {
    if (!pending.empty()) {
      Table::Batch batch = std::move(pending);
      pending = Table::Batch{};
      pending_state.clear();
      changed([&] { table->apply(std::move(batch)); });
    }
    return *table;
  }
  [[nodiscard]] bool holds(const net::IpPrefix& p) {
    if (const auto at = pending_state.find(p); at != pending_state.end()) return at->second;
    return table->contains(p);
  }
  void set(const net::IpPrefix& p, py::handle value) {
    pending.insert_or_assign(p, Value{value});
    pending_state.insert_or_assign(p, true);
    if (pending.size() >= kMostPending) (void)now();
  }
  // Whether `p` was there.
  bool erase(const net::IpPrefix& p) {
    if (!holds(p)) return false;
    pending.erase(p);
    pending_state.insert_or_assign(p, false);
    if (pending.size() >= kMostPending) (void)now();
    return true;
  }
};

// The changes of a mapping or an iterable of (prefix, value) pairs, every
// key read before any change is made.
Table::Batch batch_of(py::handle items) {
  const py::object pairs = py::hasattr(items, "items") ? items.attr("items")()
                                                       : py::reinterpret_borrow<py::object>(items);
  Table::Batch batch;
  for (const py::handle pair : py::iter(pairs)) {
    const py::sequence two = py::reinterpret_borrow<py::sequence>(pair);
    if (!PySequence_Check(pair.ptr()) || py::len(two) != 2) {
      throw py::type_error("an item of a PrefixTable is a (prefix, value) pair, not " +
                           std::string{py::str(py::type::handle_of(pair).attr("__name__"))});
    }
    batch.insert_or_assign(key_arg(two[0]), Value{two[1]});
  }
  return batch;
}

py::tuple pair_of(const Table::reference& e) {
  return py::make_tuple(to_python(e.prefix), e.value.get());
}

// The longest entry that holds the address, or all of the network.
std::optional<Table::reference> match_of(const Table::Snapshot& s, const Query& q) {
  if (const auto* a = std::get_if<net::IpAddress>(&q)) return s.match(*a);
  auto up = s.covering(*std::get_if<net::IpPrefix>(&q));
  if (up.empty()) return std::nullopt;
  return up.back();
}

// The (network, value) pairs of entries of a snapshot, as a list.
template <class Entries>
py::list pairs_of(const Entries& entries) {
  py::list out;
  for (const auto& e : entries) out.append(pair_of(e));
  return out;
}

// The stand-in for "no default given" of pop(), never freed: the module
// may outlive the interpreter's end.
py::handle missing() {
  static const py::handle marker = PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0);
  return marker;
}

[[noreturn]] void throw_key_error(py::handle key) {
  PyErr_SetObject(PyExc_KeyError, key.ptr());
  throw py::error_already_set();
}

}  // namespace

void bind_prefix_table(py::module_& m) {
  py::class_<PyTable>(m, "PrefixTable",
                      R"(A longest-prefix-match table of IPv4 and IPv6 networks that takes changes.

PrefixTable(items=())

A dict of networks: t[prefix] = value, del t[prefix], update(),
pop(), setdefault(), clear(), len() and iteration over (network, value)
pairs in prefix order. A key is text ("192.0.2.0/24"; a bare address is
the network of that address alone), an ipaddress network or address,
host bits masked; values are any objects.

t[address] is the value of the longest network that holds the address
(KeyError when none does), and t[network] that of the longest that
holds the whole network; get(), match() and `in` ask the same. exact()
is the network itself. Each call sees the table whole, before or after
each change; lookup_many() sees it as it was when the call began,
while other threads change it.

>>> t = PrefixTable({"10.0.0.0/8": "a"})
>>> t["10.1.0.0/16"] = "b"
>>> t["10.1.2.3"], t["10.2.0.0/16"]
('b', 'a')
>>> del t["10.1.0.0/16"]
>>> t.match("10.1.2.3")
(IPv4Network('10.0.0.0/8'), 'a'))")
      .def(py::init([](py::handle items) {
             auto t = std::make_unique<PyTable>();
             changed([&] { t->table->apply(batch_of(items)); });
             return t;
           }),
           py::arg("items") = py::tuple())
      .def("__len__", [](PyTable& t) { return t.now().size(); })
      .def("__bool__", [](PyTable& t) { return !t.now().empty(); })
      .def("__iter__", [](PyTable& t) { return py::iter(pairs_of(t.now().snapshot())); })
      .def(
          "items", [](PyTable& t) { return pairs_of(t.now().snapshot()); },
          "The (network, value) pairs in prefix order, as a list.")
      .def(
          "__setitem__",
          [](PyTable& t, py::handle key, py::handle value) { t.set(key_arg(key), value); },
          py::arg("prefix"), py::arg("value"))
      .def(
          "__delitem__",
          [](PyTable& t, py::handle key) {
            if (!t.erase(key_arg(key))) throw_key_error(key);
          },
          py::arg("prefix"))
      .def(
          "__getitem__",
          [](PyTable& t, py::handle key) -> py::object {
            const auto s = t.now().snapshot();
            const auto m = match_of(s, query_arg(key));
            if (!m) throw_key_error(key);
            return py::reinterpret_borrow<py::object>(m->value.get());
          },
          py::arg("address"))
      .def(
          "get",
          [](PyTable& t, py::handle key, py::object fallback) -> py::object {
            const auto s = t.now().snapshot();
            const auto m = match_of(s, query_arg(key));
            if (!m) return fallback;
            return py::reinterpret_borrow<py::object>(m->value.get());
          },
          py::arg("address"), py::arg("default") = py::none(),
          "The value of the longest network that holds the address (or all of a network), or "
          "default.")
      .def(
          "__contains__",
          [](PyTable& t, py::handle key) {
            const auto s = t.now().snapshot();
            return match_of(s, query_arg(key)).has_value();
          },
          py::arg("address"))
      .def(
          "match",
          [](PyTable& t, py::handle key) -> py::object {
            const auto s = t.now().snapshot();
            const auto m = match_of(s, query_arg(key));
            if (!m) return py::none();
            return pair_of(*m);
          },
          py::arg("address"),
          "The (network, value) pair of the longest network that holds the address, or all of "
          "a network, or None.")
      .def(
          "exact",
          [](PyTable& t, py::handle key) -> py::object {
            const auto s = t.now().snapshot();
            const auto e = s.find(key_arg(key));
            if (!e) return py::none();
            return py::reinterpret_borrow<py::object>(e->value.get());
          },
          py::arg("prefix"),
          "The value of exactly that network (an address is its /32 or /128), or None.")
      .def(
          "update",
          [](PyTable& t, py::handle items) { changed([&] { t.now().apply(batch_of(items)); }); },
          py::arg("items"),
          "Sets each (prefix, value) of a mapping or an iterable of pairs, all at once: an "
          "item that is no pair or no network changes nothing.")
      .def(
          "pop",
          [](PyTable& t, py::handle key, py::object fallback) -> py::object {
            const net::IpPrefix p = key_arg(key);
            py::object value;
            {
              const auto s = t.now().snapshot();
              const auto e = s.find(p);
              if (e) value = py::reinterpret_borrow<py::object>(e->value.get());
            }
            if (!value) {
              if (fallback.is(missing())) throw_key_error(key);
              return fallback;
            }
            changed([&] { return t.now().erase(p); });
            return value;
          },
          py::arg("prefix"), py::arg("default") = py::reinterpret_borrow<py::object>(missing()),
          "Takes the network out and gives its value; default, or KeyError without one, when "
          "it is not there.")
      .def(
          "setdefault",
          [](PyTable& t, py::handle key, py::object fallback) -> py::object {
            const net::IpPrefix p = key_arg(key);
            {
              const auto s = t.now().snapshot();
              if (const auto e = s.find(p)) {
                return py::reinterpret_borrow<py::object>(e->value.get());
              }
            }
            changed([&] { return t.now().insert(p, Value{fallback}); });
            return fallback;
          },
          py::arg("prefix"), py::arg("default") = py::none(),
          "The network's value; when it is not there, default, which it is then set to.")
      .def(
          "clear", [](PyTable& t) { changed([&] { t.now().clear(); }); },
          "Takes every network out.")
      .def(
          "covering",
          [](PyTable& t, py::handle prefix) {
            return pairs_of(t.now().snapshot().covering(network_arg(prefix)));
          },
          py::arg("prefix"),
          "The (network, value) pairs of the networks that hold the prefix, itself included "
          "when it is one, widest first.")
      .def(
          "covered",
          [](PyTable& t, py::handle prefix) {
            return pairs_of(t.now().snapshot().covered(network_arg(prefix)));
          },
          py::arg("prefix"),
          "The (network, value) pairs of the networks inside the prefix, itself included when "
          "it is one, in prefix order.")
      .def(
          "lookup_many",
          [](PyTable& t, py::handle addresses, py::object fallback) {
            const AddressColumn column{addresses};
            // The table as it is now, whatever other threads change while
            // the lookups run without the GIL.
            const auto s = t.now().snapshot();
            std::vector<const Value*> found(column.size());
            column.for_each_chunk([&](std::size_t start, const net::IpAddress* a, std::size_t n) {
              s.lookup(std::span<const net::IpAddress>{a, n},
                       std::span<const Value*>{found.data() + start, n});
            });
            py::list out(column.size());
            for (std::size_t i = 0; i < found.size(); ++i) {
              const py::handle v = found[i] == nullptr ? py::handle{fallback} : found[i]->get();
              PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), v.inc_ref().ptr());
            }
            return out;
          },
          py::arg("addresses"), py::arg("default") = py::none(),
          "The value for each address, default where no network holds it: a list. addresses "
          "as PrefixMap.lookup_many takes them, looked up without the GIL in the table as it "
          "was when the call began.")
      .def(
          "freeze", [](PyTable& t) { return PyMap::of(pairs_of(t.now().snapshot()), false); },
          "A PrefixMap of the contents as they are.")
      .def("__repr__",
           [](PyTable& t) {
             constexpr std::size_t kMost = 16;
             std::string out = "PrefixTable({";
             std::size_t i = 0;
             for (const auto& [prefix, value] : t.now().snapshot()) {
               if (i == kMost) {
                 out += ", ...";
                 break;
               }
               if (i++ != 0) out += ", ";
               out += "'" + net::to_string(prefix) + "': " + std::string{py::repr(value.get())};
             }
             return out + "})";
           })
      .def(py::pickle(
          [](PyTable& t) {
            py::list pairs;
            for (const auto& [prefix, value] : t.now().snapshot()) {
              pairs.append(py::make_tuple(net::to_string(prefix), value.get()));
            }
            return py::make_tuple(pairs);
          },
          [](const py::tuple& state) {
            auto t = std::make_unique<PyTable>();
            changed([&] { t->table->apply(batch_of(state[0])); });
            return t;
          }));
}

}  // namespace zephryn::python
