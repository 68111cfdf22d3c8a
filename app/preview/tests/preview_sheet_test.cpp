// The preview sheet over the fake core: the setting behind the port text, Open's checks and
// order (the held forward closes before the next is asked for), and that no forward is left
// open that the sheet does not hold, whatever answers late.
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "HealthSheetWorld.h"
#include "TestSupport.h"
#include "bridge/VLError.h"
#include "preview/PreviewSheet.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// What the core was asked for, and which handles were closed by the time it was asked.
struct Request {
  std::string host;
  int32_t port;
  std::vector<int64_t> closedBefore;
};

class PreviewSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::script().forwardOpen = [this](int64_t, const std::string& host, int32_t port) -> fakecore::Reply {
      std::shared_ptr<fakecore::Gate> gate;
      std::string reply = R"({"ok":false,"code":"forward_failed","error":"no answer scripted"})";
      {
        std::lock_guard lock(mu);
        requests.push_back({host, port, fakecore::closedForwards()});
        if (!answers.empty()) {
          reply = answers.front().first;
          gate = answers.front().second;
          answers.erase(answers.begin());
        }
      }
      if (gate) gate->wait();
      return reply;
    };
  }
  void TearDown() override {
    for (auto& g : gates) g->open();
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }

  // The next forward answer: a handle and its local port, held back while `late`.
  std::shared_ptr<fakecore::Gate> answer(int64_t handle, int64_t localPort, bool late = false) {
    auto gate = late ? std::make_shared<fakecore::Gate>() : nullptr;
    if (gate) gates.push_back(gate);
    std::lock_guard lock(mu);
    answers.emplace_back(nlohmann::json{{"ok", true}, {"forward", handle}, {"localPort", localPort}}.dump(), gate);
    return gate;
  }
  void refuse(const std::string& message) {
    std::lock_guard lock(mu);
    answers.emplace_back(nlohmann::json{{"ok", false}, {"code", "forward_failed"}, {"error", message}}.dump(), nullptr);
  }
  std::vector<Request> asked() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::unique_ptr<PreviewSheet> makeSheet() { return std::make_unique<PreviewSheet>(world.link, *world.settings); }

  healthsheettest::World world;
  std::mutex mu;
  std::vector<std::pair<std::string, std::shared_ptr<fakecore::Gate>>> answers;
  std::vector<Request> requests;
  std::vector<std::shared_ptr<fakecore::Gate>> gates;
};

TEST_F(PreviewSheetTest, ThePortTextIsTheStoredSettingAndABadOneOnlySaysSo) {
  auto sheet = makeSheet();
  EXPECT_EQ(sheet->portText(), QStringLiteral("3000"));
  sheet->setPortText(QStringLiteral("8080"));
  EXPECT_EQ(world.settings->previewLastPort(), QStringLiteral("8080"));
  // the next sheet shows the last port typed, opened or not
  EXPECT_EQ(makeSheet()->portText(), QStringLiteral("8080"));

  const QString longText(5000, u'9');
  for (const QString& bad : {QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral(" 80"), QStringLiteral("web"),
                             longText}) {
    SCOPED_TRACE(bad.left(20).toStdString());
    // what another process left in the file reads as text too
    world.settings->setValue(QStringLiteral("preview.lastPort"), bad);
    auto fresh = makeSheet();
    EXPECT_EQ(fresh->portText(), bad);
    fresh->open();
    EXPECT_EQ(fresh->problem(), QStringLiteral("Enter a port between 1 and 65535."));
    EXPECT_FALSE(fresh->hasForward());
  }
  coreQueue()->waitForDone();
  EXPECT_TRUE(asked().empty());
}

TEST_F(PreviewSheetTest, OpenClosesTheHeldForwardBeforeAskingAndABadPortLeavesItShown) {
  auto sheet = makeSheet();
  answer(11, 3000);
  sheet->open();
  EXPECT_FALSE(sheet->problem());
  ASSERT_TRUE(spinUntil([&] { return sheet->hasForward(); }));
  EXPECT_EQ(sheet->forward(), (PreviewSheet::Held{11, 3000}));
  EXPECT_EQ(sheet->address(), QStringLiteral("http://127.0.0.1:3000/"));

  sheet->reload();
  sheet->reload();
  EXPECT_EQ(sheet->reloadToken(), 2);

  sheet->setPortText(QStringLiteral("65536"));
  sheet->open();
  EXPECT_EQ(sheet->problem(), QStringLiteral("Enter a port between 1 and 65535."));
  EXPECT_EQ(sheet->forward(), (PreviewSheet::Held{11, 3000}));
  EXPECT_TRUE(fakecore::closedForwards().empty());

  sheet->setPortText(QStringLiteral("+5173"));
  answer(12, 41234);
  sheet->open();
  EXPECT_FALSE(sheet->problem());
  EXPECT_FALSE(sheet->hasForward());  // "Nothing open" until the new one answers
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{11}));
  ASSERT_TRUE(spinUntil([&] { return sheet->hasForward(); }));
  EXPECT_EQ(sheet->address(), QStringLiteral("http://127.0.0.1:41234/"));

  const auto r = asked();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].host, "127.0.0.1");
  EXPECT_EQ(r[0].port, 3000);
  EXPECT_EQ(r[1].host, "127.0.0.1");
  EXPECT_EQ(r[1].port, 5173);
  EXPECT_EQ(r[1].closedBefore, (std::vector<int64_t>{11}));

  // the sheet's own forward is not the link's
  EXPECT_TRUE(world.link->forwards().isEmpty());
  sheet->disappeared();
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{11, 12}));
  EXPECT_FALSE(sheet->hasForward());
  sheet.reset();
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{11, 12}));
}

