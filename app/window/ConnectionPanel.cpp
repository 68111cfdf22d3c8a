/*
 * Translates the link's current state into the texts, button and card of a panel. The getters
 * store nothing: each reads the state when asked, and `changed` tells bindings to ask again. The
 * refusal card is the exception, an object created when a refusal with help begins, updated while
 * it lasts and dismissed when it ends. The button's action also depends on the state at the moment
 * of the press.
 */
#include "window/ConnectionPanel.h"

#include <QQmlEngine>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <utility>

#include "window/SignInRefusedCard.h"

namespace vl::app {

using Kind = HostLinkState::Kind;

ConnectionPanel::ConnectionPanel(std::shared_ptr<HostLink> link, HostStore& store, Clock& clock, QObject* parent)
    : QObject(parent), link_(std::move(link)), store_(store), clock_(clock) {
  QObject::connect(link_.get(), &HostLink::stateChanged, this, &ConnectionPanel::stateChanged);
  // The link may already be stopped when the panel is made, and then no signal would come to
  // create the card.
  stateChanged();
}

ConnectionPanel::~ConnectionPanel() = default;

void ConnectionPanel::stateChanged() {
  const HostLinkState& state = link_->state();
  // A refusal without help gets no card, although kind() still reports "signInRefused".
  if (state.kind() == Kind::signInRefused && state.help()) {
    if (card_) {
      // The same card gets the new help, so the view isn't rebuilt while the refusal lasts.
      card_->setHelp(*state.help());
    } else {
      card_ = new SignInRefusedCard(*state.help(), link_, store_, clock_, this);
      // Keeps the QML engine from ever collecting the card; the panel alone ends it.
      QQmlEngine::setObjectOwnership(card_, QQmlEngine::CppOwnership);
      emit cardChanged();
    }
  } else if (card_) {
    // The view lets go of it first; its wait ends at once.
    SignInRefusedCard* gone = std::exchange(card_, nullptr);
    gone->disappeared();
    // card_ is already null, so bindings let go of the old card before it is deleted;
    // deleteLater() waits for the event loop.
    emit cardChanged();
    gone->deleteLater();
  }
  // Comes last, so bindings that read again find the card already settled.
  emit changed();
}

QString ConnectionPanel::kind() const {
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: return QStringLiteral("confirmHostKey");
    case Kind::hostKeyChanged: return QStringLiteral("hostKeyChanged");
    case Kind::signInRefused: return QStringLiteral("signInRefused");
    case Kind::failed: return QStringLiteral("failed");
    // These are spelled out instead of using a default, so compilers can warn when a new state is
    // not handled.
    case Kind::idle:
    case Kind::connecting:
    case Kind::connected: return QString();
  }
  return QString();
}

QString ConnectionPanel::title() const {
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: return QStringLiteral("First connection");
    case Kind::hostKeyChanged: return QStringLiteral("Host identity changed");
    case Kind::failed: return QStringLiteral("Could not connect");
    default: return QString();
  }
}

QString ConnectionPanel::symbol() const {
  return link_->state().kind() == Kind::hostKeyChanged ? QStringLiteral("exclamationmark.shield.fill") : QString();
}

QString ConnectionPanel::text() const {
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: return QStringLiteral("Confirm this is your host. Nothing has been sent to it yet.");
    case Kind::hostKeyChanged:
      return QStringLiteral(
          "The host presented a different key than the one you trusted. Connection stopped. If you rebuilt this "
          "server, forget the host identity in its settings.");
    case Kind::failed: return link_->state().message();
    default: return QString();
  }
}

QString ConnectionPanel::keyText() const {
  const std::optional<HostKeyInfo>& key = link_->state().hostKey();
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: return key ? key->type + QLatin1Char('\n') + key->fingerprint : QString();
    case Kind::hostKeyChanged: {
      // Both, so the user can tell the two apart and check the new one with the server's owner.
      QStringList lines;
      // With both keys known the result has four lines, each label followed by its fingerprint. A
      // missing or empty trusted fingerprint drops the first pair.
      if (const std::optional<QString>& pinned = link_->host().pinnedFingerprint; pinned && !pinned->isEmpty())
        lines << QStringLiteral("Trusted key:") << *pinned;
      if (key) lines << QStringLiteral("Key presented now:") << key->fingerprint;
      return lines.join(QLatin1Char('\n'));
    }
    default: return QString();
  }
}

QString ConnectionPanel::buttonText() const {
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: return QStringLiteral("Trust and connect");
    case Kind::failed: return QStringLiteral("Try again");
    default: return QString();
  }
}


// A press that arrives after the state has moved on does what the new state calls for, or nothing.
void ConnectionPanel::act() {
  switch (link_->state().kind()) {
    case Kind::confirmHostKey: trust(); break;
    case Kind::failed: tryAgain(); break;
    default: break;
  }
}

void ConnectionPanel::trust() {
  const HostLinkState& state = link_->state();
  // QML can call this directly, so it checks the state itself instead of relying on act().
  if (state.kind() != Kind::confirmHostKey || !state.hostKey()) return;
  // a copy: trusting changes the state that holds the key
  const HostKeyInfo key = *state.hostKey();
  link_->trustHostKey(key);
}

// The link is a parameter, not a capture, because a coroutine's frame keeps its parameters while
// the temporary lambda's captures are gone after this statement. The dropped task doesn't stop the
// refresh.
void ConnectionPanel::tryAgain() {
  // runs to its end whatever becomes of the page
  [](std::shared_ptr<HostLink> l) -> QCoro::Task<void> { co_await l->refresh(); }(link_);
}

}  // namespace vl::app
