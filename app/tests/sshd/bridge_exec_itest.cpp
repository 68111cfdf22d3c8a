// Commands through SSHConnection over the real core against the test sshd.
#include <QTimer>

#include <vector>

#include <gtest/gtest.h>

#include "SshdSupport.h"
#include "bridge/Wire.h"
#include "vl_core.h"

using namespace vl::app;

namespace {

class BridgeExecOverSshd : public bridgetest::BridgeOverSshd {};

// The direct core exec on `conn`: nothing, or the VLError it makes.
std::optional<VLError> directExecError(int64_t conn, const std::string& command, std::string* out = nullptr) {
  try {
    Envelope e = decodeEnvelope(vl_exec(conn, command.c_str(), nullptr, 0, 30000));
    if (out) *out = e.stdoutText.value_or(QString()).toStdString();
    return std::nullopt;
  } catch (const VLError& e) {
    return e;
  }
}

// A fresh folder on the server for commands that meet through files; removed at the end
// through the connection's handle when that is still open.
class ServerFolder {
 public:
  explicit ServerFolder(int64_t conn) : conn_(conn) {
    std::string out;
    if (!directExecError(conn, "mktemp -d", &out)) path_ = QString::fromStdString(out).trimmed();
  }
  ~ServerFolder() {
    if (!path_.isEmpty()) directExecError(conn_, "rm -rf '" + path_.toStdString() + "'");
  }
  const QString& path() const { return path_; }

 private:
  int64_t conn_;
  QString path_;
};

TEST_F(BridgeExecOverSshd, RunsCommandsAndClosesOnce) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_GT(c->id(), 0);
  EXPECT_EQ(c->hostKey().key.toStdString(), sshd_->hostKey("ed25519").base64);
  EXPECT_TRUE(c->hostKey().pinned);
  EXPECT_EQ(c->signer(), box_);

  auto out = bridgetest::run(c->exec("cat; echo err >&2; exit 3", QByteArray("in\n"), 10000));
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "in\n");
  EXPECT_EQ(out.value->stderrText, "err\n");
  EXPECT_EQ(out.value->exitCode, 3);

  c->close();
  auto closed = bridgetest::run(c->exec("true")).vlError();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code(), "no_conn");
}

TEST_F(BridgeExecOverSshd, TheGuiThreadHandlesATimerWhileAThreeSecondExecRuns) {
  auto c = connect();
  ASSERT_TRUE(c);
  bool execDone = false;
  bool timerFired = false;
  bool timerSawExecRunning = false;
  QTimer::singleShot(0, [&] {
    timerFired = true;
    timerSawExecRunning = !execDone;
  });
  auto run = [&]() -> QCoro::Task<ExecResult> {
    ExecResult r = co_await c->exec("sleep 3; echo slept", std::nullopt, 20000);
    execDone = true;
    co_return r;
  };
  auto out = bridgetest::run(run());
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "slept\n");
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(timerSawExecRunning);
}

TEST_F(BridgeExecOverSshd, ThirtyTwoExecsAtOnceEachGetTheirOwnResult) {
  auto c = connect();
  ASSERT_TRUE(c);
  ServerFolder folder(c->id());
  const QString dir = folder.path();
  ASSERT_FALSE(dir.isEmpty());
  constexpr int kExecs = 32;
  // Each command answers only once all of them have started, so they must run at the same time.
  std::vector<QCoro::Task<ExecResult>> tasks;
  for (int i = 0; i < kExecs; ++i)
    tasks.push_back(c->exec(QString("touch '%1/%2'; while [ $(ls '%1' | wc -l) -lt %3 ]; do sleep 0.05; done; "
                                    "echo out %2; echo err %2 >&2; exit %4")
                                .arg(dir)
                                .arg(i)
                                .arg(kExecs)
                                .arg(i % 7),
                            std::nullopt, 60000));
  auto out = bridgetest::run(bridgetest::awaitAll(tasks));
  ASSERT_TRUE(out.value) << out.errorText();
  for (int i = 0; i < kExecs; ++i) {
    EXPECT_EQ((*out.value)[i].stdoutText, QString("out %1\n").arg(i));
    EXPECT_EQ((*out.value)[i].stderrText, QString("err %1\n").arg(i));
    EXPECT_EQ((*out.value)[i].exitCode, i % 7);
  }
}

TEST_F(BridgeExecOverSshd, DroppingTheConnectionDuringAnExecClosesItAfterTheExec) {
  auto c = connect();
  ASSERT_TRUE(c);
  ServerFolder folder(c->id());
  const QString dir = folder.path();
  ASSERT_FALSE(dir.isEmpty());
  const int64_t id = c->id();
  auto exec = c->exec(QString("while [ ! -e '%1/go' ]; do sleep 0.05; done; rm -rf '%1'; echo done").arg(dir),
                      std::nullopt, 60000);
  c.reset();  // the owner lets go while the exec waits for "go"
  // The connection still works: the exec is in flight until this command lets it go.
  std::string alive;
  EXPECT_FALSE(directExecError(id, "touch '" + dir.toStdString() + "/go' && echo alive", &alive));
  EXPECT_EQ(alive, "alive\n");
  auto out = bridgetest::run(std::move(exec));
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "done\n");
  // With the exec back, the last reference has gone and the core connection with it.
  auto after = directExecError(id, "true");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code(), "no_conn");
}

}  // namespace
