// What the user does in a chat, as input records for the agent. The actions never show
// the message or the decision themselves: the host agent's echo does, on every device.
#include <QPointer>

#include <exception>

#include "link/HelperRunner.h"
#include "sessions/AgentInput.h"
#include "sessions/AgentReplies.h"
#include "sessions/AgentSessionModel.h"
#include "store/LaunchOptions.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

const char* kNoText = "Look at the attached.";

}  // namespace

void AgentSessionModel::send(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  sendUserMessage(trimmed, trimmed);
}

QCoro::Task<bool> AgentSessionModel::sendWithAttachments(QString text, QList<PendingAttachment> attachments) {
  QPointer<AgentSessionModel> self(this);
  const std::shared_ptr<HostLink> link = link_;
  QStringList paths;
  std::exception_ptr failure;
  try {
    const HostLink::Connection connection = co_await link->connection();
    if (!self) co_return false;
    co_await link->ensureHelper(connection);
    if (!self) co_return false;
    // One at a time, in order; files stored before a failure stay on the server.
    for (const PendingAttachment& a : std::as_const(attachments)) {
      const agent_reply::Stored stored = co_await HostLink::runHelper<agent_reply::Stored>(
          connection, QStringLiteral("fs attach -name ") + q(a.name), a.data, kUploadTimeoutMs);
      if (!self) co_return false;
      paths.append(stored.path);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (stopped(self, failure)) co_return false;
  QString said = text.trimmed();
  if (said.isEmpty()) said = QString::fromLatin1(kNoText);
  const QString content = appendAttachmentList(said, paths);
  // Too long with the file list: the notice says so, and the text and files stay with the
  // user to shorten (the files are on the server already).
  const bool fits = !messageProblem(content);
  sendUserMessage(content, text.trimmed());
  co_return fits;
}

void AgentSessionModel::interrupt() { sendRecords(controlRequest(Json{{"subtype", "interrupt"}}), false); }

void AgentSessionModel::decide(const QString& requestID, bool allow) {
  if (!allow) {
    sendRecords(controlResponse(requestID, denyDecision()), false);
    return;
  }
  const QMap<QString, Json>& inputs = items_.requestInputs();
  const auto stored = inputs.constFind(requestID);
  sendRecords(controlResponse(requestID, allowDecision(stored != inputs.cend() ? *stored : Json::object())), false);
}

void AgentSessionModel::answer(const QString& requestID, const QVariantMap& answers) {
  const QMap<QString, Json>& inputs = items_.requestInputs();
  const auto stored = inputs.constFind(requestID);
  Json input = stored != inputs.cend() && stored->is_object() ? *stored : Json::object();
  Json chosen = Json::object();
  for (auto it = answers.cbegin(); it != answers.cend(); ++it)
    chosen[it.key().toStdString()] = jsonText(it.value().toString());
  input["answers"] = std::move(chosen);
  sendRecords(controlResponse(requestID, allowDecision(input)), false);
}

void AgentSessionModel::decidePlan(const QString& requestID, bool approve) {
  if (!approve) {
    sendRecords(controlResponse(requestID, keepPlanningDecision()), false);
    return;
  }
  decide(requestID, true);
  const QString mode = link_->host().launchOptions(target_.path).permission;
  if (mode != QLatin1String("plan") && mode != QLatin1String("manual")) setMode(mode);
}

void AgentSessionModel::setModel(const QString& modelID) {
  setModelChoice(modelID);
  sendControl(Json{{"subtype", "set_model"}, {"model", jsonText(modelID)}});
}

void AgentSessionModel::setEffort(const QString& effortID) {
  setEffortValue(effortID);
  sendControl(Json{{"subtype", "apply_flag_settings"}, {"settings", Json{{"effortLevel", jsonText(effortID)}}}});
}

void AgentSessionModel::setMode(const QString& modeID) {
  setLiveMode(modeID);
  // the agent calls the app's "manual" mode "default"
  const QString mode = modeID == QLatin1String("manual") ? QStringLiteral("default") : modeID;
  sendControl(Json{{"subtype", "set_permission_mode"}, {"mode", jsonText(mode)}});
}

void AgentSessionModel::undo(qint64 itemID) {
  const auto commit = checkpoints_.constFind(itemID);
  if (commit == checkpoints_.cend()) return;
  undoCommand(*commit);
}

}  // namespace vl::app
