// Arbitrary JSON read through the app's one reader, and the readers that take questions,
// content blocks and plan-usage windows out of the coding agent's records.
//
// The agent's readers never fail: a member whose value is not of the kind asked for (text,
// number, Boolean, object, list of objects) counts as missing.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "sessions/ChatItem.h"
#include "store/Json.h"

namespace vl::app {

// Any one JSON value: null, a Boolean, a number (always a double, also for whole numbers),
// text, a list or an object of such values. Booleans stay Booleans.
struct AnyJSON {
  Json value;

  static AnyJSON fromJson(const Json& v);
};

// One JSON object, its members read as for AnyJSON. Anything else fails with the
// description "not an object".
struct RawJSON {
  Json object;  // always an object

  static RawJSON fromJson(const Json& v);
};

// One JSON text from outside (an agent's line): bytes that are not UTF-8 are replaced
// with U+FFFD first, then it is read by the app's one reader (depth limit, one name per
// member). Throws DecodeError when it is not one JSON value.
Json parseOutsideJson(QByteArrayView text);

// A member of `object` of the kind named, or null when it is missing, of another kind,
// or `object` is no object.
const Json* textMember(const Json& object, const char* key);
const Json* numberMember(const Json& object, const char* key);
const Json* boolMember(const Json& object, const char* key);
const Json* objectMember(const Json& object, const char* key);
// A whole-number member that fits 64 bits; nothing when it is missing, of another kind, a
// fraction-typed number or too large.
std::optional<int64_t> integerMember(const Json& object, const char* key);
// The text of a JSON string value (the caller has checked that it is one).
QString textValue(const Json& v);
// A text member, or nothing when it is missing or of another kind.
std::optional<QString> textOf(const Json& object, const char* key);
// An array whose every element is an object.
const Json* objectListMember(const Json& object, const char* key);

// The questions of an "AskUserQuestion" tool input, in order; unreadable ones are skipped.
QList<AskQuestion> parseQuestions(const Json& input);
std::optional<AskQuestion> parseQuestion(const Json& question);
// The content blocks of a stream record's "message"; empty when it has none (also when the
// content is plain text).
QList<Json> messageContent(const Json& record);
// One usage window: an object with a number "utilization" and an optional number
// "resetsAt" (Unix seconds). `value` may be null (absent).
std::optional<PlanUsage::Window> planWindow(const Json* value);

}  // namespace vl::app
