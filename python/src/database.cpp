// Database: a MaxMind DB file, mapped and checked whole at open by the
// library's reader, with the interface of maxminddb.Reader (get,
// get_with_prefix_len, metadata, close, use as a context manager) and
// what data work needs beyond it: one field of a record, iteration over
// the networks, and whole columns of addresses at once.
#include "database.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "columns.hpp"
#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::python {
namespace {

py::handle invalid_database_error;

// How a database answers lookups: from the tree, from prefix tables built
// at open, or from the tree until it has answered enough lookups to make
// the tables worth their build (the default).
enum class IndexMode : std::uint8_t { Auto, Tree, Table };

// Lookups after which an automatic index builds the tables: about the
// number whose time they save pays for their build.
constexpr std::uint64_t kTablesAfter = std::uint64_t{1} << 16;

// The most texts a database keeps as Python objects for its records: the
// keys and the texts of most files, but not every text of a large one.
constexpr std::size_t kMostTexts = std::size_t{1} << 20;
// A field: the path of keys (and array indices, as decimal text) to it,
// from "country.iso_code" or a sequence of keys.
struct Field {
  std::vector<std::string> keys;
  std::vector<std::string_view> path;
};

std::optional<Field> field_of(py::handle field) {
  if (field.is_none()) return std::nullopt;
  Field f;
  if (const auto text = text_of(field)) {
    std::string_view rest = *text;
    while (true) {
      const std::size_t dot = rest.find('.');
      f.keys.emplace_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  } else if (PyList_Check(field.ptr()) || PyTuple_Check(field.ptr())) {
    for (const py::handle key : field) {
      if (const auto k = text_of(key)) {
        f.keys.emplace_back(*k);
      } else if (PyLong_Check(key.ptr())) {
        f.keys.push_back(std::string{py::str(key)});
      } else {
        throw py::type_error("a field's keys are str, or int for an array's elements");
      }
    }
  } else {
    throw py::type_error(
        "a field is a str of keys joined by '.' (\"country.iso_code\"), or a "
        "list or tuple of keys");
  }
  for (const std::string& k : f.keys) f.path.emplace_back(k);
  return f;
}

class PyDatabase {
 public:
  PyDatabase(std::string path, IndexMode index)
      : path_{std::move(path)},
        index_{index},
        open_{open_checked(path_,
                           index == IndexMode::Table ? mmdb::Index::Table : mmdb::Index::Tree)} {}

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] IndexMode index() const noexcept { return index_; }
  [[nodiscard]] bool closed() const noexcept { return open_ == nullptr; }

  // The open state, for a call that reads it; ValueError once closed.
  [[nodiscard]] std::shared_ptr<const Open> state() const {
    if (!open_) throw py::value_error("Attempt to read from a closed MaxMind DB.");
    return open_;
  }

  void close() {
    open_.reset();
    texts_.clear();
    last_field_arg_ = py::object{};
  }

  // The open state for a call that holds the GIL throughout, which no
  // close() can come between: no count of its users.
  [[nodiscard]] const Open& held() const {
    if (!open_) throw py::value_error("Attempt to read from a closed MaxMind DB.");
    return *open_;
  }

  // Counts `n` lookups about to be made, and builds the tables first once
  // an automatic index has made enough. Gives the state to read.
  std::shared_ptr<const Open> counted(std::size_t n) {
    std::shared_ptr<const Open> now = state();
    if (!count(n)) return now;
    return build_tables(std::move(now));
  }
  // The same for a call that holds the GIL throughout.
  const Open& counted_held(std::size_t n) {
    if (count(n)) build_tables(state());
    return held();
  }

 private:
  // Whether the tables are due.
  bool count(std::size_t n) {
    lookups_ += n;
    return index_ == IndexMode::Auto && open_ && !open_->db.has_tables() &&
           lookups_ >= kTablesAfter && !building_;
  }

  std::shared_ptr<const Open> build_tables(std::shared_ptr<const Open> now) {
    building_ = true;
    std::shared_ptr<const Open> built;
    try {
      const py::gil_scoped_release unlocked;
      built = std::make_shared<const Open>(Open{now->file, now->db.indexed(mmdb::Index::Table)});
    } catch (...) {
      building_ = false;
      throw;
    }
    building_ = false;
    // Unless another call closed the file meanwhile.
    if (open_ == now) open_ = built;
    return built;
  }

 public:
  // The address checked against the database's family: an IPv6 address
  // has no place in an IPv4 database, which maxminddb calls an error.
  static void check_family(const Open& o, const net::IpAddress& a) {
    if (a.index() == 1 && o.db.metadata().ip_version == 4) {
      throw py::value_error("Error looking up " + net::to_string(a) +
                            ". You attempted to look up an IPv6 address in an IPv4-only "
                            "database");
    }
  }

  // A value of the database as Python objects: maps as dict, arrays as
  // list, texts as str, bytes as bytes, numbers as int and float, booleans
  // as bool, as maxminddb gives them. Texts are kept, made once each.
  py::object decode(const mmdb::Value& v) {
    switch (v.type()) {
      case mmdb::Type::Map: {
        py::object out = py::reinterpret_steal<py::object>(PyDict_New());
        if (!out) throw py::error_already_set();
        v.for_each_entry([&](std::string_view key, const mmdb::Value& value) {
          const py::object k = text(key);
          const py::object x = decode(value);
          if (PyDict_SetItem(out.ptr(), k.ptr(), x.ptr()) != 0) throw py::error_already_set();
        });
        return out;
      }
      case mmdb::Type::Array: {
        py::object out = py::reinterpret_steal<py::object>(PyList_New(v.size()));
        if (!out) throw py::error_already_set();
        Py_ssize_t i = 0;
        v.for_each_element([&](const mmdb::Value& element) {
          PyList_SET_ITEM(out.ptr(), i++, decode(element).release().ptr());
        });
        return out;
      }
      case mmdb::Type::Text: return text(v.text());
      case mmdb::Type::Bytes: {
        const auto b = v.bytes();
        return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
      }
      case mmdb::Type::Double: return steal(PyFloat_FromDouble(v.as_double()));
      case mmdb::Type::Float: return steal(PyFloat_FromDouble(static_cast<double>(v.as_float())));
      case mmdb::Type::Uint16:
      case mmdb::Type::Uint32:
      case mmdb::Type::Uint64: return steal(PyLong_FromUnsignedLongLong(v.as_uint()));
      case mmdb::Type::Uint128: {
        const unsigned __int128 n = v.as_uint128();
        unsigned char big[16];
        for (int i = 0; i < 16; ++i) big[i] = static_cast<unsigned char>(n >> (8 * (15 - i)));
        return steal(_PyLong_FromByteArray(big, 16, 0, 0));
      }
      case mmdb::Type::Int32: return steal(PyLong_FromLong(v.as_int32()));
      case mmdb::Type::Boolean: return py::bool_(v.as_bool());
    }
    return py::none();
  }

  // The field of an argument, read once for a run of calls that give the
  // same object (a loop's literal "country.iso_code"); null for None.
  const Field* field_for(py::handle field) {
    if (field.is_none()) return nullptr;
    if (field.ptr() != last_field_arg_.ptr()) {
      last_field_ = field_of(field);
      last_field_arg_ = py::reinterpret_borrow<py::object>(field);
    }
    return &*last_field_;
  }

  // A record (or its field), or None.
  py::object answer(const std::optional<mmdb::Value>& record, const Field* field) {
    if (!record) return py::none();
    if (field == nullptr) return decode(*record);
    const auto v = record->find_path(field->path);
    return v ? decode(*v) : py::none();
  }

 private:
  static py::object steal(PyObject* o) {
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
  }

  // A text of the file as a str, kept by where it lies: writers store a
  // text once and point to it from every record that has it.
  py::object text(std::string_view t) {
    const auto found = texts_.find(t.data());
    if (found != texts_.end()) return found->second;
    py::object s =
        steal(PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape"));
    if (texts_.size() < kMostTexts) texts_.emplace(t.data(), s);
    return s;
  }

  std::string path_;
  IndexMode index_;
  std::shared_ptr<const Open> open_;
  std::unordered_map<const char*, py::object> texts_;
  py::object last_field_arg_;
  std::optional<Field> last_field_;
  std::uint64_t lookups_ = 0;
  bool building_ = false;
};

// ---- Networks

// A network of the database as ipaddress has it: IPv4 networks of an IPv6
// database, kept below ::/96, as the IPv4 networks they stand for.
py::object network_of(const net::IpPrefix& p, int ip_version) {
  if (const auto* six = std::get_if<net::Ipv6Prefix>(&p); six != nullptr && ip_version == 6) {
    const auto& b = six->address().bytes;
    if (six->length() >= 96 &&
        std::all_of(b.begin(), b.begin() + 12, [](auto x) { return x == 0; })) {
      const net::Ipv4Address v4{{b[12], b[13], b[14], b[15]}};
      return to_python(net::IpPrefix{*net::make_prefix(v4, six->length() - 96)});
    }
  }
  return to_python(p);
}

// ---- Metadata

struct PyMetadata {
  std::uint64_t node_count = 0;
  unsigned record_size = 0;
  unsigned ip_version = 0;
  std::string database_type;
  py::list languages;
  unsigned binary_format_major_version = 0;
  unsigned binary_format_minor_version = 0;
  std::uint64_t build_epoch = 0;
  py::dict description;
};

py::str decoded(std::string_view t) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape"));
}

PyMetadata metadata_of(const mmdb::Metadata& m) {
  PyMetadata out;
  out.node_count = m.node_count;
  out.record_size = m.record_size;
  out.ip_version = m.ip_version;
  out.database_type = std::string{m.database_type};
  for (const auto l : m.languages) out.languages.append(decoded(l));
  out.binary_format_major_version = m.binary_format_major_version;
  out.binary_format_minor_version = m.binary_format_minor_version;
  out.build_epoch = m.build_epoch;
  for (const auto& [language, text] : m.description)
    out.description[decoded(language)] = decoded(text);
  return out;
}

// ---- The calls of one address, as fast methods (convert.hpp)

PyDatabase& database_of(PyObject* self) {
  return const_cast<PyDatabase&>(value_of<PyDatabase>(self));
}

// The arguments (address, field=None) of get().
std::pair<PyObject*, PyObject*> address_and_field(PyObject* const* args, Py_ssize_t n,
                                                  PyObject* names, const char* name) {
  const Py_ssize_t keywords = names == nullptr ? 0 : PyTuple_GET_SIZE(names);
  PyObject* field = Py_None;
  if (n + keywords < 1 || n + keywords > 2 || n < 1 ||
      (keywords == 1 &&
       PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(names, 0), "field") != 0)) {
    throw py::type_error(std::string{name} + "() takes an address and an optional field");
  }
  if (n + keywords == 2) field = args[1];
  return {args[0], field};
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* names) noexcept {
  return guarded([&]() -> PyObject* {
    const auto [address, field_arg] = address_and_field(args, n, names, "get");
    PyDatabase& db = database_of(self);
    const net::IpAddress a = address_arg(address);
    const Field* field = db.field_for(field_arg);
    const Open& o = db.counted_held(1);
    PyDatabase::check_family(o, a);
    return db.answer(o.db.record_of(a), field).release().ptr();
  });
}

