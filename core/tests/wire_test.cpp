#include "wire.h"

#include <gtest/gtest.h>

#include <string>

using namespace vl;

namespace {

Bytes hex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

}  // namespace

// Reads a u32 and then a string from each input; what a peer (an agent client, a key blob)
// can send must never be read past its end.
TEST(WireReader, BoundsOfU32AndStrings) {
  struct Case {
    const char* name;
    const char* in;
    bool u32Ok;
    uint32_t u32;
    bool stringOk;
    const char* text;
    size_t left;  // bytes left after both reads
  } cases[] = {
      {"empty input", "", false, 0, false, "", 0},
      {"short u32", "000001", false, 0, false, "", 3},
      {"u32 then nothing", "0000002a", true, 42, false, "", 0},
      {"short length", "0000002a0000", true, 42, false, "", 2},
      {"whole string", "0000002a00000003616263", true, 42, true, "abc", 0},
      {"length past the end", "0000002a00000005616263", true, 42, false, "", 7},
      {"one byte missing", "0000002a00000004616263", true, 42, false, "", 7},
      {"largest length", "0000002affffffff616263", true, 0x2a, false, "", 7},
      {"length that wraps an offset", "0000002afffffffc616263", true, 0x2a, false, "", 7},
      {"empty string", "0000002a00000000", true, 42, true, "", 0},
      {"bytes after the string", "0000002a000000017a7a", true, 42, true, "z", 1},
  };
  for (auto& c : cases) {
    Bytes in = hex(c.in);
    WireReader r(in);
    uint32_t v = 0;
    EXPECT_EQ(r.u32(v), c.u32Ok) << c.name;
    if (c.u32Ok) {
      EXPECT_EQ(v, c.u32) << c.name;
    }
    std::string_view s;
    EXPECT_EQ(r.string(s), c.stringOk) << c.name;
    if (c.stringOk) {
      EXPECT_EQ(s, c.text) << c.name;
    }
    EXPECT_EQ(r.ok(), c.u32Ok && c.stringOk) << c.name;
    EXPECT_EQ(r.remaining(), c.left) << c.name;
  }
}

// A failed read fails every later one, so a chain of reads is checked once.
TEST(WireReader, StaysFailedAfterAFailedRead) {
  Bytes in = hex("00000009" "00");  // a string of 9 bytes that holds one, then a byte
  WireReader r(in);
  std::span<const uint8_t> s;
  EXPECT_FALSE(r.string(s));
  uint8_t b = 0;
  uint32_t v = 0;
  EXPECT_FALSE(r.u8(b));
  EXPECT_FALSE(r.u32(v));
  EXPECT_FALSE(r.ok());
}

TEST(WireWriter, WritesWhatTheReaderReads) {
  Bytes out;
  appendU32(out, 0x01020304);
  appendSshString(out, std::string_view("ssh-ed25519"));
  appendSshString(out, std::string_view());
  Bytes blob = {0x00, 0xff};
  appendSshString(out, blob);
  EXPECT_EQ(out, hex("01020304" "0000000b7373682d65643235353139" "00000000" "0000000200ff"));

  WireReader r(out);
  uint32_t v = 0;
  std::string_view name, empty;
  std::span<const uint8_t> bytes;
  ASSERT_TRUE(r.u32(v) && r.string(name) && r.string(empty) && r.string(bytes));
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(name, "ssh-ed25519");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), blob);
  EXPECT_EQ(r.remaining(), 0u);
}
