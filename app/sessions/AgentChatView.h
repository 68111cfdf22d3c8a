// What the chat screen decides without drawing: the list's entries (single items and
// folded runs of tool steps), the finished turns' footer texts and undo targets, the
// working and waiting rows' wording, a turn's running time and the window subtitle. Pure
// functions of the session's values; the screen works them out again at every change.
//
// An object of the class is one chat screen's composer state over its session: the draft,
// the attachments waiting to go, the send that uploads them, and the completions offered
// while typing (slash commands, and project files found on the server after a pause).
// It also holds the rest of the screen's state: the list's rows and their fold flags, the
// status row's texts, whether the list's end is in view and when it should scroll there,
// whether the details panel shows, and the turn waiting for the user's OK to be undone.
// Lives on the GUI thread. The work it starts (a send with attachments, a file search) may
// end after the object has gone; what ends late is dropped.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "link/InfoRecords.h"
#include "sessions/ChatItem.h"
#include "sessions/PendingAttachmentList.h"
#include "store/Clock.h"
#include "store/UserSettings.h"

// The screen's typed properties need the whole classes in the generated code only (the
// block list's header includes this one).
Q_MOC_INCLUDE("sessions/AgentSessionModel.h")
Q_MOC_INCLUDE("sessions/ChatBlockList.h")
Q_MOC_INCLUDE("sessions/ChatRowStates.h")

