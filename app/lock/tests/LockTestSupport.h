// An owner check for the lock's tests that asks the registered prompt as the real one does:
// "secret" is the owner's password; `available` false stands for a computer that cannot
// check its owner (no prompt then).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "store/OwnerCheck.h"

namespace locktest {

class ScriptedCheck : public vl::app::OwnerCheck {
 public:
  bool isAvailable = true;
  int checks = 0;
  int finished = 0;  // checks that have answered
  QStringList reasons;

  QCoro::Task<bool> available() override { co_return isAvailable; }

  QCoro::Task<Outcome> check(QString reason) override {
    ++checks;
    reasons << reason;
    Outcome outcome = Outcome::unavailable;
    if (isAvailable) {
      outcome = Outcome::cancelled;
      if (vl::app::OwnerPrompt* asker = prompt()) {
        const std::optional<QByteArray> password = co_await asker->askPassword(reason);
        if (password) outcome = *password == "secret" ? Outcome::granted : Outcome::refused;
      }
    }
    ++finished;
    co_return outcome;
  }
};

}  // namespace locktest
