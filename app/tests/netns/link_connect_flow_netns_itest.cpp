// The connect flow where fixed ports matter, in the program's own network namespace: the
// port search after a refused connection or a port that never speaks SSH, the port 22 probe of
// the sign-in help, and the sentences for a network that cannot be reached and a name that
// cannot be found.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ConnectFlowSupport.h"
#include "netns.h"

using namespace vl::app;
using bridgetest::run;
using flowtest::FlowWorld;

namespace {

using Kind = HostLink::State::Kind;

// A port that takes connections (the kernel completes them in the backlog) and never says a word.
class SilentPort {
 public:
  explicit SilentPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// An sshd on a free port that also listens on `ports`.
std::unique_ptr<vltest::SshdFixture> sshdAlsoOn(const std::vector<int>& ports) {
  vltest::SshdOptions o;
  o.ipv6 = false;
  for (int p : ports) o.extra.push_back("Port " + std::to_string(p));
  auto sshd = std::make_unique<vltest::SshdFixture>(o);
  sshd->start();
  return sshd;
}

TEST(ConnectFlowInNamespace, ARefusedPortLooksForTheOneThatAnswers) {
  NETNS_REQUIRED();
  struct Case {
    const char* name;
    int savedPort;
    std::vector<int> listening;  // besides the sshd's own free port; empty: no sshd
    const char* sentence;
    bool silent22 = false;  // port 22 takes the connection and never speaks
  } cases[] = {
      {"port 22 answers", 2200, {22},
       "Nothing is answering on port 2200 at 127.0.0.1. Port 22 does answer. Edit this server and change the port to 22."},
      {"saved 22, 2222 answers", 22, {2222},
       "Nothing is answering on port 22 at 127.0.0.1. Port 2222 does answer. Edit this server and change the port to 2222."},
      {"22 silent, 2222 answers", 2200, {2222},
       "Nothing is answering on port 2200 at 127.0.0.1. Port 2222 does answer. Edit this server and change the port to 2222."},
      {"nothing answers", 2200, {},
       "Nothing is answering on port 2200 at 127.0.0.1. Check the port in this server's settings."},
      {"22 hangs, 2222 answers", 2200, {2222},
       "Nothing is answering on port 2200 at 127.0.0.1. Port 2222 does answer. Edit this server and change the port to 2222.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld world;
    std::unique_ptr<vltest::SshdFixture> sshd;
    if (!c.listening.empty()) sshd = sshdAlsoOn(c.listening);
    std::unique_ptr<SilentPort> silent;
    if (c.silent22) {
      silent = std::make_unique<SilentPort>(22);
      ASSERT_TRUE(silent->ok());
    }
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = c.savedPort;
    h.user = QStringLiteral("me");
    h.auth = Host::Auth::password;
    h.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAINotUsed");
    HostLink& link = world.link(h);
    auto out = run(link.connection());
    ASSERT_TRUE(out.error);
    EXPECT_EQ(link.state(), HostLink::State::failed(QString::fromUtf8(c.sentence))) << out.errorText();
  }
}

TEST(ConnectFlowInNamespace, APortThatTakesTheConnectionAndNeverSpeaksIsNotCalledUnreachable) {
  NETNS_REQUIRED();
  struct Case {
    const char* name;
    std::vector<int> listening;  // besides the sshd's own free port; empty: no sshd
    const char* sentence;
  } cases[] = {
      {"port 22 answers",
       {22},
       "Something at 127.0.0.1 accepted the connection on port 2200, but it never answered as an SSH server. Port 22 "
       "does answer. Edit this server and change the port to 22."},
      {"nothing answers",
       {},
       "Something at 127.0.0.1 accepted the connection on port 2200, but it never answered as an SSH server. Check "
       "the port in this server's settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld world;
    std::unique_ptr<vltest::SshdFixture> sshd;
    if (!c.listening.empty()) sshd = sshdAlsoOn(c.listening);
    SilentPort silent(2200);
    ASSERT_TRUE(silent.ok());
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = 2200;
    h.user = QStringLiteral("me");
    h.auth = Host::Auth::deviceKey;
    h.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAINotUsed");
    HostLink& link = world.link(h);
    auto out = run(link.connection());
    ASSERT_TRUE(out.error);
    EXPECT_EQ(link.state(), HostLink::State::failed(QString::fromUtf8(c.sentence))) << out.errorText();
  }
}

TEST(ConnectFlowInNamespace, ARefusedDeviceGetsHelpAndIsLetInByItsKeyLine) {
  NETNS_REQUIRED();
  struct Case {
    const char* name;
    std::vector<int> alsoOn;
    bool port22Answers;
    bool silent22 = false;
  } cases[] = {
      {"port 22 answers too", {22}, true},
      {"only its own port", {}, false},
      {"port 22 never speaks: the probe ends at its limit", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld world;
    auto sshd = sshdAlsoOn(c.alsoOn);
    std::unique_ptr<SilentPort> silent;
    if (c.silent22) {
      silent = std::make_unique<SilentPort>(22);
      ASSERT_TRUE(silent->ok());
    }
    HostLink& link = world.link(world.serverOn(*sshd));
    auto refused = run(link.connection());
    ASSERT_TRUE(refused.error);
    ASSERT_EQ(link.state().kind(), Kind::signInRefused) << refused.errorText();
    const SignInHelp help = *link.state().help();
    EXPECT_EQ(help.keyLine, world.keyLine);
    EXPECT_EQ(help.port, sshd->port());
    EXPECT_EQ(help.tailscalePortAnswers, c.port22Answers);
    EXPECT_EQ(help.passwordOffered, std::optional<bool>(false));
    const auto request = world.store->accessRequest(link.host(), help.keyLine);
    ASSERT_TRUE(request);
    // The probes carry no credentials: the only sign-in the server saw is the refused one.
    EXPECT_EQ(sshd->log().find("Accepted"), std::string::npos);

    sshd->authorizeLine(vltest::SshdFixture::defaultUser(), help.keyLine.toStdString());
    auto in = run(link.connection());
    ASSERT_TRUE(in.value) << in.errorText();
    EXPECT_EQ(link.state(), HostLink::State::connected());
    EXPECT_FALSE(world.store->accessRequest(link.host(), help.keyLine));
    EXPECT_TRUE(world.tombstoned(request->id));
  }
}

TEST(ConnectFlowInNamespace, UnreachableAndUnknownServersAreSaidPlainly) {
  NETNS_REQUIRED();
  struct Case {
    const char* hostname;
    const char* sentence;
  } cases[] = {
      {"192.0.2.1",
       "Could not reach 192.0.2.1. Check the address, and that this device is on the same private network as the "
       "server if it uses one."},
      {"box.invalid", "box.invalid is not a name this device can find. Check the address for typos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostname);
    FlowWorld world;
    Host h;
    h.hostname = QString::fromLatin1(c.hostname);
    h.user = QStringLiteral("me");
    h.auth = Host::Auth::deviceKey;
    h.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAINotUsed");
    HostLink& link = world.link(h);
    auto out = run(link.connection());
    ASSERT_TRUE(out.error);
    EXPECT_EQ(link.state(), HostLink::State::failed(QString::fromLatin1(c.sentence))) << out.errorText();
    EXPECT_TRUE(world.store->requests().isEmpty());
  }
}

}  // namespace
