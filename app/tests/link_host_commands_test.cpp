// The link's project, chat, git, key and file commands: the exact command lines, stdin and
// limits they hand to the core and what they make of the replies (fake core), the values
// reaching a fake vlhost's argv through a real shell on This Computer, and downloads over
// scripted streams.
#include <QCoreApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "link/HelperRunner.h"
#include "link/CancelFlag.h"
#include "link/HostCommands.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/HostStore.h"
#include "store/Clock.h"
#include "store/SecretStore.h"

using namespace vl::app;
using bridgetest::Outcome;
using bridgetest::run;
using fakecore::Reply;
using helpertest::execReply;
using helpertest::inertStore;
using helpertest::kFakeConnected;

namespace {

// A call's outcome as one text: the value as the case shows it, or the failure.
template <typename T, typename Show>
std::string told(const Outcome<T>& out, Show show) {
  // Only a value is passed to show. Failures get a fixed prefix by type, so a case that expects
  // "failed: " also pins which kind of error came back.
  if (out.value) return show(*out.value);
  try {
    std::rethrow_exception(out.error);
  } catch (const HelperError& e) {
    return "failed: " + e.description().toStdString();
  } catch (const DecodeError&) {
    return "decode error";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// An empty list and a list of one empty string both give an empty text.
std::string join(const QStringList& list) { return list.join(QLatin1Char('|')).toStdString(); }

// Gives type, key and device with blanks between them and a bar between entries, in the order
// received.
std::string keysOf(const QList<EnrolledKey>& keys) {
  std::string s;
  for (const EnrolledKey& k : keys) s += (s.empty() ? "" : "|") + (k.type + " " + k.key + " " + k.device).toStdString();
  return s;
}

// Writes one chat as id, dir, title, name, last and updated. A missing name or last shows as "-",
// which keeps it apart from one that is there but empty.
std::string chatsOf(const QList<ChatInfo>& chats) {
  std::string s;
  for (const ChatInfo& c : chats) {
    s += (s.empty() ? "" : "|") + (c.id + "," + c.dir + "," + c.title + "," + c.name.value_or("-") + "," +
                                   c.last.value_or("-"))
                                      .toStdString() +
         "," + std::to_string(c.updated);
    // A search match must leave these three unset, even when the reply carries such keys. The
    // marker makes a filled one break the comparison.
    if (c.lastMine || c.agent || c.status) s += ",EXTRA";
  }
  return s;
}

// One operation on a link whose host agent counts as checked.
using Operation = std::function<std::string(HostLink&)>;

// The fixture answers every exec with the text in reply, so a case sets that text, makes its call
// and then reads what the core was given.
class CommandsOnTheCore : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kFakeConnected); };
    // Captures the fixture and reads reply when the call comes, so a test can change the answer at
    // any time after SetUp.
    fakecore::script().exec = [this](const fakecore::ExecCall&) { return Reply(execReply(reply)); };
    // The secret store is set for the whole process. A store in memory keeps the tests away from
    // the user's keyring, and TearDown takes it out again after the link and the host store are
    // gone.
    setSecretStore(secrets);
    store = inertStore();
    link = helpertest::coreLink(*store);
    link->helperInstall().setReady(true);  // no probe: only the command itself reaches the core
  }
  void TearDown() override {
    // The link refers to the store and therefore goes before it.
    link.reset();
    store.reset();
    setSecretStore(nullptr);
  }

  std::string reply;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
};

// Keeps a missing note ("none") apart from an empty one ("[]"), since the two are different
// replies.
std::string showMade(const ProjectMade& m) {
  return m.path.toStdString() + " note=" + (m.note ? "[" + m.note->toStdString() + "]" : "none");
}
std::string showNothing(const bridgetest::Unit&) { return "done"; }

