// The composer's state over a session on the fake core: the file search's pause on a manual
// clock, its one command per pause, dropped stale and late replies, failures that keep the
// rows; sends with and without attachments, uploads that fail or hang, and what the user
// types and attaches while an upload runs.
#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../tests/TestSupport.h"
#include "FakeCore.h"
#include "link/HelperRunner.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;
using namespace std::chrono_literals;

namespace {

// The connect script answers each connection with this one reply, so the tests run over a
// connection numbered 41 whose host key is reported as pinned.
const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";

// Wraps a helper's output in the core's reply to a finished command. The outer ok only says that
// the command ran; the exit code and the JSON inside stdout carry the helper's own result.
std::string execReply(const std::string& out, int code = 0) {
  return nlohmann::json{{"ok", true}, {"stdout", out}, {"stderr", ""}, {"exitCode", code}}.dump();
}
// A command that ran but was turned down: one JSON line with ok false and the error, and exit code
// 1. The error text is what a failed send shows, as in "Not sent: connection lost".
std::string refusal(const std::string& error) {
  return execReply(nlohmann::json{{"ok", false}, {"code", "x"}, {"error", error}}.dump() + "\n", 1);
}

// Each test gets a view over a real session model and link, with the core faked below them: the
// commands they run end in answer(), on the core's threads. What it answers is keyed by a piece of
// the command line, so a test sets it through hold, refuse and files, which take the lock. The
// pauses run on clock and pass only when a test advances it; replies take real time and are waited
// for with spinUntil.
class Composer : public ::testing::Test {
 public:
  // Clears the scripted answers and the upload count because one test calls this by hand a second
  // time on the same fixture, and expects its paths to start at /up/1 again.
  void SetUp() override {
    gates.clear();
    refusals.clear();
    found.clear();
    uploads = 0;
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
    // The script calls back into the fixture, which is why TearDown waits for the live replies to
    // run out before anything they use goes away.
    fakecore::script().exec = [this](const fakecore::ExecCall& c) { return answer(c); };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells) + "}");
    };
    HostStore::Options o;  // a self-test store: no vault, no sync
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link = std::make_shared<HostLink>(h, *store);
    // The step connects with an empty config, since the scripted connect ignores its arguments. It
    // has to adopt the connection and set the connected state itself before it hands the
    // connection back.
    link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
    link->helperInstall().setReady(true);
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir / "settings.ini"));
    // The quote and the space in this folder have to survive shell quoting: the search command
    // must show it as '/srv/it'\''s app'.
    model = makeModel(QStringLiteral("/srv/it's app"));
    view = std::make_unique<AgentChatView>(model.get(), &clock);
  }
  // The order matters. Gates open first, since a reply held in answer() would stay live and the
  // wait below would run to its five seconds. The view goes before the model it points at, the
  // models before the link they share, and the link before the store it was built on.
  void TearDown() override {
    for (auto& g : gates) g.second->open();
    view.reset();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    model.reset();
    other.reset();
    // Ends each shell the core was asked to open by calling its closed callback with that call's
    // own ctx. The rounds of events and the second wait give what follows from it time to run.
    for (const auto& c : fakecore::shellOpens()) c.closed(1, 0, "", c.ctx);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    link.reset();
    store.reset();
  }

  // Without a path the session has no folder, so a file search has nowhere to look. Each model
  // made here shares the fixture's link and clock.
  std::unique_ptr<AgentSessionModel> makeModel(std::optional<QString> path) {
    SessionTarget t;
    t.hostID = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));
    t.name = QStringLiteral("chat");
    t.path = std::move(path);
    auto m = std::make_unique<AgentSessionModel>(t, link, &clock);
    m->setSettings(settings.get());
    return m;
  }

  // The scripted host agent; runs on the core's threads. A gate set for a command's words
  // holds its answer back until the test opens it.
  Reply answer(const fakecore::ExecCall& c) {
    fakecore::Gate* gate = nullptr;
    std::string failure;
    std::string files;
    {
      // What a command will answer is settled here, before it waits at its gate. The loops do not
      // stop at a match, so among several matching keys the last in map order wins. The closing
      // quote in a key such as "-q 'a'" keeps it from matching the search for 'ab'.
      std::lock_guard<std::mutex> g(lock);
      for (const auto& [words, held] : gates)
        if (c.command.find(words) != std::string::npos) gate = held.get();
      for (const auto& [words, reply] : refusals)
        if (c.command.find(words) != std::string::npos) failure = reply;
      for (const auto& [words, reply] : found)
        if (c.command.find(words) != std::string::npos) files = reply;
    }
    // Waits with the lock released. Waiting inside it would block hold, refuse and files on the
    // test's thread, and the answers to other commands too.
    if (gate) gate->wait();
    // A refusal comes before the upload count is raised, so an upload that is refused and then
    // sent again still gets /up/1.
    if (!failure.empty()) return Reply(failure);
    // With no paths set for the query the answer is an empty list with ok true: a search that
    // found nothing, not one that failed.
    if (c.command.find("project files") != std::string::npos)
      return Reply(execReply((files.empty() ? std::string(R"({"files":[],"ok":true})") : files) + "\n"));
    // Paths are numbered in the order the uploads are answered, so the first file of a send gets
    // /up/1 and the second /up/2.
    if (c.command.find("fs attach") != std::string::npos)
      return Reply(execReply(R"({"ok":true,"path":"/up/)" + std::to_string(++uploads) + R"(","size":1})" "\n"));
    if (c.command.find("agent start") != std::string::npos)
      return Reply(execReply(R"({"ok":true,"state":{"status":"idle"}})" "\n"));
    return Reply(execReply(R"({"ok":true})" "\n"));
  }
  // The reference holds until hold is called again for the same words or SetUp clears the map.
  // Both destroy the old gate, so no reply may be waiting at it by then.
  fakecore::Gate& hold(const std::string& words) {
    std::lock_guard<std::mutex> g(lock);
    auto& gate = gates[words];
    gate = std::make_unique<fakecore::Gate>();
    return *gate;
  }
  // Stays in force for each matching command until the refusals map is cleared; calling it again
  // only replaces the text.
  void refuse(const std::string& words, const std::string& error) {
    std::lock_guard<std::mutex> g(lock);
    refusals[words] = refusal(error);
  }
  // "project files" commands whose line holds `words` answer these paths.
  void files(const std::string& words, const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> g(lock);
    found[words] = nlohmann::json{{"files", paths}, {"ok", true}}.dump();
  }

  // The host agent commands run, the program cut off.
  static std::vector<std::string> commands(const std::string& starting = "") {
    std::vector<std::string> out;
    const std::string prefix = kHelperProgramPrefix;
    for (auto c : fakecore::execCalls()) {
      // A command without the prefix is kept whole rather than skipped, so an empty `starting`
      // lists everything that was run. Searching backwards from position 0 can only match at the
      // very start, which makes rfind a "starts with" test.
      if (c.command.rfind(prefix, 0) == 0) c.command = c.command.substr(prefix.size());
      if (c.command.rfind(starting, 0) == 0) out.push_back(c.command);
    }
    return out;
  }
  // The user messages' texts handed to "agent send", in order.
  static std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const auto& c : fakecore::execCalls()) {
      if (c.command.find("agent send") == std::string::npos) continue;
      // One command's input can hold several records, one JSON object to a line. Records of
      // another type are passed over.
      size_t start = 0;
      while (start < c.stdinData.size()) {
        const size_t nl = c.stdinData.find('\n', start);
        const auto record = nlohmann::json::parse(c.stdinData.substr(start, nl - start));
        if (record.value("type", "") == "user") out.push_back(record["message"]["content"].get<std::string>());
        start = nl + 1;
      }
    }
    return out;
  }
  // For checks that something did not happen, where there is no condition to wait for. It runs
  // queued events but does not move clock.
  static void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  static QStringList names(const PendingAttachmentList& list) {
    QStringList out;
    for (const PendingAttachment& a : list.entries()) out << a.name;
    return out;
  }
  static QStringList rowTexts(const AgentChatView& v) {
    QStringList out;
    for (const auto& r : v.suggestionRows()) out << r.text;
    return out;
  }
  // Types `text` one character after another, `pause` apart.
  void typeOn(AgentChatView& v, const QString& text, std::chrono::milliseconds pause) {
    // The clock also advances after the last character, so on return one `pause` has already
    // passed since the final edit.
    for (const QChar ch : text) {
      v.setDraft(v.draft() + ch);
      clock.advance(pause);
    }
  }

  // Declared before the settings, so it is destroyed after them and their file's folder outlives
  // them.
  vltest::TempDir dir{"vl-composer"};
  ManualClock clock;
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AgentSessionModel> model;
  // A second model for a test that needs one, kept in the fixture so that TearDown drops it before
  // the link.
  std::unique_ptr<AgentSessionModel> other;
  std::unique_ptr<AgentChatView> view;
  // Guards gates, refusals and found between the test's thread and the core's threads in answer().
  std::mutex lock;
  std::map<std::string, std::unique_ptr<fakecore::Gate>> gates;
  std::map<std::string, std::string> refusals;
  std::map<std::string, std::string> found;
  std::atomic<int> uploads{0};
  std::atomic<int> shells{0};
};

