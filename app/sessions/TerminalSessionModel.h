// One terminal page's live session: opens the target's shell on the server's connection (or
// a local pseudo-terminal on This Computer), feeds its output to the surface, and recovers
// from a lost connection with a bounded series of retries.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "link/HostLink.h"
#include "sessions/SessionRegistry.h"
#include "sessions/SessionTarget.h"
#include "sessions/TerminalSurface.h"
#include "store/Clock.h"

namespace vl::app {

class TerminalSessionModel : public QObject, public RegisteredTerminalSession, public TerminalSurfaceDelegate {
  Q_OBJECT
  // For the terminal screen: the state's name ("idle", "connecting", "connected", "ended",
  // "failed") and text.
  Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
  Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
  Q_PROPERTY(bool finishedCommand READ isFinishedCommand NOTIFY stateChanged)
  Q_PROPERTY(bool lostConnection READ lostConnection NOTIFY stateChanged)
  Q_PROPERTY(QString title READ title CONSTANT)
  // The view-backed surface, or null for another kind.
  Q_PROPERTY(QObject* surface READ surfaceObject CONSTANT)

 public:
  enum class Kind { ended, failed, idle, connecting, connected };
  struct State {
    Kind kind = Kind::idle;
    QString text;  // for ended and failed
    bool operator==(const State& o) const {
      return kind == o.kind && ((kind != Kind::ended && kind != Kind::failed) || text == o.text);
    }
  };

  // Feeds `surface`: the terminal view's in the app, a recording one in tests and benches.
  // `clock` times the retries; nullptr: the system clock. The link must outlive the model.
  TerminalSessionModel(SessionTarget target, std::shared_ptr<HostLink> link, std::unique_ptr<TerminalSurface> surface,
                       Clock* clock = nullptr, QObject* parent = nullptr);
  ~TerminalSessionModel() override;

  // Makes the surface of each new model.
  using SurfaceMaker = std::function<std::unique_ptr<TerminalSurface>()>;
  // The registry's maker of terminal models (SessionModelFactory.terminalSession), each
  // over a surface from `surfaces`.
  static SessionModelFactory::TerminalMaker forRegistry(SurfaceMaker surfaces) {
    return [surfaces = std::move(surfaces)](const SessionTarget& target, std::shared_ptr<HostLink> link) {
      return std::make_shared<TerminalSessionModel>(target, std::move(link), surfaces());
    };
  }

  const State& state() const { return state_; }
  TerminalSurface& surface() { return *surface_; }
  QObject* surfaceObject() const;
  QString stateName() const;
  QString stateText() const { return state_.text; }
  // Ended with a text other than "Reconnecting", on a target with a one-off command.
  bool isFinishedCommand() const;
  QString title() const { return target_.title; }
  const SessionTarget& target() const override { return target_; }
  ShellSession::Ptr shell() const override { return shell_; }
  // The registry forgets a shell it has closed: that shell's close report is then no lost
  // connection (which would drop the server's connection for every other session).
  void setShell(ShellSession::Ptr shell) override {
    if (!shell && shell_) ++epoch_;
    shell_ = std::move(shell);
  }
  bool lostConnection() const { return lostConnection_; }
  int retries() const { return retries_; }
  Q_INVOKABLE void resetRetries() { retries_ = 0; }

  Q_INVOKABLE void start();
  // Ends the session for good: the shell is closed (once), a connect under way is
  // abandoned and a shell that opens after this is closed at once; start() does nothing
  // from now on.
  void close();
  bool closed() const { return closed_; }
  // Keystrokes and pastes; dropped while no shell is open.
  void send(const QByteArray& bytes);
  // The view's new grid size, passed on unchanged; nothing without a shell.
  void resize(int64_t columns, int64_t rows);

  void gridSizeChanged(int64_t columns, int64_t rows) override { resize(columns, rows); }
  void bytesToSend(const QByteArray& bytes) override { send(bytes); }

 signals:
  void stateChanged();

 private:
  QCoro::Task<void> connect();
  // `noConnection`: the link gave no connection at all.
  void connectFailed(const std::exception_ptr& failure, bool noConnection);
  void connectionLost();
  void shellClosed(int64_t code);
  void scheduleRetry();
  void networkChanged();
  void setState(Kind kind, QString text = {});

  SessionTarget target_;
  std::shared_ptr<HostLink> link_;
  Clock& clock_;
  std::unique_ptr<TerminalSurface> surface_;
  State state_;
  ShellSession::Ptr shell_;
  bool lostConnection_ = false;
  bool closed_ = false;
  int64_t epoch_ = 0;
  int retries_ = 0;
  std::unique_ptr<ClockWait> retryWait_;
};

}  // namespace vl::app
