// The connect flow against the fake core: the settings it sends, the order of its steps, the
// states it ends in, the sign-in help and the failure sentences.
#include <QCoreApplication>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/Tailnet.h"
#include "link/HostLink.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "temp_dir.h"

using namespace vl::app;
using bridgetest::Outcome;
using bridgetest::run;
using bridgetest::spinUntil;
using fakecore::Reply;
using nlohmann::json;

namespace {

// The key that server() has pinned. It differs from the key in kKeyJson, so a test can tell the
// pin from what the server presented.
const char* kPin = "AAAAC3NzaC1lZDI1NTE5AAAAIPin";
// The replies below are put together from this string during static initialization, which runs
// from top to bottom within one source file. It must stay above them.
const std::string kKeyJson = R"({"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAAPresented","pinned":false})";
const std::string kConnected = R"({"conn":41,"hostKey":)" + kKeyJson + R"(,"ok":true})";
const std::string kHostKeyReply = R"({"hostKey":)" + kKeyJson + R"(,"ok":true})";
// The flow goes by the error text. With "unable to authenticate", a device-key or Tailscale server
// ends in signInRefused with help, while a password or imported-key server ends in a plain failure
// sentence.
const char* kRefusedSignIn =
    R"({"code":"connect_failed","error":"unable to authenticate, attempted methods [none], no supported methods remain","ok":false})";

// The code is the same for each failure, so tests that use this differ in the text alone.
Reply failure(const std::string& text) { return json{{"code", "connect_failed"}, {"error", text}, {"ok", false}}.dump(); }

// One core call as the flow made it.
struct Call {
  std::string name;
  json config;
  // Whether the core was handed a callback that can sign with the device key. It is kept apart
  // from config because it is an argument of its own and not part of the JSON.
  bool withSigner = false;
};

// The fixture scripts the fake core so that its calls are noted in calls, then lets a real
// HostLink and HostStore run against it. The script's callbacks run on other threads than the
// test, as the gated tests need: one side blocks in a callback while the other goes on. A test
// steers the replies through connectReply, portAnswers, offered and tailnetRunning, then reads
// calls and the link's state.
class ConnectFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::reset();
    // The tailnet's state folder goes under this test's own data folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
    // The secrets live in memory, so no test touches the desktop keyring. This must be in place
    // before the store and links, which may load keys through it.
    setSecretStore(secrets);
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));

    fakecore::Script s;
    // Notes the call first and answers after the lock is released again, so connectReply may
    // itself call record or seen.
    s.connect = [this](const std::string& c, fakecore::SignCall sign) {
      json cfg = record("vl_connect", c, sign.sign != nullptr);
      return connectReply(cfg);
    };
    s.hostKeyVia = [this](const std::string& c, fakecore::SignCall sign) -> Reply {
      json cfg = record("vl_host_key_via", c, sign.sign != nullptr);
      // The answer depends on the port asked for. A port without an entry gets "connection
      // refused", so with an empty map nothing answers.
      std::lock_guard<std::mutex> l(mu);
      auto it = portAnswers.find(cfg.value("port", 0));
      return it == portAnswers.end() ? failure("dial tcp: connect: connection refused") : it->second;
    };
    s.passwordOffered = [this](const std::string& c) -> Reply {
      record("vl_password_offered", c, false);
      return offered;
    };
    // Not recorded, since it only formats a line and sends nothing. The lists of calls that the
    // tests compare would otherwise hold it whenever help is made.
    s.authorizedKey = [](const std::string& key, const std::string& comment) -> Reply {
      return json{{"line", "ecdsa-sha2-nistp256 AAAAE2VjZHNh" + key.substr(0, 8) + " " + comment}, {"ok", true}}.dump();
    };
    // The start succeeds even when nobody is signed in. What stops a connect is the status that
    // follows, set through tailnetRunning.
    s.tailnetStart = [this](const std::string& c) -> Reply {
      record("vl_tailnet_start", c, false);
      return R"({"ok":true})";
    };
    s.tailnetStatus = [this]() -> Reply {
      record("vl_tailnet_status", "{}", false);
      return json{{"ok", true}, {"status", {{"running", tailnetRunning}, {"state", tailnetRunning ? "Running" : "NeedsLogin"}}}}.dump();
    };
    fakecore::setScript(std::move(s));
  }
  // The order matters. The script's callbacks use this fixture, so the queue is drained first, and
  // results already posted are delivered while the links still exist. The links go before the
  // store they were built on. FLATPAK_ID is removed here so that it does not leak into later tests
  // when an assertion ends its test early.
  void TearDown() override {
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    links.clear();
    store.reset();
    setSecretStore(nullptr);
    qunsetenv("FLATPAK_ID");
    qunsetenv("XDG_DATA_HOME");
  }

  json record(const std::string& name, const std::string& text, bool signer) {
    // Throws if the settings are not valid JSON. Parsing is done before the lock is taken, which
    // is then held for the append alone.
    json cfg = json::parse(text);
    std::lock_guard<std::mutex> l(mu);
    calls.push_back({name, cfg, signer});
    return cfg;
  }
  // Returns a copy made under the lock, so the caller can walk through it while a callback adds
  // more. The helpers below go through this copy and never take the mutex themselves, since it is
  // not recursive.
  std::vector<Call> seen() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call& c : seen()) out.push_back(c.name);
    return out;
  }
  std::vector<Call> seen(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : seen())
      if (c.name == name) out.push_back(c);
    return out;
  }

  // A pinned server, so a connect goes straight to vl_connect without fetching the host key. Tests
  // of a new server reset the pin. Port 2200 is neither 22 nor 2222, the two ports the flow tries
  // when nothing answers, so both remain to be probed.
  Host server(Host::Auth auth = Host::Auth::deviceKey) {
    Host h;
    h.name = QStringLiteral("box");
    h.hostname = QStringLiteral("box.example");
    h.port = 2200;
    h.user = QStringLiteral("me");
    h.auth = auth;
    h.pinnedHostKey = QString::fromLatin1(kPin);
    return h;
  }
  // The link is kept until TearDown. It sits behind a unique_ptr, so the returned reference stays
  // valid when a later call makes the vector grow.
  HostLink& linkFor(const Host& h) {
    links.push_back(std::make_unique<HostLink>(h, *store));
    return *links.back();
  }
  Outcome<HostLink::Connection> connect(HostLink& link) { return run(link.connection()); }
  // Gives "(none)" when the connect succeeded or failed with another type of error, so a
  // comparison fails with a readable text and no empty value is dereferenced.
  std::string errorCode(const Outcome<HostLink::Connection>& out) {
    auto e = out.vlError();
    return e ? e->code().toStdString() : std::string("(none)");
  }

  vltest::TempDir data{"connect-flow"};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<HostStore> store;
  std::vector<std::unique_ptr<HostLink>> links;

  // Guards calls and the lookup in portAnswers. The tests set the replies and clear calls without
  // it, so they must do that while no connect is under way.
  std::mutex mu;
  std::vector<Call> calls;
  // Accepts any sign-in until a test puts another reply in place.
  std::function<Reply(const json&)> connectReply = [](const json&) { return Reply(kConnected); };
  std::map<int, Reply> portAnswers;  // host-key fetches by port; others are refused
  Reply offered = R"({"offered":true,"ok":true})";
  bool tailnetRunning = true;
};

