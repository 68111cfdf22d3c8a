// The records an agent session writes to its coding agent through "agent send", their
// line form (compact JSON, one record per line, each ended by a line feed), and the
// session's input writer that delivers them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

#include "store/Json.h"

namespace vl::app {

// {"type":"user","message":{"role":"user","content":text}}
Json userMessage(const QString& text);
// {"type":"control_request","request_id":<new upper-case UUID>,"request":request}
Json controlRequest(const Json& request);
// {"type":"control_response","response":{"subtype":"success","request_id":id,"response":decision}}
Json controlResponse(const QString& requestID, const Json& decision);

// The decisions of a control response.
Json allowDecision(const Json& input);
Json denyDecision();
Json keepPlanningDecision();

// The "subtype" text of a control request record's "request"; none when it has none.
std::optional<QString> requestSubtype(const Json& record);

// The host agent keeps no line of its event log longer than this; a longer one is replaced
// by a short record, so the echo of a message that long never reaches any chat.
inline constexpr qsizetype kMaxEventLine = 262144;

// The bytes of `value` as the host agent writes it: compact, with the escapes of its own
// writer (", \, control characters, <, > and &, U+2028 and U+2029).
qsizetype echoedBytes(const Json& value);
// Whether the host agent's echo of this input record fits in one line of its event log.
bool echoFits(const Json& record);

// The record as one compact line ended by a line feed. Text that is not UTF-8 is written
// with replacement characters. None when the record cannot be written.
std::optional<QByteArray> inputLine(const Json& record);

class AgentSessionModel;

// An agent session's input: one delivery after another, in the order handed on, through
// "agent start" (for a user message on a chat with a folder) and "agent send"; the
// control requests held back while no agent runs; and the user messages sent that await
// their echo. Owned by the session model (inputWriter()).
class AgentInputWriter {
 public:
  static constexpr int32_t kInputTimeoutMs = 45000;

  explicit AgentInputWriter(AgentSessionModel& model) : model_(model) {}
  AgentInputWriter(const AgentInputWriter&) = delete;
  AgentInputWriter& operator=(const AgentInputWriter&) = delete;

  // A user message with that content, and what the user typed for it: delivered after the
  // held-back requests and awaited as this session's own until its echo comes. The caller
  // has checked that it can go out.
  void sendUserMessage(const QString& content, const QString& typed);
  // Hands one record on; with `user`, the held-back control requests go first.
  void sendRecords(const Json& record, bool user);
  // Wraps a control request; delivered at once while the agent runs, else held back (one
  // per subtype) for the next user message.
  void sendControl(const Json& request);
  // The control requests held back, in the order they go out.
  const QList<Json>& queued() const { return queued_; }

  // The echo of a user message: true when it was one of this session's own, which is no
  // longer awaited then.
  bool takeEcho(const QString& said);
  // The agent program could not start: what was typed for every awaited message, none
  // awaited any more.
  QStringList dropAwaited();

 private:
  // One payload waiting for its turn, with the held-back requests it carries.
  struct Delivery {
    bool user = false;
    QByteArray payload;
    QList<Json> carried;
    // A user message's content and what the user typed for it.
    QString content;
    QString typed;
  };
  struct Awaited {
    QString content;
    QString typed;
  };
  void sendRecords(const Json& record, bool user, QString content, QString typed);
  QCoro::Task<void> runDeliveries();
  // True when the host agent took the payload; false (a notice shown, or the model gone)
  // otherwise.
  QCoro::Task<bool> deliverRecords(bool user, QByteArray payload);
  // A failed batch's held-back requests go back to the front of the queue, except those
  // whose subtype was queued again meanwhile.
  void restoreQueued(const QList<Json>& carried);
  // This session's message with that content never reached the agent: no echo is awaited
  // for it any more, and what was typed for it goes back to the composer.
  void giveBack(const QString& content);

  AgentSessionModel& model_;
  QList<Delivery> deliveries_;
  bool delivering_ = false;
  QList<Json> queued_;
  QList<Awaited> awaited_;
};

}  // namespace vl::app
