// The app's software update: one shared updater for the whole process, made during start-up
// so that "Check for Updates…" works before any window is shown. This build has no updater
// of its own (the system's package manager updates it): its check only says so.
#pragma once

#include <QObject>
#include <QString>

namespace vl::app {

class Updater : public QObject {
  Q_OBJECT

 public:
  // Made on first use, once, from any thread; never released.
  static Updater& shared();

  // Starts a check; anything the user must read comes as `message`.
  virtual void checkForUpdates() = 0;

 signals:
  // A text shown in a message with one "OK" button.
  void message(const QString& text);

 protected:
  using QObject::QObject;
};

}  // namespace vl::app
