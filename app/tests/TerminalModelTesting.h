// A link to This Computer for terminal models, whose connect step the test controls: it
// counts the attempts, fails with `failure` while one is set and waits while `hold` is set.
// A model over it runs its command in a real local pseudo-terminal, under a temporary HOME
// with /bin/sh as the login shell.
#pragma once

#include <QString>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "HelperTesting.h"
#include "bridge/SSHConnection.h"
#include "link/HostLink.h"
#include "sessions/SessionTarget.h"
#include "store/HostStore.h"
#include "temp_dir.h"

namespace terminaltest {

struct FakeTerminalLink {
  FakeTerminalLink() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    link->setConnectStep([this](vl::app::HostLink&) -> QCoro::Task<vl::app::HostLink::Connection> {
      ++attempts;
      while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
      if (failure) std::rethrow_exception(failure);
      co_return vl::app::SSHConnection::makeLocal();
    });
  }

  static vl::app::Host thisComputer() {
    vl::app::Host h = helpertest::LocalLink::thisComputer();
    h.persistent = false;
    return h;
  }
  // A target running `command` once, or the login shell without one.
  static vl::app::SessionTarget target(std::optional<QString> command, QString title = QStringLiteral("t")) {
    vl::app::SessionTarget t;
    t.name = QStringLiteral("t");
    t.title = std::move(title);
    t.commandOverride = std::move(command);
    return t;
  }

  vltest::TempDir home{"vl-terminal-home"};
  vl::app::HostStore store{helpertest::LocalLink::inert()};
  std::shared_ptr<vl::app::HostLink> link = std::make_shared<vl::app::HostLink>(thisComputer(), store);
  std::exception_ptr failure;
  bool hold = false;
  int attempts = 0;
};

}  // namespace terminaltest
