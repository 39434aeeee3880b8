// zephryn-net's command line: the options read and checked against the
// command, and the command run; each command is in a file of its name
// (the set commands in sets.cpp).
#include "tool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "io.hpp"
#include "tables.hpp"
#include "zephryn/net/text.hpp"

#ifndef ZEPHRYN_VERSION
#error "ZEPHRYN_VERSION is the version of project()"
#endif

namespace zephryn::net_tool {
namespace {

// The text starts right after the opening parenthesis and ends with a newline, so --help prints it
// as it stands, with no blank first line. The words listed here for --merge, --type, --record-size
// and --ip-version are checked one by one in parse_arguments and is_type_name, and the message for
// a wrong value lists them again: a new value has to go into each place.
constexpr std::string_view kHelp = R"(usage: zephryn-net COMMAND [OPTION]... [FILE]...

Address lists as people write them: a prefix, an address or a range
FIRST-LAST a line, IPv4 and IPv6 mixed, blank lines and # comments. FILE
may be - for standard input; with no FILE, standard input.

Commands:
  merge FILE...          the addresses of any list, in normal form
  common A B...          the addresses in every list
  except A B...          the addresses of A in none of the others
  complement FILE        every address not in the list, in each family it has
  count FILE...          the number of prefixes and addresses of the merged lists
  grep -f LIST [FILE...] the lines of text that hold an address in LIST
  lookup TABLE [FILE...] each address with the longest prefix of TABLE that
                         holds it and its value
  lookup --in-text TABLE [FILE...]
                         each line of any text, with ADDRESS=VALUE for each
                         address in it
  convert TABLE          TABLE as "PREFIX VALUE" lines, each value's
                         addresses in the fewest prefixes
  convert --to mmdb -o OUT TABLE [OVERLAY...]
                         TABLE written as a MaxMind DB file, each OVERLAY's
                         networks merged into it in turn
  metadata FILE          the metadata of a MaxMind DB file, as JSON
  verify FILE            checks a MaxMind DB file whole: silent when good
  range FIRST LAST       the fewest prefixes of the range

Tables: "ENTRY VALUE" lines; a MaxMind DB (.mmdb) file, known by its
bytes, each value its record as JSON; CSV and TSV files of a prefix, a
range FIRST,LAST or ADDRESS,LENGTH, then the value's fields, with or
without a header line.

Options:
  --ranges               write FIRST-LAST ranges, not prefixes
  --addresses            write every address (at most --limit of them)
  --limit=N              the most addresses --addresses writes (65536)
  --skip-invalid         count the lines that are no entry and go on
  -f LIST                grep: the list of addresses to find
  -v                     grep: the lines that hold none
  -c                     grep: the number of lines, not the lines
  -x                     grep: the whole line must be the address
  -o                     grep: the addresses alone, one a line
  --format=FORMAT        lookup, convert: the table is text, csv, tsv or mmdb
  --column=NAME|N        csv, tsv: the value's column, by the header's name
                         or counted from 1 (the first after the addresses)
  --field=PATH           mmdb: the value is the record's field at PATH
                         (country.iso_code, subdivisions.0.names.en)
  --in-text              lookup: the addresses in lines of any text
  --times                lookup: how long each step took, on standard error

Writing a MaxMind DB file (convert --to mmdb):
  -o, --output=OUT       the file to write (- for standard output)
  --merge=HOW            an overlay's record where a network has one:
                         replace (the default), top (the top level of the
                         two maps merged) or deep (maps merged all the way)
  --column=NAME|N        csv, tsv: a column of the record (any number of
                         them; by default every one after the addresses)
  --type=FIELD=TYPE      a field read as text written as TYPE: uint16,
                         uint32, uint64, uint128, int32, double, float,
                         boolean, bytes (hex digits) or text
  --field=PATH           a text table: its value put at PATH of a map
                         (country.iso_code)
  --database-type=NAME   the metadata's database_type
  --description=TEXT     the metadata's description, in English
  --record-size=24|28|32 the tree's record size (by default the smallest)
  --ip-version=4|6       the tree's IP version (by default TABLE's if it is
                         a MaxMind DB file, else 6)
  --no-aliases           in an IPv6 tree, no IPv4 aliases (::ffff:0:0/96,
                         2002::/16, 2001::/32); from a MaxMind DB TABLE,
                         there are aliases only if it has them
  --no-reserved          leave out reserved and private networks
  --help, --version

Exit status: 0 when something was selected or written, 1 when nothing
was, 2 on an error.
)";

