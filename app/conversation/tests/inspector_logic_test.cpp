// The details panel's logic over the real session model on the fake core's link: the
// labels, texts and usage blocks as tables, the picker items and their rows, the current
// mode from its three sources, the owner check before "Don't ask" (the lock's scripted
// check behind its real prompt), late answers, the requests the picks record, and reset
// times through ICU.
#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AgentSessionTesting.h"
#include "FakeCore.h"
#include "HelperTesting.h"
#include "LockTestSupport.h"
#include "TestSupport.h"
#include "conversation/ChatInspector.h"
#include "link/HelperRunner.h"
#include "lock/PasswordPrompt.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

using Status = AgentSessionStatus;

TEST(InspectorTexts, StatusLabelsAndContextSizes) {
  // A failed state gives the same label with and without a reason, so the reason never shows in
  // the label.
  const std::pair<Status, const char*> labels[] = {
      {Status::offline(), "Not running"}, {Status::starting(), "Connecting"}, {Status::idle(), "Ready"},
      {Status::working(), "Working"},     {Status::waiting(), "Needs your OK"}, {Status::failed("x"), "Problem"},
      {Status::failed(QString()), "Problem"}, {Status::reconnecting(), "Reconnecting"},
  };
  for (const auto& [status, label] : labels) EXPECT_EQ(ChatInspector::statusLabel(status), QString::fromLatin1(label));

  // Thousands are cut, not rounded: 1999 gives 1k, and 12345 gives 12k. Below 1000 the number is
  // shown as it is, negative ones included. The largest 64-bit value, 9223372036854775807, loses
  // its last three digits the same way.
  const std::pair<qint64, const char*> sizes[] = {
      {0, "0 tokens"},     {999, "999 tokens"},   {1000, "1k tokens"},
      {1999, "1k tokens"}, {12345, "12k tokens"}, {std::numeric_limits<qint64>::max(), "9223372036854775k tokens"},
      {-5, "-5 tokens"},
  };
  for (const auto& [tokens, text] : sizes) EXPECT_EQ(ChatInspector::contextText(tokens), QString::fromLatin1(text));
}

TEST(InspectorTexts, UsageBlocksRoundClampAndWarn) {
  struct Case {
    double used;
    std::optional<QString> percent;  // none: the window counts as absent
    // Decided by the fraction, not by the rounded text: 0.895 and 0.9 both show "90%", but only
    // 0.9 warns.
    bool warns;
    // Held between 0 and 1, while the percent is not: 1.2 shows "120%" with a progress of 1.0, and
    // -0.25 shows "-25%" with 0.0.
    double progress;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero, so 0.125 gives 12.5 and then "13%"; -0.001 rounds to zero and
  // must not show as "-0%". The largest double times 100 would be infinite, so its expected text
  // is its own digits with "00" added. NaN and both infinities make the window count as absent.
  const Case cases[] = {
      {0.125, QStringLiteral("13%"), false, 0.125},
      {0.895, QStringLiteral("90%"), false, 0.895},
      {0.9, QStringLiteral("90%"), true, 0.9},
      {1.2, QStringLiteral("120%"), true, 1.0},
      {-0.25, QStringLiteral("-25%"), false, 0.0},
      {-0.001, QStringLiteral("0%"), false, 0.0},
      // × 100 is past 64 bits: still its digits
      {1e17, QStringLiteral("10000000000000000000%"), true, 1.0},
      {1e30, QStringLiteral("100000000000000001988462483865600%"), true, 1.0},
      {std::numeric_limits<double>::max(), QString::number(std::numeric_limits<double>::max(), 'f', 0) + QStringLiteral("00%"),
       true, 1.0},
      {std::nan(""), std::nullopt, false, 0},
      {inf, std::nullopt, false, 0},
      {-inf, std::nullopt, false, 0},
  };
  // A fixed moment is passed in as now, so no result depends on when the test runs.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    PlanUsage usage;
    usage.week = PlanUsage::Window{c.used, std::nullopt};
    const QList<ChatInspector::UsageBlock> blocks = ChatInspector::usageBlocks(usage, now);
    // An absent window leaves the list empty, so the case has to end here, before blocks[0] is
    // read.
    if (!c.percent) {
      EXPECT_TRUE(blocks.isEmpty());
      continue;
    }
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].title, QStringLiteral("This week"));
    EXPECT_EQ(blocks[0].percent, *c.percent);
    EXPECT_EQ(blocks[0].warns, c.warns);
    EXPECT_DOUBLE_EQ(blocks[0].progress, c.progress);
    EXPECT_FALSE(blocks[0].resets);
  }

  // both windows, five hours first; neither: no blocks
  PlanUsage both;
  both.week = PlanUsage::Window{0.5, now.addSecs(3 * 3600)};
  both.fiveHour = PlanUsage::Window{0.1, std::nullopt};
  const QList<ChatInspector::UsageBlock> blocks = ChatInspector::usageBlocks(both, now);
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[0].title, QStringLiteral("Next 5 hours"));
  EXPECT_EQ(blocks[1].title, QStringLiteral("This week"));
  ASSERT_TRUE(blocks[1].resets);
  // Only the start is checked, because the wording of the time depends on the locale, which this
  // test does not set.
  EXPECT_TRUE(blocks[1].resets->startsWith(QStringLiteral("Resets ")));
  EXPECT_TRUE(ChatInspector::usageBlocks(PlanUsage{}, now).isEmpty());
}

