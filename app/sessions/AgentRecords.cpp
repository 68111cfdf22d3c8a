// The record interpreter: each record of the attach stream becomes changes of the session's
// items, status and the agent's settings in force. User messages, answers and setting
// changes come from the host agent's "input" echoes, never from what this app sent, so
// every attached device shows the same conversation.
//
// A member of another JSON kind than the step reads counts as absent; texts compare exactly.
#include <QByteArrayView>

#include <limits>
#include <string_view>

#include "link/HostLink.h"
#include "sessions/AgentJson.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/AgentTasks.h"
#include "sessions/TextCut.h"
#include "sessions/ToolText.h"

namespace vl::app {

namespace {

// These texts become QStrings through fromLatin1, so they must stay plain ASCII; other characters
// would come out garbled.
const char* kStopped = "The agent stopped. Send a message to start it again.";
const char* kRefused = "Could not change that: ";
const char* kStoppedTurn = "You stopped this reply.";
const char* kNotSignedIn =
    "Claude Code is not signed in on this server. Sign in from Set up Claude, then send your message again.";
// The login shell's status for a program it cannot find.
constexpr int64_t kNotFoundStatus = 127;
// A tool result keeps this many characters, then "\n…".
constexpr qsizetype kResultCharacters = 4000;
// Longer image texts are not decoded at all.
constexpr size_t kMaxImageText = 2999999;

bool isText(const Json& object, const char* key, std::string_view value) {
  const Json* v = textMember(object, key);
  return v && v->get_ref<const std::string&>() == value;
}

// Unlike objectListMember, this takes a list with elements of any kind, so the caller has to check
// each one. The command names of an "init" record are plain texts and need that.
const Json* listMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The agent says "default" for what the app calls "manual".
std::optional<QString> appMode(std::optional<QString> mode) {
  // A missing mode compares unequal and passes through as missing.
  if (mode == QStringLiteral("default")) return QStringLiteral("manual");
  return mode;
}

// Shared and never destroyed before the program ends, so callers can bind a reference to it when a
// record has no input object.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// The texts "text" of a content list's objects, whatever their type.
QString joinedTexts(const Json& list, QStringView separator) {
  QString out;
  bool first = true;
  for (const Json& block : list) {
    const Json* t = textMember(block, "text");
    if (!t) continue;
    if (!first) out += separator;
    out += textValue(*t);
    first = false;
  }
  return out;
}

// The first image block decides: if it has no data, is too long or does not decode, the answer is
// nothing, even when a later block holds a good image.
std::optional<QByteArray> firstImage(const Json& list) {
  for (const Json& block : list) {
    if (!isText(block, "type", "image")) continue;
    const Json* source = objectMember(block, "source");
    const Json* data = source ? textMember(*source, "data") : nullptr;
    if (!data) return std::nullopt;
    // Base64 is ASCII: a text over the limit in bytes either is over it in characters or
    // holds a character that does not decode.
    const std::string& s = data->get_ref<const std::string&>();
    if (s.size() > kMaxImageText) return std::nullopt;
    // The raw data is not copied for decoding, and a single bad character fails the whole text
    // instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(s.data(), qsizetype(s.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return QByteArray(*decoded);  // a deep copy: the raw data belongs to the record
  }
  return std::nullopt;
}

}  // namespace

// Picks the handler by the record's "type"; a record without one, or with a type not listed here,
// changes nothing. The handlers share the turn flags ownTurn_, stopAsked_ and signInTold_, so
// records must come in stream order.
void AgentSessionModel::handleRecord(const Json& record) {
  const Json* type = textMember(record, "type");
  if (!type) return;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "vlhost") {
    hostRecord(record);
  } else if (t == "system") {
    systemRecord(record);
  } else if (t == "rate_limit_event") {
    if (const Json* info = objectMember(record, "rate_limit_info")) setUsage(planUsage(*info));
  } else if (t == "assistant") {
    assistantRecord(record);
  } else if (t == "user") {
    toolResults(record);
  } else if (t == "control_request") {
    permissionRequest(record);
  } else if (t == "control_response") {
    settingAnswer(record);
  } else if (t == "result") {
    turnEnded(record);
  }
}