// Each case fixes both directions of one command: what goes out as line, stdin and limit, and what
// its reply turns into.
TEST_F(CommandsOnTheCore, EachCommandSendsItsLineStdinAndLimitAndReadsItsReply) {
  struct Case {
    const char* name;
    Operation call;
    std::string reply;
    std::string command;  // after the program path
    // Without a value the command is meant to have no stdin; an empty string means stdin that
    // holds nothing.
    std::optional<std::string> input;
    int32_t limit;
    std::string result;
  };
  // The length is given because the bytes begin with a NUL, at which a constructor that takes only
  // a C string would stop. The five are NUL, a, 0xff, a line feed and NUL.
  const QByteArray binary("\0a\xff\n\0", 5);
  const std::vector<Case> cases = {
      {"githubRepos keeps the order received",
       [](HostLink& l) {
         // Adds a star to a repository that is present. The reply names zeta before alpha, so a
         // sorted list would fail.
         return told(run(l.githubRepos()), [](const auto& v) {
           std::string s;
           for (const GitHubRepo& r : v) s += r.nameWithOwner.toStdString() + (r.present ? "*" : "") + " ";
           return s;
         });
       },
       R"({"ok":true,"repos":[{"nameWithOwner":"me/zeta","name":"zeta","isPrivate":true,"present":true},)"
       R"({"nameWithOwner":"me/alpha","name":"alpha","isPrivate":false,"description":null,"present":false}]})",
       "project list", std::nullopt, 60000, "me/zeta* me/alpha "},
      {"cloneRepo quotes the project",
       [](HostLink& l) {
         // Single quotes hold everything but a single quote. That one closes the quoting, adds an
         // escaped quote and opens it again: it's/x becomes 'it'\''s/x'.
         return told(run(l.cloneRepo(QStringLiteral("it's/x"))),
                                                 [](const auto& v) { return showMade(v); });
       },
       R"({"ok":true,"path":"/home/u/x"})", "project clone -repo 'it'\\''s/x'", std::nullopt, 960000,
       "/home/u/x note=none"},
      {"cloneURL passes the address as typed",
       [](HostLink& l) {
         // The leading blank, the $ and the final line feed have to come through inside the
         // quotes, neither trimmed nor expanded.
         return told(run(l.cloneURL(QStringLiteral(" https://h/$x/é\n"))),
                                                 [](const auto& v) { return showMade(v); });
       },
       R"({"ok":true,"path":"/home/u/é"})", "project clone -url ' https://h/$x/é\n'", std::nullopt, 960000,
       "/home/u/é note=none"},
      {"newProject: name quoted, option word bare",
       [](HostLink& l) {
         // The call still succeeds when the reply carries a note: the project has its path, and
         // the note is handed on beside it.
         return told(run(l.newProject(QStringLiteral("my-app"), QStringLiteral("private"))),
                                                 [](const auto& v) { return showMade(v); });
       },
       R"({"note":"Created on the server, but GitHub said: no","ok":true,"path":"/home/u/my-app"})",
       "project new -name 'my-app' -github private", std::nullopt, 180000,
       "/home/u/my-app note=[Created on the server, but GitHub said: no]"},
      {"newProject with none still sends the flag; an empty note stays",
       [](HostLink& l) {
         return told(run(l.newProject(QStringLiteral("a"), QStringLiteral("none"))),
                                                 [](const auto& v) { return showMade(v); });
       },
       R"({"note":"","ok":true,"path":"/home/u/a"})", "project new -name 'a' -github none", std::nullopt, 180000,
       "/home/u/a note=[]"},
      {"projectFiles through the default limit, order kept",
       [](HostLink& l) {
         return told(run(l.projectFiles(QStringLiteral("/p q"), QStringLiteral("a'b"))),
                                                 [](const auto& v) { return join(v); });
       },
       R"({"files":["src/z.c","a.c"],"ok":true})", "project files -dir '/p q' -q 'a'\\''b'", std::nullopt, 45000,
       "src/z.c|a.c"},
      {"projectFiles: an empty list",
       [](HostLink& l) {
         // An empty query is sent as '' so that -q keeps a word after it; left out, the flag would
         // have no value.
         return told(run(l.projectFiles(QStringLiteral("rel"), QString())),
                                                 [](const auto& v) { return "[" + join(v) + "]"; });
       },
       R"({"files":[],"ok":true})", "project files -dir 'rel' -q ''", std::nullopt, 45000, "[]"},
      {"searchChats maps matches in order; the snippet is the last line",
       [](HostLink& l) {
         // The second match has no name, so "-" stands there. It also carries agent and status,
         // which must not show up as EXTRA.
         return told(run(l.searchChats(QStringLiteral("it's"))),
                                                     [](const auto& v) { return chatsOf(v); });
       },
       R"({"matches":[{"id":"c2","dir":"/p","title":"T2","name":"Mine","snippet":"…it's…","updated":20},)"
       R"({"id":"c1","dir":"/q","title":"T1","snippet":"s1","updated":10,"agent":"x","status":"running"}],"ok":true})",
       "chats search -q 'it'\\''s'", std::nullopt, 20000, "c2,/p,T2,Mine,…it's…,20|c1,/q,T1,-,s1,10"},
      {"searchChats: no matches",
       [](HostLink& l) {
         return told(run(l.searchChats(QStringLiteral("$x"))),
                                                     [](const auto& v) { return "[" + chatsOf(v) + "]"; });
       },
       R"({"matches":[],"ok":true})", "chats search -q '$x'", std::nullopt, 20000, "[]"},
      {"renameChat: ok with further keys",
       [](HostLink& l) {
         // The reply has a title besides ok. The extra key is ignored, because ok alone makes the
         // rename a success.
         return told(run(l.renameChat(QStringLiteral("c1"), QStringLiteral("new\n$title"))), showNothing);
       },
       R"({"ok":true,"title":"x"})", "chats rename -id 'c1' -title 'new\n$title'", std::nullopt, 45000, "done"},
      {"commit gives the summary with its line feeds",
       [](HostLink& l) {
         // The limit here is the caller's own 150000. The summary keeps its inner and its last
         // line feed, and the double quotes in the message need no escaping within single quotes.
         return told(run(l.commit(QStringLiteral("/d"), QStringLiteral("fix: it's \"done\""), 150000)),
                                             [](const auto& v) { return v.toStdString(); });
       },
       R"({"ok":true,"summary":"[main 1a2b] fix\n 1 file changed\n"})", "git commit -dir '/d' -msg 'fix: it'\\''s \"done\"'",
       std::nullopt, 150000, "[main 1a2b] fix\n 1 file changed\n"},
      {"diff gives the pair",
       [](HostLink& l) {
         // The second half of the pair is the truncated flag, shown here as "(cut)" so that one
         // text covers both.
         return told(run(l.diff(QStringLiteral("/d"), QStringLiteral("a b.txt"))),
             [](const auto& v) { return v.first.toStdString() + (v.second ? " (cut)" : ""); });
       },
       R"({"diff":"+x","ok":true,"truncated":true})", "git diff -dir '/d' -path 'a b.txt'", std::nullopt, 45000,
       "+x (cut)"},
      {"diff of a rename names the old path too",
       [](HostLink& l) {
         // The third argument adds -from after -path; the case above, which leaves it out, sends
         // no such flag.
         return told(run(l.diff(QStringLiteral("/d"), QStringLiteral("new.txt"), QStringLiteral("it's old.txt"))),
             [](const auto& v) { return v.first.toStdString(); });
       },
       R"({"diff":"rename from","ok":true,"truncated":false})",
       "git diff -dir '/d' -path 'new.txt' -from 'it'\\''s old.txt'", std::nullopt, 45000, "rename from"},
      {"addKey trims blanks and line breaks, adds one line feed",
       [](HostLink& l) {
         // Blanks go from both ends, the tab and carriage return included, while those inside the
         // line stay. Then one line feed is added, so the stdin is a single finished line however
         // the key was pasted.
         return told(run(l.addKey(QStringLiteral("  ssh-ed25519 AAAA velmora:x \t\r\n\n"))),
             [](const auto& v) { return keysOf(v); });
       },
       R"({"keys":[{"device":"x","key":"AAAA","type":"ssh-ed25519"}],"ok":true})", "keys add",
       "ssh-ed25519 AAAA velmora:x\n", 300000, "ssh-ed25519 AAAA x"},
      {"addKey: only Unicode blanks leave a lone line feed",
       [](HostLink& l) {
         // The text is an ideographic space, a no-break space, a line separator, a blank and a
         // next-line character. All of them count as blanks, so nothing but the added line feed is
         // left.
         return told(run(l.addKey(QString::fromUtf8("\u3000\u00a0\u2028 \u0085"))),
                                                        [](const auto& v) { return keysOf(v); });
       },
       R"({"keys":[],"ok":true})", "keys add", "\n", 300000, ""},
      {"upload sends the bytes as they are",
       [binary](HostLink& l) { return told(run(l.upload(binary, QStringLiteral("/tmp/a b"))), showNothing); },
       R"({"ok":true,"size":5})", "fs put -path '/tmp/a b'", std::string("\0a\xff\n\0", 5), 300000, "done"},
      {"upload of nothing still has the stdin limit",
       [](HostLink& l) { return told(run(l.upload(QByteArray(), QStringLiteral("/e"))), showNothing); },
       R"({"ok":true,"size":0})", "fs put -path '/e'", std::string(), 300000, "done"},
      {"an upload that must not replace says so",
       [](HostLink& l) { return told(run(l.upload("abc", QStringLiteral("/a b"), false)), showNothing); },
       R"({"ok":true,"size":3})", "fs put -path '/a b' -new", std::string("abc"), 300000, "done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call, since the fake core reads it during the call. The line feed ends the
    // line as a program's output would.
    reply = c.reply + "\n";
    const size_t before = fakecore::execCalls().size();
    EXPECT_EQ(c.call(*link), c.result);
    const auto calls = fakecore::execCalls();
    // One more call than before means that the operation was a single command, with no probe or
    // retry around it.
    ASSERT_EQ(calls.size(), before + 1);
    const fakecore::ExecCall& call = calls.back();
    EXPECT_EQ(call.command, "\"$HOME/.local/bin/vlhost\" " + c.command);
    EXPECT_EQ(call.timeoutMs, c.limit);
    // The core takes empty stdin as none; the limit above tells them apart.
    EXPECT_EQ(call.stdinData, c.input.value_or(""));
    // An upload of nothing also counts as no stdin for the core, though it was given as input and
    // got the 300000 limit.
    EXPECT_EQ(call.stdinNull, c.input.value_or("").empty());
  }
}

// Two kinds of misfit are told apart: a reply that lacks a needed field or has one of the wrong
// type gives a decoding error, while ok false gives the host agent's own error text.
TEST_F(CommandsOnTheCore, RepliesThatDoNotFitFail) {
  struct Case {
    const char* name;
    Operation call;
    std::string reply;
    std::string result;
  };
  // Shared by the two file list cases, which differ only in the reply.
  auto files = [](HostLink& l) {
    return told(run(l.projectFiles("/d", "x")), [](const auto& v) { return join(v); });
  };
  // An upload is also checked against the size in the reply. Three bytes sent and 2 reported fail,
  // and so do none sent and 1 reported, so the sizes must be equal and not merely large enough.
  const std::vector<Case> cases = {
      {"project list without repos",
       [](HostLink& l) {
         // If a bad reply were accepted, the result would read "value" and the case would fail
         // with that word in its message.
         return told(run(l.githubRepos()), [](const auto&) { return "value"; });
       },
       R"({"ok":true})", "decode error"},
      {"files without files", files, R"({"ok":true})", "decode error"},
      {"files with a number in the list", files, R"({"files":["a",1],"ok":true})", "decode error"},
      {"search without matches",
       [](HostLink& l) {
         return told(run(l.searchChats("q")), [](const auto&) { return "value"; });
       },
       R"({"ok":true,"chats":[]})", "decode error"},
      {"a match without its snippet",
       [](HostLink& l) {
         // The match has all but its snippet. One incomplete entry fails the whole search; it is
         // not dropped from the list.
         return told(run(l.searchChats("q")), [](const auto&) { return "value"; });
       },
       R"({"matches":[{"id":"c","dir":"/p","title":"T","updated":1}],"ok":true})", "decode error"},
      {"rename without ok",
       [](HostLink& l) { return told(run(l.renameChat("c", "t")), showNothing); }, R"({"title":"t"})",
       "decode error"},
      {"rename refused by the host agent",
       [](HostLink& l) { return told(run(l.renameChat("c", "t")), showNothing); },
       R"({"ok":false,"code":"chat","error":"title is empty"})", "failed: title is empty"},
      {"diff without truncated",
       [](HostLink& l) {
         return told(run(l.diff("/d", "f")),
                                                              [](const auto&) { return "value"; });
       },
       R"({"diff":"","ok":true})", "decode error"},
      {"keys add without keys",
       [](HostLink& l) {
         // The reply is a success by its ok, but the caller is promised the list of keys, so ok
         // alone is not enough.
         return told(run(l.addKey("k")), [](const auto&) { return "value"; });
       },
       R"({"ok":true,"already":true})", "decode error"},
      {"keys add refused",
       [](HostLink& l) {
         return told(run(l.addKey("")), [](const auto&) { return "value"; });
       },
       R"({"code":"bad_key","error":"not a device key line","ok":false})", "failed: not a device key line"},
      {"commit without summary",
       [](HostLink& l) {
         return told(run(l.commit("/d", "m", 45000)), [](const auto&) { return "value"; });
       },
       R"({"ok":true})", "decode error"},
      {"a new project without path",
       [](HostLink& l) {
         return told(run(l.newProject("a", "public")), [](const auto&) { return "value"; });
       },
       R"({"note":"","ok":true})", "decode error"},
      {"an upload one byte short",
       [](HostLink& l) { return told(run(l.upload("abc", "/f")), showNothing); }, R"({"ok":true,"size":2})",
       "failed: The upload arrived incomplete."},
      {"an upload reported longer", [](HostLink& l) { return told(run(l.upload("", "/f")), showNothing); },
       R"({"ok":true,"size":1})", "failed: The upload arrived incomplete."},
      {"an upload without size", [](HostLink& l) { return told(run(l.upload("abc", "/f")), showNothing); },
       R"({"ok":true})", "decode error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.reply + "\n";
    EXPECT_EQ(c.call(*link), c.result);
  }
}

// The word goes into the command line without quotes, so it must equal one of the three exactly. A
// capital letter, an added blank and a line feed are refused like shell text.
TEST_F(CommandsOnTheCore, AGitHubWordOtherThanTheThreeSendsNothing) {
  link->helperInstall().setReady(false);  // not even the probe may run
  for (const char* word : {"Private", "", "none ", "public; rm -rf ~", "$(id)", "private\n"}) {
    SCOPED_TRACE(word);
    const std::string got = told(run(link->newProject(QStringLiteral("a"), QString::fromUtf8(word))), [](const auto& v) { return showMade(v); });
    EXPECT_EQ(got, "failed: github must be none, private or public");
  }
  // The refusal comes before a connection is asked for, so the word is checked ahead of everything
  // that talks to the host.
  EXPECT_EQ(fakecore::calls("vl_connect"), 0);
  EXPECT_TRUE(fakecore::execCalls().empty());
}

TEST_F(CommandsOnTheCore, AddThisDeviceSendsItsOwnKeyLineAndAFailedLineSendsNothing) {
  std::string keyAsked, commentAsked;
  // Builds the line from the comment it was given and remembers both arguments, so the test can
  // follow them from the device key to the stdin of the command.
  fakecore::script().authorizedKey = [&](const std::string& key, const std::string& comment) {
    keyAsked = key;
    commentAsked = comment;
    return Reply(R"({"line":"ecdsa-sha2-nistp256 AAAAE2 )" + comment + R"(","ok":true})");
  };
  // Names another device on purpose: the result must be the list the host reports, not the line
  // just sent.
  reply = R"({"keys":[{"device":"other","key":"BBBB","type":"ssh-ed25519"}],"ok":true})"
          "\n";
  auto out = run(link->addThisDevice());
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(keysOf(*out.value), "ssh-ed25519 BBBB other");
  // Loaded after the call to learn which key the link must have used; the memory store holds the
  // same one for both.
  const LoadedDeviceKey device = loadDeviceKey(false);
  EXPECT_EQ(keyAsked, device.publicKey.toStdString());
  EXPECT_EQ(commentAsked, "velmora:" + deviceLabel(device.publicKey).toStdString());
  auto calls = fakecore::execCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "\"$HOME/.local/bin/vlhost\" keys add");
  // The core's line goes out unchanged but for the line feed that addKey puts at its end.
  EXPECT_EQ(calls[0].stdinData, "ecdsa-sha2-nistp256 AAAAE2 " + commentAsked + "\n");
  EXPECT_EQ(calls[0].timeoutMs, 300000);

  // A line the core cannot make, or a key the keyring cannot give: no connection is asked for.
  link->disconnect();
  // Marked as checked again after the disconnect, so that the probe plays no part in what follows.
  link->helperInstall().setReady(true);
  const int connects = fakecore::calls("vl_connect");
  fakecore::script().authorizedKey = [](const std::string&, const std::string&) {
    return Reply(R"({"code":"bad_key","error":"illegal base64 data","ok":false})");
  };
  auto badLine = run(link->addThisDevice());
  ASSERT_TRUE(badLine.vlError());
  EXPECT_EQ(badLine.vlError()->code(), QStringLiteral("bad_key"));
  // The core script still answers with bad_key, yet DeviceKeyError is expected: the key is read
  // before the core is asked for a line.
  secrets->failOn(MemorySecretStore::Op::read, SecretStore::Failure::accessDenied);
  auto noKey = run(link->addThisDevice());
  ASSERT_TRUE(noKey.error);
  EXPECT_THROW(std::rethrow_exception(noKey.error), DeviceKeyError);
  EXPECT_EQ(fakecore::calls("vl_connect"), connects);
  // Still the one command from the successful call above; neither failure added another.
  EXPECT_EQ(fakecore::execCalls().size(), 1u);
}

// Downloads over scripted core streams: the script keeps the open call and plays the
// stream's chunks and end from the core's side.
class DownloadOnTheCore : public CommandsOnTheCore {
 protected:
  // 77 is the number that the open reply gave the stream, and ctx is what the link passed in when
  // opening it. The stream must therefore have been opened before a chunk is played.
  void chunk(const QByteArray& bytes) {
    opened.data(77, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int32_t>(bytes.size()), opened.ctx);
  }
  // The code is the exit status of the remote command; the cases below use -1 for a lost
  // connection.
  void end(int code) { opened.closed(77, code, "bye", opened.ctx); }
  // Starts a download and runs it to its end; `play` runs on a core-like thread of its own
  // once the stream is open.
  Outcome<QByteArray> download(const QString& path, const std::function<void()>& play) {
    std::thread player;
    fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall& c) {
      // The call is stored before the thread starts, because chunk() and end() read it from that
      // thread.
      opened = c;
      player = std::thread(play);
      return Reply(R"({"ok":true,"shell":77})");
    };
    Outcome<QByteArray> out = run(link->download(path));
    // If the stream was not opened there is no thread to wait for. Otherwise it must be joined
    // here: destroying a running std::thread ends the process, and play refers to the caller's
    // variables.
    if (player.joinable()) player.join();
    return out;
  }

  fakecore::ShellOpenCall opened;
};

