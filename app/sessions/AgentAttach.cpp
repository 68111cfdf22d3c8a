#include "sessions/AgentAttach.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "bridge/MainQueue.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "link/InfoRecords.h"
#include "sessions/AgentSessionModel.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

const char* kNoFolder = "Pick a repo to talk to an agent.";

}  // namespace

using Status = AgentSessionStatus;

AgentAttach::AgentAttach(AgentSessionModel& model, Clock& clock) : model_(model), clock_(clock) {}

AgentAttach::~AgentAttach() = default;

// One opened stream: its handlers act only while it is the model's current one.
struct AgentAttach::Ticket {
  bool ended = false;
};

void AgentAttach::connect() {
  switch (model_.status().kind()) {
    case Status::Kind::reconnecting:
      if (inFlight_) return;
      break;
    case Status::Kind::offline:
    case Status::Kind::failed: model_.setStatus(resumeStatus_ ? Status::reconnecting() : Status::starting()); break;
    default: return;
  }
  retryWait_.reset();
  inFlight_ = ++attempts_;
  attach();
}

void AgentAttach::setStream(ShellSession::Ptr stream) {
  if (!stream) {
    ticket_.reset();
    model_.reader_.dropPartialLine();
    resumeStatus_.reset();
    retryWait_.reset();
  }
  stream_ = std::move(stream);
}

void AgentAttach::resume() {
  if (stream_ || !resumeStatus_) return;
  if (model_.status().kind() == Status::Kind::reconnecting && inFlight_) return;
  retries_ = 0;
  connect();
}

void AgentAttach::attachFailed(uint64_t attempt, const std::exception_ptr& failure) {
  if (inFlight_ == attempt) inFlight_ = 0;
  if (model_.status().kind() == Status::Kind::reconnecting) {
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
  model_.setStatus(Status::failed(failureText(failure)));
}

void AgentAttach::scheduleRetry() {
  const int n = ++retries_;
  const double seconds = std::min(std::pow(1.7, n), 30.0);
  QPointer<AgentSessionModel> self(&model_);
  // The part lives as long as its model: the model's pointer tells whether it is gone.
  retryWait_ = clock_.after(Clock::Duration(std::llround(seconds * 1000)), [self, this] {
    if (self && model_.status().kind() == Status::Kind::reconnecting && !stream_) connect();
  });
}

QCoro::Task<void> AgentAttach::attach() {
  QPointer<AgentSessionModel> self(&model_);
  const uint64_t attempt = attempts_;
  if (!model_.target().path) {
    if (inFlight_ == attempt) inFlight_ = 0;
    model_.setStatus(Status::failed(QString::fromLatin1(kNoFolder)));
    co_return;
  }
  // Held here: the link must outlive every wait, also when the model goes.
  const std::shared_ptr<HostLink> link = model_.link();
  HostLink::Connection connection;
  try {
    connection = co_await link->connection();
  } catch (...) {
    if (self) attachFailed(attempt, std::current_exception());
    co_return;
  }
  if (!self) co_return;
  try {
    co_await link->ensureHelper(connection);
  } catch (...) {
    if (self) attachFailed(attempt, std::current_exception());
    co_return;
  }
  if (!self) co_return;

  if (!earlierLoaded_ && (model_.target().chat || model_.target().resume)) {
    QString arguments = QStringLiteral("chats read -agent ") + q(model_.target().name);
    if (model_.target().resume) arguments += QStringLiteral(" -id ") + q(*model_.target().resume);
    std::optional<HelperChatMessages> reply;
    try {
      reply = co_await HostLink::runHelper<HelperChatMessages>(connection, arguments, std::nullopt, kHistoryTimeoutMs);
    } catch (...) {
      // the history is a courtesy: the stream carries the conversation all the same
    }
    if (!self) co_return;
    if (reply) model_.takeHistory(*reply);
    earlierLoaded_ = true;
  }

  const QString command = helperCommandLine(QStringLiteral("agent attach -id ") + q(model_.target().name) +
                                            QStringLiteral(" -from ") + QString::number(model_.reader_.received()) +
                                            QStringLiteral(" -gen ") + QString::number(model_.reader_.generation()));
  auto ticket = std::make_shared<Ticket>();
  // A stream still open here (the agent's exit was read before its end) is replaced: two
  // streams into one buffer would mix their lines.
  if (stream_) stream_->close();
  stream_.reset();
  ticket_ = ticket;
  auto onData = [self, this, ticket](const QByteArray& chunk) {
    if (self && ticket_ == ticket) model_.consumeStream(chunk);
  };
  auto onClosed = [self, this, ticket](int64_t code, const QString&) {
    // Queued behind the chunks that came before the end.
    postToMain([self, this, ticket, lost = code == -1] {
      if (!self || ticket_ != ticket) return;
      ticket->ended = true;
      closed(lost);
    });
  };
  ShellSession::Ptr stream;
  try {
    stream = co_await connection->openStream(command, std::move(onData), std::move(onClosed));
  } catch (...) {
    if (self && ticket_ == ticket) {
      ticket_.reset();
      attachFailed(attempt, std::current_exception());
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
    if (resumed && model_.status().kind() == Status::Kind::reconnecting) model_.setStatus(*resumed);
  } else if (model_.status().kind() == Status::Kind::reconnecting) {
    // lost again before it could be kept; the loss found this attempt still under way
    scheduleRetry();
  }

  co_await model_.applySettings(connection);
  if (!self) co_return;
  if (model_.status().kind() == Status::Kind::starting) model_.setStatus(Status::idle());
}

void AgentAttach::closed(bool lost) {
  stream_.reset();
  ticket_.reset();
  model_.reader_.dropPartialLine();
  if (lost) model_.link()->dropConnection();
  if (lost && model_.running()) {
    // The agent runs on without us: follow it again from the lines already taken. Until
    // then the chat says so, and afterwards it shows the state the agent was in.
    if (!resumeStatus_) {
      const Status::Kind k = model_.status().kind();
      const bool settled = k == Status::Kind::idle || k == Status::Kind::working || k == Status::Kind::waiting;
      resumeStatus_ = settled ? model_.status() : Status::idle();
    }
    model_.setStatus(Status::reconnecting());
    if (!inFlight_) scheduleRetry();
    return;
  }
  resumeStatus_.reset();
  retryWait_.reset();
  if (model_.status().kind() != Status::Kind::offline) model_.setStatus(Status::offline());
}

void AgentAttach::networkChanged() {
  std::erase_if(networkWaits_, [](const auto& w) { return *w.first; });
  auto fired = std::make_shared<bool>(false);
  QPointer<AgentSessionModel> self(&model_);
  auto wait = clock_.after(kNetworkWait, [self, this, fired] {
    *fired = true;
    if (!self || stream_) return;
    if (resumeStatus_) retries_ = 0;
    connect();
  });
  networkWaits_.emplace_back(std::move(fired), std::move(wait));
}

}  // namespace vl::app