TEST(InspectorTexts, ResetTimesInTheLargestWholeUnitWithNamedForms) {
  // The expected texts are English, so the locale is fixed both in the environment and as Qt's
  // default before the first time is formatted.
  qputenv("LANG", "en_US.UTF-8");
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // The largest unit that fits at least once is used, and the rest is cut: 3 hours 59 minutes is
  // still "in 3 hours". A count of one day or week takes its named form, so 25 hours is "tomorrow"
  // and 8 days is "next week"; zero is "now". Negative seconds lie in the past.
  const std::pair<qint64, const char*> cases[] = {
      {3 * 3600, "in 3 hours"},
      {3 * 3600 + 59 * 60, "in 3 hours"},
      {25 * 3600, "tomorrow"},
      {3 * 86400, "in 3 days"},
      {8 * 86400, "next week"},
      {45 * 60, "in 45 minutes"},
      {30, "in 30 seconds"},
      {0, "now"},
      {-2 * 3600, "2 hours ago"},
      {-86400, "yesterday"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(ChatInspector::relativeTime(now.addSecs(seconds), now), QString::fromLatin1(text)) << seconds;
  // Puts Qt's default locale back to C, so that the tests that run later do not depend on this
  // one.
  QLocale::setDefault(QLocale::c());
}

TEST(InspectorTexts, PickerItems) {
  using Item = ChatInspector::Item;
  const QStringList models = {QStringLiteral("default"), QStringLiteral("fable"), QStringLiteral("opus"),
                              QStringLiteral("sonnet"), QStringLiteral("haiku")};
  struct ModelCase {
    QString choice;
    int rows;
    int selected;
  };
  // The five known models are always there, in this order. Any other choice gets a sixth row with
  // its own text as both id and name, and that row is the selected one. Ids are compared with
  // case, so "Opus" is not "opus", and even an empty choice gets its row.
  const ModelCase modelCases[] = {
      {QStringLiteral("default"), 5, 0},
      {QStringLiteral("opus"), 5, 2},
      {QStringLiteral("Opus"), 6, 5},
      {QStringLiteral("My Model 2"), 6, 5},
      {QString(), 6, 5},
  };
  for (const ModelCase& c : modelCases) {
    SCOPED_TRACE(c.choice.toStdString());
    const QList<Item> items = ChatInspector::modelItems(c.choice);
    ASSERT_EQ(items.size(), c.rows);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].id, models[i]);
    EXPECT_EQ(items[0].name, QStringLiteral("Default"));
    if (c.rows == 6) {
      EXPECT_EQ(items[5], (Item{c.choice, c.choice}));
    }
    EXPECT_EQ(ChatInspector::rowOf(items, c.choice), c.selected);
  }

  struct EffortCase {
    std::optional<QString> effort;
    int rows;
    int selected;
  };
  // No effort adds a "Model default" row in front of the five levels, which moves each level down
  // by one. A known effort has no such row, so "high" is at 2. An unknown one, unlike an unknown
  // model, gets no row of its own, and nothing is selected (-1).
  const EffortCase effortCases[] = {
      {std::nullopt, 6, 0},
      {QStringLiteral("high"), 5, 2},
      {QStringLiteral("xhigh"), 5, 3},
      {QStringLiteral("ultra"), 5, -1},  // what a newer agent may report
      {QStringLiteral("High"), 5, -1},
  };
  for (const EffortCase& c : effortCases) {
    SCOPED_TRACE(c.effort.value_or(QStringLiteral("(none)")).toStdString());
    const QList<Item> items = ChatInspector::effortItems(c.effort);
    ASSERT_EQ(items.size(), c.rows);
    if (!c.effort) {
      EXPECT_EQ(items[0], (Item{QString(), QStringLiteral("Model default")}));
    }
    EXPECT_EQ(items.back(), (Item{QStringLiteral("max"), QStringLiteral("Max")}));
    // An absent effort is looked up as an empty id, which is the id of the "Model default" row, so
    // it is found at 0.
    EXPECT_EQ(ChatInspector::rowOf(items, c.effort.value_or(QString())), c.selected);
  }
  // The position is the row number that chooseModeRow takes and modeIndex gives back: 3 is "Don't
  // ask" in the tests below.
  EXPECT_EQ(ChatInspector::modeNames(), (QStringList{QStringLiteral("Ask every time"), QStringLiteral("Plan first"),
                                                     QStringLiteral("Allow file edits"), QStringLiteral("Don't ask")}));
}

