// The commands of zephryn-net, a file each (or a family each): what the
// command line said, as tool.cpp reads it, and the commands it runs.
// Each returns the exit status (0 when something was selected or written,
// 1 when nothing was) or throws a Failure (status 2).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tables.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/mmdb_writer.hpp"

namespace zephryn::net_tool {

inline constexpr std::uint64_t kDefaultLimit = 65536;

// What convert --to mmdb writes beside its tables' networks.
struct MmdbOutput {
  std::string path;  // -o: the file, or "-" for standard output
  net::mmdb::Merge merge = net::mmdb::Merge::Replace;
  // --type FIELD=TYPE: the type of a record's field read from text.
  std::vector<std::pair<std::string, std::string>> types;
  std::string database_type;  // empty: the first table's, or "zephryn-net"
  std::string description;    // empty: the first table's
  int record_size = 0;        // 0: the smallest that holds the file
  int ip_version = 0;         // 0: the first table's if it is a .mmdb, else 6
  bool aliases = true;
  bool reserved = true;
};

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool ranges = false;
  bool addresses = false;
  std::uint64_t limit = kDefaultLimit;
  bool skip_invalid = false;
  bool times = false;
  TableOptions table;
  // --column, each given: lookup and convert take one, --to mmdb several.
  std::vector<std::string> columns;
  bool in_text = false;
  std::vector<std::string> lists;  // grep -f
  bool invert = false;
  bool count = false;
  bool whole = false;
  bool only = false;
  bool to_mmdb = false;  // convert --to mmdb
  MmdbOutput mmdb;
};

// ---- The lists that the set commands and grep read (sets.cpp)

// Calls `f` with each of `paths`, or with standard input's "-" when there
// are none.
template <class F>
void for_each_input(std::span<const std::string> paths, F f) {
  if (paths.empty()) {
    f(std::string{"-"});
  } else {
    for (const std::string& p : paths) f(p);
  }
}

// The union of the lists of `paths`, standard input if there are none.
[[nodiscard]] net::AddressList read_union(std::span<const std::string> paths, Invalid& invalid);

// ---- The commands

// sets.cpp
int merge(const Options& o);
int common(const Options& o);
int except(const Options& o);
int complement(const Options& o);
int count(const Options& o);
int range(const Options& o);
// grep.cpp
int grep(const Options& o);
// lookup.cpp
int lookup(const Options& o);
// convert.cpp: a table as text
int convert(const Options& o);
// convert_mmdb.cpp: tables as a MaxMind DB file
int convert_to_mmdb(const Options& o);
// metadata.cpp
int metadata(const Options& o);
// verify.cpp
int verify(const Options& o);

}  // namespace zephryn::net_tool
