#include "link/InfoRecords.h"

#include "link/ReplyReading.h"

namespace vl::app {

ToolInfo ToolInfo::fromJson(const Json& v) {
  JsonFields f(v, "tool");
  return ToolInfo{f.text("path"), f.optText("version")};
}

HostInfo HostInfo::fromJson(const Json& v) {
  JsonFields f(v, "info reply");
  HostInfo h;
  h.version = f.text("version");
  h.os = f.text("os");
  h.arch = f.text("arch");
  h.home = f.text("home");
  h.tools = readRecordMap<ToolInfo>(f.need("tools"), "tools");
  h.signedIn = readBoolMap(f.need("signedIn"), "signedIn");
  h.storedKeys = f.optTexts("storedKeys");
  return h;
}

AgentSummary AgentSummary::fromJson(const Json& v) {
  JsonFields f(v, "agent");
  return AgentSummary{f.text("id"), f.text("status"), f.text("dir")};
}

HelperRepos::Repo HelperRepos::Repo::fromJson(const Json& v) {
  JsonFields f(v, "repo");
  return Repo{f.text("path"), f.text("branch"), f.integer("dirty")};
}

HelperRepos HelperRepos::fromJson(const Json& v) {
  JsonFields f(v, "repos reply");
  HelperRepos r;
  r.repos = needRecords<Repo>(f, "repos");
  r.sessions = f.texts("sessions");
  r.agents = needRecords<AgentSummary>(f, "agents");
  return r;
}

HelperChats HelperChats::fromJson(const Json& v) {
  JsonFields f(v, "chats reply");
  return HelperChats{needRecords<ChatInfo>(f, "chats")};
}

HelperChatMessages::Message HelperChatMessages::Message::fromJson(const Json& v) {
  JsonFields f(v, "message");
  return Message{f.text("role"), f.text("text")};
}

HelperChatMessages HelperChatMessages::fromJson(const Json& v) {
  JsonFields f(v, "chat messages reply");
  HelperChatMessages m;
  m.messages = needRecords<Message>(f, "messages");
  m.truncated = f.boolean("truncated");
  m.model = f.optText("model");
  return m;
}

QVariantMap HostInfo::toolValues() const {
  QVariantMap out;
  for (auto it = tools.cbegin(); it != tools.cend(); ++it) out.insert(it.key(), QVariant::fromValue(it.value()));
  return out;
}

AgentSetup agentSetupOf(const std::optional<HostInfo>& info, const QString& provider, std::optional<bool> agentSaid) {
  if (!info) return AgentSetup::unknown;
  if (!info->tools.contains(provider)) return AgentSetup::notInstalled;
  return agentSaid.value_or(info->signedIn.value(provider, false)) ? AgentSetup::ready : AgentSetup::notSignedIn;
}

QVariantMap HostInfo::signedInValues() const {
  QVariantMap out;
  for (auto it = signedIn.cbegin(); it != signedIn.cend(); ++it) out.insert(it.key(), it.value());
  return out;
}

}  // namespace vl::app
