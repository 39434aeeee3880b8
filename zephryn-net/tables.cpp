/*
 * Turns a table of networks with values, kept as text lines, CSV, TSV or a MaxMind DB file, into
 * an object that answers address lookups and lists the spans of addresses its values cover.
 * read_table settles the format first, then either builds MmdbTable over the database's bytes or
 * sends the rows through a row reader into Entries, whose contents PrefixTable takes over. Both
 * kinds of table number their value texts, and the spans carry those numbers, which value() turns
 * back into text. A row that cannot be read goes to Invalid, which either throws or counts it and
 * lets the reading go on.
 */
#include "tables.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "json.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net_tool {

std::optional<TableFormat> table_format(std::string_view name) noexcept {
  // Names match exactly and in lower case, so "CSV" gives nothing, and neither does "auto":
  // automatic choice is not a name a caller can pass here.
  if (name == "text") return TableFormat::Text;
  if (name == "csv") return TableFormat::Csv;
  if (name == "tsv") return TableFormat::Tsv;
  if (name == "mmdb") return TableFormat::Mmdb;
  return std::nullopt;
}

// Without skip_ the first bad line ends the reading with a Failure. With it the lines are counted
// and only the first message is kept, so memory does not grow with the number of bad lines.
void Invalid::report(const std::string& source, std::size_t line, std::string_view why,
                     std::string_view text) {
  std::string message =
      source + ":" + std::to_string(line) + ": " + std::string{why} + ": " + net::quoted(text);
  if (!skip_) throw Failure{std::move(message)};
  if (count_++ == 0) first_ = std::move(message);
}

void Invalid::tell() const {
  // The count is complete only after the last input is read, so callers tell once all reading is
  // done. The notice goes to standard error, which keeps it out of a result written to standard
  // output.
  if (count_ == 0) return;
  (void)std::fprintf(stderr, "zephryn-net: skipped %zu invalid line%s; the first: %s\n", count_,
                     count_ == 1 ? "" : "s", first_.c_str());
}

// ---- Fields

// field   := quoted | plain
// quoted  := '"' ( any but '"' | '""' )* '"'
// plain   := any but the separator
std::optional<std::vector<std::string>> split_fields(std::string_view line, bool csv) {
  // Quotes have a meaning in CSV only; in TSV a '"' is an ordinary character. For example, the CSV
  // line a,"b""c", gives three fields: a, then b"c, then an empty one. An empty line gives one
  // empty field, so a returned list has at least one field.
  const char separator = csv ? ',' : '\t';
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (true) {
    std::string field;
    if (csv && at < line.size() && line[at] == '"') {
      ++at;
      while (true) {
        const std::size_t quote = line.find('"', at);
        if (quote == std::string_view::npos) return std::nullopt;  // never closed
        // Appended piece by piece, because a doubled quote ends one piece, adds a single '"' and
        // starts the next.
        field.append(line.substr(at, quote - at));
        at = quote + 1;
        if (at < line.size() && line[at] == '"') {
          field += '"';
          ++at;
          continue;
        }
        break;
      }
      if (at < line.size() && line[at] != separator) return std::nullopt;  // "a"b
    } else {
      // With no separator left, find returns npos, which min turns into the end of the line.
      const std::size_t end = std::min(line.find(separator, at), line.size());
      field.assign(line.substr(at, end - at));
      at = end;
    }
    fields.push_back(std::move(field));
    // A field that reaches the end of the line is the last. Otherwise `at` stands on a separator,
    // and one that is the line's last character still opens an empty field, which the test below
    // adds.
    if (at >= line.size()) return fields;
    ++at;  // the separator
    if (at == line.size()) {
      fields.emplace_back();  // a line that ends in a separator: an empty last field
      return fields;
    }
  }
}

