#include "sessions/AgentChatView.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "sessions/AgentSessionModel.h"
#include "sessions/LaunchChoices.h"
#include "sessions/ToolText.h"

namespace vl::app {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// Steps the chat shows elsewhere (task card, question and plan cards) or not at all.
// Compared as exact text; the length check of each comparison makes a miss cheap.
const std::array<QString, 8>& hiddenToolNames() {
  static const std::array<QString, 8> names{
      QStringLiteral("TaskCreate"), QStringLiteral("TaskUpdate"),      QStringLiteral("TaskList"),
      QStringLiteral("TaskGet"),    QStringLiteral("TodoWrite"),       QStringLiteral("ToolSearch"),
      QStringLiteral("AskUserQuestion"), QStringLiteral("ExitPlanMode"),
  };
  return names;
}

const QString kReplyGap = QStringLiteral("\n\n");

const QString& assistantText(const ChatItem& item) { return std::get<ChatItem::Assistant>(item.kind).text; }

}  // namespace

// The entries' rules, in one pass from `from`; `take` gets each entry's span in order.
template <typename Take>
void AgentChatView::eachSpan(const QList<ChatItem>& items, qsizetype from, Take&& take) {
  qsizetype runFirst = -1;  // the open run: its first and last tool
  qsizetype runLast = -1;
  qsizetype runSize = 0;
  const auto close = [&] {
    if (runSize == 0) return;
    take(Span{runSize == 1 ? Block::Kind::one : Block::Kind::steps, runFirst, runLast + 1});
    runSize = 0;
  };
  for (qsizetype i = from; i < items.size(); ++i) {
    const ChatItem& item = items.at(i);
    if (const auto* p = std::get_if<ChatItem::Permission>(&item.kind)) {
      if (p->decision == ChatItem::Decision::allowed) continue;
    } else if (std::holds_alternative<ChatItem::Tool>(item.kind)) {
      if (!inRun(item)) continue;
      if (runSize++ == 0) runFirst = i;
      runLast = i;
      continue;
    }
    close();
    take(Span{Block::Kind::one, i, i + 1});
  }
  close();
}

QList<AgentChatView::Span> AgentChatView::spans(const QList<ChatItem>& items) {
  QList<Span> out;
  spans(items, out);
  return out;
}

void AgentChatView::spans(const QList<ChatItem>& items, QList<Span>& out) { spans(items, out, 0); }

qsizetype AgentChatView::spans(const QList<ChatItem>& items, QList<Span>& out, qsizetype from) {
  const auto kept = std::lower_bound(out.cbegin(), out.cend(), from,
                                     [](const Span& s, qsizetype at) { return s.first < at; });
  out.resize(kept - out.cbegin());
  const qsizetype size = out.size();
  out.reserve(size + items.size() - from);
  eachSpan(items, from, [&](const Span& s) { out.append(s); });
  return size;
}

bool AgentChatView::inRun(const ChatItem& item) {
  const auto* t = std::get_if<ChatItem::Tool>(&item.kind);
  if (!t) return false;
  const auto& hidden = hiddenToolNames();
  return std::none_of(hidden.cbegin(), hidden.cend(), [t](const QString& name) { return name == t->name; });
}

namespace {

// A run's later steps into `rest`: the run's tools after its first, the skipped items left out.
void takeRest(const AgentChatView::Span& span, const QList<ChatItem>& items, QList<ChatItem>& rest) {
  if (span.end - span.first < 2) return;
  rest.reserve(span.end - span.first - 1);
  for (qsizetype k = span.first + 1; k < span.end; ++k)
    if (AgentChatView::inRun(items.at(k))) rest.append(items.at(k));
}

}  // namespace

AgentChatView::Block AgentChatView::blockAt(const Span& span, const QList<ChatItem>& items) {
  Block b{span.kind, items.at(span.first), {}};
  takeRest(span, items, b.rest);
  return b;
}

QList<ChatItem> AgentChatView::Block::items() const {
  QList<ChatItem> out;
  out.reserve(size());
  out.append(first);
  out.append(rest);
  return out;
}

QList<AgentChatView::Block> AgentChatView::blocks(const QList<ChatItem>& items) {
  QList<Block> out;
  out.reserve(items.size());
  // Made in place: a block is large, and moving one costs about as much as copying its item.
  eachSpan(items, 0, [&](const Span& s) { takeRest(s, items, out.emplaceBack(s.kind, items.at(s.first)).rest); });
  return out;
}

namespace {

// The texts of the replies at these positions, joined with a blank line; one text is handed
// on as it is, without a copy of its characters.
QString joinReplies(const QList<ChatItem>& items, const qsizetype* first, const qsizetype* last) {
  if (last - first == 1) return assistantText(items.at(*first));
  qsizetype size = kReplyGap.size() * (last - first - 1);
  for (const qsizetype* at = first; at != last; ++at) size += assistantText(items.at(*at)).size();
  QString out;
  out.reserve(size);
  for (const qsizetype* at = first; at != last; ++at) {
    if (at != first) out += kReplyGap;
    out += assistantText(items.at(*at));
  }
  return out;
}

}  // namespace

