// The agent self test in process over a scripted server: a real session model fed the
// records the host agent would send, on a manual clock. Its findings and lines (a pass, a
// reply without "pong", a file not written, several permission requests, the word limit,
// the listing and the copy), the long roads on the clock (never ready, a failed chat, no
// permission request, an interrupt ignored), the failures that end it, what it asks of the
// server (with a folder that holds a single quote), and its small helpers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "link/HelperError.h"
#include "process.h"
#include "selftest/AgentTest.h"
#include "selftest/SelfTest.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "wait.h"
#include "stdout_capture.h"

namespace {

using namespace vl::app;
using namespace std::chrono_literals;

using selftesttest::StdoutCapture;

// How the scripted server and its agent behave.
struct Behaviour {
  // `ready` is fed a started record and skips connecting; `starting` has its connect held at the
  // gate; `fails` gets the same connect error, but at once.
  enum class Chat { ready, starting, fails };
  Chat chat = Chat::ready;
  int asks = 1;                  // permission requests after the first message
  std::string reply = "pong";    // the answer once every request is decided
  bool writes = true;            // the file holds "hi" afterwards
  int wordsBeforeStop = 125;     // streamed before the interrupt
  bool heedsInterrupt = true;    // false: goes on to 900 words and never ends the turn
  bool sameCopy = true;          // the download equals the upload
  std::string listedName = "vl-upload-selftest.bin";
  // Equal to the size of the upload the run makes, so the listing agrees with it by default.
  int64_t listedSize = 300000;
  // The upload throws after its data and path have been recorded.
  bool uploadShort = false;
  // The stop is counted, then throws.
  bool stopFails = false;
};

const QUuid kRecord = QUuid::fromString(QStringLiteral("{0d6a3c1e-3b7f-4f0e-9a51-6c2d8e4f1a77}"));

// Wraps a line the way the host agent reports input it has taken. send() and decide() feed it
// first, so the model sees the input before any answer to it.
Json echo(const Json& line) { return Json{{"type", "vlhost"}, {"subtype", "input"}, {"line", line}}; }
Json assistant(const std::string& text) {
  return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}
// Ends the turn under way. Without it the model stays working, which is how an ignored interrupt
// is played.
Json turnEnd() { return Json{{"type", "result"}, {"is_error", false}, {"result", "done"}}; }

// Holds the fake core's connect until released: a chat that stays starting.
struct ConnectGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      // The flag changes under the mutex so that a waiter cannot check it, find it false and then
      // miss the notification before it sleeps.
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

// Plays the server's side by calls: each one is recorded in a public field, and its answer goes
// straight into the model as stream records. The first message brings the permission requests, the
// last decision brings the reply and the turn's end, the second message brings the essay, and the
// interrupt ends it or is ignored. open() has to come before openChat(), which uses the link, and
// openChat() before whatever feeds the model.
class ScriptedServer : public SelfTest::AgentServer {
 public:
  // Keeps a reference to the clock, so the clock must outlive the server. The settings live in a
  // file under `dir`, apart from the user's own.
  ScriptedServer(Behaviour b, ManualClock& clock, const std::string& dir) : b_(std::move(b)), clock_(clock) {
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(dir + "/settings.ini"));
  }
  // The chat goes before the link it shares, and the link before the store it was built on, which
  // is destroyed afterwards with the other members.
  ~ScriptedServer() override {
    model_.reset();
    link_.reset();
  }