namespace {

bool is_address(std::string_view text) noexcept { return net::parse_ip_address(text).has_value(); }

bool is_length(std::string_view text) noexcept {
  // Checks the form only: 999 passes here. Whether the length suits the address is left to the
  // parsing of the joined entry.
  return !text.empty() && text.size() <= 3 &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_number(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number up to 2^128 - 1; nothing past it.
std::optional<unsigned __int128> number_of(std::string_view text) noexcept {
  unsigned __int128 n = 0;
  constexpr unsigned __int128 kMost = ~static_cast<unsigned __int128>(0);
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently: n * 10 + digit
    // fits exactly when n is at most (kMost - digit) / 10, rounded down. The text must be digits
    // already, as `c - '0'` is not checked here.
    if (n > (kMost - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

bool past_ipv4(std::string_view number) noexcept {
  const auto n = number_of(number);
  // A number too large for 128 bits has no value here and counts as past IPv4 too;
  // number_range_text then reports it with its own message.
  return !n || *n > 0xffffffffU;
}

NumberRangeText number_range_text(std::string_view first, std::string_view last, bool ipv6) {
  if (!is_number(first) || !is_number(last)) {
    return {{}, "a range of IP2Location's is two decimal numbers"};
  }
  const auto a = number_of(first);
  const auto b = number_of(last);
  if (!a || !b) return {{}, "a number past 2^128 - 1, the last IPv6 address"};
  if (!ipv6) {
    if (*a > 0xffffffffU || *b > 0xffffffffU) {
      return {{}, "a number past 2^32 - 1, the last IPv4 address, in a table of IPv4"};
    }
    const auto v4 = [](unsigned __int128 n) {
      return net::to_string(
          net::detail::address_of<net::Ipv4Address>(static_cast<std::uint32_t>(n)));
    };
    return {v4(*a) + "-" + v4(*b), {}};
  }
  // IPv4-mapped: ::ffff:0:0 to ::ffff:255.255.255.255.
  constexpr unsigned __int128 kMapped = static_cast<unsigned __int128>(0xffff) << 32;
  // The upper 96 bits must be exactly 0xffff. So 281470698520576, which is kMapped + 16777216, is
  // mapped and is written as 1.0.0.0.
  const auto mapped = [&](unsigned __int128 n) { return n >> 32 == 0xffff; };
  const auto v6 = [&](unsigned __int128 n) {
    // Both ends have to be mapped before either is written as IPv4; testing them one by one could
    // give a range with ends of two families.
    if (mapped(*a) && mapped(*b)) {
      return net::to_string(
          net::detail::address_of<net::Ipv4Address>(static_cast<std::uint32_t>(n - kMapped)));
    }
    return net::to_string(net::detail::address_of<net::Ipv6Address>(
        net::detail::Uint128{static_cast<std::uint64_t>(n >> 64), static_cast<std::uint64_t>(n)}));
  };
  return {v6(*a) + "-" + v6(*b), {}};
}

// Judges a row by its first two fields, the most definite forms first. A "/" in the first field
// settles it: the field is a prefix or the row has no layout. After an address, the second field
// is tried as an address, then as a length of one to three digits, and if it is neither, the first
// field stands alone.
std::optional<Layout> layout_of(std::span<const std::string> fields) noexcept {
  if (fields.empty()) return std::nullopt;
  const std::string_view first = fields[0];
  if (first.find('/') != std::string_view::npos) {
    return net::parse_ip_prefix(first) ? std::optional{Layout::Prefix} : std::nullopt;
  }
  if (fields.size() >= 2 && is_number(first) && is_number(fields[1])) return Layout::NumberRange;
  if (!is_address(first)) return std::nullopt;
  if (fields.size() >= 2 && is_address(fields[1])) return Layout::Range;
  if (fields.size() >= 2 && is_length(fields[1])) return Layout::AddressLength;
  return Layout::Address;
}

// The fields must be at least as many as the layout needs, since they are indexed unchecked;
// read_field_rows tests that first. It also turns number ranges into addresses by
// number_range_text instead of coming here with them.
std::string entry_text(Layout layout, std::span<const std::string> fields) {
  switch (layout) {
    case Layout::Prefix:
    case Layout::Address: return fields[0];
    case Layout::Range:
    case Layout::NumberRange: return fields[0] + "-" + fields[1];
    case Layout::AddressLength: return fields[0] + "/" + fields[1];
  }
  return fields[0];
}

namespace {

// "ENTRY VALUE": the entry up to the first blank (a range may have blanks
// around its "-"), the value the rest of the line.
std::pair<std::string_view, std::string_view> split_table_line(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto skip_blanks = [&](std::size_t i) {
    while (i < text.size() && blank(text[i])) ++i;
    return i;
  };
  const auto word_end = [&](std::size_t i) {
    while (i < text.size() && !blank(text[i])) ++i;
    return i;
  };
  std::size_t end = word_end(0);
  const std::size_t next = skip_blanks(end);
  // The test of `end` keeps the index in bounds when the text starts with a blank and the first
  // word is empty.
  if (end != 0 && text[end - 1] == '-') {
    end = word_end(next);  // FIRST- LAST
  } else if (next < text.size() && text[next] == '-') {
    end = word_end(skip_blanks(next + 1));  // FIRST - LAST, FIRST -LAST
  }
  return {text.substr(0, end), text.substr(skip_blanks(end))};
}

}  // namespace

// ---- Tables a row at a time

void read_text_entries(Source& source, Invalid& invalid, const TextEntry& f) {
  for_each_line(source, [&](std::string_view line, std::size_t number) {
    const std::string_view text = net::strip_list_line(line);
    // A line that strips to nothing is passed over without a report.
    if (text.empty()) return;
    const auto [entry_text, value] = split_table_line(text);
    const net::ParsedLine entry = net::parse_list_line(entry_text);
    if (!entry.entry) {
      // The parser may give neither an entry nor an error; such text is reported as not being an
      // entry.
      invalid.report(source.name(), number,
                     net::message(entry.error.value_or(net::EntryError::NotAnEntry)), entry_text);
      return;
    }
    if (value.empty()) {
      invalid.report(source.name(), number, "an entry without a value", text);
      return;
    }
    // The value is a view into the current line, so a callback that keeps it must copy it, as
    // Entries::add does.
    f(*entry.entry, value, number);
  });
}

// The layout and the header from the first line; an IP2Location table is
// of IPv6 when its first range ends past 2^32 - 1.
void read_field_rows(Source& source, bool csv, Invalid& invalid, std::vector<std::string>& header,
                     const std::function<void(const FieldRow&)>& f) {
  // Fixed by the first row that has a layout and then used for the rest of the file, so a later
  // row of another form is read by this layout and not by its own.
  std::optional<Layout> layout;
  bool first = true;
  std::optional<bool> numbers_ipv6;
  for_each_line(source, [&](std::string_view line, std::size_t number) {
    // Lines may end in CR LF; a carriage return left in place would become part of the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const auto fields = split_fields(line, csv);
    if (!fields) {
      invalid.report(source.name(), number, "a quoted field that does not end", line);
      return;
    }
    const std::optional<Layout> this_layout = layout_of(*fields);
    // Only the first line that splits into fields may be a header. A later line met before any
    // layout is known is reported as invalid instead.
    if (first) {
      first = false;
      if (!this_layout) {
        header = *fields;  // names, not addresses
        return;
      }
    }
    if (!layout) layout = this_layout;
    if (!layout) {
      invalid.report(source.name(), number, net::message(net::EntryError::NotAnEntry),
                     (*fields)[0]);
      return;
    }
    // Later rows may be shorter than the one that fixed the layout, and the code below indexes the
    // address fields without checking.
    if (fields->size() < address_fields(*layout)) {
      invalid.report(source.name(), number, "a line without its addresses", line);
      return;
    }
    std::string text;
    if (*layout == Layout::NumberRange) {
      // The row that fixes the layout also gets here first, so its second field is known to be
      // digits. The family then holds for the whole table: after a first range that ends at
      // 16777215, a later number past 2^32 - 1 is reported and does not switch the table to IPv6.
      if (!numbers_ipv6) numbers_ipv6 = past_ipv4((*fields)[1]);
      NumberRangeText range = number_range_text((*fields)[0], (*fields)[1], *numbers_ipv6);
      if (!range.error.empty()) {
        invalid.report(source.name(), number, range.error, (*fields)[0] + "-" + (*fields)[1]);
        return;
      }
      text = std::move(range.text);
    } else {
      text = entry_text(*layout, *fields);
    }
    const net::ParsedLine entry = net::parse_list_line(text);
    if (!entry.entry) {
      invalid.report(source.name(), number,
                     net::message(entry.error.value_or(net::EntryError::NotAnEntry)), text);
      return;
    }
    f(FieldRow{*entry.entry, *fields, *layout, line, number});
  });
}

std::size_t column_index(const std::string& column, std::span<const std::string> header,
                         const std::string& source) {
  // A column of digits only is a position, so a header name made of digits cannot be chosen by
  // name. `column` must not be empty, as it would pass this test; read_field_lines calls here only
  // when one was given.
  if (std::ranges::all_of(column, [](char c) { return c >= '0' && c <= '9'; })) {
    // At most six digits keep stoul within its range. "3" gives index 2; zero would wrap around in
    // the subtraction below.
    if (column.size() > 6 || std::stoul(column) == 0) {
      throw Failure{"--column " + column + ": columns are counted from 1"};
    }
    return std::stoul(column) - 1;
  }
  if (header.empty()) {
    throw Failure{source + ": --column " + column +
                  " names a column, and the file has no header line"};
  }
  // When two columns share a name, the first is taken. An index given by number is not compared
  // with the header, so the caller checks it against each row.
  const auto at = std::ranges::find(header, column);
  if (at == header.end()) {
    throw Failure{source + ": no column " + net::quoted(column) + " in the header"};
  }
  return static_cast<std::size_t>(at - header.begin());
}

namespace {

// ---- Tables of prefixes: "entry value" lines, CSV and TSV

// A table's values, each text kept once, and its prefixes numbering them.
struct Entries {
  std::vector<std::pair<net::IpPrefix, std::uint32_t>> pairs;
  std::vector<std::string> values;
  // From a text to its index in `values`. Only add() needs it, so read_table empties it once the
  // rows are read.
  std::unordered_map<std::string, std::uint32_t> numbers;

  void add(const net::ListEntry& entry, std::string_view value) {
    const auto [at, added] =
        numbers.try_emplace(std::string{value}, static_cast<std::uint32_t>(values.size()));
    if (added) values.emplace_back(value);
    Numbered numbered{pairs, at->second};
    std::visit(
        [&](const auto& span) {
          (void)net::summarize_range(span.first, span.last, Into<Numbered>{&numbered});
        },
        entry);
  }

  // Receives the prefixes that summarize_range makes and tags them with the entry's number. It
  // holds a reference to `pairs` and lives only as long as one call of add().
  struct Numbered {
    std::vector<std::pair<net::IpPrefix, std::uint32_t>>& pairs;
    std::uint32_t value;
    template <class P>
    void put(const P& p) {
      pairs.emplace_back(p, value);
    }
  };
};

void read_text_lines(Source& source, Entries& entries, Invalid& invalid) {
  read_text_entries(source, invalid,
                    [&](const net::ListEntry& entry, std::string_view value, std::size_t) {
                      entries.add(entry, value);
                    });
}

// CSV and TSV: the value from the column that --column names (by default
// the first after the addresses). A line whose value is empty gives its
// networks no value.
void read_field_lines(Source& source, bool csv, const std::string& column, Entries& entries,
                      Invalid& invalid) {
  std::optional<std::size_t> value_column;  // from 0
  std::vector<std::string> header;
  read_field_rows(source, csv, invalid, header, [&](const FieldRow& row) {
    // Worked out at the first good row, because the header and the layout are not known before it.
    // An unusable column throws from here even when invalid lines are skipped.
    if (!value_column) {
      value_column =
          column.empty() ? address_fields(row.layout) : column_index(column, header, source.name());
    }
    if (*value_column >= row.fields.size()) {
      invalid.report(source.name(), row.number,
                     "a line without column " + std::to_string(*value_column + 1), row.line);
      return;
    }
    const std::string& value = row.fields[*value_column];
    if (!value.empty()) entries.add(row.entry, value);
  });
}

// A prefix table, asked only match(): each answer's network is written.
class PrefixTable final : public Table {
 public:
  explicit PrefixTable(Entries&& entries)
      : table_{entries.pairs, net::PrefixMapIndex::Matches}, values_{std::move(entries.values)} {}

  void look_up(std::span<const net::IpAddress> addresses, std::span<Answer> answers) override {
    // found_ is a buffer kept between calls, so two calls on one table must not overlap. `answers`
    // needs room for as many entries as there are addresses.
    found_.resize(addresses.size());
    table_.match(addresses, found_);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const net::IpPrefix* p = found_[i];
      if (p == nullptr) {
        answers[i] = {};
        continue;
      }
      answers[i] = {*p, values_[number_of(*p)]};
    }
  }

  // Nested prefixes cut into the spans that each is the longest match of:
  // a stack of the prefixes around the current address, in the table's
  // prefix order (a network's prefixes come after it).
  void spans(std::vector<Span>& out) override {
    std::vector<std::pair<net::IpAddress, std::uint32_t>> open;  // last address, value
    std::optional<net::IpAddress> cursor;                        // the first not yet given
    bool v4 = true;
    const auto close_to = [&](const std::optional<net::IpAddress>& until) {
      // Gives what the open prefixes hold before `until` (all of it when
      // there is none), innermost first.
      while (!open.empty()) {
        const auto [last, value] = open.back();
        // `until` falls inside the innermost open prefix, which therefore stays open and gives
        // only its part before `until`. The strict comparison means that nothing is given when
        // both start at the same address, and that `until` has a previous address.
        if (until && *until <= last) {
          if (cursor && *cursor < *until) {
            out.push_back({*cursor, *net::previous_address(*until), value});
          }
          return;
        }
        if (cursor && *cursor <= last) out.push_back({*cursor, last, value});
        // Empty after the last address there is, so an outer prefix that ends at the same address
        // gives nothing more.
        cursor = net::next_address(last);
        open.pop_back();
      }
    };
    for (const auto& [prefix, value] : table_) {
      const bool is_v4 = std::holds_alternative<net::Ipv4Prefix>(prefix);
      // The prefixes still open in one family are closed before the other begins, so no span has
      // ends in both.
      if (is_v4 != v4) {
        close_to(std::nullopt);
        v4 = is_v4;
      }
      const net::IpAddress first = net::first_address(prefix);
      // Called before the new prefix is pushed: it closes the prefixes that end before `first` and
      // gives the enclosing one its part up to there. Only then may the cursor move to `first`.
      close_to(first);
      cursor = first;
      open.emplace_back(net::last_address(prefix), value);
    }
    close_to(std::nullopt);
  }

  [[nodiscard]] std::string_view value(std::uint32_t number) const override {
    return values_[number];
  }
  [[nodiscard]] std::size_t size() const override { return table_.size(); }

 private:
  // Finds the index by pointer distance, so `p` must be the element inside the table's own
  // prefixes, as match() gives it, and never a copy.
  [[nodiscard]] std::uint32_t number_of(const net::IpPrefix& p) const {
    return table_.values()[static_cast<std::size_t>(&p - table_.prefixes().data())];
  }

  net::IpPrefixMap<std::uint32_t> table_;
  std::vector<std::string> values_;
  std::vector<const net::IpPrefix*> found_;
};

// ---- MaxMind DB files

class MmdbTable final : public Table {
 public:
  // Starts with the tree index, which suits few lookups; expect() changes to the tables when many
  // are announced.
  MmdbTable(MmdbFile file, std::string field)
      : file_{std::move(file)}, db_{file_.open(mmdb::Index::Tree)}, field_{std::move(field)} {}

  // Past this many lookups the prefix tables pay for their building.
  static constexpr std::size_t kTablesFrom = std::size_t{1} << 16;

  // Meant to come before the lookups it announces. The numbers already given stay good, because
  // the same bytes are opened again and a record keeps its offset.
  void expect(std::size_t addresses) override {
    if (addresses < kTablesFrom) return;
    // Opened again, the file's checks and all: they take a tenth of the
    // tables' time.
    db_ = file_.open(mmdb::Index::Table);
  }

  void look_up(std::span<const net::IpAddress> addresses, std::span<Answer> answers) override {
    matches_.resize(addresses.size());
    db_.lookup(addresses, matches_);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto& m = matches_[i];
      if (!m) {
        answers[i] = {};
        continue;
      }
      const std::uint32_t number = number_of(m->record);
      const int length = m->prefix_length;
      // A record without the wanted field still gives an answer here, with the text "-", whereas
      // spans() leaves its network out.
      answers[i].value = values_[number];
      answers[i].prefix = std::visit(
          [length](const auto& a) {
            using P = net::Prefix<std::remove_cvref_t<decltype(a)>>;
            return net::IpPrefix{net::masked(net::make_prefix(a, length).value_or(P{}))};
          },
          addresses[i]);
    }
  }

  // The file's networks; those below ::/96 of an IPv6 file are IPv4's,
  // and a network around all of ::/96 holds every IPv4 address too. A
  // record without --field's field gives its network no value.
  void spans(std::vector<Span>& out) override {
    // Held back until the walk ends, so that the IPv4 spans, found among the IPv6 networks, come
    // first in `out`.
    std::vector<Span> v6;
    const bool ipv6 = db_.metadata().ip_version == 6;
    db_.for_each_network([&](const net::IpPrefix& prefix, const mmdb::Value& record) {
      const std::uint32_t number = number_of(record);
      // Compared after number_of, which may have set missing_ for this very record.
      if (number == missing_) return;
      if (!ipv6) {
        out.push_back({net::first_address(prefix), net::last_address(prefix), number});
        return;
      }
      const auto& p = std::get<net::Ipv6Prefix>(prefix);
      const auto& b = p.address().bytes;
      const bool under_96 = std::all_of(b.begin(), b.begin() + 12, [](auto x) { return x == 0; });
      if (p.length() >= 96 && under_96) {
        const net::Ipv4Address first{{b[12], b[13], b[14], b[15]}};
        const auto four = *net::make_prefix(first, p.length() - 96);
        out.push_back({net::IpAddress{first}, net::IpAddress{net::last_address(four)}, number});
        return;
      }
      // A network such as ::/64 gives two spans, the whole of IPv4 here and its own IPv6 span
      // below.
      if (p.length() < 96 && under_96) {
        out.push_back({net::IpAddress{net::Ipv4Address{}},
                       net::IpAddress{net::Ipv4Address{{255, 255, 255, 255}}}, number});
      }
      v6.push_back({net::first_address(prefix), net::last_address(prefix), number});
    });
    out.insert(out.end(), v6.begin(), v6.end());
  }

  [[nodiscard]] std::string_view value(std::uint32_t number) const override {
    return values_[number];
  }
  [[nodiscard]] std::size_t size() const override { return db_.metadata().node_count; }

 private:
  // The number of a record's text, each record written once: the records
  // of a file are shared by many networks.
  std::uint32_t number_of(const mmdb::Value& record) {
    // The 0 only holds the place; both paths below store the real number before they return.
    const auto [at, added] = by_offset_.try_emplace(record.offset(), 0);
    if (!added) return at->second;
    std::string text;
    if (field_.empty()) {
      append_json(text, record);
    } else if (auto f = field_text(record, field_)) {
      text = std::move(*f);
    } else {
      // "-" is added to values_ but not to by_text_, so a field whose text really is "-" gets
      // another number and is not taken for a missing one by spans().
      if (missing_ == kNone) {
        missing_ = static_cast<std::uint32_t>(values_.size());
        values_.emplace_back("-");
      }
      return at->second = missing_;
    }
    // Records at different offsets may give the same text, above all when one field is chosen;
    // they then share a number.
    const auto [t, new_text] =
        by_text_.try_emplace(std::move(text), static_cast<std::uint32_t>(values_.size()));
    if (new_text) values_.emplace_back(t->first);
    return at->second = t->second;
  }

  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Must stay declared before db_, since members are initialized in this order and the constructor
  // opens db_ from file_.
  MmdbFile file_;
  mmdb::Database db_;
  std::string field_;
  std::unordered_map<std::uint32_t, std::uint32_t> by_offset_;
  // The texts, each once; the answers of a block of lookups point into
  // them while later ones of the block add texts, so they are the map's
  // keys, which do not move.
  std::unordered_map<std::string, std::uint32_t> by_text_;
  std::vector<std::string_view> values_;
  std::uint32_t missing_ = kNone;
  std::vector<std::optional<mmdb::Match>> matches_;
};

}  // namespace

MmdbFile::MmdbFile(const std::string& path, std::optional<mmdb::MappedFile> mapped)
    : mapped_{std::move(mapped)}, name_{path} {
  // A mapping made by format_of is used as it is; otherwise one is tried here, and a failure is no
  // error yet, because the file can still be read below.
  if (!mapped_ && path != "-") {
    if (auto m = mmdb::MappedFile::open(path)) mapped_.emplace(std::move(*m));
  }
  if (mapped_) return;
  // Standard input, a pipe, or a file that does not map: read whole.
  Source source{path};  // names the file that does not open
  name_ = source.name();
  std::vector<char> buffer(std::size_t{1} << 16);
  while (const std::size_t n = source.read(buffer.data(), buffer.size())) {
    read_.insert(read_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

mmdb::Database MmdbFile::open(mmdb::Index index) const {
  // May be called again for another index, as MmdbTable::expect does. A database that does not
  // open becomes a Failure with the file's name in front.
  auto db = mmdb::Database::open(bytes(), index);
  if (!db) throw Failure{name_ + ": " + mmdb::message(db.error())};
  return std::move(*db);
}

TableFormat format_of(const std::string& path, TableFormat given,
                      std::optional<mmdb::MappedFile>& mapped) {
  // A file that maps is known by its bytes; standard input and pipes are
  // text unless --format says otherwise.
  if (path != "-" && (given == TableFormat::Auto || given == TableFormat::Mmdb)) {
    if (auto m = mmdb::MappedFile::open(path)) mapped.emplace(std::move(*m));
  }
  if (given != TableFormat::Auto) return given;
  // By the bytes, whatever the name; else by the name's ending.
  const auto ends_in = [&](std::string_view suffix) {
    // Keeps the subtraction below from wrapping for a path shorter than the suffix. Only the
    // path's characters are lowered, so the suffix must be given in lower case.
    if (path.size() < suffix.size()) return false;
    return std::ranges::equal(
        std::string_view{path}.substr(path.size() - suffix.size()), suffix,
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (mapped && mmdb::has_metadata_marker(mapped->bytes())) return TableFormat::Mmdb;
  mapped.reset();
  if (ends_in(".csv")) return TableFormat::Csv;
  if (ends_in(".tsv")) return TableFormat::Tsv;
  return TableFormat::Text;
}

std::string_view format_name(TableFormat format) noexcept {
  switch (format) {
    case TableFormat::Auto:
    case TableFormat::Text: return "text";
    case TableFormat::Csv: return "CSV";
    case TableFormat::Tsv: return "TSV";
    case TableFormat::Mmdb: return "a MaxMind DB file";
  }
  return "text";
}

std::unique_ptr<Table> read_table(const std::string& path, const TableOptions& options,
                                  Invalid& invalid) {
  std::optional<mmdb::MappedFile> mapped;
  const TableFormat format = format_of(path, options.format, mapped);
  const bool names_mmdb = format == TableFormat::Mmdb;
  // Options that do not fit the format are refused before any row is read. The message names the
  // format because it may have been chosen by the file's bytes or name and not by the user.
  if (!names_mmdb && !options.field.empty()) {
    throw Failure{path + ": --field is for MaxMind DB files, and this is read as " +
                  std::string{format_name(format)}};
  }
  if (format != TableFormat::Csv && format != TableFormat::Tsv && !options.column.empty()) {
    throw Failure{path + ": --column is for CSV and TSV files"};
  }
  if (names_mmdb) {
    return std::make_unique<MmdbTable>(MmdbFile{path, std::move(mapped)}, options.field);
  }
  mapped.reset();
  Source source{path};
  Entries entries;
  switch (format) {
    case TableFormat::Csv: read_field_lines(source, true, options.column, entries, invalid); break;
    case TableFormat::Tsv: read_field_lines(source, false, options.column, entries, invalid); break;
    // format_of never returns Auto and a database has already returned above, so only Text gets
    // here; the other two complete the switch.
    case TableFormat::Auto:
    case TableFormat::Text:
    case TableFormat::Mmdb: read_text_lines(source, entries, invalid); break;
  }
  // Frees the map's copies of the texts before the prefix table is built, when memory is needed
  // for that.
  entries.numbers = {};
  return std::make_unique<PrefixTable>(std::move(entries));
}

}  // namespace zephryn::net_tool