// The folder and the query both hold a quote, which a single-quoted shell word writes as '\'':
// close, escaped quote, open again. The words given to files are compared with the finished
// command line, so they have to be spelled in that quoted form.
TEST_F(Composer, QuickTypingRunsOneQuotedSearchAfterThePause) {
  files("-q 'src/it'\\''s/ma'", {"src/it's/main.cpp", "src/it's/make.py"});
  view->setDraft(QStringLiteral("look at "));
  // twenty keystrokes, each well inside the pause of the one before
  typeOn(*view, QStringLiteral("@src/it's/ma"), 100ms);
  typeOn(*view, QStringLiteral("xxxxxxxx"), 100ms);
  // Takes the eight x's off again. That makes 28 edits over 2.8 seconds, so a pause counted from
  // the first edit instead of the last would have run out long before.
  for (int i = 0; i < 8; ++i) {
    view->setDraft(view->draft().chopped(1));
    clock.advance(100ms);
  }
  settle();
  EXPECT_TRUE(commands("project files").empty());
  // 100ms have already passed since the last edit, so this brings the pause to 250ms and the
  // search goes out.
  clock.advance(150ms);
  ASSERT_TRUE(spinUntil([&] { return !view->fileHits().isEmpty(); }));
  EXPECT_EQ(commands("project files"),
            std::vector<std::string>{"project files -dir '/srv/it'\\''s app' -q 'src/it'\\''s/ma'"});
  EXPECT_EQ(fakecore::execCalls().back().timeoutMs, 45000);
  EXPECT_EQ(view->triggerKind(), QStringLiteral("file"));
  EXPECT_EQ(rowTexts(*view), (QStringList{"src/it's/main.cpp", "src/it's/make.py"}));

  // a pick ends the mention: the hits go at once, and nothing more is asked
  view->pickFile(QStringLiteral("src/it's/main.cpp"));
  // The path replaces what was typed after the @, and the space added behind it is what ends the
  // mention.
  EXPECT_EQ(view->draft(), QStringLiteral("look at @src/it's/main.cpp "));
  EXPECT_TRUE(view->fileHits().isEmpty());
  EXPECT_TRUE(view->suggestionRows().isEmpty());
  clock.advance(1s);
  settle();
  EXPECT_EQ(commands("project files").size(), 1u);
}

