/*
 * Supplies the values of a form about one chat session and passes the user's picks back to it.
 * Nearly everything is worked out from the session model on each read; the object itself keeps
 * just the model, its connections and the last reason a mode was refused. Signals of the model are
 * forwarded as one changed signal, after which the form reads again. Names, current row and pick
 * all go through the same list builders, so a row number means the same entry in each. Switching
 * to the bypass mode first asks for the owner's confirmation, and the answer arrives through a
 * callback.
 */
#include "conversation/ChatInspector.h"

#include <QFontDatabase>
#include <QLocale>
#include <QVariantMap>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "lock/AppLock.h"
#include "sessions/AgentChatView.h"
#include "sessions/IcuLocale.h"
#include "sessions/ToolText.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"

namespace vl::app {

namespace {

std::atomic<OwnerCheck*> gCheck{nullptr};
std::atomic<const Clock*> gClock{nullptr};

// Loads the pointer once into a local, so the null test and the use see the same value even if it
// is replaced in between.
OwnerCheck& currentCheck() {
  OwnerCheck* check = gCheck.load();
  return check ? *check : ownerCheck();
}

const Clock& currentClock() {
  const Clock* clock = gClock.load();
  return clock ? *clock : systemClock();
}

// Whether a present window is shown: a fraction that is no finite number counts as absent.
bool shown(const std::optional<PlanUsage::Window>& window) { return window && std::isfinite(window->used); }

// Keeps the order of permissionModes(), which both modeIndex and chooseModeRow count on.
QList<ChatInspector::Item> modeItems() {
  QList<ChatInspector::Item> out;
  for (const PermissionMode& m : permissionModes()) out.append({m.id, m.title});
  return out;
}

QStringList namesOf(const QList<ChatInspector::Item>& items) {
  QStringList out;
  for (const ChatInspector::Item& i : items) out << i.name;
  return out;
}

}  // namespace

ChatInspector::ChatInspector(QObject* parent) : QObject(parent) {}

ChatInspector::~ChatInspector() = default;

void ChatInspector::useOwnerCheck(OwnerCheck* check) { gCheck.store(check); }
void ChatInspector::useClock(const Clock* clock) { gClock.store(clock); }

void ChatInspector::setSessionModel(AgentSessionModel* model) {
  if (model == model_) return;
  // The old model's connections go first, or the chat left behind would keep refreshing the form.
  for (const QMetaObject::Connection& c : watches_) disconnect(c);
  watches_.clear();
  model_ = model;
  // a refusal belongs to the chat it came from
  modeProblem_.clear();
  if (model) {
    for (auto signal : {&AgentSessionModel::statusChanged, &AgentSessionModel::modelIDChanged,
                        &AgentSessionModel::modelChoiceChanged, &AgentSessionModel::effortChanged,
                        &AgentSessionModel::liveModeChanged, &AgentSessionModel::contextTokensChanged,
                        &AgentSessionModel::usageChanged})
      watches_ << connect(model, signal, this, &ChatInspector::changed);
    // The launch options behind the current mode follow the server's record.
    if (HostLink* link = model->linkObject()) watches_ << connect(link, &HostLink::hostChanged, this, &ChatInspector::changed);
    // When the model goes away the form has to read once more, to fall back to its values for no
    // chat.
    watches_ << connect(model, &QObject::destroyed, this, &ChatInspector::changed);
  }
  // Both signals are needed: the model property itself is new, and so is every value derived from
  // it.
  emit modelChanged();
  emit changed();
}

// ---- pure pieces

QString ChatInspector::statusLabel(const AgentSessionStatus& status) {
  // There is no default case, so a compiler can warn when a kind is added. A failed status leaves
  // the switch and gets the label below it.
  switch (status.kind()) {
    case AgentSessionStatus::Kind::offline: return QStringLiteral("Not running");
    case AgentSessionStatus::Kind::starting: return QStringLiteral("Connecting");
    case AgentSessionStatus::Kind::reconnecting: return QStringLiteral("Reconnecting");
    case AgentSessionStatus::Kind::idle: return QStringLiteral("Ready");
    case AgentSessionStatus::Kind::working: return QStringLiteral("Working");
    case AgentSessionStatus::Kind::waiting: return QStringLiteral("Needs your OK");
    case AgentSessionStatus::Kind::failed: break;
  }
  return QStringLiteral("Problem");
}

// Thousands are cut off, not rounded: 999 gives "999 tokens" and 1999 gives "1k tokens".
QString ChatInspector::contextText(qint64 tokens) {
  if (tokens < 1000) return QString::number(tokens) + QStringLiteral(" tokens");
  return QString::number(tokens / 1000) + QStringLiteral("k tokens");
}

// A choice missing from the known models is added at the end under its own id, so the current one
// always has a row to select.
QList<ChatInspector::Item> ChatInspector::modelItems(const QString& choice) {
  QList<Item> out;
  for (const LaunchChoice& c : modelChoices()) out.append({c.id, c.title});
  if (rowOf(out, choice) < 0) out.append({choice, choice});
  return out;
}

// The "Model default" row exists just while no effort is set, and it moves the levels down by one.
// A row number is therefore valid only for the list built from the same effort.
QList<ChatInspector::Item> ChatInspector::effortItems(const std::optional<QString>& effort) {
  QList<Item> out;
  if (!effort) out.append({QString(), QStringLiteral("Model default")});
  for (const LaunchChoice& c : effortLevels()) out.append({c.id, c.title});
  return out;
}

// Returns the first match, or -1, which means no row is selected.
int ChatInspector::rowOf(const QList<Item>& items, const QString& id) {
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].id == id) return int(i);
  return -1;
}

