// The link's port forwards, provider install, secret store and chat-terminal end over the
// real core and the test sshd, with the built vlhost and tmux on the server side: a small
// web server behind the forward, and once a server that refuses TCP forwarding.
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "store/Shell.h"
#include "tcp_tools.h"

using namespace vl::app;
using bridgetest::run;
using helpertest::installOnly;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

// Answers every request on 127.0.0.1 with a fixed page, one connection at a time.
class WebServer {
 public:
  WebServer() : fd_(vltest::listenLoopback(false, &port_)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        const std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        (void)!::write(c, page.data(), page.size());
        ::close(c);
      }
    });
  }
  ~WebServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::thread thread_;
};

// A GET through 127.0.0.1:port: the whole answer, empty when the connection closed
// without one.
std::string get(int64_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    char buf[1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SetupOverSshd : public helpertest::HelperOverSshd {
 protected:
  // The exit status of a shell line run as the remote user.
  int64_t remote(const QString& line) {
    SSHConnection::Ptr c = connection();
    if (!c) return -100;
    auto r = run(c->exec(line, std::nullopt, 30000));
    return r.value ? r.value->exitCode : -200;
  }
};

// The server's tmux runs in a folder of the test's own.
class TmuxOverSshd : public SetupOverSshd {
 protected:
  void SetUp() override {
    moreEnv = " TMUX_TMPDIR=" + home + "/tmux";
    SetupOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home + "/tmux");
    ownHome();
  }
  void TearDown() override {
    if (link) remote(QStringLiteral("tmux kill-server 2>/dev/null; true"));
    SetupOverSshd::TearDown();
  }
};

class NoForwardingSshd : public SetupOverSshd {
 protected:
  void SetUp() override {
    // Inside the user's Match block, so it overrides the fixture's own "yes".
    matchLines = {"  AllowTcpForwarding no"};
    SetupOverSshd::SetUp();
  }
};

}  // namespace

