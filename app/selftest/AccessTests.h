// The self tests of the ways into a server: "--selftest-portswitch" (a record set up for
// Tailscale SSH whose keyless sign-in the server refuses must end in the sign-in-refused
// state with its ways out, and leave the record as it was) and "--selftest-approve" (a new
// device key onto a server and off it again, through the host agent's "keys add" and
// "keys remove" and through the setup line of a pasted key). Both use a store that keeps
// everything in memory and records that are never saved.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

#include "selftest/SelfTest.h"
#include "store/AccessRequest.h"
#include "store/Host.h"

namespace vl::app {
class HostLink;
class HostLinkState;
class HostStore;
struct SignInHelp;
}  // namespace vl::app

namespace vl::app::SelfTest {

// The port of host, user, port: the third argument as a decimal whole number with an
// optional "+" or "-"; nothing with fewer than three arguments or any other third one
// (also a number too long for 64 bits).
std::optional<int64_t> requiredPort(const QStringList& arguments);

// A plain rendering of a link state: its case name, with its payload in parentheses.
QString stateText(const HostLinkState& state);

// What a refused sign-in offers, and whether the link left the record alone.
struct Refusal {
  bool hostUnchanged = false;  // port, sign-in and pinned key as the test made them
  bool keyReady = false;       // the help has this device's key line
  bool approvalRequested = false;  // the store holds a request for the server and that line
  bool port22Offered = false;      // the server's port 22 answers
};
// The findings of the link's refused sign-in for the record `made` as the test made it.
Refusal refusalOf(const Host& made, const HostLink& link, const SignInHelp& help);
// "offers choices, host unchanged: …, key ready: …, approval requested: …, port 22 offered: …".
QString refusalLine(const Refusal& refusal);
// The verdict: the port 22 finding only informs.
bool passes(const Refusal& refusal);

// A waiting device's request for the newcomer: id "req-selftest", device "selftest-approve".
AccessRequest newcomerRequest(const QString& host, const QString& user, int64_t port, const QString& keyLine,
                              const QDateTime& now);
// The two checks of a request: its key line is well formed, and the same line behind a
// forced command is not.
QList<Check> requestChecks(const AccessRequest& request);

QCoro::Task<bool> portSwitch(QStringList arguments);
QCoro::Task<bool> approve(QStringList arguments);

}  // namespace vl::app::SelfTest
