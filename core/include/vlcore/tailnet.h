#pragma once
// The built-in tailnet node: one process-wide slot, and the node behind an interface of our own
// so that the embedded node library can be plugged in later. Until then the stand-in node
// below serves: it keeps its state in a file in the state folder that tests (and developers)
// script by editing it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vlcore/ops.h"
#include "vlcore/records.h"

namespace vl {

struct TailnetNodeOptions {
  std::string stateDir;
  std::string hostname;
  std::string authKey;
  bool ephemeral = false;
  bool discardLogs = true;
};

class TailnetNode {
 public:
  virtual ~TailnetNode() = default;
  // Brings the node up without waiting for a login. Repeatable: answers the first outcome.
  // Empty text on success.
  virtual std::string start() = 0;
  // The node's status without peers (state, login address, own addresses), within the deadline.
  virtual std::string status(Deadline deadline, TailnetStatus& out) = 0;
  // Begins an interactive login; the login address shows up in the next status.
  virtual std::string startLogin() = 0;
  // TCP to host:port through the node; `fdOut` is a connected stream socket.
  virtual Error dial(const std::string& host, int64_t port, Deadline deadline, int& fdOut) = 0;
  // Ends the node and every stream dialled through it. Safe to call many times, from any thread.
  virtual void close() = 0;
};

using TailnetNodeMaker = std::function<std::shared_ptr<TailnetNode>(const TailnetNodeOptions&)>;
// Replaces how nodes are made (none: the stand-in). Affects the next start.
void setTailnetNodeMaker(TailnetNodeMaker maker);
std::shared_ptr<TailnetNode> makeStandInNode(const TailnetNodeOptions& options);

// The stand-in's file in the state folder. JSON object, every member optional:
//   "hostname", "ephemeral"  written by the node at start;
//   "loggedIn"    true once an auth key was given or a login was completed (script it);
//   "loginStarts" how many interactive logins were begun (written by the node);
//   "authURL"     the login address of the current login (written by the node);
//   "hosts"       {"tailnet name": loopback port, ...}: where dials go;
//   "ips"         the node's own addresses while running;
//   "startError"  a text: the start fails with it;
//   "statusError" a text: status queries fail with it;
//   "statusHangs" true: status queries wait until their deadline or the node's close.
inline constexpr const char* kStandInStateFile = "standin-node.json";

// As the status entry point, with the limit as a parameter.
TailnetStatusResult tailnetStatusWithin(std::chrono::milliseconds limit);

}  // namespace vl
