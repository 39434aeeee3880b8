/*
 * Sorts a Python argument into a kind once, on construction, then decodes ranges of it into net
 * addresses by that kind. Scalars, objects without a buffer and object arrays are turned into
 * `values_` at once; other arrays stay where they are, viewed through `buffer_`, and are decoded
 * as they are read. Reading touches no Python object and throws nothing: it reports the index of
 * the first bad element, from which `throw_bad` builds the Python error afterwards, with the GIL
 * held. The last functions make the numpy arrays that results are written into.
 */
#include "columns.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "zephryn/net/socket_address.hpp"

namespace zephryn::python {

// The view of an array, released when the column goes (with the GIL, as
// the column is only made and dropped by a call that holds it).
struct AddressColumn::Buffer {
  Py_buffer view{};
  py::object owner;  // what was viewed: a pandas column's array

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    // A view never filled, or one whose request failed, has a null `obj` and holds nothing to
    // release.
    if (view.obj != nullptr) PyBuffer_Release(&view);
  }
  [[nodiscard]] const std::uint8_t* element(std::size_t i) const noexcept {
    // The index is made signed because a stride may be negative: in a reversed uint32 array `buf`
    // is the first element and element 2 lies 8 bytes before it.
    return static_cast<const std::uint8_t*>(view.buf) +
           static_cast<std::ptrdiff_t>(i) * view.strides[0];
  }
  // The step between the bytes of a packed element: 1, or a 2-D array's.
  [[nodiscard]] std::ptrdiff_t byte_step() const noexcept {
    return view.ndim == 2 ? view.strides[1] : 1;
  }
};

namespace {

constexpr std::string_view kForms =
    "addresses as an array are uint32 numbers, uint8 rows of 4 or 16 bytes, S4 or S16 packed "
    "bytes, or text (U, S, or object of str)";

// What the array's elements are, for the error: its dtype where it has
// one, else its format.
std::string what_of(py::handle array, const Py_buffer& view) {
  if (py::hasattr(array, "dtype")) return "dtype " + std::string{py::str(array.attr("dtype"))};
  return std::string{"format "} + (view.format == nullptr ? "B" : view.format);
}

// Text of at most 63 bytes, padding dropped; nothing for a longer one,
// which no address is.
std::string_view trimmed(const char* text, std::size_t width) noexcept {
  // Only NULs at the end go: "::1" in a field of 8 bytes gives 3 characters, and a field of NULs
  // alone gives an empty view. The view points into the caller's bytes and lasts no longer than
  // they do.
  std::size_t n = width;
  while (n > 0 && text[n - 1] == '\0') --n;
  return {text, n};
}

// A text of code points as bytes: nothing when one is past ASCII or the
// text does not fit `out`, as no address would.
std::optional<std::string_view> ascii_of(const std::uint8_t* element, std::size_t points, char* out,
                                         std::size_t room) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < points; ++i) {
    std::uint32_t c = 0;
    std::memcpy(&c, element + 4 * i, 4);
    if (c == 0) continue;  // padding, at the end
    // Padding is skipped before this test, so a wide column costs nothing: 9 characters in a field
    // of 100 points fit 64 bytes, while a 65th real character does not.
    if (c >= 0x80 || n == room) return std::nullopt;
    out[n++] = static_cast<char>(c);
  }
  return trimmed(out, n);
}

}  // namespace

