// The tailnet bridge: state folder, start and status.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/Tailnet.h"

using namespace vl::app;
using fakecore::Reply;

namespace {

// The mask drops the file type bits and keeps the permission and special bits; -1 for a failed
// stat can never equal an expected mode.
int modeOf(const QString& path) {
  struct stat st {};
  return ::stat(path.toUtf8().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Gives each test an empty home of its own and checks afterwards that every reply text was freed
// exactly once.
class TailnetBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::reset();
    ASSERT_TRUE(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    // A value inherited from the environment, or left by an earlier test in this process, would
    // win over HOME.
    qunsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    EXPECT_EQ(fakecore::liveReplies(), 0);
    EXPECT_EQ(fakecore::badFrees(), 0);
  }
  QTemporaryDir home_;
};

TEST_F(TailnetBridge, StateDirectoryIsTheDataFoldersVelmoraTailnetMadeOnFirstUse) {
  const QString want = home_.path() + "/.local/share/Velmora/tailnet";
  // Shows that the folder comes from the call below and was not there before.
  EXPECT_FALSE(QFileInfo::exists(want));
  EXPECT_EQ(Tailnet::stateDirectory(), want);
  EXPECT_TRUE(QFileInfo(want).isDir());
  EXPECT_EQ(modeOf(want), 0700);
  // a folder made before, open to others, is made private
  ASSERT_EQ(::chmod(want.toUtf8().constData(), 0755), 0);
  EXPECT_EQ(Tailnet::stateDirectory(), want);
  EXPECT_EQ(modeOf(want), 0700);

  // With XDG_DATA_HOME set, the folder moves there and HOME no longer counts.
  QTemporaryDir xdg;
  qputenv("XDG_DATA_HOME", xdg.path().toUtf8());
  EXPECT_EQ(Tailnet::stateDirectory(), xdg.path() + "/Velmora/tailnet");
  EXPECT_TRUE(QFileInfo(xdg.path() + "/Velmora/tailnet").isDir());
}

TEST_F(TailnetBridge, StartSendsStateFolderAndHostName) {
  fakecore::script().tailnetStart = [](const std::string&) { return Reply(R"({"ok":true})"); };
  auto ok = bridgetest::run(Tailnet::start({"/state/dir", "velmora"}));
  EXPECT_TRUE(ok.value) << ok.errorText();
  // Compares the whole text, so member names and their order are fixed too.
  EXPECT_EQ(fakecore::lastText("vl_tailnet_start"), R"({"stateDir":"/state/dir","hostname":"velmora"})");

  // The refusal is scripted, not worked out from the empty folder name; what is tested is that
  // code and message arrive unchanged.
  fakecore::script().tailnetStart = [](const std::string&) {
    return Reply(R"({"code":"tailnet_failed","error":"stateDir is required","ok":false})");
  };
  auto e = bridgetest::run(Tailnet::start({"", "velmora"})).vlError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "tailnet_failed");
  EXPECT_EQ(e->message(), "stateDir is required");
}

TEST_F(TailnetBridge, StatusNeedsAStatus) {
  std::string reply;
  // Reads reply by reference at call time, so assigning a new text below changes the next answer
  // without a new script.
  fakecore::script().tailnetStatus = [&] { return Reply(reply); };

  reply = R"({"ok":true,"status":{"running":false,"state":"Stopped"}})";
  auto stopped = bridgetest::run(Tailnet::status());
  ASSERT_TRUE(stopped.value) << stopped.errorText();
  // The members missing from the reply, login address and IP list, come back as nullopt and not as
  // empty values.
  EXPECT_EQ(*stopped.value, (TailnetStatus{false, "Stopped", std::nullopt, std::nullopt}));

  // A success without its status is no use to the caller, so it must become an error.
  reply = R"({"ok":true})";
  auto missing = bridgetest::run(Tailnet::status()).vlError();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), "bad_reply");
  EXPECT_EQ(missing->message(), "Unexpected reply from the network core.");

  reply = R"({"code":"tailnet_failed","error":"context deadline exceeded","ok":false})";
  auto failed = bridgetest::run(Tailnet::status()).vlError();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code(), "tailnet_failed");
}

}  // namespace
