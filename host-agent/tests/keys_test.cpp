// The keys command on the real binary with a fresh home folder and small
// authorized_keys fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "process.h"

namespace fs = std::filesystem;

namespace {
// Returns n characters that differ between keys in the last one alone, so a test can name a key by
// a single letter. n must be at least 1, because n - 1 is unsigned.
std::string b64(char c, size_t n = 68) { return std::string(n - 1, 'A') + c; }

// Each test gets a new fixture object and with it an empty home folder. put() prepares the file,
// keys() runs the binary against it, and the tests compare both the JSON reply and the bytes left
// on disk.
class Keys : public ::testing::Test {
 protected:
  vltest::TempDir home{"vlhost-keys"};
  std::string file() const { return home.path() + "/.ssh/authorized_keys"; }
  // The binary finds authorized_keys through HOME, so pointing HOME at the temporary folder keeps
  // the real account's keys out of the test. input carries the line for add.
  vltest::RunResult keys(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{VLHOST_BIN, "keys"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vltest::run(argv, input, {"HOME=" + home.path()});
  }
  // Creates .ssh as well; a test that skips put() therefore starts without folder and file.
  void put(const std::string& text) {
    fs::create_directories(home.path() + "/.ssh");
    vltest::writeFile(file(), text);
  }
  // The expected JSON for one key, with its fields in alphabetical order as the reply has them.
  // Nothing is escaped here, so it suits plain names only.
  static std::string rec(const std::string& device, const std::string& key, const std::string& type = "ssh-ed25519") {
    return "{\"device\":\"" + device + "\",\"key\":\"" + key + "\",\"type\":\"" + type + "\"}";
  }
  // Six lines, two of which count as device lines: mac, despite its carriage return, and mac-2,
  // despite the double blank before its comment. The others are a personal key, a line that starts
  // with options, a commented-out line and one whose comment has further words.
  const std::string fixture =
      "ssh-rsa " + b64('u') + " me@laptop\n"
      "from=\"10.0.0.1\" ssh-ed25519 " + b64('o') + " velmora:opt\n"
      "ssh-ed25519 " + b64('m') + " velmora:mac\r\n"
      "# ssh-ed25519 " + b64('c') + " velmora:commented\n"
      "ecdsa-sha2-nistp256 " + b64('2') + "  velmora:mac-2\n"
      "ssh-ed25519 " + b64('w') + " velmora:x and more words\n";
  const std::string listed = "[" + rec("mac", b64('m')) + "," + rec("mac-2", b64('2'), "ecdsa-sha2-nistp256") + "]";
};
}  // namespace

TEST_F(Keys, ListShowsOnlyDeviceLines) {
  // A missing file is an empty list, not an error.
  EXPECT_EQ(keys({"list"}).out, "{\"keys\":[],\"ok\":true}\n");
  put(fixture);
  auto r = keys({"list"});
  EXPECT_EQ(r.out, "{\"keys\":" + listed + ",\"ok\":true}\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Keys, AddRefusesWhatIsNoDeviceLine) {
  put(fixture);
  std::string tooLongName = std::string(65, 'n');
  // The rows break the type, the prefix, the name, the key length, the spacing or the one-line
  // rule. Lengths are tested just outside their bounds: 65 characters for a name, 1001 for a key.
  // Leading blanks alone would be trimmed, so the row with 8192 of them fails for its size.
  const std::string cases[] = {
      "ssh-rsa " + b64('r') + " velmora:dev",
      "ssh-ed25519 " + b64('r') + " laptop:dev",
      "ssh-ed25519 " + b64('r') + " velmora:" + tooLongName,
      "ssh-ed25519 " + b64('r', 39) + " velmora:dev",
      "ssh-ed25519 " + b64('r', 1001) + " velmora:dev",
      "ssh-ed25519 " + b64('r') + " velmora:",
      "ssh-ed25519 " + b64('r') + " velmora:a b",
      "ssh-ed25519  " + b64('r') + " velmora:dev",
      "no-pty ssh-ed25519 " + b64('r') + " velmora:dev",
      "ssh-ed25519 " + b64('r') + " velmora:dev\nssh-ed25519 " + b64('s') + " velmora:dev2",
      "",
      // over the input limit, even though it ends in a valid line
      std::string(8192, ' ') + "ssh-ed25519 " + b64('r') + " velmora:dev",
  };
  for (const auto& in : cases) {
    auto r = keys({"add"}, in);
    EXPECT_EQ(r.out, "{\"code\":\"bad_key\",\"error\":\"not a device key line\",\"ok\":false}\n") << in.substr(0, 60);
    EXPECT_EQ(r.status, 1);
  }
  // The file still has its carriage return, so a refused add did not rewrite it at all.
  EXPECT_EQ(vltest::readFile(file()), fixture);
  // the longest accepted key and name
  auto r = keys({"add"}, "ssh-ed25519 " + b64('L', 1000) + " velmora:" + std::string(64, 'n'));
  // Both upper bounds are inclusive: 1000 characters of key and 64 of name pass.
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Keys, AddAppendsTrimmedAndKnowsPresentKeys) {
  put(fixture);
  std::string line = "ssh-ed25519 " + b64('n') + " velmora:new.dev_1";
  auto r = keys({"add"}, "  " + line + " \n");
  EXPECT_EQ(r.out, "{\"keys\":[" + rec("mac", b64('m')) + "," + rec("mac-2", b64('2'), "ecdsa-sha2-nistp256") + "," +
                       rec("new.dev_1", b64('n')) + "],\"ok\":true}\n");
  std::string want = fixture;
  want.replace(want.find("\r\n"), 2, "\n");  // rewritten lines lose their carriage return
  want += line + "\n";
  EXPECT_EQ(vltest::readFile(file()), want);
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The rewrite leaves the file readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // a key already present under any comment, even the user's own: nothing changes
  for (char c : {'m', 'u', 'w'}) {
    // The match is on the key data, not on the type: 'u' is stored as ssh-rsa but offered here as
    // ssh-ed25519 and still counts as present. 'w' counts too, although list does not show its
    // line.
    r = keys({"add"}, "ssh-ed25519 " + b64(c) + " velmora:other");
    EXPECT_NE(r.out.find("{\"already\":true,\"keys\":["), std::string::npos) << r.out;
    EXPECT_EQ(vltest::readFile(file()), want);
  }
  // a line with options does not make its key present: its second field is the key type
  r = keys({"add"}, "ssh-ed25519 " + b64('o') + " velmora:opt2");
  EXPECT_EQ(r.out.find("already"), std::string::npos);
  // The same key data now stands in the file twice, once behind the options and once as a device
  // line.
  EXPECT_NE(vltest::readFile(file()).find(b64('o') + " velmora:opt2\n"), std::string::npos);
}

TEST_F(Keys, AddCreatesFolderAndFile) {
  std::string line = "ssh-ed25519 " + b64('n') + " velmora:first";
  EXPECT_EQ(keys({"add"}, line).status, 0);
  // The input had no final newline; add supplies it, so that the next line appended starts on its
  // own.
  EXPECT_EQ(vltest::readFile(file()), line + "\n");
  struct stat st;
  ASSERT_EQ(stat((home.path() + "/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Keys, RemoveByExactComment) {
  // With this line mac has two entries under different keys, and a single remove has to take both.
  // mac-2 shares the beginning of the name and must survive.
  put(fixture + "ssh-ed25519 " + b64('z') + " velmora:mac\n");
  auto r = keys({"remove", "-device", "mac"});
  EXPECT_EQ(r.out, "{\"keys\":[" + rec("mac-2", b64('2'), "ecdsa-sha2-nistp256") + "],\"ok\":true}\n");
  std::string text = vltest::readFile(file());
  EXPECT_EQ(text.find(" velmora:mac\n"), std::string::npos);
  EXPECT_NE(text.find("velmora:opt\n"), std::string::npos);        // options line kept
  EXPECT_NE(text.find("velmora:x and more words\n"), std::string::npos);
  EXPECT_NE(text.find("# ssh-ed25519"), std::string::npos);

  // a device without lines: rewritten unchanged
  r = keys({"remove", "-device=ghost"});
  EXPECT_EQ(r.status, 0);
  // The first remove already dropped the carriage return, which is why a second rewrite can leave
  // the bytes as they are.
  EXPECT_EQ(vltest::readFile(file()), text);

  // No flag, an unknown flag in front, and a flag without its value. In the second case the valid
  // -device mac-2 that follows must not take effect, so the file is compared afterwards.
  for (auto args : {std::vector<std::string>{"remove"}, std::vector<std::string>{"remove", "-x", "-device", "mac-2"},
                    std::vector<std::string>{"remove", "-device"}}) {
    r = keys(args);
    EXPECT_EQ(r.out, "{\"code\":\"usage\",\"error\":\"device is required\",\"ok\":false}\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(vltest::readFile(file()), text);
}

TEST_F(Keys, RemoveOnMissingFileWritesNothing) {
  EXPECT_EQ(keys({"remove", "-device", "mac"}).out, "{\"keys\":[],\"ok\":true}\n");
  // Not even the folder appears, and so no lock file either.
  EXPECT_FALSE(fs::exists(home.path() + "/.ssh"));
}

TEST_F(Keys, UnreadableFileIsNeverRewritten) {
  // The filler line alone is longer than 1 MiB, and a device line follows it. If the program
  // worked on a shortened read and wrote the result back, that last line would be lost.
  std::string huge = fixture + std::string((1 << 20) + 1, 'k') + "\nssh-ed25519 " + b64('t') + " velmora:tail\n";
  put(huge);
  std::string line = "ssh-ed25519 " + b64('n') + " velmora:new";
  for (auto args : {std::vector<std::string>{"add"}, std::vector<std::string>{"remove", "-device", "mac"}}) {
    auto r = keys(args, line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("{\"code\":\"io\",\"error\":\"read "), std::string::npos) << r.out;
    EXPECT_EQ(vltest::readFile(file()), huge);
  }
  // A directory in the file's place makes reading fail for another reason, which the error text
  // must name.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_NE(keys({"add"}, line).out.find("is a directory"), std::string::npos);
  // Root may read a file whatever its mode, so the permission case means something for other users
  // only.
  if (geteuid() != 0) {
    fs::remove(file());
    put(fixture);
    chmod(file().c_str(), 0);
    EXPECT_NE(keys({"add"}, line).out.find("permission denied"), std::string::npos);
  }
}

TEST_F(Keys, SymlinkedFileStaysALink) {
  fs::create_directories(home.path() + "/.ssh");
  fs::create_directories(home.path() + "/dotfiles");
  std::string real = home.path() + "/dotfiles/authorized_keys";
  vltest::writeFile(real, fixture, 0644);
  // The link target is relative to .ssh, not to the folder the program runs in, so it has to be
  // resolved from the link's own place.
  fs::create_symlink("../dotfiles/authorized_keys", file());
  std::string line = "ssh-ed25519 " + b64('n') + " velmora:new";
  EXPECT_EQ(keys({"add"}, line).status, 0);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_NE(vltest::readFile(real).find(line + "\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // stat follows links, so this is the mode of the real file, tightened from the 0644 it was
  // created with.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // a dangling link is replaced by the file
  fs::remove(file());
  fs::create_symlink(home.path() + "/gone", file());
  EXPECT_EQ(keys({"add"}, line).status, 0);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(vltest::readFile(file()), line + "\n");
  EXPECT_FALSE(fs::exists(home.path() + "/gone"));
}

TEST_F(Keys, ConcurrentAddsNeverMixNorLoseALine) {
  put(fixture);
  // 20 devices at once: each read-change-write holds the lock, so no add overwrites another's line
  const int n = 20;
  // The final characters run from 'A' to 'T' and none of them ends a fixture key, so no add can be
  // answered as already present.
  std::vector<std::string> added;
  for (int i = 0; i < n; ++i)
    added.push_back("ssh-ed25519 " + b64(static_cast<char>('A' + i)) + " velmora:d" + std::to_string(i));
  std::vector<std::thread> ts;
  // Each thread stores into its own element, which needs no lock; -1 remains where a thread stored
  // nothing.
  std::vector<int> status(n, -1);
  for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { status[i] = keys({"add"}, added[i]).status; });
  for (auto& t : ts) t.join();
  for (int i = 0; i < n; ++i) EXPECT_EQ(status[i], 0) << added[i];
  std::string text = vltest::readFile(file());
  std::string want = fixture;
  want.replace(want.find("\r\n"), 2, "\n");
  // The order of the twenty additions is open, so the fixed beginning is compared as a block and
  // the new lines are looked up one by one.
  EXPECT_EQ(text.substr(0, want.size()), want);  // never a torn or mixed file
  for (const auto& line : added) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
  // Six fixture lines plus twenty new ones make 26; a line written twice would pass the search
  // above but not this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6 + n);
  // no temporary file left over; the lock file stays for the next change
  for (auto& e : fs::directory_iterator(home.path() + "/.ssh")) {
    std::string name = e.path().filename();
    EXPECT_TRUE(name == "authorized_keys" || name == "authorized_keys.lock") << name;
  }
}
