// The git changes sheet's and the diff page's controllers over a real HostLink whose vlhost
// answers from a script: the command lines and their limits, what each answer and failure
// leaves, the guards of commit and push, work that outlives the sheet; and the tables of
// badges, message text, line colours, titles and columns.
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HealthSheetWorld.h"
#include "TestSupport.h"
#include "health/ChangesSheetModel.h"
#include "health/DiffViewModel.h"
#include "sessions/SessionTarget.h"

using namespace vl::app;
using namespace healthsheettest;

namespace {

// These strings are compared whole with what the link sent, so the quoting and the order of the
// options are part of what the tests check.
const std::string kStatus = "git status -dir '/srv/p'";
const std::string kCommitFix = "git commit -dir '/srv/p' -msg 'fix it'";
const std::string kPush = "git push -dir '/srv/p'";

// Leaves out the "remote" field, which the sheet takes as a folder that can be pushed. An empty
// list still gives "files":[], because the list starts as a JSON array and not as null.
std::string statusReply(const std::string& branch, const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [path, status] : files) list.push_back({{"path", path}, {"status", status}});
  return nlohmann::json{{"ok", true}, {"branch", branch}, {"files", list}}.dump();
}

// The summary is not what the user sees: a saved commit is expected to show the sheet's own text.
// One test also uses this line as the answer to a push.
const std::string kDone = R"({"ok":true,"summary":"[main 1a2b3c4] fix it"})";

// googletest builds a new fixture for each test, so scripted answers and recorded commands do not
// carry over from one test to another.
class ChangesSheetTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChangesSheetModel> makeSheet(const QString& dir = QStringLiteral("/srv/p")) {
    return std::make_unique<ChangesSheetModel>(w.link, dir, QStringLiteral("api"));
  }
  // The sheet as first shown, once its first read has answered.
  std::unique_ptr<ChangesSheetModel> shownSheet() {
    auto s = makeSheet();
    s->appeared();
    // Ends on a list or on a problem, so tests of a failed first read can use it too. EXPECT and
    // not ASSERT, since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(bridgetest::spinUntil([&] { return s->hasStatus() || s->problem(); }));
    return s;
  }
  // Call it after commit() or push(), which set working before they return. On an idle sheet it is
  // true at once and proves nothing.
  static bool settle(ChangesSheetModel& s) {
    return bridgetest::spinUntil([&] { return !s.working(); });
  }
  size_t count(const std::string& command) {
    size_t n = 0;
    // Adds one for each command equal to the given text as a whole; a longer command that merely
    // begins with it is not counted.
    for (const std::string& c : w.commands()) n += c == command;
    return n;
  }

  // A fixture member, so it is destroyed after the sheets that the test bodies hold as locals and
  // that use its link.
  World w;
};

}  // namespace

TEST(ChangeBadge, FollowsTheWholeStatusCodeExactly) {
  struct Case {
    const char* status;
    const char* text;
    const char* tint;
  };
  // The code is matched as a whole and by case. "AM" is MOD and not ADD although it begins with A,
  // and "a", a single "?" and the empty code also end at MOD.
  for (const Case& c : std::vector<Case>{
           {"??", "NEW", "green"},
           {"A", "ADD", "green"},
           {"D", "DEL", "red"},
           {"R", "REN", "orange"},
           {"M", "MOD", "orange"},
           {"MM", "MOD", "orange"},
           {"AM", "MOD", "orange"},
           {"RM", "MOD", "orange"},
           {"UU", "MOD", "orange"},
           {"a", "MOD", "orange"},
           {"?", "MOD", "orange"},
           {"", "MOD", "orange"},
       }) {
    EXPECT_EQ(changeBadge(QString::fromLatin1(c.status)), (ChangeBadge{c.text, c.tint})) << c.status;
  }
}

TEST(CommitMessage, HasTextBesidesTabsAndSpaceSeparatorsOnly) {
  struct Case {
    const char* message;
    bool text;
  };
  // Tabs and space separators, the no-break and ideographic ones among them, do not count as text,
  // but line breaks do: "\n" and U+2028 are text here. Trimming a message is a separate step with
  // a wider idea of blank, as the commit tests show.
  for (const Case& c : std::vector<Case>{
           {"", false},
           {"   ", false},
           {"\t \u00a0\u2003\u3000", false},
           {"\n", true},
           {"\r\n\n", true},
           {"\u2028", true},
           {" x ", true},
       }) {
    EXPECT_EQ(hasMessageText(QString::fromUtf8(c.message)), c.text) << c.message;
  }
}

