#include "window/SessionPage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QTimer>
#include <QVariantMap>

#include "health/ChangesSheetModel.h"
#include "health/FilesSheet.h"
#include "health/HistorySheet.h"
#include "link/HostLink.h"
#include "preview/PreviewSheet.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/TerminalSurface.h"
#include "snippets/SnippetsMenu.h"
#include "snippets/SnippetsSheet.h"
#include "window/HostTargets.h"
#include "window/SheetOwnership.h"

// The chat screen's views, wherever the window is built.
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

namespace vl::app {

// What the body shows now, with the session it shows: the views go before the session.
class SessionPage::Shown : public QObject {
 public:
  Shown(Content kind, QObject* parent) : QObject(parent), kind(kind) {}
  ~Shown() override { delete chatView; }

  Content kind;
  SessionRegistry::AgentSession agent;
  SessionRegistry::TerminalSession terminal;
  AgentChatView* chatView = nullptr;
};

namespace {

// Opens the sheet `make` gives into `slot`, or lets go of it; a sheet that closes itself turns
// its flag off through `setShown`. False when nothing changed.
template <class T, class Make>
bool showSheet(SessionPage* page, T*& slot, bool on, Make make, void (SessionPage::*setShown)(bool)) {
  if (on == (slot != nullptr)) return false;
  if (on) {
    slot = ownedByPage(make());
    if (!slot) return false;
    slot->setParent(page);
    QObject::connect(
        slot, &ServerSheet::closed, page, [page, setShown] { (page->*setShown)(false); }, Qt::QueuedConnection);
  } else {
    dropSheet(slot);
  }
  return true;
}

QVariantMap entry(const QString& title, const QString& symbol, const QString& action) {
  return {{QStringLiteral("title"), title}, {QStringLiteral("symbol"), symbol}, {QStringLiteral("action"), action}};
}

}  // namespace

QString SessionPage::rawValue(Mode mode) {
  return mode == Mode::simple ? QStringLiteral("Simple") : QStringLiteral("Terminal");
}

std::optional<SessionPage::Mode> SessionPage::modeFromRaw(const QString& raw) {
  if (raw == QLatin1String("Simple")) return Mode::simple;
  if (raw == QLatin1String("Terminal")) return Mode::terminal;
  return std::nullopt;
}

SessionPage::Mode SessionPage::effectiveMode(const SessionTarget& target, std::optional<Mode> mode,
                                             const std::optional<HostInfo>& info) {
  if (!target.path || target.shellOnly) return Mode::terminal;
  if (mode) return *mode;
  if (!info) return Mode::terminal;
  // A chat stays a chat without the agent: its page says what is missing and where to get
  // it, where a terminal would only show the agent's command ending at once.
  if (target.chat) return Mode::simple;
  return agentSetupOf(info, QString::fromLatin1(HostLink::kChatAgent)) != AgentSetup::notInstalled ? Mode::simple
                                                                                                   : Mode::terminal;
}

SessionPage::Content SessionPage::contentFor(const SessionTarget& target, std::optional<Mode> mode,
                                             const std::optional<HostInfo>& info, bool helperProblem) {
  if (target.path && !target.shellOnly && !mode && !info && !helperProblem) return Content::waiting;
  return effectiveMode(target, mode, info) == Mode::simple ? Content::chat : Content::terminal;
}

QByteArray SessionPage::typedBytes(const QString& command) {
  QString kept;
  kept.reserve(command.size());
  for (const QChar c : command) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t') || u == 0x7F) continue;
    kept += c;
  }
  return kept.toUtf8();
}

SessionTarget SessionPage::homeTerminal(const QUuid& hostID) { return HostTargets::serverShell(hostID); }

