/*
 * Keeps the conversation's published state and wires the model to events from outside it. The
 * setters go through one helper that stores a value and signals only when it differs, so repeated
 * records cause no repeated signals. Memory, network and link notifications become calls on the
 * item list and the attach part, and the connect, resume and stream calls are passed to the attach
 * part as well. Loaded history becomes earlier items, and also fills the live list while that is
 * empty.
 */
#include "sessions/AgentSessionModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

#include "bridge/MainQueue.h"
#include "link/HelperRunner.h"
#include "link/InfoRecords.h"
#include "link/NotificationBus.h"
#include "store/Shell.h"
#include "store/UserSettings.h"

namespace vl::app {

namespace {

const char* kHistoryCut = "Earlier messages are not shown.";

// The field is written before the signal goes out, so a slot that reads the getter already sees
// the new value.
template <typename T>
void assign(AgentSessionModel* model, T& field, T value, void (AgentSessionModel::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(model->*changed)();
}

}  // namespace

AgentSessionModel::AgentSessionModel(SessionTarget target, std::shared_ptr<HostLink> link, Clock* clock,
                                     QObject* parent)
    : QObject(parent), target_(std::move(target)), link_(std::move(link)), clock_(clock ? *clock : systemClock()) {
  // The bus delivers on the GUI thread; the model is the context, so Qt drops both
  // registrations with it, and the handlers check it through a weak pointer as well.
  QPointer<AgentSessionModel> self(this);
  memoryObserver_ = QObject::connect(&NotificationBus::shared(), &NotificationBus::memoryTrim, this, [self] {
    if (self) self->trimItems(kMemoryTrimTo);
  });
  networkObserver_ = QObject::connect(&NotificationBus::shared(), &NotificationBus::networkChanged, this, [self] {
    if (self) self->attach_.networkChanged();
  });
  if (link_) {
    linkObserver_ = QObject::connect(link_.get(), &HostLink::stateChanged, this, [self] {
      if (self && self->link_->state().kind() == HostLinkState::Kind::connected) self->resume();
    });
  }
}

// QObject would drop these connections only in its own destructor, after this class's members are
// gone; cutting them here keeps a late notification from reaching a destroyed part.
AgentSessionModel::~AgentSessionModel() {
  QObject::disconnect(memoryObserver_);
  QObject::disconnect(networkObserver_);
  QObject::disconnect(linkObserver_);
}

void AgentSessionModel::setStatus(Status v) { assign(this, status_, std::move(v), &AgentSessionModel::statusChanged); }
void AgentSessionModel::setModelID(std::optional<QString> v) {
  assign(this, modelID_, std::move(v), &AgentSessionModel::modelIDChanged);
}
void AgentSessionModel::setModelChoice(QString v) {
  assign(this, modelChoice_, std::move(v), &AgentSessionModel::modelChoiceChanged);
}
void AgentSessionModel::setEffortValue(std::optional<QString> v) {
  assign(this, effort_, std::move(v), &AgentSessionModel::effortChanged);
}
void AgentSessionModel::setLiveMode(std::optional<QString> v) {
  assign(this, liveMode_, std::move(v), &AgentSessionModel::liveModeChanged);
}
void AgentSessionModel::setContextTokens(std::optional<qint64> v) {
  assign(this, contextTokens_, v, &AgentSessionModel::contextTokensChanged);
}
void AgentSessionModel::setUsage(std::optional<PlanUsage> v) {
  assign(this, usage_, std::move(v), &AgentSessionModel::usageChanged);
}
void AgentSessionModel::setCheckpoints(Checkpoints v) {
  assign(this, checkpoints_, std::move(v), &AgentSessionModel::checkpointsChanged);
}
void AgentSessionModel::setWorkingSince(std::optional<QDateTime> v) {
  assign(this, workingSince_, std::move(v), &AgentSessionModel::workingSinceChanged);
}
void AgentSessionModel::setPromptSent(bool sent) {
  assign(this, promptSent_, sent, &AgentSessionModel::promptSentChanged);
}

void AgentSessionModel::takeHistory(const HelperChatMessages& reply) {
  QList<ChatItem::Kind> earlier;
  if (reply.truncated) earlier.append(ChatItem::Notice{QString::fromLatin1(kHistoryCut)});
  for (const HelperChatMessages::Message& m : reply.messages) {
    // Any role other than "user" is shown as the assistant's.
    if (m.role == QLatin1String("user")) {
      earlier.append(ChatItem::User{m.text});
    } else {
      earlier.append(ChatItem::Assistant{m.text});
    }
  }
  items_.setEarlier(earlier);
  // The history only fills a gap: a model id already known stays, and an empty one counts as none.
  if (!modelID_ && reply.model && !reply.model->isEmpty()) setModelID(reply.model);
  // appendItem adds at the end, so with live items present the old messages would land after newer
  // ones. A cut history of two messages gives three items here, the notice first.
  if (items_.items().isEmpty()) {
    for (const ChatItem::Kind& k : std::as_const(earlier)) appendItem(k);
  }
}

void AgentSessionModel::connect() { attach_.connect(); }
void AgentSessionModel::resume() { attach_.resume(); }
void AgentSessionModel::setStream(ShellSession::Ptr stream) { attach_.setStream(std::move(stream)); }
void AgentSessionModel::streamClosed(bool lost) { attach_.closed(lost); }

// The keys become text, so QML meets them in text order: item 10 comes before item 9.
QVariantMap AgentSessionModel::checkpointsValue() const {
  QVariantMap out;
  for (auto it = checkpoints_.cbegin(); it != checkpoints_.cend(); ++it) out.insert(QString::number(it.key()), it.value());
  return out;
}

}  // namespace vl::app