TEST(DiffLine, LookFollowsPlainPrefixTests) {
  struct Case {
    const char* line;
    const char* tint;
    const char* fill;
  };
  // Looks at one line with no knowledge of its neighbours, so the three-sign prefixes have to win
  // over the single sign: "---- a removed..." gets the header look, while "-removed" gets red. The
  // bare words "diff" and "indexes" show that a header needs more than its first letters.
  for (const Case& c : std::vector<Case>{
           {"diff --git a/x b/x", "secondary", ""},
           {"index 1a2b..3c4d 100644", "secondary", ""},
           {"--- a/x", "secondary", ""},
           {"+++ b/x", "secondary", ""},
           {"@@ -1,2 +1,3 @@ int main()", "blue", ""},
           {"+added", "primary", "green"},
           {"+", "primary", "green"},
           {"-removed", "primary", "red"},
           {"-", "primary", "red"},
           {"---- a removed line that begins with dashes", "secondary", ""},
           {"+++ an added line that begins with pluses", "secondary", ""},
           {" context", "primary", ""},
           {"", "primary", ""},
           {"diff", "primary", ""},
           {"indexes", "primary", ""},
           {"new file mode 100644", "primary", ""},
           {"\\ No newline at end of file", "primary", ""},
           {"Binary files /dev/null and b/logo.png differ", "primary", ""},
           {"+caf? ??", "primary", "green"},
       }) {
    EXPECT_EQ(diffLineLook(QString::fromUtf8(c.line)), (DiffLineLook{c.tint, c.fill})) << c.line;
  }
}

// The counts in the @@ line say how many old and new lines follow, and while they last the first
// sign alone decides. For "@@ -1,2 +1,2 @@" both start at 2: "--- old" leaves 1 and 2, " ctx"
// leaves 0 and 1, "+++ new" leaves 0 and 0. Once both are used up, the plain prefix tests apply
// again, so "+++ b/z" after a one-line hunk is a header.
TEST(DiffLine, InsideAHunkEachLineIsWhatItsFirstSignSays) {
  struct Case {
    const char* name;
    QStringList lines;
    std::vector<DiffLineLook> looks;
  };
  const DiffLineLook header{"secondary", ""}, hunk{"blue", ""}, added{"primary", "green"}, removed{"primary", "red"},
      plain{"primary", ""};
  // The two odd ends of the rule are here as well: "@@ nonsense @@" keeps the hunk colour but
  // opens no counts, so "--- a/x" after it is a header, and a hunk with fewer lines than its
  // counts promise simply stops with the list.
  for (const Case& c : std::vector<Case>{
           {"signs doubled inside the counts",
            {"--- a/x", "+++ b/x", "@@ -1,2 +1,2 @@", "--- old", " ctx", "+++ new"},
            {header, header, hunk, removed, plain, added}},
           {"a second file after the first one's hunk",
            {"@@ -1 +1 @@", "-a", "+b", "diff --git a/y b/y", "--- a/y", "+++ b/y", "@@ -0,0 +1 @@", "++y"},
            {hunk, removed, added, header, header, header, hunk, added}},
           {"counts left out mean one line", {"@@ -3 +3 @@", "-----", "+++++", "+++ b/z"}, {hunk, removed, added, header}},
           {"the no-newline notice counts for nothing", {"@@ -1 +1 @@", "-a", "\\ No newline at end of file", "+b"},
            {hunk, removed, plain, added}},
           {"a header that does not read as one", {"@@ nonsense @@", "--- a/x"}, {hunk, header}},
           {"a hunk cut short by the size limit", {"@@ -1,50 +1,50 @@", " a", "--x"}, {hunk, plain, removed}},
       }) {
    EXPECT_EQ(diffLineLooks(c.lines), c.looks) << c.name;
  }
}