AddressColumn::AddressColumn(py::handle addresses) {
  PyObject* const object = addresses.ptr();
  // bytes and bytearray export a buffer too, so they are told apart first, or one packed or
  // textual address would be taken for an array of uint8.
  const bool scalar = PyBytes_Check(object) || PyByteArray_Check(object) || PyUnicode_Check(object);
  py::object source = py::reinterpret_borrow<py::object>(addresses);
  if (!scalar && PyObject_CheckBuffer(object) == 0 && py::hasattr(addresses, "to_numpy")) {
    source = addresses.attr("to_numpy")();  // a pandas Series or Index
  }
  if (scalar || PyObject_CheckBuffer(source.ptr()) == 0) {
    values_ = addresses_arg(addresses);
    size_ = values_.size();
    return;
  }
  buffer_ = std::make_unique<Buffer>();
  // This request asks for strides and a format and accepts read-only memory, so slices and frozen
  // arrays are viewed without a copy.
  if (PyObject_GetBuffer(source.ptr(), &buffer_->view, PyBUF_RECORDS_RO) != 0) {
    throw py::error_already_set();
  }
  buffer_->owner = source;
  const Py_buffer& view = buffer_->view;
  // The format is cut down to its type code: "<45w" gives order '<', loses its count and leaves
  // "w". The width comes from `itemsize`, here 180 bytes or 45 code points, not from the count.
  std::string_view format = view.format == nullptr ? "B" : view.format;
  char order = '@';
  if (!format.empty() && std::string_view{"@=<>!"}.find(format[0]) != std::string_view::npos) {
    order = format[0];
    format.remove_prefix(1);
  }
  while (!format.empty() && format[0] >= '0' && format[0] <= '9') format.remove_prefix(1);
  const auto item = static_cast<std::size_t>(view.itemsize);
  const auto shape = [&](int d) { return static_cast<std::size_t>(view.shape[d]); };
  // Must come before `shape(0)`, as a view of no dimensions has no shape entry to read.
  if (view.ndim == 0) throw py::type_error(std::string{kForms} + "; not a scalar");
  size_ = shape(0);
  if (format == "B" && item == 1) {
    if (view.ndim != 2 || (shape(1) != 4 && shape(1) != 16)) {
      throw py::value_error(
          "uint8 addresses are rows of 4 or 16 bytes, of shape (n, 4) or "
          "(n, 16)");
    }
    kind_ = Kind::Packed;
    width_ = shape(1);
    return;
  }
  if (view.ndim != 1) {
    throw py::value_error("addresses are an array of one dimension (or uint8 rows of 4 or 16)");
  }
  // The size is tested as well as the code because a native "L" has 8 bytes on some platforms and
  // 4 on others.
  if ((format == "I" || format == "L") && item == 4) {
    kind_ = Kind::Numbers;
    const bool big = order == '>' || order == '!';
    const bool little = order == '<';
    swapped_ = (big && std::endian::native == std::endian::little) ||
               (little && std::endian::native == std::endian::big);
    return;
  }
  if (format == "s") {
    // Widths 4 and 16 are always raw address bytes, never text: "::1" stored as S4 reads as
    // 58.58.49.0. Any other width is parsed as text.
    kind_ = item == 4 || item == 16 ? Kind::Packed : Kind::Bytes;
    width_ = item;
    return;
  }
  if (format == "w" && item % 4 == 0) {
    kind_ = Kind::Ucs4;
    width_ = item / 4;
    return;
  }
  if (format == "O" && item == sizeof(PyObject*)) {
    // Objects are read now, with the GIL: text together, then parsed
    // without it, anything else one by one.
    values_.resize(size_);
    Texts texts;
    std::vector<std::size_t> of_text;
    for (std::size_t i = 0; i < size_; ++i) {
      PyObject* element = nullptr;
      std::memcpy(&element, buffer_->element(i), sizeof element);
      const py::handle e{element};
      if (const auto text = text_of(e)) {
        texts.bytes += *text;
        texts.ends.push_back(texts.bytes.size());
        of_text.push_back(i);
      } else {
        values_[i] = address_arg(e);
      }
    }
    // The number of texts stands for "none bad". The error is raised only after the block below,
    // once the GIL is held again.
    std::size_t bad = texts.size();
    {
      const py::gil_scoped_release unlocked;
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const auto a = net::parse_ip_address(texts[k]);
        if (!a) {
          bad = k;
          break;
        }
        values_[of_text[k]] = *a;
      }
    }
    if (bad != texts.size()) throw_invalid("not an IPv4 or IPv6 address", texts[bad]);
    kind_ = Kind::Values;
    buffer_.reset();
    return;
  }
  throw py::type_error(std::string{kForms} + "; not " + what_of(source, view));
}

// Defaulted here, where `Buffer` is a complete type, since destroying `buffer_` needs its
// destructor.
AddressColumn::AddressColumn(AddressColumn&&) noexcept = default;
AddressColumn& AddressColumn::operator=(AddressColumn&&) noexcept = default;
AddressColumn::~AddressColumn() = default;

