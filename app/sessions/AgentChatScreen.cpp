// The chat screen's state on AgentChatView beyond the composer: the list's rows, the status
// row's texts, the end of the list kept in view, the details panel and the undo waiting
// for its confirmation.
#include <QMetaEnum>
#include <QTimer>

#include "bridge/Wording.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatBlockList.h"
#include "sessions/ChatRowStates.h"
#include "store/UserSettings.h"

namespace vl::app {

void AgentChatView::followSession() {
  blocks_ = new ChatBlockList(model_, this);
  rowStates_ = new ChatRowStates(model_, this);
  if (!model_) return;
  itemCount_ = model_->items().size();
  AgentSessionModel* m = model_;
  QObject::connect(m, &AgentSessionModel::statusChanged, this, &AgentChatView::statusChanged);
  for (auto signal : {&AgentSessionModel::tasksChanged, &AgentSessionModel::workingSinceChanged})
    QObject::connect(m, signal, this, &AgentChatView::workingChanged);
  QObject::connect(m, &AgentSessionModel::itemsChanged, this, &AgentChatView::waitingTextChanged);
  QObject::connect(m, &AgentSessionModel::itemsChanged, this, &AgentChatView::countItems);
  for (auto signal : {&AgentSessionModel::modelIDChanged, &AgentSessionModel::modelChoiceChanged,
                      &AgentSessionModel::effortChanged, &AgentSessionModel::liveModeChanged,
                      &AgentSessionModel::usageChanged})
    QObject::connect(m, signal, this, &AgentChatView::subtitleChanged);
}

AgentSessionModel* AgentChatView::session() const { return model_; }
QObject* AgentChatView::sessionObject() const { return model_; }

void AgentChatView::setSettings(UserSettings* settings) {
  if (settings_ == settings) return;
  if (settings_) QObject::disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_)
    QObject::connect(settings_, &UserSettings::chatInspectorChanged, this, &AgentChatView::updatePresented);
  emit settingsChanged();
  updatePresented();
}

QString AgentChatView::title() const { return model_ ? model_->target().title : QString(); }

void AgentChatView::countItems() {
  if (!model_ || model_->items().size() == itemCount_) return;
  itemCount_ = model_->items().size();
  emit itemCountChanged();
  // whatever atBottom says: a new item always brings the newest end into view
  queueScrolls(kCountScrollsMs.data(), kCountScrollsMs.size());
}

void AgentChatView::queueScrolls(const int* delays, size_t count) {
  // never cancelled; with the view gone they do nothing
  for (size_t i = 0; i < count; ++i) {
    QTimer::singleShot(delays[i], this, [this] {
      --pendingScrolls_;
      emit pendingScrollsChanged();
      emit scrollToEnd();
    });
  }
  pendingScrolls_ += int(count);
  emit pendingScrollsChanged();
}

QVariant AgentChatView::undoingValue() const {
  return undoing_ ? QVariant::fromValue<qint64>(*undoing_) : QVariant();
}

void AgentChatView::setCompact(bool on) {
  if (compact_ == on) return;
  compact_ = on;
  emit compactChanged();
  updatePresented();
}

void AgentChatView::setInspectorCompact(bool on) {
  if (inspectorCompact_ == on) return;
  inspectorCompact_ = on;
  emit inspectorCompactChanged();
  updatePresented();
}

bool AgentChatView::inspectorPresented() const {
  if (compact_) return inspectorCompact_;
  return settings_ ? settings_->chatInspector() : true;
}

void AgentChatView::setInspectorPresented(bool on) {
  // only the value chosen now: opening the panel in a narrow window leaves the setting be
  if (compact_) {
    setInspectorCompact(on);
  } else if (settings_) {
    settings_->setChatInspector(on);
  }
}

void AgentChatView::updatePresented() {
  const bool now = inspectorPresented();
  if (now == presented_) return;
  presented_ = now;
  emit inspectorPresentedChanged();
  // the column changes width and its text reflows
  if (atBottom_) queueScrolls(kPanelScrollsMs.data(), kPanelScrollsMs.size());
}

void AgentChatView::setAtBottom(bool on) {
  if (atBottom_ == on) return;
  atBottom_ = on;
  emit atBottomChanged();
}

QString AgentChatView::statusName() const {
  if (!model_) return QStringLiteral("offline");
  return QString::fromLatin1(
      QMetaEnum::fromType<AgentSessionStatus::Kind>().valueToKey(static_cast<int>(model_->status().kind())));
}

QString AgentChatView::statusMessage() const { return model_ ? model_->status().message() : QString(); }

QString AgentChatView::workingLabel() const {
  if (!model_) return QStringLiteral("Working");
  return workingStatus(model_->tasks(), model_->workingSince()).label;
}

QVariant AgentChatView::workingStartValue() const {
  if (!model_) return {};
  return optionalValue(workingStatus(model_->tasks(), model_->workingSince()).start);
}

QString AgentChatView::waitingTextValue() const {
  return waitingText(model_ ? model_->items() : QList<ChatItem>());
}

bool AgentChatView::hasTasks() const { return model_ && !model_->tasks().isEmpty(); }

QString AgentChatView::subtitleValue() const {
  if (!model_ || !model_->link()) return QString();
  return subtitle(*model_);
}

QString AgentChatView::inspectorHelp() { return wording(Wording::chatDetailsHelp); }

QString AgentChatView::elapsed() const {
  if (!model_) return QString();
  const std::optional<QDateTime> start = workingStatus(model_->tasks(), model_->workingSince()).start;
  return start ? elapsedText(*start, clock_.nowDateTime()) : QString();
}

void AgentChatView::shown() {
  if (!model_) return;
  model_->connect();
  const std::optional<QString>& prompt = model_->target().prompt;
  if (prompt && !model_->promptSent() && model_->items().isEmpty()) {
    // the flag is the session's: the prompt goes once however often a screen shows it
    model_->setPromptSent(true);
    model_->send(*prompt);
  }
  model_->loadCachedCommands();
}

void AgentChatView::appActive() {
  if (model_ && !model_->stream()) model_->connect();
}

void AgentChatView::askUndo(qint64 userItem) {
  if (undoing_ == userItem) return;
  undoing_ = userItem;
  emit undoingChanged();
}

void AgentChatView::confirmUndo() {
  const std::optional<int64_t> id = std::exchange(undoing_, std::nullopt);
  if (!id) return;
  emit undoingChanged();
  if (model_) model_->undo(*id);
}

void AgentChatView::cancelUndo() {
  if (!undoing_) return;
  undoing_.reset();
  emit undoingChanged();
}

void AgentChatView::editAndSend(const QString& text) {
  setDraft(text);
  setComposing(true);
}

void AgentChatView::sendAgain(const QString& text) {
  if (model_) model_->send(text);
}

}  // namespace vl::app
