// A child process on a pseudo-terminal of its own (forkpty). Its output, its end and a
// failed launch are reported to a delegate on an event queue (a QObject's thread), in
// order. The component holds its delegate weakly; when it goes away, a child that still
// runs is hung up and, failing that, killed.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <sys/ioctl.h>
#include <sys/types.h>

#include <memory>
#include <optional>

#include "bridge/SerialQueue.h"

namespace vl::app {

class PtyProcess;

class PtyDelegate {
 public:
  virtual ~PtyDelegate() = default;
  // Once per child: its exit status, or nothing when a signal ended it.
  virtual void processTerminated(std::optional<int> exitStatus) = 0;
  // The child could not be started. By default the text "\r\nProcess launch failed: ",
  // the error and "\r\n" go through dataReceived; no end follows.
  virtual void processLaunchFailed(const QString& error);
  virtual void dataReceived(const QByteArray& bytes) = 0;
  virtual winsize windowSize() = 0;
};

class PtyProcess {
 public:
  // Output read ahead of the event queue: past this the child's writes wait. Reads that
  // pile up while the queue is busy are handed over as one block.
  static constexpr qsizetype kReadBacklog = 1024 * 1024;

  PtyProcess(std::weak_ptr<PtyDelegate> delegate, QObject* eventQueue);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Starts `executable` with `args` (argv0 is `argv0` when given, else the executable),
  // the environment as "NAME=value" texts and the working folder. Its first size comes
  // from the delegate's windowSize. A failure shows up through processLaunchFailed.
  void start(const QString& executable, const QStringList& args, const QStringList& environment,
             const std::optional<QString>& argv0, const QString& cwd);
  // Never blocks: the bytes go out in order, at once when nothing waits before them and the
  // terminal has room, else on a queue of its own, waiting there while the child does not
  // read; dropped once the terminal is gone.
  void write(const QByteArray& bytes);
  // TIOCSWINSZ on the terminal; false when there is none.
  bool setWindowSize(const winsize& size);
  // SIGTERM to a running child; nothing once it has ended.
  void terminate();
  // The child's process id, or -1 before a successful start.
  pid_t pid() const;

  struct Shared;

 private:
  std::weak_ptr<PtyDelegate> delegate_;
  QPointer<QObject> queue_;
  std::shared_ptr<Shared> shared_;
  SerialQueue input_{"vl.local.write"};
};

}  // namespace vl::app
