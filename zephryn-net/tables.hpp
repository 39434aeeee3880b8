// The tables that lookup and convert read: "entry value" lines, the CSV
// and TSV layouts that geolocation and AS data are published in, and
// MaxMind DB files. Each is read whole and checked before anything is
// written, then asked for the network and value of addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io.hpp"
#include "zephryn/net/address.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net_tool {

namespace net = zephryn::net;
namespace mmdb = zephryn::net::mmdb;

// An output iterator that hands each prefix given it to `target->put`.
template <class Target>
struct Into {
  using difference_type = std::ptrdiff_t;
  Target* target;
  Into& operator*() { return *this; }
  Into& operator++() { return *this; }
  Into operator++(int) { return *this; }
  template <class P>
  Into& operator=(const P& p) {
    target->put(p);
    return *this;
  }
};

enum class TableFormat : std::uint8_t { Auto, Text, Csv, Tsv, Mmdb };

// "text", "csv", "tsv" or "mmdb".
[[nodiscard]] std::optional<TableFormat> table_format(std::string_view name) noexcept;

struct TableOptions {
  TableFormat format = TableFormat::Auto;
  std::string column;  // CSV and TSV: a header's name, or a number from 1
  std::string field;   // MaxMind DB: a path, "country.iso_code"
};

// The lines that are no entry: an error, or with --skip-invalid counted,
// the first of them named once everything is read.
class Invalid {
 public:
  explicit Invalid(bool skip) : skip_{skip} {}

  void report(const std::string& source, std::size_t line, std::string_view why,
              std::string_view text);

  // Says on standard error how many were skipped, if any.
  void tell() const;

 private:
  bool skip_;
  std::size_t count_ = 0;
  std::string first_;
};

// ---- CSV and TSV lines

// The fields of a CSV line (RFC 4180: "a ""quoted"" field", with commas
// inside), or of a TSV line (tabs, nothing quoted); nothing when a quote
// is left open or a quoted field has text after its closing quote.
[[nodiscard]] std::optional<std::vector<std::string>> split_fields(std::string_view line, bool csv);

// Where a layout keeps its addresses: the first fields of each line.
enum class Layout : std::uint8_t {
  Prefix,         // 192.0.2.0/24,...           (GeoLite2)
  Range,          // 192.0.2.0,192.0.2.255,...  (DB-IP, IP2Location, iptoasn)
  AddressLength,  // 192.0.2.0<TAB>24<TAB>...   (CAIDA pfx2as)
  Address,        // 192.0.2.1,...
  NumberRange,    // "16777216","16777471",...  (IP2Location LITE)
};

// The layout of a line's fields, from its first two; nothing when the
// first field is no address or prefix (a header, or a bad line).
[[nodiscard]] std::optional<Layout> layout_of(std::span<const std::string> fields) noexcept;

// How many fields the layout's addresses take.
[[nodiscard]] constexpr std::size_t address_fields(Layout layout) noexcept {
  switch (layout) {
    case Layout::Prefix:
    case Layout::Address: return 1;
    case Layout::Range:
    case Layout::AddressLength:
    case Layout::NumberRange: return 2;
  }
  return 1;
}

// The entry's text as a list line writes it ("A-B", "A/N", ...), for every
// layout but NumberRange.
[[nodiscard]] std::string entry_text(Layout layout, std::span<const std::string> fields);

// The addresses of a range of two decimal numbers, as IP2Location writes
// them: of an IPv4 table, numbers to 2^32 - 1; of an IPv6 table, to
// 2^128 - 1, and the IPv4-mapped ones (::ffff:0:0/96) as the IPv4
// addresses they stand for. The entry's text ("A-B"), or why there is
// none: a number past the family's last, or no number.
struct NumberRangeText {
  std::string text;
  std::string_view error;  // empty when there is a text
};
[[nodiscard]] NumberRangeText number_range_text(std::string_view first, std::string_view last,
                                                bool ipv6);
// Whether a range's last number is past 2^32 - 1: the first line of an
// IPv6 table of IP2Location's (its first range ends below ::ffff:0:0).
[[nodiscard]] bool past_ipv4(std::string_view number) noexcept;