void AgentSessionModel::hostRecord(const Json& record) {
  const Json* subtype = textMember(record, "subtype");
  if (!subtype) return;
  const std::string& s = subtype->get_ref<const std::string&>();
  if (s == "checkpoint") {
    // Held until the next user message echo, which ties it to that message. A later checkpoint
    // replaces it, and one without a commit clears it.
    nextCheckpoint_ = textOf(record, "commit");
  } else if (s == "input") {
    inputEcho(record);
  } else if (s == "started") {
    running_ = true;
    items_.dropTrailingNotice();
    setStatus(Status::idle());
  } else if (s == "exited") {
    // No "result" record is relied on after an exit, so the turn flags are cleared here as well;
    // otherwise a stop asked for earlier could show up in a later turn.
    running_ = false;
    ownTurn_ = false;
    stopAsked_ = false;
    setStatus(Status::offline());
    appendItem(ChatItem::Notice{QString::fromLatin1(kStopped)});
    // An agent program that could not start took none of this session's messages; the
    // server may no longer have it, so its info is read again.
    if (integerMember(record, "code") == kNotFoundStatus || textMember(record, "error")) {
      const QStringList lost = input_.dropAwaited();
      for (const QString& typed : lost) emit notTaken(typed);
      link_->rereadInfo();
    }
  }
}

// Handles the three kinds of line that were sent to the agent: a user message opens a turn, a
// control response settles a request, and a control request changes a setting or asks for a stop.
void AgentSessionModel::inputEcho(const Json& record) {
  const Json* line = objectMember(record, "line");
  if (!line) return;
  const Json* type = textMember(*line, "type");
  if (!type) return;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "user") {
    const Json* message = objectMember(*line, "message");
    const Json* content = message ? textMember(*message, "content") : nullptr;
    // Only a message whose content is plain text counts. Others leave before the checkpoint is
    // used, so it waits for the next one.
    if (!content) return;
    // Must come before the append below, because nextID() is the id the message is about to get:
    // at 41, the checkpoint is stored under 41 and the message becomes item 41. The exchange
    // empties the slot, so one checkpoint is tied to one message.
    if (nextCheckpoint_) {
      Checkpoints tied = checkpoints_;
      tied.insert(items_.nextID(), *std::exchange(nextCheckpoint_, std::nullopt));
      setCheckpoints(std::move(tied));
    }
    const QString said = textValue(*content);
    // This session's own message: the turn it starts is live.
    ownTurn_ = input_.takeEcho(said);
    signInTold_ = false;
    stopAsked_ = false;
    appendItem(ChatItem::User{said});
    // A task list that is fully done belongs to earlier work and is cleared; one with open tasks
    // stays across messages.
    if (!tasks().isEmpty() && allTasksDone(tasks())) setTasks({});
    // Looked at before the status changes: a message sent while the agent is already working keeps
    // the start time of the running turn.
    if (status_.kind() != Status::Kind::working) setWorkingSince(recordTime(record, clock_));
    setStatus(Status::working());
  } else if (t == "control_response") {
    const Json* response = objectMember(*line, "response");
    if (!response) return;
    const Json* requestID = textMember(*response, "request_id");
    const Json* inner = objectMember(*response, "response");
    if (!requestID || !inner) return;
    // Anything but an exact "allow", a missing behavior included, counts as a denial.
    const bool allowed = isText(*inner, "behavior", "allow");
    // Stays empty unless every answer is text. With {"a": "yes", "b": 2} the whole set is dropped,
    // not just "b".
    std::optional<QMap<QString, QString>> answers;
    const Json* updated = objectMember(*inner, "updatedInput");
    if (const Json* given = updated ? objectMember(*updated, "answers") : nullptr) {
      QMap<QString, QString> map;
      bool allTexts = true;
      for (auto it = given->begin(); it != given->end() && allTexts; ++it) {
        if (!it->is_string()) {
          allTexts = false;
          break;
        }
        map.insert(QString::fromStdString(it.key()), textValue(*it));
      }
      if (allTexts) answers = std::move(map);
    }
    resolveRequest(textValue(*requestID), allowed, answers);
    // The agent goes on after an answer of either kind, which ends the waiting status that
    // permissionRequest set.
    setStatus(Status::working());
  } else if (t == "control_request") {
    const Json* request = objectMember(*line, "request");
    const Json* subtype = request ? textMember(*request, "subtype") : nullptr;
    if (!subtype) return;
    const std::string& s = subtype->get_ref<const std::string&>();
    if (s == "set_permission_mode") {
      setLiveMode(appMode(textOf(*request, "mode")));
    } else if (s == "set_model") {
      // A request that names no model means the default one, whereas a missing effort level below
      // leaves the setting alone.
      setModelChoice(textOf(*request, "model").value_or(QStringLiteral("default")));
    } else if (s == "apply_flag_settings") {
      const Json* settings = objectMember(*request, "settings");
      if (auto effort = settings ? textOf(*settings, "effortLevel") : std::nullopt) setEffortValue(effort);
    } else if (s == "interrupt") {
      // With no turn running there is nothing to stop, so the flag stays down. When it is set,
      // turnEnded adds the notice that the reply was stopped.
      const Status::Kind now = status_.kind();
      if (now == Status::Kind::working || now == Status::Kind::waiting) stopAsked_ = true;
    }
  }
}

