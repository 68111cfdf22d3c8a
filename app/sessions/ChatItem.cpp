#include "sessions/ChatItem.h"

#include "link/RecordHash.h"
#include "link/ReplyReading.h"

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

}  // namespace vl::app