TEST_F(SetupOverSshd, AForwardCarriesConnectionsToTheServersWebServer) {
  WebServer web;
  const int free = vltest::freePort();
  struct Case {
    const char* name;
    int64_t remotePort;
    bool samePort;
  };
  // The web server holds its port here too, so its forward listens elsewhere. The test
  // server is this machine at 127.0.0.1, where a free number is the server's own loopback
  // port: its forward listens elsewhere too.
  const std::vector<Case> cases = {
      {"a free port of 1024 or above", free, false},
      {"a port taken here", web.port(), false},
      {"a port below 1024", 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run(link->openForward(QString(), c.remotePort));
    ASSERT_TRUE(out.value) << out.errorText();
    const ActiveForward f = link->forwards().back();
    EXPECT_GE(f.id, 0);
    EXPECT_EQ(f.remotePort, c.remotePort);
    if (c.samePort) {
      EXPECT_EQ(f.localPort, c.remotePort);
    } else {
      EXPECT_NE(f.localPort, c.remotePort);
      EXPECT_GE(f.localPort, 1024);
    }
  }
  ASSERT_EQ(link->forwards().size(), 3);
  const ActiveForward toWeb = link->forwards()[1];
  EXPECT_EQ(get(toWeb.localPort), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");

  // The same forward again is another entry; closing one leaves the other working.
  ASSERT_TRUE(run(link->openForward(QStringLiteral("127.0.0.1"), web.port())).value);
  const ActiveForward again = link->forwards().back();
  EXPECT_NE(again.id, toWeb.id);
  link->closeForward(toWeb.id);
  EXPECT_EQ(link->forwards().size(), 3);
  EXPECT_EQ(get(toWeb.localPort), "");
  EXPECT_NE(get(again.localPort).find("hello"), std::string::npos);

  for (int64_t bad : {0, 65536}) {
    auto e = run(link->openForward(QString(), bad)).vlError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "invalid port");
  }
  EXPECT_EQ(link->forwards().size(), 3);

  // A drop closes them all.
  link->dropConnection();
  EXPECT_TRUE(link->forwards().isEmpty());
  EXPECT_EQ(get(again.localPort), "");
}

TEST_F(NoForwardingSshd, AServerThatRefusesForwardingEndsEachConnection) {
  WebServer web;
  auto out = run(link->openForward(QString(), web.port()));
  ASSERT_TRUE(out.value) << out.errorText();
  ASSERT_EQ(link->forwards().size(), 1);
  // The listener is there; the server turns down the channel of each connection.
  EXPECT_EQ(get(link->forwards().front().localPort), "");
  EXPECT_EQ(get(link->forwards().front().localPort), "");
  EXPECT_EQ(link->state(), HostLink::State::connected());
}

TEST_F(SetupOverSshd, AnInstallCommandReachesBashIntact) {
  // A quoted here-document keeps its body as written, so the file shows what bash got.
  const std::string body = "it's a $HOME and a \\ backslash, \"quoted\"\n\ttab";
  const QString install = QStringLiteral("cat > \"$HOME/installed\" <<'END'\n") + QString::fromStdString(body) +
                          QStringLiteral("\nEND\necho \"login: $0\" >> \"$HOME/installed\"");
  run(link->installProvider(installOnly(QStringLiteral("Stand-in"), install)));
  EXPECT_FALSE(link->setupMessage()) << link->setupMessage()->toStdString();
  EXPECT_FALSE(link->busy());
  EXPECT_EQ(readAll(home + "/installed"), body + "\nlogin: bash\n");

  run(link->installProvider(
      installOnly(QStringLiteral("Stand-in"), QStringLiteral("echo fetching; echo 'E: it'\\''s gone' >&2; exit 3"))));
  ASSERT_TRUE(link->setupMessage());
  EXPECT_EQ(*link->setupMessage(), "Install did not finish: E: it's gone");
}

TEST_F(SetupOverSshd, ASecretLandsInTheHostAgentsEnvironmentFile) {
  const QString value = QStringLiteral("sk-it's $HOME \\ x");
  run(link->storeSecret(QStringLiteral("ANTHROPIC_API_KEY"), value));
  EXPECT_FALSE(link->setupMessage()) << link->setupMessage()->toStdString();
  const std::string env = home + "/.vlhost/env";
  EXPECT_EQ(readAll(env), "ANTHROPIC_API_KEY=" + q(value).toStdString() + "\n");
  EXPECT_EQ(modeOf(env), 0600);

  run(link->storeSecret(QStringLiteral("lower"), QStringLiteral("v")));
  ASSERT_TRUE(link->setupMessage());
  EXPECT_EQ(*link->setupMessage(), "invalid name or value");
  EXPECT_EQ(readAll(env), "ANTHROPIC_API_KEY=" + q(value).toStdString() + "\n");
}

TEST_F(SetupOverSshd, WithoutAnInstallableHostAgentTheSecretShowsWhy) {
  link->helperInstall().setFolder(QString::fromStdString(top.path() + "/no-builds"));
  run(link->storeSecret(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-hidden")));
  ASSERT_TRUE(link->setupMessage());
  EXPECT_TRUE(link->helperProblem());
  EXPECT_EQ(link->setupMessage()->indexOf(QStringLiteral("sk-hidden")), -1);
  EXPECT_FALSE(fs::exists(home + "/.vlhost/env"));
}

TEST_F(TmuxOverSshd, EndingAChatTerminalEndsItsTmuxSession) {
  ASSERT_EQ(remote(QStringLiteral("tmux new-session -d -s vlc-c-42 'sleep 600'")), 0);
  ASSERT_EQ(remote(QStringLiteral("tmux has-session -t vlc-c-42")), 0);
  ASSERT_EQ(remote(QStringLiteral("tmux new-session -d -s vlc-c-43 'sleep 600'")), 0);

  run(link->endTerminal(QStringLiteral("c-42")));
  EXPECT_NE(remote(QStringLiteral("tmux has-session -t vlc-c-42")), 0);
  EXPECT_EQ(remote(QStringLiteral("tmux has-session -t vlc-c-43")), 0);
  // Already gone: silently nothing.
  run(link->endTerminal(QStringLiteral("c-42")));
  EXPECT_FALSE(link->setupMessage());
}