namespace vl::app {

class AgentSessionModel;
class ChatBlockList;
class ChatRowStates;
class UserSettings;

class AgentChatView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(vl::app::PendingAttachmentList* pending READ pending CONSTANT)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  Q_PROPERTY(bool composing READ composing WRITE setComposing NOTIFY composingChanged)
  Q_PROPERTY(QStringList fileHits READ fileHits NOTIFY fileHitsChanged)
  Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
  // Why the last send did not go out, shown by the composer; empty after any change of the
  // draft
  Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)
  // What keeps chats from working on this server (the agent is missing or not signed in),
  // with the way to Set up Claude; empty when nothing does or it is not known yet
  Q_PROPERTY(QString agentProblem READ agentProblem NOTIFY agentProblemChanged)
  Q_PROPERTY(bool canSetUpAgent READ canSetUpAgent NOTIFY agentProblemChanged)
  // "command", "file", or empty without a trigger
  Q_PROPERTY(QString triggerKind READ triggerKind NOTIFY triggerChanged)
  // each row as {text, detail}
  Q_PROPERTY(QVariantList suggestionRows READ suggestionRowsValue NOTIFY suggestionRowsChanged)
  // ---- the screen
  Q_PROPERTY(vl::app::AgentSessionModel* session READ session CONSTANT)
  Q_PROPERTY(vl::app::UserSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // the list's rows and their fold flags
  Q_PROPERTY(vl::app::ChatBlockList* blocks READ blocks CONSTANT)
  Q_PROPERTY(vl::app::ChatRowStates* rowStates READ rowStates CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY itemCountChanged)
  // the user item whose undo waits for the confirmation; undefined while none does
  Q_PROPERTY(QVariant undoing READ undoingValue NOTIFY undoingChanged)
  // the window's size class is compact
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
  Q_PROPERTY(bool inspectorCompact READ inspectorCompact WRITE setInspectorCompact NOTIFY inspectorCompactChanged)
  Q_PROPERTY(bool inspectorPresented READ inspectorPresented WRITE setInspectorPresented NOTIFY
                 inspectorPresentedChanged)
  Q_PROPERTY(bool atBottom READ atBottom WRITE setAtBottom NOTIFY atBottomChanged)
  // delayed scrolls to the end not yet due
  Q_PROPERTY(int pendingScrolls READ pendingScrolls NOTIFY pendingScrollsChanged)
  // "failed", "offline", "starting", "reconnecting", "idle", "working" or "waiting", and
  // failed's message
  Q_PROPERTY(QString statusName READ statusName NOTIFY statusChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
  Q_PROPERTY(QString workingLabel READ workingLabel NOTIFY workingChanged)
  // the running time's start; undefined: no running time
  Q_PROPERTY(QVariant workingStart READ workingStartValue NOTIFY workingChanged)
  Q_PROPERTY(QString waitingText READ waitingTextValue NOTIFY waitingTextChanged)
  Q_PROPERTY(bool hasTasks READ hasTasks NOTIFY workingChanged)
  Q_PROPERTY(QString subtitle READ subtitleValue NOTIFY subtitleChanged)
  // the help text of the button that shows or hides the details panel
  Q_PROPERTY(QString inspectorHelp READ inspectorHelp CONSTANT)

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

  // ---- the composer
  // What the suggestion list completes: a slash command or a project file mention, with
  // the text typed after the "/" or "@".
  struct Trigger {
    enum class Kind { command, file };
    Kind kind = Kind::command;
    QString query;
    bool operator==(const Trigger&) const = default;
  };
  // One suggestion: the text a pick puts into the draft, and what is shown beside it.
  struct Suggestion {
    QString text;
    QString detail;
    bool operator==(const Suggestion&) const = default;
  };

  // The pause after the last change of a mention before the server is asked.
  static constexpr std::chrono::milliseconds kSearchDelay{250};
  // At most this many suggestions are offered.
  static constexpr qsizetype kMaxSuggestions = 6;

  // `command` for a draft that starts with "/" and holds no space or line break (the rest
  // in lower case); else `file` when the last space-separated word starts with "@" and
  // holds no line break (the rest as typed); else none.
  static std::optional<Trigger> trigger(const QString& draft);
  // Files: the first hits, with no detail. Commands: those whose lower-cased name starts
  // with the query, in their order, as "/" and the name with their detail.
  static QList<Suggestion> suggestionRows(const std::optional<Trigger>& trigger, const QStringList& fileHits,
                                          const QList<SlashCommand>& commands);
  // Something to send: text besides white space, or an attachment.
  static bool canSend(const QString& draft, qsizetype attachments);
  // The draft after a pick: the command row's text and a space in place of everything; the
  // last word replaced by "@" and the path, the words before it as they were, and a space.
  static QString pickedCommand(const QString& row);
  static QString pickedFile(const QString& draft, const QString& path);

  // The view follows `model` until the model is gone. `clock` times the file search's
  // pause (null: the system clock) and must outlive the view.
  explicit AgentChatView(AgentSessionModel* model, Clock* clock = nullptr, QObject* parent = nullptr);
  ~AgentChatView() override;

  const QString& draft() const { return draft_; }
  void setDraft(const QString& text);
  PendingAttachmentList* pending() const { return pending_; }
  bool sending() const { return sending_; }
  bool composing() const { return composing_; }
  void setComposing(bool on);
  const QStringList& fileHits() const { return fileHits_; }
  const std::optional<Trigger>& trigger() const { return trigger_; }
  QString triggerKind() const;
  QList<Suggestion> suggestionRows() const;
  QVariantList suggestionRowsValue() const;
  bool canSend() const;

  // The composer's refusals, before anything goes out; the draft stays as it is.
  static constexpr const char* kNotInstalled = "Not sent: Claude Code is not installed on this server.";
  static constexpr const char* kLoginHere =
      "Not sent: /login does not work in a chat. Sign in from Set up Claude on the server's page.";
  // The notes above the composer while the agent cannot take messages.
  static constexpr const char* kAgentMissing =
      "Claude Code is not installed on this server. Set it up before your first message.";
  static constexpr const char* kAgentSignedOut =
      "Claude Code is not signed in on this server. Sign in before you send a message.";
  // What the composer refuses for this draft with the agent where it stands; none when the
  // draft may go out.
  static std::optional<QString> refusalFor(const QString& draft, AgentSetup agent);

  const QString& refusal() const { return refusal_; }
  QString agentProblem() const;
  bool canSetUpAgent() const { return static_cast<bool>(setUpAgent_) && !agentProblem().isEmpty(); }
  // Where "Set up Claude" goes: the server page's agents page, given by the page.
  void setSetUpAgent(std::function<void()> go);
  Q_INVOKABLE void setUpAgent();

  // The draft as typed to the session. Without attachments at once; with them, `sending`
  // holds while they upload, and only what went out is cleared afterwards: the sent
  // attachments, and the draft when it is still the text that was sent. A failed send
  // keeps both. Nothing while sending, or with nothing to send.
  Q_INVOKABLE void send();
  Q_INVOKABLE void pickCommand(const QString& row);
  Q_INVOKABLE void pickFile(const QString& path);

  // ---- the screen
  // The delays of the scrolls to the list's end after the number of items changed (the
  // later ones catch rows whose height settles late), and after the details panel came or
  // went while the end was in view.
  static constexpr std::array<int, 4> kCountScrollsMs{0, 150, 400, 1000};
  static constexpr std::array<int, 2> kPanelScrollsMs{50, 350};

  AgentSessionModel* session() const;
  QObject* sessionObject() const;
  UserSettings* settings() const { return settings_; }
  // The stored "chatInspector" lives there; `settings` must outlive the view.
  void setSettings(UserSettings* settings);
  ChatBlockList* blocks() const { return blocks_; }
  ChatRowStates* rowStates() const { return rowStates_; }
  QString title() const;
  int itemCount() const { return int(itemCount_); }
  const std::optional<int64_t>& undoing() const { return undoing_; }
  QVariant undoingValue() const;
  bool compact() const { return compact_; }
  void setCompact(bool on);
  bool inspectorCompact() const { return inspectorCompact_; }
  void setInspectorCompact(bool on);
  // In a compact window the view's own flag, else the stored setting (true without settings).
  bool inspectorPresented() const;
  void setInspectorPresented(bool on);
  bool atBottom() const { return atBottom_; }
  int pendingScrolls() const { return pendingScrolls_; }
  void setAtBottom(bool on);
  QString statusName() const;
  QString statusMessage() const;
  QString workingLabel() const;
  QVariant workingStartValue() const;
  QString waitingTextValue() const;
  bool hasTasks() const;
  QString subtitleValue() const;
  static QString inspectorHelp();

  // The screen came on screen: connect, the target's starting prompt once per session while
  // the conversation is empty, and the cached slash commands.
  Q_INVOKABLE void shown();
  // The app became active: connect again when no stream is open.
  Q_INVOKABLE void appActive();
  // The running time from `workingStart` to now; empty without a start.
  Q_INVOKABLE QString elapsed() const;
  // The undo button: remembers the turn's user item; nothing is undone yet.
  Q_INVOKABLE void askUndo(qint64 userItem);
  // The confirmation's "Undo changes": undoes the remembered turn once, then forgets it.
  Q_INVOKABLE void confirmUndo();
  // Any other way out of the confirmation.
  Q_INVOKABLE void cancelUndo();
  // "Edit and send": the text into the draft and the focus into the field; nothing is sent.
  Q_INVOKABLE void editAndSend(const QString& text);
  // "Send again".
  Q_INVOKABLE void sendAgain(const QString& text);

 signals:
  void draftChanged();
  void refusalChanged();
  void agentProblemChanged();
  void sendingChanged();
  void composingChanged();
  void fileHitsChanged();
  void canSendChanged();
  void triggerChanged();
  void suggestionRowsChanged();
  void settingsChanged();
  void itemCountChanged();
  void undoingChanged();
  void compactChanged();
  void inspectorCompactChanged();
  void inspectorPresentedChanged();
  void atBottomChanged();
  void statusChanged();
  void workingChanged();
  void waitingTextChanged();
  void subtitleChanged();
  // The list should bring its end into view now, without animation.
  void scrollToEnd();
  void pendingScrollsChanged();

 private:
  void followSession();
  void countItems();
  // Signals a change of inspectorPresented, and queues its scrolls while at the end.
  void updatePresented();
  void queueScrolls(const int* delays, size_t count);
  template <typename Take>
  static void eachSpan(const QList<ChatItem>& items, qsizetype from, Take&& take);

  // Keyed by the trigger: a file mention in a folder is looked up after the pause; any
  // other trigger empties the hits at once. Each call supersedes the one before.
  void searchFiles();
  QCoro::Task<void> runSearch(quint64 generation, QString folder, QString query);
  QCoro::Task<void> sendAttachments(QString text, QList<PendingAttachment> attachments);
  void setSending(bool on);
  void setFileHits(QStringList hits);
  void updateCanSend();

  void setRefusal(QString text);
  // A message that never reached the agent: its text back into an empty draft.
  void takeBack(const QString& typed);

  QPointer<AgentSessionModel> model_;
  Clock& clock_;
  QString draft_;
  QString refusal_;
  std::function<void()> setUpAgent_;
  PendingAttachmentList* pending_;
  bool sending_ = false;
  bool composing_ = false;
  bool canSend_ = false;
  QStringList fileHits_;
  std::optional<Trigger> trigger_;
  // The pause of the newest search, and its number: a reply of an older one is dropped.
  std::unique_ptr<ClockWait> searchWait_;
  quint64 searchGeneration_ = 0;

  UserSettings* settings_ = nullptr;
  ChatBlockList* blocks_ = nullptr;
  ChatRowStates* rowStates_ = nullptr;
  qsizetype itemCount_ = 0;
  std::optional<int64_t> undoing_;
  bool compact_ = false;
  bool inspectorCompact_ = false;
  bool presented_ = true;
  bool atBottom_ = true;
  int pendingScrolls_ = 0;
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
