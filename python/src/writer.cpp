// write_database's C++ half: (network, record) items of Python values made
// into the library's records and written by its MaxMind DB writer; the
// package's write_database puts the bytes in the file.
#include "writer.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "database.hpp"
#include "zephryn/net/mmdb_writer.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::python {
namespace {

using mmdb::Data;

// Where a value is, for messages: "item 3: location.latitude".
struct Where {
  // Counted from 0 in the order the items are iterated.
  std::size_t item;
  // A stack that `Records::of` pushes to on the way down and pops on the way back; a list's index
  // is held as its decimal text.
  std::vector<std::string> keys;

  [[nodiscard]] std::string text() const {
    std::string out = "item " + std::to_string(item);
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i == 0 ? ": " : ".") + keys[i];
    return out;
  }
  // The same keys without the item number, in the form that `types` is keyed by: a dict in a list
  // may give "points.0.lat", and a record that is itself a number gives "".
  [[nodiscard]] std::string path() const {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i == 0 ? "" : ".") + keys[i];
    return out;
  }
};

std::string type_name(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

// An int of Python as an unsigned 128-bit number and a sign.
struct Integer {
  bool negative = false;
  unsigned __int128 magnitude = 0;
  // When false, `magnitude` is 0 and means nothing; only `negative` can be used.
  bool fits = true;  // within 128 bits
};

// Takes whatever has `__index__`, not just int. A negative number below long long's range comes
// back as not fitting, which loses nothing, as int32 is the only signed type written.
Integer integer_of(py::handle object) {
  const py::int_ n = py::reinterpret_steal<py::int_>(PyNumber_Index(object.ptr()));
  if (!n) throw py::error_already_set();
  int overflow = 0;
  // Out of range, this sets `overflow` to -1 or 1 and raises nothing, so the sign is known even
  // without the value.
  const long long small = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow == 0) {
    // -1 is a proper value as well as the error mark, so only a pending Python error tells them
    // apart.
    if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Negating the lowest long long would overflow, so 1 is added before and after: for -2^63,
    // -(small + 1) is 2^63 - 1, and the last + 1 makes it 2^63.
    return {small < 0, small < 0 ? static_cast<unsigned __int128>(-(small + 1)) + 1
                                 : static_cast<unsigned __int128>(small)};
  }
  if (overflow < 0) return {true, 0, false};
  // Asked before `to_bytes`, which raises OverflowError for a number that needs more than 16
  // bytes.
  if (py::int_(n.attr("bit_length")()).cast<int>() > 128) return {false, 0, false};
  const py::bytes bytes = n.attr("to_bytes")(16, "big");
  const std::string_view b = bytes;
  unsigned __int128 m = 0;
  // Big-endian, so each step moves the earlier bytes up by eight bits. The cast keeps a byte of
  // 0x80 or more from being sign-extended over them.
  for (const char c : b) m = m << 8 | static_cast<unsigned char>(c);
  return {false, m, true};
}

