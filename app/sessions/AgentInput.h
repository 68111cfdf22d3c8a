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

// The record as one compact line ended by a line feed. Text that is not UTF-8 is written
// with replacement characters. None when the record cannot be written.
std::optional<QByteArray> inputLine(const Json& record);

}  // namespace vl::app
