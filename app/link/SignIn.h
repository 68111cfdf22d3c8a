// The user's answers to a link's connect that stopped: trust the presented key, let this
// device in with a one-time password sign-in, or move the server to Tailscale SSH.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "bridge/Records.h"

namespace vl::app {

class HostLink;

// Each answer changes the link's saved record (saved through the link's store), sets the
// link's state and then refreshes the link, which connects again through connection().
// None fails towards the caller. Keeps nothing of its own: a password lives only as long
// as its sign-in. Owned by the link (signInAnswers()).
class SignInAnswers {
 public:
  explicit SignInAnswers(HostLink& link) : link_(link) {}
  SignInAnswers(const SignInAnswers&) = delete;
  SignInAnswers& operator=(const SignInAnswers&) = delete;

  // Pins the key the server presented; an open connection stays as it is.
  void trustHostKey(const HostKeyInfo& presented);
  // One password sign-in, on a connection of its own, that adds this device's key line to
  // the server's authorized_keys; then the device key signs in. The password is wiped.
  QCoro::Task<void> signIn(QString password);
  // The server is reached through Tailscale SSH on port 22, not pinned yet.
  void switchToTailscaleSSH();

 private:
  HostLink& link_;
};

}  // namespace vl::app