TEST_F(Composer, OnlyTheNewestQuerysAnswerIsStoredAndFailuresKeepTheRows) {
  std::vector<std::string> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back("a/" + std::to_string(i));
  files("-q 'a'", seven);
  view->setDraft(QStringLiteral("@a"));
  clock.advance(250ms);
  ASSERT_TRUE(spinUntil([&] { return view->fileHits().size() == 7; }));
  // All seven hits are kept, but the rows stop at six, so "a/7" has none.
  EXPECT_EQ(rowTexts(*view), (QStringList{"a/1", "a/2", "a/3", "a/4", "a/5", "a/6"}));

  // the longer mention's search waits, then hangs: the rows of "a" stay meanwhile
  fakecore::Gate& slow = hold("-q 'ab'");
  view->setDraft(QStringLiteral("@ab"));
  EXPECT_EQ(view->fileHits().size(), 7);
  clock.advance(250ms);
  ASSERT_TRUE(spinUntil([&] { return slow.arrivals() >= 1; }));
  EXPECT_EQ(view->fileHits().size(), 7);

  // typed on: the newer query answers first, and the late answer of "ab" is dropped
  files("-q 'ab'", {"late"});
  files("-q 'abc'", {"abc/1"});
  view->setDraft(QStringLiteral("@abc"));
  clock.advance(250ms);
  ASSERT_TRUE(spinUntil([&] { return view->fileHits() == QStringList{"abc/1"}; }));
  slow.open();
  // Waits until the held reply has been delivered. Checking the hits sooner would pass even if
  // that reply were about to overwrite them.
  ASSERT_TRUE(spinUntil([] { return fakecore::liveReplies() == 0; }));
  settle();
  EXPECT_EQ(view->fileHits(), QStringList{"abc/1"});

  // a failed search keeps the rows too
  refuse("-q 'abcd'", "not a project folder");
  view->setDraft(QStringLiteral("@abcd"));
  clock.advance(250ms);
  // One command each for "a", "ab", "abc" and "abcd": a search whose answer is dropped or fails
  // still counts as one.
  ASSERT_TRUE(spinUntil([&] { return commands("project files").size() == 4u; }));
  ASSERT_TRUE(spinUntil([] { return fakecore::liveReplies() == 0; }));
  settle();
  EXPECT_EQ(view->fileHits(), QStringList{"abc/1"});
  EXPECT_EQ(rowTexts(*view), QStringList{"abc/1"});

  // a space, a command or no trigger empties the hits at once
  for (const QString& draft : {QStringLiteral("@abcd "), QStringLiteral("/re"), QStringLiteral("plain")}) {
    view->setDraft(QStringLiteral("@abc"));
    clock.advance(250ms);
    ASSERT_TRUE(spinUntil([&] { return !view->fileHits().isEmpty(); }));
    // No time passes and no events run between this and the check, so setDraft itself has to empty
    // the hits.
    view->setDraft(draft);
    EXPECT_TRUE(view->fileHits().isEmpty()) << draft.toStdString();
  }
}