TEST_F(DownloadOnTheCore, TheStreamsEndDecides) {
  struct Case {
    const char* name;
    std::vector<QByteArray> chunks;
    int code;
    std::string result;
  };
  // Only code 0 makes the bytes a file. With any other code in the table, what had arrived is
  // thrown away and the same failure text is given, even when the bytes hold the host agent's own
  // reply. The first case joins 3, 1 and 2 bytes into 6, NUL included.
  const std::vector<Case> cases = {
      {"exit 0: the chunks in order", {QByteArray("ab\0", 3), QByteArray("\xff"), QByteArray("cd")}, 0,
       std::string("ab\0\xff" "cd", 6)},
      {"an empty file", {}, 0, ""},
      {"the host agent's failure after some output", {QByteArray("{\"ok\":false}\n")}, 1,
       "failed: Could not download this file."},
      {"the connection lost half way", {QByteArray(1000, 'x')}, -1, "failed: Could not download this file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = download(QStringLiteral("/srv/it's $x/é"), [&] {
      for (const QByteArray& b : c.chunks) chunk(b);
      end(c.code);
    });
    EXPECT_EQ(told<QByteArray>(out, [](const QByteArray& b) { return b.toStdString(); }), c.result);
    const auto opens = fakecore::shellOpens();
    ASSERT_FALSE(opens.empty());
    // The download opens a stream with its own command instead of using exec, so the path's
    // quoting is checked again here.
    EXPECT_EQ(nlohmann::json::parse(opens.back().options).at("command").get<std::string>(),
              "\"$HOME/.local/bin/vlhost\" fs cat -path '/srv/it'\\''s $x/é'");
    // A terminal could change the bytes on their way, for instance by turning line feeds into
    // carriage return and line feed, which would spoil a binary file.
    EXPECT_TRUE(nlohmann::json::parse(opens.back().options).at("noPty").get<bool>());
  }
  EXPECT_TRUE(fakecore::execCalls().empty()) << "a download runs no command through the runner";
  EXPECT_TRUE(fakecore::shellCloses().empty()) << "nor does it close a stream that ends by itself";
}

