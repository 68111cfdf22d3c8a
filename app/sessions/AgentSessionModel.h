// One live coding-agent conversation on one server. It connects through the server's link,
// makes sure the host agent is ready, loads the conversation's history once and follows the
// agent's events through an "agent attach" stream, across disconnects and event-file
// resets, so that no line is lost or taken twice. Lives on the GUI thread; every member is
// used there only.
//
// Two seams, both replaceable by tests:
//   - handleRecord(record): every record of the stream other than the host agent's reset,
//     in order, once; AgentRecords.cpp turns it into items, status and the agent's
//     settings.
//   - applySettings(connection): awaited once the stream is open, before the model goes
//     idle; AgentInput.cpp applies the chat's launch settings there.
//
// The user's actions (AgentActions.cpp) build input records for the agent and hand them
// to the input writer (AgentInputWriter), which delivers them through the host agent. None
// of them shows the user's message or decision: that comes with the host agent's echo.
//
// The model owns its parts, each with its own state: the attach and its reconnects
// (AgentAttach), the stream reader (AgentStreamReader), the item list (AgentItemList), the
// input writer, the task tracker (AgentTaskTracker) and the slash commands with their
// cache (AgentCommands). It keeps the record interpreter, which sets the status and the
// agent's settings it publishes, and hands its other public calls over to the parts.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "link/HostLink.h"
#include "sessions/AgentAttach.h"
#include "sessions/AgentCommands.h"
#include "sessions/AgentInput.h"
#include "sessions/AgentItemList.h"
#include "sessions/AgentSessionStatus.h"
#include "sessions/AgentStreamReader.h"
#include "sessions/AgentTasks.h"
#include "sessions/Attachments.h"
#include "sessions/ChatItem.h"
#include "sessions/SessionRegistry.h"
#include "sessions/SessionTarget.h"
#include "store/Clock.h"
#include "store/Json.h"

namespace vl::app {

struct HelperChatMessages;
class UserSettings;

class AgentSessionModel : public QObject, public RegisteredAgentSession {
  Q_OBJECT
  Q_PROPERTY(QList<vl::app::ChatItem> items READ items NOTIFY itemsChanged)
  Q_PROPERTY(vl::app::AgentSessionStatus status READ status NOTIFY statusChanged)
  Q_PROPERTY(QVariant modelID READ modelIDValue NOTIFY modelIDChanged)
  Q_PROPERTY(QString modelChoice READ modelChoice NOTIFY modelChoiceChanged)
  Q_PROPERTY(QVariant effort READ effortValue NOTIFY effortChanged)
  Q_PROPERTY(QVariant liveMode READ liveModeValue NOTIFY liveModeChanged)
  Q_PROPERTY(QVariant contextTokens READ contextTokensValue NOTIFY contextTokensChanged)
  Q_PROPERTY(QVariant usage READ usageValue NOTIFY usageChanged)
  Q_PROPERTY(QVariantMap checkpoints READ checkpointsValue NOTIFY checkpointsChanged)
  Q_PROPERTY(QList<vl::app::SlashCommand> commands READ commands NOTIFY commandsChanged)
  Q_PROPERTY(QList<vl::app::AgentTask> tasks READ tasks NOTIFY tasksChanged)
  Q_PROPERTY(QVariant workingSince READ workingSinceValue NOTIFY workingSinceChanged)
  // For the views: the plain values, the stream's presence and the starting prompt's flag.
  Q_PROPERTY(vl::app::SessionTarget target READ target CONSTANT)
  Q_PROPERTY(vl::app::HostLink* link READ linkObject CONSTANT)
  Q_PROPERTY(bool promptSent READ promptSent WRITE setPromptSent NOTIFY promptSentChanged)

 public:
  using Status = AgentSessionStatus;
  // Item id of a user message to the commit of the checkpoint taken before it.
  using Checkpoints = QMap<qint64, QString>;

  static constexpr qsizetype kMaxItems = AgentItemList::kMaxItems;
  static constexpr qsizetype kTrimTo = AgentItemList::kTrimTo;
  static constexpr qsizetype kMemoryTrimTo = AgentItemList::kMemoryTrimTo;
  static constexpr Clock::Duration kNetworkWait = AgentAttach::kNetworkWait;
  static constexpr int kMaxRetries = AgentAttach::kMaxRetries;
  static constexpr int32_t kHistoryTimeoutMs = AgentAttach::kHistoryTimeoutMs;

