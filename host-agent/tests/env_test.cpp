// The env command on the real binary with a fresh home folder; the file it writes
// read back both by the program and by /bin/sh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "envfile.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {
class Env : public ::testing::Test {
 protected:
  vltest::TempDir home{"vlhost-env"};
  std::string file() const { return home.path() + "/.vlhost/env"; }
  vltest::RunResult env(const std::vector<std::string>& args, const std::string& input = {},
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{VLHOST_BIN, "env"};
    argv.insert(argv.end(), args.begin(), args.end());
    extra.push_back("HOME=" + home.path());
    return vltest::run(argv, input, extra);
  }
  void put(const std::string& text) {
    fs::create_directories(home.path() + "/.vlhost");
    vltest::writeFile(file(), text);
  }
  // what /bin/sh sees for NAME after sourcing the file
  std::string sourced(const std::string& name) {
    return vltest::run({"/bin/sh", "-c", ". \"$1\" && printf %s \"$" + name + "\"", "sh", file()}).out;
  }
};
}  // namespace

TEST_F(Env, SetRoundTripsThroughShell) {
  std::map<std::string, std::string> values = {
      {"QUOTE", "it's 'quoted' '\\''"}, {"EQUALS", "a=b=c"}, {"SHELLY", "$(touch /tmp/x) `id` \"$HOME\" \\ * ~ ;|&"},
      {"BYTES", "tab\there \xff\xfe mid\rcr"}, {"SPACE", "  lead and trail  "}};
  std::string input;
  for (auto& [k, v] : values) input += k + "=" + v + "\r\n";
  input += "not an assignment\n\n";
  auto r = env({"set"}, input);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\"names\":[\"BYTES\",\"EQUALS\",\"QUOTE\",\"SHELLY\",\"SPACE\"],\"ok\":true}\n");
  for (auto& [k, v] : values) {
    EXPECT_EQ(sourced(k), v) << k;
    EXPECT_EQ(r.out.find(v), std::string::npos);  // replies carry names only
  }
  EXPECT_EQ(vltest::readFile(file()).substr(0, 22), "BYTES='tab\there \xff\xfe mid");
  EXPECT_NE(vltest::readFile(file()).find("QUOTE='it'\\''s '\\''quoted'\\'' '\\''\\'\\'''\\'''\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path() + "/.vlhost").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // the program reads back what it wrote; a later line wins
  setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(vlhost::loadEnv(), values);
  EXPECT_EQ(env({"set"}, "EQUALS=1\nEQUALS=2\n").status, 0);
  EXPECT_EQ(sourced("EQUALS"), "2");
  EXPECT_EQ(env({"list"}).out, "{\"names\":[\"BYTES\",\"EQUALS\",\"QUOTE\",\"SHELLY\",\"SPACE\"],\"ok\":true}\n");
}

// A line is a pair: a carriage return inside a value stays in that one value, for this
// program and for a shell alike, and sets no second variable.
TEST_F(Env, ACarriageReturnInsideAValueSetsNoOtherVariable) {
  auto r = env({"set"}, "PROBE_TOKEN=a\rPATH=/evil\n");
  EXPECT_EQ(r.out, "{\"names\":[\"PROBE_TOKEN\"],\"ok\":true}\n");
  EXPECT_EQ(sourced("PROBE_TOKEN"), "a\rPATH=/evil");
  EXPECT_EQ(vltest::run({"/bin/sh", "-c", ". \"$1\" && printf %s \"$PATH\"", "sh", file()}, "", {"PATH=/usr/bin:/bin"}).out,
            "/usr/bin:/bin");
  setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(vlhost::loadEnv(), (std::map<std::string, std::string>{{"PROBE_TOKEN", "a\rPATH=/evil"}}));
}

TEST_F(Env, RefusedInputChangesNothing) {
  put("KEEP='v'\n");
  struct Case {
    std::string input, error;
  } cases[] = {
      {"A=1\n", "invalid name or value"},
      {"lower=1\n", "invalid name or value"},
      {"X_Y=\n", "invalid name or value"},
      {"GOOD=secret\nA=1\n", "invalid name or value"},
      {std::string("NUL=a\0b\n", 8), "invalid name or value"},
      {"1ABC=x\n", "invalid name or value"},
      {std::string("N") + std::string(64, 'A') + "=x\n", "invalid name or value"},
      {"no equals\n\n\r\n", "nothing to store"},
      {"", "nothing to store"},
      {"BIG=" + std::string((1 << 20) + 10, 'x') + "\n", "input is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    auto r = env({"set"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"code\":\"bad_input\",\"error\":\"" + c.error + "\",\"ok\":false}\n") << c.input.substr(0, 40);
    EXPECT_EQ(vltest::readFile(file()), "KEEP='v'\n");
  }
  // exactly 1 MiB is still read
  std::string big = "BIG=" + std::string((1 << 20) - 5, 'x') + "\n";
  ASSERT_EQ(big.size(), 1u << 20);
  EXPECT_EQ(env({"set"}, big).status, 0);
}

TEST_F(Env, HandWrittenFileAndUnset) {
  put("export EXP='1'\nPLAIN=plain\nQQ='it'\\''s'\r\n# comment\nlower='x'\nNOEQ\nPLAIN2='a'b'\n");
  EXPECT_EQ(env({"list"}).out, "{\"names\":[\"PLAIN\",\"PLAIN2\",\"QQ\"],\"ok\":true}\n");
  auto r = env({"unset", "-key", "NOPE"});
  EXPECT_EQ(r.out, "{\"names\":[\"PLAIN\",\"PLAIN2\",\"QQ\"],\"ok\":true}\n");
  EXPECT_EQ(vltest::readFile(file()), "PLAIN='plain'\nPLAIN2='a'\\''b'\nQQ='it'\\''s'\n");
  EXPECT_EQ(env({"unset", "-key=QQ"}).out, "{\"names\":[\"PLAIN\",\"PLAIN2\"],\"ok\":true}\n");
  // a flag error leaves the name empty: nothing removed
  EXPECT_EQ(env({"unset", "-bogus", "-key", "PLAIN"}).out, "{\"names\":[\"PLAIN\",\"PLAIN2\"],\"ok\":true}\n");
  EXPECT_EQ(env({"unset", "-key", "PLAIN"}).status, 0);
  EXPECT_EQ(env({"unset", "-key", "PLAIN2"}).status, 0);
  EXPECT_EQ(vltest::readFile(file()), "");  // the last name gone: an empty file stays
  EXPECT_EQ(env({"frob"}).out, "{\"code\":\"usage\",\"error\":\"unknown env subcommand\",\"ok\":false}\n");
}

TEST_F(Env, NoFileAndUnreadableFile) {
  EXPECT_EQ(env({"list"}).out, "{\"names\":[],\"ok\":true}\n");
  // a line over 1 MiB: the program will not rewrite what it cannot read whole
  std::string huge = "A1='x'\n" + std::string((1 << 20) + 1, 'y') + "\nB1='z'\n";
  put(huge);
  for (auto args : {std::vector<std::string>{"set"}, std::vector<std::string>{"unset", "-key", "A1"}}) {
    auto r = env(args, "C1=v\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"code\":\"io\""), std::string::npos) << r.out;
    EXPECT_EQ(vltest::readFile(file()), huge);
  }
  EXPECT_EQ(env({"list"}).out, "{\"names\":[\"A1\"],\"ok\":true}\n");  // reading alone never fails
  // a folder where the file should be cannot be read either
  fs::remove(file());
  fs::create_directory(file());
  auto r = env({"set"}, "C1=v\n");
  EXPECT_EQ(r.out, "{\"code\":\"io\",\"error\":\"read " + file() + ": is a directory\",\"ok\":false}\n");
}

