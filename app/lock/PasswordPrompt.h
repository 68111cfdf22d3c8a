// The app's own modal password prompt for owner checks: the QML window (OwnerPrompt.qml)
// binds to this object, shows `reason` while `active`, and answers with submit() or cancel().
// One question at a time: a second one while the first is up is cancelled at once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "store/OwnerCheck.h"

namespace vl::app {

class PasswordPrompt : public QObject, public OwnerPrompt {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by an owner check")
  Q_PROPERTY(bool active READ active NOTIFY activeChanged)
  Q_PROPERTY(QString reason READ reason NOTIFY activeChanged)
  // Why the prompt asks again (a password that was not right); empty the first time.
  Q_PROPERTY(QString note READ note NOTIFY activeChanged)

 public:
  explicit PasswordPrompt(QObject* parent = nullptr);
  ~PasswordPrompt() override;

  bool active() const { return active_; }
  QString reason() const { return reason_; }
  QString note() const { return note_; }
  // Shown with the next question only.
  void setNote(QString note) { nextNote_ = std::move(note); }

  QCoro::Task<std::optional<QByteArray>> askPassword(QString reason) override;

  // The typed password (its UTF-8 bytes go to the check, which wipes them).
  Q_INVOKABLE void submit(const QString& password);
  Q_INVOKABLE void cancel();

 signals:
  void activeChanged();
  // The question is over, with the password or without (cancelled).
  void answered();

 private:
  void finish(std::optional<QByteArray> answer);

  bool active_ = false;
  QString reason_;
  QString note_;
  QString nextNote_;
  std::optional<QByteArray> answer_;
};

}  // namespace vl::app