TEST(DiffLine, TitlesAndColumns) {
  EXPECT_EQ(diffTitle(QStringLiteral("src/app/main.c")), QStringLiteral("main.c"));
  EXPECT_EQ(diffTitle(QStringLiteral("main.c")), QStringLiteral("main.c"));
  // A rename written with an arrow is titled by the new name, the part after the last slash.
  EXPECT_EQ(diffTitle(QStringLiteral("old/a.c -> new/b.c")), QStringLiteral("b.c"));
  struct Case {
    QString line;
    int columns;
  };
  // A tab runs to the next multiple of 8 and is not a fixed width: in "+\tx" the sign takes column
  // 1, the tab fills up to 8 and x makes 9. After eight characters a tab adds a full eight, giving
  // 16.
  for (const Case& c : std::vector<Case>{
           {QString(), 0},
           {QStringLiteral("abc"), 3},
           {QStringLiteral("\t"), 8},
           {QStringLiteral("+\tx"), 9},
           {QStringLiteral("12345678\t"), 16},
           {QString(100000, QLatin1Char('x')), 100000},
       }) {
    EXPECT_EQ(lineColumns(c.line), c.columns) << c.line.left(20).toStdString();
    // The two functions must agree, or the width worked out for a line would not fit the text
    // drawn for it. The failure text is cut to 20 characters because one case is 100000 long.
    EXPECT_EQ(expandTabs(c.line).size(), c.columns) << c.line.left(20).toStdString();
  }
  EXPECT_EQ(expandTabs(QStringLiteral("+\tx\ty")), QStringLiteral("+       x       y"));
}

TEST_F(ChangesSheetTest, TheFirstShowingReadsTheQuotedFolderOnce) {
  // A quote inside the folder name closes the quoted part, is escaped by a backslash and opens the
  // quoted part again, so it's becomes 'it'\''s' on the command line.
  w.reply("git status -dir '/srv/it'\\''s here'", statusReply("main", {{"a.c", "M"}, {"new dir/b c.txt", "??"}}));
  auto s = makeSheet(QStringLiteral("/srv/it's here"));
  EXPECT_EQ(s->title(), QStringLiteral("Changes in api"));
  EXPECT_EQ(s->minimumWidth(), 620);
  EXPECT_EQ(s->minimumHeight(), 460);
  EXPECT_FALSE(s->hasStatus());
  EXPECT_FALSE(s->showsBar());
  s->appeared();
  // This second call comes while the first read is still under way and the one further down after
  // it has answered; neither may send another read.
  s->appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return s->hasStatus(); }));
  s->appeared();
  ASSERT_EQ(w.execs().size(), 1u);
  EXPECT_EQ(w.execs()[0].arguments, "git status -dir '/srv/it'\\''s here'");
  EXPECT_EQ(w.execs()[0].timeoutMs, 45000);
  EXPECT_EQ(s->branch(), QStringLiteral("main"));
  const QVariantList files = s->filesValue();
  ASSERT_EQ(files.size(), 2);
  // The maps are compared whole, so a plain file must not carry extra keys such as the "leftOut"
  // that a binary one has.
  EXPECT_EQ(files[0].toMap(), (QVariantMap{{"path", "a.c"}, {"status", "M"}, {"badge", "MOD"}, {"tint", "orange"}}));
  EXPECT_EQ(files[1].toMap(),
            (QVariantMap{{"path", "new dir/b c.txt"}, {"status", "??"}, {"badge", "NEW"}, {"tint", "green"}}));
  EXPECT_TRUE(s->showsBar());
  EXPECT_FALSE(s->problem());
}

TEST_F(ChangesSheetTest, AFailedReadShowsItsTextAndAFailedReloadKeepsTheList) {
  w.reply(kStatus, failureLine("not a git project"));
  {
    auto s = shownSheet();
    EXPECT_FALSE(s->hasStatus());
    EXPECT_EQ(s->problem(), QStringLiteral("not a git project"));
    EXPECT_FALSE(s->showsBar());
  }
  // a list, then a commit whose reload fails: the list stays, with the problem kept beside it
  World other;
  // Answers scripted for the same command are given in this order: the list goes to the first read
  // and the failure to the reload after the commit.
  other.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  other.reply(kStatus, failureLine("connection lost"));
  other.reply(kCommitFix, kDone);
  ChangesSheetModel s(other.link, QStringLiteral("/srv/p"), QStringLiteral("api"));
  s.appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return s.hasStatus(); }));
  s.setMessage(QStringLiteral("fix it"));
  s.commit();
  ASSERT_TRUE(settle(s));
  ASSERT_TRUE(s.status());
  EXPECT_EQ(s.status()->files.size(), 1);
  EXPECT_EQ(s.problem(), QStringLiteral("connection lost"));
  // The commit's outcome and the read's problem are kept apart, so a failed reload does not turn a
  // saved commit into a failed one.
  EXPECT_EQ(s.result(), QStringLiteral("Saved as a commit."));
}

