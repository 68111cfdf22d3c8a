// What every server sheet shares: the server's link, its title, the smallest size it is
// shown at, "Done", and the two rules of work that outlives the sheet.
//
// Hand-over: handOver() closes the sheet at once and runs the action 0.6 s later on the GUI
// thread, through the sheet's clock (the presenter's; the system clock unless set), so the
// terminal or chat it opens comes after the sheet has gone. The action must hold copies of
// what it needs: it runs after the sheet is gone.
//
// Operations: a button starts a coroutine on the GUI thread that nobody awaits (start()).
// It gets a QPointer to its sheet and its own reference to the link; after every co_await it
// touches the sheet only while alive() says so, and goes on with its link calls regardless,
// so closing a sheet never cancels work already sent to the server.
//
// A sheet derives from it by its full name (`public vl::app::ServerSheet`): Qt 6.4's QML type
// tools look a base class up by the name written there, and only then know a sheet's
// QML type inherits "Done" and the rest.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vl::app {

class Clock;
class HostLink;

class ServerSheet : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a server sheet is made by the program")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(int minimumWidth READ minimumWidth CONSTANT)
  Q_PROPERTY(int minimumHeight READ minimumHeight CONSTANT)

 public:
  // The wait between closing a sheet and running what it handed over.
  static constexpr std::chrono::milliseconds kHandOverDelay{600};

  ServerSheet(std::shared_ptr<HostLink> link, QString title, int minimumWidth, int minimumHeight,
              QObject* parent = nullptr);
  ~ServerSheet() override;

  const std::shared_ptr<HostLink>& link() const { return link_; }
  const QString& title() const { return title_; }
  int minimumWidth() const { return minimumWidth_; }
  int minimumHeight() const { return minimumHeight_; }

  // The clock hand-overs wait on; it must outlive every hand-over.
  Clock& clock() const { return *clock_; }
  void setClock(Clock& clock) { clock_ = &clock; }

  // "Done": the presenter closes the sheet.
  Q_INVOKABLE void done();
  // The view went away (closed by any means): from now on nothing changes the sheet's state.
  // A sheet that holds something of its own lets go of it here too.
  Q_INVOKABLE virtual void disappeared();

  // Closes the sheet and runs `action` kHandOverDelay later on this thread, whether or not
  // the sheet still exists then.
  void handOver(std::function<void()> action);

  // Whether an operation that holds `sheet` may still change its state: the sheet exists
  // and its view has not gone away.
  template <class Sheet>
  static bool alive(const QPointer<Sheet>& sheet) {
    return sheet && !sheet->gone();
  }
  bool gone() const { return gone_; }

  // Lets a started operation run on by itself; it must catch its own failures.
  static void start(QCoro::Task<void> operation);

 signals:
  void closed();

 private:
  std::shared_ptr<HostLink> link_;
  QString title_;
  int minimumWidth_;
  int minimumHeight_;
  Clock* clock_;
  bool gone_ = false;
};

}  // namespace vl::app
