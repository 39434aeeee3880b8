// metadata: a MaxMind DB file's metadata as one line of JSON, the fields
// the format defines in the order of their names, once the whole file has
// passed the reader's checks.
#include <string>

#include "commands.hpp"
#include "io.hpp"
#include "json.hpp"
#include "tables.hpp"
#include "zephryn/net/mmdb.hpp"

namespace zephryn::net_tool {

int metadata(const Options& o) {
  const MmdbFile file{o.operands.front(), std::nullopt};
  const mmdb::Database db = file.open(mmdb::Index::Tree);
  const mmdb::Metadata& m = db.metadata();
  std::string out = "{\"binary_format_major_version\":";
  out += std::to_string(m.binary_format_major_version);
  out += ",\"binary_format_minor_version\":";
  out += std::to_string(m.binary_format_minor_version);
  out += ",\"build_epoch\":";
  out += std::to_string(m.build_epoch);
  out += ",\"database_type\":";
  append_json_text(out, m.database_type);
  out += ",\"description\":{";
  for (std::size_t i = 0; i < m.description.size(); ++i) {
    if (i != 0) out += ',';
    append_json_text(out, m.description[i].first);
    out += ':';
    append_json_text(out, m.description[i].second);
  }
  out += "},\"ip_version\":";
  out += std::to_string(m.ip_version);
  out += ",\"languages\":[";
  for (std::size_t i = 0; i < m.languages.size(); ++i) {
    if (i != 0) out += ',';
    append_json_text(out, m.languages[i]);
  }
  out += "],\"node_count\":";
  out += std::to_string(m.node_count);
  out += ",\"record_size\":";
  out += std::to_string(m.record_size);
  out += "}\n";
  Sink sink;
  sink.write(out);
  sink.finish();
  return 0;
}

}  // namespace zephryn::net_tool