PyObject* get_with_prefix_len(PyObject* self, PyObject* const* args, Py_ssize_t n) noexcept {
  return guarded([&]() -> PyObject* {
    if (n != 1) throw py::type_error("get_with_prefix_len() takes an address");
    PyDatabase& db = database_of(self);
    const net::IpAddress a = address_arg(args[0]);
    const Open& o = db.counted_held(1);
    PyDatabase::check_family(o, a);
    const auto match = o.db.lookup(a);
    const int length = match ? match->prefix_length : o.db.network_length(a);
    const auto record = match ? std::optional<mmdb::Value>{match->record} : std::nullopt;
    return py::make_tuple(db.answer(record, nullptr), length).release().ptr();
  });
}

PyMethodDef fast_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get)),
     METH_FASTCALL | METH_KEYWORDS,
     "get($self, address, field=None, /)\n--\n\n"
     "The record of the network that holds the address, or None.\n\n"
     "With a field (\"country.iso_code\", array elements by number, or a list of keys),\n"
     "only that part of the record is made, or None where the record has none."},
    {"get_with_prefix_len",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get_with_prefix_len)),
     METH_FASTCALL,
     "get_with_prefix_len($self, address, /)\n--\n\n"
     "The record (or None) and the prefix length of the network of the tree that\n"
     "holds the address: a (record, length) pair."},
};

