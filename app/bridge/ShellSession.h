// The app's handle of one interactive shell or command stream: a shell of the core, or a
// local backend on This Computer. Output and the one end arrive on the GUI thread; input
// and size changes go out in call order.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "bridge/SerialQueue.h"

namespace vl::app {

// A local process standing in for a core shell. It reports output through the session's
// deliverData and its end through backendEnded, both on the GUI thread.
class LocalShellBackend {
 public:
  virtual ~LocalShellBackend() = default;
  virtual void send(const QByteArray& bytes) = 0;
  virtual void resize(int64_t cols, int64_t rows) = 0;
  // Stops the process; its end is reported later through backendEnded.
  virtual void terminate() = 0;
};

class ShellSession : public std::enable_shared_from_this<ShellSession> {
 public:
  using Ptr = std::shared_ptr<ShellSession>;
  using DataHandler = std::function<void(const QByteArray& bytes)>;
  using ClosedHandler = std::function<void(int64_t code, const QString& message)>;

  static Ptr create(DataHandler onData, ClosedHandler onClosed);
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // Any thread; never blocks for a core shell. Dropped before the shell handle is known
  // and after the end.
  void write(const QByteArray& bytes);
  void resize(int64_t cols, int64_t rows);
  // Asks for the end, which is reported later through onClosed; does not wait for queued writes.
  void close();

  // Called by a local backend on the GUI thread when its process has ended: reports the
  // first end only, and drops the backend in every case.
  void backendEnded(int64_t code, const QString& message);
  // Set by the opener before the session is handed out.
  void setBackend(std::shared_ptr<LocalShellBackend> backend);
  std::shared_ptr<LocalShellBackend> backend() const;
  // Runs the output handler; local backends call it on the GUI thread.
  void deliverData(const QByteArray& bytes) const;

  int64_t id() const;
  bool ended() const;
  // Stores the core's shell handle once vl_shell_open has answered.
  void setId(int64_t id);
  // The open failed although the core may hold the session: it counts as ended, and the
  // core's later callbacks run no handler (their caller was given the error instead).
  void abandon();
  // The serial queue "vl.shell.write" that carries the writes and resizes of a core shell.
  const SerialQueue& writeQueue() const { return writeQueue_; }

  // The core's hold on a session: a heap reference handed to vl_shell_open as its ctx and
  // given back by the closed callback (or by the opener when the open failed).
  static void* retainForCore(const Ptr& session);
  static void releaseCoreReference(void* ctx);

  // The app's vl_data_cb and vl_closed_cb; they find the session through ctx. The data
  // callback posts each chunk to the GUI thread and, off that thread, waits while more than
  // kOutputBacklog bytes are posted and not yet handled: the core then stops reading the
  // shell, and the server holds the rest.
  static constexpr qsizetype kOutputBacklog = 256 * 1024;
  static void shellDataCallback(int64_t shell, const uint8_t* data, int32_t len, void* ctx);
  static void shellClosedCallback(int64_t shell, int32_t code, const char* message, void* ctx);
  // Quitting: from now on no core thread waits for room in any session's backlog.
  static void dropOutputForQuit();
  // Quitting: waits until the core has given back every hold, each after the shell's end
  // (its connection closed); false when some were still held after `limit`.
  static bool waitForCoreReleases(std::chrono::milliseconds limit);

 private:
  ShellSession(DataHandler onData, ClosedHandler onClosed);
  bool isAbandoned() const;
  void postOutput(const char* data, qsizetype len);

  std::shared_ptr<LocalShellBackend> backend_;
  mutable std::mutex lock_;
  int64_t id_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  SerialQueue writeQueue_;
  // Bytes of core output posted to the GUI thread and not yet handled there.
  std::mutex outLock_;
  std::condition_variable outRoom_;
  qsizetype posted_ = 0;
  const DataHandler onData_;
  const ClosedHandler onClosed_;
};

}  // namespace vl::app