TEST_F(ChangesSheetTest, ACommitSavesTheTrimmedMessageThenReadsAgainWhileStillWorking) {
  w.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  // the read after the commit answers late
  w.late(kStatus, statusReply("main", {}));
  w.reply(kCommitFix, kDone);
  auto s = shownSheet();
  // Blanks and line breaks around the text are dropped before sending, so the command has to be
  // exactly the one with 'fix it'.
  s->setMessage(QStringLiteral(" \t fix it \n\n"));
  EXPECT_TRUE(s->canCommit());
  s->commit();
  EXPECT_TRUE(s->working());
  EXPECT_FALSE(s->canCommit());
  // the reload waits: the commit's outcome is there, the work is not over
  ASSERT_TRUE(bridgetest::spinUntil([&] { return count(kStatus) == 2; }));
  EXPECT_TRUE(s->working());
  // The message is cleared when the commit is saved, not when the reload ends.
  EXPECT_EQ(s->message(), QString());
  EXPECT_EQ(s->result(), QStringLiteral("Saved as a commit."));
  EXPECT_FALSE(s->failed());
  EXPECT_TRUE(s->canPush());
  EXPECT_EQ(s->status()->files.size(), 1) << "the old list until the new one comes";
  w.openAll();
  ASSERT_TRUE(settle(*s));
  EXPECT_TRUE(s->status()->files.isEmpty());
  EXPECT_TRUE(s->showsBar()) << "the result and Push keep the bar";
  const auto execs = w.execs();
  // The order is read, commit, read; the checks by index below rest on it.
  ASSERT_EQ(execs.size(), 3u);
  EXPECT_EQ(execs[1].arguments, kCommitFix);
  EXPECT_EQ(execs[1].timeoutMs, ChangesSheetModel::kWriteTimeoutMs);
  // The line above ties the command to the constant and this one fixes its value, so a changed
  // limit fails here. Writes get 150 seconds, reads 45.
  EXPECT_EQ(ChangesSheetModel::kWriteTimeoutMs, 150000);
  EXPECT_EQ(execs[2].timeoutMs, 45000);
}

TEST_F(ChangesSheetTest, AFailedCommitKeepsTheMessageAndWhetherPushIsOffered) {
  w.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  w.reply(kCommitFix, failureLine("say in a few words what changed"));
  auto s = shownSheet();
  s->setMessage(QStringLiteral("fix it"));
  s->commit();
  ASSERT_TRUE(settle(*s));
  EXPECT_EQ(s->result(), QStringLiteral("say in a few words what changed"));
  EXPECT_TRUE(s->failed());
  // The text stays so that the user can try again without typing it anew.
  EXPECT_EQ(s->message(), QStringLiteral("fix it"));
  EXPECT_FALSE(s->canPush());

  // after a saved commit, a failing one leaves Push offered
  World other;
  other.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  other.reply(kCommitFix, kDone);
  other.reply(kCommitFix, failureLine("nothing to commit, working tree clean"));
  ChangesSheetModel t(other.link, QStringLiteral("/srv/p"), QStringLiteral("api"));
  t.appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return t.hasStatus(); }));
  for (int i = 0; i < 2; ++i) {
    // Set anew on each round, because the saved commit of the first round cleared it and an empty
    // message would send nothing.
    t.setMessage(QStringLiteral("fix it"));
    t.commit();
    ASSERT_TRUE(settle(t));
  }
  EXPECT_EQ(t.result(), QStringLiteral("nothing to commit, working tree clean"));
  EXPECT_TRUE(t.failed());
  // Push is offered because of the first round's commit, and the failure of the second does not
  // take that back.
  EXPECT_TRUE(t.canPush());
}