  // `clock` times the re-attach after a network change and after a lost stream; nullptr:
  // the system clock. The model starts offline and sends nothing until connect().
  AgentSessionModel(SessionTarget target, std::shared_ptr<HostLink> link, Clock* clock = nullptr,
                    QObject* parent = nullptr);
  ~AgentSessionModel() override;

  // The registry's maker of agent models (SessionModelFactory.agentSession).
  static std::shared_ptr<RegisteredAgentSession> forRegistry(const SessionTarget& target,
                                                             std::shared_ptr<HostLink> link) {
    return std::make_shared<AgentSessionModel>(target, std::move(link));
  }

  // Starts attaching, only from offline or failed (starting; reconnecting when the last
  // stream was lost while the agent ran) or while reconnecting with no attempt under way;
  // marks the attempt before anything waits, so overlapping calls attach once.
  Q_INVOKABLE void connect();
  // Attaches again now when the last stream was lost while the agent ran and none is open:
  // the link has connected again, or the app came to the front.
  void resume();

  // ---- the parts
  const AgentAttach& attacher() const { return attach_; }
  AgentItemList& itemList() { return items_; }
  const AgentItemList& itemList() const { return items_; }
  const AgentStreamReader& streamReader() const { return reader_; }
  const AgentInputWriter& inputWriter() const { return input_; }
  const AgentTaskTracker& taskTracker() const { return tasks_; }
  const AgentCommands& commandList() const { return commands_; }

  // One more item with the next id; past kMaxItems the list is cut to kTrimTo.
  void appendItem(ChatItem::Kind kind) { items_.append(std::move(kind)); }
  // Keeps the newest `keep` items behind one notice (AgentItemList::trim).
  void trimItems(qsizetype keep) { items_.trim(keep); }

  // The attach stream's reading side: chunks in order of arrival, and its one end (`lost`:
  // the end code was -1).
  void consumeStream(const QByteArray& chunk);
  void streamClosed(bool lost);

  // Records the user's (or another device's) answer on the permission, question or plan
  // item of `requestID`; nothing when that item is gone.
  void resolveRequest(const QString& requestID, bool allowed,
                      const std::optional<QMap<QString, QString>>& answers = std::nullopt);
  // The task list's side of every tool call, and of every tool result.
  void trackTaskTool(const QString& name, const Json& input, const std::optional<QString>& toolUseID,
                     const QDateTime& at) {
    tasks_.track(name, input, toolUseID, at);
  }
  void renumberTask(const QString& toolUseID, const Json& result) { tasks_.renumber(toolUseID, result); }
  // Adds or updates the named commands (name, detail), keeps them sorted by name and
  // caches them for the server.
  void mergeCommands(const QList<std::pair<QString, QString>>& pairs) { commands_.merge(pairs); }
  // Where the command cache lives; by default the app's own settings, opened when first
  // needed. `settings` must outlive the model.
  void setSettings(UserSettings* settings) { commands_.setSettings(settings); }

  // ---- the user's actions; each may add a notice for its own failure, nothing else
  // Why a user message with this content cannot go out: longer than the host agent can
  // echo into the chat. None when it can.
  static std::optional<QString> messageProblem(const QString& content);
  // The trimmed text as a user message; white space alone sends nothing, and a text that
  // cannot go out only adds its notice.
  Q_INVOKABLE void send(const QString& text);
  // Uploads each attachment in order, then sends the text (or "Look at the attached.")
  // with the stored paths. False, with one notice, when the connection, the host agent or
  // an upload failed; nothing is sent then.
  QCoro::Task<bool> sendWithAttachments(QString text, QList<PendingAttachment> attachments);
  // Stop: delivered at once, never starts the agent.
  Q_INVOKABLE void interrupt();
  // The answer to a permission request: the request's input as it came, or a refusal.
  Q_INVOKABLE void decide(const QString& requestID, bool allow);
  // The answers to the agent's questions (question text to chosen answer, as text; QML
  // passes a JavaScript object).
  Q_INVOKABLE void answer(const QString& requestID, const QVariantMap& answers);
  // Approving a plan also switches to the chat's launch mode, unless that is "plan" or
  // "manual"; not approving asks the agent to keep planning.
  Q_INVOKABLE void decidePlan(const QString& requestID, bool approve);
  // The field changes at once; the agent gets the change now while it runs, else with the
  // next user message.
  Q_INVOKABLE void setModel(const QString& modelID);
  Q_INVOKABLE void setEffort(const QString& effortID);
  Q_INVOKABLE void setMode(const QString& modeID);
  // Puts the project's files back to the checkpoint taken before that user message.
  Q_INVOKABLE void undo(qint64 itemID);
  // The server's cached command list, while the list is still empty.
  Q_INVOKABLE void loadCachedCommands() { commands_.loadCached(); }

