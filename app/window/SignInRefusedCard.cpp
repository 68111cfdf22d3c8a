#include "window/SignInRefusedCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <utility>

#include "bridge/Wipe.h"
#include "link/HostCommands.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "window/ViewTask.h"

namespace vl::app {

namespace {

// Runs to its end whatever becomes of the card.
void startRefresh(std::shared_ptr<HostLink> link) {
  [](std::shared_ptr<HostLink> l) -> QCoro::Task<void> { co_await l->refresh(); }(std::move(link));
}

}  // namespace

SignInRefusedCard::SignInRefusedCard(SignInHelp help, std::shared_ptr<HostLink> link, HostStore& store, Clock& clock,
                                     QObject* parent)
    : QObject(parent), help_(std::move(help)), link_(std::move(link)) {
  // Each pass syncs once, so that an approval given on another device arrives here, then
  // looks for this device's request. A failed pass is the store's to report; the wait goes
  // on. The body holds the link, the store and the card through pointers that may empty.
  wait_ = new ViewTask(
      [card = QPointer<SignInRefusedCard>(this), link = link_, store = QPointer<HostStore>(&store),
       clock = &clock](ViewTask::Run run) -> QCoro::Task<void> {
        const QString keyLine = card ? card->help_.keyLine : QString();
        if (keyLine.isEmpty() || run->cancelled()) co_return;
        for (;;) {
          co_await run->sleep(*clock, kApprovalEvery);
          if (run->cancelled() || !store) co_return;
          co_await store->syncNow();
          if (!store) co_return;
          const std::optional<AccessRequest> request = store->accessRequest(link->host(), keyLine);
          if (request && request->approved) {
            startRefresh(link);
            co_return;
          }
          if (run->cancelled()) co_return;
        }
      },
      this);
  wait_->setKey(help_.keyLine);
}

SignInRefusedCard::~SignInRefusedCard() { wipe(password_); }

QString SignInRefusedCard::setupLine(const QString& keyLine) { return keyInstallCommand(keyLine); }

void SignInRefusedCard::setHelp(SignInHelp help) {
  if (help == help_) return;
  help_ = std::move(help);
  emit helpChanged();
  wait_->setKey(help_.keyLine);
}

QString SignInRefusedCard::passwordOffer() const {
  if (!help_.passwordOffered) return QStringLiteral("none");
  return *help_.passwordOffered ? QStringLiteral("true") : QStringLiteral("false");
}

QString SignInRefusedCard::headline() const {
  // the note under the field says what went wrong
  if (passwordFailed()) return QStringLiteral("Signing in with your password did not work");
  return help_.passwordOffered.value_or(false) ? QStringLiteral("Sign in once with your server password")
                                               : QStringLiteral("This server needs to approve this device");
}

QString SignInRefusedCard::passwordPlace() const {
  if (passwordFailed()) return QStringLiteral("main");
  if (!help_.passwordOffered) return QStringLiteral("other");
  return *help_.passwordOffered ? QStringLiteral("main") : QString();
}

QString SignInRefusedCard::copyLabel() const {
  return copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy setup line");
}

QString SignInRefusedCard::keyLabel() const {
  return shown_ ? QStringLiteral("Hide this device's key") : QStringLiteral("Show this device's key");
}

void SignInRefusedCard::setPassword(const QString& v) {
  if (v == password_) return;
  password_ = v;
  emit passwordChanged();
}

void SignInRefusedCard::signInOnce() {
  if (password_.isEmpty()) return;
  // The card keeps nothing of it: the field is empty before the sign-in starts.
  QString typed = std::exchange(password_, QString());
  emit passwordChanged();
  [](std::shared_ptr<HostLink> link, QString password) -> QCoro::Task<void> {
    co_await link->signIn(std::move(password));
  }(link_, std::move(typed));
}

void SignInRefusedCard::copySetupLine() {
  if (QClipboard* board = QGuiApplication::clipboard()) {
    board->clear();
    auto* data = new QMimeData;
    data->setText(setupLine(help_.keyLine));
    board->setMimeData(data);
  }
  if (copied_) return;
  copied_ = true;
  emit copiedChanged();
}

void SignInRefusedCard::toggleShown() {
  shown_ = !shown_;
  emit shownChanged();
}

void SignInRefusedCard::useTailscale() { link_->switchToTailscaleSSH(); }

void SignInRefusedCard::tryAgain() { startRefresh(link_); }

void SignInRefusedCard::appeared() { wait_->setShown(true); }

void SignInRefusedCard::disappeared() { wait_->setShown(false); }

}  // namespace vl::app
