// What a settings writer killed half way leaves beside the file, cleared before the next
// start writes it: a lock whose writer is gone (empty and held by nobody, or naming a process
// that has ended) is taken over at once, with the temporary that writer left; a live writer
// keeps its lock and its files, and files that only look like a temporary stay.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "LockHolder.h"
#include "process.h"
#include "store/SettingsFile.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;

namespace {

bool later(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec; }

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A pid no process has any more.
pid_t endedPid() {
  const pid_t pid = vltest::spawn({"true"});
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { vltest::writeFile(conf(), "[General]\na=1\n", 0644); }

  std::string conf() const { return dir.file("Velmora.conf"); }
  std::string lock() const { return conf() + ".lock"; }
  std::string at(const std::string& name) const { return dir.file(name); }
  QString qconf() const { return QString::fromStdString(conf()); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static void makeOld(const std::string& path, std::chrono::seconds age) {
    timespec then {};
    ::clock_gettime(CLOCK_REALTIME, &then);
    then.tv_sec -= age.count();
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Whether the next writer of the settings gets their lock without waiting.
  bool lockFreeNow() const {
    QLockFile next(QString::fromStdString(lock()));
    if (!next.tryLock(0)) return false;
    next.unlock();
    return true;
  }

  // The lock as QLockFile writes it, left by a writer whose process has ended.
  void deadWritersLock() {
    QLockFile mine(QString::fromStdString(lock()));
    ASSERT_TRUE(mine.tryLock(0));
    std::string text = vltest::readFile(lock());
    mine.unlock();
    ASSERT_NE(text.find('\n'), std::string::npos) << text;
    text = std::to_string(endedPid()) + text.substr(text.find('\n'));
    vltest::writeFile(lock(), text, 0644);
  }

  vltest::TempDir dir{"vl-settings-file"};
};

}  // namespace

TEST_F(SettingsFileTest, AnEmptyLockThatNobodyHoldsIsTakenOver) {
  // one from a start long after the kill, and one from a start right after it
  for (const auto age : {std::chrono::seconds(5), std::chrono::seconds(0)}) {
    SCOPED_TRACE(age.count());
    vltest::writeFile(lock(), "", 0644);
    makeOld(lock(), age);
    // QLockFile alone waits until it is 30 s old
    ASSERT_FALSE(lockFreeNow());
    clearDeadSettingsWriter(qconf());
    EXPECT_EQ(names(), std::vector<std::string>{"Velmora.conf"});
    EXPECT_TRUE(lockFreeNow());
    // and the settings are written as before
    QSettings s(qconf(), QSettings::IniFormat);
    s.setValue("b", 2);
    s.sync();
    EXPECT_EQ(s.status(), QSettings::NoError);
  }
}

TEST_F(SettingsFileTest, ADeadWritersLockGoesWithTheTemporaryItLeftAndNothingElse) {
  // files made before that writer took its lock, one of them named like its temporary
  vltest::writeFile(at("Velmora.conf.backup"), "[General]\na=0\n", 0644);
  vltest::writeFile(at("elsewhere"), "x", 0644);
  ASSERT_EQ(::link(at("elsewhere").c_str(), at("Velmora.conf.TwoLnk").c_str()), 0);
  const timespec before = statOf(at("Velmora.conf.TwoLnk")).st_ctim;
  ASSERT_TRUE(vltest::waitUntil([&] {
    deadWritersLock();
    return later(statOf(lock()).st_mtim, before);
  }));
  // what that writer left, and what only looks like it
  vltest::writeFile(at("Velmora.conf.QxZrTw"), "[General]\na=2\n", 0644);
  vltest::writeFile(at("Velmora.conf.Ab1def"), "digit", 0644);
  vltest::writeFile(at("Velmora.conf.AbCdEfG"), "seven", 0644);
  vltest::writeFile(at("Velmora.conf.AbCdE"), "five", 0644);
  ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("Velmora.conf.LiNkEd").c_str()), 0);
  ASSERT_EQ(::link(at("elsewhere").c_str(), at("Velmora.conf.MoReLn").c_str()), 0);
  ASSERT_EQ(::mkdir(at("Velmora.conf.FoLdEr").c_str(), 0700), 0);
  vltest::writeFile(at("Other.conf.QxZrTw"), "another file's", 0644);

  clearDeadSettingsWriter(qconf());
  EXPECT_EQ(names(), (std::vector<std::string>{"Other.conf.QxZrTw", "Velmora.conf", "Velmora.conf.Ab1def",
                                               "Velmora.conf.AbCdE", "Velmora.conf.AbCdEfG", "Velmora.conf.FoLdEr",
                                               "Velmora.conf.LiNkEd", "Velmora.conf.MoReLn", "Velmora.conf.TwoLnk",
                                               "Velmora.conf.backup", "elsewhere"}));
  EXPECT_EQ(vltest::readFile(at("elsewhere")), "x");
  EXPECT_TRUE(lockFreeNow());
}

TEST_F(SettingsFileTest, ALiveWriterKeepsItsLockAndItsTemporary) {
  struct Case {
    const char* what;
    bool empty;  // held from the moment it was made, before its pid is in it
  };
  for (const Case c : {Case{"held, empty", true}, Case{"held, with its pid", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock());
    vltest::writeFile(lock(), "", 0644);
    std::unique_ptr<QLockFile> inThisProcess;
    std::unique_ptr<locktest::LockHolder> other;
    if (c.empty) {
      makeOld(lock(), std::chrono::seconds(5));
      other = std::make_unique<locktest::LockHolder>(lock());
      ASSERT_TRUE(other->ready());
    } else {
      std::filesystem::remove(lock());
      inThisProcess = std::make_unique<QLockFile>(QString::fromStdString(lock()));
      ASSERT_TRUE(inThisProcess->tryLock(0));
    }
    vltest::writeFile(at("Velmora.conf.QxZrTw"), "[General]\na=2\n", 0644);

    clearDeadSettingsWriter(qconf());
    EXPECT_EQ(names(), (std::vector<std::string>{"Velmora.conf", "Velmora.conf.QxZrTw", "Velmora.conf.lock"}));
    EXPECT_FALSE(lockFreeNow());
    other.reset();
    inThisProcess.reset();
    std::filesystem::remove(at("Velmora.conf.QxZrTw"));
  }
}

TEST_F(SettingsFileTest, WithoutALockNothingIsTaken) {
  // A temporary whose writer's lock someone else took over since cannot be told from a copy.
  vltest::writeFile(at("Velmora.conf.QxZrTw"), "[General]\na=2\n", 0644);
  clearDeadSettingsWriter(qconf());
  EXPECT_EQ(names(), (std::vector<std::string>{"Velmora.conf", "Velmora.conf.QxZrTw"}));
}
