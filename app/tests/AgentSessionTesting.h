// A fixture of one agent session on the fake core's link, with a temporary settings file
// for the command cache; tests feed it agent records through its stream reader.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <memory>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

namespace agenttest {

inline const QUuid kHost = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));

class SessionFixture : public ::testing::Test {
 public:
  void SetUp() override {
    fakecore::reset();
    store = helpertest::inertStore();
    link = std::shared_ptr<vl::app::HostLink>(helpertest::coreLink(*store).release());
    settings = std::make_unique<vl::app::UserSettings>(QString::fromStdString(dir / "settings.ini"));
    vl::app::SessionTarget t;
    t.hostID = kHost;
    t.name = QStringLiteral("app");
    t.path = QStringLiteral("/srv/app");
    model = std::make_unique<vl::app::AgentSessionModel>(t, link, &clock);
    model->setSettings(settings.get());
  }
  void TearDown() override {
    model.reset();
    link.reset();
    store.reset();
  }
  // One record as one line of the attach stream.
  void record(const vl::app::Json& r) { model->consumeStream(QByteArray::fromStdString(r.dump() + "\n")); }

  vltest::TempDir dir{"vl-session"};
  vl::app::ManualClock clock;
  std::unique_ptr<vl::app::HostStore> store;
  std::shared_ptr<vl::app::HostLink> link;
  std::unique_ptr<vl::app::UserSettings> settings;
  std::unique_ptr<vl::app::AgentSessionModel> model;
};

}  // namespace agenttest