// ---- Columns

// A map of records' places (not 0) to small numbers, open-addressed: a
// column of 10^7 addresses meets each of a few thousand places again and
// again, and this asks each in a few instructions.
class PlaceNumbers {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  PlaceNumbers() : keys_(64, 0), numbers_(64, kNone) {}

  [[nodiscard]] std::uint32_t find(std::uint32_t place) const noexcept {
    for (std::size_t i = slot(place);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == place) return numbers_[i];
      if (keys_[i] == 0) return kNone;
    }
  }
  void add(std::uint32_t place, std::uint32_t number) {
    if (2 * (used_ + 1) > keys_.size()) grow();
    put(place, number);
    ++used_;
  }

 private:
  [[nodiscard]] std::size_t slot(std::uint32_t place) const noexcept {
    return (place * std::uint32_t{0x9e3779b1}) & (keys_.size() - 1);
  }
  void put(std::uint32_t place, std::uint32_t number) noexcept {
    std::size_t i = slot(place);
    while (keys_[i] != 0) i = (i + 1) & (keys_.size() - 1);
    keys_[i] = place;
    numbers_[i] = number;
  }
  void grow() {
    std::vector<std::uint32_t> keys(keys_.size() * 2, 0);
    std::vector<std::uint32_t> numbers(keys_.size() * 2, kNone);
    std::swap(keys, keys_);
    std::swap(numbers, numbers_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != 0) put(keys[i], numbers[i]);
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> numbers_;
  std::size_t used_ = 0;
};

