// The reading side of an agent session's attach stream: chunks joined into lines, each line
// parsed once and counted, the host agent's reset taken here, every other record handed to
// the session's interpreter.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace vl::app {

class AgentSessionModel;

// Owned by the session model (streamReader()). Its position, the lines taken of the events
// file's current generation, is where the next "agent attach" starts.
class AgentStreamReader {
 public:
  explicit AgentStreamReader(AgentSessionModel& model) : model_(model) {}
  AgentStreamReader(const AgentStreamReader&) = delete;
  AgentStreamReader& operator=(const AgentStreamReader&) = delete;

  int64_t received() const { return received_; }
  int64_t generation() const { return generation_; }
  qsizetype bufferedBytes() const { return buffer_.size(); }

  // The stream's chunks, in order of arrival.
  void feed(const QByteArray& chunk);
  // The stream is gone: its unfinished line never completes.
  void dropPartialLine() { buffer_.clear(); }

 private:
  void takeLine(const char* data, qsizetype size);

  AgentSessionModel& model_;
  QByteArray buffer_;
  int64_t received_ = 0;
  int64_t generation_ = 0;
};

}  // namespace vl::app
