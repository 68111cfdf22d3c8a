/*
 * Tests the functions that turn JSON text into connection settings, shell options and tailnet
 * settings. Each fills a struct passed by reference and returns an error text, empty on success.
 * The tests fix how they treat key case, unknown fields, duplicates and null, and that errors name
 * an offset or a field but not the input's values. Nesting is cut off at a fixed depth.
 */
#include <gtest/gtest.h>

#include "json_reader.h"

using namespace vl;
using namespace vl::cabi;

TEST(Reader, ConfigFieldsKeysAndDuplicates) {
  Config c;
  // Keys match in any letter case, and a field with no match, such as unknown, is skipped with
  // everything inside it.
  ASSERT_EQ(readConfig(R"({"HOST":"a","Port":2222,"user":"u","NETWORK":"tailnet","auth":"signer",
      "password":"p","privatekeypem":"k","passPhrase":"pp","signerPublicKey":"s","pinnedHostKey":"h",
      "keepAliveSec":5,"timeoutSec":7,"unknown":{"deep":[1,2,{}]},"host":"b"})", c), "");
  EXPECT_EQ(c.host, "b");  // the last of "HOST" and "host" wins
  EXPECT_EQ(c.port, 2222);
  EXPECT_EQ(c.user, "u");
  EXPECT_EQ(c.network, "tailnet");
  EXPECT_EQ(c.auth, "signer");
  EXPECT_EQ(c.password, "p");
  EXPECT_EQ(c.privateKeyPEM, "k");
  EXPECT_EQ(c.passphrase, "pp");
  EXPECT_EQ(c.signerPublicKey, "s");
  EXPECT_EQ(c.pinnedHostKey, "h");
  EXPECT_EQ(c.keepAliveSec, 5);
  EXPECT_EQ(c.timeoutSec, 7);
  EXPECT_EQ(c.jump, nullptr);
}

TEST(Reader, NullLeavesFieldsAndDropsJump) {
  Config c;
  ASSERT_EQ(readConfig(R"({"host":null,"port":22,"port":null,"jump":{"host":"j"},"jump":null})", c), "");
  EXPECT_EQ(c.host, "");
  // Null acts as if the key were missing, so the 22 read before it stays; for jump it removes the
  // nested config already built.
  EXPECT_EQ(c.port, 22);
  EXPECT_EQ(c.jump, nullptr);
  ASSERT_EQ(readConfig("null", c), "");
  // A bare null is accepted as empty settings, and the struct starts afresh: the 22 from the
  // previous read is gone.
  EXPECT_EQ(c.port, 0);
}

TEST(Reader, JumpIsANestedConfigAndCopiesWithIt) {
  Config c;
  ASSERT_EQ(readConfig(R"({"host":"t","Jump":{"host":"j","PORT":2200,"jump":{"host":"jj"}}})", c), "");
  ASSERT_NE(c.jump, nullptr);
  EXPECT_EQ(c.jump->host, "j");
  EXPECT_EQ(c.jump->port, 2200);
  ASSERT_NE(c.jump->jump, nullptr);  // read as given; the settings check refuses it
  Config copy = c;
  copy.jump->host = "changed";
  // Copying a Config clones its nested one, so the two never share a jump server.
  EXPECT_EQ(c.jump->host, "j");
}

TEST(Reader, ShellOptionsAndTailnetConfig) {
  ShellOptions o;
  ASSERT_EQ(readShellOptions(R"({"term":"vt100","COLS":120,"rows":40,"command":"ls",
      "env":{"A":"1","a":"2","A":"3","N":null},"noPTY":true})", o), "");
  EXPECT_EQ(o.term, "vt100");
  EXPECT_EQ(o.cols, 120);
  EXPECT_EQ(o.rows, 40);
  EXPECT_EQ(o.command, "ls");
  EXPECT_TRUE(o.noPty);
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The later A replaces the value 1 but keeps the first place, so the order is that of first
  // appearance; sorting by bytes would put N before a. A null value becomes an empty text.
  EXPECT_EQ(o.env, (Env{{"A", "3"}, {"a", "2"}, {"N", ""}}));  // variable names keep their case

  TailnetConfig t;
  ASSERT_EQ(readTailnetConfig(R"({"statedir":"/s","HostName":"h","authKey":"k","ephemeral":true})", t), "");
  EXPECT_EQ(t.stateDir, "/s");
  EXPECT_EQ(t.hostname, "h");
  EXPECT_EQ(t.authKey, "k");
  EXPECT_TRUE(t.ephemeral);
}

TEST(Reader, BadInputNamesOnlyOffsetOrField) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"", "empty JSON text"},
      {" \n\t", "empty JSON text"},
      {"{", "invalid JSON at offset 1"},
      {R"({"password":"SECRET"x})", "invalid JSON at offset 20"},
      {R"({"host":"a"} trailing)", "invalid JSON at offset 15"},  // where the lexer gave up
      {"[]", "JSON text must be an object"},
      {"\"text\"", "JSON text must be an object"},
      {R"({"port":"22"})", "field \"port\" must be a number"},
      {R"({"port":22.5})", "field \"port\" must be a whole number in range"},
      {R"({"port":99999999999999999999})", "field \"port\" must be a whole number in range"},
      {R"({"host":5})", "field \"host\" must be a text"},
      {R"({"jump":"j"})", "field \"jump\" must be an object"},
      {R"({"jump":{"timeoutSec":"1"}})", "field \"jump.timeoutSec\" must be a number"},
      {"{\"host\":\"\xff\xfe\"}", "invalid JSON at offset 9"},
  };
  for (auto& c : cases) {
    Config cfg;
    // Offsets count from zero: in the SECRET case the closing quote is at 19 and the stray x at
    // 20. In the trailing case, the first two letters still fit the word true, so the lexer gives
    // up at the a, offset 15.
    EXPECT_EQ(readConfig(c.json, cfg), c.want) << c.json;
  }
  ShellOptions o;
  EXPECT_EQ(readShellOptions(R"({"noPty":"yes"})", o), "field \"noPty\" must be true or false");
  EXPECT_EQ(readShellOptions(R"({"env":{"A":1}})", o), "field \"env\" must map names to texts");
  EXPECT_EQ(readShellOptions(R"({"env":[]})", o), "field \"env\" must be an object");
  TailnetConfig t;
  EXPECT_EQ(readTailnetConfig(R"({"ephemeral":1})", t), "field \"ephemeral\" must be true or false");
}

TEST(Reader, DeepNestingStopsAtTheLimit) {
  for (size_t depth : {kMaxJsonDepth, kMaxJsonDepth + 1, size_t(10000)}) {
    // The outer object is one level and the arrays make up the rest: 63 pairs of brackets reach 64
    // and pass, 64 pairs make 65 and fail.
    std::string deep = R"({"unknown":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    Config c;
    auto err = readConfig(deep, c);
    if (depth <= kMaxJsonDepth)
      EXPECT_EQ(err, "") << depth;
    else
      EXPECT_EQ(err, "JSON nested more than 64 levels deep") << depth;
  }
  // an unclosed deep prefix of objects ends the same way
  std::string open;
  for (int i = 0; i < 10000; ++i) open += R"({"jump":)";
  Config c;
  // The text also lacks its end, but the reader stops at the limit before it gets there.
  EXPECT_EQ(readConfig(open, c), "JSON nested more than 64 levels deep");
}