TEST_F(Composer, CommandRowsFollowTheSessionsList) {
  model->setCommands({{QStringLiteral("Review"), QStringLiteral("Look it over")}, {QStringLiteral("compact"), QString()}});
  int changes = 0;
  QObject::connect(view.get(), &AgentChatView::suggestionRowsChanged, [&] { ++changes; });
  // The match ignores case: "/R" finds "Review" here and "resume" once the list is replaced, but
  // not "compact".
  view->setDraft(QStringLiteral("/R"));
  EXPECT_EQ(view->triggerKind(), QStringLiteral("command"));
  ASSERT_EQ(view->suggestionRows().size(), 1);
  EXPECT_EQ(view->suggestionRows()[0], (AgentChatView::Suggestion{"/Review", "Look it over"}));
  model->setCommands({{QStringLiteral("resume"), QStringLiteral("Pick up")}});
  EXPECT_EQ(rowTexts(*view), QStringList{"/resume"});
  // One signal for the typed draft and one for the replaced list, which changes the rows without
  // the draft being touched.
  EXPECT_EQ(changes, 2);
  view->pickCommand(QStringLiteral("/resume"));
  EXPECT_EQ(view->draft(), QStringLiteral("/resume "));
  EXPECT_TRUE(view->suggestionRows().isEmpty());
  EXPECT_EQ(view->triggerKind(), QString());
  clock.advance(1s);
  settle();
  EXPECT_TRUE(commands("project files").empty());
}

