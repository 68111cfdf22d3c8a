// "--selftest-tailnet" and "--selftest-tailnet-login" in the app program on the self-test
// bed, against the tailnet stand-in node in the app's state folder under the run's data
// folder, scripted through its state file: fresh, signed in, failing to start or to answer.
// For the sign-in the bed plays the person who approves it: it waits for the link file, then
// marks the node signed in and maps the server's tailnet name to a test sshd that lets the
// password-less test user in with "none".
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "process.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"
#include "temp_dir.h"

namespace {

using vltest::bed;
namespace fs = std::filesystem;

std::string stateFile(const vltest::BedRun& r) { return r.dataHome + "/Velmora/tailnet/standin-node.json"; }

// Replaces the node's state in one step, so that a read of the node never sees half of it.
void writeState(const vltest::BedRun& r, const std::string& json) {
  fs::create_directories(fs::path(stateFile(r)).parent_path());
  vltest::writeFile(stateFile(r) + ".bed", json);
  fs::rename(stateFile(r) + ".bed", stateFile(r));
}

// `text` as a pattern that matches only itself.
std::string literal(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

vltest::BedOptions withState(const std::optional<std::string>& json) {
  vltest::BedOptions o;
  if (json) o.prepare = [json](const vltest::BedRun& r) { writeState(r, *json); };
  return o;
}

TEST(TailnetOnTheBed, TheSignInStage) {
  struct Case {
    const char* name;
    std::optional<std::string> state;  // none: a fresh state folder
    std::string out;                   // a pattern
  };
  const Case cases[] = {
      {"a fresh node", std::nullopt, "state=NeedsLogin signInLinkReady=true after [0-9]+\\.[0-9]s\nSELFTEST PASS\n"},
      {"signed in earlier", R"({"loggedIn":true})",
       "state=Running signInLinkReady=false after [0-9]+\\.[0-9]s\nSELFTEST PASS\n"},
      {"a start error", R"({"startError":"the node broke"})", "ERROR the node broke\nSELFTEST FAIL\n"},
      {"a failing status", R"({"statusError":"no status here"})", "ERROR no status here\nSELFTEST FAIL\n"},
      // the core gives up on a status read after its own 10 s
      {"a hanging status", R"({"statusHangs":true})", "ERROR .*deadline exceeded\nSELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vltest::BedRun r = bed->run({"--selftest-tailnet"}, withState(c.state));
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out << r.err;
    EXPECT_EQ(r.status, c.out.find("PASS") != std::string::npos ? 0 : 1);
    // a node that started keeps its state, with its name, in the app's own folder
    if (!c.state || c.state->find("startError") == std::string::npos) {
      EXPECT_NE(vltest::readFile(stateFile(r)).find(R"("hostname": "velmora-selftest")"), std::string::npos);
    }
  }
}

class TailnetLoginOnTheBed : public ::testing::Test {
 protected:
  vltest::BedRun login(const std::string& file, const std::string& host, const std::string& user,
                       vltest::BedOptions options = {}) {
    return bed->run({"--selftest-tailnet-login", file, host, user}, options);
  }
  vltest::TempDir dir_{"vl-tailnet-login"};
};

TEST_F(TailnetLoginOnTheBed, TheBedApprovesAndTheCommandRunsThroughTheTailnet) {
  const std::string user = vltest::SshdFixture::emptyPasswordUser();
  if (user.empty()) GTEST_SKIP() << "needs root and the password-less test user vltest3 of scripts/setup";
  vltest::SshdOptions o;
  o.ipv6 = false;
  o.emptyPasswordUserByNone = true;
  vltest::SshdFixture server(o);
  server.start();

  const std::string file = dir_.file("sign-in link");
  std::string link;
  int mode = -1;
  vltest::BedOptions options;
  // Never ends the run: it approves once the link is there.
  options.until = [&](const vltest::BedRun& r) {
    struct stat st{};
    if (mode < 0 && ::stat(file.c_str(), &st) == 0) {
      mode = int(st.st_mode & 07777);
      link = vltest::readFile(file);
      writeState(r, R"({"loggedIn":true,"hosts":{"box.tailnet":)" + std::to_string(server.port()) + "}}");
    }
    return false;
  };
  const vltest::BedRun r = login(file, "box.tailnet", user, options);
  EXPECT_EQ(r.out,
            "sign-in link ready\n"
            "tailnet connected\n"
            "command through built-in tailnet: true\n"
            "SELFTEST PASS\n")
      << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mode, 0600);
  EXPECT_EQ(link.rfind("https://", 0), 0u) << link;
  EXPECT_FALSE(fs::exists(file)) << "the link file is removed";
  EXPECT_NE(server.log().find("Accepted none for " + user), std::string::npos) << server.log();
}

TEST_F(TailnetLoginOnTheBed, FailuresEndTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> state;
    std::string out;  // a pattern
  };
  const std::string nowhere = dir_.file("no such folder") + "/link";
  const Case cases[] = {
      {"too few arguments", {"--selftest-tailnet-login", dir_.file("link"), "box"}, std::nullopt, "SELFTEST FAIL\n"},
      {"a link file that cannot be written", {"--selftest-tailnet-login", nowhere, "box", "me"}, std::nullopt,
       "ERROR The sign-in link cannot be written to " + literal(nowhere) + ": No such file or directory\nSELFTEST FAIL\n"},
      {"a host the node does not know", {"--selftest-tailnet-login", dir_.file("link"), "elsewhere", "me"},
       R"({"loggedIn":true,"hosts":{}})", "tailnet connected\nERROR .*no such host on the tailnet.*\nSELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vltest::BedRun r = bed->run(c.arguments, withState(c.state));
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir_.file("link")));
  }
}

}  // namespace
