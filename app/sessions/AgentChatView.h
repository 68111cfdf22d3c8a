// What the chat screen decides without drawing: the list's entries (single items and
// folded runs of tool steps), the finished turns' footer texts and undo targets, the
// working and waiting rows' wording, a turn's running time and the window subtitle. Pure
// functions of the session's values; the screen works them out again at every change.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "sessions/ChatItem.h"

namespace vl::app {

class AgentSessionModel;

class AgentChatView {
 public:
  // One entry of the chat list: one item, or a run of two or more tool steps. The first
  // item is held apart, so a single item costs no list of its own.
  struct Block {
    enum class Kind { one, steps };

    Kind kind = Kind::one;
    ChatItem first;         // the item of `one`, a run's first step
    QList<ChatItem> rest;   // a run's later steps; empty for `one`

    // The item's id, or the run's first item's id.
    int64_t id() const { return first.id; }
    const ChatItem& item() const { return first; }
    qsizetype size() const { return 1 + rest.size(); }
    const ChatItem& at(qsizetype i) const { return i == 0 ? first : rest.at(i - 1); }
    QList<ChatItem> items() const;
    bool operator==(const Block&) const = default;
  };

  // The label of the working row and the start of its timer (none: no running time).
  struct WorkingStatus {
    QString label;
    std::optional<QDateTime> start;
    bool operator==(const WorkingStatus&) const = default;
  };

  // The subtitle's inputs, as the session holds them; `mode` already resolved against the
  // server's launch options.
  struct SubtitleParts {
    std::optional<QString> modelID;
    QString modelChoice = QStringLiteral("default");
    std::optional<QString> effort;
    QString mode;
    std::optional<PlanUsage> usage;
  };

  // Where a block lies in the items: `one` is the item at `first`; `steps` are the run's
  // tools (inRun) from `first` to before `end`, the skipped items between them left out.
  struct Span {
    Block::Kind kind = Block::Kind::one;
    qsizetype first = 0;
    qsizetype end = 0;
    bool operator==(const Span&) const = default;
  };

  // One pass: allowed permissions and the task, todo, tool-search, question and plan tools
  // are left out without ending a run; other tools gather into runs.
  static QList<Block> blocks(const QList<ChatItem>& items);
  // The same entries as positions, without copying an item.
  static QList<Span> spans(const QList<ChatItem>& items);
  // The same into `out`, whose storage is kept for the next call.
  static void spans(const QList<ChatItem>& items, QList<Span>& out);
  // Brings `out`, the spans of an earlier list whose items before `from` were these same
  // items, to the spans of `items`, working out only those from `from` on. `from` is 0 or
  // the position of a user message (which closes every run before it). Returns the number
  // of spans kept, which end before `from`.
  static qsizetype spans(const QList<ChatItem>& items, QList<Span>& out, qsizetype from);
  // A tool step that joins runs (not one of the hidden tools).
  static bool inRun(const ChatItem& item);
  static Block blockAt(const Span& span, const QList<ChatItem>& items);
  // The last assistant item of each finished turn → the turn's assistant texts joined with
  // a blank line. The newest turn counts as finished only when `working` is false.
  static QHash<int64_t, QString> replyTexts(const QList<ChatItem>& items, bool working);
  // What each entry (the positions of `spans`) offers in its footer, in one pass and
  // without joining: `reply` holds for each entry the part of `texts` (the positions of the
  // finished turns' replies, turn after turn) whose texts it ends ([begin, end); empty for
  // an entry that ends no finished turn), `undo` its undo target. The lists keep their
  // storage for the next call.
  struct Footers {
    QList<qsizetype> texts;
    QList<std::pair<qsizetype, qsizetype>> reply;
    QList<std::optional<int64_t>> undo;
    bool ends(qsizetype entry) const { return reply.at(entry).first != reply.at(entry).second; }
  };
  // With `entry` > 0, the footers of the entries before it are kept as `out` holds them: an
  // earlier call made them over the same items before that entry, which is a user message
  // (as spans() keeps them).
  static void footers(const QList<ChatItem>& items, const QList<Span>& spans, bool working, Footers& out,
                      qsizetype entry = 0);
  // The reply text that `entry` ends, joined; `ends(entry)` must hold.
  static QString joinedReply(const QList<ChatItem>& items, const Footers& parts, qsizetype entry);
  // Whether `text` is that joined reply, compared piece by piece without joining it.
  static bool isJoinedReply(const QString& text, const QList<ChatItem>& items, const Footers& parts, qsizetype entry);
  // The user message before item `id` when a successful edit lies between them.
  static std::optional<int64_t> undoTarget(int64_t id, const QList<ChatItem>& items);
  // undoTarget of every item, in one pass, by item position.
  static QList<std::optional<int64_t>> undoTargets(const QList<ChatItem>& items);
  static WorkingStatus workingStatus(const QList<AgentTask>& tasks, const std::optional<QDateTime>& workingSince);
  // "42s", "1m 15s" or "1h 2m"; a start in the future reads "0s".
  static QString elapsedText(const QDateTime& start, const QDateTime& now);
  static QString waitingText(const QList<ChatItem>& items);
  static QString subtitle(const AgentSessionModel& session);
  static QString subtitle(const SubtitleParts& parts);

  // The subtitle's pieces, by themselves.
  static QString modelName(const std::optional<QString>& modelID, const QString& modelChoice);
  static QString effortName(const QString& effort);
  static QString modeLabel(const QString& mode);
  // The session's permission mode: the one set for the running agent, else the launch
  // options' for the target's folder.
  static QString currentMode(const AgentSessionModel& session);

 private:
  template <typename Take>
  static void eachSpan(const QList<ChatItem>& items, qsizetype from, Take&& take);
};

// The used fraction of a usage window; none for an absent window and for a fraction that
// is not a finite number.
std::optional<double> windowUsed(const std::optional<PlanUsage::Window>& window);

// `used` × 100 rounded to a whole number, halves away from zero, in decimal digits. The
// number is formatted from the double, so no fraction is too large for it.
QString usedPercent(double used);

// The first letter of every white-space separated word in upper case, the rest in lower.
QString capitalizedWords(const QString& text);

}  // namespace vl::app