TEST_F(Composer, NoFolderNoSearchAndAViewGoneDropsItsSearch) {
  other = makeModel(std::nullopt);
  {
    AgentChatView bare(other.get(), &clock);
    bare.setDraft(QStringLiteral("@src"));
    clock.advance(1s);
    settle();
    EXPECT_TRUE(bare.fileHits().isEmpty());
  }
  EXPECT_TRUE(commands("project files").empty());

  // gone during the pause: nothing is asked
  view->setDraft(QStringLiteral("@a"));
  view.reset();
  // The pause is a wait on clock, and a view that goes has to take its wait along.
  EXPECT_EQ(clock.pendingWaits(), 0);
  clock.advance(1s);
  settle();
  EXPECT_TRUE(commands("project files").empty());

  // gone while the server looks: the answer finds no view
  view = std::make_unique<AgentChatView>(model.get(), &clock);
  // The key is the command's name alone, so the gate holds back any search, whatever its query.
  fakecore::Gate& slow = hold("project files");
  files("-q 'b'", {"b/1"});
  view->setDraft(QStringLiteral("@b"));
  clock.advance(250ms);
  ASSERT_TRUE(spinUntil([&] { return slow.arrivals() >= 1; }));
  view.reset();
  slow.open();
  ASSERT_TRUE(spinUntil([] { return fakecore::liveReplies() == 0; }));
  // Nothing is checked after this: the test passes by getting here with the answer delivered and
  // no view left to take it.
  settle();
}

TEST_F(Composer, ASendWithoutAttachmentsHandsOnTheDraftAndEmptiesIt) {
  QList<bool> sendingSeen;
  QObject::connect(view.get(), &AgentChatView::sendingChanged, [&] { sendingSeen << view->sending(); });
  for (const QString& blank : {QString(), QStringLiteral(" \n \n ")}) {
    view->setDraft(blank);
    EXPECT_FALSE(view->canSend());
    view->send();
  }
  settle();
  EXPECT_TRUE(fakecore::execCalls().empty());
  // A send that is refused leaves the draft as it was, here the second of the two blanks.
  EXPECT_EQ(view->draft(), QStringLiteral(" \n \n "));

  view->setDraft(QStringLiteral("  fix it\n"));
  EXPECT_TRUE(view->canSend());
  view->send();
  // Emptied within send() itself; the test has not yet waited for the command to run.
  EXPECT_EQ(view->draft(), QString());
  EXPECT_FALSE(view->canSend());
  ASSERT_TRUE(spinUntil([] { return sentTexts().size() == 1; }));
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"fix it"});
  // Sending only turns on while attachments upload, so a send of text alone gives no signal.
  EXPECT_TRUE(sendingSeen.isEmpty());
  EXPECT_TRUE(commands("fs attach").empty());
}

TEST_F(Composer, OnlyWhatWentOutIsClearedAfterAnUpload) {
  struct Case {
    const char* name;
    bool typeMore;  // the user types and attaches while the upload runs
  };
  bool first = true;
  for (const Case& c : {Case{"untouched", false}, Case{"typed on", true}}) {
    SCOPED_TRACE(c.name);
    // The exchange yields true once, so the first case keeps the fixture gtest set up. The second
    // builds a fresh one by hand, which lets both expect /up/1 and /up/2.
    if (!std::exchange(first, false)) {
      TearDown();
      SetUp();
    }
    fakecore::Gate& upload = hold("fs attach");
    view->pending()->append({QUuid::createUuid(), QStringLiteral("a.txt"), "a"});
    view->pending()->append({QUuid::createUuid(), QStringLiteral("b.txt"), "b"});
    view->setDraft(QStringLiteral("look"));
    view->send();
    EXPECT_TRUE(view->sending());
    // Once a command has arrived at the gate the send is under way, so what is typed next comes
    // after the text was taken.
    ASSERT_TRUE(spinUntil([&] { return upload.arrivals() >= 1; }));
    if (c.typeMore) {
      view->setDraft(QStringLiteral("look at this too"));
      view->pending()->append({QUuid::createUuid(), QStringLiteral("c.txt"), "c"});
    }
    view->send();  // one send at a time
    upload.open();
    ASSERT_TRUE(spinUntil([&] { return !view->sending(); }));
    ASSERT_TRUE(spinUntil([] { return !sentTexts().empty(); }));
    EXPECT_EQ(commands("fs attach"), (std::vector<std::string>{"fs attach -name 'a.txt'", "fs attach -name 'b.txt'"}));
    // The text is the draft as it stood at the send, "look", even where the user has typed on
    // since.
    EXPECT_EQ(sentTexts(), std::vector<std::string>{
                               "look\n\nAttached files (read them from these paths):\n- /up/1\n- /up/2"});
    if (c.typeMore) {
      // The draft no longer equals what was sent, so it stays. Of the attachments only the two
      // that went out are removed.
      EXPECT_EQ(view->draft(), QStringLiteral("look at this too"));
      EXPECT_EQ(names(*view->pending()), QStringList{"c.txt"});
      EXPECT_TRUE(view->canSend());
    } else {
      EXPECT_EQ(view->draft(), QString());
      EXPECT_EQ(view->pending()->count(), 0);
      EXPECT_FALSE(view->canSend());
    }
  }
}

