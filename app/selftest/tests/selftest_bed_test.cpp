// The app program on the self-test bed: without a flag (and with "--selftest" alone) the
// window opens and the store opens its vault; a mode that names no test gives its two lines
// and status 1 without touching the data folder, also with odd arguments, a slow reader and
// a reader that went away.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "selftest_bed.h"

namespace {

namespace fs = std::filesystem;

using vltest::bed;

const std::vector<std::string> kStartupLog{"QT_LOGGING_RULES=velmora.startup.debug=true",
                                           "QT_MESSAGE_PATTERN=%{category}: %{message}"};

fs::path vaultFolder(const vltest::BedRun& r) { return fs::path(r.dataHome) / "Velmora"; }

bool folderEmpty(const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); }

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Bed, WithoutAFlagTheWindowOpensAndTheStoreOpensItsVault) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--selftest"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args.front());
    vltest::BedOptions o;
    o.env = kStartupLog;
    o.limit = std::chrono::seconds(120);
    o.until = [](const vltest::BedRun& sofar) {
      return sofar.err.find("velmora.startup: lock") != std::string::npos && fs::exists(vaultFolder(sofar));
    };
    const vltest::BedRun r = bed->run(args, o);
    EXPECT_TRUE(r.stopped) << "still running until the bed ended it; " << r.err;
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("velmora.startup: window"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(vaultFolder(r)));
    EXPECT_TRUE(gone(r.pid));
  }
}

TEST(Bed, AModeThatNamesNoTestGivesTwoLinesAndLeavesTheDataAlone) {
  const std::string many(5000, 'a');
  std::vector<std::string> thousands{"--selftest-nothing"};
  for (int i = 0; i < 3000; ++i) thousands.push_back("arg" + std::to_string(i));
  std::vector<std::string> thousandsBefore(3000, "--not-a-flag");
  thousandsBefore.push_back("--selftest-nothing");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string mode;  // as printed
  };
  const Case cases[] = {
      {"the flag alone", {"--selftest-nothing"}, "--selftest-nothing"},
      // the test's own arguments may begin with the prefix too
      {"a flag as an argument", {"--selftest-nothing", "--selftest-key"}, "--selftest-nothing"},
      {"after other arguments", {"--other", "--selftest", "--selftest-nothing", "x"}, "--selftest-nothing"},
      {"a line break", {"--selftest-no\nthing", "a\nb"}, "--selftest-no\nthing"},
      {"bytes that are not UTF-8", {"--selftest-\xFF\xFEx", "\xC3"}, "--selftest-\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"thousands of arguments after", thousands, "--selftest-nothing"},
      {"thousands of arguments before", thousandsBefore, "--selftest-nothing"},
      {"a long mode", {"--selftest-" + many}, "--selftest-" + many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vltest::BedRun r = bed->run(c.args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "unknown mode " + c.mode + "\nSELFTEST FAIL\n");
    EXPECT_TRUE(folderEmpty(vaultFolder(r))) << "no vault during a test";
    EXPECT_GT(r.took.count(), 0);
    EXPECT_TRUE(gone(r.pid));
  }
}

TEST(Bed, ASlowReaderLosesNothingAndAGoneReaderStillGetsTheStatus) {
  // A line far longer than a pipe holds, read only after a while.
  const std::string mode = "--selftest-" + std::string(120000, 'z');
  vltest::BedOptions slow;
  slow.holdStdout = std::chrono::milliseconds(1500);
  const vltest::BedRun r = bed->run({mode}, slow);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "unknown mode " + mode + "\nSELFTEST FAIL\n");

  vltest::BedOptions closed;
  closed.closeStdout = true;
  const vltest::BedRun c = bed->run({"--selftest-nothing"}, closed);
  EXPECT_FALSE(c.timedOut);
  EXPECT_EQ(c.status, 1) << "ended by its status, not by SIGPIPE; " << c.err;
}

TEST(Bed, TheBusAndTheKeyringRunForTheWholeProgram) {
  EXPECT_FALSE(gone(bed->busPid()));
  EXPECT_FALSE(gone(bed->keyringPid()));
  EXPECT_EQ(bed->busAddress().rfind("unix:path=", 0), 0u);
  EXPECT_TRUE(fs::exists(bed->busAddress().substr(10)));
}

}  // namespace
