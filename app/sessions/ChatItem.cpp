#include "sessions/ChatItem.h"

#include "link/RecordHash.h"
#include "link/ReplyReading.h"

#include <type_traits>

namespace vl::app {

size_t qHash(const AskQuestion::Option& o, size_t seed) { return HashFeed(seed).add(o.label).add(o.detail).value(); }

size_t qHash(const AskQuestion& q, size_t seed) {
  HashFeed h(seed);
  h.add(q.question).add(q.header).add(q.options.size());
  for (const AskQuestion::Option& o : q.options) h.add(o);
  return h.add(q.multiple).value();
}

SlashCommand SlashCommand::fromJson(const Json& v) {
  JsonFields f(v, "slash command");
  return SlashCommand{f.text("name"), f.text("detail")};
}

Json SlashCommand::toJson() const { return Json{{"detail", jsonText(detail)}, {"name", jsonText(name)}}; }

size_t qHash(const SlashCommand& c, size_t seed) { return HashFeed(seed).add(c.name).add(c.detail).value(); }

QByteArray encodeSlashCommands(const QList<SlashCommand>& list) {
  Json a = Json::array();
  for (const SlashCommand& c : list) a.push_back(c.toJson());
  return QByteArray::fromStdString(writeJson(a));
}

QList<SlashCommand> decodeSlashCommands(const QByteArray& bytes) {
  return readRecords<SlashCommand>(parseJson(std::string_view(bytes.constData(), size_t(bytes.size()))),
                                   "slash commands");
}

namespace {

QString decisionName(ChatItem::Decision d) {
  switch (d) {
    case ChatItem::Decision::pending:
      return QStringLiteral("pending");
    case ChatItem::Decision::allowed:
      return QStringLiteral("allowed");
    case ChatItem::Decision::denied:
      return QStringLiteral("denied");
  }
  return {};
}

template <typename Case, typename Field, typename Out = std::invoke_result_t<Field, const Case&>>
Out fieldOf(const ChatItem& item, Field field) {
  const Case* c = std::get_if<Case>(&item.kind);
  return c ? field(*c) : Out{};
}

}  // namespace

QVariantList AskQuestion::optionValues() const {
  QVariantList out;
  out.reserve(options.size());
  for (const Option& o : options) out.append(QVariant::fromValue(o));
  return out;
}

QString ChatItem::kindName() const {
  static const char* const names[] = {"user", "assistant", "tool", "thinking", "permission", "question", "plan", "notice"};
  static_assert(std::size(names) == std::variant_size_v<Kind>);
  return QString::fromLatin1(names[kind.index()]);
}

QString ChatItem::textValue() const {
  return std::visit(
      [](const auto& c) -> QString {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, User> || std::is_same_v<C, Assistant> || std::is_same_v<C, Thinking> ||
                      std::is_same_v<C, Notice>)
          return c.text;
        else
          return {};
      },
      kind);
}

QString ChatItem::nameValue() const { return fieldOf<Tool>(*this, [](const Tool& t) { return t.name; }); }

QString ChatItem::summaryValue() const {
  if (const auto* p = std::get_if<Permission>(&kind)) return p->summary;
  return fieldOf<Tool>(*this, [](const Tool& t) { return t.summary; });
}

QVariant ChatItem::resultValue() const {
  return fieldOf<Tool>(*this, [](const Tool& t) { return optionalText(t.result); });
}

bool ChatItem::failedValue() const { return fieldOf<Tool>(*this, [](const Tool& t) { return t.failed; }); }

QVariant ChatItem::diffValue() const { return fieldOf<Tool>(*this, [](const Tool& t) { return optionalText(t.diff); }); }

QVariant ChatItem::imageValue() const {
  return fieldOf<Tool>(*this, [](const Tool& t) { return optionalValue(t.image); });
}

QString ChatItem::requestIDValue() const {
  if (const auto* p = std::get_if<Permission>(&kind)) return p->requestID;
  if (const auto* q = std::get_if<Question>(&kind)) return q->requestID;
  return fieldOf<Plan>(*this, [](const Plan& p) { return p.requestID; });
}

QString ChatItem::toolValue() const { return fieldOf<Permission>(*this, [](const Permission& p) { return p.tool; }); }

QString ChatItem::decisionValue() const {
  if (const auto* p = std::get_if<Permission>(&kind)) return decisionName(p->decision);
  return fieldOf<Plan>(*this, [](const Plan& p) { return decisionName(p.decision); });
}

QVariantList ChatItem::questionValues() const {
  return fieldOf<Question>(*this, [](const Question& q) {
    QVariantList out;
    for (const AskQuestion& one : q.questions) out.append(QVariant::fromValue(one));
    return out;
  });
}

QVariant ChatItem::answersValue() const {
  return fieldOf<Question>(*this, [](const Question& q) -> QVariant {
    if (!q.answers) return {};
    QVariantMap out;
    for (auto it = q.answers->cbegin(); it != q.answers->cend(); ++it) out.insert(it.key(), it.value());
    return out;
  });
}

QString ChatItem::planValue() const { return fieldOf<Plan>(*this, [](const Plan& p) { return p.plan; }); }

QString AgentTask::statusName() const {
  switch (status) {
    case State::pending:
      return QStringLiteral("pending");
    case State::working:
      return QStringLiteral("working");
    case State::done:
      return QStringLiteral("done");
  }
  return {};
}

}  // namespace vl::app