TEST_F(ChangesSheetTest, CommitAndPushDoNothingWithoutTextOrWhileWorking) {
  w.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  auto s = shownSheet();
  const size_t before = w.execs().size();
  struct Case {
    const char* message;
    bool enabled;
  };
  // canCommit() and commit() differ on line breaks: "\n\n" counts as text, so the button is
  // enabled, but trimming leaves nothing and commit() returns without starting work.
  for (const Case& c : std::vector<Case>{{"", false}, {"   \u3000", false}, {"\n\n", true}, {"\u2029", true}}) {
    s->setMessage(QString::fromUtf8(c.message));
    EXPECT_EQ(s->canCommit(), c.enabled) << c.message;
    s->commit();
    EXPECT_FALSE(s->working()) << c.message;
  }
  EXPECT_EQ(w.execs().size(), before) << "nothing was sent";

  // one commit under way: a second commit and a push wait for nothing and send nothing
  auto gate = w.late(kCommitFix, kDone);
  s->setMessage(QStringLiteral("fix it"));
  s->commit();
  // Makes sure the first commit has really reached the scripted host and is held there, so the
  // calls below meet a sheet at work.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
  s->setMessage(QStringLiteral("again"));
  s->commit();
  s->setConfirmPush(true);
  s->push();
  // The question is closed even when the push itself is refused because other work is under way.
  EXPECT_FALSE(s->confirmPush());
  gate->open();
  ASSERT_TRUE(settle(*s));
  // Counted after the work has ended, so a commit or push that had been queued behind the first
  // one, and not dropped, would have had its chance to show up.
  EXPECT_EQ(count(kCommitFix), 1u);
  EXPECT_EQ(count("git commit -dir '/srv/p' -msg 'again'"), 0u);
  EXPECT_EQ(count(kPush), 0u);
}

TEST_F(ChangesSheetTest, APushGoesOutWithTheLongLimitAndReadsNothingAgain) {
  w.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  w.reply(kCommitFix, kDone);
  // The two answers to the push are used in turn: the first try is refused with a text of two
  // lines, which must be shown whole, and the second goes through.
  w.reply(kPush, failureLine("! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push"));
  w.reply(kPush, R"({"ok":true,"summary":"main -> main"})");
  auto s = shownSheet();
  s->setMessage(QStringLiteral("fix it"));
  s->commit();
  ASSERT_TRUE(settle(*s));
  // Taken after the commit's own reload, so a later rise could come only from the pushes.
  const size_t reads = count(kStatus);

  s->setConfirmPush(true);
  s->push();
  EXPECT_FALSE(s->confirmPush());
  EXPECT_TRUE(s->working());
  ASSERT_TRUE(settle(*s));
  EXPECT_EQ(s->result(), QStringLiteral("! [remote rejected] main -> main (pre-receive hook declined)\nerror: failed to push"));
  EXPECT_TRUE(s->failed());
  EXPECT_TRUE(s->canPush()) << "the user can try again";

  // Sent without setting confirmPush again: push() does not ask for it, it only clears it.
  s->push();
  ASSERT_TRUE(settle(*s));
  EXPECT_EQ(s->result(), QStringLiteral("Pushed."));
  EXPECT_FALSE(s->failed());
  // A push that went through withdraws the offer, while the failed one above left it standing.
  EXPECT_FALSE(s->canPush());
  EXPECT_TRUE(s->showsBar()) << "a result, once set, keeps the bar";
  EXPECT_EQ(count(kStatus), reads);
  for (const World::Exec& e : w.execs())
    if (e.arguments == kPush) {
      EXPECT_EQ(e.timeoutMs, 150000);
    }
  EXPECT_EQ(count(kPush), 2u);
}

