// The git changes sheet and its diff pages end to end: the built vlhost over the test sshd,
// real git in throwaway repositories under the remote user's own HOME, a local bare remote
// and one whose pre-receive hook refuses every push.
#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "health/ChangesSheetModel.h"
#include "health/DiffViewModel.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class ChangesOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = sshd->port();
    shared = std::make_shared<HostLink>(h, *store);
    shared->helperInstall().setFolder(QString::fromStdString(resources.path()));
    shared->setConnectStep(connectStep(*sshd));
    put(".gitconfig", "[user]\n\tname = Test\n\temail = test@example.org\n[init]\n\tdefaultBranch = main\n");
  }
  void TearDown() override {
    shared.reset();
    HelperOverSshd::TearDown();
  }
  void put(const std::string& relative, const std::string& bytes, int mode = 0644) {
    fs::create_directories(fs::path(home + "/" + relative).parent_path());
    vltest::writeFile(home + "/" + relative, bytes, mode);
    ownHome();
  }
  // git as the remote user runs it, in the remote HOME.
  vltest::RunResult git(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"runuser", "-u", user, "--"};
    argv.insert(argv.end(), {"env", "HOME=" + home, "git"});
    argv.insert(argv.end(), args.begin(), args.end());
    return vltest::run(argv);
  }
  void gitOk(const std::vector<std::string>& args) {
    const auto r = git(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // A project "proj" with the given files committed once; with a remote, a bare one at
  // remote.git that main tracks.
  std::string project(const std::map<std::string, std::string>& files, bool withRemote = false) {
    const std::string dir = home + "/proj";
    for (const auto& [path, text] : files) put("proj/" + path, text);
    gitOk({"init", "-q", dir});
    gitOk({"-C", dir, "add", "-A"});
    gitOk({"-C", dir, "commit", "-q", "-m", "first"});
    if (withRemote) {
      gitOk({"init", "-q", "--bare", home + "/remote.git"});
      gitOk({"-C", dir, "remote", "add", "origin", home + "/remote.git"});
      gitOk({"-C", dir, "push", "-q", "-u", "origin", "main"});
    }
    return dir;
  }
  // A sheet on `dir`, shown, once its first read has answered.
  std::unique_ptr<ChangesSheetModel> shown(const std::string& dir) {
    auto s = std::make_unique<ChangesSheetModel>(shared, QString::fromStdString(dir), QStringLiteral("proj"));
    s->appeared();
    EXPECT_TRUE(spinUntil([&] { return s->hasStatus() || s->problem(); }, 120000));
    return s;
  }
  static bool settle(ChangesSheetModel& s) { return spinUntil([&] { return !s.working(); }, 180000); }
  static std::map<std::string, std::string> badges(const ChangesSheetModel& s) {
    std::map<std::string, std::string> out;
    for (const QVariant& f : s.filesValue())
      out[f.toMap().value("path").toString().toStdString()] = f.toMap().value("badge").toString().toStdString();
    return out;
  }
  std::string head(const std::string& dir, const std::string& ref = "HEAD") {
    return git({"-C", dir, "rev-parse", ref}).out;
  }

  std::shared_ptr<HostLink> shared;
};

TEST_F(ChangesOverSshd, EveryKindOfChangeGetsItsBadge) {
  const std::string dir = project({{"mod.txt", "1\n"}, {"gone.txt", "x\n"}, {"old.txt", "o\n"}, {"twice.txt", "a\n"}});
  put("proj/mod.txt", "1\n2\n");
  fs::remove(dir + "/gone.txt");
  gitOk({"-C", dir, "mv", "old.txt", "renamed.txt"});
  put("proj/twice.txt", "a\nb\n");
  gitOk({"-C", dir, "add", "twice.txt"});
  put("proj/twice.txt", "a\nb\nc\n");
  put("proj/added.txt", "new\n");
  gitOk({"-C", dir, "add", "added.txt"});
  put("proj/new dir/fresh file.txt", "f\n");
  put("proj/q\"uote.txt", "q\n");
  put("proj/caf\xc3\xa9.txt", "c\n");
  put("proj/<b>bold</b>.txt", "b\n");

  auto s = shown(dir);
  ASSERT_TRUE(s->hasStatus()) << s->problem().value_or(QString()).toStdString();
  EXPECT_EQ(s->branch(), QStringLiteral("main"));
  // names as they are, and a rename as its old name, an arrow and its new name
  const std::map<std::string, std::string> want = {
      {"mod.txt", "MOD"},
      {"gone.txt", "DEL"},
      {"old.txt \u2192 renamed.txt", "REN"},
      {"twice.txt", "MOD"},
      {"added.txt", "ADD"},
      {"new dir/fresh file.txt", "NEW"},
      {"q\"uote.txt", "NEW"},
      {"caf\xc3\xa9.txt", "NEW"},
      {"<b>bold</b>.txt", "NEW"},
  };
  EXPECT_EQ(badges(*s), want);
  EXPECT_TRUE(s->showsBar());

  // a rename is diffed against its old name; the other two by their own names
  const auto diffOf = [&](const QString& path) -> DiffViewModel* {
    for (int i = 0; i < s->status()->files.size(); ++i)
      if (s->status()->files[i].path == path) {
        auto* d = qobject_cast<DiffViewModel*>(s->openDiff(i));
        d->appeared();
        EXPECT_TRUE(spinUntil([&] { return d->loaded(); }, 120000));
        return d;
      }
    ADD_FAILURE() << path.toStdString();
    return nullptr;
  };
  DiffViewModel* renamed = diffOf(QStringLiteral("renamed.txt"));
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->title(), QStringLiteral("renamed.txt"));
  EXPECT_FALSE(renamed->note()) << renamed->note()->toStdString();
  EXPECT_TRUE(renamed->lines().contains(QStringLiteral("rename from old.txt"))) << renamed->lines().join('\n').toStdString();
  EXPECT_TRUE(renamed->lines().contains(QStringLiteral("rename to renamed.txt")));
  for (const char* name : {"caf\xc3\xa9.txt", "q\"uote.txt"}) {
    DiffViewModel* d = diffOf(QString::fromUtf8(name));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->note()) << name;
    EXPECT_TRUE(d->lines().filter(QStringLiteral("@@ -0,0 +1 @@")).size() == 1) << d->lines().join('\n').toStdString();
  }
  EXPECT_TRUE(diffOf(QString::fromUtf8("caf\xc3\xa9.txt"))->lines().contains(QString::fromUtf8("+++ b/caf\xc3\xa9.txt")));
}