  // ---- the input writer
  static constexpr int32_t kInputTimeoutMs = AgentInputWriter::kInputTimeoutMs;
  static constexpr int32_t kUploadTimeoutMs = 300000;
  // Hands one record on; with `user`, the held-back control requests go first. Deliveries
  // run one after another, in the order handed on.
  void sendRecords(const Json& record, bool user) { input_.sendRecords(record, user); }
  // Wraps a control request; delivered at once while the agent runs, else held back
  // (inputWriter().queued(), one per subtype) for the next user message.
  void sendControl(const Json& request) { input_.sendControl(request); }
  // "agent undo" to `commit`, with a notice of the outcome.
  QCoro::Task<void> undoCommand(QString commit);

  // ---- published state
  const QList<ChatItem>& items() const { return items_.items(); }
  const Status& status() const { return status_; }
  const std::optional<QString>& modelID() const { return modelID_; }
  const QString& modelChoice() const { return modelChoice_; }
  const std::optional<QString>& effort() const { return effort_; }
  const std::optional<QString>& liveMode() const { return liveMode_; }
  const std::optional<qint64>& contextTokens() const { return contextTokens_; }
  const std::optional<PlanUsage>& usage() const { return usage_; }
  const Checkpoints& checkpoints() const { return checkpoints_; }
  const QList<SlashCommand>& commands() const { return commands_.commands(); }
  const QList<AgentTask>& tasks() const { return tasks_.tasks(); }
  const std::optional<QDateTime>& workingSince() const { return workingSince_; }
  // The same as QML reads them: an absent value is undefined; checkpoints by the item id's
  // decimal text.
  QVariant modelIDValue() const { return optionalText(modelID_); }
  QVariant effortValue() const { return optionalText(effort_); }
  QVariant liveModeValue() const { return optionalText(liveMode_); }
  QVariant contextTokensValue() const { return optionalValue(contextTokens_); }
  QVariant usageValue() const { return optionalValue(usage_); }
  QVariant workingSinceValue() const { return optionalValue(workingSince_); }
  QVariantMap checkpointsValue() const;

  void setStatus(Status v);
  void setModelID(std::optional<QString> v);
  void setModelChoice(QString v);
  // The field itself; setEffort() is the user's choice, which also tells the agent.
  void setEffortValue(std::optional<QString> v);
  void setLiveMode(std::optional<QString> v);
  void setContextTokens(std::optional<qint64> v);
  void setUsage(std::optional<PlanUsage> v);
  void setCheckpoints(Checkpoints v);
  void setCommands(QList<SlashCommand> v) { commands_.setCommands(std::move(v)); }
  void setTasks(QList<AgentTask> v) { tasks_.setTasks(std::move(v)); }
  void setWorkingSince(std::optional<QDateTime> v);

  // ---- the registry's view
  const SessionTarget& target() const override { return target_; }
  ShellSession::Ptr stream() const override { return attach_.stream(); }
  // Cleared by the registry as it closes the stream and ends the session: that stream's end
  // is then no loss to follow up.
  void setStream(ShellSession::Ptr stream) override;
  const std::shared_ptr<HostLink>& link() const { return link_; }
  HostLink* linkObject() const { return link_.get(); }

  // ---- the stream's position: lines taken of the events file's current generation
  int64_t received() const { return reader_.received(); }
  int64_t generation() const { return reader_.generation(); }
  qsizetype bufferedBytes() const { return reader_.bufferedBytes(); }
  int64_t nextItemID() const { return items_.nextID(); }