TEST_F(ChangesSheetTest, WorkUnderWayReachesTheServerWhenTheSheetCloses) {
  w.reply(kStatus, statusReply("main", {{"a.c", "M"}}));
  // Both rounds share one world, so the recorded commands add up; the totals of 1 below hold
  // because each round writes with a different command.
  for (const bool pushing : {false, true}) {
    SCOPED_TRACE(pushing ? "push" : "commit");
    auto s = shownSheet();
    const size_t reads = count(kStatus);
    std::shared_ptr<fakecore::Gate> gate;
    if (pushing) {
      gate = w.late(kPush, kDone);
      // Goes out though this sheet has saved no commit: canPush() tells whether to offer a push,
      // and push() does not hold to it.
      s->push();
    } else {
      gate = w.late(kCommitFix, kDone);
      s->setMessage(QStringLiteral("fix it"));
      s->commit();
    }
    s->disappeared();
    // The sheet is destroyed with its command possibly not yet sent. The arrival awaited below
    // shows that the work does not depend on the sheet being alive.
    s.reset();
    ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
    gate->open();
    // First the worker has to finish, then the events it posted to this thread have to run.
    // Without both steps the check on the reads could pass merely because it came too early.
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(pushing ? kPush : kCommitFix), 1u);
    EXPECT_EQ(count(kStatus), reads) << "nothing is read for a sheet that has gone";
  }
}

TEST_F(ChangesSheetTest, TheSessionPageOpensTheSheetOfItsFolder) {
  SessionTarget t;
  t.title = QStringLiteral("api chat");
  // No sheet without a folder: neither a target whose path was never set nor one with an empty
  // path gives one.
  EXPECT_EQ(ChangesSheetModel::forSession(t, w.link), nullptr);
  t.path = QString();
  EXPECT_EQ(ChangesSheetModel::forSession(t, w.link), nullptr);
  t.path = QStringLiteral("/srv/api");
  auto s = ChangesSheetModel::forSession(t, w.link);
  ASSERT_NE(s, nullptr);
  // The last part of /srv/api gives the name.
  EXPECT_EQ(s->title(), QStringLiteral("Changes in api")) << "the project's name, not the chat's title";
  EXPECT_EQ(s->dir(), QStringLiteral("/srv/api"));
  EXPECT_EQ(s->link(), w.link);
}

TEST_F(ChangesSheetTest, ADiffPageBelongsToTheSheetUntilReleased) {
  w.reply(kStatus, statusReply("main", {{"src/a.c", "M"}, {"b", "??"}}));
  auto s = shownSheet();
  // Two files were listed, so 0 and 1 are the valid rows; one past the end and a negative row give
  // null.
  EXPECT_EQ(s->openDiff(2), nullptr);
  EXPECT_EQ(s->openDiff(-1), nullptr);
  auto* d = qobject_cast<DiffViewModel*>(s->openDiff(1));
  ASSERT_NE(d, nullptr);
  // As a child of the sheet the page is deleted with it at the latest; releaseDiff() lets it go
  // earlier.
  EXPECT_EQ(d->parent(), s.get());
  EXPECT_EQ(d->file(), (GitStatus::File{QStringLiteral("b"), QStringLiteral("??")}));
  EXPECT_EQ(d->dir(), QStringLiteral("/srv/p"));
  QPointer<DiffViewModel> held(d);
  s->releaseDiff(d);
  // Objects handed to deleteLater() are deleted when this event is delivered, and processEvents()
  // called from a test body does not deliver it. The QPointer turns null once the page is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(held.isNull());
}

TEST_F(ChangesSheetTest, ARenameShowsBothNamesAndIsDiffedAgainstTheOldOne) {
  w.reply(kStatus, R"({"ok":true,"branch":"main","remote":true,"files":[)"
                   R"({"path":"new dir/b.c","from":"it's a.c","status":"R"},{"path":"x.png","status":"??","binary":true}]})");
  // The old name goes along as -from, quoted like the path. The joined text with the arrow is for
  // display and must not reach the command line.
  w.reply("git diff -dir '/srv/p' -path 'new dir/b.c' -from 'it'\\''s a.c'",
          R"({"ok":true,"diff":"rename from it's a.c\nrename to new dir/b.c\n","truncated":false})");
  auto s = shownSheet();
  const QVariantList files = s->filesValue();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0].toMap(), (QVariantMap{{"path", QString::fromUtf8("it's a.c \u2192 new dir/b.c")},
                                            {"status", "R"},
                                            {"badge", "REN"},
                                            {"tint", "orange"}}));
  // The host's "binary":true becomes "leftOut" on the row and also makes the sheet say what a
  // commit will leave out.
  EXPECT_EQ(files[1].toMap().value("leftOut"), true);
  EXPECT_EQ(s->commitScope(), QString::fromLatin1(ChangesSheetModel::kCommitLeavesBinaries));
  auto* d = qobject_cast<DiffViewModel*>(s->openDiff(0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), QStringLiteral("b.c"));
  d->appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return d->loaded(); }));
  // Two lines of text give three entries, because the final line break is followed by an empty
  // line.
  EXPECT_EQ(d->lines(), (QStringList{"rename from it's a.c", "rename to new dir/b.c", ""}));
  EXPECT_FALSE(d->note());
}

