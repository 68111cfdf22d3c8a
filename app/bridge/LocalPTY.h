// An interactive terminal on This Computer: the user's login shell, or a given command
// through "/bin/sh -c", on a pseudo-terminal of its own. Holds its session weakly: a
// released session takes its terminal with it and gets no callbacks.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "bridge/PtyProcess.h"
#include "bridge/ShellSession.h"

namespace vl::app {

class LocalPTY : public LocalShellBackend, public PtyDelegate, public std::enable_shared_from_this<LocalPTY> {
 public:
  // Starts the shell; never throws: a failed start shows its text in the terminal. Sizes
  // beyond what a terminal holds are clamped to 0..65535. Call on the GUI thread, then make
  // the result the session's backend.
  static std::shared_ptr<LocalPTY> create(int64_t cols, int64_t rows, const std::optional<QString>& command,
                                          const ShellSession::Ptr& session);

  void send(const QByteArray& bytes) override;
  // Applied later on the GUI thread; of several quick calls the last wins.
  void resize(int64_t cols, int64_t rows) override;
  void terminate() override;

  void processTerminated(std::optional<int> exitStatus) override;
  void dataReceived(const QByteArray& bytes) override;
  winsize windowSize() override;

  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  LocalPTY(int64_t cols, int64_t rows, const ShellSession::Ptr& session);

  std::unique_ptr<PtyProcess> process_;
  std::weak_ptr<ShellSession> session_;
  winsize size_{};
};

}  // namespace vl::app
