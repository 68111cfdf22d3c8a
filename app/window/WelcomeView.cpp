/*
 * Keeps the form's texts as typed and builds a Host from them only when a button is pressed. The
 * setters share one change signal, which also makes QML read canConnect again. Blanks and tabs are
 * cut while checking and building, so the fields themselves stay untouched.
 */
#include "window/WelcomeView.h"

#include <QUuid>

#include "bridge/LocalEnv.h"
#include "bridge/Wording.h"
#include "editor/HostEditor.h"
#include "sessions/TextCut.h"

namespace vl::app {

WelcomeView::WelcomeView(QObject* parent) : QObject(parent), offersThisComputer_(isOutsideSandbox()) {}

void WelcomeView::setAddress(const QString& v) {
  if (v == address_) return;
  address_ = v;
  emit fieldsChanged();
}

void WelcomeView::setUser(const QString& v) {
  if (v == user_) return;
  user_ = v;
  emit fieldsChanged();
}

void WelcomeView::setPort(const QString& v) {
  if (v == port_) return;
  port_ = v;
  emit fieldsChanged();
}

// The port text has no say here; whatever it holds goes through portFrom when the record is built.
bool WelcomeView::canConnect() const {
  return !cutBlanksAndTabs(address_).isEmpty() && !cutBlanksAndTabs(user_).isEmpty();
}

QString WelcomeView::codeOnThisComputer() { return wording(Wording::codeOnThisComputer); }
QString WelcomeView::useThisComputer() { return wording(Wording::useThisComputer); }
QString WelcomeView::keyNote() { return wording(Wording::welcomeKeyNote); }
QString WelcomeView::homeComputer() { return wording(Wording::welcomeHomeComputer); }

void WelcomeView::connectServer() {
  // QML can call this whatever state its button is in, so the condition is tested again.
  if (!canConnect()) return;
  emit add(QVariant::fromValue(serverFrom(address_, user_, port_)));
}

void WelcomeView::chooseThisComputer() {
  if (!offersThisComputer_) return;
  emit add(QVariant::fromValue(thisComputer()));
}

int64_t WelcomeView::portFrom(const QString& text) { return HostEditor::portFromText(cutBlanksAndTabs(text)); }

Host WelcomeView::serverFrom(const QString& address, const QString& user, const QString& port) {
  Host h;
  // A fresh id on each call: connecting twice with the same texts gives two distinct records.
  h.id = QUuid::createUuid();
  h.hostname = cutBlanksAndTabs(address);
  h.user = cutBlanksAndTabs(user);
  h.port = portFrom(port);
  h.network = Host::Network::system;
  h.auth = Host::Auth::deviceKey;
  h.persistent = true;
  return h;
}

Host WelcomeView::thisComputer() {
  Host h;
  h.id = QUuid::createUuid();
  h.hostname = QStringLiteral("localhost");
  h.user = userName();
  h.port = 22;
  h.network = Host::Network::system;
  h.auth = Host::Auth::tailscale;
  h.persistent = false;
  h.local = true;
  return h;
}

}  // namespace vl::app
