// A command stream on This Computer: "/bin/sh -c command" with pipes, standing in for a
// core stream. Output goes to the session's handler on the GUI thread; its error output is
// discarded; the end comes once the command has ended and its output reached end of file.
#pragma once

#include <QString>

#include <memory>

#include "bridge/SerialQueue.h"
#include "bridge/ShellSession.h"

namespace vl::app {

class LocalStream : public LocalShellBackend {
 public:
  // Starts the command, or throws LaunchError. The reader holds `session` until the end.
  static std::shared_ptr<LocalStream> start(const QString& command, const ShellSession::Ptr& session);
  ~LocalStream() override;

  // Input goes out on a queue of its own, in order, so a child that does not read never
  // blocks the caller. Bytes the child no longer takes are dropped.
  void send(const QByteArray& bytes) override;
  // Streams have no terminal size.
  void resize(int64_t, int64_t) override {}
  // Closes the input and sends SIGTERM; a group still running 2 s later gets SIGKILL.
  void terminate() override;

  pid_t pid() const;

  struct Shared;

 private:
  explicit LocalStream(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  SerialQueue input_{"vl.local.write"};
};

}  // namespace vl::app
