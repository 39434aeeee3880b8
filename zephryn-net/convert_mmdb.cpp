// convert --to mmdb: tables written as a MaxMind DB file. The first table
// is the file's start (a .mmdb's networks and records as they are, or a
// text, CSV or TSV table's networks with records made of its values), and
// each overlay's networks are merged into it in turn. The file is written
// under a new name beside its own and renamed at the end, so that an error
// anywhere leaves nothing behind.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "io.hpp"
#include "json.hpp"
#include "tables.hpp"
#include "typed.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net_tool {
namespace {

using mmdb::Data;

// "a.b.c" as its keys.
std::vector<std::string> keys_of(std::string_view path) {
  std::vector<std::string> keys;
  for (std::size_t from = 0;;) {
    const std::size_t dot = path.find('.', from);
    keys.emplace_back(path.substr(from, dot - from));
    if (dot == std::string_view::npos) return keys;
    from = dot + 1;
  }
}

// Puts `value` at `keys` of `record`, making the maps on the way (a value
// that is no map on the way is replaced by one).
void put_at(Data& record, std::span<const std::string> keys, Data value) {
  Data* at = &record;
  for (const std::string& key : keys) {
    if (at->type() != mmdb::Type::Map) *at = Data{};
    Data::Map& map = at->as_map();
    const auto found = std::ranges::find(map, key, &Data::Entry::key);
    if (found != map.end()) {
      at = &found->value;
    } else {
      map.push_back({key, Data{}});
      at = &map.back().value;
    }
  }
  *at = std::move(value);
}

// The value at `keys` of `record`, or null.
Data* find_at(Data& record, std::span<const std::string> keys) {
  Data* at = &record;
  for (const std::string& key : keys) {
    if (at->type() != mmdb::Type::Map) return nullptr;
    Data::Map& map = at->as_map();
    const auto found = std::ranges::find(map, key, &Data::Entry::key);
    if (found == map.end()) return nullptr;
    at = &found->value;
  }
  return at;
}

// ---- The records of a table's values

// Where a value was read, for messages: made into text only for one.
struct Place {
  const std::string& source;
  std::size_t line;
  [[nodiscard]] std::string text() const { return source + ":" + std::to_string(line); }
};

struct Typed {
  std::string field;
  std::vector<std::string> keys;
  std::string type;
};

class RecordMaker {
 public:
  RecordMaker(const Options& o, mmdb::Writer& writer) : writer_{writer} {
    for (const auto& [field, type] : o.mmdb.types) types_.push_back({field, keys_of(field), type});
    if (!o.table.field.empty()) field_ = keys_of(o.table.field);
  }

  // The record of a value of one text: JSON when it is an object or an
  // array, else the text; at --field's path when there is one.
  mmdb::Writer::Record of_text(std::string_view value, const Place& where) {
    // Neighbouring lines mostly have one value: the table's lookup spared.
    if (last_text_ && value == last_text_->first) return last_text_->second;
    const auto [at, added] = texts_.try_emplace(std::string{value});
    if (!added) {
      last_text_ = &*at;
      return at->second;
    }
    Data record;
    if (value.front() == '{' || value.front() == '[') {
      auto parsed = parse_json(value);
      if (!parsed) throw Failure{where.text() + ": " + parsed.error()};
      record = std::move(*parsed);
    } else {
      record = Data::text(std::string{value});
    }
    if (!field_.empty()) {
      Data map;
      put_at(map, field_, std::move(record));
      record = std::move(map);
    }
    at->second = keep(std::move(record), where);
    last_text_ = &*at;
    return at->second;
  }

  // The record of a CSV or TSV row: a map of its columns' values, each at
  // its header's name (a name with dots a path of maps), empty ones left
  // out. Nothing when they all are.
  std::optional<mmdb::Writer::Record> of_fields(std::span<const std::string> names,
                                                std::span<const std::string* const> values,
                                                const Place& where) {
    key_.clear();
    for (const std::string* v : values) {
      key_ += std::to_string(v->size());
      key_ += ':';
      key_ += *v;
    }
    const auto found = rows_.find(key_);
    if (found != rows_.end()) return found->second;
    Data record;
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i]->empty()) continue;
      any = true;
      put_at(record, keys_of(names[i]), Data::text(*values[i]));
    }
    std::optional<mmdb::Writer::Record> r;
    if (any) r = keep(std::move(record), where);
    rows_.emplace(key_, r);
    return r;
  }

 private:
  mmdb::Writer::Record keep(Data record, const Place& where) {
    for (const Typed& t : types_) {
      Data* d = find_at(record, t.keys);
      if (d == nullptr) continue;
      auto typed = as_type(*d, t.type);
      if (!typed) throw Failure{where.text() + ": " + t.field + ": " + typed.error()};
      *d = std::move(*typed);
    }
    auto r = writer_.record(record);
    if (!r) throw Failure{where.text() + ": " + std::string{mmdb::message(r.error())}};
    return *r;
  }

  mmdb::Writer& writer_;
  std::vector<Typed> types_;
  std::vector<std::string> field_;
  std::unordered_map<std::string, mmdb::Writer::Record> texts_;
  const std::pair<const std::string, mmdb::Writer::Record>* last_text_ = nullptr;
  std::unordered_map<std::string, std::optional<mmdb::Writer::Record>> rows_;
  std::string key_;
};

