// The forwarding sheets end to end: a real HostLink over the real core and the test sshd,
// an echo service and python3's http.server on the server's loopback (which is this
// machine's, so the core has to pick other local ports), and the sheets' own views, the
// preview with Qt WebEngine. Gives the QML tests `e2e`; without a display the page test
// skips (`skipReason`).
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/SSHConnection.h"
#include "bridge/SignerBox.h"
#include "bridge/VLError.h"
#include "health/ForwardsSheet.h"
#include "link/HostLink.h"
#include "preview/PreviewSheet.h"
#include "preview/WebPreviewCoordinator.h"
#include "process.h"
#include "sshd_fixture.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "tcp_tools.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;

namespace {

// A connected socket to 127.0.0.1:port, or -1 with errno set.
int dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends back whatever each connection sends, until it closes.
class EchoService {
 public:
  EchoService() : listen_(vltest::listenLoopback(false, &port_)), thread_([this] { loop(); }) {}
  ~EchoService() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  void loop() {
    std::vector<int> conns;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns.push_back(c);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 || ::write(fds[i].fd, buf, size_t(n)) != n) {
          ::close(fds[i].fd);
          std::erase(conns, fds[i].fd);
        }
      }
    }
    for (int c : conns) ::close(c);
  }

  int port_ = 0;
  int listen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

