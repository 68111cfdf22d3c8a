// The durable replace and its temporary files on real folders: which leftovers the next
// writer takes away (those of writers that are gone) and which it leaves (a live writer's, in
// another process or this one, and anything that only looks like one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LockHolder.h"
#include "process.h"
#include "store/FileIO.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

fileio::Fd openFolder(const std::string& path) { return fileio::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

TEST(StoreFileIO, TemporaryNamesAreHiddenHexAndNothingElseCounts) {
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(fileio::isTempName(fileio::tempName()));
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {".vl-0.tmp", true},
      {".vl-0123456789abcdef0123456789abcdef.tmp", true},
      {".vl-0123456789abcdef0123456789abcdef0.tmp", false},  // longer than two 64-bit numbers
      {".vl-.tmp", false},
      {".vl-ABCD.tmp", false},
      {".vl-leftover.tmp", false},
      {"vl-abcd.tmp", false},
      {".vl-abcd.tmp~", false},
      {".vl-abcd.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fileio::isTempName(c.name), c.temp) << c.name;
}

TEST(StoreFileIO, TheNextWriterTakesAwayOnlyTheTemporariesOfWritersThatAreGone) {
  vltest::TempDir tmp("vl-fileio");
  const std::string dir = tmp.file("d");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto at = [&](const std::string& name) { return dir + "/" + name; };

  // a writer killed while it held its temporary
  vltest::writeFile(at(".vl-dead1.tmp"), "half");
  {
    locktest::LockHolder killed(at(".vl-dead1.tmp"));
    ASSERT_TRUE(killed.ready());
  }
  // one that never held it (an earlier version wrote without a lock)
  vltest::writeFile(at(".vl-01d.tmp"), "old");
  // a live writer in another process, and one in this process on another descriptor
  vltest::writeFile(at(".vl-a11fe.tmp"), "writing");
  locktest::LockHolder live(at(".vl-a11fe.tmp"));
  ASSERT_TRUE(live.ready());
  vltest::writeFile(at(".vl-5e1f.tmp"), "writing here");
  fileio::Fd mine(::open(at(".vl-5e1f.tmp").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(mine.get(), LOCK_EX), 0);
  // look-alikes: a link to a file elsewhere, a folder, names of another form
  vltest::writeFile(tmp.file("precious"), "precious");
  ASSERT_EQ(::symlink(tmp.file("precious").c_str(), at(".vl-11ac.tmp").c_str()), 0);
  ASSERT_EQ(::mkdir(at(".vl-d1.tmp").c_str(), 0700), 0);
  vltest::writeFile(at(".vl-leftover.tmp"), "not ours");
  vltest::writeFile(at("record.json"), "{}");

  fileio::Fd folder = openFolder(dir);
  ASSERT_TRUE(folder);
  fileio::removeStaleTemps(folder.get());
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".vl-11ac.tmp", ".vl-5e1f.tmp", ".vl-a11fe.tmp", ".vl-d1.tmp",
                                                    ".vl-leftover.tmp", "record.json"}));
  EXPECT_EQ(vltest::readFile(tmp.file("precious")), "precious");

  // once their writers are gone, the next write takes them too
  mine = fileio::Fd();
  live.end();
  EXPECT_EQ(fileio::replaceDurably(folder.get(), "record.json", "{\"n\":2}"), 0);
  fileio::removeStaleTemps(folder.get());
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".vl-11ac.tmp", ".vl-d1.tmp", ".vl-leftover.tmp", "record.json"}));
  EXPECT_EQ(vltest::readFile(at("record.json")), "{\"n\":2}");
}

TEST(StoreFileIO, AnotherUsersTemporaryStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  vltest::TempDir tmp("vl-fileio");
  vltest::writeFile(tmp.file(".vl-0e.tmp"), "theirs");
  ASSERT_EQ(::chown(tmp.file(".vl-0e.tmp").c_str(), 1001, 1001), 0);
  fileio::Fd folder = openFolder(tmp.path());
  fileio::removeStaleTemps(folder.get());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{".vl-0e.tmp"});
}

TEST(StoreFileIO, ATemporaryIsLockedFromItsCreationToItsRename) {
  vltest::TempDir tmp("vl-fileio");
  fileio::Fd folder = openFolder(tmp.path());
  // Under a name, as on file systems without nameless files: a cleaner leaves it be.
  fileio::TempFile named = fileio::makeNamedTempFile(folder.get());
  ASSERT_TRUE(named.fd) << std::strerror(named.error);
  ASSERT_TRUE(fileio::isTempName(named.name));
  EXPECT_TRUE(locktest::heldByOthers(tmp.file(named.name)));
  fileio::removeStaleTemps(folder.get());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{named.name});
  // Where the lock is one of the whole process (flock over NFS), it does not keep this
  // process's own cleaner out: the writer's note does.
  ASSERT_EQ(::flock(named.fd.get(), LOCK_UN), 0);
  fileio::removeStaleTemps(folder.get());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{named.name});
  EXPECT_EQ(fileio::finishReplace(named, "one", folder.get(), "file"), 0);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(vltest::readFile(tmp.file("file")), "one");

  // Without a name until it is complete, where the file system allows it.
  fileio::TempFile nameless = fileio::makeTempFile(folder.get());
  ASSERT_TRUE(nameless.fd);
  EXPECT_TRUE(nameless.name.empty());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(fileio::finishReplace(nameless, "two", folder.get(), "file"), 0);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"file"});
  EXPECT_EQ(vltest::readFile(tmp.file("file")), "two");
  struct stat st {};
  ASSERT_EQ(::stat(tmp.file("file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(StoreFileIO, AStagingFolderOnTheSameFileSystemHoldsTheTemporaryAndAnotherOneIsPassedBy) {
  vltest::TempDir tmp("vl-fileio");
  const std::string target = tmp.file("target");
  const std::string staging = tmp.file("staging");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
  fileio::Fd to = openFolder(target);
  fileio::Fd beside = openFolder(staging);

  fileio::TempFile temp = fileio::makeTempFile(to.get(), beside.get());
  ASSERT_TRUE(temp.fd);
  EXPECT_EQ(temp.dir, beside.get());
  EXPECT_EQ(fileio::finishReplace(temp, "staged", to.get(), "file"), 0);
  EXPECT_EQ(vltest::readFile(target + "/file"), "staged");
  EXPECT_TRUE(namesIn(staging).empty());

  // A staging folder on another file system is no place for it: the write goes beside.
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(target.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char name[] = "/dev/shm/vl-fileio-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string elsewhere = name;
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } removed{elsewhere};
  fileio::Fd far = openFolder(elsewhere);
  fileio::TempFile there = fileio::makeTempFile(to.get(), far.get());
  ASSERT_TRUE(there.fd);
  EXPECT_EQ(there.dir, to.get());
  EXPECT_EQ(fileio::replaceDurably(to.get(), "file", "beside", far.get()), 0);
  EXPECT_EQ(vltest::readFile(target + "/file"), "beside");
  EXPECT_TRUE(namesIn(elsewhere).empty());
}