TEST_F(ChangesSheetTest, PushIsOfferedOnlyWhereThereIsARemote) {
  struct Case {
    const char* remote;  // the field as the host agent sends it, or nothing
    bool offered;
    const char* result;
  };
  // A missing "remote" field counts as there being one, so an answer without it still offers the
  // push. An explicit false withholds it and changes the text of the result.
  for (const Case& c : std::vector<Case>{{",\"remote\":false", false, ChangesSheetModel::kSavedNoRemote},
                                         {",\"remote\":true", true, ChangesSheetModel::kSaved},
                                         {"", true, ChangesSheetModel::kSaved}}) {
    SCOPED_TRACE(c.remote);
    World world;
    const std::string files = R"(,"files":[{"path":"a.c","status":"M"}])";
    world.reply(kStatus, std::string(R"({"ok":true,"branch":"main")") + c.remote + files + "}");
    world.reply(kStatus, std::string(R"({"ok":true,"branch":"main","files":[])") + c.remote + "}");
    world.reply(kCommitFix, kDone);
    ChangesSheetModel s(world.link, QStringLiteral("/srv/p"), QStringLiteral("api"));
    s.appeared();
    ASSERT_TRUE(bridgetest::spinUntil([&] { return s.hasStatus(); }));
    s.setMessage(QStringLiteral("fix it"));
    s.commit();
    ASSERT_TRUE(settle(s));
    // canPush() is true in all three cases, since a commit was saved; the remote is weighed in
    // offersPush(), so that is the one that differs.
    EXPECT_TRUE(s.canPush());
    EXPECT_EQ(s.offersPush(), c.offered);
    EXPECT_EQ(s.result(), QString::fromLatin1(c.result));
    EXPECT_TRUE(s.showsBar());
  }
}

TEST_F(ChangesSheetTest, TheDiffIsCutAtEveryLineBreakWithItsNote) {
  struct Case {
    const char* name;
    std::string diff;
    bool truncated;
    QStringList lines;
    std::optional<QString> note;
  };
  const QString nothing = QString::fromLatin1(DiffViewModel::kNothingToShow);
  const QString cut = QString::fromLatin1(DiffViewModel::kCutShort);
  // An empty diff gives one empty line, not none, and its note says there is nothing to show,
  // unless it was also cut: then the note about the cut wins. Without either the note is unset.
  const std::vector<Case> cases = {
      {"empty", "", false, {QString()}, nothing},
      {"empty and cut", "", true, {QString()}, cut},
      {"ends with a line break", "@@ -0,0 +1 @@\n+x\n", false, {"@@ -0,0 +1 @@", "+x", ""}, std::nullopt},
      {"cut short", "+a\n\n+b", true, {"+a", "", "+b"}, cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.reply("git diff -dir '/srv/p' -path 'it'\\''s a.c'",
                nlohmann::json{{"ok", true}, {"diff", c.diff}, {"truncated", c.truncated}}.dump());
    DiffViewModel d(world.link, QStringLiteral("/srv/p"), {QStringLiteral("it's a.c"), QStringLiteral("M")});
    EXPECT_EQ(d.title(), QStringLiteral("it's a.c"));
    EXPECT_FALSE(d.loaded());
    d.appeared();
    // A second showing while the first request is under way must not ask again; the single
    // recorded command below proves it.
    d.appeared();
    ASSERT_TRUE(bridgetest::spinUntil([&] { return d.loaded(); }));
    EXPECT_EQ(d.lines(), c.lines);
    EXPECT_EQ(d.note(), c.note);
    ASSERT_EQ(world.execs().size(), 1u);
    EXPECT_EQ(world.execs()[0].timeoutMs, 45000);
    // an empty line keeps its height with one space
    for (int i = 0; i < d.rowCount(); ++i) {
      const QString shown = d.data(d.index(i), DiffViewModel::LineRole).toString();
      // The space is added in what the view is given; lines() keeps the empty string.
      EXPECT_EQ(shown, c.lines[i].isEmpty() ? QStringLiteral(" ") : c.lines[i]);
    }
  }
}

TEST_F(ChangesSheetTest, AFailedDiffGivesItsTextAsTheNoteAndNoLines) {
  w.reply("git diff -dir '/srv/p' -path '../x'", failureLine("invalid path"));
  DiffViewModel d(w.link, QStringLiteral("/srv/p"), {QStringLiteral("../x"), QStringLiteral("M")});
  // Watches from before the request. A failure brings no rows, so the model must not announce a
  // reset, yet loaded() still turns true, with the error text as the note.
  QSignalSpy resets(&d, &QAbstractItemModel::modelReset);
  d.appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return d.loaded(); }));
  EXPECT_EQ(d.note(), QStringLiteral("invalid path"));
  EXPECT_EQ(d.rowCount(), 0);
  EXPECT_EQ(resets.count(), 0);
}

