// The link's health watch: the seen-list and the "new on Health" notification, the agent
// notifications, the refresh after a change and the background check with its retries;
// over the fake core, with temporary settings, a recording notifier and the manual clock.
#include <QSettings>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HealthTesting.h"
#include "link/CancelFlag.h"
#include "link/HealthWatch.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using healthtest::Note;
using healthtest::repoJson;
using healthtest::status;
using healthtest::statusLine;

namespace {

// This status patch yields three phrases: "updates", "restart" and, from two tools whose installed
// and latest versions differ, "2 tool updates". The tests below expect these phrases in this
// order.
const std::string kThreeItems = R"({"updates":{"total":3,"restart":true},"tools":[)"
                                R"({"id":"a","name":"A","installed":"1","latest":"2","command":"x"},)"
                                R"({"id":"b","name":"B","installed":"1","latest":"2","command":"x"}]})";

// Keeps the update total and the restart flag of kThreeItems and varies just the number of
// outdated tools, so two patches differ in nothing but a count. For n = 2 the ids are t0 and t1,
// with the comma put before every entry but the first.
std::string toolsPatch(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    list += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) +
            R"(","name":"T","installed":"1","latest":"2","command":"x"})";
  }
  return R"({"updates":{"total":3,"restart":true},"tools":[)" + list + "]}";
}

// A present but empty list means the projects are known and there are none, which makes a check
// complete. std::nullopt means they are unknown, and on a fresh link that keeps the check from
// recording anything.
std::optional<QList<RepoSecurity>> noRepos() { return QList<RepoSecurity>{}; }

// Runs a task that never fails to its end apart from the test, noting when it has ended.
struct Running {
  // Shared with the tracking coroutine, whose own reference keeps the flag valid however long it
  // runs. It must stay declared before task, because the constructor copies it while initialising
  // task.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  QCoro::Task<void> task;
  explicit Running(QCoro::Task<void> t) : task(track(std::move(t), done)) {}
  // Static and taking both arguments by value, so the coroutine frame owns all it uses and does
  // not depend on the Running object. If t threw, the assignment after the co_await would be
  // skipped and ended() would stay false.
  static QCoro::Task<void> track(QCoro::Task<void> t, std::shared_ptr<bool> done) {
    co_await t;
    *done = true;
  }
  bool ended() const { return *done; }
};

// The directory ends in a slash and the title holds markup characters on purpose: the expected
// notes start with "shop" and carry the title unescaped.
ChatInfo chat(const char* id, std::optional<QString> st, std::optional<QString> name = std::nullopt) {
  ChatInfo c;
  c.id = QString::fromLatin1(id);
  c.dir = QStringLiteral("/home/me/shop/");
  c.title = QStringLiteral("Fix the <b>build</b> & ship");
  c.name = std::move(name);
  c.status = std::move(st);
  return c;
}

class HealthWatch : public healthtest::HealthWorld {
 protected:
  // The identifier depends on the host alone, so successive health notes for one host share it
  // whatever their body says.
  Note healthNote(const char* body) const {
    return Note{QStringLiteral("box: new on Health"), QString::fromUtf8(body), QStringLiteral("health-") + hostId()};
  }
  // Moves the clock on once the background check waits for it.
  void nextAttempt() {
    // The wait has to be registered before the clock moves. Otherwise the 8 seconds would pass
    // first and the check would then start a full wait from the later time. A failed assertion
    // here leaves just this helper, not the calling test.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
    clock.advance(std::chrono::seconds(8));
  }
  // With the default patch the status adds no phrase, and the single repository yields one about
  // the projects, so a complete check still ends with a list of one entry.
  void scriptCleanCheck(const std::string& patch = "{}") {
    reply("health status", {statusLine(patch)});
    reply("health github", {R"({"repos":[)" + repoJson(false, false, -1, true) + "]}"});
  }
};

}  // namespace

