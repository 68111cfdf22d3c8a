// The JSON writers in the byte form the app and our peers compare, and the nesting limit.
#include <gtest/gtest.h>

#include "json.h"

using vlhost::encode;
using vlhost::Json;
using vlhost::Map;

TEST(Encode, StringsBothWriters) {
  struct Case {
    std::string in, reply, file;
  } cases[] = {
      {"<a & b>", "\"<a & b>\"", "\"\\u003ca \\u0026 b\\u003e\""},
      {"q\"\\/", "\"q\\\"\\\\/\"", "\"q\\\"\\\\/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\"", "\"\\u2028\\u2029\""},
      {"a\xff\xfe" "b", "\"a\\ufffd\\ufffdb\"", "\"a\\ufffd\\ufffdb\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is invalid
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(Json(c.in), false), c.reply) << c.in;
    EXPECT_EQ(encode(Json(c.in), true), c.file) << c.in;
  }
}

TEST(Encode, OrderNumbersAndRaw) {
  // a map sorts its keys; a record keeps its field order
  Map m{{"zeta", 1}, {"alpha", Json::array({true, nullptr})}, {"<", "x"}};
  EXPECT_EQ(encode(Json(m)), "{\"\\u003c\":\"x\",\"alpha\":[true,null],\"zeta\":1}");
  Json rec = Json::object();
  rec["id"] = "a";
  rec["dir"] = "/p";
  rec["pid"] = -7;
  EXPECT_EQ(encode(rec), "{\"id\":\"a\",\"dir\":\"/p\",\"pid\":-7}");
  EXPECT_EQ(encode(Json::object()), "{}");
  EXPECT_EQ(encode(Json::array()), "[]");

  // Small and large numbers change notation at a bound: 0.000001 is still written out, 1e-7 is
  // not, and 1e21 gets an exponent. A whole double loses its decimal point. The last value is the
  // largest uint64_t, which would lose digits on a way through double.
  struct Num {
    Json v;
    std::string want;
  } nums[] = {{Json(1.5), "1.5"}, {Json(100.0), "100"}, {Json(0.000001), "0.000001"}, {Json(1e-7), "1e-7"},
              {Json(1e21), "1e+21"}, {Json(123456789.0), "123456789"}, {Json(-0.0), "-0"},
              {Json(uint64_t(18446744073709551615ull)), "18446744073709551615"}};
  for (const auto& n : nums) EXPECT_EQ(encode(n.v), n.want);

  Json ev = Json::object();
  ev["type"] = "vlhost";
  // Raw text is embedded as a value, not as a string: blanks between tokens go, blanks inside
  // strings stay, and the strings follow the escaping flag of the outer call.
  ev["line"] = vlhost::rawJson(" { \"a\" : [1, 2],\n \"b\":\"<x> \\\" y\" } ");
  EXPECT_EQ(encode(ev, true), "{\"type\":\"vlhost\",\"line\":{\"a\":[1,2],\"b\":\"\\u003cx\\u003e \\\" y\"}}");
  EXPECT_EQ(encode(ev, false), "{\"type\":\"vlhost\",\"line\":{\"a\":[1,2],\"b\":\"<x> \\\" y\"}}");
  // Text that does not parse is written as null, so a record that embeds it remains valid JSON.
  EXPECT_EQ(encode(vlhost::rawJson("{broken")), "null");
}

TEST(JsonNesting, OneLimitForOutsideTextAndRoomForOurOwnRecords) {
  // Builds arrays nested exactly n deep: nested(2) is "[[]]".
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(1), true},
      {nested(vlhost::kMaxJsonDepth), true},
      {nested(vlhost::kMaxJsonDepth + 1), false},
      {"{\"a\":" + nested(vlhost::kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + nested(vlhost::kMaxJsonDepth) + "}", false},
      // brackets inside strings, escaped quotes included, do not count
      {"[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", true},
      {std::string(200000, '['), false},  // not even valid: refused before any parse
  };
  // An object counts as a level just like an array, so an object around kMaxJsonDepth - 1 arrays
  // sits exactly on the limit. The depth check and the parser have to agree on every row.
  for (const auto& c : cases) {
    EXPECT_EQ(vlhost::jsonDepthWithin(c.text), c.within) << c.text.substr(0, 80);
    EXPECT_EQ(vlhost::parseJson(c.text).is_discarded(), !c.within) << c.text.substr(0, 80);
  }
  // The limit is a parameter: one level too many for the default still parses when the caller
  // passes the larger bound.
  EXPECT_FALSE(vlhost::parseJson(nested(vlhost::kMaxJsonDepth + 1), vlhost::kMaxOwnJsonDepth).is_discarded());

  // the writer never recurses past twice the limit: deeper values come out as null
  Json deep = Json::array();
  // Starting from one array, the loop adds kMaxOwnJsonDepth + 4 more, which makes the value five
  // levels too deep. The writer prints kMaxOwnJsonDepth brackets and puts null where the next
  // level would open.
  for (size_t i = 1; i < vlhost::kMaxOwnJsonDepth + 5; ++i) deep = Json::array({std::move(deep)});
  std::string text = encode(deep);
  size_t open = vlhost::kMaxOwnJsonDepth;
  EXPECT_EQ(text, std::string(open, '[') + "null" + std::string(open, ']'));
  // A value parsed at the full outside limit must still be written whole after being wrapped in
  // one more object, so the writer's bound has to stay above the parser's.
  Json fits = vlhost::parseJson(nested(vlhost::kMaxJsonDepth));
  EXPECT_EQ(encode(Json(Map{{"pending", fits}})), "{\"pending\":" + nested(vlhost::kMaxJsonDepth) + "}");
}