// std::to_string takes no 128-bit integer. Digits come out lowest first and are reversed at the
// end: -120 gathers "021-" and returns "-120". The do-while gives zero its one digit.
std::string decimal(const Integer& n) {
  std::string digits;
  unsigned __int128 m = n.magnitude;
  do {
    digits += static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (n.negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

// A number as the type named; an int of no type named in the smallest
// unsigned one that holds it (a negative one an int32).
Data number_data(py::handle object, std::string_view type, const Where& where) {
  // Takes an int as well as a float; one too large for a double raises OverflowError in Python,
  // which is passed on. As above, -1.0 alone is no proof of an error.
  const auto as_double = [&] {
    const double x = PyFloat_AsDouble(object.ptr());
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return x;
  };
  if (type == "double") return Data::float64(as_double());
  if (type == "float") {
    const double x = as_double();
    // The bound is the largest finite float, tested first because a cast from beyond it is
    // undefined. Infinity is refused here too, while a NaN compares false and goes through.
    if (std::abs(x) > 3.4028234663852886e38) {
      throw py::value_error(where.text() + ": " + std::string{py::str(object)} +
                            " is past float's range");
    }
    return Data::float32(static_cast<float>(x));
  }
  const Integer n = integer_of(object);
  // Builds the exception for the caller to throw. A number that did not fit has no magnitude to
  // print, so its text comes from the Python object.
  const auto past = [&](std::string_view what) {
    const std::string text = n.fits ? decimal(n) : std::string{py::str(object)};
    return py::value_error(where.text() + ": " + text + " is past " + std::string{what});
  };
  if (type.empty()) {
    if (!n.fits) throw past(n.negative ? "int32's -2147483648" : "uint128's 2^128 - 1");
    if (n.negative) {
      // 0x80000000 is 2^31, the magnitude of int32's lowest value, so -2147483648 itself is let
      // through.
      if (n.magnitude > 0x80000000U) throw past("int32's -2147483648");
      // Negated as 64 bits, since 2^31 has no positive int32 form.
      return Data::int32(static_cast<std::int32_t>(-static_cast<std::int64_t>(n.magnitude)));
    }
    // 65535 becomes a uint16 and 65536 a uint32, so one field can differ in type from record to
    // record unless `types` names it.
    if (n.magnitude <= 0xffffU) return Data::uint16(static_cast<std::uint16_t>(n.magnitude));
    if (n.magnitude <= 0xffffffffU) return Data::uint32(static_cast<std::uint32_t>(n.magnitude));
    if (n.magnitude <= ~std::uint64_t{0}) {
      return Data::uint64(static_cast<std::uint64_t>(n.magnitude));
    }
    return Data::uint128(n.magnitude);
  }
  if (type == "int32") {
    // The negative side reaches one further than the positive: 2^31 against 2^31 - 1.
    if (!n.fits || n.magnitude > (n.negative ? 0x80000000U : 0x7fffffffU)) {
      throw past(n.negative ? "int32's -2147483648" : "int32's 2147483647");
    }
    const auto m = static_cast<std::int64_t>(n.magnitude);
    return Data::int32(static_cast<std::int32_t>(n.negative ? -m : m));
  }
  if (n.negative) {
    throw py::value_error(where.text() + ": " + decimal(n) + " is negative, and " +
                          std::string{type} + " not");
  }
  // Only the unsigned types are left and the number is not negative, so not fitting means 2^128 or
  // more.
  if (!n.fits) throw past(std::string{type} + "'s last");
  if (type == "uint16") {
    if (n.magnitude > 0xffffU) throw past("uint16's 65535");
    return Data::uint16(static_cast<std::uint16_t>(n.magnitude));
  }
  if (type == "uint32") {
    if (n.magnitude > 0xffffffffU) throw past("uint32's 4294967295");
    return Data::uint32(static_cast<std::uint32_t>(n.magnitude));
  }
  if (type == "uint64") {
    if (n.magnitude > ~std::uint64_t{0}) throw past("uint64's 18446744073709551615");
    return Data::uint64(static_cast<std::uint64_t>(n.magnitude));
  }
  // Only "uint128" can get here, because the constructor of `Records` refuses names outside
  // `kTypes`.
  return Data::uint128(n.magnitude);
}

// A name added here needs its own branch in `number_data`, or it would fall through to uint128;
// the constructor's message spells the list out separately.
constexpr std::string_view kTypes[] = {"uint16", "uint32", "uint64", "uint128",
                                       "int32",  "double", "float"};

// Turns Python values into `Data`, with the number types the caller chose by path. One object
// serves all items of a call.
class Records {
 public:
  // Checks every type name before any item is read, so a misspelt one fails even if no record has
  // that path.
  explicit Records(py::handle types) {
    if (types.is_none()) return;
    for (const auto [path, type] : py::dict(py::reinterpret_borrow<py::object>(types))) {
      const auto t = py::str(type).cast<std::string>();
      if (std::ranges::find(kTypes, t) == std::end(kTypes)) {
        throw py::value_error("types: " + py::str(path).cast<std::string>() + ": " + t +
                              " is none of uint16, uint32, uint64, uint128, int32, double, float");
      }
      types_.emplace_back(py::str(path).cast<std::string>(), t);
    }
  }

  // Walks a value depth first. On a normal return `where.keys` is as it was on entry; after a
  // throw it is not, which does no harm as the message is already built and the caller's `Where`
  // ends with its item.
  Data of(py::handle value, Where& where, int depth) {
    PyObject* const o = value.ptr();
    // Bounds the recursion, so a list that contains itself ends in this error instead of
    // exhausting the stack.
    if (depth > mmdb::kMaxDepth) {
      throw py::value_error(where.text() + ": values nested deeper than " +
                            std::to_string(mmdb::kMaxDepth) + " dicts and lists");
    }
    // Must come before the integer test: Python's bool is a subclass of int, and True would
    // otherwise be written as the number 1.
    if (PyBool_Check(o)) return Data::boolean(o == Py_True);
    if (PyUnicode_Check(o)) {
      Py_ssize_t size = 0;
      // Null when the str has no UTF-8 form, such as one with a lone surrogate. The buffer belongs
      // to the str, hence the copy, and the explicit size keeps embedded NULs.
      const char* text = PyUnicode_AsUTF8AndSize(o, &size);
      if (text == nullptr) throw py::error_already_set();
      return Data::text(std::string{text, static_cast<std::size_t>(size)});
    }
    if (PyDict_Check(o)) {
      Data::Map map;
      for (const auto [key, v] : py::reinterpret_borrow<py::dict>(value)) {
        if (!PyUnicode_Check(key.ptr())) {
          throw py::type_error(where.text() + ": a key of a record is a str, not " +
                               type_name(key));
        }
        where.keys.push_back(key.cast<std::string>());
        Data d = of(v, where, depth + 1);
        // The key is moved out only now, since errors deeper down need it in their path; the
        // emptied string is then popped.
        map.push_back({std::move(where.keys.back()), std::move(d)});
        where.keys.pop_back();
      }
      return Data::map(std::move(map));
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
      Data::Array elements;
      const py::sequence s = py::reinterpret_borrow<py::sequence>(value);
      for (std::size_t i = 0; i < s.size(); ++i) {
        where.keys.push_back(std::to_string(i));
        // The index is part of the path, so `types` reaches list elements one by one, as in
        // "location.0".
        elements.push_back(of(s[i], where, depth + 1));
        where.keys.pop_back();
      }
      return Data::array(std::move(elements));
    }
    if (PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o)) {
      // bytearray and memoryview go through Python's own `bytes()`, which also flattens a
      // memoryview with strides.
      const py::bytes b = PyBytes_Check(o)
                              ? py::reinterpret_borrow<py::bytes>(value)
                              : py::bytes(py::module_::import("builtins").attr("bytes")(value));
      const std::string_view v = b;
      return Data::bytes(Data::Bytes(v.begin(), v.end()));
    }
    // Looked up only once text, containers, bools and bytes are dealt with, so a type named for
    // one of those has no effect.
    const std::string_view type = type_at(where);
    if (PyFloat_Check(o)) {
      if (type.empty() || type == "double") return Data::float64(PyFloat_AS_DOUBLE(o));
      if (type == "float") return number_data(value, type, where);
      // A float is never cut down to an integer type, not even 3.0.
      throw py::type_error(where.text() + ": a float is no " + std::string{type});
    }
    // Wider than int: an integer scalar of NumPy has `__index__` too.
    if (PyIndex_Check(o)) return number_data(value, type, where);
    if (value.is_none()) {
      throw py::type_error(where.text() + ": None, which a MaxMind DB has no type for");
    }
    throw py::type_error(where.text() +
                         ": a record's value is a dict, list, tuple, str, bytes, int, float or "
                         "bool, not " +
                         type_name(value));
  }

 private:
  // The path must match in full. The view returned points into `types_`, so it holds only as long
  // as this object; empty means no type was named.
  std::string_view type_at(const Where& where) const {
    // Saves building the path string for each number when no types were given.
    if (types_.empty()) return {};
    const std::string path = where.path();
    for (const auto& [p, t] : types_) {
      if (p == path) return t;
    }
    return {};
  }

  std::vector<std::pair<std::string, std::string>> types_;
};

mmdb::Merge merge_of(const std::string& name) {
  if (name == "replace") return mmdb::Merge::Replace;
  if (name == "top") return mmdb::Merge::TopLevel;
  if (name == "deep") return mmdb::Merge::Deep;
  throw py::value_error("merge is \"replace\", \"top\" or \"deep\", not " + net::quoted(name));
}

// Settles the options, starts a writer from the base or from nothing, turns each item into a
// record and gathers its network, then inserts them all and writes. Failures reach Python as
// exceptions, and no partial file is returned.
py::bytes database_bytes(py::handle items, py::handle base, const std::string& merge,
                         std::optional<int> ip_version, std::optional<int> record_size,
                         std::optional<bool> ipv4_aliases, bool reserved,
                         std::optional<std::string> database_type,
                         std::optional<std::vector<std::string>> languages, py::handle description,
                         std::optional<std::uint64_t> build_epoch, py::handle types) {
  mmdb::WriterOptions options;
  options.reserved = reserved;
  options.build_epoch = build_epoch;
  // When not given, the size stays as `WriterOptions` starts it; the base branch below does not
  // set it either.
  if (record_size) {
    if (*record_size != 24 && *record_size != 28 && *record_size != 32) {
      throw py::value_error("record_size is 24, 28 or 32, not " + std::to_string(*record_size));
    }
    options.record_size = *record_size;
  }
  if (ip_version && *ip_version != 4 && *ip_version != 6) {
    throw py::value_error("ip_version is 4 or 6, not " + std::to_string(*ip_version));
  }
  const mmdb::Merge how = merge_of(merge);
  // Unset and empty differ: None keeps the base's descriptions, while an empty dict replaces them
  // with none.
  std::optional<std::vector<std::pair<std::string, std::string>>> descriptions;
  // A plain str is taken as the English description.
  if (PyUnicode_Check(description.ptr())) {
    descriptions.emplace().emplace_back("en", description.cast<std::string>());
  } else if (!description.is_none()) {
    auto& d = descriptions.emplace();
    for (const auto [language, text] : py::dict(py::reinterpret_borrow<py::object>(description))) {
      d.emplace_back(py::str(language).cast<std::string>(), py::str(text).cast<std::string>());
    }
  }

  std::optional<mmdb::Writer> writer;
  // Declared out here so that the base stays open until the function returns, past the final
  // write.
  std::shared_ptr<const Open> from;
  if (!base.is_none()) {
    from = open_checked(path_arg(base), mmdb::Index::Tree);
    const mmdb::Metadata& m = from->db.metadata();
    // For this and the settings below, an argument given by the caller wins over the base's
    // metadata.
    options.ip_version = ip_version.value_or(m.ip_version);
    // An IPv6 base keeps its aliases or its lack of them, so that what the
    // items leave alone answers as it did.
    options.ipv4_aliases = ipv4_aliases.value_or(m.ip_version == 4 || from->db.has_ipv4_aliases());
    options.database_type = database_type.value_or(std::string{m.database_type});
    options.languages.assign(m.languages.begin(), m.languages.end());
    for (const auto& [language, text] : m.description) {
      options.description.emplace_back(language, text);
    }
    // Replaces the base's lists whole, without merging: a description of {"en": "x"} drops a "de"
    // text that the base had.
    if (languages) options.languages = *languages;
    if (descriptions) options.description = *descriptions;
    auto w = mmdb::Writer::from(from->db, options);
    if (!w) {
      // Given its own message because the caller can bring it about by passing ip_version 4 with
      // an IPv6 base.
      if (w.error() == mmdb::WriteError::WrongFamily) {
        throw py::value_error("an IPv6 base, which an IPv4 tree cannot hold");
      }
      throw py::value_error("base: " + std::string{mmdb::message(w.error())});
    }
    writer.emplace(std::move(*w));
  } else {
    options.ip_version = ip_version.value_or(6);
    options.ipv4_aliases = ipv4_aliases.value_or(true);
    options.database_type = database_type.value_or("zephryn-net");
    if (languages) options.languages = *languages;
    if (descriptions) options.description = *descriptions;
    writer.emplace(options);
  }

  Records records{types};
  mmdb::TableInserts networks;
  // A dict, or another object with an `items` method, gives its pairs; anything else is iterated
  // as it is, so a generator works and is used up once.
  const py::object sequence = py::hasattr(items, "items") && !PyUnicode_Check(items.ptr())
                                  ? items.attr("items")()
                                  : py::reinterpret_borrow<py::object>(items);
  std::size_t i = 0;
  for (const py::handle item : py::iter(sequence)) {
    // Made anew for each item, so no keys carry over from the one before.
    Where where{i, {}};
    if (!PyTuple_Check(item.ptr()) && !PyList_Check(item.ptr())) {
      throw py::type_error(where.text() + ": an item is a (network, record) pair, not " +
                           type_name(item));
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    if (pair.size() != 2) {
      throw py::type_error(where.text() + ": an item is a (network, record) pair, not " +
                           std::to_string(pair.size()) + " values");
    }
    const Item entry = item_of(pair[0]);
    if (!entry.entry) {
      throw py::value_error(where.text() + ": " + std::string{net::message(entry.error)} + ": " +
                            std::string{py::repr(pair[0])});
    }
    const Data data = records.of(pair[1], where, 0);
    // The record is stored in this writer and what comes back refers to it, so `insert_into` below
    // has to be given the same writer.
    const auto record = writer->record(data);
    if (!record) {
      throw py::value_error(where.text() + ": " + std::string{mmdb::message(record.error())});
    }
    // Only gathered here; the tree is filled after the loop, once all networks are known. `i` goes
    // along so that a failed insert can still name its item.
    networks.add(*entry.entry, *record, i);
    ++i;
  }

  // The longest network wins, whatever the order of the items.
  if (const auto failed = networks.insert_into(*writer, how)) {
    throw py::value_error("item " + std::to_string(failed->place) + ": " +
                          net::to_string(failed->prefix) + ": " +
                          std::string{mmdb::message(failed->error)});
  }
  // Plain C++ values carry the outcome out of the block below, because Python objects and
  // exceptions may be made only with the GIL held. Exactly one of the two is set.
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<mmdb::WriteError> error;
  {
    // Lets other Python threads run during the write, which works on the C++ side alone.
    const py::gil_scoped_release unlocked;
    auto written = writer->write();
    if (written) {
      bytes.emplace(std::move(*written));
    } else {
      error = written.error();
    }
  }
  if (error) throw py::value_error(std::string{mmdb::message(*error)});
  // Copies the buffer into a Python object, with the size given because the data may hold zero
  // bytes.
  return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

// The `py::arg` entries pair with the parameters of `database_bytes` by position, so both lists
// must keep the same order. None becomes an empty optional, while `base`, `description` and
// `types` arrive as None itself and are tested for it.
void bind_writer(py::module_& m) {
  m.def("_database_bytes", &database_bytes, py::arg("items"), py::kw_only(),
        py::arg("base") = py::none(), py::arg("merge") = "replace",
        py::arg("ip_version") = py::none(), py::arg("record_size") = py::none(),
        py::arg("ipv4_aliases") = py::none(), py::arg("reserved") = true,
        py::arg("database_type") = py::none(), py::arg("languages") = py::none(),
        py::arg("description") = py::none(), py::arg("build_epoch") = py::none(),
        py::arg("types") = py::none(),
        "The bytes of the MaxMind DB file that write_database writes.");
}

}  // namespace zephryn::python
