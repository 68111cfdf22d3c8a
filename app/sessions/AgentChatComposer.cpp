// The chat composer's state on AgentChatView: the draft and its completions, the file
// search on the server, and the send with its uploads.
#include <QVariantMap>

#include <utility>

#include "link/HostLink.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"

namespace vl::app {

namespace {

// The last space-separated word starts after the last space; splitting at every space and
// keeping empty words gives the same word.
qsizetype lastWordStart(const QString& draft) { return draft.lastIndexOf(u' ') + 1; }

}  // namespace

std::optional<AgentChatView::Trigger> AgentChatView::trigger(const QString& draft) {
  if (draft.startsWith(u'/') && !draft.contains(u' ') && !draft.contains(u'\n'))
    return Trigger{Trigger::Kind::command, draft.mid(1).toLower()};
  const QStringView word = QStringView(draft).sliced(lastWordStart(draft));
  if (word.startsWith(u'@') && !word.contains(u'\n')) return Trigger{Trigger::Kind::file, word.sliced(1).toString()};
  return std::nullopt;
}

QList<AgentChatView::Suggestion> AgentChatView::suggestionRows(const std::optional<Trigger>& trigger,
                                                               const QStringList& fileHits,
                                                               const QList<SlashCommand>& commands) {
  QList<Suggestion> out;
  if (!trigger) return out;
  if (trigger->kind == Trigger::Kind::file) {
    for (qsizetype i = 0; i < fileHits.size() && i < kMaxSuggestions; ++i) out.append({fileHits.at(i), QString()});
    return out;
  }
  for (const SlashCommand& c : commands) {
    if (out.size() == kMaxSuggestions) break;
    if (c.name.toLower().startsWith(trigger->query)) out.append({QLatin1Char('/') + c.name, c.detail});
  }
  return out;
}

bool AgentChatView::canSend(const QString& draft, qsizetype attachments) {
  return attachments > 0 || !draft.trimmed().isEmpty();
}

QString AgentChatView::pickedCommand(const QString& row) { return row + QLatin1Char(' '); }

QString AgentChatView::pickedFile(const QString& draft, const QString& path) {
  return draft.left(lastWordStart(draft)) + QLatin1Char('@') + path + QLatin1Char(' ');
}

AgentChatView::AgentChatView(AgentSessionModel* model, Clock* clock, QObject* parent)
    : QObject(parent), model_(model), clock_(clock ? *clock : systemClock()), pending_(new PendingAttachmentList(this)) {
  QObject::connect(pending_, &PendingAttachmentList::countChanged, this, &AgentChatView::updateCanSend);
  if (model_) {
    QObject::connect(model_, &AgentSessionModel::commandsChanged, this, &AgentChatView::suggestionRowsChanged);
    QObject::connect(model_, &AgentSessionModel::notTaken, this, &AgentChatView::takeBack);
    if (const std::shared_ptr<HostLink>& link = model_->link())
      QObject::connect(link.get(), &HostLink::agentSetupChanged, this, &AgentChatView::agentProblemChanged);
  }
  followSession();
  searchFiles();
}

// the search's pause goes with the view: it never fires afterwards
AgentChatView::~AgentChatView() = default;

std::optional<QString> AgentChatView::refusalFor(const QString& draft, AgentSetup agent) {
  if (agent == AgentSetup::notInstalled) return QString::fromLatin1(kNotInstalled);
  const QString trimmed = draft.trimmed();
  // The agent's own sign-in command has no terminal to run in here.
  if (trimmed.compare(QLatin1String("/login"), Qt::CaseInsensitive) == 0) return QString::fromLatin1(kLoginHere);
  return AgentSessionModel::messageProblem(trimmed);
}

QString AgentChatView::agentProblem() const {
  const std::shared_ptr<HostLink> link = model_ ? model_->link() : nullptr;
  if (!link) return QString();
  switch (link->agentSetup()) {
    case AgentSetup::notInstalled: return QString::fromLatin1(kAgentMissing);
    case AgentSetup::notSignedIn: return QString::fromLatin1(kAgentSignedOut);
    case AgentSetup::unknown:
    case AgentSetup::ready: break;
  }
  return QString();
}

void AgentChatView::setSetUpAgent(std::function<void()> go) {
  setUpAgent_ = std::move(go);
  emit agentProblemChanged();
}

void AgentChatView::setUpAgent() {
  if (setUpAgent_) setUpAgent_();
}

void AgentChatView::setRefusal(QString text) {
  if (refusal_ == text) return;
  refusal_ = std::move(text);
  emit refusalChanged();
}

void AgentChatView::takeBack(const QString& typed) {
  if (typed.isEmpty() || !draft_.trimmed().isEmpty()) return;
  setDraft(typed);
}

void AgentChatView::setDraft(const QString& text) {
  if (draft_ == text) return;
  draft_ = text;
  setRefusal(QString());
  emit draftChanged();
  updateCanSend();
  std::optional<Trigger> next = trigger(draft_);
  if (next == trigger_) return;
  trigger_ = std::move(next);
  emit triggerChanged();
  emit suggestionRowsChanged();
  searchFiles();
}

void AgentChatView::setComposing(bool on) {
  if (composing_ == on) return;
  composing_ = on;
  emit composingChanged();
}

QString AgentChatView::triggerKind() const {
  if (!trigger_) return QString();
  return trigger_->kind == Trigger::Kind::command ? QStringLiteral("command") : QStringLiteral("file");
}

QList<AgentChatView::Suggestion> AgentChatView::suggestionRows() const {
  return suggestionRows(trigger_, fileHits_, model_ ? model_->commands() : QList<SlashCommand>());
}

QVariantList AgentChatView::suggestionRowsValue() const {
  QVariantList out;
  for (const Suggestion& s : suggestionRows())
    out.append(QVariantMap{{QStringLiteral("text"), s.text}, {QStringLiteral("detail"), s.detail}});
  return out;
}

bool AgentChatView::canSend() const { return canSend(draft_, pending_->count()); }

void AgentChatView::updateCanSend() {
  const bool now = canSend();
  if (now == canSend_) return;
  canSend_ = now;
  emit canSendChanged();
}

void AgentChatView::setSending(bool on) {
  if (sending_ == on) return;
  sending_ = on;
  emit sendingChanged();
}

void AgentChatView::setFileHits(QStringList hits) {
  if (fileHits_ == hits) return;
  fileHits_ = std::move(hits);
  emit fileHitsChanged();
  if (trigger_ && trigger_->kind == Trigger::Kind::file) emit suggestionRowsChanged();
}

void AgentChatView::pickCommand(const QString& row) { setDraft(pickedCommand(row)); }

void AgentChatView::pickFile(const QString& path) { setDraft(pickedFile(draft_, path)); }

void AgentChatView::send() {
  if (sending_ || !canSend() || !model_) return;
  const QString text = draft_;
  const QList<PendingAttachment> attachments = pending_->entries();
  const std::shared_ptr<HostLink> link = model_->link();
  const AgentSetup agent = link ? link->agentSetup() : AgentSetup::unknown;
  if (std::optional<QString> refused = refusalFor(text, agent)) {
    setRefusal(std::move(*refused));
    return;
  }
  if (attachments.isEmpty()) {
    model_->send(text);
    setDraft(QString());
    return;
  }
  setSending(true);
  sendAttachments(text, attachments);
}

QCoro::Task<void> AgentChatView::sendAttachments(QString text, QList<PendingAttachment> attachments) {
  const QPointer<AgentChatView> self(this);
  const QPointer<AgentSessionModel> model = model_;
  // the session reports its own failures, and gives false when it went away; no co_await
  // inside a conditional expression, which GCC 12 miscompiles
  bool sent = false;
  if (model) sent = co_await model->sendWithAttachments(text, attachments);
  if (!self) co_return;
  if (sent) {
    // What the user added while the upload ran was never sent: it stays.
    for (const PendingAttachment& a : std::as_const(attachments)) pending_->remove(a.id);
    if (draft_ == text) setDraft(QString());
  }
  setSending(false);
}

void AgentChatView::searchFiles() {
  ++searchGeneration_;
  searchWait_.reset();
  const std::optional<QString> folder = model_ ? model_->target().path : std::nullopt;
  if (!trigger_ || trigger_->kind != Trigger::Kind::file || !folder) {
    setFileHits({});
    return;
  }
  // Hits of the last query stay until this one answers.
  searchWait_ = clock_.after(kSearchDelay, [this, generation = searchGeneration_, folder = *folder,
                                            query = trigger_->query] { runSearch(generation, folder, query); });
}

QCoro::Task<void> AgentChatView::runSearch(quint64 generation, QString folder, QString query) {
  const QPointer<AgentChatView> self(this);
  const std::shared_ptr<HostLink> link = model_ ? model_->link() : nullptr;
  if (!link) co_return;
  QStringList hits;
  try {
    hits = co_await link->projectFiles(folder, query);
  } catch (...) {
    co_return;  // a failed search keeps what the list shows
  }
  if (!self || self->searchGeneration_ != generation) co_return;
  setFileHits(std::move(hits));
}

}  // namespace vl::app