TEST_F(DownloadOnTheCore, PastTheLimitTheStreamIsClosedAndTheDownloadFailsOnce) {
  // A chunk of 1 MiB; 64 of them make 67108864 bytes, which the check below shows to be exactly
  // the limit.
  const QByteArray mib(1 << 20, '\x5a');
  // Exactly the limit still arrives whole.
  auto whole = download(QStringLiteral("/f"), [&] {
    for (int i = 0; i < 64; ++i) chunk(mib);
    end(0);
  });
  ASSERT_TRUE(whole.value) << whole.errorText();
  EXPECT_EQ(whole.value->size(), kDownloadLimitBytes);
  EXPECT_TRUE(fakecore::shellCloses().empty());

  // One byte more: the download fails at once and asks the core to close the stream, whose
  // late end (even a clean one) changes nothing.
  auto over = download(QStringLiteral("/dev/zero"), [&] {
    for (int i = 0; i < 64; ++i) chunk(mib);
    // The byte that goes over. No end is played after it, so the download has to finish by its own
    // decision.
    chunk(QByteArray(1, '\0'));
  });
  EXPECT_EQ(told<QByteArray>(over, [](const QByteArray& b) { return std::to_string(b.size()); }),
            "failed: Could not download this file.");
  // The close may reach the core a little after the download has failed, so the test waits for it
  // before comparing.
  ASSERT_TRUE(bridgetest::spinUntil([] { return !fakecore::shellCloses().empty(); }));
  EXPECT_EQ(fakecore::shellCloses(), std::vector<int64_t>{77});
  // Data and a clean end that arrive after the failure. processEvents() delivers whatever they
  // queued, so a second finish would come to light here and not in a later test.
  chunk(mib);
  end(0);
  QCoreApplication::processEvents();
}

