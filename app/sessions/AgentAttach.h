// How an agent session follows its agent: the "agent attach" stream it opens (the chat's
// earlier messages read once before the first), one attempt at a time, and the attaches
// again after a stream lost while the agent ran, a network change or the link connecting
// again.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/ShellSession.h"
#include "sessions/AgentSessionStatus.h"
#include "store/Clock.h"

namespace vl::app {

class AgentSessionModel;

// Owned by the session model (attacher()); sets the model's status as the stream comes
// and goes, and hands the stream's chunks to the model's reader.
class AgentAttach {
 public:
  // The wait between a network change and the re-attach.
  static constexpr Clock::Duration kNetworkWait{6000};
  // A stream lost while the agent runs is attached again after min(1.7^n, 30) seconds, n
  // counting the attempts since the last stream opened; after this many failed ones the
  // model gives up with the failure.
  static constexpr int kMaxRetries = 10;
  static constexpr int32_t kHistoryTimeoutMs = 45000;

  AgentAttach(AgentSessionModel& model, Clock& clock);
  ~AgentAttach();
  AgentAttach(const AgentAttach&) = delete;
  AgentAttach& operator=(const AgentAttach&) = delete;

  // The stream open now; none between streams.
  const ShellSession::Ptr& stream() const { return stream_; }
  // Cleared by the registry as it closes the stream and ends the session: that stream's end
  // is then no loss to follow up.
  void setStream(ShellSession::Ptr stream);
  // The chat's earlier messages were asked for once ("chats read").
  bool earlierLoaded() const { return earlierLoaded_; }

  // The model's connect(), resume() and streamClosed(), and the network's change.
  void connect();
  void resume();
  void closed(bool lost);
  void networkChanged();

 private:
  struct Ticket;
  QCoro::Task<void> attach();
  void attachFailed(uint64_t attempt, const std::exception_ptr& failure);
  // The next re-attach of a lost stream, on the growing delay.
  void scheduleRetry();

  AgentSessionModel& model_;
  Clock& clock_;
  ShellSession::Ptr stream_;
  // The stream whose chunks and end are taken; reports of any other are ignored.
  std::shared_ptr<Ticket> ticket_;
  bool earlierLoaded_ = false;
  // Set while a stream lost with the agent running is not yet replaced: the status to give
  // back once a new stream is open (the records taken meanwhile say only what changed).
  std::optional<AgentSessionStatus> resumeStatus_;
  // The attach attempt under way (its number), 0 when none; numbers only grow.
  uint64_t attempts_ = 0;
  uint64_t inFlight_ = 0;
  int retries_ = 0;
  std::unique_ptr<ClockWait> retryWait_;
  // The pending re-attach waits; each one that fired is dropped at the next change.
  std::vector<std::pair<std::shared_ptr<bool>, std::unique_ptr<ClockWait>>> networkWaits_;
};

}  // namespace vl::app
