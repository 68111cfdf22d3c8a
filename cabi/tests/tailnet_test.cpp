// The tailnet entry points against the stand-in node, and connections dialled through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "process.h"
#include "sshd_fixture.h"
#include "reply_json.h"
#include "vl_core.h"
#include "connection.h"
#include "vlcore/tailnet.h"

using nlohmann::json;
using vltest::call;
using vltest::SshdFixture;

namespace {

// Returns the reply as text, so comparisons also pin the member order and which members are left
// out; a parsed object would hide the order.
std::string statusRaw() {
  std::string raw;
  call(vl_tailnet_status(), &raw);
  return raw;
}

// What an empty slot answers. There is no authURL or ips member, because both are left out of a
// reply when empty.
constexpr const char* kStopped = "{\"ok\":true,\"status\":{\"running\":false,\"state\":\"Stopped\"}}";

// The node slot is shared by the whole process while each test has its own folder, so a node left
// running would carry its old folder into the next test.
class Tailnet : public ::testing::Test {
 protected:
  void SetUp() override { vl_tailnet_stop(); }
  // Runs before the fixture's members are destroyed, so the node is stopped while its folder still
  // exists.
  void TearDown() override { vl_tailnet_stop(); }
  std::string stateFile() const { return dir.path() + "/" + vl::kStandInStateFile; }
  json state() const { return json::parse(vltest::readFile(stateFile())); }
  void script(const json& changes) const {
    json s = access(stateFile().c_str(), F_OK) == 0 ? state() : json::object();
    s.update(changes);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the next entry point is called.
    std::ofstream(stateFile()) << s.dump();
  }
  std::string start(const json& cfg) const {
    std::string raw;
    call(vl_tailnet_start(cfg.dump().c_str()), &raw);
    return raw;
  }
  vltest::TempDir dir;
};

}  // namespace

TEST_F(Tailnet, StartLoginStatusAndStop) {
  EXPECT_EQ(statusRaw(), kStopped);
  EXPECT_EQ(start({{"hostname", ""}, {"ephemeral", true}}),
            "{\"code\":\"tailnet_failed\",\"error\":\"stateDir is required\",\"ok\":false}");
  // Text that is not JSON is refused as bad_config, whereas readable settings without a folder get
  // as far as the start and answer tailnet_failed.
  EXPECT_EQ(call(vl_tailnet_start("{"))["code"], "bad_config");
  EXPECT_EQ(statusRaw(), kStopped);

  // The capital S is deliberate input: member names must match regardless of case, or this start
  // would fail for want of a stateDir. The empty hostname must turn into the default checked
  // below.
  ASSERT_EQ(start({{"StateDir", dir.path()}, {"hostname", ""}}), "{\"ok\":true}");
  EXPECT_EQ(state()["hostname"], "velmora");
  // a second start with other settings changes nothing
  EXPECT_EQ(start({{"stateDir", dir.path() + "/elsewhere"}, {"hostname", "other"}, {"authKey", "k"}}), "{\"ok\":true}");
  EXPECT_EQ(state()["hostname"], "velmora");

  // needs a login: the first status begins one, later ones show the same address
  json s = call(vl_tailnet_status());
  ASSERT_EQ(s["ok"], true) << s;
  EXPECT_EQ(s["status"]["state"], "NeedsLogin");
  EXPECT_EQ(s["status"]["running"], false);
  std::string url = s["status"].value("authURL", "");
  EXPECT_FALSE(url.empty());
  EXPECT_FALSE(s["status"].contains("ips"));
  EXPECT_EQ(call(vl_tailnet_status())["status"]["authURL"], url);
  // Two status queries have reached this node, yet only one login was begun, so polling does not
  // invalidate the address already shown.
  EXPECT_EQ(state()["loginStarts"], 1);

  // Plays the part of a completed login. The running node must notice the edited file at its next
  // status, without a restart.
  script({{"loggedIn", true}, {"ips", {"100.64.0.7", "fd7a:115c:a1e0::7"}}});
  std::string raw = statusRaw();
  EXPECT_EQ(raw, "{\"ok\":true,\"status\":{\"running\":true,\"state\":\"Running\",\"ips\":[\"100.64.0.7\",\"fd7a:"
                 "115c:a1e0::7\"]}}");

  vl_tailnet_stop();
  EXPECT_EQ(statusRaw(), kStopped);
  vl_tailnet_stop();
  EXPECT_EQ(statusRaw(), kStopped);
}

TEST_F(Tailnet, AuthKeyStartErrorsAndAMissingFolder) {
  // an auth key joins without a login; a later start makes a fresh node with the new settings
  std::string sub = dir.path() + "/made-by-the-node";
  // The folder does not exist yet; the start has to create it.
  ASSERT_EQ(start({{"stateDir", sub}, {"hostname", "box"}, {"authKey", "tskey-test"}}), "{\"ok\":true}");
  json s = call(vl_tailnet_status());
  EXPECT_EQ(s["status"]["state"], "Running");
  // The auth key is a secret and must not end up in the state file.
  EXPECT_EQ(vltest::readFile(sub + "/" + vl::kStandInStateFile).find("tskey-test"), std::string::npos);
  vl_tailnet_stop();

  // This writes to the fixture's own folder, not to the subfolder used above, so the next start
  // finds a file holding only the scripted error.
  script({{"startError", "no network"}});
  EXPECT_EQ(start({{"stateDir", dir.path()}}),
            "{\"code\":\"tailnet_failed\",\"error\":\"no network\",\"ok\":false}");
  EXPECT_EQ(statusRaw(), kStopped);  // nothing kept

  // Merging cannot remove a member, so the earlier start error is switched off with an empty text.
  script({{"startError", ""}, {"statusError", "backend gone"}});
  ASSERT_EQ(start({{"stateDir", dir.path()}}), "{\"ok\":true}");
  EXPECT_EQ(statusRaw(), "{\"code\":\"tailnet_failed\",\"error\":\"backend gone\",\"ok\":false}");
  // A failing status leaves the node in its slot. Without this stop the start below would answer
  // ok, because a second start changes nothing.
  vl_tailnet_stop();

  std::string file = dir.path() + "/a-file";
  std::ofstream(file) << "x";
  // A regular file stands where the state folder should be, so the start must fail.
  EXPECT_EQ(call(vl_tailnet_start(json{{"stateDir", file}}.dump().c_str()))["code"], "tailnet_failed");
}