// A session model of the fake core's link with an inspector over it; the owner check is the
// lock's scripted one, asking a real prompt that the test answers.
class Inspector : public agenttest::SessionFixture {
 public:
  // The base sets up the model and the link, so it goes first. The owner check is set on the
  // class, not on one inspector, so it also applies to an inspector that a test makes for itself.
  void SetUp() override {
    SessionFixture::SetUp();
    check.setPrompt(&prompt);
    ChatInspector::useOwnerCheck(&check);
    inspector.setSessionModel(model.get());
  }
  void TearDown() override {
    // The class would otherwise keep a pointer to a check that is destroyed with this fixture.
    ChatInspector::useOwnerCheck(nullptr);
    check.setPrompt(nullptr);
    SessionFixture::TearDown();
  }
  // The check has shown the prompt, or answered without it.
  bool asked() {
    // The two counts are also equal when no check was started, 0 and 0, so this returns at once
    // for a pick that needs none. Whether a prompt came up has to be read from prompt.active()
    // afterwards.
    return spinUntil([&] { return prompt.active() || check.finished == check.checks; }, 10000);
  }

  // Members are destroyed in reverse order, so the inspector goes first, then the prompt, and the
  // check last.
  locktest::ScriptedCheck check;
  PasswordPrompt prompt;
  ChatInspector inspector;
};