// The saved auth method decides the mode sent to the core: Tailscale goes as "none", the device
// key as "signer", and the other two under their own names. A password server sends the mode and
// no password in the settings.
TEST_F(ConnectFlowTest, SettingsFollowTheSavedRecordAndNeverCarryAPassword) {
  struct Case {
    Host::Auth auth;
    const char* mode;
    bool signer;
  } cases[] = {
      {Host::Auth::tailscale, "none", false},
      {Host::Auth::deviceKey, "signer", true},
      {Host::Auth::password, "password", false},
      {Host::Auth::importedKey, "key", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The rounds share one fixture, and exactly one connect is expected in each.
    calls.clear();
    Host h = server(c.auth);
    // The system network keeps the tailnet calls out of this test.
    h.network = Host::Network::system;
    // The key is stored under the server's id, where the flow looks for it. Without it the connect
    // ends in "nokey" before the core is called.
    if (c.auth == Host::Auth::importedKey) saveImportedKey(QStringLiteral("-----BEGIN KEY-----"), QStringLiteral("pp"), h.id);
    HostLink& link = linkFor(h);
    auto out = connect(link);
    ASSERT_TRUE(out.value) << out.errorText();
    EXPECT_EQ(link.state(), HostLink::State::connected());
    auto connects = seen("vl_connect");
    ASSERT_EQ(connects.size(), 1u);
    const json& cfg = connects[0].config;
    EXPECT_EQ(cfg["host"], "box.example");
    EXPECT_EQ(cfg["port"], 2200);
    EXPECT_EQ(cfg["user"], "me");
    EXPECT_EQ(cfg["network"], "system");
    EXPECT_EQ(cfg["auth"], c.mode);
    EXPECT_EQ(cfg["pinnedHostKey"], kPin);
    EXPECT_EQ(cfg["timeoutSec"], 15);
    // A field may be missing or null, and both count as not sent.
    EXPECT_FALSE(cfg.contains("password") && !cfg["password"].is_null());
    EXPECT_FALSE(cfg.contains("jump") && !cfg["jump"].is_null());
    // The sign callback and signerPublicKey come together or not at all: the core needs the public
    // key to offer and the callback to prove it.
    EXPECT_EQ(connects[0].withSigner, c.signer);
    EXPECT_EQ(cfg.contains("signerPublicKey") && cfg["signerPublicKey"].is_string(), c.signer);
    if (c.auth == Host::Auth::importedKey) {
      EXPECT_EQ(cfg["privateKeyPEM"], "-----BEGIN KEY-----");
      EXPECT_EQ(cfg["passphrase"], "pp");
    } else {
      EXPECT_FALSE(cfg.contains("privateKeyPEM") && !cfg["privateKeyPEM"].is_null());
    }
  }
}

// A local host needs no hostname, user or pin. Outside a sandbox it is connected at once, and
// inside one it is refused. Neither way makes a recorded core call.
TEST_F(ConnectFlowTest, ThisComputerConnectsWithoutTheCoreOutsideASandboxOnly) {
  Host h;
  h.local = true;
  HostLink& link = linkFor(h);
  auto out = connect(link);
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_TRUE((*out.value)->isLocal());
  EXPECT_EQ(link.state(), HostLink::State::connected());
  EXPECT_TRUE(seen().empty());

  // This variable marks the process as running in a Flatpak sandbox. The same host that just
  // connected is now refused by a new link.
  qputenv("FLATPAK_ID", "org.example.Velmora");
  HostLink& boxed = linkFor(h);
  auto refused = connect(boxed);
  auto e = refused.vlError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "local");
  // The caller's error and the link's state say different things: the error is short and general,
  // the state holds the sentence with the advice.
  EXPECT_EQ(e->message(), "Not available in this version.");
  EXPECT_EQ(boxed.state(), HostLink::State::failed(QStringLiteral(
                               "The sandboxed version cannot run a shell on this computer. Use the regular version, "
                               "or connect to this computer as a server.")));
  EXPECT_EQ(boxed.currentConnection(), nullptr);
  EXPECT_TRUE(seen().empty());
}