// A stream that stops sending is closed after a minute of silence, on the link's clock; each
// chunk starts the minute anew.
TEST_F(DownloadOnTheCore, ASilentStreamIsClosedAfterAMinute) {
  // Time moves only when the test advances it, so a minute of silence takes no real time.
  ManualClock clock;
  HostLinkOptions options;
  options.clock = &clock;
  // Replaces the fixture's link by one on the manual clock. The new link knows nothing of the
  // earlier mark, so it is marked as checked once more.
  link = helpertest::coreLink(*store, options);
  link->helperInstall().setReady(true);
  fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall& c) {
    opened = c;
    return Reply(R"({"ok":true,"shell":77})");
  };
  Outcome<QByteArray> out;
  // Starts the download without waiting for its end, unlike download() above, because this thread
  // has to play the chunks and move the clock meanwhile.
  auto task = bridgetest::collect(link->download(QStringLiteral("/f")), &out);
  // One pending wait shows that the stream is open and the silence is being timed; advancing the
  // clock earlier would not count towards it.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return clock.pendingWaits() == 1; }));
  // the chunks reach the download through the GUI thread's queue, which processEvents() empties
  chunk("ab");
  QCoreApplication::processEvents();
  clock.advance(std::chrono::milliseconds(kDownloadSilenceMs - 1));
  chunk("cd");
  QCoreApplication::processEvents();
  // Almost two minutes have passed since the start, but since "cd" it is one millisecond less than
  // a minute, so the stream must still be open.
  clock.advance(std::chrono::milliseconds(kDownloadSilenceMs - 1));
  QCoreApplication::processEvents();
  EXPECT_FALSE(out.finished) << "each chunk starts the minute anew";
  EXPECT_TRUE(fakecore::shellCloses().empty());
  // Completes the full minute since the last chunk.
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(bridgetest::spinUntil([&] { return out.finished; }));
  EXPECT_EQ(told<QByteArray>(out, [](const QByteArray& b) { return b.toStdString(); }),
            "failed: Could not download this file.");
  ASSERT_TRUE(bridgetest::spinUntil([] { return !fakecore::shellCloses().empty(); }));
  EXPECT_EQ(fakecore::shellCloses(), std::vector<int64_t>{77});
  // the stream's late end changes nothing, and no wait is left behind
  end(0);
  QCoreApplication::processEvents();
  // A wait still pending would mean that a timer outlived the download it belonged to.
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(DownloadOnTheCore, AStreamThatCannotOpenFailsWithTheCoresError) {
  fakecore::script().shellOpen = [](const fakecore::ShellOpenCall&) {
    return Reply(R"({"code":"channel","error":"open failed","ok":false})");
  };
  auto out = run(link->download(QStringLiteral("/f")));
  // The failure keeps the core's own text, unlike a stream that opens and then breaks off, which
  // gives the general download message.
  auto error = out.vlError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), QStringLiteral("open failed"));
}

