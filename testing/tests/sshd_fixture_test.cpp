/*
 * Starts real sshd listeners and checks them from outside, with the OpenSSH client, plain sockets
 * and signals. The tests cover sign-in and shutdown, the cleanup of a listener whose owner is
 * gone, and the proxy and silent listener from the TCP helpers. A small banner reader shows that
 * an SSH server answers on a port, directly or through the proxy.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "wait.h"

using namespace vltest;

namespace {

// Reads until a newline, end of file, an error or 20 seconds without data, and returns what came
// so far; a refused connection gives an empty string, so callers simply search the result.
std::string readBanner(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  std::string got;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(s, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  close(s);
  return got;
}

}  // namespace

TEST(SshdFixture, ClientRunsCommandOnBothAddressesAndStopsByPid) {
  SshdFixture sshd;
  sshd.start();
  ASSERT_GT(sshd.port(), 0);
  pid_t pid = sshd.pid();
  ASSERT_GT(pid, 0);

  // every host key is described as ssh-keygen sees it
  ASSERT_EQ(sshd.hostKeys().size(), 3u);
  for (const auto& k : sshd.hostKeys()) {
    RunResult r = run({"ssh-keygen", "-lf", k.pubPath});
    EXPECT_NE(r.out.find(k.fingerprint), std::string::npos) << k.type;
    // Position 0 means the .pub line starts with these two fields; a comment may follow them.
    EXPECT_EQ(readFile(k.pubPath).find(k.algorithm + " " + k.base64), 0u) << k.type;
  }
  EXPECT_EQ(sshd.hostKey("ed25519").algorithm, "ssh-ed25519");

  KeyInfo key = sshd.makeUserKey("ed25519");
  std::string user = SshdFixture::defaultUser();
  sshd.authorize(user, key);
  for (const char* host : {"127.0.0.1", "::1"}) {
    RunResult r = sshd.sshClient(user, key, {"echo", "fixture-ok"}, "ed25519", host);
    EXPECT_EQ(r.status, 0) << host << ": " << r.err << "\n" << sshd.log();
    EXPECT_EQ(r.out, "fixture-ok\n") << host;
  }
  EXPECT_TRUE(sshd.waitForLog("Accepted publickey for " + user));

  // a key that is not authorized is refused
  KeyInfo other = sshd.makeUserKey("ecdsa");
  // This key is made in the fixture's folder but never passed to authorize(), so the client must
  // exit with a non-zero status.
  EXPECT_NE(sshd.sshClient(user, other, {"true"}).status, 0);

  sshd.stop();
  EXPECT_FALSE(sshd.running());
  // Signal 0 delivers nothing and only checks that the pid can be signalled, so failure shows the
  // process is gone.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(SshdFixture, StaleListenerOfAnInterruptedRunIsEnded) {
  SshdFixture stale;
  stale.start();
  // pretend its owner died: a pid record naming a test process that no longer exists
  pid_t dead = spawn({"true"});
  ASSERT_GT(dead, 0);
  terminate(dead);
  // The pid must no longer be alive before it is used as the owner in the record's name.
  ASSERT_EVENTUALLY(!alive(dead));
  std::string rec = runDir() + "/sshd-" + std::to_string(dead) + "-stale.pid";
  // The name carries the dead owner's pid, the content the pid of the sshd still running; starting
  // the second fixture must end that sshd and delete the record.
  writeFile(rec, std::to_string(stale.pid()) + "\n", 0644);

  SshdFixture fresh;
  fresh.start();
  // Waits because the process may take a moment to exit; the check after it decides the result.
  waitUntil([&] { return !stale.running(); });
  EXPECT_FALSE(stale.running());
  EXPECT_FALSE(std::filesystem::exists(rec));
  EXPECT_NE(readBanner(fresh.port()).find("SSH-2.0-OpenSSH"), std::string::npos);
}

TEST(SshdFixture, ProxyForwardsAndBlackHoleNeverSpeaks) {
  SshdOptions o;
  o.hostKeyTypes = {"ed25519"};
  o.ipv6 = false;
  SshdFixture sshd(o);
  sshd.start();
  TcpProxy proxy(sshd.port());
  EXPECT_NE(readBanner(proxy.port()).find("SSH-2.0-OpenSSH"), std::string::npos);
  EXPECT_EQ(proxy.accepted(), 1);

  BlackHole hole;
  EXPECT_EQ(hole.accepted(), 0);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(hole.port()));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Polled because each call to accepted() also takes waiting connections from the backlog.
  waitUntil([&] { return hole.accepted() != 0; });
  EXPECT_EQ(hole.accepted(), 1);
  close(s);
}
