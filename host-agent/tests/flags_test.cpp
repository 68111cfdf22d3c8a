// The flag parser: our peers' rules, complaints and usage text, byte for byte.
#include <gtest/gtest.h>

#include "flags.h"

using vlhost::FlagSet;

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