void insert_all(mmdb::Writer& writer, mmdb::TableInserts& networks, mmdb::Merge merge,
                const std::string& source) {
  if (const auto failed = networks.insert_into(writer, merge)) {
    throw Failure{source + ":" + std::to_string(failed->place) + ": " +
                  net::to_string(failed->prefix) + ": " +
                  std::string{mmdb::message(failed->error)}};
  }
}

// A text, CSV or TSV table's networks and records.
mmdb::TableInserts read_networks(const Options& o, const std::string& path, TableFormat format,
                                 RecordMaker& records, Invalid& invalid, std::string& name) {
  Source source{path};
  name = source.name();
  mmdb::TableInserts networks;
  const auto where = [&](std::size_t line) { return Place{source.name(), line}; };
  if (format == TableFormat::Text) {
    read_text_entries(source, invalid,
                      [&](const net::ListEntry& entry, std::string_view value, std::size_t line) {
                        networks.add(entry, records.of_text(value, where(line)), line);
                      });
    return networks;
  }
  std::vector<std::string> header;
  std::vector<std::size_t> columns;  // the record's, from 0
  std::vector<std::string> names;    // theirs in the header
  bool chosen = false;
  std::vector<const std::string*> values;
  const std::string empty;
  read_field_rows(source, format == TableFormat::Csv, invalid, header, [&](const FieldRow& row) {
    if (!chosen) {
      chosen = true;
      for (const std::string& c : o.columns) columns.push_back(column_index(c, header, name));
      if (o.columns.empty()) {
        const std::size_t from = address_fields(row.layout);
        const std::size_t to = std::max(header.size(), row.fields.size());
        for (std::size_t i = from; i < to; ++i) columns.push_back(i);
      }
      if (header.empty() && columns.size() != 1) {
        throw Failure{name +
                      ": a record of several columns takes its keys from a header line, and "
                      "the file has none; --column picks one column"};
      }
      for (const std::size_t c : columns) {
        if (header.empty()) break;
        if (c >= header.size()) {
          throw Failure{name + ": column " + std::to_string(c + 1) + " has no name in the header"};
        }
        names.push_back(header[c]);
      }
    }
    values.clear();
    for (const std::size_t c : columns) {
      if (header.empty() && c >= row.fields.size()) {
        invalid.report(name, row.number, "a line without column " + std::to_string(c + 1),
                       row.line);
        return;
      }
      values.push_back(c < row.fields.size() ? &row.fields[c] : &empty);
    }
    std::optional<mmdb::Writer::Record> record;
    if (header.empty()) {
      if (!values[0]->empty()) record = records.of_text(*values[0], where(row.number));
    } else {
      record = records.of_fields(names, values, where(row.number));
    }
    if (record) networks.add(row.entry, *record, row.number);
  });
  return networks;
}

// The networks of a .mmdb overlay merged in: an IPv6 file's IPv4
// networks (below ::/96) go to an IPv4 tree as IPv4.
void merge_database(mmdb::Writer& writer, const mmdb::Database& db, mmdb::Merge merge,
                    const std::string& name) {
  std::unordered_map<std::uint32_t, mmdb::Writer::Record> records;  // by offset
  const bool ipv4_tree = writer.options().ip_version == 4;
  db.for_each_network([&](const net::IpPrefix& prefix, const mmdb::Value& value) {
    auto [at, added] = records.try_emplace(value.offset());
    if (added) {
      auto r = writer.record(Data::from(value));
      if (!r) throw Failure{name + ": " + std::string{mmdb::message(r.error())}};
      at->second = *r;
    }
    net::IpPrefix p = prefix;
    if (const auto* v6 = std::get_if<net::Ipv6Prefix>(&prefix); v6 && ipv4_tree) {
      const auto& b = v6->address().bytes;
      if (v6->length() >= 96 &&
          std::all_of(b.begin(), b.begin() + 12, [](auto x) { return x == 0; })) {
        p = *net::make_prefix(net::Ipv4Address{{b[12], b[13], b[14], b[15]}}, v6->length() - 96);
      }
    }
    const auto done = writer.insert(p, at->second, merge);
    if (!done) {
      throw Failure{name + ": " + net::to_string(prefix) + ": " +
                    std::string{mmdb::message(done.error())}};
    }
  });
}

}  // namespace

