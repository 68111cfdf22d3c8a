// The values one agent conversation is made of. Plain values: copies own their contents
// and nothing refers back to the session model. Only SlashCommand has a coded form.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <variant>

#include "link/ChatRecords.h"
#include "store/Json.h"

namespace vl::app {

// One answer a question offers.
struct AskOption {
  Q_GADGET
  Q_PROPERTY(QString label MEMBER label)
  Q_PROPERTY(QString detail MEMBER detail)

 public:
  QString label;   // shown and answered
  QString detail;  // may be empty

  bool operator==(const AskOption&) const = default;
};

// One multiple-choice question of the agent.
struct AskQuestion {
  Q_GADGET
  Q_PROPERTY(QString question MEMBER question)
  Q_PROPERTY(QString header MEMBER header)
  Q_PROPERTY(QVariantList options READ optionValues)
  Q_PROPERTY(bool multiple MEMBER multiple)

 public:
  using Option = AskOption;

  QString question;
  QString header;  // may be empty
  QList<Option> options;
  bool multiple = false;

  bool operator==(const AskQuestion&) const = default;
  QVariantList optionValues() const;
};
size_t qHash(const AskQuestion::Option& o, size_t seed = 0);
size_t qHash(const AskQuestion& q, size_t seed = 0);

// One entry of a conversation's item list.
// QML reads an item through its properties: `kind` names the case ("user", "assistant",
// "tool", "thinking", "permission", "question", "plan", "notice"), and the fields of the
// other cases read as empty (absent optionals as undefined).
struct ChatItem {
  Q_GADGET
  Q_PROPERTY(qint64 id READ itemID)
  Q_PROPERTY(QString kind READ kindName)
  Q_PROPERTY(QString text READ textValue)
  Q_PROPERTY(QString name READ nameValue)
  Q_PROPERTY(QString summary READ summaryValue)
  Q_PROPERTY(QVariant result READ resultValue)
  Q_PROPERTY(bool failed READ failedValue)
  Q_PROPERTY(QVariant diff READ diffValue)
  Q_PROPERTY(QVariant image READ imageValue)
  Q_PROPERTY(QString requestID READ requestIDValue)
  Q_PROPERTY(QString tool READ toolValue)
  Q_PROPERTY(QString decision READ decisionValue)
  Q_PROPERTY(QVariantList questions READ questionValues)
  Q_PROPERTY(QVariant answers READ answersValue)
  Q_PROPERTY(QString plan READ planValue)

 public:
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

  // The properties' reads.
  qint64 itemID() const { return id; }
  QString kindName() const;
  QString textValue() const;
  QString nameValue() const;
  QString summaryValue() const;
  QVariant resultValue() const;
  bool failedValue() const;
  QVariant diffValue() const;
  QVariant imageValue() const;
  QString requestIDValue() const;
  QString toolValue() const;
  QString decisionValue() const;
  QVariantList questionValues() const;
  QVariant answersValue() const;
  QString planValue() const;
};
inline size_t qHash(ChatItem::Decision d, size_t seed = 0) { return ::qHash(static_cast<int>(d), seed); }

// One entry of the agent's task list.
struct AgentTask {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString subject MEMBER subject)
  Q_PROPERTY(QVariant activeForm READ activeFormValue)
  Q_PROPERTY(QString status READ statusName)  // "pending", "working" or "done"
  Q_PROPERTY(QVariant since READ sinceValue)

 public:
  enum class State { pending, working, done };

  QString id;  // the task's number as text; its identity
  QString subject;
  std::optional<QString> activeForm;
  State status = State::pending;
  std::optional<QDateTime> since;  // when work on it last started

  bool operator==(const AgentTask&) const = default;
  QVariant activeFormValue() const { return optionalText(activeForm); }
  QString statusName() const;
  QVariant sinceValue() const { return optionalValue(since); }
};
inline size_t qHash(AgentTask::State s, size_t seed = 0) { return ::qHash(static_cast<int>(s), seed); }

// One command the agent offers after "/". Its identity is the name; equality and hashing
// use both fields.
struct SlashCommand {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString detail MEMBER detail)

 public:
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

// One window of the plan allowance.
struct PlanWindow {
  Q_GADGET
  Q_PROPERTY(double used MEMBER used)
  Q_PROPERTY(QVariant resets READ resetsValue)

 public:
  double used = 0;  // a fraction: 1.0 is all of it
  std::optional<QDateTime> resets;
  bool operator==(const PlanWindow&) const = default;
  QVariant resetsValue() const { return optionalValue(resets); }
};

// How much of the plan allowance the agent has used.
struct PlanUsage {
  Q_GADGET
  Q_PROPERTY(QVariant fiveHour READ fiveHourValue)
  Q_PROPERTY(QVariant week READ weekValue)

 public:
  using Window = PlanWindow;

  std::optional<Window> fiveHour;
  std::optional<Window> week;

  bool operator==(const PlanUsage&) const = default;
  QVariant fiveHourValue() const { return optionalValue(fiveHour); }
  QVariant weekValue() const { return optionalValue(week); }
};

}  // namespace vl::app