TEST_F(Inspector, CurrentModeFromLiveModeFolderServerOrManual) {
  LaunchOptions server;
  server.permission = QStringLiteral("acceptEdits");
  LaunchOptions folder;
  folder.permission = QStringLiteral("plan");
  LaunchOptions elsewhere;
  elsewhere.permission = QStringLiteral("bypassPermissions");
  struct Case {
    const char* name;
    std::optional<LaunchOptions> launch;
    std::optional<QMap<QString, LaunchOptions>> projects;
    std::optional<QString> live;
    const char* mode;
    int row;
  };
  const QMap<QString, LaunchOptions> here{{QStringLiteral("/srv/app"), folder}};
  const QMap<QString, LaunchOptions> other{{QStringLiteral("/srv/other"), elsewhere}};
  // The live mode wins over the folder's saved permission, that over the server's, and "manual" is
  // left when none is there. An entry for another folder must not count, which is why it holds a
  // mode that no other source gives in those cases. An unknown live mode is passed on as it is,
  // without a row.
  const Case cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, std::nullopt, "manual", 0},
      {"another folder's entry", std::nullopt, other, std::nullopt, "manual", 0},
      {"the server's", server, other, std::nullopt, "acceptEdits", 2},
      {"the folder's", server, here, std::nullopt, "plan", 1},
      {"live mode first", server, here, QStringLiteral("bypassPermissions"), "bypassPermissions", 3},
      {"an unknown live mode", server, here, QStringLiteral("yolo"), "yolo", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // setHost takes a whole host, so each edit starts from the current one and changes one
      // field. The second edit reads the host again and so keeps the launch options set here.
      Host edited = link->host();
      edited.launch = c.launch;
      link->setHost(std::move(edited));
    }
    {
      Host edited = link->host();
      edited.projectLaunch = c.projects;
      link->setHost(std::move(edited));
    }
    // Also clears the live mode of the case before when this case has none.
    model->setLiveMode(c.live);
    EXPECT_EQ(inspector.currentMode(), QString::fromLatin1(c.mode));
    EXPECT_EQ(inspector.modeIndex(), c.row);
    // Null for a mode that is not in the app's own list, such as "yolo"; the detail is then
    // expected to be empty.
    const PermissionMode* row = permissionMode(QString::fromLatin1(c.mode));
    EXPECT_EQ(inspector.modeDetail(), row ? row->detail : QString());
    EXPECT_EQ(inspector.modeWarns(), std::string(c.mode) == "bypassPermissions");
  }
}

