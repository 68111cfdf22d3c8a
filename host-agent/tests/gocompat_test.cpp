// The byte forms the app and our peers compare: quoting, the two JSON writers, the flag parser.
#include <gtest/gtest.h>

#include "common.h"

using vlhost::encode;
using vlhost::FlagSet;
using vlhost::Json;
using vlhost::Map;
using vlhost::quote;

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"foo", "\"foo\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},  // printable non-ASCII stays
      {"\xff" "a\xc3", "\"\\xffa\\xc3\""},                            // invalid UTF-8 byte by byte
      {"\xc2\x85|\xc2\xa0|\xe2\x80\xa8|\xef\xbb\xbf", "\"\\u0085|\\u00a0|\\u2028|\\ufeff\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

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

  struct Num {
    Json v;
    std::string want;
  } nums[] = {{Json(1.5), "1.5"}, {Json(100.0), "100"}, {Json(0.000001), "0.000001"}, {Json(1e-7), "1e-7"},
              {Json(1e21), "1e+21"}, {Json(123456789.0), "123456789"}, {Json(-0.0), "-0"},
              {Json(uint64_t(18446744073709551615ull)), "18446744073709551615"}};
  for (const auto& n : nums) EXPECT_EQ(encode(n.v), n.want);

  Json ev = Json::object();
  ev["type"] = "vlhost";
  ev["line"] = vlhost::rawJson(" { \"a\" : [1, 2],\n \"b\":\"<x> \\\" y\" } ");
  EXPECT_EQ(encode(ev, true), "{\"type\":\"vlhost\",\"line\":{\"a\":[1,2],\"b\":\"\\u003cx\\u003e \\\" y\"}}");
  EXPECT_EQ(encode(ev, false), "{\"type\":\"vlhost\",\"line\":{\"a\":[1,2],\"b\":\"<x> \\\" y\"}}");
  EXPECT_EQ(encode(vlhost::rawJson("{broken")), "null");
}

TEST(JsonNesting, OneLimitForOutsideTextAndRoomForOurOwnRecords) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(vlhost::jsonDepthWithin(c.text), c.within) << c.text.substr(0, 80);
    EXPECT_EQ(vlhost::parseJson(c.text).is_discarded(), !c.within) << c.text.substr(0, 80);
  }
  EXPECT_FALSE(vlhost::parseJson(nested(vlhost::kMaxJsonDepth + 1), vlhost::kMaxOwnJsonDepth).is_discarded());

  // the writer never recurses past twice the limit: deeper values come out as null
  Json deep = Json::array();
  for (size_t i = 1; i < vlhost::kMaxOwnJsonDepth + 5; ++i) deep = Json::array({std::move(deep)});
  std::string text = encode(deep);
  size_t open = vlhost::kMaxOwnJsonDepth;
  EXPECT_EQ(text, std::string(open, '[') + "null" + std::string(open, ']'));
  Json fits = vlhost::parseJson(nested(vlhost::kMaxJsonDepth));
  EXPECT_EQ(encode(Json(Map{{"pending", fits}})), "{\"pending\":" + nested(vlhost::kMaxJsonDepth) + "}");
}

TEST(Flags, GoRules) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: parses
    std::string s;
    bool b;
    int64_t n;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-s", "v"}, "", "v", false, 0, {}},
      {{"-s=v=w"}, "", "v=w", false, 0, {}},
      {{"--s", "-b"}, "", "-b", false, 0, {}},  // a value may start with "-"
      {{"-b", "x", "-s", "v"}, "", "def", true, 0, {"x", "-s", "v"}},
      {{"-b=false", "-n", "0x1f"}, "", "def", false, 31, {}},
      {{"-n=-010"}, "", "def", false, -8, {}},
      {{"-n", "1_000"}, "", "def", false, 1000, {}},
      {{"--", "-s", "v"}, "", "def", false, 0, {"-s", "v"}},
      {{"-", "-s"}, "", "def", false, 0, {"-", "-s"}},
      {{"-x"}, "flag provided but not defined: -x", "", false, 0, {}},
      {{"-s"}, "flag needs an argument: -s", "", false, 0, {}},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error", "", false, 0, {}},
      {{"-n", "ten"}, "invalid value \"ten\" for flag -n: parse error", "", false, 0, {}},
      {{"-n", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -n: value out of range", "", false, 0, {}},
      {{"-n", "1__0"}, "invalid value \"1__0\" for flag -n: parse error", "", false, 0, {}},
      {{"---s"}, "bad flag syntax: ---s", "", false, 0, {}},
      {{"-=v"}, "bad flag syntax: -=v", "", false, 0, {}},
      {{"-h"}, "flag: help requested", "", false, 0, {}},
      {{"--help"}, "flag: help requested", "", false, 0, {}},
  };
  for (const auto& c : cases) {
    FlagSet fs("t");
    auto* s = fs.stringFlag("s", "def", "a text");
    auto* b = fs.boolFlag("b", false, "a switch");
    auto* n = fs.intFlag("n", 0, "a number");
    auto err = fs.parse(c.args);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    if (!c.err.empty()) {
      ASSERT_TRUE(err) << joined;
      EXPECT_EQ(*err, c.err) << joined;
      continue;
    }
    ASSERT_FALSE(err) << joined << *err;
    EXPECT_EQ(*s, c.s) << joined;
    EXPECT_EQ(*b, c.b) << joined;
    EXPECT_EQ(*n, c.n) << joined;
    EXPECT_EQ(fs.rest(), c.rest) << joined;
  }
}

TEST(Flags, UsageTextAndIsSet) {
  FlagSet fs("project");
  fs.stringFlag("github", "none", "GitHub repository: `kind` none, private or public");
  fs.stringFlag("dir", "", "project folder");
  fs.boolFlag("v", false, "verbose");
  fs.intFlag("from", -1, "first event");
  EXPECT_EQ(fs.usageText(),
            "Usage of project:\n"
            "  -dir string\n    \tproject folder\n"
            "  -from int\n    \tfirst event (default -1)\n"
            "  -github kind\n    \tGitHub repository: kind none, private or public (default \"none\")\n"
            "  -v\tverbose\n");
  ASSERT_FALSE(fs.parse({"-dir", "/x"}));
  EXPECT_TRUE(fs.isSet("dir"));
  EXPECT_FALSE(fs.isSet("github"));
}

TEST(Text, TrimAndSanitize) {
  EXPECT_EQ(vlhost::trim(" \t\xc2\xa0x y\r\n\xe3\x80\x80"), "x y");
  EXPECT_EQ(vlhost::trim("\xff "), "\xff");
  EXPECT_EQ(vlhost::sanitizeUTF8("a\xff\xfe" "b\xc3"), "a?b?");
  EXPECT_EQ(vlhost::errText(ENOENT), "no such file or directory");
}
