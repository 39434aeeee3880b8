// JSON read as records to write, and --type's conversions: each accepted
// text with the type and value it gives, each refused one with why.
#include "json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "typed.hpp"

namespace zephryn::net_tool {
namespace {

using mmdb::Data;

// Table-driven tests of two functions: parse_json, which turns JSON text into a Data, and as_type,
// which turns a Data into the type a name asks for. Each has a table of accepted inputs with the
// expected Data and a table of refused ones with the exact error text, and a loop runs the
// function over the rows. A separate test puts parse_json at its nesting limit and one level past
// it. The tests share no state, so a row can be added or moved without touching another. Since
// messages are compared whole, rewording an error means changing its row here.
struct Read {
  std::string_view json;
  // Built by a constructor that names its type, so a row fixes the width as well as the number:
  // 65535 is expected as a uint16 and 65536 as a uint32.
  Data value;
};

TEST(ParseJson, GivesTheFormatsTypes) {
  const Read cases[] = {
      // Integers in the smallest unsigned type, at each type's edges.
      {"0", Data::uint16(0)},
      {"65535", Data::uint16(65535)},
      {"65536", Data::uint32(65536)},
      {"4294967295", Data::uint32(4294967295U)},
      {"4294967296", Data::uint64(4294967296ULL)},
      {"18446744073709551615", Data::uint64(18446744073709551615ULL)},
      {"18446744073709551616", Data::uint128(static_cast<unsigned __int128>(1) << 64)},
      {"340282366920938463463374607431768211455",
       Data::uint128(~static_cast<unsigned __int128>(0))},
      // Negative ones as int32, to its first.
      {"-1", Data::int32(-1)},
      {"-2147483648", Data::int32(-2147483647 - 1)},
      {"-0", Data::int32(0)},
      // A fraction or an exponent: a double.
      {"0.5", Data::float64(0.5)},
      {"-2.5e3", Data::float64(-2500)},
      {"1E2", Data::float64(100)},
      {"true", Data::boolean(true)},
      {"false", Data::boolean(false)},
      // Texts, every escape; \u escapes as UTF-8, a surrogate pair as one
      // character.
      {R"("")", Data::text("")},
      {R"("a\"b\\c\/d\b\f\n\r\t")", Data::text("a\"b\\c/d\b\f\n\r\t")},
      {R"("\u0001\u001F\u00e9\u20AC\ud83d\ude00")",
       Data::text("\x01\x1f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
      {" \t\r\n[ ] ", Data::array({})},
      {"{}", Data::map({})},
      {R"({"b":1,"a":[true,{"c":"d"}]})",
       Data::map({{"b", Data::uint16(1)},
                  {"a", Data::array({Data::boolean(true), Data::map({{"c", Data::text("d")}})})}})},
  };
  for (const Read& c : cases) {
    const auto got = parse_json(c.json);
    // An ASSERT because the lines below dereference the result; a failure leaves the test, and
    // later rows do not run. The message, and with it error(), is evaluated only on failure.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    // Compared apart from the value, so a wrong width is reported even if the equality of Data
    // were to treat equal numbers of two types alike.
    EXPECT_EQ(got->type(), c.value.type()) << c.json;
    EXPECT_EQ(*got, c.value) << c.json;
  }
}

TEST(ParseJson, RefusesWhatIsNoValueOfTheFormat) {
  struct Refused {
    std::string_view json;
    std::string_view error;
  };
  // Bytes count from 1, and what they point at depends on the error. A bad number is reported at
  // its first character, a bad escape at its backslash, and an open string one past the end: "abc
  // without its closing quote has four bytes and fails at byte 5. Blanks are skipped first, so
  // {"a" 1} fails at byte 6, the 1, and a repeated key is reported where its second quoted name
  // starts.
  const Refused cases[] = {
      // Not JSON.
      {"", "JSON: no value at byte 1"},
      {"{", "JSON: no key at byte 2"},
      {R"({"a" 1})", "JSON: no colon after a key at byte 6"},
      {R"({"a":1 "b":2})", "JSON: no comma or closing brace at byte 8"},
      {"[1 2]", "JSON: no comma or closing bracket at byte 4"},
      {"[1,]", "JSON: no value at byte 4"},
      {"1 2", "JSON: text after the value at byte 3"},
      {"01", "JSON: a number that JSON has not at byte 1"},
      {"1.", "JSON: a number that JSON has not at byte 1"},
      {"-", "JSON: a number that JSON has not at byte 1"},
      {"1e", "JSON: a number that JSON has not at byte 1"},
      {"tru", "JSON: no value at byte 1"},
      {R"("abc)", "JSON: a string that does not end at byte 5"},
      {"\"a\tb\"", "JSON: a control character in a string at byte 3"},
      {R"("\x")", "JSON: an escape that JSON has not at byte 2"},
      {R"("\u12")", "JSON: a \\u escape without four hex digits at byte 2"},
      // A surrogate without its pair.
      {R"("\ud83d")", "JSON: a surrogate of UTF-16 without its pair at byte 2"},
      {R"("\ud83dx")", "JSON: a surrogate of UTF-16 without its pair at byte 2"},
      {R"("\ude00")", "JSON: a surrogate of UTF-16 without its pair at byte 2"},
      // What the format has no type for.
      {"null", "JSON: null, which a MaxMind DB has no type for, at byte 1"},
      {"340282366920938463463374607431768211456",
       "JSON: an integer past 2^128 - 1, uint128's last at byte 1"},
      {"-2147483649", "JSON: a negative integer past -2^31, int32's first at byte 1"},
      {"1e999", "JSON: a number past a double's range at byte 1"},
      // A map's key twice.
      {R"({"a":1,"a":2})", "JSON: the key \"a\" a second time at byte 8"},
  };
  for (const Refused& c : cases) {
    const auto got = parse_json(c.json);
    // Stops the test if a text is wrongly accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

TEST(ParseJson, NestingIsBoundedAsTheReadersIs) {
  // Builds arrays inside each other around an empty one: nested(2) is [[]]. The brackets balance
  // at any depth, so depth alone can get the text refused. The depth must not be negative, as the
  // cast would make it a huge length.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // The limit itself is still accepted; with the next call this pins the bound from both sides.
  EXPECT_TRUE(parse_json(nested(mmdb::kMaxDepth)).has_value());
  const auto deep = parse_json(nested(mmdb::kMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  // The 513 is the opening bracket that goes one past a limit of 512. It is written out, so a
  // change of kMaxDepth has to be followed here.
  EXPECT_EQ(deep.error(), "JSON: values nested too deep at byte 513");
}

struct Typed {
  Data from;
  // The name passed to as_type, which also labels a failure. Several rows share a name, so the
  // label alone does not tell which row failed.
  std::string_view type;
  Data to;
};

TEST(AsType, ReadsTextsAndNumbersAsTheTypeNamed) {
  // The name, not the look of the text, picks the reading: "0" becomes a uint16 in one row and
  // false in another. Bytes take two hex digits each in either case, so "00ffA0" gives three bytes
  // and an empty text none. A double converts to an integer type when it is whole, as 12 does
  // here; 1.5 is in the table of refusals.
  const Typed cases[] = {
      {Data::text("65535"), "uint16", Data::uint16(65535)},
      {Data::text("0"), "uint16", Data::uint16(0)},
      {Data::text("4294967295"), "uint32", Data::uint32(4294967295U)},
      {Data::text("18446744073709551615"), "uint64", Data::uint64(18446744073709551615ULL)},
      {Data::text("340282366920938463463374607431768211455"), "uint128",
       Data::uint128(~static_cast<unsigned __int128>(0))},
      {Data::text("2147483647"), "int32", Data::int32(2147483647)},
      {Data::text("-2147483648"), "int32", Data::int32(-2147483647 - 1)},
      {Data::text("37.75"), "double", Data::float64(37.75)},
      {Data::text("-1e-3"), "double", Data::float64(-1e-3)},
      {Data::text("0.1"), "float", Data::float32(0.1F)},
      {Data::text("true"), "boolean", Data::boolean(true)},
      {Data::text("0"), "boolean", Data::boolean(false)},
      {Data::text("00ffA0"), "bytes", Data::bytes({0x00, 0xff, 0xa0})},
      {Data::text(""), "bytes", Data::bytes({})},
      {Data::text("13335"), "text", Data::text("13335")},
      // Numbers of JSON into wider or narrower types that hold them.
      {Data::uint16(7), "uint32", Data::uint32(7)},
      {Data::uint32(65535), "uint16", Data::uint16(65535)},
      {Data::int32(-7), "int32", Data::int32(-7)},
      {Data::uint16(3), "double", Data::float64(3)},
      {Data::float64(12), "uint32", Data::uint32(12)},
      {Data::int32(-3), "float", Data::float32(-3)},
  };
  for (const Typed& c : cases) {
    const auto got = as_type(c.from, c.type);
    ASSERT_TRUE(got.has_value()) << c.type << ": " << got.error();
    // As for parse_json, the type is checked by itself: a 7 left as uint16 must not pass for the
    // uint32 asked for.
    EXPECT_EQ(got->type(), c.to.type()) << c.type;
    EXPECT_EQ(*got, c.to) << c.type;
  }
}

TEST(AsType, RefusesWhatTheTypeCannotHold) {
  struct Refused {
    Data from;
    std::string_view type;
    // A text is quoted in its message, while a value of another type is named only by that type,
    // as in "a uint32 is past uint16's 65535".
    std::string_view error;
  };
  // Out of range and malformed are different messages: "65536" is past uint16's bound, but "1.5"
  // is no uint32. Past uint128's last value the wording is the malformed one. An empty text is
  // refused as a number, though it is valid as bytes, and a uint16 does not turn into text.
  const Refused cases[] = {
      // Past a bound, by one.
      {Data::text("65536"), "uint16", R"("65536" is past uint16's 65535)"},
      {Data::text("4294967296"), "uint32", R"("4294967296" is past uint32's 4294967295)"},
      {Data::text("18446744073709551616"), "uint64",
       R"("18446744073709551616" is past uint64's 18446744073709551615)"},
      {Data::text("340282366920938463463374607431768211456"), "uint128",
       R"("340282366920938463463374607431768211456" is no uint128)"},
      {Data::text("2147483648"), "int32", R"("2147483648" is past int32's 2147483647)"},
      {Data::text("-2147483649"), "int32", R"("-2147483649" is past int32's -2147483648)"},
      {Data::uint32(65536), "uint16", "a uint32 is past uint16's 65535"},
      {Data::text("1e39"), "float", R"("1e39" is past float's range)"},
      {Data::float64(1e39), "float", "a double is past float's range"},
      // No number, or not of the type.
      {Data::text("-1"), "uint32", R"("-1" is negative, and uint32 not)"},
      {Data::text(""), "uint32", R"("" is no uint32)"},
      {Data::text("+1"), "uint32", R"("+1" is no uint32)"},
      {Data::text("1.5"), "uint32", R"("1.5" is no uint32)"},
      {Data::text(" 1"), "int32", R"(" 1" is no int32)"},
      {Data::float64(1.5), "uint32", "a double is no uint32"},
      {Data::text("north"), "double", R"("north" is no double)"},
      // What from_chars does not take, whatever reads it in its place.
      {Data::text("+1.5"), "double", R"("+1.5" is no double)"},
      {Data::text(" 1.5"), "double", R"(" 1.5" is no double)"},
      {Data::text("1.5 "), "double", R"("1.5 " is no double)"},
      {Data::text("1,5"), "double", R"("1,5" is no double)"},
      {Data::text("0x1p3"), "double", R"("0x1p3" is no double)"},
      {Data::text("1e"), "float", R"("1e" is no float)"},
      {Data::text("yes"), "boolean", R"("yes" is no boolean (true, false, 1 or 0))"},
      {Data::text("abc"), "bytes", R"("abc" is no bytes (an even number of hex digits))"},
      {Data::text("0g"), "bytes", R"("0g" is no bytes (an even number of hex digits))"},
      {Data::uint16(1), "text", "a uint16 is no text"},
      {Data::map({}), "uint32", "a map is no uint32"},
  };
  for (const Refused& c : cases) {
    const auto got = as_type(c.from, c.type);
    // The expected error is streamed too, because the type name repeats across rows and would not
    // identify the one wrongly accepted.
    ASSERT_FALSE(got.has_value()) << c.type << " " << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace zephryn::net_tool
