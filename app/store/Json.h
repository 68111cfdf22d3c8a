// The app's one JSON layer for saved records: a strict reader and a fixed writer.
//
// Reading: a required member is present, not null and of the right type; an optional one
// that is missing or null holds no value; nothing has a default; unknown members are
// ignored. Any bad member fails the whole record with DecodeError.
// Writing: compact, members sorted by name (byte order), nil optionals left out, points in
// time as milliseconds since 1970, bytes as standard Base64.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vl::app {

// Objects keep their members in a std::map, so they are always sorted by name.
using Json = nlohmann::json;

// The one error of every record that cannot be read.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this are refused.
inline constexpr int kJsonMaxDepth = 64;

// Parses one JSON text (UTF-8). Throws DecodeError for anything that is not exactly one
// well-formed value, that nests deeper than kJsonMaxDepth, or whose objects name a member
// twice.
Json parseJson(std::string_view text);

// Compact text with sorted members. With escapeSlash, "/" is written as "\/".
std::string writeJson(const Json& value, bool escapeSlash = false);

// ---- values

Json jsonText(const QString& s);
Json jsonTexts(const QStringList& list);
// The standard text of a UUID: 36 characters, upper case.
QString uuidText(const QUuid& id);
Json jsonUuid(const QUuid& id);
Json jsonTime(const QDateTime& t);
Json jsonBytes(const QByteArray& b);

// Each throws DecodeError naming `what` when the value is not of its kind.
QString readText(const Json& v, std::string_view what);
QStringList readTexts(const Json& v, std::string_view what);
bool readBool(const Json& v, std::string_view what);
// An integral value in the signed 64-bit range (22.0 counts; 1.5, 1e30 and 2^63 do not).
int64_t readInteger(const Json& v, std::string_view what);
// The 36-character form with hyphens, either case.
QUuid readUuid(const Json& v, std::string_view what);
// A number of milliseconds since 1970, in UTC.
QDateTime readTime(const Json& v, std::string_view what);
// Standard Base64 with padding.
QByteArray readBytes(const Json& v, std::string_view what);

// ---- the members of one object

class JsonFields {
 public:
  // Throws DecodeError unless `value` is an object.
  JsonFields(const Json& value, std::string_view record);

  // The member, or null when it is missing or null.
  const Json* find(const char* key) const;
  // The member; throws DecodeError when it is missing or null.
  const Json& need(const char* key) const;

  QString text(const char* key) const { return readText(need(key), key); }
  QStringList texts(const char* key) const { return readTexts(need(key), key); }
  bool boolean(const char* key) const { return readBool(need(key), key); }
  int64_t integer(const char* key) const { return readInteger(need(key), key); }
  QUuid uuid(const char* key) const { return readUuid(need(key), key); }
  QDateTime time(const char* key) const { return readTime(need(key), key); }
  QByteArray bytes(const char* key) const { return readBytes(need(key), key); }

  std::optional<QString> optText(const char* key) const;
  std::optional<QStringList> optTexts(const char* key) const;
  std::optional<bool> optBoolean(const char* key) const;
  std::optional<QUuid> optUuid(const char* key) const;

 private:
  const Json& obj_;
  std::string record_;
};

// Writes an optional member only when it holds a value.
template <typename T, typename F>
void putOptional(Json& obj, const char* key, const std::optional<T>& v, F convert) {
  if (v) obj[key] = convert(*v);
}

// A record's text and back, for records with toJson() and a static fromJson(const Json&).
template <typename T>
std::string encodeRecord(const T& record) {
  return writeJson(record.toJson());
}
template <typename T>
T decodeRecord(std::string_view text) {
  return T::fromJson(parseJson(text));
}

}  // namespace vl::app