SessionPage::SessionPage(SessionTarget target, SessionRegistry::Link link, SessionRegistry& registry, HostStore& store,
                         UserSettings& settings, QList<SessionTarget> others, bool secondary, Actions actions,
                         QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      link_(std::move(link)),
      registry_(registry),
      store_(store),
      settings_(settings),
      others_(std::move(others)),
      secondary_(secondary),
      actions_(std::move(actions)) {
  snippets_ = new SnippetsMenu(store_, [this](const QString& text) { sendSnippet(text); }, this);
  // "Edit snippets" opens the menu's sheet: that is the page's snippets flag
  connect(snippets_, &SnippetsMenu::sheetChanged, this, &SessionPage::sheetsChanged);
  if (link_) {
    connect(link_.get(), &HostLink::hostInfoChanged, this, &SessionPage::refresh);
    connect(link_.get(), &HostLink::helperProblemChanged, this, &SessionPage::refresh);
  }
  rebuildContent();
}

SessionPage::~SessionPage() {
  // the views over a session go before the page lets go of it
  delete shown_;
  shown_ = nullptr;
}

bool SessionPage::switchable() const { return target_.path.has_value() && !target_.shellOnly; }

void SessionPage::setMode(std::optional<Mode> mode) {
  if (mode == mode_) return;
  mode_ = mode;
  refresh();
}

SessionPage::Mode SessionPage::effectiveMode() const {
  return effectiveMode(target_, mode_, link_ ? link_->hostInfo() : std::nullopt);
}

QString SessionPage::switchTitle() const {
  return effectiveMode() == Mode::simple ? QStringLiteral("Open terminal") : QStringLiteral("Back to chat");
}

QString SessionPage::switchSymbol() const {
  return effectiveMode() == Mode::simple ? QStringLiteral("terminal") : QStringLiteral("bubble.left");
}

SessionPage::Content SessionPage::content() const {
  return contentFor(target_, mode_, link_ ? link_->hostInfo() : std::nullopt,
                    link_ && link_->helperProblem().has_value());
}

QString SessionPage::contentText() const {
  switch (shown_ ? shown_->kind : content()) {
    case Content::waiting: return QStringLiteral("waiting");
    case Content::chat: return QStringLiteral("chat");
    case Content::terminal: return QStringLiteral("terminal");
  }
  return {};
}

QObject* SessionPage::terminal() const {
  return shown_ && shown_->terminal ? dynamic_cast<QObject*>(shown_->terminal.get()) : nullptr;
}

AgentChatView* SessionPage::chatView() const { return shown_ ? shown_->chatView : nullptr; }

void SessionPage::refresh() {
  emit modeChanged();
  emit menuChanged();
  rebuildContent();
}

void SessionPage::rebuildContent() {
  const Content now = content();
  if (shown_ && shown_->kind == now) return;
  Shown* old = shown_;
  shown_ = new Shown(now, this);
  if (now == Content::chat) {
    shown_->agent = registry_.agentSession(target_, link_);
    if (auto* model = dynamic_cast<AgentSessionModel*>(shown_->agent.get())) {
      shown_->chatView = ownedByPage(new AgentChatView(model, nullptr));
      if (actions_.setUpAgent) shown_->chatView->setSetUpAgent(actions_.setUpAgent);
    }
    // The agent was missing or signed out when the info was read: it may be there now
    // (installed in a terminal, a PATH changed), so the server is asked again, once.
    const AgentSetup agent = link_ ? link_->agentSetup() : AgentSetup::unknown;
    if (!rereadAsked_ && (agent == AgentSetup::notInstalled || agent == AgentSetup::notSignedIn)) {
      rereadAsked_ = true;
      link_->rereadInfo();
    }
  } else if (now == Content::terminal) {
    shown_->terminal = registry_.terminalSession(target_, link_);
    // the registry owns the model, QML only shows it
    ownedByPage(dynamic_cast<QObject*>(shown_->terminal.get()));
  }
  emit contentChanged();
  // after the views have let go of it
  if (old) old->deleteLater();
}

QVariantList SessionPage::moreItems() const {
  QVariantList out;
  if (switchable()) {
    out << entry(switchTitle(), switchSymbol(), QStringLiteral("toggle"));
    out << entry(QStringLiteral("Changes"), QStringLiteral("plusminus"), QStringLiteral("changes"));
  }
  out << entry(QStringLiteral("Files"), QStringLiteral("folder"), QStringLiteral("files"));
  out << entry(QStringLiteral("Preview a site"), QStringLiteral("globe"), QStringLiteral("preview"));
  if (effectiveMode() == Mode::terminal)
    out << entry(QStringLiteral("Recent commands"), QStringLiteral("clock.arrow.circlepath"), QStringLiteral("history"));
  if (offersSplit())
    out << entry(QStringLiteral("Split view"), QStringLiteral("rectangle.split.2x1"), QStringLiteral("split"));
  out << entry(QStringLiteral("Snippets"), QStringLiteral("text.badge.plus"), QStringLiteral("snippets"));
  return out;
}

QVariantList SessionPage::splitChoices() const {
  QVariantList out;
  for (const SessionTarget& t : others_) {
    QVariantMap m;
    m[QStringLiteral("title")] = t.title;
    m[QStringLiteral("key")] = t.id();
    out << m;
  }
  return out;
}

bool SessionPage::offersSplit() const { return static_cast<bool>(actions_.setBeside) && !compact_; }

bool SessionPage::canCloseSplit() const { return actions_.hasBeside && actions_.hasBeside(); }

void SessionPage::setCompact(bool on) {
  if (on == compact_) return;
  compact_ = on;
  emit menuChanged();
}

// ---- the sheets

bool SessionPage::showSnippets() const { return snippets_->sheet() != nullptr; }

void SessionPage::setShowChanges(bool on) {
  const auto make = [this] { return ChangesSheetModel::forSession(target_, link_).release(); };
  if (showSheet(this, changes_, on, make, &SessionPage::setShowChanges)) emit sheetsChanged();
}

void SessionPage::setShowFiles(bool on) {
  const auto make = [this] { return FilesSheet::forSession(link_, target_).release(); };
  if (showSheet(this, files_, on, make, &SessionPage::setShowFiles)) emit sheetsChanged();
}

void SessionPage::setShowPreview(bool on) {
  const auto make = [this] { return new PreviewSheet(link_, settings_, this); };
  if (showSheet(this, preview_, on, make, &SessionPage::setShowPreview)) emit sheetsChanged();
}

void SessionPage::setShowSnippets(bool on) {
  if (on == showSnippets()) return;
  // the menu's own sheet; its sheetChanged tells the view
  if (on) snippets_->editSnippets();
  else snippets_->closeSheet();
}

void SessionPage::setShowHistory(bool on) {
  const auto make = [this] {
    const auto insert = [self = QPointer<SessionPage>(this)](const QString& command) {
      if (self) self->typeCommand(command);
    };
    return new HistorySheet(link_, insert, this);
  };
  if (showSheet(this, history_, on, make, &SessionPage::setShowHistory)) emit sheetsChanged();
}

void SessionPage::dismiss(const QString& flag) {
  if (flag == QLatin1String("showChanges")) setShowChanges(false);
  else if (flag == QLatin1String("showFiles")) setShowFiles(false);
  else if (flag == QLatin1String("showPreview")) setShowPreview(false);
  else if (flag == QLatin1String("showSnippets")) setShowSnippets(false);
  else if (flag == QLatin1String("showHistory")) setShowHistory(false);
}

// ---- the page's operations

void SessionPage::toggleMode() {
  const Mode now = effectiveMode();
  if (!target_.chat) {
    setMode(now == Mode::simple ? Mode::terminal : Mode::simple);
    return;
  }
  if (now == Mode::simple) {
    registry_.endAgentSession(target_);
    setMode(Mode::terminal);
    return;
  }
  // The terminal page stays until the server has ended the chat's terminal; a second
  // press meanwhile ends nothing more here and asks the server again.
  registry_.endTerminalSession(target_);
  ServerSheet::start(backToChat(QPointer<SessionPage>(this), link_, target_.name));
}

QCoro::Task<void> SessionPage::backToChat(QPointer<SessionPage> page, SessionRegistry::Link link, QString name) {
  // endTerminal reports nothing: a missing connection or a failing command still switch
  if (link) co_await link->endTerminal(std::move(name));
  if (page) page->setMode(Mode::simple);
}

void SessionPage::sendSnippet(const QString& text) {
  if (effectiveMode() == Mode::simple) {
    SessionRegistry::AgentSession agent = registry_.agentSession(target_, link_);
    // by name, so any session object with a "send" stands behind a page
    if (auto* session = dynamic_cast<QObject*>(agent.get()))
      QMetaObject::invokeMethod(session, "send", Qt::DirectConnection, Q_ARG(QString, text));
    return;
  }
  // typed and run, the line ended by one carriage return
  sendToTerminal(text.toUtf8() + '\r');
}

void SessionPage::typeCommand(const QString& text) { sendToTerminal(typedBytes(text)); }

void SessionPage::sendToTerminal(QByteArray bytes) {
  SessionRegistry::TerminalSession terminal = registry_.terminalSession(target_, link_);
  // a task of its own on this thread, holding the session until it has sent
  QTimer::singleShot(0, qApp, [terminal = std::move(terminal), bytes = std::move(bytes)] {
    if (auto* keys = dynamic_cast<TerminalSurfaceDelegate*>(terminal.get())) keys->bytesToSend(bytes);
  });
}

void SessionPage::splitWith(int choice) {
  if (choice < 0 || choice >= others_.size() || !actions_.setBeside) return;
  actions_.setBeside(others_[choice]);
  emit menuChanged();
}

void SessionPage::openHomeTerminal() {
  if (!actions_.setBeside) return;
  actions_.setBeside(homeTerminal(link_ ? link_->host().id : target_.hostID));
  emit menuChanged();
}

void SessionPage::closeSplit() {
  if (!actions_.setBeside) return;
  actions_.setBeside(std::nullopt);
  emit menuChanged();
}

void SessionPage::closeSecondary() {
  if (actions_.closeSecondary) actions_.closeSecondary();
}

}  // namespace vl::app