// The steps run on one link and one stored list, so each depends on those before it and their
// order matters. What counts as new is the difference between a step's phrases and the list the
// previous step left.
TEST_F(HealthWatch, TheFirstCompleteCheckRecordsAndLaterOnesNotifyWhatIsNew) {
  struct Step {
    const char* name;
    std::string patch;
    std::optional<QList<RepoSecurity>> repos;
    std::vector<Note> notes;  // posted by this step
    QStringList seen;
  };
  // The stored form drops digits, so "2 tool updates" is kept as "tool updates". That is why going
  // from two tools to five later compares equal and posts nothing.
  const QStringList three{"updates", "restart", "tool updates"};
  // The fourth step shrinks the stored list to "updates" alone, which is what makes restart and
  // the tool updates news again in the fifth. The last step passes no projects but can lean on the
  // empty list given earlier.
  const std::vector<Step> steps = {
      {"first check: recorded, not notified", kThreeItems, noRepos(), {}, three},
      {"one more phrase: just that one", R"({"updates":{"total":3,"restart":true,"auto":"off"},"tools":[)"
                                         R"({"id":"a","name":"A","installed":"1","latest":"2","command":"x"},)"
                                         R"({"id":"b","name":"B","installed":"1","latest":"2","command":"x"}]})",
       noRepos(), {healthNote("Automatic updates")}, {"updates", "restart", "automatic updates", "tool updates"}},
      {"a count going from two to five is no news", toolsPatch(5), noRepos(), {}, three},
      {"gone, then back: news again", R"({"updates":{"total":3}})", noRepos(), {}, {"updates"}},
      {"back", toolsPatch(2), noRepos(), {healthNote("Restart, 2 tool updates")}, three},
      {"the projects given earlier still count", toolsPatch(2), std::nullopt, {}, three},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The recorder keeps the notes of all steps, so each step compares just the tail added since
    // this count.
    const size_t before = notifier.notes.size();
    link->healthWatch().updateAttention(status(s.patch), s.repos);
    EXPECT_EQ(std::vector<Note>(notifier.notes.begin() + before, notifier.notes.end()), s.notes);
    EXPECT_EQ(seenList(), s.seen);
  }
  // The list for display keeps its count, unlike the stored list, which has "tool updates" here.
  EXPECT_EQ(link->healthAttention(), (QStringList{"updates", "restart", "2 tool updates"}));
  EXPECT_TRUE(link->healthWatch().lastRepos());
}

// Two halves of one rule: without projects the check is incomplete. With no stored list there is
// nothing to compare with, so it stays silent; with one, it posts the difference but leaves the
// list as it was.
TEST_F(HealthWatch, WhileTheProjectsAreUnknownNewsIsPostedButNothingRecorded) {
  link->healthWatch().updateAttention(status(kThreeItems), std::nullopt);
  EXPECT_TRUE(notifier.notes.empty());
  EXPECT_EQ(seenList(), std::nullopt);

  // Stands in for an earlier complete check that found just "updates", so the remaining two of the
  // three phrases are news.
  settings->setHealthSeen(link->host().id, {"updates"});
  link->healthWatch().updateAttention(status(kThreeItems), std::nullopt);
  EXPECT_EQ(notifier.notes, std::vector<Note>{healthNote("Restart, 2 tool updates")});
  EXPECT_EQ(seenList(), QStringList{"updates"});
  EXPECT_EQ(link->healthWatch().lastRepos(), std::nullopt);
}

