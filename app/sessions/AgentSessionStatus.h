// Where an agent conversation stands: the case and, for a failure, its sentence.
#pragma once

#include <QObject>
#include <QString>

#include <utility>

namespace vl::app {

// Where a conversation stands. Equal when the same case and, for failed, the same message.
class AgentSessionStatus {
  Q_GADGET
  Q_PROPERTY(Kind kind READ kind)
  Q_PROPERTY(QString message READ message)

 public:
  // reconnecting: the stream was lost while the agent ran; the model attaches again by itself.
  enum class Kind { failed, offline, starting, reconnecting, idle, working, waiting };
  Q_ENUM(Kind)

  AgentSessionStatus() = default;
  static AgentSessionStatus failed(QString message) { return AgentSessionStatus(Kind::failed, std::move(message)); }
  static AgentSessionStatus offline() { return AgentSessionStatus(Kind::offline); }
  static AgentSessionStatus starting() { return AgentSessionStatus(Kind::starting); }
  static AgentSessionStatus reconnecting() { return AgentSessionStatus(Kind::reconnecting); }
  static AgentSessionStatus idle() { return AgentSessionStatus(Kind::idle); }
  static AgentSessionStatus working() { return AgentSessionStatus(Kind::working); }
  static AgentSessionStatus waiting() { return AgentSessionStatus(Kind::waiting); }

  Kind kind() const { return kind_; }
  // The sentence of failed, shown as it is; empty for the other cases.
  const QString& message() const { return message_; }
  bool operator==(const AgentSessionStatus&) const = default;

 private:
  explicit AgentSessionStatus(Kind kind, QString message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::offline;
  QString message_;
};

}  // namespace vl::app
