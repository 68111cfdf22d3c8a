// The reading side of the attach stream: chunks joined into lines, each line parsed once,
// the host agent's reset handled here, every other record handed to handleRecord.
//
// Counting: "agent attach -from n" skips the first n complete lines of the events file
// whatever they hold, so every complete line counts, also one that does not parse. Only the
// reset record and the attach command's own failure reply (an object with "ok" false and
// no "type") are not lines of the file.
#include <QByteArrayView>

#include <cstring>

#include "link/HostLink.h"
#include "sessions/AgentJson.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/AgentStreamReader.h"

namespace vl::app {

void AgentStreamReader::feed(const QByteArray& chunk) {
  const char* p = chunk.constData();
  const char* const end = p + chunk.size();
  // Only the new bytes are searched: the buffer never holds a line feed between calls.
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
  if (!lf) {
    buffer_.append(chunk);
    return;
  }
  if (!buffer_.isEmpty()) {
    buffer_.append(p, lf - p);
    const QByteArray line = std::exchange(buffer_, QByteArray());
    takeLine(line.constData(), line.size());
    p = lf + 1;
    lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
  }
  // Whole lines straight out of the chunk, without copying them.
  while (lf) {
    takeLine(p, lf - p);
    p = lf + 1;
    lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
  }
  if (p < end) buffer_.append(p, end - p);
}

void AgentStreamReader::takeLine(const char* data, qsizetype size) {
  Json record;
  try {
    record = parseOutsideJson(QByteArrayView(data, size));
  } catch (const DecodeError&) {
    ++received_;
    return;
  }
  if (!record.is_object()) {
    ++received_;
    return;
  }
  const auto type = record.find("type");
  if (type == record.end()) {
    const auto ok = record.find("ok");
    if (!(ok != record.end() && ok->is_boolean() && !ok->get<bool>())) ++received_;
    return;
  }
  if (type->is_string() && *type == "vlhost") {
    const auto subtype = record.find("subtype");
    if (subtype != record.end() && subtype->is_string() && *subtype == "reset") {
      if (const auto g = integerMember(record, "generation")) generation_ = *g;
      received_ = 0;
      model_.restartConversation();
      return;
    }
  }
  ++received_;
  model_.handleRecord(record);
}

void AgentSessionModel::consumeStream(const QByteArray& chunk) { reader_.feed(chunk); }

void AgentSessionModel::restartConversation() { items_.restart(); }

}  // namespace vl::app
