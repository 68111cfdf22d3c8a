#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "as_user.h"
#include "process.h"

using vltest::TempDir;

namespace {

bool present(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// TMPDIR as given (nullopt: unset) until the end of the scope.
struct TmpdirAs {
  std::optional<std::string> old;
  explicit TmpdirAs(const std::optional<std::string>& v) {
    if (const char* o = std::getenv("TMPDIR")) old = o;
    if (v) setenv("TMPDIR", v->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirAs() {
    if (old) setenv("TMPDIR", old->c_str(), 1);
    else unsetenv("TMPDIR");
  }
};

}  // namespace

TEST(TempDir, MadeFreshAndPrivateUnderTmpdir) {
  TempDir outer("vl-outer");
  struct Case {
    std::optional<std::string> tmpdir;
    std::string base;
  };
  for (const Case& c : {Case{outer.path(), outer.path()}, Case{std::nullopt, "/tmp"}, Case{"", "/tmp"}}) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    TmpdirAs env(c.tmpdir);
    TempDir a("vl-a"), b("vl-a");
    EXPECT_EQ(a.path().rfind(c.base + "/vl-a-", 0), 0u) << a.path();
    EXPECT_EQ(a.path().size(), c.base.size() + std::string("/vl-a-XXXXXX").size()) << a.path();
    EXPECT_NE(a.path(), b.path());
    struct stat st;
    ASSERT_EQ(stat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(a.file("x"), a.path() + "/x");
  }
  TmpdirAs missing(outer.file("no-such-folder"));
  EXPECT_THROW(TempDir("vl-a"), std::runtime_error);
}

// Tests lock folders (read-only, unreadable) to provoke failures; the tree must still go,
// and links in it must be removed, not followed.
TEST(TempDir, RemovesLockedFoldersButNothingLinksPointTo) {
  TempDir keep("vl-keep");
  vltest::writeFile(keep.file("precious"), "x", 0600);
  std::string path;
  {
    TempDir t("vl-locked");
    path = t.path();
    for (const char* d : {"ro", "ro/inner", "ro/inner/deep", "none", "wo"}) ASSERT_EQ(mkdir(t.file(d).c_str(), 0700), 0) << d;
    for (const char* f : {"ro/a", "ro/inner/b", "ro/inner/deep/c", "none/d", "wo/e", "plain"})
      vltest::writeFile(t.file(f), "data", 0000);
    ASSERT_EQ(symlink(keep.path().c_str(), t.file("to-folder").c_str()), 0);
    ASSERT_EQ(symlink(keep.file("precious").c_str(), t.file("ro/to-file").c_str()), 0);
    // innermost first, so that the later chmods can still reach their folders
    struct Lock {
      const char* dir;
      mode_t mode;
    };
    for (const Lock& l : {Lock{"ro/inner/deep", 0000}, Lock{"ro/inner", 0500}, Lock{"ro", 0555}, Lock{"none", 0000},
                          Lock{"wo", 0300}})
      ASSERT_EQ(chmod(t.file(l.dir).c_str(), l.mode), 0) << l.dir;
    ASSERT_EQ(chmod(t.path().c_str(), 0500), 0);
  }
  EXPECT_FALSE(present(path)) << path;
  EXPECT_EQ(vltest::readFile(keep.file("precious")), "x");
  EXPECT_TRUE(present(keep.path()));
}

// Root ignores folder modes; another user is where a careless removal leaves trees behind.
TEST(TempDirAsTestUser, SuitePasses) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  auto r = vltest::rerunAsUser("vltest1", "TempDir.*");
  EXPECT_EQ(r.status, 0) << r.output;
}
