// Exposure: listeners on every network, the firewall, Docker and brute-force protection.
#include "check_fixture.h"

using vlhost::Check;

namespace {

class Exposure : public CheckSandbox {};

const char* kUfwOn = "# /etc/ufw/ufw.conf\n  ENABLED=yes\nLOGLEVEL=low\n";
const char* kUfwOff = "ENABLED=no\n";

TEST_F(Exposure, PublicListenersOnePerPortSortedWithProcess) {
  shims->add("ss", {{"-tlnpH",
                     "LISTEN 0 4096 0.0.0.0:5432 0.0.0.0:* users:((\"postgres\",pid=10,fd=5))\n"
                     "LISTEN 0 4096 [::]:5432 [::]:* users:((\"other\",pid=10,fd=6))\n"
                     "LISTEN 0 511 *:8080 *:* users:((\"node\",pid=11,fd=20),(\"node2\",pid=12,fd=20))\n"
                     "LISTEN 0 128 127.0.0.1:6379 0.0.0.0:* users:((\"redis\",pid=3,fd=6))\n"
                     "LISTEN 0 128 192.0.2.1:3000 0.0.0.0:*\n"
                     "LISTEN 0 128 [::1]:3001 [::]:*\n"
                     "LISTEN 0 128 0.0.0.0%lo:53 0.0.0.0:*\n"
                     "LISTEN 0 128 [::]:22 [::]:*\n"
                     "LISTEN 0 128 0.0.0.0:abc 0.0.0.0:* users:((\"odd\n"
                     "short line\n"}});
  std::optional<std::string> err;
  auto ls = vlhost::publicListeners(&err);
  EXPECT_EQ(err, std::nullopt);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : ls) got.emplace_back(l.port, l.process);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"abc", ""}, {"22", ""}, {"5432", "postgres"}, {"8080", "node"}}));

  shims->always("ss", "", 1);
  vlhost::publicListeners(&err);
  EXPECT_TRUE(err.has_value());
}

TEST_F(Exposure, FirewallState) {
  struct Case {
    const char* conf;  // nullptr: no file
    const char* want;
  };
  const Case cases[] = {{kUfwOn, "on"},
                        {kUfwOff, "off"},
                        {"ENABLED=\"YES\"\r\n", "on"},
                        {"# ENABLED=yes\nLOGLEVEL=low\n", "unknown"},
                        {nullptr, "unknown"}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(root + "/etc/ufw/ufw.conf", ec);
    if (c.conf) put("/etc/ufw/ufw.conf", c.conf);
    EXPECT_EQ(vlhost::firewallOn(), c.want) << (c.conf ? c.conf : "(none)");
  }
}

std::string ssLine(const std::string& addr, const std::string& proc = "") {
  std::string l = "LISTEN 0 128 " + addr + " 0.0.0.0:*";
  if (!proc.empty()) l += " users:((\"" + proc + "\",pid=1,fd=3))";
  return l + "\n";
}