// The streamed download: chunks reach the sink in order as they come, with no limit; a sink
// that throws, or a stop, closes the stream and ends the download with that at once.
TEST_F(DownloadOnTheCore, AStreamedDownloadHandsEachChunkOnAndStopsOnTheSinksErrorOrACancel) {
  // Like download(), but with a sink and a cancel flag, and with a count of bytes as its result.
  // The stream's call is again stored before the player thread starts and the thread joined before
  // returning.
  auto streamed = [&](std::function<void(const QByteArray&)> sink, std::shared_ptr<CancelFlag> cancel,
                      const std::function<void()>& play) {
    std::thread player;
    fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall& c) {
      opened = c;
      player = std::thread(play);
      return Reply(R"({"ok":true,"shell":77})");
    };
    Outcome<int64_t> out = run(link->streamDownload(QStringLiteral("/srv/it's"), std::move(sink), std::move(cancel)));
    if (player.joinable()) player.join();
    return out;
  };
  const QByteArray mib(1 << 20, '\x5a');
  std::string got;
  int64_t sunk = 0;
  // Keeps just the first four bytes of a chunk until eight are held, enough to see that the small
  // chunk came first without storing the whole stream.
  auto whole = streamed([&](const QByteArray& b) { sunk += b.size(); if (got.size() < 8) got += b.left(4).toStdString(); },
                        nullptr, [&] {
                          chunk(QByteArray("ab\0c", 4));
                          for (int i = 0; i < 65; ++i) chunk(mib);
                          end(0);
                        });
  ASSERT_TRUE(whole.value) << whole.errorText();
  // 4 + 65 * 1048576 = 68157444 bytes, above the 67108864 at which download() gives up.
  EXPECT_EQ(*whole.value, 4 + 65LL * (1 << 20)) << "past the limit of a download held whole";
  EXPECT_EQ(sunk, *whole.value);
  EXPECT_EQ(got.substr(0, 4), std::string("ab\0c", 4));
  EXPECT_EQ(nlohmann::json::parse(fakecore::shellOpens().back().options).at("command").get<std::string>(),
            "\"$HOME/.local/bin/vlhost\" fs cat -path '/srv/it'\\''s'");
  EXPECT_TRUE(fakecore::shellCloses().empty());

  // a sink that fails (a full disk): its error, the stream closed, later chunks not handed on
  int calls = 0;
  // Takes "one" and throws on "two". That "three" is not handed on shows in the count staying at
  // 2.
  auto full = streamed([&](const QByteArray&) { if (++calls == 2) throw std::runtime_error("No space left on device"); },
                       nullptr, [&] {
                         chunk("one");
                         chunk("two");
                         chunk("three");
                       });
  EXPECT_EQ(full.errorText(), "No space left on device");
  EXPECT_EQ(calls, 2);
  // The first stream ended by itself and was not closed, so this close is the first on record; the
  // cancelled download below makes it two.
  ASSERT_TRUE(bridgetest::spinUntil([] { return fakecore::shellCloses().size() == 1; }));
  // The late end has to be played now, while opened still holds this stream; the next open
  // overwrites it.
  end(0);
  QCoreApplication::processEvents();

  // stopped by its caller after the first chunk
  auto cancel = std::make_shared<CancelFlag>();
  // The sink itself sets the flag while handling the first chunk. No end is played, so the flag
  // alone must finish the download.
  auto stopped = streamed([&](const QByteArray&) { cancel->cancel(); }, cancel, [&] { chunk("one"); });
  ASSERT_TRUE(stopped.error);
  // A stop has a type of its own, so a caller can tell it from a download that failed.
  EXPECT_THROW(std::rethrow_exception(stopped.error), DownloadCancelled);
  ASSERT_TRUE(bridgetest::spinUntil([] { return fakecore::shellCloses().size() == 2; }));
  end(0);
  QCoreApplication::processEvents();
}

