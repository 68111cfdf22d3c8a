// The records an agent session writes to its coding agent through "agent send", and their
// line form: compact JSON, one record per line, each ended by a line feed.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "store/Json.h"

namespace vl::app {

// {"type":"user","message":{"role":"user","content":text}}
Json userMessage(const QString& text);
// {"type":"control_request","request_id":<new upper-case UUID>,"request":request}
Json controlRequest(const Json& request);
// {"type":"control_response","response":{"subtype":"success","request_id":id,"response":decision}}
Json controlResponse(const QString& requestID, const Json& decision);

// The decisions of a control response.
Json allowDecision(const Json& input);
Json denyDecision();
Json keepPlanningDecision();

// The "subtype" text of a control request record's "request"; none when it has none.
std::optional<QString> requestSubtype(const Json& record);

// The host agent keeps no line of its event log longer than this; a longer one is replaced
// by a short record, so the echo of a message that long never reaches any chat.
inline constexpr qsizetype kMaxEventLine = 262144;

// The bytes of `value` as the host agent writes it: compact, with the escapes of its own
// writer (", \, control characters, <, > and &, U+2028 and U+2029).
qsizetype echoedBytes(const Json& value);
// Whether the host agent's echo of this input record fits in one line of its event log.
bool echoFits(const Json& record);

// The record as one compact line ended by a line feed. Text that is not UTF-8 is written
// with replacement characters. None when the record cannot be written.
std::optional<QByteArray> inputLine(const Json& record);

}  // namespace vl::app