// ---- Tables a row at a time, as lookup's tables and convert --to mmdb
// read them

// The format of the table at `path`: `given`, or when that is Auto, as
// the file's bytes say (a MaxMind DB file by its metadata marker), else
// as its name ends (.csv, .tsv), else text. A MaxMind DB file that maps is
// left mapped in `mapped`.
[[nodiscard]] TableFormat format_of(const std::string& path, TableFormat given,
                                    std::optional<mmdb::MappedFile>& mapped);
// "text", "CSV", "TSV" or "a MaxMind DB file", for messages.
[[nodiscard]] std::string_view format_name(TableFormat format) noexcept;

// A MaxMind DB file's bytes: mapped, or read whole where it does not map
// (standard input, a pipe).
class MmdbFile {
 public:
  // Throws a Failure that names a file that does not open.
  MmdbFile(const std::string& path, std::optional<mmdb::MappedFile> mapped);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return mapped_ ? mapped_->bytes() : std::span{read_};
  }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // The database, checked whole; a Failure that names the file and the
  // place of what is wrong. The database views the bytes: it must not
  // outlive this.
  [[nodiscard]] mmdb::Database open(mmdb::Index index) const;

 private:
  std::optional<mmdb::MappedFile> mapped_;
  std::vector<std::uint8_t> read_;
  std::string name_;
};

// Calls f(entry, value, line number) for each entry of an "entry value"
// table, in the file's order; a bad line goes to `invalid`.
using TextEntry = std::function<void(const net::ListEntry&, std::string_view, std::size_t)>;
void read_text_entries(Source& source, Invalid& invalid, const TextEntry& f);

// A row of a CSV or TSV table: its entry, and all of its fields.
struct FieldRow {
  const net::ListEntry& entry;
  std::span<const std::string> fields;
  Layout layout;
  std::string_view line;
  std::size_t number;
};
// Calls f(row) for each row of a CSV or TSV table; `header` is the first
// line's fields when they are names, not addresses (set before the first
// row, empty when there is none).
void read_field_rows(Source& source, bool csv, Invalid& invalid, std::vector<std::string>& header,
                     const std::function<void(const FieldRow&)>& f);

// The field (from 0) of a column that --column names: by the header's
// name, or by its number from 1. Throws a Failure when it names none.
[[nodiscard]] std::size_t column_index(const std::string& column,
                                       std::span<const std::string> header,
                                       const std::string& source);

// ---- Tables

// A lookup's answer: the network that holds the address, and its value.
struct Answer {
  net::IpPrefix prefix;
  std::string_view value;  // empty when nothing holds the address
};

// A network and the value that a table gives its addresses: the table
// written out, each network apart from the others.
struct Span {
  net::IpAddress first;
  net::IpAddress last;
  std::uint32_t value;
};

class Table {
 public:
  virtual ~Table() = default;
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Says that about `addresses` lookups will follow, so that a table can
  // build what makes many of them faster.
  virtual void expect(std::size_t addresses) { (void)addresses; }

  // The answer for each of `addresses`, into `answers` (as many).
  virtual void look_up(std::span<const net::IpAddress> addresses, std::span<Answer> answers) = 0;

  // Every address that has a value, in spans apart and in order, IPv4
  // first; neighbours may have one value.
  virtual void spans(std::vector<Span>& out) = 0;

  // The text of a value that spans() gives.
  [[nodiscard]] virtual std::string_view value(std::uint32_t number) const = 0;

  // How many networks, for --times.
  [[nodiscard]] virtual std::size_t size() const = 0;
};

// Reads the table of `path` ("-" for standard input), as `options` say or
// as its bytes say: a MaxMind DB file by its metadata marker, else CSV or
// TSV when its name ends in .csv or .tsv, else "entry value" lines. Throws a Failure that names the
// file, and the line, of the first thing wrong (`invalid` may count bad lines instead).
[[nodiscard]] std::unique_ptr<Table> read_table(const std::string& path,
                                                const TableOptions& options, Invalid& invalid);

}  // namespace zephryn::net_tool
