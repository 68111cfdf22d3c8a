// Checks every reply record against a table of its fields: a reply line that holds every
// field (and keys the record does not read), each field's kind and whether it is required.
// From that table: missing and null fields, values of the wrong JSON type, a bad element in
// a list, and, for records with equality (and a hash), that every field takes part.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <vector>

#include "link/ReplyReading.h"
#include "store/Json.h"

namespace linktest {

using vl::app::DecodeError;
using vl::app::Json;
using vl::app::parseJson;

enum class Kind { Text, Bool, Integer, Texts, Record, Records, BoolMap, RecordMap };

struct Field {
  const char* key;
  Kind kind;
  bool required;
};

template <typename T>
concept Hashable = requires(const T& t) {
  { qHash(t, size_t(0)) } -> std::convertible_to<size_t>;
};

// JSON values that a field of this kind must refuse. Booleans as numbers and strings,
// integers as strings, fractions and beyond 64 bits, texts as other types, and so on.
inline std::vector<Json> wrongValues(Kind kind) {
  switch (kind) {
    case Kind::Text: return {Json(7), Json(true), Json::array({"x"}), Json::object()};
    case Kind::Bool: return {Json(1), Json(0), Json("true"), Json("false"), Json::array()};
    case Kind::Integer:
      return {Json("12"), Json(1.5), parseJson("9223372036854775808"), parseJson("-1e19"), Json(true)};
    case Kind::Texts: return {Json("a"), Json::array({"a", 1}), Json::array({nullptr}), Json::object()};
    case Kind::Record: return {Json("x"), Json::array(), Json(1), Json::object()};
    case Kind::Records: return {Json::object(), Json("x"), Json::array({1}), Json::array({Json::object()})};
    case Kind::BoolMap: return {Json::array(), parseJson(R"({"claude":1})"), parseJson(R"({"claude":"true"})")};
    case Kind::RecordMap: return {Json::array(), parseJson(R"({"git":"/usr/bin/git"})"), parseJson(R"({"git":{}})")};
  }
  return {};
}

// Another valid value of the same kind, so that equality and hash must tell it apart.
inline Json changed(const Json& v, Kind kind) {
  Json c = v;
  switch (kind) {
    case Kind::Text: return v.get<std::string>() + "~";
    case Kind::Bool: return !v.get<bool>();
    case Kind::Integer: return v.get<int64_t>() + 1;
    case Kind::Texts: c.push_back("~"); return c;
    case Kind::BoolMap: c["~"] = true; return c;
    case Kind::RecordMap: c["~"] = Json::object({{"path", "/~"}}); return c;
    case Kind::Record:
    case Kind::Records: break;
  }
  return nullptr;  // not changed here
}

// The empty value of a kind: never the same as a missing one.
inline Json emptyOf(Kind kind) {
  switch (kind) {
    case Kind::Text: return "";
    case Kind::Texts:
    case Kind::Records: return Json::array();
    case Kind::BoolMap:
    case Kind::RecordMap: return Json::object();
    default: return nullptr;
  }
}

template <typename T>
bool decodes(const Json& v) {
  try {
    T::fromJson(v);
    return true;
  } catch (const DecodeError&) {
    return false;
  }
}

template <typename T>
void checkFields(const std::string& line, const std::vector<Field>& fields) {
  SCOPED_TRACE(line);
  const Json full = parseJson(line);
  ASSERT_TRUE(decodes<T>(full));
  for (const Field& f : fields) {
    SCOPED_TRACE(f.key);
    ASSERT_TRUE(full.contains(f.key)) << "the sample line lacks the field";
    Json missing = full;
    missing.erase(f.key);
    Json nulled = full;
    nulled[f.key] = nullptr;
    EXPECT_EQ(decodes<T>(missing), !f.required);
    EXPECT_EQ(decodes<T>(nulled), !f.required);

    std::vector<Json> wrong = wrongValues(f.kind);
    // one bad element or member after good ones fails the whole reply
    if (f.kind == Kind::Records && !full[f.key].empty()) {
      Json a = full[f.key];
      a.push_back(Json::object());
      wrong.push_back(a);
    }
    if (f.kind == Kind::RecordMap) {
      Json m = full[f.key];
      m["zz"] = Json::object({{"version", "1"}});
      wrong.push_back(m);
    }
    for (const Json& w : wrong) {
      Json bad = full;
      bad[f.key] = w;
      EXPECT_FALSE(decodes<T>(bad)) << w.dump();
    }

    if constexpr (std::equality_comparable<T>) {
      const T base = T::fromJson(full);
      EXPECT_TRUE(T::fromJson(full) == base);
      if constexpr (Hashable<T>) {
        EXPECT_EQ(qHash(T::fromJson(full), size_t(0)), qHash(base, size_t(0)));
      }
      auto differs = [&](const Json& other, const char* how) {
        const T b = T::fromJson(other);
        EXPECT_FALSE(b == base) << how;
        if constexpr (Hashable<T>) {
          EXPECT_NE(qHash(b, size_t(0)), qHash(base, size_t(0))) << how;
        }
      };
      if (Json c = changed(full[f.key], f.kind); !c.is_null()) {
        Json other = full;
        other[f.key] = c;
        differs(other, "changed value");
      }
      if (!f.required) {
        differs(missing, "missing");
        EXPECT_TRUE(T::fromJson(missing) == T::fromJson(nulled)) << "missing and null";
        if (Json e = emptyOf(f.kind); !e.is_null() && full[f.key] != e) {
          Json empty = full;
          empty[f.key] = e;
          differs(empty, "empty");
          const T withEmpty = T::fromJson(empty);
          EXPECT_FALSE(withEmpty == T::fromJson(missing)) << "empty against missing";
        }
      }
    }
  }
  // keys the record does not name are ignored
  Json extra = full;
  extra["ok"] = true;
  extra["zzUnknown"] = Json::array({1, 2});
  EXPECT_TRUE(decodes<T>(extra));
}

}  // namespace linktest
