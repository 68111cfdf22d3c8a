// The words the connect flow's failure sentences read in the core's failure texts: the real
// core is driven into each failure, and its text must carry the words of its own rule and
// none of an earlier one. The unreachable network and the failed lookup need the program's
// own network namespace, where nothing leaves the machine.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <iostream>

#include <QString>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "netns.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"

using namespace vl::app;
using bridgetest::run;

namespace {

// The first group of words that matches, in the order the sentences try them.
enum class Rule { refused = 1, noGreeting, unreachable, lookup, signIn, other };

Rule firstRule(const QString& text) {
  const QString lower = text.toLower();
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (lower.contains(QLatin1String(w))) return true;
    return false;
  };
  if (any({"connection refused"})) return Rule::refused;
  if (any({"no ssh greeting"})) return Rule::noGreeting;
  if (any({"timeout", "timed out", "no route", "unreachable"})) return Rule::unreachable;
  if (any({"no such host", "lookup"})) return Rule::lookup;
  if (text.contains(QLatin1String("unable to authenticate"))) return Rule::signIn;
  return Rule::other;
}

TEST(FailureKeywords, EachCoreFailureCarriesTheWordsOfItsRule) {
  vltest::SshdFixture sshd;
  sshd.start();
  vltest::BlackHole silent;
  const int closed = vltest::freePort();
  EVP_PKEY* stranger = EVP_EC_gen("P-256");
  ASSERT_NE(stranger, nullptr);
  auto box = SignerBox::p256(stranger);
  const QString strangerKey = QString::fromLatin1(p256PublicPointBase64(stranger));
  EVP_PKEY_free(stranger);

  struct Case {
    const char* name;
    QString host;
    int port;
    bool signIn;  // as a device key the server does not know
    int64_t timeoutSec;
    bool needsNamespace;
    Rule rule;
    std::vector<const char*> words;  // one of them must be there
  } cases[] = {
      {"refused sign-in", "127.0.0.1", sshd.port(), true, 15, false, Rule::signIn, {"unable to authenticate"}},
      {"refused TCP connection", "127.0.0.1", closed, false, 15, false, Rule::refused, {"connection refused"}},
      {"a port that never speaks", "127.0.0.1", silent.port(), false, 2, false, Rule::noGreeting, {"no ssh greeting"}},
      {"unreachable network", "192.0.2.1", 22, false, 15, true, Rule::unreachable, {"no route", "unreachable"}},
      {"name that does not resolve", "box.invalid", 22, false, 15, true, Rule::lookup, {"no such host", "lookup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNamespace && !nstest::skipReason().empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << nstest::skipReason() << "\n";
      continue;
    }
    ConnectConfig config;
    config.host = c.host;
    config.port = c.port;
    config.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    config.pinnedHostKey = QString::fromStdString(sshd.hostKey("ed25519").base64);
    config.timeoutSec = c.timeoutSec;
    if (c.signIn) {
      config.auth = QStringLiteral("signer");
      config.signerPublicKey = strangerKey;
    }
    auto out = run(SSHConnection::connect(config, c.signIn ? box : nullptr));
    auto e = out.vlError();
    ASSERT_TRUE(e);
    const QString text = e->description();
    EXPECT_EQ(firstRule(text), c.rule) << text.toStdString();
    bool found = false;
    for (const char* w : c.words) found = found || text.toLower().contains(QLatin1String(w));
    EXPECT_TRUE(found) << text.toStdString();
  }
}

}  // namespace
