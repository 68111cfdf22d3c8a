/*
 * Turns JSON text into values and picks typed members out of them. Text passes through
 * parseOutsideJson, which repairs its UTF-8 if needed and lets an event-driven builder make the
 * tree; the member readers then look into that tree, and the question, content and usage parsers
 * are built on those readers. Bad text, and values that AnyJSON or RawJSON cannot take, end in a
 * DecodeError, while the member readers answer null or nothing. The pointers they return point
 * into the value passed in, so it must stay alive and unchanged while they are used.
 */
#include "sessions/AgentJson.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vl::app {

namespace {

// Rebuilds the value from the leaves up, with `depth` counting the containers around it: a number
// inside kJsonMaxDepth nested lists is still accepted, one level more throws.
Json anyValue(const Json& v, int depth) {
  // Parsed text is already held to the depth limit; values built in code are held here.
  if (depth > kJsonMaxDepth) throw DecodeError("JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  switch (v.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return v.get<bool>();
    // Whole numbers beyond 2^53 lose their last digits here: 9007199254740993 becomes
    // 9007199254740992. Code that needs exact integers must read the original value with
    // integerMember.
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
    // Binary and discarded values end here; they have no counterpart in JSON text.
    default: throw DecodeError(std::string("not a JSON value: ") + v.type_name());
  }
}

// `kind` is one of Json's own is_...() tests, so the public readers below differ only in the test
// they pass. A JSON null fails each of those tests and so counts as missing.
const Json* memberIf(const Json& object, const char* key, bool (Json::*kind)() const noexcept) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !((*it).*kind)()) return nullptr;
  return &*it;
}

// Thrown to leave the parser from inside an event. They are not Json exceptions, so
// parseCheckedJson can tell them from syntax errors and give each its own message.
struct StreamTooDeep {};
struct StreamDuplicateName {};

// Builds the value from the parser's events with parseJson's two rules (the depth limit, a
// name at most once per object), without the per-event callback of the general parser: a
// name given twice is seen as it is inserted. An agent's stream is mostly large records,
// read once each.
class CheckedBuilder {
 public:
  explicit CheckedBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  // The name goes in with a null placeholder, and the next value event overwrites it through
  // member_. A failed insertion is what reveals a repeated name.
  bool key(Json::string_t& name) {
    auto [at, fresh] = open_.back()->get_ref<Json::object_t&>().emplace(std::move(name), nullptr);
    if (!fresh) throw StreamDuplicateName{};
    member_ = &at->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // A template, so that `throw e` keeps the parser's exact exception type; parseCheckedJson
  // catches them by their common base.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  // Puts a value where the parser stands: at the root when nothing is open, at the end of an open
  // list, or into the member named last. Returns its final address, which open() needs for a
  // container.
  template <class Value>
  Json* place(Value&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(v));
      return &root_;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(v));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(v));
    return member_;
  }
  template <class Value>
  bool put(Value&& v) {
    place(std::forward<Value>(v));
    return true;
  }
  bool open(Json::value_t kind) {
    // Checked before the container is added: with a limit of 3, "[[[" would pass and a fourth
    // bracket would throw.
    if (open_.size() >= size_t(kJsonMaxDepth)) throw StreamTooDeep{};
    open_.push_back(place(kind));
    return true;
  }

  Json& root_;
  // The open containers, outermost first. A list may move its elements as it grows, but it grows
  // again only after its open child has been popped, so these pointers stay good.
  std::vector<Json*> open_;
  // One pointer is enough despite nesting: it is used for the value right after its name, and an
  // outer object gets a new key() before its next value.
  Json* member_ = nullptr;
};

Json parseCheckedJson(std::string_view text) {
  Json out;
  CheckedBuilder builder(out);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const StreamTooDeep&) {
    throw DecodeError("JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  } catch (const StreamDuplicateName&) {
    throw DecodeError("a member name appears twice in one object");
  } catch (const Json::exception& e) {
    // Numbers too large for a double, such as 1e999, arrive here too, as do empty text and
    // anything left over after the first value.
    throw DecodeError(e.what());
  }
  return out;
}

}  // namespace

Json parseOutsideJson(QByteArrayView text) {
  // Nearly every line is valid already: it is read in place, without the round trip.
  if (text.isValidUtf8()) return parseCheckedJson(std::string_view(text.data(), size_t(text.size())));
  // Must stay in a local: the view passed on points into its bytes until parsing ends. The result
  // holds its own strings.
  const QByteArray valid = QString::fromUtf8(text).toUtf8();
  return parseCheckedJson(std::string_view(valid.constData(), size_t(valid.size())));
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

// On a value that is not text, get_ref throws a Json exception, not a DecodeError.
QString textValue(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }

std::optional<QString> textOf(const Json& object, const char* key) {
  const Json* v = textMember(object, key);
  if (!v) return std::nullopt;
  return textValue(*v);
}

// The parser stores non-negative whole numbers as unsigned, so the upper limit needs its own test:
// 9223372036854775807 passes, 9223372036854775808 gives nothing instead of turning negative.
std::optional<int64_t> integerMember(const Json& object, const char* key) {
  const Json* v = memberIf(object, key, &Json::is_number_integer);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return v->get<int64_t>();
}

// All or nothing: one element that is no object makes the whole list count as missing, while an
// empty list is returned as found.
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

// Only the question's text is required. An option without a label is left out, and a missing
// header or description becomes empty text.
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

// The blocks are copies, so they do not depend on the record afterwards.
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
    // The bound lies below the 64-bit limit of about 9.22e18, so the rounding and the cast cannot
    // overflow. A value of 1700000000 seconds gives 1700000000000 ms.
    if (std::isfinite(ms) && std::fabs(ms) < 8.64e18) {
      QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
      if (t.isValid()) w.resets = t;
    }
  }
  return w;
}

}  // namespace vl::app