// Looks up each address of `column` a chunk at a time, the lookups without
// the GIL, and hands put(i, place) the place of each answer's record (0
// for none, an IPv6 address of an IPv4 database among them) with the GIL.
template <class Put>
void for_each_place(PyDatabase& db, const AddressColumn& column, Put put) {
  const std::shared_ptr<const Open> o = db.counted(column.size());
  const bool v4_only = o->db.metadata().ip_version == 4;
  constexpr std::size_t kChunk = 4096;
  const std::size_t n = column.size();
  std::vector<net::IpAddress> chunk(std::min(n, kChunk));
  std::vector<std::uint32_t> places(chunk.size());
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    std::size_t bad = n;
    {
      const py::gil_scoped_release unlocked;
      if (column.read(start, m, chunk.data(), &bad)) {
        o->db.lookup_records(std::span<const net::IpAddress>{chunk.data(), m},
                             std::span<std::uint32_t>{places.data(), m});
        if (v4_only) {
          for (std::size_t i = 0; i < m; ++i) {
            if (chunk[i].index() == 1) places[i] = 0;
          }
        }
      }
    }
    if (bad != n) column.throw_bad(bad);
    for (std::size_t i = 0; i < m; ++i) put(o->db, start + i, places[i]);
  }
}

// The value of a record's field, or the record.
std::optional<mmdb::Value> field_value(const mmdb::Value& record, const Field* field) {
  if (field == nullptr) return record;
  return record.find_path(field->path);
}