// Both kinds of record are brought to the same pairs of name and description before merging. An
// "init" record lists bare names, so its descriptions are empty.
void AgentSessionModel::systemRecord(const Json& record) {
  const Json* subtype = textMember(record, "subtype");
  if (!subtype) return;
  QList<std::pair<QString, QString>> pairs;
  if (*subtype == "commands_changed") {
    if (const Json* list = listMember(record, "commands"))
      for (const Json& c : *list)
        if (auto name = textOf(c, "name")) pairs.append({*name, textOf(c, "description").value_or(QString())});
    mergeCommands(pairs);
  } else if (*subtype == "init") {
    if (const Json* list = listMember(record, "slash_commands"))
      for (const Json& c : *list)
        if (c.is_string()) pairs.append({textValue(c), QString()});
    mergeCommands(pairs);
    if (auto model = textOf(record, "model")) setModelID(model);
    if (auto mode = textOf(record, "permissionMode")) setLiveMode(appMode(mode));
  }
}

void AgentSessionModel::assistantRecord(const Json& record) {
  // The agent answers a turn it may not take for want of a sign-in with a text that points
  // to its own terminal command; the chat says where to sign in instead.
  if (isText(record, "error", "authentication_failed")) {
    // Only a turn started by this session says something about the sign-in now; records of other
    // turns may be old or belong to another device.
    if (ownTurn_) link_->noteAgentSignedIn(QString::fromLatin1(HostLink::kChatAgent), false);
    // One notice per user message, however many such records follow: the flag is lowered by the
    // next message or by the failed result that turnEnded passes over.
    if (!signInTold_) appendItem(ChatItem::Notice{QString::fromLatin1(kNotSignedIn)});
    signInTold_ = true;
    return;
  }
  // A reply without an error text shows that the agent accepted the sign-in.
  if (ownTurn_ && !textMember(record, "error")) link_->noteAgentSignedIn(QString::fromLatin1(HostLink::kChatAgent), true);
  if (const Json* message = objectMember(record, "message")) {
    // Other names in this member, such as placeholders, do not replace the model id.
    if (const Json* model = textMember(*message, "model"))
      if (model->get_ref<const std::string&>().starts_with("claude")) setModelID(textValue(*model));
    if (const Json* usage = objectMember(*message, "usage")) {
      // Adds up input, both cache counts and output: 10, 2000, 300 and 50 give 2360. The sum
      // replaces the earlier figure rather than adding to it, and a record without counts leaves
      // that figure as it was.
      int64_t sum = 0;
      for (const char* key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "output_tokens"}) {
        const std::optional<int64_t> count = integerMember(*usage, key);
        if (!count) continue;
        // a sum past 64 bits stays at the largest count rather than wrapping round
        const int64_t n = *count;
        if (__builtin_add_overflow(sum, n, &sum))
          sum = n > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      }
      if (sum > 0) setContextTokens(sum);
    }
  }
  const QList<Json> blocks = messageContent(record);
  for (const Json& block : blocks) {
    const Json* type = textMember(block, "type");
    if (!type) continue;
    if (*type == "text" || *type == "thinking") {
      const bool thinking = *type == "thinking";
      // Text that is only white space adds no item, so blank blocks leave no empty bubbles.
      const QString said = textOf(block, thinking ? "thinking" : "text").value_or(QString()).trimmed();
      if (said.isEmpty()) continue;
      if (thinking) {
        appendItem(ChatItem::Thinking{said});
      } else {
        appendItem(ChatItem::Assistant{said});
      }
    } else if (*type == "tool_use") {
      const QString name = textOf(block, "name").value_or(QStringLiteral("Tool"));
      const Json* given = objectMember(block, "input");
      const Json& input = given ? *given : emptyObject();
      const std::optional<QString> id = textOf(block, "id");
      // Called for every tool step, with or without an id; renumberTask later gets the same id
      // together with the result.
      trackTaskTool(name, input, id, recordTime(record, clock_));
      // stored before the append, so a cut the append makes moves it with the others
      if (id) items_.placeTool(*id, items_.items().size());
      // The result stays open here; toolResults fills it in when a block with the same id arrives.
      ChatItem::Tool tool;
      tool.name = name;
      tool.summary = toolSummary(name, input);
      tool.diff = toolDetail(name, input);
      appendItem(std::move(tool));
    }
  }
}

