// The input writer: records to lines, the delivery chain through "agent start" and
// "agent send", the requests held back while no agent runs, the launch settings applied
// after each attach, and the undo command.
#include "sessions/AgentInput.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "link/HelperRunner.h"
#include "sessions/AgentJson.h"
#include "sessions/AgentReplies.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/AgentTasks.h"
#include "store/LaunchOptions.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

const char* kNotSent = "Not sent: ";
const char* kTooLong =
    "Not sent: the message is longer than a chat can take. Shorten it, or save it in a file and attach the file.";
const char* kNotUndone = "Could not undo: ";
const char* kUndone = "Files put back to how they were before that message. Commits Claude made are kept.";

// The frame of the host agent's echo around the line, and room for its time stamp.
constexpr std::string_view kEchoFrame = R"({"at":,"line":,"subtype":"input","type":"vlhost"})";
constexpr qsizetype kTimeDigits = 20;

qsizetype echoedTextBytes(std::string_view s) {
  qsizetype n = 2;  // the quotes
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      n += 6;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      n += 6;  // U+2028 and U+2029, written as escapes
      i += 2;
    } else {
      n += 1;
    }
  }
  return n;
}

QString startArguments(const SessionTarget& target, const LaunchOptions& options) {
  QString line = QStringLiteral("agent start -id ") + q(target.name) + QStringLiteral(" -dir ") + q(*target.path);
  if (target.resume) line += QStringLiteral(" -resume ") + q(*target.resume);
  return line + options.helperFlags();
}

}  // namespace

Json userMessage(const QString& text) {
  return Json{{"type", "user"}, {"message", Json{{"role", "user"}, {"content", jsonText(text)}}}};
}

Json controlRequest(const Json& request) {
  return Json{{"type", "control_request"}, {"request_id", jsonUuid(QUuid::createUuid())}, {"request", request}};
}

Json controlResponse(const QString& requestID, const Json& decision) {
  return Json{{"type", "control_response"},
              {"response", Json{{"subtype", "success"}, {"request_id", jsonText(requestID)}, {"response", decision}}}};
}

Json allowDecision(const Json& input) { return Json{{"behavior", "allow"}, {"updatedInput", input}}; }

Json denyDecision() { return Json{{"behavior", "deny"}, {"message", "The user declined this action."}}; }

Json keepPlanningDecision() {
  return Json{{"behavior", "deny"},
              {"message", "Not approved yet. Keep planning: ask the user what to change, or wait for their next message."}};
}

qsizetype echoedBytes(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return echoedTextBytes(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      qsizetype n = 2 + (value.empty() ? 0 : qsizetype(value.size()) - 1);
      for (const Json& e : value) n += echoedBytes(e);
      return n;
    }
    case Json::value_t::object: {
      qsizetype n = 2 + (value.empty() ? 0 : qsizetype(value.size()) - 1);
      for (auto it = value.begin(); it != value.end(); ++it) n += echoedTextBytes(it.key()) + 1 + echoedBytes(*it);
      return n;
    }
    default: return qsizetype(value.dump().size());
  }
}

bool echoFits(const Json& record) {
  return qsizetype(kEchoFrame.size()) + kTimeDigits + echoedBytes(record) <= kMaxEventLine;
}

std::optional<QString> requestSubtype(const Json& record) {
  const Json* request = objectMember(record, "request");
  return request ? textOf(*request, "subtype") : std::nullopt;
}