TEST_F(ChangesOverSshd, ACommitWithBlanksAroundItsMessageThenAPush) {
  const std::string dir = project({{"a.txt", "one\n"}}, true);
  put("proj/a.txt", "one\ntwo\n");
  put("proj/b.txt", "new\n");
  auto s = shown(dir);
  ASSERT_EQ(s->filesValue().size(), 2);

  s->setMessage(QStringLiteral("  Add two  \n"));
  ASSERT_TRUE(s->canCommit());
  s->commit();
  ASSERT_TRUE(settle(*s));
  EXPECT_EQ(s->result(), QStringLiteral("Saved as a commit.")) << s->result().value_or(QString()).toStdString();
  EXPECT_FALSE(s->failed());
  EXPECT_EQ(s->message(), QString());
  EXPECT_TRUE(s->canPush());
  EXPECT_TRUE(s->offersPush());
  EXPECT_EQ(git({"-C", dir, "log", "-1", "--format=%s"}).out, "Add two\n");
  // the list was read again: nothing left, and the bar stays for the result and Push
  ASSERT_TRUE(s->hasStatus());
  EXPECT_TRUE(s->filesValue().isEmpty());
  EXPECT_TRUE(s->showsBar());
  EXPECT_NE(head(dir), head(home + "/remote.git", "main"));

  s->setConfirmPush(true);
  s->push();
  ASSERT_TRUE(settle(*s));
  EXPECT_EQ(s->result(), QStringLiteral("Pushed.")) << s->result().value_or(QString()).toStdString();
  EXPECT_FALSE(s->failed());
  EXPECT_FALSE(s->canPush());
  EXPECT_EQ(head(dir), head(home + "/remote.git", "main"));
}