TEST_F(PreviewSheetTest, AForwardThatAnswersLateIsClosedAtOnce) {
  struct Case {
    const char* name;
    bool secondOpen;  // else the sheet goes away while the first runs
    bool destroy;     // the presenter lets go of the sheet instead of its view going
  };
  for (const Case& c : {Case{"a second Open answered first", true, false},
                        Case{"the view went away", false, false},
                        Case{"the sheet was released", false, true}}) {
    SCOPED_TRACE(c.name);
    fakecore::reset();
    healthtest::scriptConnect();
    SetUp();
    world.link->dropConnection();
    auto sheet = makeSheet();
    auto first = answer(21, 3000, true);
    sheet->open();
    ASSERT_TRUE(spinUntil([&] { return first->arrivals() > 0; }));
    if (c.secondOpen) {
      answer(22, 3001);
      sheet->open();
      ASSERT_TRUE(spinUntil([&] { return sheet->hasForward(); }));
      EXPECT_EQ(sheet->forward(), (PreviewSheet::Held{22, 3001}));
    } else if (c.destroy) {
      sheet.reset();
    } else {
      sheet->disappeared();
    }
    first->open();
    ASSERT_TRUE(spinUntil([&] { return !fakecore::closedForwards().empty(); }));
    EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{21}));
    if (sheet) {
      EXPECT_FALSE(sheet->problem());
      if (c.secondOpen) {
        EXPECT_EQ(sheet->forward(), (PreviewSheet::Held{22, 3001}));
      }
      sheet.reset();
    }
    EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>(c.secondOpen ? std::vector<int64_t>{21, 22}
                                                                              : std::vector<int64_t>{21})));
  }
}

TEST_F(PreviewSheetTest, AFailureShowsItsDescriptionWithNothingOpen) {
  struct Case {
    const char* name;
    bool connectFails;
    const char* message;
  };
  for (const Case& c : {Case{"refused forward", false, "invalid port"},
                        Case{"no connection", true, "Could not reach the server."}}) {
    SCOPED_TRACE(c.name);
    auto sheet = makeSheet();
    answer(31, 3000);
    sheet->open();
    ASSERT_TRUE(spinUntil([&] { return sheet->hasForward(); }));
    if (c.connectFails) {
      world.link->dropConnection();
      world.link->setConnectStep([msg = QString::fromUtf8(c.message)](HostLink& l) -> QCoro::Task<HostLink::Connection> {
        l.setState(HostLink::State::failed(msg));
        throw VLError::failed(QStringLiteral("connect_failed"), msg);
        co_return HostLink::Connection();
      });
    } else {
      refuse(c.message);
    }
    sheet->open();
    ASSERT_TRUE(spinUntil([&] { return sheet->problem().has_value(); }));
    EXPECT_EQ(sheet->problem(), QString::fromUtf8(c.message));
    EXPECT_FALSE(sheet->hasForward());
    EXPECT_EQ(sheet->address(), QString());
    sheet.reset();
    healthtest::connectOverFakeCore(*world.link);
  }
}

TEST(PreviewSheetLocal, ThisComputerUsesTheEnteredPortAndClosesNothing) {
  fakecore::reset();
  vltest::TempDir dir("vl-preview-local");
  UserSettings settings(QString::fromStdString(dir.file("settings.ini")));
  auto store = healthtest::selftestStore();
  Host h;
  h.local = true;
  HostLink::Options lo;
  lo.settings = &settings;
  healthtest::RecordingNotifier notifier;
  lo.notifier = &notifier;
  auto link = std::make_shared<HostLink>(h, *store, lo);
  {
    PreviewSheet sheet(link, settings);
    sheet.setPortText(QStringLiteral("8000"));
    sheet.open();
    ASSERT_TRUE(spinUntil([&] { return sheet.hasForward(); }));
    EXPECT_EQ(sheet.forward(), (PreviewSheet::Held{-1, 8000}));
    EXPECT_EQ(sheet.address(), QStringLiteral("http://127.0.0.1:8000/"));
    sheet.open();
    ASSERT_TRUE(spinUntil([&] { return sheet.hasForward(); }));
    sheet.disappeared();
  }
  EXPECT_EQ(fakecore::calls("vl_forward_open"), 0);
  EXPECT_TRUE(fakecore::closedForwards().empty());
}

}  // namespace
