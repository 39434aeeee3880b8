// grep: the lines of any text that hold an address of a list, a block of
// lines at a time, every address of the block tested at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "io.hpp"
#include "membership.hpp"
#include "scan.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net_tool {
namespace {

// The lines of a block and the addresses found in them, judged together:
// every address of every line is found first, then all of them looked up
// at once, then the lines written.
class GrepBlock {
 public:
  static constexpr std::size_t kLines = 2048;

  GrepBlock(const net::AddressList& list, const Options& o, Sink& out)
      : in_v4_{list.v4}, in_v6_{list.v6}, o_{o}, out_{out} {}

  void add(std::string_view line) {
    const std::size_t start = text_.size();
    text_.append(line);
    lines_.push_back({start, line.size(), found_.size()});
    std::string_view t = line;
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    const auto keep = [&](std::string_view address, const net::IpAddress& a) {
      const auto at = static_cast<std::size_t>(address.data() - line.data()) + start;
      if (const auto* x = std::get_if<net::Ipv4Address>(&a)) {
        found_.push_back({at, address.size(), true, v4_.size()});
        v4_.push_back(number_of(*x));
      } else {
        found_.push_back({at, address.size(), false, v6_.size()});
        v6_.push_back(number_of(std::get<net::Ipv6Address>(a)));
      }
      return true;
    };
    if (o_.whole) {
      if (const auto a = net::parse_ip_address(t)) keep(t, *a);
    } else {
      find_addresses(t, keep);
    }
    if (lines_.size() == kLines) flush();
  }

  // Judges the lines of the block and writes those selected (or their
  // addresses), counting them.
  void flush() {
    held_v4_.resize(v4_.size());
    held_v6_.resize(v6_.size());
    in_v4_.test(v4_, held_v4_);
    in_v6_.test(v6_, held_v6_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      const std::size_t end = i + 1 < lines_.size() ? lines_[i + 1].first_found : found_.size();
      bool any = false;
      for (std::size_t f = line.first_found; f < end; ++f) {
        const Found& x = found_[f];
        if ((x.v4 ? held_v4_ : held_v6_)[x.index] == 0) continue;
        any = true;
        if (o_.only && !o_.count) {
          out_.write(std::string_view{text_}.substr(x.at, x.size));
          out_.write('\n');
        }
      }
      if (any == o_.invert) continue;
      ++selected_;
      if (!o_.count && !o_.only) {
        out_.write(std::string_view{text_}.substr(line.at, line.size));
        out_.write('\n');
      }
    }
    text_.clear();
    lines_.clear();
    found_.clear();
    v4_.clear();
    v6_.clear();
  }

  [[nodiscard]] std::uint64_t selected() const noexcept { return selected_; }

 private:
  struct Line {
    std::size_t at;
    std::size_t size;
    std::size_t first_found;  // its addresses' place in found_
  };
  struct Found {
    std::size_t at;
    std::size_t size;
    bool v4;
    std::size_t index;  // in v4_ or v6_
  };

  Membership<net::Ipv4Address> in_v4_;
  Membership<net::Ipv6Address> in_v6_;
  const Options& o_;
  Sink& out_;
  std::string text_;
  std::vector<Line> lines_;
  std::vector<Found> found_;
  std::vector<Number<net::Ipv4Address>> v4_;
  std::vector<Number<net::Ipv6Address>> v6_;
  std::vector<std::uint8_t> held_v4_;
  std::vector<std::uint8_t> held_v6_;
  std::uint64_t selected_ = 0;
};

}  // namespace

int grep(const Options& o) {
  Invalid invalid{o.skip_invalid};
  const net::AddressList list = read_union(o.lists, invalid);
  invalid.tell();
  Sink out;
  GrepBlock block{list, o, out};
  const auto scan = [&](const std::string& path) {
    Source source{path};
    for_each_line(source, [&](std::string_view line, std::size_t) { block.add(line); });
  };
  for_each_input(o.operands, scan);
  block.flush();
  if (o.count) {
    out.write(std::to_string(block.selected()));
    out.write('\n');
  }
  out.finish();
  return block.selected() != 0 ? 0 : 1;
}

}  // namespace zephryn::net_tool