TEST_F(ChangesOverSshd, ARefusedPushSaysWhyInASentenceAndKeepsPush) {
  const std::string dir = project({{"a.txt", "one\n"}}, true);
  put("remote.git/hooks/pre-receive", "#!/bin/sh\necho 'pushes are closed today' >&2\nexit 1\n", 0755);
  put("proj/a.txt", "two\n");
  auto s = shown(dir);
  s->setMessage(QStringLiteral("change"));
  s->commit();
  ASSERT_TRUE(settle(*s));
  ASSERT_TRUE(s->canPush());
  s->push();
  ASSERT_TRUE(settle(*s));
  // a sentence with the remote's own words, not git's output
  EXPECT_EQ(s->result(), QStringLiteral("The remote refused the push. It said: pushes are closed today"));
  EXPECT_TRUE(s->failed());
  EXPECT_TRUE(s->canPush());
  EXPECT_TRUE(s->offersPush());
  EXPECT_NE(head(dir), head(home + "/remote.git", "main"));
}

TEST_F(ChangesOverSshd, NothingToCommitAndAFolderThatIsNoProject) {
  const std::string dir = project({{"a.txt", "one\n"}});
  auto s = shown(dir);
  ASSERT_TRUE(s->hasStatus());
  EXPECT_TRUE(s->filesValue().isEmpty());
  EXPECT_FALSE(s->showsBar());
  // no button is offered then, yet a commit still answers with git's own words
  s->setMessage(QStringLiteral("nothing"));
  s->commit();
  ASSERT_TRUE(settle(*s));
  EXPECT_TRUE(s->failed());
  ASSERT_TRUE(s->result());
  EXPECT_NE(s->result()->indexOf(QStringLiteral("nothing to commit")), -1) << s->result()->toStdString();
  EXPECT_EQ(s->message(), QStringLiteral("nothing"));
  EXPECT_FALSE(s->canPush());

  put("plain/a.txt", "x\n");
  auto none = shown(home + "/plain");
  EXPECT_FALSE(none->hasStatus());
  EXPECT_EQ(none->problem(), QStringLiteral("not a git project"));
}

TEST_F(ChangesOverSshd, DiffsOfANewFileAndOfAHugeChange) {
  const std::string dir = project({{"big.txt", "start\n"}});
  put("proj/fresh.txt", "alpha\nbeta\n");
  std::string big;
  for (int i = 0; big.size() <= 500000; ++i) big += "line number " + std::to_string(i) + " of the big change\n";
  put("proj/big.txt", big);
  auto s = shown(dir);
  ASSERT_TRUE(s->hasStatus());
  std::map<std::string, int> at;
  for (int i = 0; i < s->status()->files.size(); ++i) at[s->status()->files[i].path.toStdString()] = i;
  ASSERT_EQ(at.size(), 2u);

  auto* fresh = qobject_cast<DiffViewModel*>(s->openDiff(at["fresh.txt"]));
  fresh->appeared();
  ASSERT_TRUE(spinUntil([&] { return fresh->loaded(); }, 120000));
  EXPECT_FALSE(fresh->note()) << fresh->note().value_or(QString()).toStdString();
  const QStringList lines = fresh->lines();
  qsizetype hunk = -1;
  for (qsizetype i = 0; i < lines.size() && hunk < 0; ++i)
    if (lines[i].startsWith(QStringLiteral("@@ "))) hunk = i;
  ASSERT_GT(hunk, 0) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("diff --git")));
  for (qsizetype i = 0; i < hunk; ++i) EXPECT_EQ(diffLineLook(lines[i]).fill, QString()) << lines[i].toStdString();
  EXPECT_EQ(diffLineLook(lines[hunk]).tint, QStringLiteral("blue"));
  EXPECT_EQ(lines.mid(hunk + 1), (QStringList{"+alpha", "+beta", ""}));
  for (const QString& l : lines.mid(hunk + 1, 2)) EXPECT_EQ(diffLineLook(l).fill, QStringLiteral("green"));

  auto* huge = qobject_cast<DiffViewModel*>(s->openDiff(at["big.txt"]));
  huge->appeared();
  ASSERT_TRUE(spinUntil([&] { return huge->loaded(); }, 120000));
  EXPECT_EQ(huge->note(), QString::fromLatin1(DiffViewModel::kCutShort));
  EXPECT_GT(huge->count(), 9000);
  EXPECT_LE(huge->lines().join('\n').toUtf8().size(), 409600);
}

