// convert: a table written as "PREFIX VALUE" lines, the neighbours of
// one value joined and written as the fewest prefixes.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "io.hpp"
#include "tables.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/prefix_set.hpp"

namespace zephryn::net_tool {
namespace {

// Writes each "PREFIX VALUE" of a span.
struct PrefixLines {
  Sink& out;
  std::string_view value;

  template <class P>
  void put(const P& p) {
    out.write_text(p);
    out.write(' ');
    out.write(value);
    out.write('\n');
  }
};

}  // namespace

int convert(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const std::unique_ptr<Table> table = read_table(o.operands[0], o.table, invalid);
  invalid.tell();
  std::vector<Span> spans;
  table->spans(spans);
  Sink out;
  // Neighbours of one value are one span, then the fewest prefixes of it.
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t j = i;
    while (j + 1 < spans.size() && spans[j + 1].value == spans[i].value &&
           net::next_address(spans[j].last) == spans[j + 1].first) {
      ++j;
    }
    PrefixLines lines{out, table->value(spans[i].value)};
    // A table's spans are of one family each and in order: nothing to refuse.
    if (!net::summarize_range(spans[i].first, spans[j].last, Into<PrefixLines>{&lines})) {
      throw Failure{"a table's span that is no range"};
    }
    i = j + 1;
  }
  const bool wrote = out.wrote();
  out.finish();
  return wrote ? 0 : 1;
}

}  // namespace zephryn::net_tool
