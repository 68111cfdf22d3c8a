// Temporary files of vlhost's writes: their names, which leftovers a write removes
// (only those of writers that are gone, only our own regular files), and writers
// killed with SIGKILL at random moments leaving nothing once the next write of the
// same kind has run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "agent_state.h"
#include "atomic_write.h"
#include "checkpoint.h"
#include "json.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using namespace vlhost;
using vlhost_test::readText;
using vlhost_test::runVlhost;
using vlhost_test::writeText;


namespace {

// Every trial starts at least one vlhost; sanitizer builds are several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kTrials = 30;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature call sits in an #if of its own: a preprocessor that lacks it could not parse
// the call if it stood in one condition with the defined() test.
constexpr int kTrials = 30;
#else
constexpr int kTrials = 200;
#endif
#else
constexpr int kTrials = 200;
#endif

// Lower case only, so an upper-case digit in the random part of a name fails the check made with
// it.
constexpr const char* kHex = "0123456789abcdef";

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so a bare file name comes back whole.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The temporaries of `target` (of any target when empty) in `dir`.
std::vector<std::string> tempsIn(const std::string& dir, const std::string& target = "", bool gitLock = false) {
  // The error code makes a folder that cannot be opened yield an empty list instead of an
  // exception, so an empty result does not prove that the folder exists.
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    std::optional<std::string> of;
    if (!target.empty()) of = target;
    // Matching goes by the name alone: a temporary counts here whether its writer is alive or
    // gone.
    if (tempWriterOf(n, of, gitLock)) found.push_back(n);
  }
  return found;
}
// Leaves gitLock off, so ".lock" files are not asked for; the undo test calls tempsIn itself for
// that reason.
std::vector<std::string> tempsOf(const std::string& target) {
  return tempsIn(fs::path(target).parent_path().string(), baseName(target));
}