// Joins each result to the step that asked for it, through the position assistantRecord stored
// under the tool-use id. The item is changed in place, so it keeps its place in the conversation.
void AgentSessionModel::toolResults(const Json& record) {
  const QList<Json> blocks = messageContent(record);
  for (const Json& block : blocks) {
    if (!isText(block, "type", "tool_result")) continue;
    const Json* useID = textMember(block, "tool_use_id");
    if (!useID) continue;
    const QString id = textValue(*useID);
    // Done before the lookup, so the task list is updated even when the step itself is no longer
    // in the items.
    renumberTask(id, block);
    const auto at = items_.toolPositions().constFind(id);
    if (at == items_.toolPositions().cend()) continue;
    const qsizetype position = at.value();
    // The id may be unknown, the position may have no item, or the item may be no tool step; in
    // each case this result is skipped and the loop goes on with the next block.
    ChatItem* const found = items_.at(position);
    if (!found) continue;
    ChatItem& item = *found;
    auto* tool = std::get_if<ChatItem::Tool>(&item.kind);
    if (!tool) continue;
    // A new value built from the step's name, summary and diff. Its result starts as empty text
    // rather than nothing, so a step that returned no content still counts as finished, and the
    // cut below can read it.
    ChatItem::Tool done{tool->name, tool->summary, QString(), false, tool->diff, std::nullopt};
    const auto content = block.find("content");
    if (content != block.end() && content->is_string()) {
      done.result = textValue(*content);
    } else if (content != block.end() && content->is_array()) {
      done.result = joinedTexts(*content, u"\n");
      done.image = firstImage(*content);
    }
    // A negative answer means the text is within the limit and stays whole. The position comes
    // from characterCut, not from the limit itself, since characters and QString units can differ
    // in number.
    const qsizetype cut = characterCut(*done.result, kResultCharacters);
    if (cut >= 0) done.result = done.result->left(cut) + QStringLiteral("\n\u2026");
    const Json* failed = boolMember(block, "is_error");
    done.failed = failed && failed->get<bool>();
    item.kind = std::move(done);
    // Needed because writing through at() tells the views nothing.
    items_.changed(position);
  }
}

