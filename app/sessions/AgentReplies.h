// The host agent's small answers to the agent session's commands, read by the link's
// runner with the strict reply reader: a required member is present, not null and of its
// type; a missing or null optional member holds no value; other members are ignored.
#pragma once

#include <QString>

#include <optional>

#include "sessions/AgentJson.h"
#include "store/Json.h"

namespace vl::app::agent_reply {

// "fs attach -name ": where the uploaded file was stored on the server.
struct Stored {
  QString path;
  static Stored fromJson(const Json& v);
};

// "agent apply -id ": the running agent's settings and the plan usage. A "usage" that is
// present but not an object fails the whole reply.
struct Applied {
  bool ok = false;
  std::optional<QString> model;
  std::optional<QString> effort;
  std::optional<RawJSON> usage;
  static Applied fromJson(const Json& v);
};

// "agent start -id ".
struct Started {
  bool ok = false;
  static Started fromJson(const Json& v);
};

// "agent send -id ".
struct Sent {
  bool ok = false;
  static Sent fromJson(const Json& v);
};

// "agent undo -id ".
struct Done {
  bool ok = false;
  static Done fromJson(const Json& v);
};

}  // namespace vl::app::agent_reply