// A pid that no process has: a child that has ended and been reaped.
pid_t deadPid() {
  // _exit ends the child at once, without running the exit handlers and buffer flushes it
  // inherited from the test program. The waitpid matters as well: an ended child keeps its pid
  // until it has been reaped.
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

// Puts the parts together without checking them, so tests can also build names that must be
// refused. tempName("data.bin", 1) gives "data.bin.vl-tmp.1.0123456789abcdef".
std::string tempName(const std::string& targetName, long pid, const std::string& rnd = "0123456789abcdef") {
  return targetName + ".vl-tmp." + std::to_string(pid) + "." + rnd;
}

// The random moments of one kind of write: uniform over a little more than an
// unkilled run takes, so the kills fall before, during and after the write.
class Moments {
 public:
  // Both ends of the range are included. A run of 40 ms gives delays from 0 to 60000 microseconds;
  // a run of 1 ms would give 1500, so the floor of 2000 applies. The seed fixes the random
  // sequence, but the delays still scale with the measured run.
  Moments(std::chrono::microseconds oneRun, unsigned seed)
      : rng_(seed), dist_(0, std::max<int64_t>(2000, oneRun.count() * 3 / 2)) {}
  std::chrono::microseconds next() { return std::chrono::microseconds(dist_(rng_)); }

 private:
  std::mt19937 rng_;
  std::uniform_int_distribution<int64_t> dist_;
};

template <typename F>
std::chrono::microseconds timed(F&& f) {
  // The steady clock keeps a change of the system time from distorting the measured run, and with
  // it the range of the kill moments.
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
}

// Makes this process the reaper of what its children leave running, so that the
// outside programs of a killed vlhost (git) can be waited for; undone at the end.
struct Subreaper {
  // Without this, orphans of a killed child would go to another reaper, and the waitpid(-1) loop
  // in killVlhostAfter could not see them.
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Runs vlhost with `args`, feeding `input` on stdin, and kills it with SIGKILL
// `after` its start (it may have ended by then). Then every child of this process
// is waited for: with a Subreaper, also what the killed one left running.
void killVlhostAfter(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& input, std::chrono::microseconds after) {
  std::vector<std::string> argv{VLHOST_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), env);
  std::vector<char*> ap, ep;
  // The pointers refer to the bytes of the strings in argv and envv, so both vectors must be
  // complete before this point and stay unchanged until the spawn. The closing nullptr is how the
  // spawned program finds the end of each list.
  for (auto& s : argv) ap.push_back(s.data());
  ap.push_back(nullptr);
  for (auto& s : envv) ep.push_back(s.data());
  ep.push_back(nullptr);

  int in[2];
  // With O_CLOEXEC the child does not keep its own copy of the write end, which would stop it from
  // ever seeing the end of its input. The dup2 onto descriptor 0 clears the flag for that copy, so
  // stdin stays open.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Taken before the spawn, so the time needed to start the process counts towards `after`, just
  // as it does in the runs measured with timed().
  auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid, VLHOST_BIN, &fa, nullptr, ap.data(), ep.data());
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's read end closed, a write after the child has ended fails with EPIPE instead
  // of filling a pipe that nobody reads.
  close(in[0]);
  ASSERT_EQ(rc, 0);
  // A child that ends before reading everything would otherwise take the test program down with
  // SIGPIPE. The setting stays in force for the rest of this process.
  signal(SIGPIPE, SIG_IGN);
  // POLLOUT promises some room, not room for a whole 64 KiB piece. A blocking write could wait for
  // the reader and run past the kill moment.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  auto deadline = start + after;
  size_t written = 0;
  int wfd = in[1];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (wfd < 0) {  // all written: the kill comes at its moment
      std::this_thread::sleep_for(left);
      break;
    }
    pollfd p{wfd, POLLOUT, 0};
    // The microseconds left are split into seconds and nanoseconds: 1250000 becomes 1 s and
    // 250000000 ns. A timeout or an interrupted wait goes round the loop, where the deadline is
    // tested again.
    timespec ts{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
    if (ppoll(&p, 1, &ts, nullptr) <= 0) continue;
    ssize_t n = write(wfd, input.data() + written, std::min<size_t>(input.size() - written, 65536));
    if (n > 0) written += static_cast<size_t>(n);
    // EAGAIN means try again; another error, such as EPIPE from a child that has ended, stops the
    // feeding but not the wait for the kill moment. Empty input closes the pipe on the first pass,
    // since 0 bytes written equals its size, and the child then sees the end of its input.
    if ((n < 0 && errno != EAGAIN) || written == input.size()) {
      close(wfd);
      wfd = -1;
    }
  }
  // The child has not been reaped yet, so its pid cannot have passed to another process even if it
  // ended long ago; the signal then has no effect.
  kill(pid, SIGKILL);
  // Closed before the wait, so that nothing still reading the pipe can hold the loop below up by
  // waiting for more input.
  if (wfd >= 0) close(wfd);
  // Ends when waitpid reports that no children are left. It reaps whatever children the test has,
  // so a caller must not have one running that it wants to wait for itself.
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

// A key line of the app for device `name`, its key unique to `n`.
std::string deviceKey(const std::string& name, int n) {
  // The number is padded to 20 digits, which keeps keys equally long: 25 fixed characters, 20
  // digits and the final null fit the buffer of 64.
  char key[64];
  std::snprintf(key, sizeof key, "AAAAC3NzaC1lZDI1NTE5AAAAI%020d", n);
  return std::string("ssh-ed25519 ") + key + " velmora:" + name;
}

// The environment file as vlhost writes it.
std::string envText(const std::map<std::string, std::string>& env) {
  // The map gives the lines in key order, so API_KEY=secret and K0=v0 become API_KEY='secret' and
  // then K0='v0'. Quotes inside a value are not escaped, so callers must use values without them.
  std::string s;
  for (const auto& [k, v] : env) s += k + "='" + v + "'\n";
  return s;
}

}  // namespace