  // ---- what the item changes touched, for readers that follow the list position by position
  // Counts the itemsChanged signals.
  quint64 itemsRevision() const { return items_.revision(); }
  // How many items at the head are still those of revision `seen` (0 when that is not
  // known), changes made since the latest signal included.
  qsizetype unchangedItemsSince(quint64 seen) const { return items_.unchangedSince(seen); }

  // ---- not published
  // The agent runs (the host agent's "started" record came, and no "exited" since).
  bool running() const { return running_; }
  // For callers that know the agent's state without its records (tests).
  void setRunning(bool running) { running_ = running; }
  // The checkpoint the next user message's echo takes.
  const std::optional<QString>& nextCheckpoint() const { return nextCheckpoint_; }
  // The chat's earlier messages were asked for once ("chats read").
  bool earlierLoaded() const { return attach_.earlierLoaded(); }
  // The starting prompt went out once for this session (the chat screen sends it).
  bool promptSent() const { return promptSent_; }
  void setPromptSent(bool sent);

 signals:
  void itemsChanged();
  void statusChanged();
  void modelIDChanged();
  void modelChoiceChanged();
  void effortChanged();
  void liveModeChanged();
  void contextTokensChanged();
  void usageChanged();
  void checkpointsChanged();
  void commandsChanged();
  void tasksChanged();
  void workingSinceChanged();
  void promptSentChanged();
  // A message this session sent never reached the agent (its delivery failed, or the
  // agent could not start): what the user typed for it, for the composer to give back.
  void notTaken(const QString& typed);

 protected:
  // One record of the stream (an object with a "type"), in order, once.
  virtual void handleRecord(const Json& record);
  // The chat's launch settings, applied once the stream is open; the model may be gone
  // when it returns.
  virtual QCoro::Task<void> applySettings(SSHConnection::Ptr connection);

 private:
  // The parts reach the interpreter and the stop check.
  friend class AgentAttach;
  friend class AgentStreamReader;
  friend class AgentInputWriter;

  // The one way a user message goes out: refused with a notice when it cannot, else
  // delivered and awaited as this session's own until its echo comes.
  void sendUserMessage(const QString& content, const QString& typed);
  // True when a delivery or upload stops here: the model is gone, or `failure` is set and
  // shown as a "Not sent: " notice.
  static bool stopped(const QPointer<AgentSessionModel>& self, const std::exception_ptr& failure);
  void takeHistory(const HelperChatMessages& reply);
  // The host agent started its events file over: the conversation is laid out from its start.
  void restartConversation();
  // The record interpreter's steps, by record type.
  void hostRecord(const Json& record);
  void inputEcho(const Json& record);
  void systemRecord(const Json& record);
  void assistantRecord(const Json& record);
  void toolResults(const Json& record);
  void permissionRequest(const Json& record);
  void settingAnswer(const Json& record);
  void turnEnded(const Json& record);

  SessionTarget target_;
  std::shared_ptr<HostLink> link_;
  Clock& clock_;

  AgentItemList items_{*this};
  AgentStreamReader reader_{*this};
  AgentInputWriter input_{*this};
  AgentTaskTracker tasks_{*this};
  AgentCommands commands_{*this};
  // Last: its stream goes first, while the parts its chunks reach are still there.
  AgentAttach attach_{*this, clock_};

  Status status_ = Status::offline();
  std::optional<QString> modelID_;
  QString modelChoice_ = QStringLiteral("default");
  std::optional<QString> effort_;
  std::optional<QString> liveMode_;
  std::optional<qint64> contextTokens_;
  std::optional<PlanUsage> usage_;
  Checkpoints checkpoints_;
  std::optional<QDateTime> workingSince_;
  std::optional<QString> nextCheckpoint_;
  bool running_ = false;
  bool promptSent_ = false;

  // The turn under way began with a message of this session, so what the agent shows of
  // its sign-in in it is live (not an old turn read again after an attach).
  bool ownTurn_ = false;
  // Stop reached the agent during the turn under way: its end is marked as stopped.
  bool stopAsked_ = false;
  // The turn's sign-in refusal is told once, in the app's own words.
  bool signInTold_ = false;

  QMetaObject::Connection memoryObserver_;
  QMetaObject::Connection networkObserver_;
  QMetaObject::Connection linkObserver_;
};

}  // namespace vl::app
