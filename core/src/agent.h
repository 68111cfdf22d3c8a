#pragma once
// An in-process ssh-agent for the device-key signer: libssh talks to it over a
// socketpair; the connecting thread answers (the signer must run there).
#include <mutex>
#include <string>

#include "vlcore/p256.h"

namespace vl {

class Agent {
 public:
  // Never throws: when its socketpair cannot be made, setupError() says why.
  explicit Agent(std::shared_ptr<P256Signer> signer);
  ~Agent();
  // The end to hand to ssh_set_agent_socket (libssh closes it); -1 after it was taken.
  int takeClientFd();
  int serverFd() const { return server_; }
  // Reads and answers one request; false when the peer closed the socket.
  bool serveOne();
  // The signer's error of the last failed sign request (empty when none).
  std::string error() const;
  const std::string& setupError() const { return setupError_; }

 private:
  std::shared_ptr<P256Signer> signer_;
  int server_ = -1, client_ = -1;
  mutable std::mutex mu_;
  std::string error_;
  std::string setupError_;
};

}  // namespace vl
