// lookup: each address with the longest network of a table that holds
// it and its value; with --in-text, lines of any text annotated with the
// values of the addresses in them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "io.hpp"
#include "scan.hpp"
#include "tables.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net_tool {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system's time does not distort the result.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines of any text, each written as it was, then " # ADDRESS=VALUE" for
// each address in it: the addresses of a block of lines are looked up at
// once.
class AnnotatedBlock {
 public:
  // Bounds what is held in memory to this many lines, however long the input is.
  static constexpr std::size_t kLines = 2048;

  // Keeps references, so the table and the sink must outlive the block. Nothing is flushed on
  // destruction: the owner calls flush() after the last line.
  AnnotatedBlock(Table& table, Sink& out) : table_{table}, out_{out} {}

  void add(std::string_view line) {
    const bool cr = !line.empty() && line.back() == '\r';
    // The CR is set aside so that the annotations go before it, and flush() puts it back.
    if (cr) line.remove_suffix(1);
    // Must come before the search: the sizes at this moment are where the line's text and its
    // first address will lie. Offsets stay valid when text_ grows and moves, as pointers into it
    // would not.
    lines_.push_back({text_.size(), line.size(), addresses_.size(), cr});
    text_.append(line);
    find_addresses(line, [&](std::string_view, const net::IpAddress& a) {
      addresses_.push_back(a);
      return true;
    });
    if (lines_.size() == kLines) flush();
  }

  // Looks up the addresses of all held lines in one call, then writes the lines in their order.
  // With no lines held it writes nothing.
  void flush() {
    answers_.resize(addresses_.size());
    table_.look_up(addresses_, answers_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      // A line's addresses end where the next line's begin. With three addresses and firsts of 0,
      // 2 and 2, the first line has two, the second none and the third one.
      const std::size_t end = i + 1 < lines_.size() ? lines_[i + 1].first : addresses_.size();
      out_.write(std::string_view{text_}.substr(line.at, line.size));
      for (std::size_t k = line.first; k < end; ++k) {
        out_.write(" # ");
        out_.write_text(addresses_[k]);
        out_.write('=');
        // An empty value marks an address that no entry holds; it is written as "-" and not
        // counted.
        if (answers_[k].value.empty()) {
          out_.write('-');
        } else {
          out_.write(answers_[k].value);
          ++found_;
        }
      }
      if (line.cr) out_.write('\r');
      out_.write('\n');
    }
    // Offsets start again from zero, so all three must be emptied together; found_ runs on over
    // the blocks.
    text_.clear();
    lines_.clear();
    addresses_.clear();
  }

  [[nodiscard]] std::uint64_t found() const noexcept { return found_; }

 private:
  struct Line {
    std::size_t at;
    std::size_t size;
    std::size_t first;  // its addresses' place in addresses_
    bool cr;
  };

  Table& table_;
  Sink& out_;
  std::string text_;
  std::vector<Line> lines_;
  std::vector<net::IpAddress> addresses_;
  std::vector<Answer> answers_;
  std::uint64_t found_ = 0;
};

int lookup_in_text(const Options& o, Table& table) {
  Sink out;
  AnnotatedBlock block{table, out};
  const auto scan = [&](const std::string& path) {
    Source source{path};
    for_each_line(source, [&](std::string_view line, std::size_t) { block.add(line); });
  };
  // The first operand is the table, the inputs follow. One block serves them all, so it may hold
  // lines of several files.
  for_each_input(std::span{o.operands}.subspan(1), scan);
  // The last block is seldom full, so its lines are still held here and must reach the sink before
  // it finishes.
  block.flush();
  out.finish();
  return block.found() != 0 ? 0 : 1;
}

}  // namespace

// Returns 0 when at least one address was found and 1 when none was, in both modes.
int lookup(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const auto start = Clock::now();
  const std::unique_ptr<Table> table = read_table(o.operands[0], o.table, invalid);
  const double read_table_time = seconds_since(start);
  if (o.in_text) {
    invalid.tell();
    return lookup_in_text(o, *table);
  }

  // Every address is read, and checked, before any answer is written.
  const auto read_at = Clock::now();
  std::vector<net::IpAddress> addresses;
  const auto read_addresses = [&](const std::string& path) {
    Source source{path};
    for_each_line(source, [&](std::string_view line, std::size_t number) {
      const std::string_view text = net::strip_list_line(line);
      // Lines with nothing left after stripping are skipped, but for_each_line has still counted
      // them, so reported line numbers match the file.
      if (text.empty()) return;
      if (const auto a = net::parse_ip_address(text)) {
        addresses.push_back(*a);
      } else {
        invalid.report(source.name(), number, "not an address", text);
      }
    });
  };
  for_each_input(std::span{o.operands}.subspan(1), read_addresses);
  invalid.tell();
  const double read_input = seconds_since(read_at);
  const auto prepared_at = Clock::now();
  // Tells the table how many lookups are coming before the first of them, and is timed apart from
  // them.
  table->expect(addresses.size());
  const double prepare = seconds_since(prepared_at);

  const auto looked_at = Clock::now();
  Sink out;
  std::size_t matched = 0;
  constexpr std::size_t kBlock = 4096;
  std::vector<Answer> answers(kBlock);
  // 10000 addresses go in blocks of 4096, 4096 and 1808. The answers are reused, cut to the
  // block's length, so entries left from the block before are not read.
  for (std::size_t i = 0; i < addresses.size(); i += kBlock) {
    const auto block = std::span{addresses}.subspan(i, std::min(kBlock, addresses.size() - i));
    table->look_up(block, std::span{answers}.first(block.size()));
    for (std::size_t k = 0; k < block.size(); ++k) {
      out.write_text(block[k]);
      if (answers[k].value.empty()) {
        out.write(" -\n");
        continue;
      }
      ++matched;
      out.write(' ');
      out.write_text(answers[k].prefix);
      out.write(' ');
      out.write(answers[k].value);
      out.write('\n');
    }
  }
  // Comes before the times and the result, so the last write is timed too and a failed one throws
  // instead of returning success.
  out.finish();
  if (o.times) {
    (void)std::fprintf(stderr,
                       "zephryn-net: read the table (%zu entries) %.3f s, read %zu addresses "
                       "%.3f s, prepared the lookups %.3f s, looked them up and wrote the "
                       "answers %.3f s\n",
                       table->size(), read_table_time, addresses.size(), read_input, prepare,
                       seconds_since(looked_at));
  }
  return matched != 0 ? 0 : 1;
}

}  // namespace zephryn::net_tool
