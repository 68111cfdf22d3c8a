#include "store/Json.h"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace vl::app {

namespace {

struct TooDeep {};
struct DuplicateName {};

std::string named(std::string_view what) { return "\"" + std::string(what) + "\""; }

[[noreturn]] void wrongType(std::string_view what, const char* want, const Json& v) {
  throw DecodeError(named(what) + ": expected " + want + ", found " + v.type_name());
}

// 2^63 as a double: the first value above the signed 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

void writeString(std::string& out, const std::string& s, bool escapeSlash) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  // runs of bytes that need no escape go in whole
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && !(c == '/' && escapeSlash)) continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s, plain, s.size() - plain);  // UTF-8 bytes as they are
  out.push_back('"');
}

void write(std::string& out, const Json& v, bool escapeSlash) {
  switch (v.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, k, escapeSlash);
        out.push_back(':');
        write(out, member, escapeSlash);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e, escapeSlash);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>(), escapeSlash); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    // the shortest text that reads back to the same double
    case Json::value_t::number_float: out += v.dump(); return;
    default: out += "null"; return;
  }
}

}  // namespace

Json parseJson(std::string_view text) {
  // One callback checks both rules while parsing, so nothing deeper than the limit is built.
  // A name given twice has no single meaning, so the text is refused rather than read as
  // its last value. The parsed object keeps one member per name: fewer members than names
  // read means a name came twice. Counting keeps this cheap on large files.
  std::vector<size_t> keys;
  Json::parser_callback_t check = [&keys](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth >= kJsonMaxDepth) throw TooDeep{};
        keys.push_back(0);
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kJsonMaxDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::key: ++keys.back(); break;
      case Json::parse_event_t::object_end:
        if (parsed.size() != keys.back()) throw DuplicateName{};
        keys.pop_back();
        break;
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const TooDeep&) {
    throw DecodeError("JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  } catch (const DuplicateName&) {
    throw DecodeError("a member name appears twice in one object");
  } catch (const Json::exception& e) {
    throw DecodeError(e.what());
  }
}

std::string writeJson(const Json& value, bool escapeSlash) {
  std::string out;
  write(out, value, escapeSlash);
  return out;
}

// ---------------------------------------------------------------- values

Json jsonText(const QString& s) { return s.toStdString(); }

Json jsonTexts(const QStringList& list) {
  Json a = Json::array();
  for (const QString& s : list) a.push_back(s.toStdString());
  return a;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

Json jsonUuid(const QUuid& id) { return uuidText(id).toStdString(); }

Json jsonTime(const QDateTime& t) { return static_cast<double>(t.toMSecsSinceEpoch()); }

Json jsonBytes(const QByteArray& b) { return b.toBase64().toStdString(); }

QString readText(const Json& v, std::string_view what) {
  if (!v.is_string()) wrongType(what, "a string", v);
  return QString::fromStdString(v.get_ref<const std::string&>());
}

QStringList readTexts(const Json& v, std::string_view what) {
  if (!v.is_array()) wrongType(what, "an array of strings", v);
  QStringList out;
  out.reserve(static_cast<qsizetype>(v.size()));
  for (const Json& e : v) out.push_back(readText(e, what));
  return out;
}

bool readBool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) wrongType(what, "true or false", v);
  return v.get<bool>();
}

int64_t readInteger(const Json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw DecodeError(named(what) + ": number out of range");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) throw DecodeError(named(what) + ": not an integer");
    // -2^63 itself arrives as an integer; a double equal to it may be a rounded
    // -9223372036854775809, which lies beyond the range.
    if (d <= -kTwo63 || d >= kTwo63) throw DecodeError(named(what) + ": number out of range");
    return static_cast<int64_t>(d);
  }
  wrongType(what, "an integer", v);
}

QUuid readUuid(const Json& v, std::string_view what) {
  const QString s = readText(v, what);
  bool shaped = s.size() == 36;
  for (qsizetype i = 0; shaped && i < s.size(); ++i) {
    const QChar c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      shaped = c == u'-';
    else
      shaped = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  }
  if (!shaped) throw DecodeError(named(what) + ": not a UUID");
  return QUuid::fromString(s);
}

QDateTime readTime(const Json& v, std::string_view what) {
  if (!v.is_number()) wrongType(what, "a number of milliseconds", v);
  const double ms = v.get<double>();
  if (!std::isfinite(ms) || ms < -kTwo63 || ms >= kTwo63) throw DecodeError(named(what) + ": time out of range");
  QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
  if (!t.isValid()) throw DecodeError(named(what) + ": time out of range");
  return t;
}

QByteArray readBytes(const Json& v, std::string_view what) {
  const QString s = readText(v, what);
  bool ascii = s.size() % 4 == 0;
  for (QChar c : s) ascii = ascii && c.unicode() < 0x80;
  auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!ascii || !r) throw DecodeError(named(what) + ": not Base64");
  return *r;
}

// ---------------------------------------------------------------- objects

JsonFields::JsonFields(const Json& value, std::string_view record) : obj_(value), record_(record) {
  if (!value.is_object()) wrongType(record, "an object", value);
}

const Json* JsonFields::find(const char* key) const {
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& JsonFields::need(const char* key) const {
  if (const Json* v = find(key)) return *v;
  throw DecodeError(record_ + ": member " + named(key) + " is missing");
}

std::optional<QString> JsonFields::optText(const char* key) const {
  if (const Json* v = find(key)) return readText(*v, key);
  return std::nullopt;
}

std::optional<QStringList> JsonFields::optTexts(const char* key) const {
  if (const Json* v = find(key)) return readTexts(*v, key);
  return std::nullopt;
}

std::optional<bool> JsonFields::optBoolean(const char* key) const {
  if (const Json* v = find(key)) return readBool(*v, key);
  return std::nullopt;
}

std::optional<QUuid> JsonFields::optUuid(const char* key) const {
  if (const Json* v = find(key)) return readUuid(*v, key);
  return std::nullopt;
}

}  // namespace vl::app