QString ChatInspector::currentMode(const AgentSessionModel& model) { return AgentChatView::currentMode(model); }

QList<ChatInspector::UsageBlock> ChatInspector::usageBlocks(const PlanUsage& usage, const QDateTime& now) {
  QList<UsageBlock> out;
  const std::pair<const char*, const std::optional<PlanUsage::Window>*> windows[] = {
      {"Next 5 hours", &usage.fiveHour}, {"This week", &usage.week}};
  for (const auto& [title, window] : windows) {
    // A missing or non-finite window is left out entirely, so the result has zero to two blocks.
    if (!shown(*window)) continue;
    const double used = (*window)->used;
    UsageBlock b;
    b.title = QString::fromLatin1(title);
    b.percent = usedPercent(used) + QStringLiteral("%");
    // Warns from 0.9 of the allowance on. Only the bar's value is held to 0..1: at 1.2 the bar is
    // full while the percent text is made from 1.2 itself.
    b.warns = used >= 0.9;
    b.progress = std::clamp(used, 0.0, 1.0);
    if ((*window)->resets) b.resets = QStringLiteral("Resets ") + relativeTime(*(*window)->resets, now);
    out.append(b);
  }
  return out;
}

QString ChatInspector::relativeTime(const QDateTime& point, const QDateTime& now) {
  if (!point.isValid() || !now.isValid()) return QString();
  // Whole seconds either way; the two moments lie within Qt's dates, so this cannot overflow.
  const qint64 seconds = (point.toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 1000;
  // The size without its sign chooses the unit; the signed value is kept to tell past from future.
  const qint64 left = seconds < 0 ? -seconds : seconds;
  constexpr qint64 kDay = 86400;
  struct Unit {
    qint64 seconds;
    URelativeDateTimeUnit unit;
  };
  static constexpr Unit kUnits[] = {
      {365 * kDay, UDAT_REL_UNIT_YEAR}, {30 * kDay, UDAT_REL_UNIT_MONTH}, {7 * kDay, UDAT_REL_UNIT_WEEK},
      {kDay, UDAT_REL_UNIT_DAY},        {3600, UDAT_REL_UNIT_HOUR},       {60, UDAT_REL_UNIT_MINUTE},
  };
  Unit chosen{1, UDAT_REL_UNIT_SECOND};
  // Units run from large to small and the first that fits wins, so their order matters. Under a
  // minute none fits and seconds remain.
  for (const Unit& u : kUnits)
    if (left >= u.seconds) {
      chosen = u;
      break;
    }
  // Whole-number division drops the rest and keeps the sign: 90,000 seconds ahead is 1 day,
  // "tomorrow" in English, and 5,400 seconds ago is -1 hour.
  const double count = double(seconds / chosen.seconds);

  // Must start as U_ZERO_ERROR, because ICU calls do nothing when handed a status that already
  // holds a failure.
  UErrorCode status = U_ZERO_ERROR;
  const icu::RelativeDateTimeFormatter formatter(currentIcuLocale(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                                 status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString text;
    // The named form where the language has one ("tomorrow"), else the number of units.
    formatter.format(count, chosen.unit, text, status);
    if (U_SUCCESS(status) && !text.isEmpty()) return fromIcu(text);
  }
  return QLocale().toString(point, QLocale::ShortFormat);  // ICU without its data
}

// ---- what the form shows

QString ChatInspector::nowUsing() const {
  if (!model_ || !model_->modelID()) return QStringLiteral("Shown after the next reply");
  return modelDisplayName(*model_->modelID());
}

QStringList ChatInspector::modelNames() const { return model_ ? namesOf(modelItems(model_->modelChoice())) : QStringList(); }

int ChatInspector::modelIndex() const {
  if (!model_) return -1;
  return rowOf(modelItems(model_->modelChoice()), model_->modelChoice());
}

QStringList ChatInspector::effortNames() const {
  return namesOf(effortItems(model_ ? model_->effort() : std::nullopt));
}

// With no effort set, the empty id finds the "Model default" row. A set effort that is not among
// the levels gives -1.
int ChatInspector::effortIndex() const {
  const std::optional<QString> effort = model_ ? model_->effort() : std::nullopt;
  return rowOf(effortItems(effort), effort.value_or(QString()));
}

QStringList ChatInspector::modeNames() { return namesOf(modeItems()); }

QString ChatInspector::currentMode() const { return model_ ? currentMode(*model_) : QStringLiteral("manual"); }

int ChatInspector::modeIndex() const { return rowOf(modeItems(), currentMode()); }

QString ChatInspector::modeDetail() const {
  const PermissionMode* m = permissionMode(currentMode());
  return m ? m->detail : QString();
}

bool ChatInspector::modeWarns() const { return currentMode() == QLatin1String(kBypass); }

// True as soon as the model has usage data, even if neither window can be shown; the block list is
// then empty.
bool ChatInspector::hasUsage() const { return model_ && model_->usage(); }

QVariantList ChatInspector::usageBlocks() const {
  QVariantList out;
  if (!hasUsage()) return out;
  for (const UsageBlock& b : usageBlocks(*model_->usage(), currentClock().nowDateTime()))
    out << QVariantMap{{QStringLiteral("title"), b.title},
                       {QStringLiteral("percent"), b.percent},
                       {QStringLiteral("warns"), b.warns},
                       {QStringLiteral("progress"), b.progress},
                       {QStringLiteral("resets"), b.resets.value_or(QString())}};
  return out;
}

QString ChatInspector::projectTitle() const { return model_ ? model_->target().projectName() : QString(); }

QString ChatInspector::folderPath() const { return model_ ? model_->target().path.value_or(QString()) : QString(); }

bool ChatInspector::hasFolder() const { return model_ && model_->target().path && !model_->target().path->isEmpty(); }

QString ChatInspector::currentStatusLabel() const {
  return statusLabel(model_ ? model_->status() : AgentSessionStatus::offline());
}

bool ChatInspector::hasContext() const { return model_ && model_->contextTokens(); }

QString ChatInspector::currentContextText() const { return hasContext() ? contextText(*model_->contextTokens()) : QString(); }

QFont ChatInspector::fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// ---- the user's picks

void ChatInspector::chooseModel(int row) {
  if (!model_) return;
  // The list is rebuilt to turn the row into an id. Rows outside it, such as the -1 of an empty
  // selection, are ignored.
  const QList<Item> items = modelItems(model_->modelChoice());
  if (row >= 0 && row < items.size()) model_->setModel(items[row].id);
}

void ChatInspector::chooseEffort(int row) {
  if (!model_) return;
  const QList<Item> items = effortItems(model_->effort());
  // "Model default" stands for no choice, which cannot be sent
  if (row >= 0 && row < items.size() && !items[row].id.isEmpty()) model_->setEffort(items[row].id);
}

void ChatInspector::chooseModeRow(int row) {
  const QList<Item> items = modeItems();
  if (row >= 0 && row < items.size()) chooseMode(items[row].id);
}

void ChatInspector::chooseMode(const QString& id) {
  if (!model_) return;
  const QString bypass = QString::fromLatin1(kBypass);
  // An earlier refusal is cleared before the new pick, so it cannot stay beside a mode that was
  // accepted.
  setModeProblem(QString());
  // Only entering bypass needs the question. Leaving it, or picking it again while it is on, goes
  // straight through.
  if (id != bypass || currentMode() == bypass) {
    model_->setMode(id);
    return;
  }
  // A fresh check each time, never the lock's shared context; a computer that cannot check
  // its owner refuses, and the section says why.
  AppLock::confirmRisky(currentCheck(), QString::fromLatin1(kBypassReason),
                        [self = QPointer<ChatInspector>(this), model = model_, bypass](OwnerCheck::Outcome outcome) {
                          // The answer may come later, so the model that was asked about is
                          // captured: consent applies to that chat even if the form has moved to
                          // another. Both it and the inspector are tested before use.
                          if (outcome == OwnerCheck::Outcome::granted && model) model->setMode(bypass);
                          if (self) self->setModeProblem(AppLock::whyNot(outcome, QString::fromUtf8(kBypassChange)));
                        });
}

void ChatInspector::setModeProblem(QString text) {
  // An unchanged text sends no signal, which spares the form a needless refresh on each ordinary
  // pick.
  if (text == modeProblem_) return;
  modeProblem_ = std::move(text);
  emit changed();
}

}  // namespace vl::app