py::list get_many(PyDatabase& db, py::handle addresses, py::handle field_arg) {
  const auto field = field_of(field_arg);
  const AddressColumn column{addresses};
  py::list out(column.size());
  // What each place gives, found once: a text or a number as one object
  // for every address (they cannot be changed), a map or an array made
  // anew for each (they can), or None.
  struct Made {
    py::object value;  // the object, or None
    std::optional<mmdb::Value> container;
  };
  std::vector<Made> made;
  PlaceNumbers numbers;
  for_each_place(db, column, [&](const mmdb::Database& file, std::size_t i, std::uint32_t place) {
    py::object x;
    if (place == 0) {
      x = py::none();
    } else {
      std::uint32_t k = numbers.find(place);
      if (k == PlaceNumbers::kNone) {
        const auto v = field_value(file.record_at(place), field ? &*field : nullptr);
        Made m;
        if (!v) {
          m.value = py::none();
        } else if (v->type() == mmdb::Type::Map || v->type() == mmdb::Type::Array) {
          m.container = v;
        } else {
          m.value = db.decode(*v);
        }
        k = static_cast<std::uint32_t>(made.size());
        made.push_back(std::move(m));
        numbers.add(place, k);
      }
      const Made& m = made[k];
      x = m.container ? db.decode(*m.container) : m.value;
    }
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), x.release().ptr());
  });
  return out;
}

// Codes for the values of a column: -1 for none, else the number of the
// value in the list of distinct values, in the order first met. Values at
// one place in the file are one; equal values at several (texts a writer
// stored twice) are one too, where they hash.
py::tuple get_codes(PyDatabase& db, py::handle addresses, py::handle field_arg) {
  const auto field = field_of(field_arg);
  const AddressColumn column{addresses};
  NewArray<std::int32_t> codes = new_int32_array(column.size());
  py::list distinct;
  py::dict by_value;
  PlaceNumbers code_of;
  for_each_place(db, column, [&](const mmdb::Database& file, std::size_t i, std::uint32_t place) {
    if (place == 0) {
      codes.data[i] = -1;
      return;
    }
    // Kept as the code plus one: 0 for a record without the field.
    std::uint32_t kept = code_of.find(place);
    if (kept == PlaceNumbers::kNone) {
      const auto v = field_value(file.record_at(place), field ? &*field : nullptr);
      std::uint32_t code = ~std::uint32_t{0};
      if (v) {
        const py::object x = db.decode(*v);
        code = static_cast<std::uint32_t>(py::len(distinct));
        if (PyObject_Hash(x.ptr()) == -1) {
          PyErr_Clear();  // unhashable: a map or an array, one a place
          distinct.append(x);
        } else if (PyObject* known = PyDict_GetItemWithError(by_value.ptr(), x.ptr())) {
          code = static_cast<std::uint32_t>(PyLong_AsLong(known));
        } else {
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          by_value[x] = py::int_(code);
          distinct.append(x);
        }
      }
      kept = code + 1;
      code_of.add(place, kept);
    }
    codes.data[i] = static_cast<std::int32_t>(kept) - 1;
  });
  return py::make_tuple(codes.array, distinct);
}

IndexMode index_of(const std::string& name) {
  if (name == "auto") return IndexMode::Auto;
  if (name == "tree") return IndexMode::Tree;
  if (name == "table") return IndexMode::Table;
  throw py::value_error("index is \"auto\", \"tree\" or \"table\", not " + net::quoted(name));
}

const char* index_name(IndexMode index) {
  switch (index) {
    case IndexMode::Auto: return "auto";
    case IndexMode::Tree: return "tree";
    case IndexMode::Table: return "table";
  }
  return "auto";
}

}  // namespace

