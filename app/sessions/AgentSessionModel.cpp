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

const char* kNoFolder = "Pick a repo to talk to an agent.";
const char* kHistoryCut = "Earlier messages are not shown.";

template <typename T>
void assign(AgentSessionModel* model, T& field, T value, void (AgentSessionModel::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(model->*changed)();
}

}  // namespace

// One opened stream: its handlers act only while it is the model's current one.
struct AgentSessionModel::StreamTicket {
  bool ended = false;
};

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
    if (self) self->networkChanged();
  });
  if (link_) {
    linkObserver_ = QObject::connect(link_.get(), &HostLink::stateChanged, this, [self] {
      if (self && self->link_->state().kind() == HostLinkState::Kind::connected) self->resume();
    });
  }
}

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

void AgentSessionModel::connect() {
  switch (status_.kind()) {
    case Status::Kind::reconnecting:
      if (inFlight_) return;
      break;
    case Status::Kind::offline:
    case Status::Kind::failed:
      setStatus(resumeStatus_ ? Status::reconnecting() : Status::starting());
      break;
    default:
      return;
  }
  retryWait_.reset();
  inFlight_ = ++attempts_;
  attach();
}

void AgentSessionModel::setStream(ShellSession::Ptr stream) {
  if (!stream) {
    ticket_.reset();
    reader_.dropPartialLine();
    resumeStatus_.reset();
    retryWait_.reset();
  }
  stream_ = std::move(stream);
}

void AgentSessionModel::resume() {
  if (stream_ || !resumeStatus_) return;
  if (status_.kind() == Status::Kind::reconnecting && inFlight_) return;
  retries_ = 0;
  connect();
}

void AgentSessionModel::attachFailed(uint64_t attempt, const std::exception_ptr& failure) {
  if (inFlight_ == attempt) inFlight_ = 0;
  if (status_.kind() == Status::Kind::reconnecting) {
    bool waitsForUser = false;
    try {
      std::rethrow_exception(failure);
    } catch (const LinkError&) {
      waitsForUser = true;  // the server's identity needs confirming: trying again changes nothing
    } catch (...) {
    }
    if (!waitsForUser && retries_ < kMaxRetries) {
      scheduleRetry();
      return;
    }
    retries_ = 0;
  }
  setStatus(Status::failed(failureText(failure)));
}

void AgentSessionModel::scheduleRetry() {
  const int n = ++retries_;
  const double seconds = std::min(std::pow(1.7, n), 30.0);
  QPointer<AgentSessionModel> self(this);
  retryWait_ = clock_.after(Clock::Duration(std::llround(seconds * 1000)), [self] {
    if (self && self->status_.kind() == Status::Kind::reconnecting && !self->stream_) self->connect();
  });
}

