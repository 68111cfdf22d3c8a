// The strict JSON reader and the sorted writer that every saved record goes through.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "store/Json.h"

using namespace vl::app;

namespace {

template <typename F>
bool fails(F&& f) {
  try {
    f();
  } catch (const DecodeError&) {
    return true;
  }
  return false;
}

std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

}  // namespace

TEST(StoreJson, IntegersMustBeIntegralAndFitSigned64Bits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;  // nothing: refused
  };
  const Case cases[] = {
      {"22", 22},
      {"-7", -7},
      {"22.0", 22},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},  // 2^63
      {"9.223372036854775808e18", std::nullopt},
      {"1e30", std::nullopt},
      {"-1e30", std::nullopt},
      {"1.5", std::nullopt},
      {"\"22\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[22]", std::nullopt},
  };
  for (const Case& c : cases) {
    Json v = parseJson(c.text);
    if (c.value) {
      EXPECT_EQ(readInteger(v, "port"), *c.value) << c.text;
    } else {
      EXPECT_TRUE(fails([&] { readInteger(v, "port"); })) << c.text;
    }
  }
}

TEST(StoreJson, BooleansAreOnlyTrueAndFalse) {
  EXPECT_TRUE(readBool(parseJson("true"), "b"));
  EXPECT_FALSE(readBool(parseJson("false"), "b"));
  for (const char* text : {"1", "0", "\"true\"", "null", "{}"}) {
    EXPECT_TRUE(fails([&] { readBool(parseJson(text), "b"); })) << text;
  }
}

TEST(StoreJson, UuidsAreTheHyphenatedFormOnly) {
  EXPECT_EQ(readUuid(parseJson(R"("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")"), "id"),
            QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")));
  EXPECT_TRUE(readUuid(parseJson(R"("00000000-0000-0000-0000-000000000000")"), "id").isNull());
  for (const char* text : {R"("{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}")", R"("6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B")",
                           R"("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4")", R"("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4G")",
                           R"(" 6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4")", R"("")", "42"}) {
    EXPECT_TRUE(fails([&] { readUuid(parseJson(text), "id"); })) << text;
  }
}

TEST(StoreJson, RequiredOptionalAndUnknownMembers) {
  Json v = parseJson(R"({"a":"x","n":null,"z":1})");
  JsonFields f(v, "record");
  EXPECT_EQ(f.text("a"), QStringLiteral("x"));
  EXPECT_EQ(f.optText("a"), QStringLiteral("x"));
  EXPECT_EQ(f.optText("n"), std::nullopt);        // null: no value
  EXPECT_EQ(f.optText("missing"), std::nullopt);  // missing: no value
  EXPECT_TRUE(fails([&] { f.text("n"); }));       // required: null is not enough
  EXPECT_TRUE(fails([&] { f.text("missing"); }));
  EXPECT_TRUE(fails([&] { f.optText("z"); }));    // an optional of the wrong type still fails
  EXPECT_TRUE(fails([&] { f.texts("a"); }));
  EXPECT_TRUE(fails([&] { readTexts(parseJson(R"(["a",1])"), "list"); }));
  for (const char* notObject : {"[]", "\"x\"", "null", "3"}) {
    EXPECT_TRUE(fails([&] { JsonFields(parseJson(notObject), "record"); })) << notObject;
  }
}

TEST(StoreJson, BadTextsAreOneCleanError) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "nan", "\"\xff\"", "{'a':1}", "// c\n{}"}) {
    EXPECT_TRUE(fails([&] { parseJson(text); })) << text;
  }
}

TEST(StoreJson, NestingStopsAtTheLimit) {
  EXPECT_NO_THROW(parseJson(nested(kJsonMaxDepth)));
  EXPECT_TRUE(fails([&] { parseJson(nested(kJsonMaxDepth + 1)); }));
  // brackets inside strings, escaped quotes included, do not nest
  const std::string text = "[\"\\\"" + std::string(100, '[') + "\"]";
  EXPECT_EQ(parseJson(text)[0].get<std::string>(), "\"" + std::string(100, '['));
  // far beyond any stack: refused, not a crash
  EXPECT_TRUE(fails([&] { parseJson(nested(1'000'000)); }));
  EXPECT_TRUE(fails([&] { parseJson(std::string(1'000'000, '[')); }));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_TRUE(fails([&] { parseJson(objects + "1" + std::string(100'000, '}')); }));
}

TEST(StoreJson, WriterIsCompactSortedAndEscapesAsAsked) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["Alpha"] = Json::array({"a/b", "q\"\\", "\n\t\x01", "ü✓"});
  v["alpha"] = Json::object({{"b", true}, {"a", nullptr}});
  v["_"] = -2.5;
  EXPECT_EQ(writeJson(v), R"({"Alpha":["a/b","q\"\\","\n\t\u0001","ü✓"],"_":-2.5,"alpha":{"a":null,"b":true},"zeta":1})");
  EXPECT_EQ(writeJson(Json("a/b//")), R"("a/b//")");
  EXPECT_EQ(writeJson(Json("a/b//"), true), R"("a\/b\/\/")");
  // every text reads back as it was
  for (const char* s : {"a/b", "q\"\\", "\x1f\x7f", "\u2028"}) {
    EXPECT_EQ(parseJson(writeJson(Json(s), true)).get<std::string>(), s);
  }
}

TEST(StoreJson, TimesAndBytesReadBackUnchanged) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'765'800'000'123, Qt::UTC);
  const std::string text = writeJson(jsonTime(t));
  EXPECT_EQ(parseJson(text), Json(1'765'800'000'123.0));
  EXPECT_EQ(readTime(parseJson(text), "t"), t);
  EXPECT_EQ(readTime(parseJson("0"), "t"), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
  for (const char* bad : {"\"2025-01-01\"", "1e300", "true"}) {
    EXPECT_TRUE(fails([&] { readTime(parseJson(bad), "t"); })) << bad;
  }

  const QByteArray bytes("\x00\xff\xfe hello", 9);
  EXPECT_EQ(jsonBytes(bytes), Json("AP/+IGhlbGxv"));
  EXPECT_EQ(readBytes(jsonBytes(bytes), "b"), bytes);
  for (const char* bad : {"\"AP_-IGhlbGxv\"", "\"AP/+IGhlbGx\"", "\"A P/+\"", "\"\u00e9AAA\"", "7"}) {
    EXPECT_TRUE(fails([&] { readBytes(parseJson(bad), "b"); })) << bad;
  }
}