// The flow checks the jump server's record before it calls the core: it must be saved, have no
// jump server of its own, be pinned, and have its key on this device. A server that fails one of
// these ends with a code for the caller and a sentence for the user.
TEST_F(ConnectFlowTest, JumpServerProblemsEndBeforeAnyNetworkTraffic) {
  Host twoHops = server();
  twoHops.id = QUuid::createUuid();
  // This id belongs to no saved server. Having a jump server at all is enough to be turned down,
  // as only one hop is supported.
  twoHops.jumpHostID = QUuid::createUuid();
  Host unpinned = server();
  unpinned.id = QUuid::createUuid();
  unpinned.name = QStringLiteral("gate");
  unpinned.pinnedHostKey.reset();
  // Its imported key is never saved, which makes the "nokey" case.
  Host keyless = server(Host::Auth::importedKey);
  keyless.id = QUuid::createUuid();
  keyless.name = QStringLiteral("bastion");
  // The link knows its jump server by id and looks the record up in the store, so the three have
  // to be saved there.
  for (const Host& j : {twoHops, unpinned, keyless}) store->saveHost(j);

  const QString gone = QStringLiteral("The server this one goes through is no longer saved. Edit this server and pick another.");
  struct Case {
    const char* name;
    QUuid jump;
    const char* code;
    QString sentence;
  } cases[] = {
      {"not saved", QUuid::createUuid(), "jump", gone},
      {"has its own jump server", twoHops.id, "jump", gone},
      {"not pinned", unpinned.id, "jump", QStringLiteral("Open gate once first, so its identity is confirmed.")},
      {"imported key missing", keyless.id, "nokey", QStringLiteral("This device does not have the key for bastion.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h = server();
    h.jumpHostID = c.jump;
    HostLink& link = linkFor(h);
    auto out = connect(link);
    EXPECT_EQ(errorCode(out), c.code);
    EXPECT_EQ(link.state(), HostLink::State::failed(c.sentence));
  }
  // calls is not cleared between the rounds, so this covers all four of them.
  EXPECT_TRUE(seen().empty());
}

TEST_F(ConnectFlowTest, AJumpServerIsSignedInAsItIsSaved) {
  Host jump = server(Host::Auth::deviceKey);
  jump.id = QUuid::createUuid();
  jump.hostname = QStringLiteral("gate.example");
  jump.port = 22;
  jump.pinnedHostKey = QStringLiteral("AAAAJumpPin");
  store->saveHost(jump);
  Host h = server(Host::Auth::password);
  h.jumpHostID = jump.id;
  auto out = connect(linkFor(h));
  ASSERT_TRUE(out.value) << out.errorText();
  auto connects = seen("vl_connect");
  ASSERT_EQ(connects.size(), 1u);
  // The jump server's settings are nested under "jump" in the one connect call, with its own
  // address, auth and pin. There is no separate connect for it.
  const json& j = connects[0].config["jump"];
  EXPECT_EQ(j["host"], "gate.example");
  EXPECT_EQ(j["port"], 22);
  EXPECT_EQ(j["auth"], "signer");
  EXPECT_EQ(j["pinnedHostKey"], "AAAAJumpPin");
  EXPECT_TRUE(j["signerPublicKey"].is_string());
  EXPECT_EQ(connects[0].config["auth"], "password");
  // The signer serves the jump server.
  EXPECT_TRUE(connects[0].withSigner);
}

// With no pin, the flow fetches the key the server presents, shows it in the state and ends with
// needsTrust. No connect is made until somebody has trusted the key.
TEST_F(ConnectFlowTest, ANewServerWaitsForTrustAndEveryWaiterIsTold) {
  portAnswers[2200] = kHostKeyReply;
  Host h = server();
  h.pinnedHostKey.reset();
  HostLink& link = linkFor(h);
  Outcome<HostLink::Connection> a, b;
  auto ta = bridgetest::collect(link.connection(), &a);
  // The second request comes while the first is still open and joins it. The single
  // vl_host_key_via checked below shows that the two shared one fetch.
  auto tb = bridgetest::collect(link.connection(), &b);
  ASSERT_TRUE(spinUntil([&] { return a.finished && b.finished; }));
  for (auto* out : {&a, &b}) {
    ASSERT_TRUE(out->error);
    try {
      // needsTrust is a LinkError and not the VlError that vlError() looks for, so the error is
      // rethrown and caught by type.
      std::rethrow_exception(out->error);
    } catch (const LinkError& e) {
      EXPECT_EQ(e.kind(), LinkError::Kind::needsTrust);
    } catch (...) {
      ADD_FAILURE() << "not needsTrust";
    }
  }
  EXPECT_EQ(link.state(), HostLink::State::confirmHostKey(HostKeyInfo{
                              QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc"), QStringLiteral("AAAAPresented"), false}));
  EXPECT_EQ(names(), std::vector<std::string>{"vl_host_key_via"});
  EXPECT_TRUE(seen("vl_host_key_via")[0].withSigner == false);
}

// The pin is read again after the fetch. If the user trusted a key while the fetch was under way,
// the connect goes on with that key and does not stop to ask.
TEST_F(ConnectFlowTest, AKeyPinnedDuringTheFetchIsUsed) {
  Host h = server();
  h.pinnedHostKey.reset();
  HostLink* link = nullptr;
  fakecore::Gate gate;
  // Holds the reply back until the gate opens, which gives the test a moment in which the fetch
  // has surely started and not ended.
  fakecore::script().hostKeyVia = [&](const std::string& c, fakecore::SignCall) -> Reply {
    record("vl_host_key_via", c, false);
    gate.wait();
    return kHostKeyReply;
  };
  link = &linkFor(h);
  Outcome<HostLink::Connection> out;
  auto t = bridgetest::collect(link->connection(), &out);
  // Editing the host before the fetch has reached the core would test an ordinary pinned server
  // instead.
  ASSERT_TRUE(gate.awaitArrivals(1));
  {
    Host edited = link->host();
    edited.pinnedHostKey = QStringLiteral("AAAATrustedMeanwhile");
    link->setHost(std::move(edited));
  }
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return out.finished; }));
  ASSERT_TRUE(out.value) << out.errorText();
  auto connects = seen("vl_connect");
  ASSERT_EQ(connects.size(), 1u);
  // The fetched reply held "AAAAPresented". The key sent is the pinned one, so a fetched key is
  // never taken as trusted by itself.
  EXPECT_EQ(connects[0].config["pinnedHostKey"], "AAAATrustedMeanwhile");
}

TEST_F(ConnectFlowTest, AChangedKeyStopsTheConnect) {
  connectReply = [](const json&) -> Reply {
    // The reply carries the key that was presented, which the state keeps so that it can be shown
    // to the user.
    return R"({"code":"hostkey_mismatch","error":"host key does not match","hostKey":)" + kKeyJson + R"(,"ok":false})";
  };
  HostLink& link = linkFor(server());
  auto out = connect(link);
  auto e = out.vlError();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isHostKeyMismatch());
  ASSERT_EQ(link.state().kind(), HostLink::State::Kind::hostKeyChanged);
  ASSERT_TRUE(link.state().hostKey());
  EXPECT_EQ(link.state().hostKey()->key, "AAAAPresented");
  // No probes, no help: nothing more goes to a server whose identity changed.
  EXPECT_EQ(names(), std::vector<std::string>{"vl_connect"});
}

TEST_F(ConnectFlowTest, ATailnetServerStartsTheNodeBeforeItsKeyIsFetched) {
  Host h = server();
  h.network = Host::Network::tailnet;
  h.pinnedHostKey.reset();
  portAnswers[2200] = kHostKeyReply;
  HostLink& link = linkFor(h);
  // The result is ignored: the server has no pin, so this ends in needsTrust. The order of the
  // calls is what counts.
  connect(link);
  // The node is started and its state read before the fetch, because the fetch itself goes through
  // the tailnet.
  EXPECT_EQ(names(), (std::vector<std::string>{"vl_tailnet_start", "vl_tailnet_status", "vl_host_key_via"}));
  auto start = seen("vl_tailnet_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].config["hostname"], "velmora");
  EXPECT_EQ(start[0].config["stateDir"], Tailnet::stateDirectory().toStdString());
  EXPECT_EQ(seen("vl_host_key_via")[0].config["network"], "tailnet");

  calls.clear();
  tailnetRunning = false;
  // This server is pinned, so its next step would be vl_connect. The network is changed after the
  // link was made, which shows that the settings are read when the connect begins.
  HostLink& signedOut = linkFor(server());
  {
    Host edited = signedOut.host();
    edited.network = Host::Network::tailnet;
    signedOut.setHost(std::move(edited));
  }
  auto out = connect(signedOut);
  EXPECT_EQ(errorCode(out), "tailnet");
  EXPECT_EQ(signedOut.state(), HostLink::State::failed(QStringLiteral("Sign in to the built-in tailnet in Settings first.")));
  // Start and status are asked for again on the second link, and a node that is not running ends
  // the flow there.
  EXPECT_EQ(names(), (std::vector<std::string>{"vl_tailnet_start", "vl_tailnet_status"}));
}

TEST_F(ConnectFlowTest, AMissingImportedKeyIsSaidPlainly) {
  HostLink& link = linkFor(server(Host::Auth::importedKey));
  auto out = connect(link);
  EXPECT_EQ(errorCode(out), "nokey");
  EXPECT_EQ(link.state(), HostLink::State::failed(QStringLiteral(
                              "This device does not have the key for this server. Edit the server and add the key here too.")));
  EXPECT_TRUE(seen().empty());
}

// The sentence is chosen from the core's text, ignoring case, and the first rule that matches
// wins. "no SSH greeting from the server: i/o timeout" gets the greeting sentence and not the
// time-out one, and "unable to authenticate: timeout" gets the time-out sentence. So the greeting
// is tested before the time-out, and the time-out before the sign-in. A new rule has to be put in
// its proper place among these.
TEST_F(ConnectFlowTest, FailureSentences) {
  struct Case {
    const char* name;
    Host::Auth auth;
    int64_t port;
    std::string coreText;
    std::map<int, Reply> answers;
    // The ports asked for a host key, in order. After a refusal or a missing greeting the flow
    // tries 22 and then 2222, leaves out the server's own port and stops at the first answer. From
    // 2200 that is {22} if 22 answers, else {22, 2222}. From 22 it is {2222}. Other failures probe
    // nothing.
    std::vector<int> probedPorts;
    const char* sentence;
  } cases[] = {
      {"refused, port 22 answers", Host::Auth::password, 2200, "dial tcp 10.0.0.5:2200: connect: connection refused",
       {{22, kHostKeyReply}}, {22},
       "Nothing is answering on port 2200 at box.example. Port 22 does answer. Edit this server and change the port to 22."},
      {"refused on 22 tries only 2222", Host::Auth::password, 22, "dial: Connection refused", {{2222, kHostKeyReply}}, {2222},
       "Nothing is answering on port 22 at box.example. Port 2222 does answer. Edit this server and change the port to 2222."},
      {"refused, nothing answers", Host::Auth::importedKey, 2200, "connection refused", {}, {22, 2222},
       "Nothing is answering on port 2200 at box.example. Check the port in this server's settings."},
      {"refused on 2222 tries only 22", Host::Auth::password, 2222, "connection refused", {}, {22},
       "Nothing is answering on port 2222 at box.example. Check the port in this server's settings."},
      {"no greeting, port 22 answers", Host::Auth::password, 2200,
       "handshake: no SSH greeting from the server: i/o timeout", {{22, kHostKeyReply}}, {22},
       "Something at box.example accepted the connection on port 2200, but it never answered as an SSH server. Port 22 "
       "does answer. Edit this server and change the port to 22."},
      {"no greeting, nothing answers", Host::Auth::deviceKey, 22,
       "handshake: no SSH greeting from the server: i/o timeout", {}, {2222},
       "Something at box.example accepted the connection on port 22, but it never answered as an SSH server. Check "
       "the port in this server's settings."},
      {"time-out", Host::Auth::password, 2200, "dial tcp: i/o timeout", {}, {},
       "Could not reach box.example. Check the address, and that this device is on the same private network as the server if it uses one."},
      {"timed out", Host::Auth::deviceKey, 2200, "handshake Timed Out", {}, {},
       "Could not reach box.example. Check the address, and that this device is on the same private network as the server if it uses one."},
      {"no route", Host::Auth::password, 2200, "connect: No route to host", {}, {},
       "Could not reach box.example. Check the address, and that this device is on the same private network as the server if it uses one."},
      {"unreachable", Host::Auth::password, 2200, "connect: network is unreachable", {}, {},
       "Could not reach box.example. Check the address, and that this device is on the same private network as the server if it uses one."},
      {"no such host", Host::Auth::password, 2200, "lookup box.example: no such host", {}, {},
       "box.example is not a name this device can find. Check the address for typos."},
      {"password refused", Host::Auth::password, 2200, "unable to authenticate, attempted methods [none]", {}, {},
       "The host did not accept the password."},
      {"key refused", Host::Auth::importedKey, 2200, "unable to authenticate, attempted methods [publickey]", {}, {},
       "The server did not accept that key. Check it is the right key for this user."},
      {"an earlier rule wins", Host::Auth::password, 2200, "unable to authenticate: timeout", {}, {},
       "Could not reach box.example. Check the address, and that this device is on the same private network as the server if it uses one."},
      // the core's own words never reach the user
      {"anything else in the app's words", Host::Auth::password, 2200, "ssh: kex failed: Bad Things", {}, {},
       "Could not connect to box.example. Check this server's address and port, then try again."},
      {"a port no server can have", Host::Auth::password, 99999, "dial: dial tcp box.example:99999: invalid port", {}, {},
       "Port 99999 is not a port a server can use. Edit this server and pick a port from 1 to 65535."},
      {"not pinned", Host::Auth::password, 2200, "host key is not pinned yet", {}, {},
       "This server's identity is not confirmed yet. Connect to it once and trust its identity, then try again."},
      {"a key that cannot be read", Host::Auth::importedKey, 2200, "private key: ssh: this private key is passphrase protected",
       {}, {}, "The key saved for this server could not be read. Check its password, or edit the server and add the key again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    portAnswers = c.answers;
    // The lambda keeps a copy of its own, since connectReply outlives the round.
    const std::string text = c.coreText;
    connectReply = [text](const json&) { return failure(text); };
    Host h = server(c.auth);
    h.port = c.port;
    // Without a stored key the flow would end in "nokey" and never reach the core's failure.
    if (c.auth == Host::Auth::importedKey) saveImportedKey(QStringLiteral("-----BEGIN KEY-----"), QString(), h.id);
    HostLink& link = linkFor(h);
    auto out = connect(link);
    auto e = out.vlError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message().toStdString(), text) << "the caller gets the core's failure";
    EXPECT_EQ(link.state(), HostLink::State::failed(QString::fromUtf8(c.sentence)));
    std::vector<int> probed;
    for (const Call& p : seen("vl_host_key_via")) {
      probed.push_back(p.config["port"].get<int>());
      // A probe is made while the user waits for the failure, so its limit is 4 seconds against
      // the 15 of a connect. It asks whether an SSH server answers, needs no sign-in, and so
      // carries neither key nor pin.
      EXPECT_EQ(p.config["timeoutSec"], 4);
      EXPECT_EQ(p.config["auth"], "none");
      EXPECT_FALSE(p.withSigner);
      EXPECT_TRUE(!p.config.contains("pinnedHostKey") || p.config["pinnedHostKey"].is_null());
      EXPECT_TRUE(!p.config.contains("privateKeyPEM") || p.config["privateKeyPEM"].is_null());
    }
    EXPECT_EQ(probed, c.probedPorts);
  }
}

// After a refused device key the flow collects what the user needs to get in: the line to add on
// the server, whether port 22 answers, and whether the server takes passwords. It also records an
// access request in the store, to be found again by server and key line.
TEST_F(ConnectFlowTest, ARefusedDeviceGetsHelpAndRecordsItsRequest) {
  connectReply = [](const json&) { return Reply(kRefusedSignIn); };
  struct Case {
    const char* name;
    int64_t port;
    bool pinned;
    bool jump;
    std::map<int, Reply> answers;
    Reply offered;
    std::vector<std::string> probes;
    bool port22Answers;
    // nullopt means not known, either because the probe failed or because none was made. false is
    // the server's own answer that it takes no password.
    std::optional<bool> passwordOffered;
  } cases[] = {
      {"other port, 22 answers", 2200, true, false, {{22, kHostKeyReply}}, R"({"offered":true,"ok":true})",
       {"vl_host_key_via", "vl_password_offered"}, true, true},
      {"other port, 22 silent, no password", 2200, true, false, {}, R"({"offered":false,"ok":true})",
       {"vl_host_key_via", "vl_password_offered"}, false, false},
      {"on port 22: no port probe", 22, true, false, {{22, kHostKeyReply}}, R"({"offered":true,"ok":true})",
       {"vl_password_offered"}, false, true},
      {"password probe fails", 22, true, false, {}, failure("dial: connection reset"), {"vl_password_offered"}, false,
       std::nullopt},
      {"through a jump server: no password probe", 2200, true, true, {}, R"({"offered":true,"ok":true})",
       {"vl_host_key_via"}, false, std::nullopt},
  };
  Host jump = server();
  jump.id = QUuid::createUuid();
  // A jump server with a password and a pin passes the flow's checks and needs no device key of
  // its own.
  jump.auth = Host::Auth::password;
  jump.hostname = QStringLiteral("gate.example");
  store->saveHost(jump);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    portAnswers = c.answers;
    offered = c.offered;
    Host h = server(Host::Auth::deviceKey);
    // The rounds share one store, so each uses a server with its own id and hostname, and the
    // request found at the end belongs to this round.
    h.id = QUuid::createUuid();
    h.hostname = QStringLiteral("help%1.example").arg(++n);
    h.port = c.port;
    if (c.jump) h.jumpHostID = jump.id;
    HostLink& link = linkFor(h);
    auto out = connect(link);
    auto e = out.vlError();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().contains(QStringLiteral("unable to authenticate")));
    // help() is dereferenced next, so the test must stop here in another state.
    ASSERT_EQ(link.state().kind(), HostLink::State::Kind::signInRefused);
    const SignInHelp& help = *link.state().help();
    EXPECT_EQ(help.port, c.port);
    EXPECT_TRUE(help.keyLine.startsWith(QStringLiteral("ecdsa-sha2-nistp256 "))) << help.keyLine.toStdString();
    EXPECT_TRUE(help.keyLine.contains(QStringLiteral(" velmora:")));
    EXPECT_FALSE(help.hardware);
    // On port 22 this stays false although the map has an answer for 22. The refusal already came
    // from that port, so it is not probed.
    EXPECT_EQ(help.tailscalePortAnswers, c.port22Answers);
    EXPECT_EQ(help.passwordOffered, c.passwordOffered);
    EXPECT_EQ(help.note, std::nullopt);
    std::vector<std::string> after;
    for (const Call& call : seen()) {
      if (call.name == "vl_connect") continue;
      after.push_back(call.name);
      // Straight to the server with no credentials; only the password probe carries the pin.
      EXPECT_FALSE(call.withSigner);
      EXPECT_EQ(call.config["auth"], "none");
      // Also for the server behind a jump server, the port probe goes to the server's own address.
      // That is why "jump" must be missing from the settings.
      EXPECT_EQ(call.config["host"], h.hostname.toStdString());
      EXPECT_TRUE(!call.config.contains("jump") || call.config["jump"].is_null());
      EXPECT_TRUE(!call.config.contains("signerPublicKey") || call.config["signerPublicKey"].is_null());
      if (call.name == "vl_host_key_via") {
        EXPECT_EQ(call.config["port"], 22);
        EXPECT_EQ(call.config["timeoutSec"], 5);
        EXPECT_TRUE(!call.config.contains("pinnedHostKey") || call.config["pinnedHostKey"].is_null());
      } else {
        EXPECT_EQ(call.config["port"], c.port);
        EXPECT_EQ(call.config["timeoutSec"], 6);
        EXPECT_EQ(call.config["pinnedHostKey"], kPin);
      }
    }
    // The order counts too: the port probe comes before the password probe.
    EXPECT_EQ(after, c.probes);
    auto request = store->accessRequest(h, help.keyLine);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->keyLine, help.keyLine);
    // Recording the request grants nothing. It starts out as not approved.
    EXPECT_FALSE(request->approved);
  }
}