// The caller keeps `start + n` within the column and gives `out` room for `n`. On false, `*bad`
// counts from the start of the column, not of this range, and the elements before it have been
// written.
bool AddressColumn::read(std::size_t start, std::size_t n, net::IpAddress* out,
                         std::size_t* bad) const noexcept {
  switch (kind_) {
    case Kind::Values:
      std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(start), n, out);
      return true;
    case Kind::Numbers:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x = 0;
        std::memcpy(&x, buffer_->element(start + i), 4);
        // On a little-endian machine the big-endian bytes 0a 00 00 01 load as 0x0100000a, and the
        // swap gives 0x0a000001.
        if (swapped_) x = std::byteswap(x);
        out[i] = net::detail::address_of<net::Ipv4Address>(x);
      }
      return true;
    case Kind::Packed: {
      const std::ptrdiff_t step = buffer_->byte_step();
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = buffer_->element(start + i);
        if (width_ == 4) {
          net::Ipv4Address a;
          for (std::size_t b = 0; b < 4; ++b) a.bytes[b] = e[static_cast<std::ptrdiff_t>(b) * step];
          out[i] = a;
        } else {
          net::Ipv6Address a;
          for (std::size_t b = 0; b < 16; ++b)
            a.bytes[b] = e[static_cast<std::ptrdiff_t>(b) * step];
          out[i] = a;
        }
      }
      return true;
    }
    case Kind::Bytes:
      for (std::size_t i = 0; i < n; ++i) {
        const auto* e = reinterpret_cast<const char*>(buffer_->element(start + i));
        const auto a = net::parse_ip_address(trimmed(e, width_));
        if (!a) {
          *bad = start + i;
          return false;
        }
        out[i] = *a;
      }
      return true;
    case Kind::Ucs4:
      for (std::size_t i = 0; i < n; ++i) {
        char text[64];
        const auto ascii = ascii_of(buffer_->element(start + i), width_, text, sizeof text);
        // "-" is no address, so text that could not be made ASCII fails in the parser and takes
        // the same path as any other bad text.
        const auto a = net::parse_ip_address(ascii.value_or(std::string_view{"-"}));
        if (!a) {
          *bad = start + i;
          return false;
        }
        out[i] = *a;
      }
      return true;
  }
  return false;
}

// Only for a column of numbers or of packed elements 4 bytes wide: the kind is not checked here,
// and neither form can hold a bad element.
void AddressColumn::read4(std::size_t start, std::size_t n, net::Ipv4Address* out) const noexcept {
  if (kind_ == Kind::Numbers) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t x = 0;
      std::memcpy(&x, buffer_->element(start + i), 4);
      out[i] = net::detail::address_of<net::Ipv4Address>(swapped_ ? std::byteswap(x) : x);
    }
    return;
  }
  const std::ptrdiff_t step = buffer_->byte_step();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = buffer_->element(start + i);
    for (std::size_t b = 0; b < 4; ++b) out[i].bytes[b] = e[static_cast<std::ptrdiff_t>(b) * step];
  }
}

// Takes the index that `read` reported and reads the element again from the view, so it serves the
// two text kinds, whose buffer is still held.
void AddressColumn::throw_bad(std::size_t i) const {
  const std::uint8_t* e = buffer_->element(i);
  if (kind_ == Kind::Ucs4) {
    // The text is rebuilt from its code points, less the padding, so that the message can show
    // characters past ASCII, which `read` gives up on.
    std::size_t n = width_;
    std::uint32_t c = 0;
    while (n > 0 && (std::memcpy(&c, e + 4 * (n - 1), 4), c == 0)) --n;
    const py::str text = py::reinterpret_steal<py::str>(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, e, static_cast<Py_ssize_t>(n)));
    if (!text) throw py::error_already_set();
    throw_invalid("not an IPv4 or IPv6 address", *text_of(text));
  }
  throw_invalid("not an IPv4 or IPv6 address", trimmed(reinterpret_cast<const char*>(e), width_));
}

namespace {

// `dtype` must name elements of the size of `T`, as nothing here compares them. The elements start
// uninitialised, so the caller has to write all `n`.
template <class T>
NewArray<T> new_array(std::size_t n, const char* dtype) {
  const py::module_ numpy = py::module_::import("numpy");
  NewArray<T> out;
  out.array = numpy.attr("empty")(n, py::arg("dtype") = dtype);
  Py_buffer view{};
  if (PyObject_GetBuffer(out.array.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  // numpy's array keeps its elements where they are while it lives.
  out.data = static_cast<T*>(view.buf);
  PyBuffer_Release(&view);
  return out;
}

}  // namespace

NewArray<std::int32_t> new_int32_array(std::size_t n) {
  return new_array<std::int32_t>(n, "int32");
}
NewArray<bool> new_bool_array(std::size_t n) { return new_array<bool>(n, "bool"); }

}  // namespace zephryn::python