// Adds the item that asks the user and remembers its input and position under the request id. The
// answer comes back as a control response echo, which resolveRequest matches by that id.
void AgentSessionModel::permissionRequest(const Json& record) {
  const Json* request = objectMember(record, "request");
  const Json* requestID = textMember(record, "request_id");
  if (!request || !requestID || !isText(*request, "subtype", "can_use_tool")) return;
  const QString id = textValue(*requestID);
  const std::optional<QString> toolName = textOf(*request, "tool_name");
  // The name shown falls back from the display name to the tool name, then to "Tool".
  const QString label = textOf(*request, "display_name").value_or(toolName.value_or(QStringLiteral("Tool")));
  const Json* given = objectMember(*request, "input");
  const Json& input = given ? *given : emptyObject();
  items_.keepRequestInput(id, input);
  // The length before the append is the position the item will get: with 12 items, the request is
  // at 12. Stored first, it is moved along if the append cuts the list.
  items_.placeRequest(id, items_.items().size());
  // Two tools get items of their own, with answers or a plan to decide on; every other tool
  // becomes a plain permission. All three start undecided.
  if (toolName == QStringLiteral("AskUserQuestion")) {
    appendItem(ChatItem::Question{id, parseQuestions(input), std::nullopt});
  } else if (toolName == QStringLiteral("ExitPlanMode")) {
    appendItem(ChatItem::Plan{id, textOf(input, "plan").value_or(QString()), ChatItem::Decision::pending});
  } else {
    appendItem(ChatItem::Permission{id, label, toolSummary(toolName.value_or(label), input),
                                    ChatItem::Decision::pending});
  }
  setStatus(Status::waiting());
}

// The agent's reply to a setting change. A refusal becomes a notice and changes no setting; a
// success may report the model or mode now in force, and members it lacks change nothing.
void AgentSessionModel::settingAnswer(const Json& record) {
  const Json* response = objectMember(record, "response");
  if (!response) return;
  if (isText(*response, "subtype", "error")) {
    appendItem(ChatItem::Notice{QString::fromLatin1(kRefused) +
                                textOf(*response, "error").value_or(QStringLiteral("unknown error"))});
    return;
  }
  const Json* inner = objectMember(*response, "response");
  if (!inner) return;
  if (auto model = textOf(*inner, "model")) setModelID(model);
  if (auto mode = textOf(*inner, "mode")) setLiveMode(appMode(mode));
}

void AgentSessionModel::turnEnded(const Json& record) {
  setStatus(Status::idle());
  ownTurn_ = false;
  // The exchange also lowers the flag, so the notice appears once. It comes before the early
  // returns below because a stopped turn need not be reported as an error.
  if (std::exchange(stopAsked_, false)) appendItem(ChatItem::Notice{QString::fromLatin1(kStoppedTurn)});
  const Json* failed = boolMember(record, "is_error");
  if (!failed || !failed->get<bool>()) return;
  // the sign-in refusal has been told already, in the app's words
  if (std::exchange(signInTold_, false)) return;
  // A failed turn without a result text ends silently.
  if (auto said = textOf(record, "result"); said && !said->isEmpty()) appendItem(ChatItem::Notice{*said});
}

// Writes the answer into the item that permissionRequest added. The position stays stored
// afterwards, so a second answer for the same id overwrites the first.
void AgentSessionModel::resolveRequest(const QString& requestID, bool allowed,
                                       const std::optional<QMap<QString, QString>>& answers) {
  const auto at = items_.requestPositions().constFind(requestID);
  if (at == items_.requestPositions().cend()) return;
  const qsizetype position = at.value();
  ChatItem* const found = items_.at(position);
  if (!found) return;
  ChatItem& item = *found;
  const ChatItem::Decision decision = allowed ? ChatItem::Decision::allowed : ChatItem::Decision::denied;
  if (auto* plan = std::get_if<ChatItem::Plan>(&item.kind)) {
    plan->decision = decision;
  } else if (auto* question = std::get_if<ChatItem::Question>(&item.kind)) {
    // Even without answers an empty map is set: the question starts with none at all, so this
    // marks it as settled. Its `allowed` value is not recorded.
    question->answers = answers.value_or(QMap<QString, QString>());
  } else if (auto* permission = std::get_if<ChatItem::Permission>(&item.kind)) {
    permission->decision = decision;
  } else {
    // An item of another kind was not changed, so the views are not told.
    return;
  }
  items_.changed(position);
}

}  // namespace vl::app