TEST_F(ConnectFlowTest, WithTheKeyringDownTheHelpComesWithoutAKeyLineOrRequest) {
  // Reading the device key now fails as if there were no keyring service. The Tailscale server
  // below signs in as "none", so its first connect still goes out and is refused.
  secrets->failOn(MemorySecretStore::Op::read, SecretStore::Failure::noBackend);
  connectReply = [](const json&) { return Reply(kRefusedSignIn); };
  HostLink& link = linkFor(server(Host::Auth::tailscale));
  auto out = connect(link);
  ASSERT_TRUE(out.error);
  ASSERT_EQ(link.state().kind(), HostLink::State::Kind::signInRefused);
  // The help still comes, with an empty line in place of the key. No request is recorded either,
  // since it would have no key line to go by.
  EXPECT_EQ(link.state().help()->keyLine, QString());
  EXPECT_FALSE(link.state().help()->hardware);
  EXPECT_TRUE(store->requests().isEmpty());
  // The retry with the device key could not load it, so it never connected.
  EXPECT_EQ(seen("vl_connect").size(), 1u);
}

// A Tailscale server first signs in with "none". When that is refused, the flow tries once more
// with the device key, and if this works it changes the server's auth for good, so the next
// connect uses the key at once.
TEST_F(ConnectFlowTest, ATailscaleServerThatTakesTheDeviceKeyIsSwitchedToIt) {
  connectReply = [](const json& cfg) {
    return cfg["auth"] == "signer" ? Reply(kConnected) : Reply(kRefusedSignIn);
  };
  Host h = server(Host::Auth::tailscale);
  // The server has to be in the store for the switch to be seen in its saved record.
  store->saveHost(h);
  HostLink& link = linkFor(h);
  // A request from an earlier refusal stays: the clean-up belongs to device-key servers.
  const QString line = QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNh velmora:old");
  store->requestAccess(h, line);
  auto out = connect(link);
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(link.state(), HostLink::State::connected());
  // The connection kept by the link is the one from the retry, the same that the caller got.
  EXPECT_EQ(link.currentConnection(), *out.value);
  EXPECT_EQ(link.host().auth, Host::Auth::deviceKey);
  // The switch has to reach both the link's own copy and the saved record, or the old method would
  // come back with the next link.
  EXPECT_EQ(store->host(h.id)->auth, Host::Auth::deviceKey);
  auto connects = seen("vl_connect");
  ASSERT_EQ(connects.size(), 2u);
  // The retry sends the same pin and time limit as the first attempt, so it accepts no other
  // server identity.
  EXPECT_EQ(connects[1].config["pinnedHostKey"], kPin);
  EXPECT_EQ(connects[1].config["timeoutSec"], 15);
  EXPECT_TRUE(connects[1].withSigner);
  EXPECT_EQ(store->requests().size(), 1);

  // When the retry fails too, the first refusal gets the help.
  calls.clear();
  connectReply = [](const json&) { return Reply(kRefusedSignIn); };
  HostLink& refused = linkFor(server(Host::Auth::tailscale));
  auto again = connect(refused);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(refused.state().kind(), HostLink::State::Kind::signInRefused);
  EXPECT_EQ(seen("vl_connect").size(), 2u);
  // Two attempts were made, and a failed retry must not change the auth method.
  EXPECT_EQ(refused.host().auth, Host::Auth::tailscale);
}