TEST_F(Env, TemporaryNameSymlinkIsNotFollowed) {
  std::string victim = home.file("victim");
  vltest::writeFile(victim, "precious");
  fs::create_directories(home.path() + "/.vlhost");
  fs::create_symlink(victim, file() + ".tmp");
  EXPECT_EQ(env({"set"}, "NEW=value\n").status, 0);
  EXPECT_EQ(vltest::readFile(victim), "precious");
  EXPECT_EQ(vltest::readFile(file()), "NEW='value'\n");
}

TEST_F(Env, WithoutHome) {
  vltest::TempDir root{"vlhost-root"};
  fs::create_directories(root.path() + "/etc");
  vltest::writeFile(root.path() + "/etc/passwd", "someone:x:99999:99999::/nowhere:/bin/sh\n");
  std::vector<std::string> argv{VLHOST_BIN, "env", "set"};
  auto r = vltest::run(argv, "NAME=v\n", {"HOME=", "VLHOST_TEST_ROOT=" + root.path()});
  EXPECT_EQ(r.out, "{\"code\":\"io\",\"error\":\"home folder unknown\",\"ok\":false}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(vltest::run({VLHOST_BIN, "env", "list"}, "", {"HOME=", "VLHOST_TEST_ROOT=" + root.path()}).out,
            "{\"names\":[],\"ok\":true}\n");
  // the password file's entry for our uid gives the home folder
  vltest::writeFile(root.path() + "/etc/passwd",
                    "me:x:" + std::to_string(getuid()) + ":0:Me:" + home.path() + ":/bin/sh\n");
  r = vltest::run(argv, "NAME=v\n", {"HOME=", "VLHOST_TEST_ROOT=" + root.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(vltest::readFile(file()), "NAME='v'\n");
}

TEST_F(Env, ConcurrentSetsNeverMix) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&, i] {
      std::string name = "V" + std::to_string(i);
      for (int k = 0; k < 5; ++k) env({"set"}, name + "=" + std::string(50000, static_cast<char>('a' + i)) + "\n");
    });
  for (auto& t : ts) t.join();
  // whole lines only, each value intact
  setenv("HOME", home.path().c_str(), 1);
  auto stored = vlhost::loadEnv();
  ASSERT_FALSE(stored.empty());
  for (auto& [k, v] : stored) EXPECT_EQ(v, std::string(50000, static_cast<char>('a' + (k[1] - '0')))) << k;
  int files = 0;
  for (auto& e : fs::directory_iterator(home.path() + "/.vlhost")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left behind
}