std::optional<QByteArray> inputLine(const Json& record) {
  try {
    // compact; bytes that are not UTF-8 become U+FFFD instead of failing the record
    std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return QByteArray::fromStdString(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QString> AgentSessionModel::messageProblem(const QString& content) {
  if (echoFits(userMessage(content))) return std::nullopt;
  return QString::fromLatin1(kTooLong);
}

void AgentSessionModel::sendUserMessage(const QString& content, const QString& typed) {
  if (const std::optional<QString> problem = messageProblem(content)) {
    appendItem(ChatItem::Notice{*problem});
    return;
  }
  input_.sendUserMessage(content, typed);
}

void AgentInputWriter::sendUserMessage(const QString& content, const QString& typed) {
  awaited_.append(Awaited{content, typed});
  sendRecords(userMessage(content), true, content, typed);
}

bool AgentInputWriter::takeEcho(const QString& said) {
  for (qsizetype i = 0; i < awaited_.size(); ++i) {
    if (awaited_.at(i).content != said) continue;
    awaited_.removeAt(i);
    return true;
  }
  return false;
}

QStringList AgentInputWriter::dropAwaited() {
  QStringList typed;
  for (const Awaited& a : std::exchange(awaited_, {})) typed.append(a.typed);
  return typed;
}

void AgentInputWriter::giveBack(const QString& content) {
  for (qsizetype i = 0; i < awaited_.size(); ++i) {
    if (awaited_.at(i).content != content) continue;
    const QString typed = awaited_.takeAt(i).typed;
    emit model_.notTaken(typed);
    return;
  }
}

void AgentInputWriter::sendRecords(const Json& record, bool user) { sendRecords(record, user, QString(), QString()); }

void AgentInputWriter::sendRecords(const Json& record, bool user, QString content, QString typed) {
  QList<Json> batch;
  if (user) batch = std::exchange(queued_, {});
  const qsizetype held = batch.size();
  batch.append(record);
  Delivery d;
  d.user = user;
  d.content = std::move(content);
  d.typed = std::move(typed);
  for (qsizetype i = 0; i < batch.size(); ++i) {
    const std::optional<QByteArray> line = inputLine(batch.at(i));
    if (!line) continue;
    d.payload += *line;
    if (i < held) d.carried.append(batch.at(i));
  }
  if (d.payload.isEmpty()) return;
  deliveries_.append(std::move(d));
  if (!delivering_) runDeliveries();
}

// One chain per session: a delivery starts only once the one before it has ended, so an
// answer never overtakes a message whose "agent start" still runs.
QCoro::Task<void> AgentInputWriter::runDeliveries() {
  // The writer lives as long as its model: the model's pointer tells whether it is gone.
  QPointer<AgentSessionModel> self(&model_);
  delivering_ = true;
  while (!deliveries_.isEmpty()) {
    Delivery d = deliveries_.takeFirst();
    const bool delivered = co_await deliverRecords(d.user, std::move(d.payload));
    if (!self) co_return;
    if (!delivered) {
      restoreQueued(d.carried);
      if (d.user) giveBack(d.content);
    }
  }
  delivering_ = false;
}

QCoro::Task<bool> AgentInputWriter::deliverRecords(bool user, QByteArray payload) {
  QPointer<AgentSessionModel> self(&model_);
  // Held here: the link must outlive every wait, also when the model goes.
  const std::shared_ptr<HostLink> link = model_.link();
  const SessionTarget target = model_.target();
  std::exception_ptr failure;
  try {
    const HostLink::Connection connection = co_await link->connection();
    if (!self) co_return false;
    if (user && target.path) {
      co_await link->ensureHelper(connection);
      if (!self) co_return false;
      const QString start = startArguments(target, link->host().launchOptions(target.path));
      co_await HostLink::runHelper<agent_reply::Started>(connection, start, std::nullopt, kInputTimeoutMs);
      if (!self) co_return false;
    }
    co_await HostLink::runHelper<agent_reply::Sent>(connection, QStringLiteral("agent send -id ") + q(target.name),
                                                    std::move(payload), kInputTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (AgentSessionModel::stopped(self, failure)) co_return false;
  // a conversation this message started is followed from now on
  if (!model_.stream()) model_.connect();
  co_return true;
}

bool AgentSessionModel::stopped(const QPointer<AgentSessionModel>& self, const std::exception_ptr& failure) {
  if (!self) return true;
  if (!failure) return false;
  self->appendItem(ChatItem::Notice{QString::fromLatin1(kNotSent) + failureText(failure)});
  return true;
}

void AgentInputWriter::restoreQueued(const QList<Json>& carried) {
  QList<Json> back;
  for (const Json& record : carried) {
    const std::optional<QString> subtype = requestSubtype(record);
    const bool newer =
        std::any_of(queued_.cbegin(), queued_.cend(), [&](const Json& q) { return requestSubtype(q) == subtype; });
    if (!newer) back.append(record);
  }
  queued_ = back + queued_;
}

void AgentInputWriter::sendControl(const Json& request) {
  const Json record = controlRequest(request);
  if (model_.running()) {
    sendRecords(record, false);
    return;
  }
  const std::optional<QString> subtype = textOf(request, "subtype");
  queued_.removeIf([&](const Json& q) { return requestSubtype(q) == subtype; });
  queued_.append(record);
}

QCoro::Task<void> AgentSessionModel::applySettings(SSHConnection::Ptr connection) {
  if (!target_.path) co_return;
  QPointer<AgentSessionModel> self(this);
  const LaunchOptions options = link_->host().launchOptions(target_.path);
  const QString arguments =
      QStringLiteral("agent apply -id ") + q(target_.name) + QStringLiteral(" -mode ") + q(options.permission);
  agent_reply::Applied reply;
  try {
    reply = co_await HostLink::runHelper<agent_reply::Applied>(connection, arguments, std::nullopt, kInputTimeoutMs);
  } catch (...) {
    co_return;  // the values stay as they were
  }
  if (!self) co_return;
  if (!usage_ && reply.usage) setUsage(planUsage(reply.usage->object));
  if (reply.model && !reply.model->isEmpty()) setModelChoice(*reply.model);
  if (reply.effort && !reply.effort->isEmpty()) setEffortValue(reply.effort);
}

QCoro::Task<void> AgentSessionModel::undoCommand(QString commit) {
  QPointer<AgentSessionModel> self(this);
  const std::shared_ptr<HostLink> link = link_;
  const QString arguments = QStringLiteral("agent undo -id ") + q(target_.name) + QStringLiteral(" -ref ") + q(commit);
  std::exception_ptr failure;
  try {
    const HostLink::Connection connection = co_await link->connection();
    if (!self) co_return;
    co_await HostLink::runHelper<agent_reply::Done>(connection, arguments, std::nullopt, kInputTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    appendItem(ChatItem::Notice{QString::fromLatin1(kNotUndone) + failureText(failure)});
  } else {
    appendItem(ChatItem::Notice{QString::fromLatin1(kUndone)});
  }
}

}  // namespace vl::app
