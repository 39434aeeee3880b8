// verify: the reader's whole check of a MaxMind DB file (its metadata,
// every node of its tree and every value a record reaches), silent for a
// good file; a bad one is the command's error, with the place of what is
// wrong.
#include "commands.hpp"
#include "tables.hpp"
#include "zephryn/net/mmdb.hpp"

namespace zephryn::net_tool {

int verify(const Options& o) {
  const MmdbFile file{o.operands.front(), std::nullopt};
  (void)file.open(mmdb::Index::Tree);
  return 0;
}

}  // namespace zephryn::net_tool
