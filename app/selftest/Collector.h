// What a shell or stream sends while a self test polls it from its own thread: the shell's
// handlers append and finish on the GUI thread, the test reads; every access holds the lock.
// Shared by the handlers and the test (std::shared_ptr), it lives as long as either.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

namespace vl::app {

class Collector {
 public:
  // The shell's data handler.
  void append(const QByteArray& bytes);
  // The shell's closed handler: keeps the exit status; the message is dropped.
  void finish(int64_t code, const QString& message);
  // Everything so far as UTF-8, invalid sequences as the replacement character.
  QString text() const;
  // The shell's exit status, absent until it has ended.
  std::optional<int64_t> code() const;

 private:
  mutable std::mutex lock_;
  QByteArray data_;
  std::optional<int64_t> code_;
};

}  // namespace vl::app
