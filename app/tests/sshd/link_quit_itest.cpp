// Quitting while the core is at work. A child run of this program connects a link to the
// test sshd, starts a command, a stream, a shell or a forward (or all of them), runs its
// event loop a while, then quits as the app does: the links close their connections, the
// core's work ends, and main returns through the static destructors. It must end with
// status 0 every time; a core thread still running then crashes it.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SshdSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/CoreShutdown.h"
#include "bridge/ShellSession.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "link/HostLink.h"
#include "store/HostStore.h"

using namespace vl::app;

namespace {

constexpr const char* kChildTest = "QuitChild.DISABLED_WorksThenQuits";
// What the child prints once all its work runs, so the parent knows the quit came during it.
constexpr const char* kWorking = "all work running";

QString env(const char* name) { return qEnvironmentVariable(name); }

std::string privateKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

EVP_PKEY* keyFromPem(const QByteArray& pem) {
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// The child's work on one link: what `kind` names ("all": everything at once).
struct Work {
  std::shared_ptr<HostLink> link;
  QString kind;
  qint64 streamed = 0, shellOutput = 0, forwarded = 0;
  bool execStarted = false;
  std::unique_ptr<QTcpSocket> client;
  ShellSession::Ptr stream, shell;
  QCoro::Task<void> exec, main;
  bool ready = false;

  bool wants(const char* what) const { return kind == QLatin1String("all") || kind == QLatin1String(what); }

  QCoro::Task<void> run(int64_t sshdPort) {
    HostLink::Connection conn = co_await link->connection();
    if (wants("exec")) {
      // one long command, still writing when the quit comes
      exec = [](HostLink::Connection c, bool* started) -> QCoro::Task<void> {
        *started = true;
        try {
          co_await c->exec(QStringLiteral("head -c 400000000 /dev/zero"));
        } catch (...) {
        }
      }(conn, &execStarted);
    }
    if (wants("stream")) {
      stream = co_await conn->openStream(
          QStringLiteral("yes"), [this](const QByteArray& b) { streamed += b.size(); }, [](int64_t, const QString&) {});
    }
    if (wants("shell")) {
      ShellSession::Ptr session =
          ShellSession::create([this](const QByteArray& b) { shellOutput += b.size(); }, [](int64_t, const QString&) {});
      ShellOpts opts;
      auto body = [conn, session, json = std::string(jsonRequest(opts).view())] {
        return conn->openShellBlocking(session, json);
      };
      shell = co_await offMain(std::move(body));
      shell->write("yes\n");
    }
    if (wants("forward")) {
      co_await link->openForward(QStringLiteral("127.0.0.1"), sshdPort);
      client = std::make_unique<QTcpSocket>();
      QObject::connect(client.get(), &QTcpSocket::readyRead, [this] { forwarded += client->readAll().size(); });
      client->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(link->forwards().last().localPort));
    }
    ready = true;
  }

  bool running() const {
    return ready && (!wants("exec") || execStarted) && (!wants("stream") || streamed > 0) &&
           (!wants("shell") || shellOutput > 0) && (!wants("forward") || forwarded > 0);
  }
};

}  // namespace

// The child: started by the test below with its settings in the environment.
TEST(QuitChild, DISABLED_WorksThenQuits) {
  EVP_PKEY* key = keyFromPem(env("VL_QUIT_KEY").toLatin1());
  ASSERT_NE(key, nullptr);
  std::shared_ptr<const SignerBox> box = SignerBox::p256(key);
  ConnectConfig c;
  c.host = "127.0.0.1";
  c.port = env("VL_QUIT_PORT").toLongLong();
  c.user = env("VL_QUIT_USER");
  c.auth = "signer";
  c.signerPublicKey = QString::fromLatin1(p256PublicPointBase64(key));
  c.pinnedHostKey = env("VL_QUIT_HOST_KEY");
  c.timeoutSec = 30;

  HostStore::Options o;
  o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
  HostStore store(std::move(o));
  Host h;
  h.hostname = QStringLiteral("127.0.0.1");
  h.port = c.port;
  Work work;
  work.kind = env("VL_QUIT_KIND");
  work.link = std::make_shared<HostLink>(h, store);
  work.link->setConnectStep([c, box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    l.setState(HostLink::State::connecting());
    HostLink::Connection conn = co_await SSHConnection::connect(c, box);
    l.adoptConnection(conn);
    l.setState(HostLink::State::connected());
    co_return conn;
  });
  work.main = work.run(c.port);

  // the event loop runs until the work runs, then as long again as asked (0: quit at once,
  // while the connect is under way)
  const int afterMs = env("VL_QUIT_AFTER_MS").toInt();
  if (afterMs > 0) {
    ASSERT_TRUE(bridgetest::spinUntil([&] { return work.running(); }));
    std::printf("%s\n", kWorking);
    std::fflush(stdout);
    bridgetest::spinUntil([] { return false; }, afterMs);
  }

  // the app's quit: its links close their connections, then the core's work ends. Tearing
  // the windows down takes a while, with no event loop to take the output meanwhile.
  beginQuit();
  std::this_thread::sleep_for(std::chrono::milliseconds(env("VL_QUIT_PAUSE_MS").toInt()));
  work.link->dropConnection();
  EXPECT_TRUE(shutDownCore(10000));
  EVP_PKEY_free(key);
}

class QuitOverSshd : public bridgetest::BridgeOverSshd {};

TEST_F(QuitOverSshd, QuitDuringCommandsStreamsShellsAndForwardsEndsWithStatusZero) {
  const std::string pem = privateKeyPem(key_);
  const char* kinds[] = {"exec", "stream", "shell", "forward", "all"};
  for (int i = 0; i < 50; ++i) {
    const char* kind = kinds[i % 5];
    // a spread of moments, and every tenth run quits while it connects
    const int afterMs = i % 10 == 9 ? 0 : 100 + (i * 137) % 700;
    SCOPED_TRACE(std::string("run ") + std::to_string(i) + ", " + kind + ", " + std::to_string(afterMs) + " ms");
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("VL_QUIT_KEY"), QString::fromStdString(pem));
    e.insert(QStringLiteral("VL_QUIT_PORT"), QString::number(sshd_->port()));
    e.insert(QStringLiteral("VL_QUIT_USER"), QString::fromStdString(vltest::SshdFixture::defaultUser()));
    e.insert(QStringLiteral("VL_QUIT_HOST_KEY"), QString::fromStdString(sshd_->hostKey("ed25519").base64));
    e.insert(QStringLiteral("VL_QUIT_KIND"), QString::fromLatin1(kind));
    e.insert(QStringLiteral("VL_QUIT_AFTER_MS"), QString::number(afterMs));
    e.insert(QStringLiteral("VL_QUIT_PAUSE_MS"), QString::number(i % 2 == 0 ? 0 : 300));
    child.setProcessEnvironment(e);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + kChildTest});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    if (afterMs > 0) {
      EXPECT_TRUE(out.contains(kWorking)) << out.toStdString();
    }
  }
}