class EndToEnd : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString skipReason READ skipReason CONSTANT)
  Q_PROPERTY(int echoPort READ echoPort CONSTANT)
  Q_PROPERTY(int httpPort READ httpPort CONSTANT)

 public:
  EndToEnd() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      skipReason_ = QStringLiteral("no display for the web engine");
  }
  ~EndToEnd() override {
    sheets_.clear();
    if (http_ > 0) vltest::terminate(http_);
    stopServing();
    link_.reset();
    store_.reset();
    if (key_) EVP_PKEY_free(key_);
  }

  QString skipReason() const { return skipReason_; }
  int echoPort() const { return echo_ ? echo_->port() : 0; }
  int httpPort() const { return httpPort_; }

  // Starts the server side once: sshd, the echo service and the web server; then a link.
  Q_INVOKABLE QString start() {
    if (link_) return QString();
    try {
      sshd_ = std::make_unique<vltest::SshdFixture>();
      sshd_->start();
      key_ = EVP_EC_gen("P-256");
      const QString publicKey = QString::fromLatin1(p256PublicPointBase64(key_));
      sshd_->authorizeLine(vltest::SshdFixture::defaultUser(),
                           SSHConnection::authorizedKey(publicKey, QStringLiteral("velmora:preview-test")).toStdString());
      echo_ = std::make_unique<EchoService>();
      vltest::writeFile(site_.file("index.html"),
                        "<!doctype html><html><head><title>Preview over SSH</title></head><body>hello</body></html>\n",
                        0644);
      vltest::writeFile(site_.file("second.html"), "<!doctype html><title>Second page</title>\n", 0644);
      httpPort_ = vltest::freePort();
      http_ = vltest::spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(httpPort_),
                             "--directory", site_.path()},
                            site_.file("http.log"));
      if (http_ <= 0 || !vltest::waitUntil([&] {
            const int fd = dial(httpPort_);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
          }))
        return QStringLiteral("python3's http.server did not start");

      HostStore::Options so;
      so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
      store_ = std::make_unique<HostStore>(std::move(so));
      settings_ = std::make_unique<UserSettings>(QString::fromStdString(site_.file("settings.ini")));
      Host h;
      h.hostname = QStringLiteral("127.0.0.1");
      h.port = sshd_->port();
      HostLink::Options lo;
      lo.settings = settings_.get();
      link_ = std::make_shared<HostLink>(h, *store_, lo);
      ConnectConfig c;
      c.host = QStringLiteral("127.0.0.1");
      c.port = sshd_->port();
      c.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
      c.auth = QStringLiteral("signer");
      c.signerPublicKey = publicKey;
      c.pinnedHostKey = QString::fromStdString(sshd_->hostKey("ed25519").base64);
      c.timeoutSec = 30;
      link_->setConnectStep([c, box = SignerBox::p256(key_)](HostLink& l) -> QCoro::Task<HostLink::Connection> {
        l.setState(HostLink::State::connecting());
        try {
          HostLink::Connection conn = co_await SSHConnection::connect(c, box);
          l.adoptConnection(conn);
          l.setState(HostLink::State::connected());
          co_return conn;
        } catch (const VLError& e) {
          l.setState(HostLink::State::failed(e.description()));
          throw;
        }
      });
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return QString();
  }

  Q_INVOKABLE QObject* forwardsSheet() { return keep(std::make_unique<ForwardsSheet>(link_)); }
  Q_INVOKABLE QObject* previewSheet() { return keep(std::make_unique<PreviewSheet>(link_, *settings_)); }
  Q_INVOKABLE void release() { sheets_.clear(); }
  Q_INVOKABLE void drop() { link_->dropConnection(); }
  Q_INVOKABLE int freePort() const { return vltest::freePort(); }
  // A second web server for the site, on `port`; true once it takes connections.
  Q_INVOKABLE bool serveOn(int port) {
    stopServing();
    second_ = vltest::spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port), "--directory",
                             site_.path()},
                            site_.file("second-http.log"));
    return second_ > 0 && vltest::waitUntil([&] {
             const int fd = dial(port);
             if (fd >= 0) ::close(fd);
             return fd >= 0;
           });
  }
  Q_INVOKABLE void stopServing() {
    if (second_ > 0) vltest::terminate(second_);
    second_ = -1;
  }

  // What comes back from 127.0.0.1:port for `text` (empty when nothing does within 20 s).
  Q_INVOKABLE QString echo(int port, const QString& text) {
    const int fd = dial(port);
    if (fd < 0) return QString();
    const QByteArray out = text.toUtf8();
    QByteArray in;
    if (::write(fd, out.constData(), size_t(out.size())) == out.size()) {
      vltest::waitUntil([&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          char buf[256];
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) return true;
          in.append(buf, n);
        }
        return in.size() >= out.size();
      });
    }
    ::close(fd);
    return QString::fromUtf8(in);
  }
  // Whether 127.0.0.1:port refuses a connection: nothing listens there.
  Q_INVOKABLE bool refuses(int port) const {
    const int fd = dial(port);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    return errno == ECONNREFUSED;
  }

 private:
  QObject* keep(std::unique_ptr<ServerSheet> sheet) {
    QQmlEngine::setObjectOwnership(sheet.get(), QQmlEngine::CppOwnership);
    sheets_.push_back(std::move(sheet));
    return sheets_.back().get();
  }

  QString skipReason_;
  vltest::TempDir site_{"vl-preview-site"};
  std::unique_ptr<vltest::SshdFixture> sshd_;
  std::unique_ptr<EchoService> echo_;
  EVP_PKEY* key_ = nullptr;
  int httpPort_ = 0;
  pid_t http_ = -1;
  pid_t second_ = -1;
  std::unique_ptr<HostStore> store_;
  std::unique_ptr<UserSettings> settings_;
  std::shared_ptr<HostLink> link_;
  std::vector<std::unique_ptr<ServerSheet>> sheets_;
};

class Setup : public QObject {
  Q_OBJECT
 public:
  Setup() {
    // the page needs a display; without one the forwards still run, offscreen
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // As root the browser runs only without its sandbox: the app's own switch turns it off
    // here, not the test environment's. The engine is set up as the app does it: only the
    // shared graphics context before the application, the engine itself with the page view.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    prepareWebEngine();
  }

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!e2e_) e2e_ = std::make_unique<EndToEnd>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("e2e"), e2e_.get());
  }
  void cleanupTestCase() { e2e_.reset(); }

 private:
  std::unique_ptr<EndToEnd> e2e_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_preview_sshd_quick_test, Setup)

#include "preview_sshd_quick_main.moc"