std::string path_arg(py::handle path) {
  return py::str(py::module_::import("os").attr("fsdecode")(path)).cast<std::string>();
}

std::shared_ptr<const Open> open_checked(const std::string& path, mmdb::Index index) {
  auto file = mmdb::MappedFile::open(path);
  if (!file) {
    const py::object error =
        py::module_::import("builtins")
            .attr("OSError")(file.error().value(), file.error().message(), path);
    // OSError's constructor makes the subclass of the errno:
    // FileNotFoundError, PermissionError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  auto shared = std::make_shared<const mmdb::MappedFile>(std::move(*file));
  std::optional<mmdb::Database> db;
  std::optional<mmdb::Error> error;
  {
    const py::gil_scoped_release unlocked;
    auto opened = mmdb::Database::open(shared->bytes(), index);
    if (opened) {
      db.emplace(std::move(*opened));
    } else {
      error = opened.error();
    }
  }
  if (error) {
    PyErr_SetString(invalid_database_error.ptr(), (path + ": " + mmdb::message(*error)).c_str());
    throw py::error_already_set();
  }
  return std::make_shared<const Open>(Open{std::move(shared), std::move(*db)});
}

void bind_database(py::module_& m) {
  invalid_database_error = PyErr_NewExceptionWithDoc(
      "zephryn_net.InvalidDatabaseError",
      "A file that is no MaxMind DB file, or a damaged one: the message says what is wrong and "
      "where.",
      PyExc_ValueError, nullptr);
  if (invalid_database_error.ptr() == nullptr) throw py::error_already_set();
  m.attr("InvalidDatabaseError") = invalid_database_error;

  py::class_<PyMetadata>(m, "Metadata", "The metadata of a MaxMind DB file, as maxminddb has it.")
      .def_readonly("node_count", &PyMetadata::node_count)
      .def_readonly("record_size", &PyMetadata::record_size)
      .def_readonly("ip_version", &PyMetadata::ip_version)
      .def_readonly("database_type", &PyMetadata::database_type)
      .def_readonly("languages", &PyMetadata::languages)
      .def_readonly("binary_format_major_version", &PyMetadata::binary_format_major_version)
      .def_readonly("binary_format_minor_version", &PyMetadata::binary_format_minor_version)
      .def_readonly("build_epoch", &PyMetadata::build_epoch)
      .def_readonly("description", &PyMetadata::description)
      .def_property_readonly(
          "node_byte_size", [](const PyMetadata& d) { return d.record_size / 4; },
          "The bytes of a node of the search tree.")
      .def_property_readonly(
          "search_tree_size",
          [](const PyMetadata& d) { return d.node_count * (d.record_size / 4); },
          "The bytes of the search tree.")
      .def("__repr__", [](const PyMetadata& d) {
        return "Metadata(database_type=" + std::string{py::repr(py::str(d.database_type))} +
               ", ip_version=" + std::to_string(d.ip_version) +
               ", record_size=" + std::to_string(d.record_size) +
               ", node_count=" + std::to_string(d.node_count) + ")";
      });

  auto cls = py::class_<PyDatabase>(m, "Database", R"(A MaxMind DB (.mmdb) file, read where it lies.

Database(path, mode=0, *, index="auto")

The file is mapped and checked whole when it is opened (every node of
its tree and every value a record reaches), so that no lookup can fail
or read outside it; a bad file is an InvalidDatabaseError that says what
is wrong and where. The interface is maxminddb.Reader's: get(),
get_with_prefix_len(), metadata(), close() and use as a context manager
(mode, maxminddb's, is taken and every mode reads the mapped file).
Addresses are text, ipaddress addresses, packed bytes or ints; records
are dicts, lists, str, bytes, int, float and bool, as maxminddb makes
them.

index says how lookups are answered: "tree" walks the file's tree;
"table" builds prefix tables of its networks at open, a few times
faster a lookup; "auto" walks until the database has answered 65,536
lookups, then builds the tables. A database may be read from many
threads at once, and pickles by its path.

>>> with Database("GeoLite2-Country.mmdb") as db:
...     db.get("81.2.69.160", field="country.iso_code")
'GB')");
  cls.def(py::init([](py::handle path, py::handle mode, const std::string& index) {
            (void)mode;
            return PyDatabase{path_arg(path), index_of(index)};
          }),
          py::arg("path"), py::arg("mode") = 0, py::kw_only(), py::arg("index") = "auto")
      .def(
          "metadata", [](const PyDatabase& db) { return metadata_of(db.state()->db.metadata()); },
          "The file's metadata: node_count, record_size, ip_version, database_type, languages, "
          "binary_format_major_version, binary_format_minor_version, build_epoch, description.")
      .def("close", &PyDatabase::close,
           "Lets the file go; later calls are a ValueError. Lookups that other threads are "
           "making finish first.")
      .def_property_readonly("closed", &PyDatabase::closed, "Whether close() was called.")
      .def_property_readonly("path", &PyDatabase::path, "The file's path.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyDatabase& db, py::args) { db.close(); })
      .def(
          "__iter__",
          [](PyDatabase& db) {
            const std::shared_ptr<const Open> o = db.state();
            const int version = o->db.metadata().ip_version;
            py::list out;
            o->db.for_each_network([&](const net::IpPrefix& p, const mmdb::Value& record) {
              out.append(py::make_tuple(network_of(p, version), db.decode(record)));
            });
            return py::iter(out);
          },
          "Each (network, record) of the file, in address order; the IPv4 networks of an IPv6 "
          "file as IPv4 networks, the aliases writers add to them not again.")
      .def(
          "get_many",
          [](PyDatabase& db, py::handle addresses, py::handle field) {
            return get_many(db, addresses, field);
          },
          py::arg("addresses"), py::arg("field") = py::none(),
          R"(The record (or field) of each address, None where there is none: a list.

addresses is any iterable of addresses, a numpy array (uint32 numbers,
uint8 rows of 4 or 16 bytes, S4 or S16 packed bytes, or text: U, S or
object) or a pandas column, read without a Python object an element and
looked up without the GIL. An IPv6 address in an IPv4 file is None.)")
      .def(
          "get_codes",
          [](PyDatabase& db, py::handle addresses, py::handle field) {
            return get_codes(db, addresses, field);
          },
          py::arg("addresses"), py::arg("field") = py::none(),
          R"(The values of a column as codes: (codes, values).

codes is a numpy int32 array, -1 where an address has no record (or the
record no such field), else the number of its value in values, the list
of the distinct values met, in that order: what
pandas.Categorical.from_codes(codes, values) takes. addresses as for
get_many.)")
      .def("__repr__",
           [](const PyDatabase& db) {
             return "Database(" + std::string{py::repr(py::str(db.path()))} +
                    (db.closed() ? ", closed" : "") + ")";
           })
      .def(py::pickle(
          [](const PyDatabase& db) {
            (void)db.state();  // a closed database is no file to reopen
            return py::make_tuple(db.path(), index_name(db.index()));
          },
          [](const py::tuple& state) {
            return PyDatabase{state[0].cast<std::string>(), index_of(state[1].cast<std::string>())};
          }));
  add_fast_methods(cls, fast_methods);

  m.def(
      "open_database",
      [](py::handle path, py::handle mode, const std::string& index) {
        (void)mode;
        return PyDatabase{path_arg(path), index_of(index)};
      },
      py::arg("path"), py::arg("mode") = 0, py::kw_only(), py::arg("index") = "auto",
      "Database(path, mode, index=...): opens a MaxMind DB file, as maxminddb.open_database.");
}

}  // namespace zephryn::python