// A mistake on the command line: status 2, with a pointer to --help.
class UsageError {
 public:
  explicit UsageError(std::string message) : message_{std::move(message)} {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  // Holds the bare sentence: run_tool puts the program's name before it and the pointer to --help
  // after it.
  std::string message_;
};

// Compares whole strings, case and all, so no abbreviation of a command or type name is taken.
bool is_one_of(std::string_view command, std::initializer_list<std::string_view> commands) {
  return std::ranges::find(commands, command) != commands.end();
}

// The types --type names.
bool is_type_name(std::string_view name) {
  return is_one_of(name, {"uint16", "uint32", "uint64", "uint128", "int32", "double", "float",
                          "boolean", "bytes", "text"});
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 is less than
  // 2^64 - 1 = 18446744073709551615, while some numbers of twenty digits are not. Leading zeros
  // count towards the nineteen.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    // A sign, a space or a decimal point ends the reading with nothing, not with the digits read
    // so far.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The value of an option NAME that takes one: "NAME=VALUE", or "NAME"
// and the next argument.
std::optional<std::string> value_of(std::span<const std::string> args, std::size_t& i,
                                    std::string_view name) {
  const std::string& a = args[i];
  // The name must be followed directly by '=', so "--formats=csv" is not taken for --format.
  // "--format=" gives an empty value, not nothing; whether that will do is left to the caller.
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    return a.substr(name.size() + 1);
  }
  if (a != name) return std::nullopt;
  if (i + 1 == args.size()) throw UsageError{std::string{name} + " takes a value"};
  // Moves the caller's index onto the value, so that the loop in parse_arguments does not read it
  // again as an option or operand. The next argument is taken whatever it looks like, even with a
  // leading dash.
  return args[++i];
}

// Reads the options (anywhere after the command, up to "--") and the
// operands; checks that each option belongs to the command.
Options parse_arguments(std::span<const std::string> args) {
  Options o;
  bool options_end = false;
  // The views point at string literals or into args, both of which outlast this function.
  std::vector<std::string_view> given;  // the options, to check against the command
  // The options of convert --to mmdb alone, to refuse elsewhere.
  std::vector<std::string_view> mmdb_only;
  const auto writes_mmdb = [&](std::string_view name) {
    given.push_back(name);
    mmdb_only.push_back(name);
  };
  // Both -o and --output end here and are recorded as "-o", so a later refusal names -o whichever
  // was written. Since an empty path is refused, an empty o.mmdb.path further down means that no
  // output was given.
  const auto output = [&](const std::string& path) {
    if (path.empty()) throw UsageError{"-o takes a file"};
    o.mmdb.path = path;
    writes_mmdb("-o");
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is an operand (standard input), and so is an empty argument, which must be tested
    // before a[0] is looked at. After "--" everything is an operand, even with a leading dash.
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      // The first operand is the command, wherever it stands, so most options may also come before
      // it; whether they belong to it is checked only after the loop.
      if (o.command.empty()) {
        o.command = a;
      } else {
        o.operands.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      options_end = true;
    } else if (a == "--ranges") {
      o.ranges = true;
    } else if (a == "--addresses") {
      o.addresses = true;
    } else if (a.starts_with("--limit=")) {
      // 8 is the length of "--limit=". Only this form is read: a bare "--limit" matches no branch
      // and ends as an unknown option.
      const auto n = decimal(std::string_view{a}.substr(8));
      if (!n || *n == 0) throw UsageError{"--limit takes a positive decimal number"};
      o.limit = *n;
    } else if (a == "--skip-invalid") {
      o.skip_invalid = true;
    } else if (a == "--times") {
      o.times = true;
    } else if (a == "--in-text") {
      o.in_text = true;
    } else if (const auto v = value_of(args, i, "--format")) {
      // Each value_of in this chain moves i only when its own name matches, so the tests that fail
      // on the way down leave the argument untouched.
      const auto format = table_format(*v);
      if (!format) throw UsageError{"--format is text, csv, tsv or mmdb, not " + net::quoted(*v)};
      o.table.format = *format;
      // Records the bare name, because the argument itself may read "--format=csv"; the continue
      // then skips the general recording at the end of the loop. The other options with a value do
      // the same.
      given.emplace_back("--format");
      continue;
    } else if (const auto v = value_of(args, i, "--column")) {
      if (v->empty()) throw UsageError{"--column takes a name or a number"};
      // Every --column is kept, in order; whether more than one is allowed depends on --to, which
      // may come later on the line, so that is checked after the loop.
      o.columns.push_back(*v);
      given.emplace_back("--column");
      continue;
    } else if (const auto v = value_of(args, i, "--to")) {
      if (*v != "text" && *v != "mmdb") {
        throw UsageError{"--to is text or mmdb, not " + net::quoted(*v)};
      }
      o.to_mmdb = *v == "mmdb";
      given.emplace_back("--to");
      continue;
    } else if (const auto v = value_of(args, i, "--output")) {
      output(*v);
      continue;
    } else if (const auto v = value_of(args, i, "--merge")) {
      if (*v == "replace") {
        o.mmdb.merge = net::mmdb::Merge::Replace;
      } else if (*v == "top") {
        o.mmdb.merge = net::mmdb::Merge::TopLevel;
      } else if (*v == "deep") {
        o.mmdb.merge = net::mmdb::Merge::Deep;
      } else {
        throw UsageError{"--merge is replace, top or deep, not " + net::quoted(*v)};
      }
      writes_mmdb("--merge");
      continue;
    } else if (const auto v = value_of(args, i, "--type")) {
      // Splits at the last '=', as no type name holds one but a field's name may: "a=b=uint16" is
      // the field "a=b" written as uint16. An '=' in first place would leave the field without a
      // name and is refused.
      const std::size_t eq = v->rfind('=');
      if (eq == std::string::npos || eq == 0 || !is_type_name(v->substr(eq + 1))) {
        throw UsageError{
            "--type takes FIELD=TYPE, TYPE one of uint16, uint32, uint64, uint128, "
            "int32, double, float, boolean, bytes or text, not " +
            net::quoted(*v)};
      }
      o.mmdb.types.emplace_back(v->substr(0, eq), v->substr(eq + 1));
      writes_mmdb("--type");
      continue;
    } else if (const auto v = value_of(args, i, "--database-type")) {
      o.mmdb.database_type = *v;
      writes_mmdb("--database-type");
      continue;
    } else if (const auto v = value_of(args, i, "--description")) {
      o.mmdb.description = *v;
      writes_mmdb("--description");
      continue;
    } else if (const auto v = value_of(args, i, "--record-size")) {
      if (*v != "24" && *v != "28" && *v != "32") {
        throw UsageError{"--record-size is 24, 28 or 32, not " + net::quoted(*v)};
      }
      // std::stoi cannot throw here, since the text is known to be 24, 28 or 32.
      o.mmdb.record_size = std::stoi(*v);
      writes_mmdb("--record-size");
      continue;
    } else if (const auto v = value_of(args, i, "--ip-version")) {
      if (*v != "4" && *v != "6") {
        throw UsageError{"--ip-version is 4 or 6, not " + net::quoted(*v)};
      }
      o.mmdb.ip_version = std::stoi(*v);
      writes_mmdb("--ip-version");
      continue;
    } else if (a == "--no-aliases") {
      o.mmdb.aliases = false;
      writes_mmdb("--no-aliases");
      continue;
    } else if (a == "--no-reserved") {
      o.mmdb.reserved = false;
      writes_mmdb("--no-reserved");
      continue;
    } else if (const auto v = value_of(args, i, "--field")) {
      o.table.field = *v;
      given.emplace_back("--field");
      // Must stand before the short options, which would read -o as grep's flag. It relies on the
      // command being known already, so convert's -o has to come after the word convert, while
      // --output may stand anywhere.
      continue;
    } else if (o.command == "convert" && a.starts_with("-o")) {
      // convert's -o names its output; grep's is a flag.
      if (a.size() > 2) {
        output(a.substr(2));
      } else if (i + 1 < args.size()) {
        output(args[++i]);
      } else {
        throw UsageError{"-o takes a file"};
      }
      continue;
    } else if (a.size() >= 2 && a[1] != '-') {
      // Short options, grep's, which may come together (-vc).
      for (std::size_t k = 1; k < a.size(); ++k) {
        switch (a[k]) {
          case 'v': o.invert = true; break;
          case 'c': o.count = true; break;
          case 'x': o.whole = true; break;
          case 'o': o.only = true; break;
          case 'f':
            // The rest of the argument is the list's name, whatever its letters: "-vfbad.txt" sets
            // invert and adds the list "bad.txt". With nothing after the f, the next argument is
            // the list, as in "-vf bad.txt".
            if (k + 1 < a.size()) {
              o.lists.push_back(a.substr(k + 1));
            } else if (i + 1 < args.size()) {
              o.lists.push_back(args[++i]);
            } else {
              throw UsageError{"-f takes a list"};
            }
            // Ends the loop over the letters, since what follows the f was the list's name and not
            // more flags.
            k = a.size();
            break;
          default: throw UsageError{"unknown option -" + std::string{a[k]}};
        }
      }
      given.emplace_back("-v");  // stands for any of grep's
      continue;
    } else {
      throw UsageError{"unknown option " + a};
    }
    // Reached only by the long options whose branches do not continue: the plain flags and
    // --limit=N.
    given.emplace_back(a);
  }

  const std::string_view c = o.command;
  if (!is_one_of(c, {"merge", "common", "except", "complement", "count", "grep", "lookup",
                     "convert", "range", "metadata", "verify"})) {
    throw UsageError{c.empty() ? "no command" : "unknown command " + o.command};
  }
  const bool writes_sets = is_one_of(c, {"merge", "common", "except", "complement", "range"});
  // Each call passes when the command takes the option or when the option's field shows no sign of
  // it. The first call that fails decides the message.
  const auto refuse = [&](bool allowed, std::string_view what) {
    if (!allowed) throw UsageError{std::string{what} + " is not an option of " + o.command};
  };
  refuse(writes_sets || !o.ranges, "--ranges");
  refuse(writes_sets || !o.addresses, "--addresses");
  // Judged by the value, not by the option's presence: a limit equal to kDefaultLimit passes with
  // any command.
  refuse(writes_sets || o.limit == kDefaultLimit, "--limit");
  refuse(c != "range" || !o.skip_invalid, "--skip-invalid");
  refuse(c == "lookup" || !o.times, "--times");
  refuse(c == "lookup" || !o.in_text, "--in-text");
  const bool reads_table = c == "lookup" || c == "convert";
  refuse(reads_table || o.table.format == TableFormat::Auto, "--format");
  refuse(reads_table || o.columns.empty(), "--column");
  refuse(reads_table || o.table.field.empty(), "--field");
  // Looked up by name because "--to text" sets to_mmdb to false, which does not show that the
  // option was given.
  refuse(c == "convert" || std::ranges::find(given, "--to") == given.end(), "--to");
  // Names the first such option on the line. With --merge=top, convert is told that it belongs to
  // convert --to mmdb, and lookup that it is not an option of lookup.
  if (!mmdb_only.empty() && !o.to_mmdb) {
    throw UsageError{std::string{mmdb_only.front()} + (c == "convert"
                                                           ? " is an option of convert --to mmdb"
                                                           : " is not an option of " + o.command)};
  }
  if (o.columns.size() > 1 && !o.to_mmdb) {
    throw UsageError{o.command + " takes one --column"};
  }
  // A table read for its text has one value column, passed on in o.table.column; for --to mmdb the
  // whole list stays in o.columns. Must follow the check above, or further columns would be
  // dropped in silence.
  if (!o.to_mmdb && !o.columns.empty()) o.table.column = o.columns.front();
  if (o.to_mmdb && o.mmdb.path.empty()) throw UsageError{"convert --to mmdb needs -o OUT"};
  refuse(c == "grep" || (o.lists.empty() && !o.invert && !o.count && !o.whole && !o.only),
         "-f, -v, -c, -x or -o");
  if (o.ranges && o.addresses) throw UsageError{"--ranges and --addresses write a list two ways"};
  if (c == "grep" && o.lists.empty()) throw UsageError{"grep needs a list: -f LIST"};
  if (c == "grep" && o.only && o.invert) throw UsageError{"-o writes no address of -v's lines"};
  if ((c == "common" || c == "except") && o.operands.size() < 2) {
    throw UsageError{o.command + " needs two lists or more"};
  }
  if (c == "complement" && o.operands.size() > 1) throw UsageError{"complement takes one list"};
  if (c == "lookup" && o.operands.empty()) throw UsageError{"lookup needs a table"};
  // Without --to mmdb there is exactly one table; with it the first operand is the table and the
  // others are overlays, so only an empty list is refused.
  if (c == "convert" && !o.to_mmdb && o.operands.size() != 1) {
    throw UsageError{"convert takes one table"};
  }
  if (c == "convert" && o.to_mmdb && o.operands.empty()) {
    throw UsageError{"convert --to mmdb needs a table"};
  }
  if ((c == "metadata" || c == "verify") && o.operands.size() != 1) {
    throw UsageError{o.command + " takes one MaxMind DB file"};
  }
  if (c == "range" && o.operands.size() != 2) throw UsageError{"range takes FIRST and LAST"};
  return o;
}

}  // namespace