QCoro::Task<void> AgentSessionModel::attach() {
  QPointer<AgentSessionModel> self(this);
  const uint64_t attempt = attempts_;
  if (!target_.path) {
    if (inFlight_ == attempt) inFlight_ = 0;
    setStatus(Status::failed(QString::fromLatin1(kNoFolder)));
    co_return;
  }
  // Held here: the link must outlive every wait, also when the model goes.
  const std::shared_ptr<HostLink> link = link_;
  HostLink::Connection connection;
  try {
    connection = co_await link->connection();
  } catch (...) {
    if (self) self->attachFailed(attempt, std::current_exception());
    co_return;
  }
  if (!self) co_return;
  try {
    co_await link->ensureHelper(connection);
  } catch (...) {
    if (self) self->attachFailed(attempt, std::current_exception());
    co_return;
  }
  if (!self) co_return;

  if (!earlierLoaded_ && (target_.chat || target_.resume)) {
    QString arguments = QStringLiteral("chats read -agent ") + q(target_.name);
    if (target_.resume) arguments += QStringLiteral(" -id ") + q(*target_.resume);
    std::optional<HelperChatMessages> reply;
    try {
      reply = co_await HostLink::runHelper<HelperChatMessages>(connection, arguments, std::nullopt,
                                                                kHistoryTimeoutMs);
    } catch (...) {
      // the history is a courtesy: the stream carries the conversation all the same
    }
    if (!self) co_return;
    if (reply) takeHistory(*reply);
    earlierLoaded_ = true;
  }

  const QString command = helperCommandLine(QStringLiteral("agent attach -id ") + q(target_.name) +
                                            QStringLiteral(" -from ") + QString::number(reader_.received()) +
                                            QStringLiteral(" -gen ") + QString::number(reader_.generation()));
  auto ticket = std::make_shared<StreamTicket>();
  // A stream still open here (the agent's exit was read before its end) is replaced: two
  // streams into one buffer would mix their lines.
  if (stream_) stream_->close();
  stream_.reset();
  ticket_ = ticket;
  auto onData = [self, ticket](const QByteArray& chunk) {
    if (self && self->ticket_ == ticket) self->consumeStream(chunk);
  };
  auto onClosed = [self, ticket](int64_t code, const QString&) {
    // Queued behind the chunks that came before the end.
    postToMain([self, ticket, lost = code == -1] {
      if (!self || self->ticket_ != ticket) return;
      ticket->ended = true;
      self->streamClosed(lost);
    });
  };
  ShellSession::Ptr stream;
  try {
    stream = co_await connection->openStream(command, std::move(onData), std::move(onClosed));
  } catch (...) {
    if (self && self->ticket_ == ticket) {
      self->ticket_.reset();
      self->attachFailed(attempt, std::current_exception());
    }
    co_return;
  }
  if (!self || ticket_ != ticket) {
    // nobody takes this stream's lines any more
    stream->close();
    co_return;
  }
  if (inFlight_ == attempt) inFlight_ = 0;
  if (!ticket->ended) {
    stream_ = stream;
    retries_ = 0;
    const std::optional<Status> resumed = std::exchange(resumeStatus_, std::nullopt);
    if (resumed && status_.kind() == Status::Kind::reconnecting) setStatus(*resumed);
  } else if (status_.kind() == Status::Kind::reconnecting) {
    // lost again before it could be kept; the loss found this attempt still under way
    scheduleRetry();
  }

  co_await applySettings(connection);
  if (!self) co_return;
  if (status_.kind() == Status::Kind::starting) setStatus(Status::idle());
}

void AgentSessionModel::takeHistory(const HelperChatMessages& reply) {
  QList<ChatItem::Kind> earlier;
  if (reply.truncated) earlier.append(ChatItem::Notice{QString::fromLatin1(kHistoryCut)});
  for (const HelperChatMessages::Message& m : reply.messages) {
    if (m.role == QLatin1String("user")) {
      earlier.append(ChatItem::User{m.text});
    } else {
      earlier.append(ChatItem::Assistant{m.text});
    }
  }
  items_.setEarlier(earlier);
  if (!modelID_ && reply.model && !reply.model->isEmpty()) setModelID(reply.model);
  if (items_.items().isEmpty()) {
    for (const ChatItem::Kind& k : std::as_const(earlier)) appendItem(k);
  }
}

void AgentSessionModel::networkChanged() {
  std::erase_if(networkWaits_, [](const auto& w) { return *w.first; });
  auto fired = std::make_shared<bool>(false);
  QPointer<AgentSessionModel> self(this);
  auto wait = clock_.after(kNetworkWait, [self, fired] {
    *fired = true;
    if (!self || self->stream_) return;
    if (self->resumeStatus_) self->retries_ = 0;
    self->connect();
  });
  networkWaits_.emplace_back(std::move(fired), std::move(wait));
}

QVariantMap AgentSessionModel::checkpointsValue() const {
  QVariantMap out;
  for (auto it = checkpoints_.cbegin(); it != checkpoints_.cend(); ++it) out.insert(QString::number(it.key()), it.value());
  return out;
}

}  // namespace vl::app
