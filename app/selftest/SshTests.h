// The self tests against a real SSH server: "--selftest-ssh" (host-key probe and pin, the
// "none" sign-in, a command, a wrong pin, a port forward and a shell in a pseudo-terminal)
// and "--selftest-signer" (the device key's sign-in and one command). The pinned key lives
// only in the test's own settings: nothing is stored, and the probe-then-pin is the test's
// shortcut (the app itself asks the user to confirm a new key).
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace vl::app::SelfTest {

// The port of the test arguments (host, user, port): the third read as a decimal whole
// number with an optional "+" or "-"; 22 when it is missing, empty or not such a number.
int64_t portArgument(const QStringList& arguments);

// A pin no server presents: the Base64 of the SSH wire form of an Ed25519 key whose 32 key
// bytes are all zero.
QString wrongPin();

// The port on the server's own loopback address whose banner the SSH test reads through a
// forward, and the texts the tests send.
inline constexpr int kBannerPort = 2222;
inline constexpr const char* kExecCommand = "echo vl-$((40+2))";
inline constexpr const char* kShellCommand = "bash --noprofile --norc";
inline constexpr const char* kShellScript = "echo SH_$((40+2)); tput cols; exit\n";
inline constexpr const char* kSignerCommand = "hello";
inline constexpr const char* kSignerReply = "echo:hello";

QCoro::Task<bool> ssh(QStringList arguments);
QCoro::Task<bool> signer(QStringList arguments);

}  // namespace vl::app::SelfTest