QHash<int64_t, QString> AgentChatView::replyTexts(const QList<ChatItem>& items, bool working) {
  QHash<int64_t, QString> out;
  QVarLengthArray<qsizetype, 16> turn;  // the positions of the open turn's replies
  const auto close = [&] {
    if (turn.isEmpty()) return;
    out.insert(items.at(turn.back()).id, joinReplies(items, turn.cbegin(), turn.cend()));
    turn.clear();
  };
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ChatItem::Kind& kind = items.at(i).kind;
    if (std::holds_alternative<ChatItem::Assistant>(kind)) {
      turn.append(i);
    } else if (std::holds_alternative<ChatItem::User>(kind)) {
      close();
    }
  }
  if (!working) close();
  return out;
}

namespace {

bool changedFiles(const ChatItem& item) {
  const auto* t = std::get_if<ChatItem::Tool>(&item.kind);
  return t && t->diff && !t->failed;
}

// The undo rule item by item: the message of the turn so far, once an edit in it succeeded.
// The step and the read are apart, and the state is plain, so that a walk that reads only
// some items builds no optional for the others.
class UndoWalk {
 public:
  void step(const ChatItem& item) {
    if (std::holds_alternative<ChatItem::User>(item.kind)) {
      user_ = item.id;
      marked_ = false;
      seenUser_ = true;
    } else {
      marked_ = marked_ || changedFiles(item);
    }
  }
  std::optional<int64_t> target() const {
    if (marked_ && seenUser_) return user_;
    return std::nullopt;
  }

 private:
  int64_t user_ = 0;
  bool seenUser_ = false;
  bool marked_ = false;
};

}  // namespace

void AgentChatView::footers(const QList<ChatItem>& items, const QList<Span>& spans, bool working, Footers& out,
                            qsizetype entry) {
  // A user message ends the turn before it, so the kept entries' footers are complete; the
  // replies of their turns lie before it.
  const qsizetype from = entry == 0 ? 0 : spans.at(entry).first;
  out.texts.resize(std::lower_bound(out.texts.cbegin(), out.texts.cend(), from) - out.texts.cbegin());
  out.reply.resize(spans.size());
  std::fill(out.reply.begin() + entry, out.reply.end(), std::pair<qsizetype, qsizetype>{0, 0});
  out.undo.resize(spans.size());
  UndoWalk undo;
  qsizetype begin = out.texts.size();  // the open turn's first entry in `texts`
  qsizetype lastReply = 0;             // the entry of the open turn's last reply
  const auto close = [&] {
    if (out.texts.size() == begin) return;
    out.reply[lastReply] = {begin, out.texts.size()};
    begin = out.texts.size();
  };
  qsizetype j = entry;
  for (qsizetype i = from; i < items.size(); ++i) {
    const ChatItem& item = items.at(i);
    if (std::holds_alternative<ChatItem::User>(item.kind)) close();
    undo.step(item);
    if (j == spans.size() || spans.at(j).first != i) continue;
    out.undo[j] = undo.target();
    if (std::holds_alternative<ChatItem::Assistant>(item.kind)) {
      out.texts.append(i);
      lastReply = j;
    }
    ++j;
  }
  if (working) {
    out.texts.resize(begin);
  } else {
    close();
  }
}

QString AgentChatView::joinedReply(const QList<ChatItem>& items, const Footers& parts, qsizetype entry) {
  const auto [begin, end] = parts.reply.at(entry);
  return joinReplies(items, parts.texts.constData() + begin, parts.texts.constData() + end);
}

bool AgentChatView::isJoinedReply(const QString& text, const QList<ChatItem>& items, const Footers& parts,
                                  qsizetype entry) {
  const auto [begin, end] = parts.reply.at(entry);
  const QStringView rest(text);
  qsizetype from = 0;
  for (qsizetype m = begin; m < end; ++m) {
    if (m != begin) {
      if (rest.sliced(from).left(kReplyGap.size()) != kReplyGap) return false;
      from += kReplyGap.size();
    }
    const QString& piece = assistantText(items.at(parts.texts.at(m)));
    if (rest.size() - from < piece.size() || rest.sliced(from, piece.size()) != piece) return false;
    from += piece.size();
  }
  return from == rest.size();
}

std::optional<int64_t> AgentChatView::undoTarget(int64_t id, const QList<ChatItem>& items) {
  const auto found = std::find_if(items.cbegin(), items.cend(), [id](const ChatItem& i) { return i.id == id; });
  if (found == items.cend()) return std::nullopt;
  bool marked = false;
  for (auto it = found + 1; it != items.cbegin();) {
    --it;
    if (std::holds_alternative<ChatItem::User>(it->kind)) {
      if (marked) return it->id;
      return std::nullopt;
    }
    marked = marked || changedFiles(*it);
  }
  return std::nullopt;
}

