// Reading the host agent's one-line replies: nested records, lists of records and maps,
// by the same strict rules as every other record (see store/Json.h). One bad element
// fails the whole reply; nothing gets a default.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "store/Json.h"

namespace vl::app {

namespace reply_detail {
[[noreturn]] void notA(std::string_view what, const char* want, const Json& v);
}  // namespace reply_detail

// A JSON array whose every element reads as T (T::fromJson). An empty array gives an
// empty list.
template <typename T>
QList<T> readRecords(const Json& v, std::string_view what) {
  if (!v.is_array()) reply_detail::notA(what, "an array", v);
  QList<T> out;
  out.reserve(static_cast<qsizetype>(v.size()));
  for (const Json& e : v) out.push_back(T::fromJson(e));
  return out;
}

// A JSON object whose every member value reads as T, by member name.
template <typename T>
QMap<QString, T> readRecordMap(const Json& v, std::string_view what) {
  if (!v.is_object()) reply_detail::notA(what, "an object", v);
  QMap<QString, T> out;
  for (const auto& [name, value] : v.items()) out.insert(QString::fromStdString(name), T::fromJson(value));
  return out;
}

// A JSON object whose every member value is true or false.
QMap<QString, bool> readBoolMap(const Json& v, std::string_view what);

// Members of one object that hold records.
template <typename T>
T needRecord(const JsonFields& f, const char* key) {
  return T::fromJson(f.need(key));
}
template <typename T>
QList<T> needRecords(const JsonFields& f, const char* key) {
  return readRecords<T>(f.need(key), key);
}
template <typename T>
std::optional<QList<T>> optRecords(const JsonFields& f, const char* key) {
  if (const Json* v = f.find(key)) return readRecords<T>(*v, key);
  return std::nullopt;
}

// One reply line read as T.
template <typename T>
T decodeReply(std::string_view line) {
  return T::fromJson(parseJson(line));
}

}  // namespace vl::app
