// The copy button's action: puts a text on the clipboard as plain text and holds `copied`
// for 1.5 s after each click; whichever click's wait ends first clears it. The waits run on
// the app's clock (a test hands in its own) and belong to the action, so an action that
// goes away before a wait ends changes nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <vector>

#include "store/Clock.h"

namespace vl::app {

class CopyAction : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

 public:
  static constexpr std::chrono::milliseconds kShowFor{1500};

  explicit CopyAction(QObject* parent = nullptr);
  ~CopyAction() override;

  bool copied() const { return copied_; }

  // Clears the clipboard, then puts `text` on it as plain text; `copied` turns true at once.
  Q_INVOKABLE void copy(const QString& text);

  // The clock every action made afterwards waits on; null: the system clock.
  static void useClock(Clock* clock);

 signals:
  void copiedChanged();

 private:
  void setCopied(bool on);

  Clock& clock_;
  bool copied_ = false;
  std::vector<std::unique_ptr<ClockWait>> waits_;
};

}  // namespace vl::app
