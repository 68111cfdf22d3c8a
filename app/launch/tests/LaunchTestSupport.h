// The launch sheet's fixtures: a real host store on a temporary folder over the in-memory
// keyring, with a manual clock so that no sync pass runs, and an owner check that asks a
// real password prompt ("secret" is the owner's password).
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "LockTestSupport.h"
#include "lock/PasswordPrompt.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "temp_dir.h"
#include "wait.h"

namespace launchtest {

struct StoreOnDisk {
  StoreOnDisk() {
    vl::app::setSecretStore(secrets);
    vl::app::HostStore::Options o;
    o.vaultDirectory = QString::fromStdString(dir.file("data/Velmora"));
    o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
    o.clock = &clock;
    o.settings = [path = QString::fromStdString(dir.file("settings.conf"))] {
      return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };
    store = std::make_unique<vl::app::HostStore>(std::move(o));
    QCoreApplication::processEvents();
    check.setPrompt(&prompt);
  }
  ~StoreOnDisk() {
    // A check still asking ends first: it uses the prompt and the check.
    if (prompt.active()) prompt.cancel();
    vltest::waitUntil([&] {
      QCoreApplication::processEvents();
      return check.finished == check.checks;
    });
    check.setPrompt(nullptr);
    store.reset();
    vl::app::setSecretStore(nullptr);
  }

  // Saves a plain server and gives it back.
  vl::app::Host addServer(std::optional<vl::app::LaunchOptions> launch = std::nullopt) {
    vl::app::Host h;
    h.name = QStringLiteral("box");
    h.hostname = QStringLiteral("box.example");
    h.user = QStringLiteral("me");
    h.launch = std::move(launch);
    store->saveHost(h);
    return h;
  }

  // Answers the prompt that is up: the owner's password, another one, or nothing (cancel).
  void answer(const std::optional<QString>& typed) {
    if (typed) prompt.submit(*typed);
    else prompt.cancel();
  }

  vltest::TempDir dir{"launch"};
  vl::app::ManualClock clock;
  std::shared_ptr<vl::app::MemorySecretStore> secrets = std::make_shared<vl::app::MemorySecretStore>();
  std::unique_ptr<vl::app::HostStore> store;
  vl::app::PasswordPrompt prompt;
  locktest::ScriptedCheck check;
};

}  // namespace launchtest