QList<std::optional<int64_t>> AgentChatView::undoTargets(const QList<ChatItem>& items) {
  QList<std::optional<int64_t>> out;
  out.reserve(items.size());
  UndoWalk undo;
  for (const ChatItem& item : items) {
    undo.step(item);
    out.append(undo.target());
  }
  return out;
}

AgentChatView::WorkingStatus AgentChatView::workingStatus(const QList<AgentTask>& tasks,
                                                          const std::optional<QDateTime>& workingSince) {
  for (const AgentTask& t : tasks) {
    if (t.status != AgentTask::State::working) continue;
    return {t.activeForm.value_or(t.subject), t.since ? t.since : workingSince};
  }
  return {QStringLiteral("Working"), workingSince};
}

QString AgentChatView::elapsedText(const QDateTime& start, const QDateTime& now) {
  const qint64 s = std::max<qint64>(start.msecsTo(now) / 1000, 0);
  if (s < 60) return QString::number(s) + QLatin1Char('s');
  if (s < 3600) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
  return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString AgentChatView::waitingText(const QList<ChatItem>& items) {
  for (auto it = items.crbegin(); it != items.crend(); ++it) {
    if (const auto* q = std::get_if<ChatItem::Question>(&it->kind)) {
      if (!q->answers) return QStringLiteral("Claude has a question for you");
    } else if (const auto* p = std::get_if<ChatItem::Plan>(&it->kind)) {
      if (p->decision == ChatItem::Decision::pending) return QStringLiteral("Plan ready for your OK");
    } else if (const auto* r = std::get_if<ChatItem::Permission>(&it->kind)) {
      if (r->decision == ChatItem::Decision::pending) break;
    }
  }
  return QStringLiteral("Needs your OK");
}

QString AgentChatView::modelName(const std::optional<QString>& modelID, const QString& modelChoice) {
  if (modelID) return modelDisplayName(*modelID);
  if (modelChoice == QLatin1String("default")) return QStringLiteral("Default model");
  return capitalizedWords(modelChoice);
}

QString AgentChatView::effortName(const QString& effort) {
  const LaunchChoice* row = effortLevel(effort);
  return row ? row->title : QStringLiteral("Model default");
}

QString AgentChatView::modeLabel(const QString& mode) {
  if (mode == QLatin1String("plan")) return QStringLiteral("Plan first");
  if (mode == QLatin1String("acceptEdits")) return QStringLiteral("Edits allowed");
  if (mode == QLatin1String("bypassPermissions")) return QStringLiteral("Don't ask");
  return QStringLiteral("Asks first");
}

QString AgentChatView::currentMode(const AgentSessionModel& session) {
  if (session.liveMode()) return *session.liveMode();
  return session.link()->host().launchOptions(session.target().path).permission;
}

QString AgentChatView::subtitle(const AgentSessionModel& session) {
  return subtitle(SubtitleParts{session.modelID(), session.modelChoice(), session.effort(), currentMode(session),
                                session.usage()});
}

QString AgentChatView::subtitle(const SubtitleParts& parts) {
  QString out = modelName(parts.modelID, parts.modelChoice);
  if (parts.effort) out += kSeparator + effortName(*parts.effort);
  out += kSeparator + modeLabel(parts.mode);
  if (parts.usage) {
    const double u = std::max(windowUsed(parts.usage->fiveHour).value_or(0), windowUsed(parts.usage->week).value_or(0));
    if (u >= 0.9) out += kSeparator + usedPercent(u) + QStringLiteral("% used");
  }
  return out;
}

std::optional<double> windowUsed(const std::optional<PlanUsage::Window>& window) {
  if (!window || !std::isfinite(window->used)) return std::nullopt;
  return window->used;
}

QString usedPercent(double used) {
  if (!std::isfinite(used)) return QString::number(used);
  // From 2^53 on every double is a whole number, so × 100 is its digits and "00": exact,
  // and without the overflow to infinity that the product reaches near the largest double.
  if (std::fabs(used) >= 0x1p53) return QString::number(used, 'f', 0) + QStringLiteral("00");
  // + 0.0 turns a negative zero (from a small negative fraction) into "0".
  return QString::number(std::round(used * 100.0) + 0.0, 'f', 0);
}

QString capitalizedWords(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    if (text.at(i).isSpace()) {
      out += text.at(i++);
      continue;
    }
    qsizetype first = 1;
    if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) first = 2;
    qsizetype end = i + first;
    while (end < n && !text.at(end).isSpace()) ++end;
    out += text.mid(i, first).toUpper();
    out += text.mid(i + first, end - i - first).toLower();
    i = end;
  }
  return out;
}

}  // namespace vl::app