TEST(TempFiles, NamesMarkTheWriterAndTheTarget) {
  vlhost_test::TempDir t("vltmp");
  std::string target = t / "data.bin";
  std::string tmp = tempPathFor(target);
  std::string name = baseName(tmp);
  // The temporary lies in the target's own folder, hence on the same file system, which a rename
  // onto the target needs.
  EXPECT_EQ(tmp.substr(0, t.path().size() + 1), t.path() + "/");
  ASSERT_EQ(name.rfind("data.bin.vl-tmp." + std::to_string(getpid()) + ".", 0), 0u) << name;
  // The 17 are the dot after the pid and the 16 hex digits.
  EXPECT_EQ(name.size(), std::string("data.bin.vl-tmp.").size() + std::to_string(getpid()).size() + 17) << name;
  EXPECT_EQ(name.find_first_not_of(kHex, name.size() - 16), std::string::npos) << name;
  EXPECT_EQ(tempWriterOf(name, std::string("data.bin")), getpid());
  EXPECT_EQ(tempWriterOf(name, std::nullopt), getpid());
  // "data" is a prefix of the real target's name, but the whole target name has to match.
  EXPECT_FALSE(tempWriterOf(name, std::string("data")));
  // Same target and same pid, so the random part alone keeps the two names apart.
  EXPECT_NE(tempPathFor(target), tmp);

  // a long name is cut (at a character's start) so the temporary still fits a file name
  const std::pair<std::string, std::string> longNames[] = {
      {std::string(255, 'n'), std::string(215, 'n')},
      {std::string(214, 'n') + "\xc3\xbc" + std::string(39, 'x'), std::string(214, 'n')},
  };
  // With a pid of 7 digits the first name comes to 215 + 8 + 7 + 1 + 16 = 247 bytes, and 252 with
  // ".lock". In the second, a cut at 215 would split the two-byte character that starts at byte
  // 214, so the stem ends before it. tempWriterOf gets the full name and must still recognise the
  // shortened stem.
  for (const auto& [longName, stem] : longNames) {
    std::string lt = baseName(tempPathFor(t / longName));
    EXPECT_LE(lt.size() + 5, 255u) << lt;  // git's ".lock" beside an index fits too
    EXPECT_EQ(lt.rfind(stem + ".vl-tmp.", 0), 0u) << lt;
    EXPECT_EQ(tempWriterOf(lt, longName), getpid());
  }

  // created with its mode before any byte, never through an existing name
  mode_t old = umask(0);
  // The umask is 0 here, so the 0600 seen below must come from the mode given to openTemp and not
  // from the umask hiding a wider one.
  std::string made;
  int fd = openTemp(target, 0600, made);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  close(fd);
  umask(old);
  EXPECT_EQ(tempsOf(target), std::vector<std::string>{baseName(made)});  // ours, alive: stays
  unlink(made.c_str());
}

