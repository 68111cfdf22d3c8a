// The values one agent conversation is made of. Plain values: copies own their contents
// and nothing refers back to the session model. Only SlashCommand has a coded form.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

#include "store/Json.h"

namespace vl::app {

// One multiple-choice question of the agent.
struct AskQuestion {
  struct Option {
    QString label;   // shown and answered
    QString detail;  // may be empty

    bool operator==(const Option&) const = default;
  };

  QString question;
  QString header;  // may be empty
  QList<Option> options;
  bool multiple = false;

  bool operator==(const AskQuestion&) const = default;
};
size_t qHash(const AskQuestion::Option& o, size_t seed = 0);
size_t qHash(const AskQuestion& q, size_t seed = 0);

// One entry of a conversation's item list.
struct ChatItem {
  enum class Decision { pending, allowed, denied };

  struct User {
    QString text;
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    QString text;
    bool operator==(const Assistant&) const = default;
  };
  struct Tool {
    QString name;
    QString summary;                    // empty when the input has none
    std::optional<QString> result;      // absent until the result arrives
    bool failed = false;
    std::optional<QString> diff;        // "-"/"+" lines of editing tools
    std::optional<QByteArray> image;    // the result's first image, decoded
    bool operator==(const Tool&) const = default;
  };
  struct Thinking {
    QString text;
    bool operator==(const Thinking&) const = default;
  };
  struct Permission {
    QString requestID;
    QString tool;
    QString summary;
    Decision decision = Decision::pending;
    bool operator==(const Permission&) const = default;
  };
  struct Question {
    QString requestID;
    QList<AskQuestion> questions;
    // absent while the questions wait; then the chosen answer per question text
    std::optional<QMap<QString, QString>> answers;
    bool operator==(const Question&) const = default;
  };
  struct Plan {
    QString requestID;
    QString plan;
    Decision decision = Decision::pending;
    bool operator==(const Plan&) const = default;
  };
  struct Notice {
    QString text;
    bool operator==(const Notice&) const = default;
  };

  // The cases in this order; equal when the same case with equal values.
  using Kind = std::variant<User, Assistant, Tool, Thinking, Permission, Question, Plan, Notice>;

  int64_t id = 0;  // the item's identity within one session
  Kind kind;

  bool operator==(const ChatItem&) const = default;
};
inline size_t qHash(ChatItem::Decision d, size_t seed = 0) { return ::qHash(static_cast<int>(d), seed); }

// One entry of the agent's task list.
struct AgentTask {
  enum class State { pending, working, done };

  QString id;  // the task's number as text; its identity
  QString subject;
  std::optional<QString> activeForm;
  State status = State::pending;
  std::optional<QDateTime> since;  // when work on it last started

  bool operator==(const AgentTask&) const = default;
};
inline size_t qHash(AgentTask::State s, size_t seed = 0) { return ::qHash(static_cast<int>(s), seed); }

// One command the agent offers after "/". Its identity is the name; equality and hashing
// use both fields.
struct SlashCommand {
  QString name;  // without the "/"
  QString detail;

  const QString& identity() const { return name; }
  bool operator==(const SlashCommand&) const = default;

  // {"name": text, "detail": text}, both required.
  static SlashCommand fromJson(const Json& v);
  Json toJson() const;
};
size_t qHash(const SlashCommand& c, size_t seed = 0);

// The cached list: one JSON array of command objects.
QByteArray encodeSlashCommands(const QList<SlashCommand>& list);
// Throws DecodeError when the bytes are not such an array.
QList<SlashCommand> decodeSlashCommands(const QByteArray& bytes);

// How much of the plan allowance the agent has used.
struct PlanUsage {
  struct Window {
    double used = 0;  // a fraction: 1.0 is all of it
    std::optional<QDateTime> resets;
    bool operator==(const Window&) const = default;
  };

  std::optional<Window> fiveHour;
  std::optional<Window> week;

  bool operator==(const PlanUsage&) const = default;
};

}  // namespace vl::app
