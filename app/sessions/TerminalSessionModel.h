// One terminal page's live session: opens the target's shell on the server's connection (or
// a local pseudo-terminal on This Computer), feeds its output to the surface, and recovers
// from a lost connection with a bounded series of retries.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "link/HostLink.h"
#include "link/SessionRegistry.h"
#include "sessions/SessionTarget.h"
#include "sessions/TerminalSurface.h"
#include "store/Clock.h"

namespace vl::app {

class TerminalSessionModel : public QObject, public RegisteredTerminalSession {
  Q_OBJECT

 public:
  enum class Kind { ended, failed, idle, connecting, connected };
  struct State {
    Kind kind = Kind::idle;
    QString text;  // for ended and failed
    bool operator==(const State& o) const {
      return kind == o.kind && ((kind != Kind::ended && kind != Kind::failed) || text == o.text);
    }
  };

  // `clock` times the retries; nullptr: the system clock. The link must outlive the model.
  TerminalSessionModel(SessionTarget target, std::shared_ptr<HostLink> link, Clock* clock = nullptr,
                       QObject* parent = nullptr);
  ~TerminalSessionModel() override;

  // The registry's maker of terminal models (SessionModelFactory.terminalSession).
  static std::shared_ptr<RegisteredTerminalSession> forRegistry(const SessionTarget& target,
                                                                std::shared_ptr<HostLink> link) {
    return std::make_shared<TerminalSessionModel>(target, std::move(link));
  }

  const State& state() const { return state_; }
  TerminalSurface& surface() { return surface_; }
  const SessionTarget& target() const override { return target_; }
  ShellSession::Ptr shell() const override { return shell_; }
  void setShell(ShellSession::Ptr shell) override { shell_ = std::move(shell); }
  bool lostConnection() const { return lostConnection_; }
  int retries() const { return retries_; }
  void resetRetries() { retries_ = 0; }

  void start();
  // Keystrokes and pastes; dropped while no shell is open.
  void send(const QByteArray& bytes);
  // The view's new grid size: stored on the surface and passed on unchanged.
  void resize(int64_t columns, int64_t rows);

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
  TerminalSurface surface_;
  State state_;
  ShellSession::Ptr shell_;
  bool lostConnection_ = false;
  int64_t epoch_ = 0;
  int retries_ = 0;
  std::unique_ptr<ClockWait> retryWait_;
};

}  // namespace vl::app