TEST_F(ChangesSheetTest, TheWidestLineAndEachRowsColoursComeFromTheModel) {
  const std::string wide(100000, 'w');
  w.reply("git diff -dir '/srv/p' -path 'a'",
          nlohmann::json{{"ok", true}, {"diff", "@@ -1 +1 @@\n-a\n+" + wide + "\n \tb"}, {"truncated", false}}.dump());
  DiffViewModel d(w.link, QStringLiteral("/srv/p"), {QStringLiteral("a"), QStringLiteral("M")});
  d.appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return d.loaded(); }));
  // The 100000 letters and the plus sign before them.
  EXPECT_EQ(d.widestLine(), 100001);
  const QHash<int, QByteArray> roles = d.roleNames();
  EXPECT_EQ(roles.value(DiffViewModel::LineRole), "line");
  EXPECT_EQ(roles.value(DiffViewModel::TintRole), "tint");
  EXPECT_EQ(roles.value(DiffViewModel::FillRole), "fill");
  EXPECT_EQ(d.data(d.index(0), DiffViewModel::TintRole).toString(), QStringLiteral("blue"));
  EXPECT_EQ(d.data(d.index(1), DiffViewModel::FillRole).toString(), QStringLiteral("red"));
  EXPECT_EQ(d.data(d.index(2), DiffViewModel::FillRole).toString(), QStringLiteral("green"));
  // The one old and the one new line of the hunk are used up by now, and a line that begins with a
  // space has no fill in any case.
  EXPECT_EQ(d.data(d.index(3), DiffViewModel::FillRole).toString(), QString());
  // The leading space takes the first column and the tab fills up to the eighth, so eight spaces
  // stand before the b.
  EXPECT_EQ(d.data(d.index(3), DiffViewModel::LineRole).toString(), QStringLiteral("        b"));
  EXPECT_EQ(d.lines().at(3), QStringLiteral(" \tb")) << "the line itself keeps its tab";
  EXPECT_FALSE(d.note());
}

TEST_F(ChangesSheetTest, ALateDiffChangesNothingOnAPageThatHasGone) {
  auto gate = w.late("git diff -dir '/srv/p' -path 'a'", R"({"ok":true,"diff":"+x","truncated":false})");
  auto d = std::make_unique<DiffViewModel>(w.link, QStringLiteral("/srv/p"),
                                           GitStatus::File{QStringLiteral("a"), QStringLiteral("M")});
  d->appeared();
  // The request has to be under way before the page goes, or the test would not cover an answer
  // that arrives late.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
  d->disappeared();
  gate->open();
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
  // A second pass, for events that were posted while the first was running.
  QCoreApplication::processEvents();
  // The page object is still alive here, so these checks show that disappeared() alone is enough
  // to have the answer dropped.
  EXPECT_FALSE(d->loaded());
  EXPECT_TRUE(d->lines().isEmpty());
  d.reset();
}