// A fake vlhost on This Computer: "version" answers as the required build, every other
// call writes its arguments (one per line, NUL-ended) and stdin to HOME and prints "out".
const char* kRecordingVlhost =
    "#!/bin/sh\n"
    "if [ \"$1\" = version ]; then echo 0.6.1; exit 0; fi\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$HOME/args\"\n"
    "cat > \"$HOME/stdin\"\n"
    "cat \"$HOME/out\"\n";

// Goes through the real shell, so it proves the quoting by what arrives and not by how the command
// line looks.
TEST(CommandsOnThisComputer, EveryValueReachesTheHostAgentAsOneWordExactly) {
  helpertest::LocalHome home;
  // Since the shim reports the required version, the link's check finds nothing to install and the
  // shim stays in place. The version call exits before it writes args, so it cannot disturb the
  // record.
  home.shim("vlhost", kRecordingVlhost);
  auto store = inertStore();
  Host h;
  h.local = true;
  HostLink link(h, *store);
  // One value with all that a shell might act on: both kinds of quotes, a variable, backticks, a
  // backslash, a semicolon, a star, a line feed, letters outside ASCII, an empty pair of quotes
  // and a blank at the end.
  const QString odd = QString::fromUtf8("it's \"$HOME\" `id` \\ ; *\nzwei Zeilen é 日本 '' ");
  const std::string o = odd.toStdString();
  auto args = [](std::initializer_list<std::string> words) {
    std::string s;
    // The words end with NUL, as the shim writes them, because the value itself holds a line feed.
    // std::string(1, '\0') is needed here: appending the literal "\0" would add nothing.
    for (const std::string& w : words) s += w + std::string(1, '\0');
    return s;
  };
  auto made = [](const ProjectMade& m) { return showMade(m); };
  // For operations where the arguments are the point; it says no more than that the reply was
  // accepted.
  auto any = [](const auto&) { return "done"; };
  struct Case {
    const char* name;
    Operation call;
    std::string out;
    std::string argv;
  };
  const std::vector<Case> cases = {
      {"clone", [&](HostLink& l) { return told(run(l.cloneRepo(odd)), made); }, R"({"ok":true,"path":"/p"})",
       args({"project", "clone", "-repo", o})},
      {"url", [&](HostLink& l) { return told(run(l.cloneURL(odd)), made); }, R"({"ok":true,"path":"/p"})",
       args({"project", "clone", "-url", o})},
      {"new", [&](HostLink& l) { return told(run(l.newProject(odd, "public")), made); }, R"({"ok":true,"path":"/p"})",
       args({"project", "new", "-name", o, "-github", "public"})},
      {"files", [&](HostLink& l) { return told(run(l.projectFiles(odd, odd)), any); }, R"({"files":[],"ok":true})",
       args({"project", "files", "-dir", o, "-q", o})},
      {"search", [&](HostLink& l) { return told(run(l.searchChats(odd)), any); }, R"({"matches":[],"ok":true})",
       args({"chats", "search", "-q", o})},
      {"rename", [&](HostLink& l) { return told(run(l.renameChat(odd, odd)), any); }, R"({"ok":true})",
       args({"chats", "rename", "-id", o, "-title", o})},
      {"commit", [&](HostLink& l) { return told(run(l.commit(odd, odd, 45000)), any); }, R"({"ok":true,"summary":""})",
       args({"git", "commit", "-dir", o, "-msg", o})},
      {"diff", [&](HostLink& l) { return told(run(l.diff(odd, odd)), any); },
       R"({"diff":"","ok":true,"truncated":false})", args({"git", "diff", "-dir", o, "-path", o})},
      {"put", [&](HostLink& l) { return told(run(l.upload("12345", odd)), any); }, R"({"ok":true,"size":5})",
       args({"fs", "put", "-path", o})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vltest::writeFile(home.path() + "/out", c.out + "\n");
    const std::string got = c.call(link);
    // The two texts are the successes of the two show functions. Any failure reads differently and
    // is printed.
    EXPECT_TRUE(got == "done" || got == "/p note=none") << got;
    EXPECT_EQ(vltest::readFile(home.path() + "/args"), c.argv);
  }
  // The shim rewrites this file on every command, so it holds the stdin of the last case, the
  // upload. A case added after that one would change what is found here.
  EXPECT_EQ(vltest::readFile(home.path() + "/stdin"), "12345");
}

}  // namespace