TEST_F(Composer, AFailedOrHangingUploadKeepsEverything) {
  // a blank draft with an attachment can be sent: the session supplies the words
  view->pending()->append({QUuid::createUuid(), QStringLiteral("shot.png"), "p"});
  view->setDraft(QStringLiteral(" \n"));
  EXPECT_TRUE(view->canSend());

  // the server does not answer, then the upload fails: busy until then, then all kept
  fakecore::Gate& upload = hold("fs attach");
  // The same words are held and refused, so the command waits at the gate first and fails once it
  // opens.
  refuse("fs attach", "connection lost");
  view->send();
  ASSERT_TRUE(spinUntil([&] { return upload.arrivals() >= 1; }));
  settle();
  EXPECT_TRUE(view->sending());
  upload.open();
  ASSERT_TRUE(spinUntil([&] { return !view->sending(); }));
  EXPECT_EQ(view->draft(), QStringLiteral(" \n"));
  EXPECT_EQ(names(*view->pending()), QStringList{"shot.png"});
  EXPECT_TRUE(view->canSend());
  ASSERT_FALSE(model->items().isEmpty());
  // The failure is told in the chat as a notice, the last item, not by the view.
  EXPECT_EQ(model->items().last().kind, ChatItem::Kind(ChatItem::Notice{QStringLiteral("Not sent: connection lost")}));
  EXPECT_TRUE(sentTexts().empty());

  // the same again once the server takes it
  {
    // The fixture has no call to take a refusal back, so the map is cleared here, under the lock
    // because the core's threads read it.
    std::lock_guard<std::mutex> g(lock);
    refusals.clear();
  }
  view->send();
  ASSERT_TRUE(spinUntil([&] { return !view->sending() && view->pending()->count() == 0; }));
  ASSERT_TRUE(spinUntil([] { return !sentTexts().empty(); }));
  EXPECT_EQ(sentTexts(), std::vector<std::string>{
                             "Look at the attached.\n\nAttached files (read them from these paths):\n- /up/1"});
  // The blank draft is unchanged since the send, so it is cleared like any other that went out.
  EXPECT_EQ(view->draft(), QString());
}

TEST_F(Composer, AViewClosedDuringASendLeavesTheSendToTheSession) {
  fakecore::Gate& upload = hold("fs attach");
  view->pending()->append({QUuid::createUuid(), QStringLiteral("a.txt"), "a"});
  view->setDraft(QStringLiteral("take it"));
  view->send();
  ASSERT_TRUE(spinUntil([&] { return upload.arrivals() >= 1; }));
  // The upload is still held at the gate here, so the message can only be put together after the
  // view is gone, by the model.
  view.reset();
  upload.open();
  ASSERT_TRUE(spinUntil([] { return !sentTexts().empty(); }));
  EXPECT_EQ(sentTexts()[0].rfind("take it\n\nAttached files", 0), 0u);
}

}  // namespace