// A refusal leaves a request behind, and a later sign-in with the device key shows that it has
// been met, so the flow removes it. The same link is used twice, which also shows that a refused
// link can connect again.
TEST_F(ConnectFlowTest, ADeviceKeySignInRemovesThisDevicesRequest) {
  connectReply = [](const json&) { return Reply(kRefusedSignIn); };
  Host h = server(Host::Auth::deviceKey);
  HostLink& link = linkFor(h);
  connect(link);
  ASSERT_EQ(link.state().kind(), HostLink::State::Kind::signInRefused);
  ASSERT_EQ(store->requests().size(), 1);

  connectReply = [](const json&) { return Reply(kConnected); };
  auto out = connect(link);
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_TRUE(store->requests().isEmpty());
}

}  // namespace

namespace {

// The link is destroyed while its connect is still inside the core. The steps that follow must
// notice this and neither touch the link nor start probes for it.
TEST_F(ConnectFlowTest, ALinkReleasedDuringTheConnectIsLeftAlone) {
  fakecore::Gate gate;
  fakecore::script().connect = [&](const std::string& c, fakecore::SignCall) -> Reply {
    record("vl_connect", c, true);
    gate.wait();
    return Reply(kRefusedSignIn);
  };
  // Owned by the test itself and not made with linkFor, which would keep it alive until TearDown.
  auto link = std::make_unique<HostLink>(server(), *store);
  Outcome<HostLink::Connection> out;
  auto waiting = bridgetest::collect(link->connection(), &out);
  ASSERT_TRUE(gate.awaitArrivals(1));
  // The core call is blocked at the gate at this point, so the reply is certain to come after the
  // link is gone.
  link.reset();
  gate.open();
  // The waiter must still get an end, here an error. A task left hanging would keep its caller
  // waiting for good.
  ASSERT_TRUE(spinUntil([&] { return out.finished; }));
  EXPECT_TRUE(out.error);
  // Gone links get no help: no probes and no request.
  EXPECT_EQ(names(), std::vector<std::string>{"vl_connect"});
  EXPECT_TRUE(store->requests().isEmpty());
}

}  // namespace