int run_tool(std::span<const std::string> args) {
  // Answered only as the sole argument, before any parsing; "merge --help" goes to parse_arguments
  // and fails there as an unknown option.
  if (args.size() == 1 && args[0] == "--help") {
    const bool wrote = std::fwrite(kHelp.data(), 1, kHelp.size(), stdout) == kHelp.size();
    // Output to stdout may sit in a buffer, so a full disk can show only at the flush; without
    // this check a lost help text would still give status 0.
    return wrote && std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (args.size() == 1 && args[0] == "--version") {
    const bool wrote = std::fputs("zephryn-net " ZEPHRYN_VERSION "\n", stdout) >= 0;
    return wrote && std::fflush(stdout) == 0 ? 0 : 2;
  }
  try {
    // Inside the try, as parse_arguments reports mistakes by throwing UsageError. No command
    // starts before the whole line has been checked.
    const Options o = parse_arguments(args);
    const std::string_view c = o.command;
    if (c == "merge") return merge(o);
    if (c == "common") return common(o);
    if (c == "except") return except(o);
    if (c == "complement") return complement(o);
    if (c == "count") return count(o);
    if (c == "grep") return grep(o);
    if (c == "lookup") return lookup(o);
    if (c == "convert") return o.to_mmdb ? convert_to_mmdb(o) : convert(o);
    if (c == "metadata") return metadata(o);
    if (c == "verify") return verify(o);
    // Whatever is left is range, because parse_arguments lets no unknown command through. A
    // command added to its list needs a line above, or it would run as range.
    return range(o);
  } catch (const UsageError& e) {
    (void)std::fprintf(stderr, "zephryn-net: %s\nTry 'zephryn-net --help'.\n", e.message().c_str());
  } catch (const Failure& e) {
    (void)std::fprintf(stderr, "zephryn-net: %s\n", e.message().c_str());
  } catch (const std::bad_alloc&) {
    (void)std::fputs("zephryn-net: out of memory\n", stderr);
  }
  // Reached from each of the three handlers, after the message is written; a command that finishes
  // has returned its own status from inside the try.
  return 2;
}

}  // namespace zephryn::net_tool
