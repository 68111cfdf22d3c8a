/*
 * Turns JSON replies into small typed structs, reading the members through JsonFields, which is
 * given a label for each kind of reply.
 */
#include "sessions/AgentReplies.h"

namespace vl::app::agent_reply {

Stored Stored::fromJson(const Json& v) {
  JsonFields f(v, "stored file");
  return Stored{f.text("path")};
}

Applied Applied::fromJson(const Json& v) {
  JsonFields f(v, "applied settings");
  Applied a;
  a.ok = f.boolean("ok");
  a.model = f.optText("model");
  a.effort = f.optText("effort");
  // Usage may be absent, but one that is present and no object fails the whole reply.
  if (const Json* usage = f.find("usage")) a.usage = RawJSON::fromJson(*usage);
  return a;
}

Started Started::fromJson(const Json& v) {
  JsonFields f(v, "started");
  return Started{f.boolean("ok")};
}

Sent Sent::fromJson(const Json& v) {
  JsonFields f(v, "sent");
  return Sent{f.boolean("ok")};
}

Done Done::fromJson(const Json& v) {
  JsonFields f(v, "undone");
  return Done{f.boolean("ok")};
}

}  // namespace vl::app::agent_reply