TEST_F(Tailnet, HangingStatusAndStopDuringStatus) {
  ASSERT_EQ(start({{"stateDir", dir.path()}}), "{\"ok\":true}");
  script({{"statusHangs", true}});
  // The entry point takes no limit, so the function beneath it is called with 200 ms to keep the
  // wait short.
  vl::TailnetStatusResult r = vl::tailnetStatusWithin(std::chrono::milliseconds(200));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());

  // a stop while a status query waits ends that query with an error; the slot is empty afterwards
  std::atomic<bool> done{false};
  vl::TailnetStatusResult during;
  std::thread t([&] {
    // The limit is far longer than the 50 ms pause below, so the stop is what should end this
    // query.
    during = vl::tailnetStatusWithin(std::chrono::seconds(60));
    done = true;
  });
  // the query is in flight once it had time to read the state; a stop before that is fine too
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  vl_tailnet_stop();
  t.join();
  EXPECT_TRUE(done.load());
  // Accepts both orders: a stop during the query gives an error, and a stop before it gives ok
  // with "Stopped". Only an ok reply with another state fails.
  EXPECT_FALSE(during.ok && during.status.state != "Stopped");
  EXPECT_EQ(statusRaw(), kStopped);
}

TEST_F(Tailnet, ConnectionsDialThroughTheNode) {
  SshdFixture sshd;
  sshd.start();
  vltest::KeyInfo k = sshd.makeUserKey("ed25519");
  sshd.authorize(SshdFixture::defaultUser(), k);
  json c = {{"host", "devbox"},
            {"port", 22},
            {"user", SshdFixture::defaultUser()},
            {"network", "tailnet"},
            {"auth", "key"},
            {"privateKeyPEM", vltest::readFile(k.privPath)},
            {"pinnedHostKey", sshd.hostKey("ed25519").base64},
            {"timeoutSec", 10}};
  // No node is started yet, so a connection that asks for the tailnet must fail with this error.
  // Key sign-in needs no signer, hence the null arguments.
  json r = call(vl_connect(c.dump().c_str(), nullptr, nullptr));
  EXPECT_EQ(r["code"], "connect_failed");
  EXPECT_EQ(r["error"], "dial: built-in tailnet is not started");

  ASSERT_EQ(start({{"stateDir", dir.path()}, {"authKey", "k"}}), "{\"ok\":true}");
  // Maps the tailnet name to the loopback port of the test server, so port 22 in the settings is
  // not the port really reached.
  script({{"hosts", {{"devbox", sshd.port()}}}});
  // The same settings as the JSON above, passed to the engine directly because the checks below
  // need the connection object itself.
  vl::Config cfg;
  cfg.host = "devbox";
  cfg.port = 22;
  cfg.user = SshdFixture::defaultUser();
  cfg.network = "tailnet";
  cfg.auth = "key";
  cfg.privateKeyPEM = vltest::readFile(k.privPath);
  cfg.pinnedHostKey = sshd.hostKey("ed25519").base64;
  cfg.timeoutSec = 10;
  vl::ConnectResult o = vl::Connection::connect(cfg, {});
  ASSERT_TRUE(o.conn) << o.error.text;
  EXPECT_TRUE(o.hostKey.pinned);
  json probe = call(vl_host_key(c.dump().c_str()));
  EXPECT_EQ(probe["hostKey"]["key"], sshd.hostKey("ed25519").base64);
  c["host"] = "not-on-the-tailnet";
  r = call(vl_host_key(c.dump().c_str()));
  EXPECT_EQ(r["code"], "connect_failed");
  // rfind with position 0 tests for a prefix only, leaving the rest of the text open.
  EXPECT_EQ(r["error"].get<std::string>().rfind("dial: tailnet dial ", 0), 0u) << r;

  // stopping the node ends what was dialled through it
  EXPECT_TRUE(o.conn->isOpen());
  vl_tailnet_stop();
  EXPECT_TRUE(o.conn->waitEnded(std::chrono::seconds(30)));
  o.conn->close();
  c["host"] = "devbox";
  EXPECT_EQ(call(vl_connect(c.dump().c_str(), nullptr, nullptr))["error"], "dial: built-in tailnet is not started");
}

TEST_F(Tailnet, ManyCallsFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        // Staggers the calls so that threads differ at the same step: at n = 0 thread 0 starts,
        // thread 1 asks for the status and thread 2 stops.
        switch ((i + n) % 3) {
          case 0: {
            json r = call(vl_tailnet_start(json{{"stateDir", dir.path()}, {"authKey", "k"}}.dump().c_str()));
            // Adds 1 for a wrong reply and 0 otherwise. A start must answer ok whether the slot is
            // empty or already taken.
            bad += r["ok"] != true;
            break;
          }
          case 1: {
            json r = call(vl_tailnet_status());
            // a stop can close the node under the query: that is an error, never a crash
            if (r["ok"] == true) bad += r["status"]["state"] != "Running" && r["status"]["state"] != "Stopped";
            break;
          }
          default:
            vl_tailnet_stop();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}
