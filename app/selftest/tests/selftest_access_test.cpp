// The pieces of the port switch and approval tests that decide without a server: the port
// argument, the state's rendering, the findings of a refused sign-in over a real link and
// store (a link that moved the record fails them), and the request checks over the key-line
// pattern.
#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>

#include "link/HostLink.h"
#include "selftest/AccessTests.h"
#include "store/HostStore.h"

using namespace vl::app;

namespace {

// Runs SelfTest's static helpers over tables that pair each input with the exact result expected.
// The sign-in and request tests share keyLine and kBody, which build a line the checks accept, and
// their refused rows depart from that line or from the host in one respect. The sign-in test also
// needs a real HostStore and HostLink: the access request goes into the store first, then each row
// builds a link from a changed copy of the host. The Refusal that refusalOf returns goes to
// refusalLine for the wording and to passes for the verdict, so text and result are checked
// separately.
TEST(SelfTestAccess, ThePortArgumentIsAWholeNumberWithAnOptionalSign) {
  struct Case {
    QStringList arguments;
    // Empty when no number could be read. Range is not judged at this stage: -1 and 99999 come
    // back as plain numbers.
    std::optional<int64_t> port;
  };
  const QString h = QStringLiteral("host"), u = QStringLiteral("user");
  // The port is the third argument, after host and user, and later ones are ignored. Leading zeros
  // stay decimal, so "0022" gives 22. Twenty nines exceed the int64_t maximum of
  // 9223372036854775807 and give no value instead of a clamped one.
  const Case cases[] = {
      {{h, u, QStringLiteral("22")}, 22},
      {{h, u, QStringLiteral("+22")}, 22},
      {{h, u, QStringLiteral("-1")}, -1},
      {{h, u, QStringLiteral("99999")}, 99999},
      {{h, u, QStringLiteral("0022"), QStringLiteral("more")}, 22},
      {{h, u, QStringLiteral("22x")}, std::nullopt},
      {{h, u, QStringLiteral(" 22")}, std::nullopt},
      {{h, u, QStringLiteral("2.5")}, std::nullopt},
      {{h, u, QStringLiteral("+")}, std::nullopt},
      {{h, u, QStringLiteral("+-2")}, std::nullopt},
      {{h, u, QString()}, std::nullopt},
      {{h, u, QStringLiteral("\u0662\u0662")}, std::nullopt},  // digits of another script
      {{h, u, QStringLiteral("99999999999999999999")}, std::nullopt},
      {{h, u}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The joined list goes into the failure message because several rows differ only by a space, a
    // sign or an empty argument.
    EXPECT_EQ(SelfTest::requiredPort(c.arguments), c.port) << c.arguments.join(u'|').toStdString();
  }
}

TEST(SelfTestAccess, AStateIsItsCaseNameWithItsPayload) {
  HostKeyInfo key;
  key.type = QStringLiteral("ssh-ed25519");
  key.fingerprint = QStringLiteral("SHA256:abc");
  SignInHelp help;
  help.port = 2222;
  struct Case {
    HostLinkState state;
    const char* text;
  };
  // hostKeyChanged takes an optional key, so both forms are listed. signInRefused renders just the
  // port of its help, and failed puts its text in quotes.
  const Case cases[] = {
      {HostLinkState::failed(QStringLiteral("Could not reach x.")), "failed(\"Could not reach x.\")"},
      {HostLinkState::confirmHostKey(key), "confirmHostKey(ssh-ed25519 SHA256:abc)"},
      {HostLinkState::hostKeyChanged(key), "hostKeyChanged(ssh-ed25519 SHA256:abc)"},
      {HostLinkState::hostKeyChanged(std::nullopt), "hostKeyChanged(no key reported)"},
      {HostLinkState::signInRefused(help), "signInRefused(port 2222)"},
      {HostLinkState::idle(), "idle"},
      {HostLinkState::connecting(), "connecting"},
      {HostLinkState::connected(), "connected"},
  };
  for (const Case& c : cases) EXPECT_EQ(SelfTest::stateText(c.state).toStdString(), c.text);
}

// The label sits behind a fixed "velmora:" prefix, and single spaces part the three fields. The
// request checks below depend on exactly this shape.
QString keyLine(const QString& body, const QString& label) {
  return QStringLiteral("ecdsa-sha2-nistp256 ") + body + QStringLiteral(" velmora:") + label;
}
// 44 letters plus 4 other characters make 48, comfortably over the 39 that the request checks
// refuse. The tail brings in "/", "+", a digit and "=" so the pattern has to accept those too.
const QString kBody = QString(44, u'A') + QStringLiteral("/+9=");

TEST(SelfTestAccess, TheFindingsOfARefusedSignIn) {
  HostStore::Options so;
  so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-portswitch")};
  HostStore store(std::move(so));
  Host made;
  made.hostname = QStringLiteral("127.0.0.1");
  made.port = 2200;
  made.user = QStringLiteral("someone");
  made.auth = Host::Auth::tailscale;
  made.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5");
  const QString line = keyLine(kBody, QStringLiteral("this-computer"));
  // Must come before the rows: refusalOf reports "approval requested: true" because this very line
  // was requested for this host. The last row uses the same body with another label and is not
  // matched.
  store.requestAccess(made, line);

  struct Case {
    const char* name;
    std::function<void(Host&)> change;  // what the link did to its record
    QString keyLine;
    const char* line;
    bool pass;
  };
  const auto same = [](Host&) {};
  // Each of the four changed hosts turns just "host unchanged" to false, and that alone fails the
  // verdict. An empty key line turns off two findings at once, since without a line there is
  // neither a ready key nor a request to match.
  const Case cases[] = {
      {"as made", same, line,
       "offers choices, host unchanged: true, key ready: true, approval requested: true, port 22 offered: true", true},
      {"moved to port 22", [](Host& h) { h.port = 22; }, line,
       "offers choices, host unchanged: false, key ready: true, approval requested: true, port 22 offered: true", false},
      {"switched the sign-in", [](Host& h) { h.auth = Host::Auth::deviceKey; }, line,
       "offers choices, host unchanged: false, key ready: true, approval requested: true, port 22 offered: true", false},
      {"dropped the pin", [](Host& h) { h.pinnedHostKey.reset(); }, line,
       "offers choices, host unchanged: false, key ready: true, approval requested: true, port 22 offered: true", false},
      {"pinned another key", [](Host& h) { h.pinnedHostKey = QStringLiteral("AAAA"); }, line,
       "offers choices, host unchanged: false, key ready: true, approval requested: true, port 22 offered: true", false},
      {"no key line", same, QString(),
       "offers choices, host unchanged: true, key ready: false, approval requested: false, port 22 offered: true", false},
      {"a line nobody asked for", same, keyLine(kBody, QStringLiteral("another")),
       "offers choices, host unchanged: true, key ready: true, approval requested: false, port 22 offered: true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row keeps one row's change out of the next and leaves `made` as the
    // reference that refusalOf compares the link with.
    Host seen = made;
    c.change(seen);
    HostLink link(seen, store);
    SignInHelp help;
    // Taken from the host as made, so the help still says 2200 in the row where the link's own
    // record moved to 22.
    help.port = made.port;
    help.keyLine = c.keyLine;
    help.tailscalePortAnswers = true;
    const SelfTest::Refusal found = SelfTest::refusalOf(made, link, help);
    EXPECT_EQ(SelfTest::refusalLine(found).toStdString(), c.line);
    EXPECT_EQ(SelfTest::passes(found), c.pass);
  }
  // port 22 only informs
  SelfTest::Refusal quiet{true, true, true, false};
  EXPECT_TRUE(SelfTest::passes(quiet));
  EXPECT_TRUE(SelfTest::refusalLine(quiet).endsWith(QLatin1String(", port 22 offered: false")));
}

TEST(SelfTestAccess, TheRequestChecksApplyTheWholeLinePattern) {
  struct Case {
    const char* name;
    QString keyLine;
    bool wellFormed;
  };
  // The match has to start at the first character, so a valid line behind "no-pty " is refused.
  // Lengths count as well: a label of 65 and a body of 39 both fail, while kBody's 48 passes.
  const Case cases[] = {
      {"the newcomer's line", keyLine(kBody, QStringLiteral("selftest-approve")), true},
      {"options in front", QStringLiteral("no-pty ") + keyLine(kBody, QStringLiteral("selftest-approve")), false},
      {"a 65-character label", keyLine(kBody, QString(65, u'x')), false},
      {"a 39-character key body", keyLine(QString(39, u'A'), QStringLiteral("selftest-approve")), false},
      {"another key type",
       QStringLiteral("ssh-ed25519 ") + kBody + QStringLiteral(" velmora:selftest-approve"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessRequest request = SelfTest::newcomerRequest(QStringLiteral("h"), QStringLiteral("u"), 2200, c.keyLine,
                                                           QDateTime::currentDateTimeUtc());
    EXPECT_EQ(request.id, QStringLiteral("req-selftest"));
    // Id and device name do not come from the key line: the row whose label is 65 times "x" still
    // gets "selftest-approve".
    EXPECT_EQ(request.deviceName, QStringLiteral("selftest-approve"));
    EXPECT_FALSE(request.approved);
    const QList<SelfTest::Check> checks = SelfTest::requestChecks(request);
    // An assertion, not an expectation, because the lines below index both entries.
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].name, QStringLiteral("request is well formed"));
    EXPECT_EQ(checks[0].ok, c.wellFormed);
    // the forced command in front never gets through, whatever the line
    EXPECT_EQ(checks[1].name, QStringLiteral("a doctored request is rejected"));
    EXPECT_TRUE(checks[1].ok);
  }
}

}  // namespace