int convert_to_mmdb(const Options& o) {
  Invalid invalid{o.skip_invalid};
  mmdb::WriterOptions options;
  options.record_size = o.mmdb.record_size;
  options.ipv4_aliases = o.mmdb.aliases;
  options.reserved = o.mmdb.reserved;

  // The first table: a .mmdb is the writer's start, its metadata the
  // defaults of the file's.
  std::optional<mmdb::MappedFile> mapped;
  const std::string& first = o.operands.front();
  const TableFormat first_format = format_of(first, o.table.format, mapped);
  std::optional<mmdb::Writer> writer;
  if (first_format == TableFormat::Mmdb) {
    const MmdbFile file{first, std::move(mapped)};
    const mmdb::Database db = file.open(mmdb::Index::Tree);
    const mmdb::Metadata& m = db.metadata();
    options.ip_version = o.mmdb.ip_version != 0 ? o.mmdb.ip_version : m.ip_version;
    // An IPv6 file keeps its aliases or its lack of them, so that what is
    // not overlaid answers as it did.
    options.ipv4_aliases = o.mmdb.aliases && (m.ip_version == 4 || db.has_ipv4_aliases());
    options.database_type = m.database_type;
    options.languages.assign(m.languages.begin(), m.languages.end());
    for (const auto& [language, text] : m.description) {
      options.description.emplace_back(language, text);
    }
    if (!o.mmdb.database_type.empty()) options.database_type = o.mmdb.database_type;
    if (!o.mmdb.description.empty()) options.description = {{"en", o.mmdb.description}};
    auto w = mmdb::Writer::from(db, options);
    if (!w) {
      switch (w.error()) {
        case mmdb::WriteError::WrongFamily:
          throw Failure{file.name() + ": an IPv6 file, which an IPv4 tree cannot hold"};
        case mmdb::WriteError::InAlias:
        case mmdb::WriteError::Reversed:
        case mmdb::WriteError::MixedFamilies:
        case mmdb::WriteError::TooLarge:
        case mmdb::WriteError::ValueTooLarge: break;
      }
      throw Failure{file.name() + ": " + std::string{mmdb::message(w.error())}};
    }
    writer.emplace(std::move(*w));
  } else {
    options.ip_version = o.mmdb.ip_version != 0 ? o.mmdb.ip_version : 6;
    options.database_type = o.mmdb.database_type.empty() ? "zephryn-net" : o.mmdb.database_type;
    if (!o.mmdb.description.empty()) options.description = {{"en", o.mmdb.description}};
    writer.emplace(options);
  }

  RecordMaker records{o, *writer};
  for (std::size_t i = 0; i < o.operands.size(); ++i) {
    const std::string& path = o.operands[i];
    const mmdb::Merge merge = i == 0 ? mmdb::Merge::Replace : o.mmdb.merge;
    std::optional<mmdb::MappedFile> m;
    const TableFormat format = i == 0 ? first_format : format_of(path, o.table.format, m);
    if (format == TableFormat::Mmdb) {
      if (i == 0) continue;  // the writer's start
      const MmdbFile file{path, std::move(m)};
      merge_database(*writer, file.open(mmdb::Index::Tree), merge, file.name());
      continue;
    }
    std::string name;
    mmdb::TableInserts networks = read_networks(o, path, format, records, invalid, name);
    insert_all(*writer, networks, merge, name);
  }
  invalid.tell();

  // The file a piece at a time, never whole beside the tree.
  OutputFile out{o.mmdb.path};
  const auto written =
      writer->write([&](std::span<const std::uint8_t> piece) { out.write(piece); });
  if (!written) throw Failure{o.mmdb.path + ": " + std::string{mmdb::message(written.error())}};
  out.commit();
  return 0;
}

}  // namespace zephryn::net_tool