// Plants the same set of files before each way of cleaning up and compares what is gone with the
// column of expectations for that call.
TEST(TempFiles, OnlyTheLeftoversOfGoneWritersAreRemoved) {
  vlhost_test::TempDir t("vltmp");
  const std::string target = t / "data.bin";
  const pid_t dead = deadPid();
  writeText(target, "current");
  writeText(t / "victim", "precious");
  struct Plant {
    std::string name;
    enum { file, link, folder } kind;
    bool removed;          // by removeStaleTemps(target)
    bool removedWithLocks; // by removeStaleTemps(target, true)
    bool removedInFolder;  // by removeStaleTempsIn(folder)
  };
  const std::string d = std::to_string(dead);
  // The look-alikes vary one part at a time: case, length or ending of the random part, then the
  // pid. Leading zeros and signs are forms a lenient number parser would accept, and ten added
  // zeros turn a pid such as 4321 into 43210000000000, too large for a pid_t.
  std::vector<Plant> plants = {
      {tempName("data.bin", dead), Plant::file, true, true, true},
      {tempName("data.bin", dead, "fedcba9876543210"), Plant::file, true, true, true},
      {tempName("data.bin", getpid()), Plant::file, false, false, false},  // a live writer: us
      {tempName("data.bin", 1), Plant::file, false, false, false},         // a pid in use by someone else
      {tempName("data.bin", dead, "00000000000000aa"), Plant::link, false, false, false},
      {tempName("data.bin", dead, "00000000000000bb"), Plant::folder, false, false, false},
      {tempName("other.bin", dead), Plant::file, false, false, true},  // another target
      {tempName("data.bin", dead) + ".lock", Plant::file, false, true, false},  // git's lock beside an index
      // look-alikes that are not ours
      {tempName("data.bin", dead, "0123456789ABCDEF"), Plant::file, false, false, false},
      {tempName("data.bin", dead, "0123456789abcde"), Plant::file, false, false, false},
      {tempName("data.bin", dead) + "x", Plant::file, false, false, false},
      {"data.bin.vl-tmp.0" + d + ".0123456789abcdef", Plant::file, false, false, false},
      {"data.bin.vl-tmp.-" + d + ".0123456789abcdef", Plant::file, false, false, false},
      {"data.bin.vl-tmp." + d + "0000000000.0123456789abcdef", Plant::file, false, false, false},
      {"data.bin.vl-tmp.." + d + ".0123456789abcdef", Plant::file, false, false, false},
      {"xdata.bin.vl-tmp." + d + ".0123456789abcdef", Plant::file, false, false, true},  // its own target
      {"data.bin.tmp." + d + ".0123456789abcdef", Plant::file, false, false, false},
      {".vl-tmp." + d + ".0123456789abcdef", Plant::file, false, false, false},
      {".vl-upload-Ab12Cd", Plant::file, false, false, false},
      {"data.bin.vl-tmp", Plant::file, false, false, false},
  };
  // Giving a file to another user needs root and an existing account; where either is lacking,
  // this one case is left out and the rest still runs.
  const passwd* other = geteuid() == 0 ? getpwnam("vltest1") : nullptr;
  const bool asRootForUser = other != nullptr;
  // Has to stay the last entry, because plantAll changes the owner of plants.back().
  if (asRootForUser) plants.push_back({tempName("data.bin", dead, "00000000000000cc"), Plant::file, false, false, false});
  auto plantAll = [&] {
    for (auto& p : plants) {
      std::string path = t / p.name;
      // Puts back only what the previous cleanup took. symlink_status looks at the entry itself,
      // so a link counts as present whatever it points to.
      if (fs::exists(fs::symlink_status(path))) continue;
      if (p.kind == Plant::link) fs::create_symlink(t / "victim", path);
      else if (p.kind == Plant::folder) fs::create_directory(path);
      else writeText(path, "left", 0600);
    }
    if (asRootForUser) {
      // someone else's file of our exact form (e.g. a shared folder): never ours to remove
      ASSERT_EQ(lchown((t / plants.back().name).c_str(), other->pw_uid, other->pw_gid), 0);
    }
  };
  // The pointer to member picks the expectation column, so one loop serves the three cleanup
  // calls.
  auto check = [&](bool Plant::*removed, const char* what) {
    for (auto& p : plants) {
      EXPECT_EQ(!fs::exists(fs::symlink_status(t / p.name)), p.*removed) << what << ": " << p.name;
    }
    EXPECT_EQ(readText(target), "current") << what;
    // The planted link points to this file; its text shows that no cleanup wrote or deleted
    // through the link.
    EXPECT_EQ(readText(t / "victim"), "precious") << what;
  };
  plantAll();
  removeStaleTemps(target);
  check(&Plant::removed, "target");
  plantAll();
  removeStaleTemps(target, true);
  check(&Plant::removedWithLocks, "target and git locks");
  // remove_all deletes the planted link itself and not "victim", so the check after the folder
  // cleanup can still read that file.
  for (auto& p : plants) fs::remove_all(t / p.name);
  plantAll();
  // Without a target, leftovers of other.bin and xdata.bin go too, while git's lock stays because
  // locks were not asked for.
  removeStaleTempsIn(t.path());
  check(&Plant::removedInFolder, "folder");
  // the atomic writer does the same before its write
  plantAll();
  ASSERT_TRUE(writeFileAtomic(target, "next"));
  EXPECT_EQ(readText(target), "next");
  // check() cannot be used here, as it expects the target to still hold "current". The column is
  // that of removeStaleTemps(target): locks and other targets' leftovers stay.
  for (auto& p : plants) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(t / p.name)), p.removed) << "write: " << p.name;
  }
}

TEST(TempFiles, ConcurrentWritersNeverRemoveEachOthersTemporary) {
  vlhost_test::TempDir t("vltmp");
  const std::string target = t / "shared";
  // A writer whose temporary was taken away fails its rename; every write must succeed.
  std::vector<pid_t> kids;
  // Four processes make 150 writes each to one target, so cleanups keep meeting temporaries of
  // live writers. The children report through their exit status, because a gtest failure recorded
  // in a forked child would not reach the parent.
  for (int i = 0; i < 4; ++i) {
    pid_t p = fork();
    if (p == 0) {
      std::string body(20000, static_cast<char>('a' + i));
      int failed = 0;
      for (int k = 0; k < 150; ++k) failed += !writeFileAtomic(target, body, nullptr, false);
      _exit(failed == 0 ? 0 : 1);
    }
    kids.push_back(p);
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a writer lost its temporary";
  }
  // Checked after all writers have been reaped, so a temporary found now would be one that a
  // successful write left behind.
  EXPECT_TRUE(tempsOf(target).empty());
}