TEST_F(Exposure, FirewallAndOpenPorts) {
  const std::string web = ssLine("0.0.0.0:22", "sshd") + ssLine("[::]:22", "sshd") + ssLine("0.0.0.0:80", "nginx") +
                          ssLine("*:443", "nginx") + ssLine("127.0.0.1:5432", "postgres");
  std::string ten;
  for (int p = 8001; p <= 8010; ++p) ten += ssLine("0.0.0.0:" + std::to_string(p));
  const Check fwOn{"fw", "Firewall", "ok", "On (ufw)."};
  const Check fwOff{"fw", "Firewall", "warn",
                    "ufw is installed but switched off, so every open port below can be reached. Your hosting "
                    "company's firewall may still protect the server."};
  const Check fwNone{"fw", "Firewall", "unknown",
                     "No firewall found on the server itself. Your hosting company's firewall may still protect it."};
  const std::string t = "Open to the internet";
  struct Case {
    const char* name;
    const char* ufw;
    const char* sshd;
    std::optional<std::string> ss;  // nullopt: no ss
    Check fw, net;
  };
  const std::vector<Case> cases = {
      {"only ssh and web", kUfwOff, "", web, fwOff, {"net_open", t, "ok", "Only SSH and web ports listen on every network."}},
      {"redis, ufw off", kUfwOff, "", web + ssLine("0.0.0.0:6379", "redis-server") + ssLine("0.0.0.0:8080", "node"),
       fwOff, {"net_open", t, "warn", "Databases or admin ports listen on every network: 6379 (Redis). Anyone may be able to reach them."}},
      {"redis, ufw on", kUfwOn, "", web + ssLine("0.0.0.0:6379", "redis-server") + ssLine("0.0.0.0:8080", "node"),
       fwOn, {"net_open", t, "ok", "Listening on every network, behind the firewall: 6379 (Redis), 8080 (node)."}},
      {"node, no firewall", nullptr, "", web + ssLine("0.0.0.0:8080", "node"), fwNone,
       {"net_open", t, "warn", "These listen on every network and no firewall was found: 8080 (node)."}},
      {"ten ports, no firewall", nullptr, "", ten, fwNone,
       {"net_open", t, "warn",
        "These listen on every network and no firewall was found: 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, "
        "and 2 more."}},
      {"ten ports, behind ufw", kUfwOn, "", ten + ssLine("0.0.0.0:9000"), fwOn,
       {"net_open", t, "ok",
        "Listening on every network, behind the firewall: 9000 (admin panel), 8001, 8002, 8003, 8004, 8005, 8006, "
        "8007, and 3 more."}},
      {"sshd on 2222", nullptr, "Port 2222\n", ssLine("0.0.0.0:2222", "sshd") + ssLine("0.0.0.0:22", "sshd"), fwNone,
       {"net_open", t, "warn", "These listen on every network and no firewall was found: 22 (sshd)."}},
      {"no ss", kUfwOn, "", std::nullopt, fwOn, {"net_open", t, "unknown", "Could not list listening ports."}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(root + "/etc/ufw/ufw.conf", ec);
    if (c.ufw) put("/etc/ufw/ufw.conf", c.ufw);
    put("/etc/ssh/sshd_config", c.sshd);
    if (c.ss)
      shims->add("ss", {{"-tlnpH", *c.ss}});
    else
      shims->remove("ss");
    auto cs = vlhost::firewallCheck();
    ASSERT_EQ(cs.size(), 2u) << c.name;
    EXPECT_EQ(cs[0], c.fw) << c.name;
    EXPECT_EQ(cs[1], c.net) << c.name;
  }
}

TEST_F(Exposure, DockerContainers) {
  const std::string ps = "ps --format {{.Names}}\t{{.Ports}}";
  const std::string inspect = "inspect --format {{.Name}} {{.HostConfig.Privileged}}";
  const std::string t = "Docker containers";
  struct Case {
    const char* name;
    std::vector<vltest::ShimCase> shim;
    Check want;
  };
  std::string seven, sevenNames;
  for (int i = 1; i <= 7; ++i) {
    seven += "c" + std::to_string(i) + "\t0.0.0.0:80" + std::to_string(i) + "->80/tcp\n";
    sevenNames += " c" + std::to_string(i);
  }
  const std::vector<Case> cases = {
      {"daemon stopped", {{ps, "", 1, "", "Cannot connect to the Docker daemon"}},
       {"docker", t, "unknown", "Docker is installed but not running, or this account cannot see its containers."}},
      {"none running", {{ps, ""}}, {"docker", t, "ok", "None running."}},
      {"three quiet ones",
       {{ps, "web\t80/tcp\ndb\t\ncache\t127.0.0.1:6379->6379/tcp\n\t0.0.0.0:1->1/tcp\n"},
        {inspect + " web db cache", "/web false\n/db false\n/cache false\n"}},
       {"docker", t, "ok", "3 running, none open to the internet or with full admin rights."}},
      {"privileged wins over open ports",
       {{ps, "web\t0.0.0.0:8080->80/tcp, [::]:8080->80/tcp\nagent\t\n"},
        {inspect + " web agent", "/web false\n/agent true\n"}},
       {"docker", t, "warn", "Running with full admin rights over the server: agent."}},
      {"open ports, inspect fails",
       {{ps, "web\t[::]:8080->80/tcp\ndb\t\n"}, {inspect + " web db", "", 1}},
       {"docker", t, "warn", "Ports open to every network: web. Docker opens these past the firewall."}},
      {"seven open",
       {{ps, seven}, {inspect + sevenNames, ""}},
       {"docker", t, "warn",
        "Ports open to every network: c1, c2, c3, c4, c5, c6, and 1 more. Docker opens these past the firewall."}},
  };
  EXPECT_TRUE(vlhost::dockerChecks().empty()) << "no docker program, no check";
  for (const auto& c : cases) {
    shims->add("docker", c.shim);
    auto cs = vlhost::dockerChecks();
    ASSERT_EQ(cs.size(), 1u) << c.name;
    EXPECT_EQ(cs[0], c.want) << c.name;
  }
}

TEST_F(Exposure, BruteForceProtection) {
  const std::string t = "Blocking repeated sign-in attempts";
  struct Case {
    const char* name;
    std::optional<std::vector<vltest::ShimCase>> systemctl;  // nullopt: missing
    const char* sshd;
    Check want;
  };
  const std::vector<Case> cases = {
      {"fail2ban", std::vector<vltest::ShimCase>{{"is-active fail2ban", "active\n"}}, "",
       {"bruteforce", t, "ok", "fail2ban is running."}},
      {"crowdsec, odd status", std::vector<vltest::ShimCase>{{"is-active fail2ban", "inactive", 3}, {"is-active crowdsec", "active", 3}},
       "", {"bruteforce", t, "ok", "CrowdSec is running."}},
      {"passwords off", std::vector<vltest::ShimCase>{{"is-active fail2ban", "inactive", 3}}, "PasswordAuthentication no\n",
       {"bruteforce", t, "ok", "Nothing blocks repeated attempts, but passwords are off, so they cannot succeed."}},
      {"no systemctl, passwords on", std::nullopt, "PasswordAuthentication yes\n",
       {"bruteforce", t, "warn", "Nothing blocks repeated password guesses (fail2ban is not running)."}},
  };
  for (const auto& c : cases) {
    put("/etc/ssh/sshd_config", c.sshd);
    if (c.systemctl)
      shims->add("systemctl", *c.systemctl);
    else
      shims->remove("systemctl");
    EXPECT_EQ(vlhost::bruteForceCheck(), c.want) << c.name;
  }
  for (const auto& call : shims->calls()) EXPECT_EQ(call.rfind("systemctl is-active ", 0), 0u) << call;
}

}  // namespace
