#include "sessions/AgentJson.h"

#include <cmath>
#include <limits>

namespace vl::app {

namespace {

Json anyValue(const Json& v, int depth) {
  // Parsed text is already held to the depth limit; values built in code are held here.
  if (depth > kJsonMaxDepth) throw DecodeError("JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  switch (v.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return v;
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& e : v) out.push_back(anyValue(e, depth + 1));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [name, member] : v.items()) out[name] = anyValue(member, depth + 1);
      return out;
    }
    default: throw DecodeError(std::string("not a JSON value: ") + v.type_name());
  }
}

const Json* memberIf(const Json& object, const char* key, bool (Json::*kind)() const noexcept) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !((*it).*kind)()) return nullptr;
  return &*it;
}

}  // namespace

Json parseOutsideJson(QByteArrayView text) {
  // Nearly every line is valid already: it is read in place, without the round trip.
  if (text.isValidUtf8()) return parseJson(std::string_view(text.data(), size_t(text.size())));
  const QByteArray valid = QString::fromUtf8(text).toUtf8();
  return parseJson(std::string_view(valid.constData(), size_t(valid.size())));
}

AnyJSON AnyJSON::fromJson(const Json& v) { return AnyJSON{anyValue(v, 0)}; }

RawJSON RawJSON::fromJson(const Json& v) {
  Json any = anyValue(v, 0);
  if (!any.is_object()) throw DecodeError("not an object");
  return RawJSON{std::move(any)};
}

const Json* textMember(const Json& object, const char* key) { return memberIf(object, key, &Json::is_string); }
const Json* numberMember(const Json& object, const char* key) { return memberIf(object, key, &Json::is_number); }
const Json* boolMember(const Json& object, const char* key) { return memberIf(object, key, &Json::is_boolean); }
const Json* objectMember(const Json& object, const char* key) { return memberIf(object, key, &Json::is_object); }

QString textValue(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }

std::optional<QString> textOf(const Json& object, const char* key) {
  const Json* v = textMember(object, key);
  if (!v) return std::nullopt;
  return textValue(*v);
}

std::optional<int64_t> integerMember(const Json& object, const char* key) {
  const Json* v = memberIf(object, key, &Json::is_number_integer);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return v->get<int64_t>();
}

const Json* objectListMember(const Json& object, const char* key) {
  const Json* list = memberIf(object, key, &Json::is_array);
  if (!list) return nullptr;
  for (const Json& e : *list)
    if (!e.is_object()) return nullptr;
  return list;
}

namespace {

QString textOr(const Json& object, const char* key, const QString& fallback = QString("")) {
  return textOf(object, key).value_or(fallback);
}

}  // namespace

QList<AskQuestion> parseQuestions(const Json& input) {
  QList<AskQuestion> out;
  if (const Json* list = objectListMember(input, "questions"))
    for (const Json& q : *list)
      if (auto parsed = parseQuestion(q)) out.push_back(std::move(*parsed));
  return out;
}

std::optional<AskQuestion> parseQuestion(const Json& question) {
  const Json* text = textMember(question, "question");
  if (!text) return std::nullopt;
  AskQuestion q;
  q.question = QString::fromStdString(text->get_ref<const std::string&>());
  if (const Json* options = objectListMember(question, "options")) {
    for (const Json& o : *options) {
      const Json* label = textMember(o, "label");
      if (!label) continue;
      q.options.push_back({QString::fromStdString(label->get_ref<const std::string&>()), textOr(o, "description")});
    }
  }
  q.header = textOr(question, "header");
  const Json* multi = boolMember(question, "multiSelect");
  q.multiple = multi && multi->get<bool>();
  return q;
}

QList<Json> messageContent(const Json& record) {
  const Json* message = objectMember(record, "message");
  if (!message) return {};
  const Json* content = objectListMember(*message, "content");
  if (!content) return {};
  return QList<Json>(content->begin(), content->end());
}

std::optional<PlanUsage::Window> planWindow(const Json* value) {
  if (!value) return std::nullopt;
  const Json* used = numberMember(*value, "utilization");
  if (!used) return std::nullopt;
  PlanUsage::Window w;
  w.used = used->get<double>();
  if (const Json* resets = numberMember(*value, "resetsAt")) {
    // A time the calendar cannot hold stays unknown rather than wrapping round.
    const double ms = resets->get<double>() * 1000.0;
    if (std::isfinite(ms) && std::fabs(ms) < 8.64e18) {
      QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
      if (t.isValid()) w.resets = t;
    }
  }
  return w;
}

}  // namespace vl::app