TEST_F(HealthWatch, StoredListsThatAreNotListsOfTextsCountAsNoneAndEmptyOnesStay) {
  const QString key = UserSettings::healthSeenKey(link->host().id);
  // The key is spelled out because stored lists are found by it: with another key, a list saved
  // earlier would no longer be read and the next complete check would count as the first.
  EXPECT_EQ(key, QStringLiteral("healthSeen-6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
  for (const char* stored : {"7", "[1,2]", "[\"a\",null]", "{\"a\":\"b\"}", "not json", "\"updates\""}) {
    SCOPED_TRACE(stored);
    notifier.notes.clear();
    // Written through a separate QSettings on the same file, so that values setHealthSeen would
    // not produce can be put under the key. Each one must read as "no list", which makes the
    // following call a silent first check that replaces it.
    QSettings(settings->fileName(), QSettings::IniFormat).setValue(key, QString::fromLatin1(stored));
    link->healthWatch().notifyNews({"updates"}, true);
    EXPECT_TRUE(notifier.notes.empty());
    EXPECT_EQ(seenList(), QStringList{"updates"});
  }
  // an empty list is a list: a server with nothing to report, then one thing
  link->healthWatch().notifyNews({}, true);
  // An empty stored list differs from none: after it, "restart" is posted as news, whereas after a
  // malformed value a first phrase is recorded in silence.
  EXPECT_EQ(seenList(), QStringList{});
  link->healthWatch().notifyNews({"restart"}, true);
  EXPECT_EQ(notifier.notes, std::vector<Note>{healthNote("Restart")});

  // phrases of digits only are all the same empty phrase
  notifier.notes.clear();
  // "42" loses its digits and becomes the empty phrase, which the stored list with "restart" does
  // not hold, so it is posted, with its digits still in the body. "17" and "  9 " then reduce to
  // the same empty phrase and count as seen.
  link->healthWatch().notifyNews({"42"}, true);
  EXPECT_EQ(seenList(), QStringList{""});
  EXPECT_EQ(notifier.notes, std::vector<Note>{healthNote("42")});
  link->healthWatch().notifyNews({"17", "  9 "}, true);
  EXPECT_EQ(notifier.notes.size(), 1u);
}

TEST_F(HealthWatch, AHostWithoutANameGetsTheBareTitle) {
  makeLink(QString());
  // An empty list has to be stored first, because with none the call would be taken for a first
  // check and post nothing to look at.
  settings->setHealthSeen(link->host().id, {});
  link->healthWatch().notifyNews({"restart"}, false);
  ASSERT_EQ(notifier.notes.size(), 1u);
  EXPECT_EQ(notifier.notes[0].title, QStringLiteral(": new on Health"));
}

TEST_F(HealthWatch, AgentNotificationsFollowTheStatusChanges) {
  // The identifier joins the kind of event and the chat id, so a finished note and a waiting note
  // for one chat do not share an identifier, and neither do notes for two chats.
  const Note finished{"Claude finished", "shop: Fix the <b>build</b> & ship", "done-c1"};
  const Note waits{"Claude needs your OK", "shop: Fix the <b>build</b> & ship", "wait-c1"};
  struct Case {
    const char* name;
    std::vector<std::optional<QString>> statuses;  // of chat c1 over successive replies; none: not listed
    std::optional<QString> watching;
    std::vector<Note> notes;
  };
  const auto gone = std::optional<QString>();
  // A note needs an earlier status to compare with. Working to idle gives "finished", and a known
  // status other than waiting followed by waiting gives "needs your OK". A first sighting just
  // records, so after an exit or an absence the chat starts over: working, absent, idle posts
  // nothing.
  const std::vector<Case> cases = {
      {"working, idle", {"working", "idle"}, std::nullopt, {finished}},
      {"idle, waiting", {"idle", "waiting"}, std::nullopt, {waits}},
      {"working, waiting", {"working", "waiting"}, std::nullopt, {waits}},
      {"waiting, working", {"waiting", "working"}, std::nullopt, {}},
      {"waiting, idle", {"waiting", "idle"}, std::nullopt, {}},
      {"the chat on screen", {"working", "idle", "waiting"}, "c1", {}},
      {"another chat on screen", {"working", "idle"}, "c2", {finished}},
      {"waiting at first sight, and still", {"waiting", "waiting"}, std::nullopt, {}},
      {"an exit forgets the chat", {"working", "exited", "working", "idle"}, std::nullopt, {finished}},
      {"leaving the list forgets it too", {"working", gone, "idle"}, std::nullopt, {}},
      {"unknown words only as waiting", {"working", "compacting", "waiting"}, std::nullopt, {waits}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new link starts without remembered statuses, so no case sees the last status of the one
    // before. The watched chat is set after this, since it belongs to the new link's watch.
    makeLink();
    link->healthWatch().setWatching(c.watching);
    notifier.notes.clear();
    for (const auto& st : c.statuses) {
      // The second chat stays idle throughout and so adds no notes of its own. It also keeps the
      // list from being empty when c1 is absent, so that reply is an ordinary list that lacks one
      // chat.
      QList<ChatInfo> list{chat("c2", QStringLiteral("idle"))};
      if (st) list.push_back(chat("c1", st));
      link->healthWatch().noteAgentStatus(list);
    }
    EXPECT_EQ(notifier.notes, c.notes);
  }

  // the name wins over the title when it is set and not empty; the dir's last component leads
  makeLink();
  notifier.notes.clear();
  link->healthWatch().noteAgentStatus(
      {chat("c1", "working", QString()), chat("c3", "working", QStringLiteral("a & <i>b</i>"))});
  link->healthWatch().noteAgentStatus(
      {chat("c1", "idle", QString()), chat("c3", "idle", QStringLiteral("a & <i>b</i>"))});
  EXPECT_EQ(notifier.notes.size(), 2u);
  EXPECT_EQ(notifier.notes.back(), (Note{"Claude finished", "shop: a & <i>b</i>", "done-c3"}));
  EXPECT_EQ(link->healthWatch().lastStatus(), (QMap<QString, QString>{{"c1", "idle"}, {"c3", "idle"}}));
}

TEST_F(HealthWatch, TheRefreshRunsOnceWhileConnectedAndOnlyWhenStale) {
  // The two replies are used in order: the first refresh that reaches the host gets text that does
  // not parse, the second a valid status.
  reply("health status -fresh", {"not json", statusLine(R"({"updates":{"restart":true}})")});
  run(link->healthWatch().refreshStale());
  EXPECT_TRUE(execs().empty()) << "not stale";

  link->healthWatch().markStale();
  run(link->healthWatch().refreshStale());
  EXPECT_TRUE(execs().empty()) << "not connected";
  // Being unconnected leaves the mark in place, so the refresh is postponed, not lost. The attempt
  // made once connected clears it even though its reply cannot be read, and another markStale() is
  // needed before the next command.
  EXPECT_TRUE(link->healthWatch().stale());

  connect();
  run(link->healthWatch().refreshStale());
  EXPECT_FALSE(link->healthWatch().stale()) << "a failed read is not retried";
  EXPECT_EQ(link->healthAttention(), std::nullopt);
  link->healthWatch().markStale();
  run(link->healthWatch().refreshStale());
  EXPECT_FALSE(link->healthWatch().stale());
  EXPECT_EQ(link->healthAttention(), QStringList{"restart"});
  ASSERT_EQ(execs().size(), 2u);
  EXPECT_EQ(execs()[1].arguments, "health status -fresh");
  EXPECT_EQ(execs()[1].timeoutMs, 120000);
}

TEST_F(HealthWatch, TheBackgroundCheckWaitsForALinkThatConnectsLate) {
  scriptCleanCheck(kThreeItems);
  const WallTime start = clock.now();
  Running check(link->healthWatch().backgroundCheck());
  nextAttempt();  // attempt 1, at 8 s: still not connected
  // Attempts count from 0, at the start. The check must have begun its second wait, due 8 seconds
  // after the first one ended, before the clock moves by 2 and then 6.
  ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  clock.advance(std::chrono::seconds(2));
  link->setState(HostLink::State::connected());  // connected at 10 s; the connection is made on asking
  clock.advance(std::chrono::seconds(6));        // attempt 2, at 16 s
  ASSERT_TRUE(spinUntil([&] { return check.ended(); }));

  const auto all = execs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].arguments, "health status");
  EXPECT_EQ(all[0].timeoutMs, 120000);
  // Sixteen seconds, not ten: becoming connected does not cut the wait short, and the next attempt
  // on the 8 second schedule is the one that finds the link usable.
  EXPECT_EQ(all[0].at - start, std::chrono::seconds(16));
  EXPECT_EQ(all[1].arguments, "health github");
  EXPECT_EQ(all[1].timeoutMs, 120000);
  EXPECT_EQ(link->healthAttention(),
            (QStringList{"updates", "restart", "2 tool updates", "Dependabot off on 1 project"}));
  ASSERT_TRUE(link->healthWatch().lastRepos());
  EXPECT_EQ(link->healthWatch().lastRepos()->size(), 1);
  EXPECT_TRUE(notifier.notes.empty()) << "the first complete check only records";
  // Taking the digit out of "on 1 project" leaves both blanks around it, hence the double blank.
  // The stored text is used for comparing, so its spacing matters.
  EXPECT_EQ(seenList(), (QStringList{"updates", "restart", "tool updates", "Dependabot off on  project"}));
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(HealthWatch, TheBackgroundCheckRetriesFailuresAndGivesUpAfterFourAttempts) {
  struct Case {
    const char* name;
    std::vector<std::string> health;
    std::vector<std::string> github;
    bool connected;
    std::vector<std::string> commands;
    int waits;  // retry waits the check went through
    std::optional<QStringList> attention;
    bool recorded;
  };
  const std::string ok = statusLine(R"({"updates":{"restart":true}})");
  const std::string repos = R"({"repos":[]})";
  // Four attempts have three waits between them, at 0, 8, 16 and 24 seconds. In the last case the
  // status alone already sets the attention list, and later attempts skip a known list without
  // waiting. The projects stay unknown there, so nothing is recorded.
  const std::vector<Case> cases = {
      {"never connected", {ok}, {repos}, false, {}, 3, std::nullopt, false},
      {"an undecodable reply, then a good one", {"{\"system\":1}", ok}, {repos}, true,
       {"health status", "health status", "health github"}, 1, QStringList{"restart"}, true},
      {"every reply a failure", {R"({"ok":false,"error":"busy"})"}, {repos}, true,
       {"health status", "health status", "health status", "health status"}, 3, std::nullopt, false},
      {"the projects fail: the status alone is kept, and the list ends the retries", {ok},
       {R"({"ok":false,"error":"gh missing"})"}, true, {"health status", "health github"}, 0, QStringList{"restart"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeLink();
    forget();
    reply("health status", c.health);
    reply("health github", c.github);
    if (c.connected) connect();
    Running check(link->healthWatch().backgroundCheck());
    for (int i = 0; i < c.waits; ++i) nextAttempt();
    ASSERT_TRUE(spinUntil([&] { return check.ended(); }));
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(link->healthAttention(), c.attention);
    // After the last attempt there must be no further wait, which shows that the check gave up
    // instead of sleeping once more.
    EXPECT_EQ(clock.pendingWaits(), 0);
    EXPECT_EQ(seenList().has_value(), c.recorded);
  }
}

TEST_F(HealthWatch, TheBackgroundCheckSkipsAKnownListAndStopsWhenCancelledOrGone) {
  // known already: four quick skips, no command, no wait
  link->setHealthAttention(QStringList{});
  // The attention list was set to an empty one, which counts as known. The run finishes without
  // the clock being moved, so the skipped attempts do not wait either.
  EXPECT_TRUE(run(link->healthWatch().backgroundCheck()).finished);
  EXPECT_TRUE(execs().empty());

  // cancelled during the first wait: the waits end at once, no attempt runs
  makeLink();
  auto cancel = std::make_shared<CancelFlag>();
  Running cancelled(link->healthWatch().backgroundCheck(cancel));
  ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  // Connecting and scripting good replies now means that an attempt made after the cancellation
  // would succeed and show up among the commands. The clock is not advanced, so the cancellation
  // alone must end the wait.
  connect();
  scriptCleanCheck();
  cancel->cancel();
  ASSERT_TRUE(spinUntil([&] { return cancelled.ended(); }));
  EXPECT_TRUE(execs().empty());
  EXPECT_EQ(clock.pendingWaits(), 0);

  // the link goes away during a wait
  makeLink();
  Running orphaned(link->healthWatch().backgroundCheck());
  ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  // Destroys the watch while its coroutine is suspended. The task is held by the test and outlives
  // the link, so it has to wake and end without the watch, and leave no wait on the clock.
  link.reset();
  ASSERT_TRUE(spinUntil([&] { return orphaned.ended(); }));
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(HealthWatch, TwoBackgroundChecksAtOnceBothEnd) {
  connect();
  scriptCleanCheck();
  Running first(link->healthWatch().backgroundCheck());
  Running second(link->healthWatch().backgroundCheck());
  // No clock step is needed, since the link is connected and the first replies are good. Whichever
  // check comes second finds the same phrases, so it has no news to post.
  ASSERT_TRUE(spinUntil([&] { return first.ended() && second.ended(); }));
  EXPECT_EQ(link->healthAttention(), QStringList{"Dependabot off on 1 project"});
  EXPECT_EQ(clock.pendingWaits(), 0);
  EXPECT_TRUE(notifier.notes.empty());
}

TEST_F(HealthWatch, AFailedInstallIsShownAndTheNextAttemptTriesAgain) {
  // Forces the install check to run before the first health command.
  link->helperInstall().setReady(false);
  connect();
  const std::string probe = "version 2>/dev/null; echo; uname -sm";
  // The first answer has an empty version line and an unsupported system, so the check fails. The
  // second reports the current version, so the retry needs no install.
  reply(probe, {"\nPlan 9 mips", "0.6.1\n\nLinux x86_64"});
  scriptCleanCheck();
  Running check(link->healthWatch().backgroundCheck());
  // Waits for the problem and not for the end of the check, because the failed attempt leaves it
  // waiting for the clock.
  ASSERT_TRUE(spinUntil([&] { return link->helperProblem().has_value(); }));
  EXPECT_EQ(link->helperProblem(), QStringLiteral("This kind of host is not supported yet (Plan 9 mips)."));
  nextAttempt();
  ASSERT_TRUE(spinUntil([&] { return check.ended(); }));
  // The probe appears twice, so a failed install check is not remembered as done, and no health
  // command follows the first one.
  EXPECT_EQ(commands(), (std::vector<std::string>{probe, probe, "health status", "health github"}));
  EXPECT_TRUE(link->helperInstall().ready());
  EXPECT_EQ(link->helperProblem(), std::nullopt);
}
