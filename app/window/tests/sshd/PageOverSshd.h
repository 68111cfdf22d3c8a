// The host page over the sshd fixture's real link (which the fixture owns), with the app's
// settings in a folder of the test's own; and the fake agent's record of a conversation in
// the remote user's HOME.
#pragma once

#include <QObject>
#include <QString>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "HelperSshdSupport.h"
#include "TestSupport.h"
#include "process.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

namespace windowtest {

class PageOverSshd : public helpertest::HelperOverSshd {
 protected:
  // `settingsPrefix` names the settings' temporary folder.
  explicit PageOverSshd(const std::string& settingsPrefix) : settingsDir(settingsPrefix) {}

  // Makes `page` over the fixture's link; `refreshes` counts the rises of the link's
  // `scanning` from here on.
  void openPage() {
    shared = std::shared_ptr<vl::app::HostLink>(link.get(), [](vl::app::HostLink*) {});
    QObject::connect(link.get(), &vl::app::HostLink::scanningChanged, [this] {
      if (link->scanning()) ++refreshes;
    });
    page = std::make_unique<vl::app::HostDetailView>(
        shared, vl::app::HostDetailView::Selection{},
        vl::app::HostDetailView::Environment{*store, settings, phase, vl::app::systemClock(), vl::app::ownerCheck()});
  }
  // Drops the page and waits for a refresh it left running.
  void closePage() {
    page.reset();
    if (link) bridgetest::spinUntil([this] { return !link->scanning(); });
    shared.reset();
  }

  // The conversation `chatId` of the fake agent in `folder` of `home`, opened with "Fix the build".
  static void writeAgentChat(const std::string& home, const std::string& folder, const std::string& chatId) {
    std::string key;
    for (char c : folder) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    std::filesystem::create_directories(home + "/.claude/projects/" + key);
    vltest::writeFile(home + "/.claude/projects/" + key + "/" + chatId + ".jsonl",
                      R"({"type":"user","cwd":")" + folder +
                          R"(","message":{"role":"user","content":"Fix the build"},"timestamp":"2025-12-15T10:00:00Z"})" "\n");
  }

  vltest::TempDir settingsDir;
  vl::app::UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  vl::app::ScenePhase phase;
  std::shared_ptr<vl::app::HostLink> shared;
  std::unique_ptr<vl::app::HostDetailView> page;
  int refreshes = 0;
};

}  // namespace windowtest