TEST(TempFiles, ReadOnlyOrFullFolderFailsAsBeforeAndKeepsWhatIsNotOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  vlhost_test::TempDir t("vltmp");
  if (mount("tmpfs", t.path().c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Built only once the mount has worked, and declared after the TempDir, so it is destroyed
  // first: the tmpfs is detached before the folder under it is cleaned up.
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{t.path()};
  const std::string target = t / "doc.txt";
  const pid_t dead = deadPid();
  const std::string ours = tempName("doc.txt", dead);
  // One name without a pid, one of another form, one whose pid is in use and one for another
  // target: four different reasons to stay.
  const std::vector<std::string> notOurs = {"doc.txt.vl-tmp.keep", ".vl-upload-Ab12Cd", tempName("doc.txt", 1),
                                            tempName("notes.txt", dead)};
  writeText(target, "old", 0644);
  for (const auto& n : notOurs) writeText(t / n, "user's");
  writeText(t / ours, "left by a killed put");

  // full: the upload fails as before; only our own leftover went
  writeText(t / "filler", std::string(400 * 1024, 'f'));
  // The filler takes 400 of the 512 KiB, so 300 KiB more cannot fit, even after the leftover has
  // gone.
  auto r = runVlhost({"fs", "put", "-path", target}, std::string(300 * 1024, 'n'));
  EXPECT_EQ(r.out, "{\"code\":\"io\",\"error\":\"upload failed or file too large\",\"ok\":false}\n");
  EXPECT_EQ(readText(target), "old");
  for (const auto& n : notOurs) EXPECT_EQ(readText(t / n), "user's") << n;
  // The upload failed and yet the leftover is gone, so the removal does not depend on the write
  // succeeding.
  EXPECT_FALSE(fs::exists(t / ours));
  // The one temporary left is that of pid 1, which also shows that the failed upload took its own
  // away.
  EXPECT_TRUE(tempsOf(target).size() == 1 && tempsOf(target)[0] == notOurs[2]);

  // read-only: the error of today, nothing removed at all
  writeText(t / ours, "left by a killed put");
  // Remounted only after the leftover was planted, since nothing can be created in the folder from
  // here on.
  ASSERT_EQ(mount("tmpfs", t.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=512k"), 0) << std::strerror(errno);
  r = runVlhost({"fs", "put", "-path", target}, "new");
  EXPECT_EQ(r.out, "{\"code\":\"io\",\"error\":\"cannot write in this folder\",\"ok\":false}\n");
  std::string err;
  // The same failure through the library call, where the reason is handed back as text.
  EXPECT_FALSE(writeFileAtomic(target, "new", &err));
  EXPECT_NE(err.find("read-only file system"), std::string::npos) << err;
  EXPECT_EQ(readText(target), "old");
  for (const auto& n : notOurs) EXPECT_EQ(readText(t / n), "user's") << n;
  EXPECT_EQ(readText(t / ours), "left by a killed put");
}

// ---- writers killed at random moments ---------------------------------------------

// Earlier versions left "env.tmp.<pid>.<hex>" and "authorized_keys.vl-new.<pid>.<hex>" behind:
// full copies of secrets. The next write removes those of gone writers, and only those.
TEST(TempFiles, EarlierVersionsLeftoversOfSecretsGoWithTheNextWrite) {
  vlhost_test::TempHome home("vltmp-legacy");
  const pid_t dead = deadPid();
  struct Case {
    std::vector<std::string> cmd;
    std::string input, folder, target, infix;
  };
  const std::vector<Case> cases = {
      {{"env", "set"}, "LEGACY_KEY=1\n", ".vlhost", "env", ".tmp."},
      {{"keys", "add"}, deviceKey("legacy", 7), ".ssh", "authorized_keys", ".vl-new."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::create_directories(home.dir / c.folder);
    const fs::path dir = home.dir / c.folder;
    // Three names of the old form that differ in one respect each: a gone writer, a live one (this
    // process) and a gone writer of another target. The next write may take only the first.
    const std::string goneName = c.target + c.infix + std::to_string(dead) + ".0123456789abcdef";
    const std::string liveName = c.target + c.infix + std::to_string(getpid()) + ".0123456789abcdef";
    const std::string otherName = "other" + c.infix + std::to_string(dead) + ".0123456789abcdef";
    for (const auto& n : {goneName, liveName, otherName}) writeText(dir / n, "SECRET=1\n", 0600);
    auto r = runVlhost(c.cmd, c.input);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(dir / goneName));
    EXPECT_TRUE(fs::exists(dir / liveName));
    EXPECT_TRUE(fs::exists(dir / otherName));
  }
}

TEST(KilledWrites, FsPut) {
  vlhost_test::TempDir t("vltmp-put");
  const std::string target = t / "data.bin";
  // 1 MiB of one letter, so a mixed or cut file cannot equal a whole one. Trial 0 goes from 'a' to
  // 'b' (killed) to 'c', trial 1 on to 'd' and 'e'; neighbours still differ when the letters wrap
  // after 26.
  auto body = [](int n) { return std::string(1 << 20, static_cast<char>('a' + n % 26)); };
  std::string old = body(0);
  // A mode other than 0600, so that the check in the loop can tell that a put keeps the target's
  // mode.
  writeText(target, old, 0640);
  writeText(t / tempName("data.bin", deadPid()), "left by an older killed put");
  // An ASSERT inside the lambda leaves only the lambda: a failed first run is reported, but the
  // trials still go on.
  Moments at(timed([&] { ASSERT_EQ(runVlhost({"fs", "put", "-path", target}, old).status, 0); }), 94);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    std::string next = body(2 * i + 1);
    killVlhostAfter({"fs", "put", "-path", target}, {}, next, at.next());
    std::string now = readText(target);
    EXPECT_TRUE(now == old || now == next) << "a broken file of " << now.size() << " bytes";
    // Counted before the next put, which removes what the killed one left.
    left += !tempsOf(target).empty();
    old = body(2 * i + 2);
    auto r = runVlhost({"fs", "put", "-path", target}, old);
    ASSERT_EQ(r.out, "{\"ok\":true,\"size\":1048576}\n");
    ASSERT_TRUE(tempsOf(target).empty()) << tempsOf(target)[0];
    EXPECT_TRUE(readText(target) == old);
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // Recorded, not asserted: how many kills hit the moment when a temporary exists depends on
  // timing. A count of 0 would mean that the trials did not exercise the cleanup.
  RecordProperty("killed_with_a_temporary_left", left);
}

TEST(KilledWrites, FsAttach) {
  vlhost_test::TempHome home("vltmp-attach");
  const std::string dir = (home.dir / ".vlhost/uploads").string();
  fs::create_directories(dir);
  // This leftover has a target name of its own, so removing it takes a cleanup of the whole folder
  // and not of one target.
  writeText(dir + "/" + tempName("20250101-000000-a.bin", deadPid()), "left by an older killed attach");
  const std::string payload(256 * 1024, 'p');
  int64_t now = time(nullptr);
  // Moves on by one second with each call, so no two runs are given the same time.
  auto clock = [&] { return "VLHOST_TEST_NOW=" + std::to_string(now++); };
  Moments at(timed([&] { ASSERT_EQ(runVlhost({"fs", "attach", "-name", "a.bin"}, payload, {clock()}).status, 0); }), 95);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    killVlhostAfter({"fs", "attach", "-name", "a.bin"}, {clock()}, payload, at.next());
    // an attachment is there whole or not at all
    std::vector<fs::path> done;
    for (auto& e : fs::directory_iterator(dir))
      if (!tempWriterOf(e.path().filename().string(), std::nullopt)) done.push_back(e.path());
    // Holds the previous trial's finished attachment as well as what the killed run may have
    // completed. The paths were collected first, so files are removed only after the folder has
    // been read through.
    for (auto& p : done) {
      EXPECT_TRUE(readText(p) == payload) << p;
      fs::remove(p);
    }
    left += !tempsIn(dir).empty();
    auto r = runVlhost({"fs", "attach", "-name", "a.bin"}, payload, {clock()});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(tempsIn(dir).empty()) << tempsIn(dir)[0];
    EXPECT_TRUE(readText(r.reply()["path"].get<std::string>()) == payload);
  }
  RecordProperty("killed_with_a_temporary_left", left);
}

TEST(KilledWrites, AuthorizedKeys) {
  vlhost_test::TempHome home("vltmp-keys");
  const std::string target = (home.dir / ".ssh/authorized_keys").string();
  std::string old = "ssh-rsa AAAAB3NzaC1yc2E user@laptop\n";
  writeText(target, old, 0600);
  writeText(home.dir / ".ssh" / tempName("authorized_keys", deadPid()), old);
  Moments at(timed([&] { ASSERT_EQ(runVlhost({"keys", "add"}, deviceKey("first", 0)).status, 0); }), 96);
  // Read back after the timed run, so the starting point has the user's own line and the first
  // device key.
  old = readText(target);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    // Key numbers do not repeat: the timed run used 0, trial 0 uses 1 and 2, trial 1 uses 3 and 4.
    std::string line = deviceKey("k" + std::to_string(i), 2 * i + 1);
    killVlhostAfter({"keys", "add"}, {}, line, at.next());
    std::string now = readText(target);
    EXPECT_TRUE(now == old || now == old + line + "\n") << now;
    left += !tempsOf(target).empty();
    std::string next = deviceKey("n" + std::to_string(i), 2 * i + 2);
    auto r = runVlhost({"keys", "add"}, next);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(tempsOf(target).empty()) << tempsOf(target)[0];
    // Taken from the file and not computed, because the killed run's line may or may not be in it.
    old = readText(target);
    EXPECT_EQ(old.substr(old.size() - next.size() - 1), next + "\n");
  }
  RecordProperty("killed_with_a_temporary_left", left);
}

TEST(KilledWrites, EnvironmentFile) {
  vlhost_test::TempHome home("vltmp-env");
  const std::string target = (home.dir / ".vlhost/env").string();
  // The model of what the file should hold; the timed run sets this same pair, so model and file
  // agree when the trials start.
  std::map<std::string, std::string> env{{"API_KEY", "secret"}};
  fs::create_directories(home.dir / ".vlhost");
  writeText(home.dir / ".vlhost" / tempName("env", deadPid()), envText(env), 0600);
  Moments at(timed([&] { ASSERT_EQ(runVlhost({"env", "set"}, "API_KEY=secret\n").status, 0); }), 97);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    std::string name = "K" + std::to_string(i);
    auto withNew = env;
    withNew[name] = "v" + std::to_string(i);
    killVlhostAfter({"env", "set"}, {}, name + "=v" + std::to_string(i) + "\n", at.next());
    std::string now = readText(target);
    bool isNew = now == envText(withNew);
    EXPECT_TRUE(now == envText(env) || isNew) << now;
    // Both outcomes are valid, so the model follows whichever the file shows; otherwise the exact
    // comparison after the next write would fail.
    if (isNew) env = withNew;
    // a copy of the secrets is never readable by others, not even for a moment
    for (const auto& n : tempsOf(target)) {
      struct stat st{};
      ASSERT_EQ(lstat((home.dir / ".vlhost" / n).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
      // Counts files, not trials as in the other tests.
      ++left;
    }
    std::string more = "M" + std::to_string(i);
    auto r = runVlhost({"env", "set"}, more + "=x\n");
    ASSERT_EQ(r.status, 0) << r.out;
    env[more] = "x";
    ASSERT_TRUE(tempsOf(target).empty()) << tempsOf(target)[0];
    EXPECT_EQ(readText(target), envText(env));
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  RecordProperty("killed_with_a_temporary_left", left);
}

TEST(KilledWrites, AgentState) {
  vlhost_test::TempHome home("vltmp-state");
  const std::string folder = *agentDir("a1");
  fs::create_directories(folder);
  AgentState s;
  s.id = "a1";
  s.status = "idle";
  s.pending = Json::object({{"note", std::string(200000, 'x')}});  // a write that takes a moment
  ASSERT_TRUE(writeState(folder, s));
  const std::string target = folder + "/state.json";
  writeText(folder + "/" + tempName("state.json", deadPid()), "{}");
  std::mt19937 rng(98);
  // A fixed range of 0 to 20 ms: the child below writes without end, so there is no single run to
  // measure.
  std::uniform_int_distribution<int> micros(0, 20000);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    int64_t before = readState(folder)->events;
    // the supervisor's writer: one state after another until it is killed
    pid_t kid = fork();
    if (kid == 0) {
      AgentState mine = s;
      // Has no exit, so the child cannot fall through into the rest of the test; the SIGKILL ends
      // it. Numbering starts at before + 1, which makes each completed write visible as a higher
      // count.
      for (mine.events = before + 1;; ++mine.events) writeState(folder, mine);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros(rng)));  // the kill lands at a random moment
    kill(kid, SIGKILL);
    // Until it is reaped, the killed child still holds its pid; after this its temporary belongs
    // to a writer that is gone, and the next writeState can remove it.
    waitpid(kid, nullptr, 0);
    auto now = readState(folder);
    ASSERT_TRUE(now) << "a broken state file";
    // Equal when the kill came before the first write was complete.
    EXPECT_GE(now->events, before);
    left += !tempsOf(target).empty();
    s.events = now->events + 1;
    ASSERT_TRUE(writeState(folder, s));
    ASSERT_TRUE(tempsOf(target).empty()) << tempsOf(target)[0];
    EXPECT_EQ(readState(folder)->events, s.events);
  }
  RecordProperty("killed_with_a_temporary_left", left);
}

TEST(KilledWrites, UndoAndCheckpointIndexes) {
  vlhost_test::TempHome home("vltmp-undo");
  // Together with the global setting below, keeps the machine's and the user's git configuration
  // from influencing the commits made here.
  vlhost_test::ScopedEnv noSystem("GIT_CONFIG_NOSYSTEM", "1");
  vlhost_test::ScopedEnv global("GIT_CONFIG_GLOBAL", (home.dir / ".gitconfig").string());
  writeText(home.dir / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n[init]\n\tdefaultBranch = main\n");
  const fs::path proj = home.dir / "proj";
  // f0.txt becomes 4000 times 'a', the content each undo in the loop has to bring back.
  for (int i = 0; i < 40; ++i) writeText(proj / ("f" + std::to_string(i) + ".txt"), std::string(4000, 'a' + i % 26));
  ASSERT_EQ(std::system(("git -C '" + proj.string() + "' init -q && git -C '" + proj.string() +
                         "' add -A && git -C '" + proj.string() + "' commit -qm first")
                            .c_str()),
            0);
  const std::string folder = *agentDir("a1");
  fs::create_directories(folder);
  AgentState st;
  st.id = "a1";
  st.dir = proj.string();
  st.status = "idle";
  ASSERT_TRUE(writeState(folder, st));
  std::string commit;
  // A true result stands for failure here. The snapshot fills in `commit`, the state that the undo
  // runs return to.
  ASSERT_FALSE(snapshot(proj.string(), "a1", "zz-base", commit));
  const pid_t dead = deadPid();
  for (const char* n : {"checkpoint.index", "undo.index"}) writeText(folder + "/" + tempName(n, dead), "DIRC");
  // A lock whose index temporary is not there, so it has to be found by its own name.
  writeText(folder + "/" + tempName("undo.index", dead, "00000000000000aa") + ".lock", "DIRC");

  const std::vector<std::string> undo{"agent", "undo", "-id", "a1", "-ref", commit};
  // Asks for git's locks too, for both index files, since a kill can leave either kind behind.
  auto leftovers = [&] {
    auto a = tempsIn(folder, "checkpoint.index", true), b = tempsIn(folder, "undo.index", true);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In place before the first kill, so killVlhostAfter also waits for the git processes of a
  // killed undo. Without that, one of them could still be creating files while the leftovers are
  // counted.
  Subreaper reaper;
  Moments at(timed([&] { ASSERT_EQ(runVlhost(undo).reply().value("ok", false), true); }), 99);
  int left = 0;
  for (int i = 0; i < kTrials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    // Gives the undo something to restore in each trial, as the one before has put the file back.
    writeText(proj / "f0.txt", "changed " + std::to_string(i));
    killVlhostAfter(undo, {}, "", at.next());
    left += !leftovers().empty();
    // Has to succeed whether the killed undo had changed nothing, part of the work or all of it.
    auto r = runVlhost(undo);
    ASSERT_EQ(r.reply().value("ok", false), true) << r.out;
    ASSERT_TRUE(leftovers().empty()) << leftovers()[0];
    EXPECT_EQ(readText(proj / "f0.txt"), std::string(4000, 'a'));
  }
  RecordProperty("killed_with_a_temporary_left", left);
}