TEST_F(ChangesOverSshd, NewBinaryFilesAreMarkedAndStayOutOfACommitWithNoRemoteNoPush) {
  const std::string dir = project({{"a.txt", "one\n"}});
  put("proj/a.txt", "one\ntwo\n");
  put("proj/notes.txt", "notes\n");
  put("proj/build/app.bin", std::string("\x7f" "ELF\0\0\1", 7));
  auto s = shown(dir);
  ASSERT_TRUE(s->hasStatus());
  std::map<std::string, bool> leftOut;
  for (const QVariant& f : s->filesValue())
    leftOut[f.toMap().value("path").toString().toStdString()] = f.toMap().value("leftOut", false).toBool();
  EXPECT_EQ(leftOut, (std::map<std::string, bool>{{"a.txt", false}, {"notes.txt", false}, {"build/app.bin", true}}));
  EXPECT_EQ(s->commitScope(), QString::fromLatin1(ChangesSheetModel::kCommitLeavesBinaries));

  s->setMessage(QStringLiteral("work"));
  s->commit();
  ASSERT_TRUE(settle(*s));
  EXPECT_FALSE(s->failed()) << s->result().value_or(QString()).toStdString();
  EXPECT_EQ(git({"-C", dir, "show", "--name-only", "--format=", "HEAD"}).out, "a.txt\nnotes.txt\n");
  // saved, and said why there is nothing to push to
  EXPECT_EQ(s->result(), QString::fromLatin1(ChangesSheetModel::kSavedNoRemote));
  EXPECT_FALSE(s->offersPush());
  EXPECT_TRUE(s->showsBar());

  // only the binary is left: still listed, nothing offered to commit
  ASSERT_EQ(s->filesValue().size(), 1);
  EXPECT_EQ(s->filesValue()[0].toMap().value("path"), QStringLiteral("build/app.bin"));
  EXPECT_EQ(s->commitScope(), QString::fromLatin1(ChangesSheetModel::kOnlyBinaries));
  EXPECT_FALSE(s->hasCommittable());
  s->setMessage(QStringLiteral("more"));
  EXPECT_FALSE(s->canCommit());
}

TEST_F(ChangesOverSshd, LinesThatBeginWithTwoSignsInAHunkAreAddedAndRemovedLines) {
  const std::string dir = project({{"list.md", "- one\n-- two\n+ three\n"}});
  put("proj/list.md", "- one\n++ four\n+ three\n");
  auto s = shown(dir);
  ASSERT_EQ(s->filesValue().size(), 1);
  auto* d = qobject_cast<DiffViewModel*>(s->openDiff(0));
  d->appeared();
  ASSERT_TRUE(spinUntil([&] { return d->loaded(); }, 120000));
  const QStringList lines = d->lines();
  std::map<std::string, std::pair<std::string, std::string>> looks;
  for (int i = 0; i < lines.size(); ++i)
    looks[lines[i].toStdString()] = {d->lookAt(i).tint.toStdString(), d->lookAt(i).fill.toStdString()};
  EXPECT_EQ(looks["--- a/list.md"], std::make_pair(std::string("secondary"), std::string())) << lines.join('\n').toStdString();
  EXPECT_EQ(looks["+++ b/list.md"], std::make_pair(std::string("secondary"), std::string()));
  EXPECT_EQ(looks["--- two"], std::make_pair(std::string("primary"), std::string("red")));
  EXPECT_EQ(looks["+++ four"], std::make_pair(std::string("primary"), std::string("green")));
  EXPECT_EQ(looks[" - one"], std::make_pair(std::string("primary"), std::string()));
}

}  // namespace