  QCoro::Task<void> open(QString host, QString user) override {
    opened = host + u'|' + user;
    store_ = helpertest::inertStore();
    link_ = std::shared_ptr<HostLink>(helpertest::coreLink(*store_).release());
    co_return;
  }
  QUuid hostID() const override { return kRecord; }
  bool claudeFound() const override { return true; }
  // Appears as "repos: 2" in kHelperLine.
  qsizetype repoCount() const override { return 2; }
  AgentSessionModel& openChat(const SessionTarget& target) override {
    this->target = target;
    // The model runs on the same manual clock as the self test, so both see time move together.
    model_ = std::make_unique<AgentSessionModel>(target, link_, &clock_);
    model_->setSettings(settings_.get());
    // A chat that is not ready takes the real connect path into the fake core, where the script
    // set by serve() holds or refuses it. A ready one needs no core: the started record is enough.
    if (b_.chat != Behaviour::Chat::ready) model_->connect();
    else feed({{"type", "vlhost"}, {"subtype", "started"}});
    return *model_;
  }
  void send(const QString& text) override {
    // Appended before the size is looked at, so 1 means this is the first message.
    sent.append(text);
    feed(echo({{"type", "user"}, {"message", {{"content", text.toStdString()}}}}));
    if (sent.size() == 1) {
      // Ids run p1, p2 and so on. With asks at 0 just the echo is fed and the turn stays open,
      // which leaves the run waiting for a request.
      for (int i = 1; i <= b_.asks; ++i)
        feed({{"type", "control_request"},
              {"request_id", "p" + std::to_string(i)},
              {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Write"}, {"input", {{"file_path", "f"}}}}}});
    } else {
      // No turn end follows: the interrupt has to find the essay still under way.
      words(b_.wordsBeforeStop);
    }
  }
  void decide(const QString& requestID, bool allow) override {
    decisions.append(requestID + (allow ? u'+' : u'-'));
    feed(echo({{"type", "control_response"},
               {"response", {{"subtype", "success"}, {"request_id", requestID.toStdString()},
                             {"response", {{"behavior", allow ? "allow" : "deny"}}}}}}));
    // With three requests, p1 and p2 bring only their echoes, and the decision on p3 brings the
    // reply. The run therefore gets no answer unless it decides every request.
    if (decisions.size() == b_.asks) {
      feed(assistant(b_.reply));
      feed(turnEnd());
    }
  }
  void interrupt() override {
    ++interrupts;
    if (b_.heedsInterrupt) feed(turnEnd());
    else words(900 - b_.wordsBeforeStop);
  }
  QCoro::Task<ExecResult> exec(QString command) override {
    commands.append(command);
    ExecResult r;
    r.exitCode = 0;
    // The command that reads the agent's file begins with "cat "; a plain "rm" gets empty output.
    // An unwritten file also gives empty output with exit code 0, so the text has to decide.
    if (command.startsWith(QLatin1String("cat ")) && b_.writes) r.stdoutText = QStringLiteral("hi");
    co_return r;
  }
  QCoro::Task<void> upload(QByteArray data, QString path) override {
    uploadPath = path;
    uploaded = data;
    if (b_.uploadShort) throw HelperError::failed(QStringLiteral("The upload arrived incomplete."));
    co_return;
  }
  QCoro::Task<QByteArray> download(QString path) override {
    downloadPath = path;
    QByteArray copy = uploaded;
    // Flips the lowest bit of the middle byte, index 150000 of 300000. The size stays right, so
    // only a comparison of the contents can notice. Needs an upload that is not empty.
    if (!b_.sameCopy) copy[copy.size() / 2] = char(copy[copy.size() / 2] ^ 1);
    co_return copy;
  }
  QCoro::Task<QList<RemoteEntry>> list(QString folder) override {
    listed = folder;
    // A folder comes first, so the run has to search the entries for its file by name.
    co_return QList<RemoteEntry>{{QStringLiteral("src"), true, 4096, 0},
                                 {QString::fromStdString(b_.listedName), false, b_.listedSize, 0}};
  }
  QCoro::Task<void> stopAgent() override {
    // Counted before the possible failure, so `stops` tells how often a stop was tried.
    ++stops;
    if (b_.stopFails) throw HelperError::failed(QStringLiteral("no agent vl-selftest"));
    co_return;
  }

  // A failing chat has had its failure from the core: the clock may move on.
  bool settled() const {
    // True at once for the other chats and before the model exists. The failing connect is
    // answered in real time, so moving the clock too early could use up the wait for readiness
    // before the failure arrives.
    return b_.chat != Behaviour::Chat::fails || !model_ || model_->status().kind() == AgentSessionStatus::Kind::failed;
  }

  // No attach under way.
  bool idleOrFailed() const { return !model_ || model_->status().kind() != AgentSessionStatus::Kind::starting; }

  // What the test asked for.
  QString opened, uploadPath, downloadPath, listed;
  SessionTarget target;
  QStringList sent, decisions, commands;
  QByteArray uploaded;
  int interrupts = 0, stops = 0;

 private:
  // The model reads a byte stream in which a newline ends a record; without it the record would
  // stay incomplete.
  void feed(const Json& record) { model_->consumeStream(QByteArray::fromStdString(record.dump() + "\n")); }
  // Each line is an assistant record of its own. An odd count ends in a single word: 125 gives 62
  // lines of two and one of one.
  void words(int count) {
    // Two words a line with a run of spaces between them: a run is one gap.
    for (int i = 0; i < count; i += 2) feed(assistant(i + 1 < count ? "river  flows" : "river"));
  }

  Behaviour b_;
  ManualClock& clock_;
  std::unique_ptr<UserSettings> settings_;
  // Declared ahead of link_ and model_: members are destroyed in reverse order, so the store
  // outlives what was built on it.
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentSessionModel> model_;
};

struct Outcome {
  std::string out;
  // Stays -1 when the run did not finish, a value no test expects.
  int status = -1;
  std::chrono::milliseconds took{0};  // on the manual clock
};

// Owns the clock, the gate and the scripted server, and drives the run by hand: events are
// processed, then the clock moves one step. serve() must come before run(), which takes the server
// from the fixture.
class AgentScripted : public ::testing::Test {
 protected:
  // Also called between table rows by serveAfresh, so it closes the gate again after the previous
  // TearDown opened it.
  void SetUp() override {
    fakecore::reset();
    gate_.open = false;
    SelfTest::setClock(&clock_);
  }
  void TearDown() override {
    // Has to come first: a connect still held at the gate would keep the chat starting, and the
    // wait below could not succeed.
    gate_.release();
    // The held connect answers; the link and the chat take its failure before they go.
    if (server_)
      vltest::waitUntil([&] {
        // The connect's answer reaches the model through the event loop, so waiting without
        // processing events would not let the status change.
        QCoreApplication::processEvents();
        return server_->idleOrFailed();
      });
    QCoreApplication::processEvents();
    server_.reset();
    QCoreApplication::processEvents();
    // Last, once the server and its model are gone. SelfTest holds a pointer to this fixture's
    // clock, which must not be left behind.
    SelfTest::setClock(nullptr);
  }

  ScriptedServer& serve(Behaviour b) {
    fakecore::Script s;
    // Read before `b` is moved into the server below. The script outlives this call, so it takes a
    // copy of the value.
    const bool fails = b.chat == Behaviour::Chat::fails;
    s.connect = [this, fails](const std::string&, fakecore::SignCall) -> fakecore::Reply {
      if (!fails) {
        std::unique_lock l(gate_.m);
        // The predicate covers a gate that was opened before the wait began, as well as spurious
        // wake-ups.
        gate_.cv.wait(l, [&] { return gate_.open; });
      }
      // Both roads end here: a failing chat at once, a starting one when TearDown opens the gate.
      return std::string(R"({"ok":false,"code":"connect_failed","error":"no route to host"})");
    };
    // The script has to be in place before openChat can connect.
    fakecore::setScript(std::move(s));
    server_ = std::make_unique<ScriptedServer>(std::move(b), clock_, dir_.path());
    return *server_;
  }
  // A case of a table: a fresh fixture, then the usual server with `change` made to it.
  ScriptedServer& serveAfresh(const std::function<void(Behaviour&)>& change) {
    // Runs before the first row too, when there is no server yet, and again after the test by the
    // framework; it copes with both.
    TearDown();
    SetUp();
    Behaviour b;
    change(b);
    return serve(std::move(b));
  }

  // "--selftest-agent" over the scripted server, with its verdict; the clock moves in the
  // harness's own steps while the run waits.
  Outcome run(const QStringList& arguments = {QStringLiteral("server"), QStringLiteral("me"),
                                              QStringLiteral("/srv/app")}) {
    ScriptedServer* server = server_.get();
    // Stands in for the shipped modes, so the flag leads to runAgent with the scripted server
    // while verdict still prints the closing PASS or FAIL line and gives the status.
    const QList<SelfTest::Mode> table{{"--selftest-agent", [server](QStringList a) {
                                         return SelfTest::runAgent(std::move(a), *server);
                                       }}};
    Outcome o;
    std::optional<int> status;
    const WallTime start = clock_.now();
    {
      StdoutCapture capture;
      // Stores the result when the task ends, which lets the loop below poll for it without
      // blocking. Task and target are passed as parameters so that they live in the coroutine's
      // own frame.
      auto hold = [](QCoro::Task<int> t, std::optional<int>* into) -> QCoro::Task<void> { *into = co_await t; };
      auto running = hold(SelfTest::verdict(QStringLiteral("--selftest-agent"), arguments, &table), &status);
      // The limit stops a run that would never end; its status then stays -1.
      for (int spins = 0; !status && spins < 20000; ++spins) {
        QCoreApplication::processEvents();
        if (!server->settled())
          vltest::waitUntil([&] {
            QCoreApplication::processEvents();
            return server->settled();
          });
        // Checked again because the events just processed may have finished the run; one more step
        // would make `took` too long.
        if (!status) clock_.advance(SelfTest::kAgentLook);
      }
      // Read while the capture is still in place, before anything else can print.
      o.out = capture.text();
    }
    o.status = status.value_or(-1);
    o.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
    return o;
  }

  // Declared before the server, which keeps a reference to it.
  ManualClock clock_;
  vltest::TempDir dir_{"vl-agent-scripted"};
  ConnectGate gate_;
  std::unique_ptr<ScriptedServer> server_;
};

// Printed once the server is open, from claudeFound() and repoCount(). A run refused for its
// arguments never gets this far.
constexpr const char* kHelperLine = "helper ok, claude found: true, repos: 2\n";

TEST_F(AgentScripted, FindingsAndTheirLines) {
  struct Case {
    const char* name;
    std::function<void(Behaviour&)> change;
    const char* out;
    int status;
    std::chrono::milliseconds took = 2500ms;  // the working wait saw working at once, then the 2.5 s of answer
  };
  // The rows pin the edges of each finding. "PONG." passes, so case and punctuation do not matter.
  // Without a pong the reply wait runs its full 60 s before the usual 2.5 s. The word limit
  // excludes 700 itself: 699 passes, and 700 fails although its line still says the stop worked.
  // "Identical" needs the same bytes, the exact name and the exact size, so 299999 or a ".part"
  // name fails even with a perfect copy.
  const Case cases[] = {
      {"a pass", [](Behaviour&) {},
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: true\nSELFTEST PASS\n",
       0},
      {"pong in any case", [](Behaviour& b) { b.reply = "PONG."; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: true\nSELFTEST PASS\n",
       0},
      {"no pong, every later step still runs", [](Behaviour& b) { b.reply = "Done, the file is there."; },
       "approval requested: true\nreply received: false\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: true\nSELFTEST FAIL\n",
       1, 60s + 2500ms},
      {"the file not written", [](Behaviour& b) { b.writes = false; },
       "approval requested: true\nreply received: true\nfile written by agent: false\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: true\nSELFTEST FAIL\n",
       1},
      {"699 words are few enough", [](Behaviour& b) { b.wordsBeforeStop = 699; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 699\nupload and download identical: true\nSELFTEST PASS\n",
       0},
      {"700 words are not", [](Behaviour& b) { b.wordsBeforeStop = 700; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 700\nupload and download identical: true\nSELFTEST FAIL\n",
       1},
      {"the copy differs", [](Behaviour& b) { b.sameCopy = false; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: false\nSELFTEST FAIL\n",
       1},
      {"listed with another size", [](Behaviour& b) { b.listedSize = 299999; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: false\nSELFTEST FAIL\n",
       1},
      {"not listed", [](Behaviour& b) { b.listedName = "vl-upload-selftest.bin.part"; },
       "approval requested: true\nreply received: true\nfile written by agent: true\n"
       "stop worked: true after 0.0s, words received: 125\nupload and download identical: false\nSELFTEST FAIL\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer& server = serveAfresh(c.change);
    const Outcome o = run();
    EXPECT_EQ(o.out, std::string(kHelperLine) + c.out);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(server.stops, 1) << "the agent is stopped at the end";
    // Can be compared exactly, since time moves only by the steps taken in run().
    EXPECT_EQ(o.took, c.took);
  }
}

TEST_F(AgentScripted, SeveralRequestsAreEachAllowedInOrder) {
  Behaviour b;
  b.asks = 3;
  ScriptedServer& server = serve(b);
  const Outcome o = run();
  EXPECT_EQ(o.status, 0) << o.out;
  // The scripted reply waits for the third decision, so a run that stopped after the first request
  // would fail the status check too.
  EXPECT_EQ(server.decisions, (QStringList{"p1+", "p2+", "p3+"}));
}

TEST_F(AgentScripted, WhatTheServerIsAskedFor) {
  ScriptedServer& server = serve(Behaviour{});
  // The single quote in the folder tests the shell quoting, and the fourth argument shows that
  // extra ones are ignored.
  const Outcome o = run({QStringLiteral("10.0.0.5"), QStringLiteral("dev"), QStringLiteral("/srv/it's"),
                         QStringLiteral("ignored")});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(server.opened, QStringLiteral("10.0.0.5|dev"));
  EXPECT_EQ(server.target.hostID, kRecord);
  EXPECT_EQ(server.target.name, QStringLiteral("vl-selftest"));
  EXPECT_EQ(server.target.title, QStringLiteral("selftest"));
  EXPECT_EQ(server.target.path, QStringLiteral("/srv/it's"));
  EXPECT_FALSE(server.target.chat);
  EXPECT_FALSE(server.target.shellOnly);
  EXPECT_FALSE(server.target.commandOverride || server.target.resume || server.target.terminal ||
               server.target.prompt);
  // the manual clock starts at 1,700,000,000 s
  EXPECT_EQ(server.sent, (QStringList{"Use the Write tool to create a file named vl-selftest-1700000000.txt "
                                      "containing the word hi. Then reply with just the word pong.",
                                      "Write a 900 word essay about rivers. Do not use any tools."}));
  EXPECT_EQ(server.interrupts, 1);
  // Inside single quotes a quote is written as '\'' (close, escaped quote, reopen), so /srv/it's
  // becomes '/srv/it'\''s. Reading and removing share one command, and the ";" lets the removal
  // run even when the read fails. The second command clears away the upload.
  EXPECT_EQ(server.commands,
            (QStringList{"cat '/srv/it'\\''s/vl-selftest-1700000000.txt'; "
                         "rm -f '/srv/it'\\''s/vl-selftest-1700000000.txt'",
                         "rm -f '/srv/it'\\''s/vl-upload-selftest.bin'"}));
  // Paths for upload, download and listing are handed over as they are; only text for the shell is
  // quoted.
  EXPECT_EQ(server.uploadPath, QStringLiteral("/srv/it's/vl-upload-selftest.bin"));
  EXPECT_EQ(server.downloadPath, server.uploadPath);
  EXPECT_EQ(server.listed, QStringLiteral("/srv/it's"));
  EXPECT_EQ(server.uploaded.size(), 300000);
  EXPECT_EQ(server.stops, 1);
}

// The waits that end a run on the clock: each decides once more at its deadline.
TEST_F(AgentScripted, TheLongRoads) {
  struct Case {
    const char* name;
    std::function<void(Behaviour&)> change;
    std::string out;
    std::chrono::milliseconds took;
    // 0 where the run ends early, 1 where it goes through every step to the end.
    int stops;
  };
  // Each row uses up one wait in full: 20 s to become ready, 60 s for a permission request, 15 s
  // for the stop. The first two end the run there. The ignored interrupt only fails its finding:
  // the file transfer and the final stop still follow, and the count shows all 125 + 775 = 900
  // words.
  const Case cases[] = {
      {"a chat that stays starting", [](Behaviour& b) { b.chat = Behaviour::Chat::starting; },
       std::string(kHelperLine) + "never became ready: starting\nSELFTEST FAIL\n", 20s, 0},
      {"no permission request", [](Behaviour& b) { b.asks = 0; },
       std::string(kHelperLine) + "approval requested: false\nSELFTEST FAIL\n", 60s, 0},
      {"an interrupt ignored",
       [](Behaviour& b) { b.heedsInterrupt = false; },
       std::string(kHelperLine) +
           "approval requested: true\nreply received: true\nfile written by agent: true\n"
           "stop worked: false after 15.0s, words received: 900\nupload and download identical: true\n"
           "SELFTEST FAIL\n",
       2500ms + 15s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer& server = serveAfresh(c.change);
    const Outcome o = run();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.took, c.took);
    EXPECT_EQ(server.stops, c.stops);
    if (c.stops == 0) {
      EXPECT_TRUE(server.commands.isEmpty()) << "an early end leaves the server as it is";
    }
  }
}

TEST_F(AgentScripted, AFailedChatIsNamedWithItsText) {
  serve(Behaviour{.chat = Behaviour::Chat::fails});
  const Outcome o = run();
  EXPECT_EQ(o.status, 1);
  const std::string prefix = std::string(kHelperLine) + "never became ready: failed(\"";
  // rfind from position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
  // The core's message need only appear somewhere within the quotes; the words around it are left
  // open.
  EXPECT_NE(o.out.find("no route to host"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("\")\nSELFTEST FAIL\n")) << o.out;
}

TEST_F(AgentScripted, FailuresEndTheRunAndLeaveWhatWasMade) {
  {
    ScriptedServer& server = serve(Behaviour{.uploadShort = true});
    const Outcome o = run();
    EXPECT_TRUE(o.out.ends_with("words received: 125\nERROR The upload arrived incomplete.\nSELFTEST FAIL\n")) << o.out;
    // The one command is the read and removal of the agent's file, which comes before the upload.
    EXPECT_EQ(server.commands.size(), 1) << "the upload is not removed";
    EXPECT_EQ(server.stops, 0) << "the agent is not stopped";
  }
  {
    // The failure comes after the last finding, so all lines are printed as in a pass, and the
    // error alone turns the verdict.
    serveAfresh([](Behaviour& b) { b.stopFails = true; });
    const Outcome o = run();
    EXPECT_TRUE(o.out.ends_with("upload and download identical: true\nERROR no agent vl-selftest\nSELFTEST FAIL\n"))
        << o.out;
  }
}

TEST_F(AgentScripted, TooFewArgumentsFailWithoutALine) {
  // None and two: the run needs host, user and folder.
  for (const QStringList& arguments : {QStringList{}, QStringList{"server", "me"}}) {
    ScriptedServer& server = serve(Behaviour{});
    const Outcome o = run(arguments);
    EXPECT_EQ(o.out, "SELFTEST FAIL\n");
    // The count is checked before the server is touched, which is also why the helper line is
    // absent.
    EXPECT_TRUE(server.opened.isEmpty());
  }
  // the shipped mode as well
  std::optional<int> status;
  StdoutCapture capture;
  auto hold = [](QCoro::Task<int> t, std::optional<int>* into) -> QCoro::Task<void> { *into = co_await t; };
  // Without a table, verdict uses the shipped modes. Two arguments end that run before it could
  // need a real server.
  auto running = hold(SelfTest::verdict(QStringLiteral("--selftest-agent"), {QStringLiteral("a"), QStringLiteral("b")},
                                        nullptr),
                      &status);
  // The clock is not moved here: this run has to finish on events alone.
  vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return status.has_value();
  });
  EXPECT_EQ(capture.text(), "SELFTEST FAIL\n");
  EXPECT_EQ(status, 1);
}

TEST(AgentHelpers, WordsFileNameAndStatus) {
  // Only spaces part words, and a run of them counts as one gap. A newline or tab does not:
  // "one\ntwo" is 1 and "one\ttwo three" is 2, while "a\n b" is 2 thanks to its space.
  const struct {
    const char* text;
    qsizetype words;
  } texts[] = {{"", 0}, {"   ", 0}, {"one", 1}, {"one two", 2}, {"  one   two  ", 2},
               {"one\ntwo", 1}, {"one\ttwo three", 2}, {"a\n b", 2}};
  for (const auto& t : texts) EXPECT_EQ(SelfTest::wordCount(QString::fromUtf8(t.text)), t.words) << t.text;

  // The name carries whole seconds, rounded down: 1700000000700 ms gives 1700000000, and 999 ms
  // gives 0.
  EXPECT_EQ(SelfTest::agentFileName(fromMsSinceEpoch(1'700'000'000'700.0)),
            QStringLiteral("vl-selftest-1700000000.txt"));
  EXPECT_EQ(SelfTest::agentFileName(fromMsSinceEpoch(999.0)), QStringLiteral("vl-selftest-0.txt"));

  EXPECT_EQ(SelfTest::statusDescription(AgentSessionStatus::starting()), QStringLiteral("starting"));
  EXPECT_EQ(SelfTest::statusDescription(AgentSessionStatus::working()), QStringLiteral("working"));
  EXPECT_EQ(SelfTest::statusDescription(AgentSessionStatus::failed(QStringLiteral("gone"))),
            QStringLiteral("failed(\"gone\")"));

  const QByteArray a = SelfTest::secureRandomBytes(300000), b = SelfTest::secureRandomBytes(300000);
  EXPECT_EQ(a.size(), 300000);
  // At 300000 bytes, two equal draws by chance are practically impossible, so equality would mean
  // the bytes are not random.
  EXPECT_NE(a, b);
}

}  // namespace