TEST_F(Inspector, DontAskOnlyAfterTheOwnerIsConfirmed) {
  struct Case {
    const char* name;
    std::optional<QString> from;  // the live mode before
    bool available;
    std::optional<QString> typed;  // none: the prompt is cancelled
    bool prompts;
    const char* after;
    const char* problem;  // under the picker; nullptr: none
  };
  // The scripted check accepts "secret" and compares case, so "Secret" is wrong. Only a confirmed
  // owner changes the mode; in the other cases it stays what it was, "manual" where nothing is
  // set. A wrong password and a check that cannot run each leave their own text under the picker,
  // while cancelling leaves none.
  const Case cases[] = {
      {"right password", std::nullopt, true, QStringLiteral("secret"), true, "bypassPermissions", nullptr},
      {"wrong password", std::nullopt, true, QStringLiteral("Secret"), true, "manual", "\u201CDon't ask\u201D needs your login password, and the password typed was not right."},
      {"cancelled", QStringLiteral("plan"), true, std::nullopt, true, "plan", nullptr},
      {"cannot check the owner", std::nullopt, false, std::nullopt, false, "manual", "\u201CDon't ask\u201D needs your login password, and the app cannot check one for this account."},
      {"already there", QStringLiteral("bypassPermissions"), true, std::nullopt, false, "bypassPermissions", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->setLiveMode(c.from);
    check.isAvailable = c.available;
    check.reasons.clear();
    // asked() and the wait further down compare these two counts, so both start each case at zero.
    check.checks = check.finished = 0;
    inspector.chooseModeRow(3);
    ASSERT_TRUE(asked());
    // No prompt comes up when the check cannot run or when the session is already in the mode.
    EXPECT_EQ(prompt.active(), c.prompts);
    if (prompt.active()) {
      EXPECT_EQ(prompt.reason(), QStringLiteral("Let Claude act without asking"));
      if (c.typed) prompt.submit(*c.typed);
      else prompt.cancel();
    }
    ASSERT_TRUE(spinUntil([&] { return check.finished == check.checks; }));
    // The counts only say that the check has answered. These rounds let the inspector act on the
    // answer before the mode is read.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(inspector.currentMode(), QString::fromLatin1(c.after));
    // A check that cannot run is still asked and notes its reason. Only picking the mode the
    // session is already in skips it.
    const bool checked = std::string(c.name) != "already there";
    EXPECT_EQ(check.reasons, checked ? QStringList{QStringLiteral("Let Claude act without asking")} : QStringList{});
    EXPECT_EQ(inspector.modeProblem(), c.problem ? QString::fromUtf8(c.problem) : QString());
  }

  // every other mode switches without a check
  check.reasons.clear();
  // Each pick takes effect at once, with no events run in between, so the last one, row 2, decides
  // the mode.
  for (int row : {0, 1, 2}) inspector.chooseModeRow(row);
  EXPECT_EQ(inspector.currentMode(), QStringLiteral("acceptEdits"));
  EXPECT_TRUE(check.reasons.isEmpty());
  EXPECT_EQ(inspector.modeProblem(), QString());
}

TEST_F(Inspector, AnAnswerAfterTheModelIsGoneIsDropped) {
  inspector.chooseMode(QStringLiteral("bypassPermissions"));
  ASSERT_TRUE(spinUntil([&] { return prompt.active(); }));
  // The model goes while the prompt is still open. The inspector must forget it by itself, as
  // nobody calls setSessionModel again.
  model.reset();
  EXPECT_EQ(inspector.sessionModel(), nullptr);
  // Without a model the inspector shows the same label as for an offline session.
  EXPECT_EQ(inspector.currentStatusLabel(), QStringLiteral("Not running"));
  prompt.submit(QStringLiteral("secret"));
  // The check still runs to its end; what has to be dropped is the switch that would follow from
  // it.
  ASSERT_TRUE(spinUntil([&] { return check.finished == 1; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // the inspector itself may go too while the answer travels
  model = std::make_unique<AgentSessionModel>(SessionTarget{}, link, &clock);
  // An inspector of its own, because the one in the fixture has to last until TearDown and this
  // one is destroyed while its prompt is open.
  auto later = std::make_unique<ChatInspector>();
  later->setSessionModel(model.get());
  later->chooseMode(QStringLiteral("bypassPermissions"));
  ASSERT_TRUE(spinUntil([&] { return prompt.active(); }));
  later.reset();
  prompt.submit(QStringLiteral("secret"));
  // the model outlives its panel: the confirmed owner still switches it
  EXPECT_TRUE(spinUntil([&] { return model->liveMode() == QStringLiteral("bypassPermissions"); }));
}

TEST_F(Inspector, ShownValuesFollowTheModel) {
  QSignalSpy changed(&inspector, &ChatInspector::changed);
  // Nothing has named the model in use yet; that comes with the agent's first init record.
  EXPECT_EQ(inspector.nowUsing(), QStringLiteral("Shown after the next reply"));
  EXPECT_EQ(inspector.projectTitle(), QStringLiteral("app")) << "the folder's name, not the chat's title";
  EXPECT_TRUE(inspector.hasFolder());
  EXPECT_EQ(inspector.folderPath(), QStringLiteral("/srv/app"));
  EXPECT_FALSE(inspector.hasContext());
  EXPECT_FALSE(inspector.hasUsage());
  // No effort is known, so "Model default" is in the list and selected.
  EXPECT_EQ(inspector.effortIndex(), 0);

  // The name shown is made from the model's id: "claude-sonnet-4-5" becomes "Sonnet 4.5", and a
  // trailing "[1m]", as in the second record, becomes "(1M)".
  record({{"type", "system"}, {"subtype", "init"}, {"model", "claude-sonnet-4-5"}});
  EXPECT_EQ(inspector.nowUsing(), QStringLiteral("Sonnet 4.5"));
  // Only growth is compared with this, not an exact count, since one record may signal more than
  // one change.
  const qsizetype afterFirst = changed.size();
  EXPECT_GT(afterFirst, 0);
  record({{"type", "system"}, {"subtype", "init"}, {"model", "claude-opus-4-1[1m]"}});
  EXPECT_EQ(inspector.nowUsing(), QStringLiteral("Opus 4.1 (1M)"));
  EXPECT_GT(changed.size(), afterFirst);

  model->setContextTokens(1999);
  EXPECT_EQ(inspector.currentContextText(), QStringLiteral("1k tokens"));
  // Usage that is there but holds neither window differs from no usage at all: hasUsage is true,
  // yet there are no blocks.
  PlanUsage empty;
  model->setUsage(empty);
  EXPECT_TRUE(inspector.hasUsage());
  EXPECT_TRUE(inspector.usageBlocks().isEmpty());
  model->setStatus(Status::waiting());
  EXPECT_EQ(inspector.currentStatusLabel(), QStringLiteral("Needs your OK"));

  // choosing "Model default" does nothing; a model picked by row is the model's choice
  inspector.chooseEffort(0);
  // Row 0 has an empty id, so there is no level to set and the effort stays absent.
  EXPECT_FALSE(model->effort());
  inspector.chooseModel(3);
  EXPECT_EQ(model->modelChoice(), QStringLiteral("sonnet"));
  // Row 3 of the fixed list is "sonnet", and as a known model it adds no sixth row.
  EXPECT_EQ(inspector.modelIndex(), 3);
}

// The picks as the agent receives them, through the host agent's input command.
class InspectorRequests : public Inspector {
 public:
  // Scripts the connection and answers each command with ok, then marks the helper ready and the
  // session running, so that a pick goes out as an "agent send" command that requests() can read
  // back.
  void SetUp() override {
    Inspector::SetUp();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
      return fakecore::Reply(helpertest::kFakeConnected);
    };
    fakecore::script().exec = [](const fakecore::ExecCall&) {
      return fakecore::Reply(helpertest::execReply(R"({"ok":true})" "\n"));
    };
    link->helperInstall().setReady(true);
    model->setRunning(true);
  }
  // The model goes first so that it asks for nothing more. The wait, five seconds at most, then
  // lets the replies still under way finish before the base takes down the rest.
  void TearDown() override {
    model.reset();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    Inspector::TearDown();
  }
  // The control requests the agent was sent, in order.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    for (const auto& c : fakecore::execCalls()) {
      if (c.command.find("agent send") == std::string::npos) continue;
      // One command's input may hold several records, one to a line. Only the inner "request" of a
      // control request is kept, so ids and other fields around it do not matter to the tests.
      size_t start = 0;
      while (start < c.stdinData.size()) {
        const size_t nl = c.stdinData.find('\n', start);
        const nlohmann::json line = nlohmann::json::parse(c.stdinData.substr(start, nl - start));
        if (line.value("type", "") == "control_request") out.push_back(line["request"]);
        // The last record may come without a newline. nl is then npos, the substr above has taken
        // the rest, and moving start to the end of the data stops the loop.
        start = nl == std::string::npos ? c.stdinData.size() : nl + 1;
      }
    }
    return out;
  }
};

// Each request is waited for before the next pick, so its place in requests() is the order of the
// picks.
TEST_F(InspectorRequests, PicksReachTheAgent) {
  inspector.chooseEffort(3);  // "High", after "Model default"
  ASSERT_TRUE(spinUntil([] { return requests().size() == 1; }));
  EXPECT_EQ(requests()[0], (nlohmann::json{{"subtype", "apply_flag_settings"}, {"settings", {{"effortLevel", "high"}}}}));
  // "Model default" is gone now, so "High" is the third row
  EXPECT_EQ(inspector.effortIndex(), 2);
  EXPECT_EQ(inspector.effortNames().first(), QStringLiteral("Low"));

  inspector.chooseModeRow(0);  // "Ask every time"
  ASSERT_TRUE(spinUntil([] { return requests().size() == 2; }));
  // The mode known here as "manual" is called "default" in the request, while currentMode goes on
  // saying "manual".
  EXPECT_EQ(requests()[1], (nlohmann::json{{"subtype", "set_permission_mode"}, {"mode", "default"}}));
  EXPECT_EQ(inspector.currentMode(), QStringLiteral("manual"));

  inspector.chooseModel(2);
  ASSERT_TRUE(spinUntil([] { return requests().size() == 3; }));
  // Row 2 is "opus", and the request carries the row's id, not the name shown in the picker.
  EXPECT_EQ(requests()[2], (nlohmann::json{{"subtype", "set_model"}, {"model", "opus"}}));
}

}  // namespace
