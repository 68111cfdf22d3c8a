// The host editor's controller over the in-memory keyring: what Save stores and hands on,
// when it is refused, and what the sheet shows for new, existing and local hosts.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "editor/HostEditor.h"
#include "store/DeviceKey.h"
#include "store/SecretStore.h"
#include "temp_dir.h"

using namespace vl::app;
using Op = MemorySecretStore::Op;

namespace {

const QString kKey = QStringLiteral(
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----");

Host server(const QString& hostname = QStringLiteral("example.org"), const QString& user = QStringLiteral("ada")) {
  Host h;
  h.hostname = hostname;
  h.user = user;
  return h;
}

Host pinned(Host h) {
  h.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIA==");
  h.pinnedFingerprint = QStringLiteral("SHA256:abc<b>def</b>");
  return h;
}

class HostEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { setSecretStore(store); }
  void TearDown() override { setSecretStore(nullptr); }

  // An editor on screen, recording what it hands on.
  std::unique_ptr<HostEditor> open(const Host& h, QList<Host> jumps = {}, bool removable = true) {
    HostEditor::Action remove;
    if (removable) remove = [this](const Host& r) { removed.push_back(r); };
    auto e = std::make_unique<HostEditor>(h, std::move(jumps), [this](const Host& s) { saved.push_back(s); },
                                          std::move(remove));
    e->appear();
    return e;
  }

  std::optional<QByteArray> keyItem(const Host& h, const QString& suffix = QString()) const {
    return store->item(importedKeyService(), h.id.toString(QUuid::WithoutBraces).toUpper() + suffix);
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  QList<Host> saved;
  QList<Host> removed;
};

TEST_F(HostEditorTest, PortTextsAreReadAsWholeSignedNumbers) {
  const struct {
    const char* text;
    int64_t port;
  } cases[] = {
      {"", 22},
      {"ssh", 22},
      {"22a", 22},
      {" 2222", 22},
      {"2222 ", 22},
      {"+", 22},
      {"-", 22},
      {"2222", 2222},
      {"+2222", 2222},
      {"0", 0},
      {"-22", -22},
      {"65536", 65536},
      {"0022", 22},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 22},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 22},
      {"1234567890123456789012345", 22},
      {"\xef\xbc\x92\xef\xbc\x92", 22},  // full-width digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HostEditor::portFromText(QString::fromUtf8(c.text)), c.port);
    saved.clear();
    auto e = open(server());
    e->setPortText(QString::fromUtf8(c.text));
    // a number no server can listen on is refused at Save, with the text left as typed
    const bool usable = c.port >= 1 && c.port <= 65535;
    ASSERT_EQ(e->save(), usable);
    if (!usable) {
      EXPECT_TRUE(saved.isEmpty());
      EXPECT_EQ(e->problem(), QStringLiteral("Enter a port between 1 and 65535."));
      EXPECT_EQ(e->portText(), QString::fromUtf8(c.text));
      continue;
    }
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].port, c.port);
  }
}

TEST_F(HostEditorTest, AnAddressOrPortNoServerCanHaveIsRefusedWithASentence) {
  const struct {
    const char* hostname;
    const char* port;
    const char* problem;  // nullptr: saved
  } cases[] = {
      {"bad host!!", "99999", "\u201Cbad host!!\u201D is not a server address. Type a name like server.example.com, or an IP address."},
      {"example.org", "99999", "Enter a port between 1 and 65535."},
      {"example.org", "65535", nullptr},
      {"example.org", "1", nullptr},
      {"example.org", "0", "Enter a port between 1 and 65535."},
      {"my box", "22", "\u201Cmy box\u201D is not a server address. Type a name like server.example.com, or an IP address."},
      {"box:22", "22", "\u201Cbox:22\u201D is not a server address. Type a name like server.example.com, or an IP address."},
      {"a..b", "22", "\u201Ca..b\u201D is not a server address. Type a name like server.example.com, or an IP address."},
      {"203.0.113.10", "22", nullptr},
      {"2001:db8::1", "22", nullptr},
      {"fe80::1%eth0", "22", nullptr},
      {"::ffff:192.0.2.1", "22", nullptr},
      {"my_box-2.tail1234.ts.net.", "2222", nullptr},
      {"m\xc3\xbcnchen.example", "22", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    saved.clear();
    auto e = open(server());
    QSignalSpy closed(e.get(), &HostEditor::closed);
    e->setHostname(QString::fromUtf8(c.hostname));
    e->setPortText(QString::fromUtf8(c.port));
    EXPECT_TRUE(e->canSave()) << "the button stays; Save says why";
    const bool ok = e->save();
    EXPECT_EQ(ok, c.problem == nullptr);
    if (ok) {
      EXPECT_TRUE(e->problem().isEmpty());
      ASSERT_EQ(saved.size(), 1);
      continue;
    }
    EXPECT_EQ(e->problem(), QString::fromUtf8(c.problem));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(closed.size(), 0) << "the sheet stays";
    EXPECT_EQ(e->hostname(), QString::fromUtf8(c.hostname));
    EXPECT_EQ(e->portText(), QString::fromUtf8(c.port));
    // editing the field the refusal was about takes it away
    e->setHostname(QStringLiteral("example.net"));
    EXPECT_TRUE(e->problem().isEmpty());
  }
}

TEST_F(HostEditorTest, AddressAndUserAreTrimmedAndMustBeUsable) {
  const struct {
    const char* hostname;
    const char* user;
    bool enabled;
    const char* savedHost;
    const char* savedUser;
  } cases[] = {
      {"example.org", "ada", true, "example.org", "ada"},
      {"", "ada", false, "", ""},
      {"example.org", "", false, "", ""},
      {"   ", "ada", false, "", ""},
      {"example.org", "\t \n", false, "", ""},
      {"example.org\n", "ada\r\n", true, "example.org", "ada"},
      {" \t\xc2\xa0" "example.org\xe2\x80\x83 ", " ada ", true, "example.org", "ada"},
      {"exa\nmple.org", "ada", false, "", ""},
      {"example.org", "a\x01" "da", false, "", ""},
      {"example.org\x7f", "ada", false, "", ""},
  };
  for (const auto& c : cases) {
    saved.clear();
    auto e = open(Host{});
    e->setHostname(QString::fromUtf8(c.hostname));
    e->setUser(QString::fromUtf8(c.user));
    EXPECT_EQ(e->canSave(), c.enabled) << c.hostname << "/" << c.user;
    EXPECT_EQ(e->save(), c.enabled) << c.hostname << "/" << c.user;
    if (c.enabled) {
      ASSERT_EQ(saved.size(), 1);
      EXPECT_EQ(saved[0].hostname, QString::fromUtf8(c.savedHost));
      EXPECT_EQ(saved[0].user, QString::fromUtf8(c.savedUser));
    } else {
      EXPECT_TRUE(saved.isEmpty()) << c.hostname << "/" << c.user;
    }
  }
}

TEST_F(HostEditorTest, PinsGoWhenTheAddressOrPortChanges) {
  const struct {
    const char* hostname;
    const char* port;
    bool kept;
  } cases[] = {
      {"example.org", "22", true},
      {" example.org\n", "22", true},  // the same once trimmed
      {"example.org", "", true},       // empty text is 22 again
      {"example.org", "+22", true},
      {"example.net", "22", false},
      {"Example.org", "22", false},
      {"example.org", "2222", false},
  };
  for (const auto& c : cases) {
    saved.clear();
    auto e = open(pinned(server()));
    e->setHostname(QString::fromUtf8(c.hostname));
    e->setPortText(QString::fromUtf8(c.port));
    ASSERT_TRUE(e->save());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].pinnedHostKey.has_value(), c.kept) << c.hostname << ":" << c.port;
    EXPECT_EQ(saved[0].pinnedFingerprint.has_value(), c.kept) << c.hostname << ":" << c.port;
  }
}

TEST_F(HostEditorTest, ForgetHostIdentityTouchesOnlyTheWorkingCopy) {
  const Host stored = pinned(server());
  {
    auto e = open(stored);
    ASSERT_TRUE(e->showIdentity());
    EXPECT_EQ(e->fingerprint(), *stored.pinnedFingerprint);
    e->forgetHostIdentity();
    EXPECT_FALSE(e->showIdentity());
    QSignalSpy closed(e.get(), &HostEditor::closed);
    e->cancel();
    EXPECT_EQ(closed.size(), 1);
  }
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_TRUE(removed.isEmpty());

  auto e = open(stored);
  e->forgetHostIdentity();
  ASSERT_TRUE(e->save());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_FALSE(saved[0].pinnedHostKey);
  EXPECT_FALSE(saved[0].pinnedFingerprint);
}

TEST_F(HostEditorTest, SaveHandsOnTheEditedCopyOnceAndKeepsOtherFields) {
  Host stored = server();
  stored.name = QStringLiteral("Box");
  stored.port = 2200;
  stored.launch = LaunchOptions{};
  stored.launch->claudeArgs = QStringLiteral("--verbose");
  stored.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/srv/app"), LaunchOptions{}}};
  Host jump = server(QStringLiteral("jump.example.org"));
  jump.name = QStringLiteral("Jump");

  auto e = open(stored, {jump});
  EXPECT_EQ(e->portText(), QStringLiteral("2200"));
  e->setName(QStringLiteral("Box 2"));
  e->setGroup(QStringLiteral("Work"));
  e->setMethodIndex(1);
  e->setNetworkIndex(1);
  e->setJumpIndex(1);
  e->setPersistent(false);
  QSignalSpy closed(e.get(), &HostEditor::closed);
  ASSERT_TRUE(e->save());
  EXPECT_EQ(closed.size(), 1);
  EXPECT_FALSE(e->save());
  e->remove();

  ASSERT_EQ(saved.size(), 1);
  EXPECT_TRUE(removed.isEmpty());
  Host want = stored;
  want.name = QStringLiteral("Box 2");
  want.group = QStringLiteral("Work");
  want.auth = Host::Auth::deviceKey;
  want.network = Host::Network::tailnet;
  want.jumpHostID = jump.id;
  want.persistent = false;
  EXPECT_EQ(saved[0], want);
  EXPECT_EQ(store->calls(Op::write), 0);
}

TEST_F(HostEditorTest, GroupTextIsStoredAsTypedAndEmptyIsNone) {
  const struct {
    const char* text;
    std::optional<QString> group;
  } cases[] = {
      {"", std::nullopt},
      {"  ", QStringLiteral("  ")},
      {" Work ", QStringLiteral(" Work ")},
  };
  for (const auto& c : cases) {
    saved.clear();
    Host h = server();
    h.group = QStringLiteral("Old");
    auto e = open(h);
    EXPECT_EQ(e->group(), QStringLiteral("Old"));
    e->setGroup(QString::fromUtf8(c.text));
    ASSERT_TRUE(e->save());
    EXPECT_EQ(saved[0].group, c.group) << '"' << c.text << '"';
  }
}

TEST_F(HostEditorTest, APasswordHostKeepsItsMethodUntilAnotherIsPicked) {
  Host h = server();
  h.auth = Host::Auth::password;
  auto e = open(h);
  EXPECT_EQ(e->methodIndex(), -1);
  EXPECT_EQ(e->methodLabel(), QStringLiteral("Password"));
  e->setMethodIndex(3);
  e->setMethodIndex(-1);
  ASSERT_TRUE(e->save());
  EXPECT_EQ(saved[0].auth, Host::Auth::password);

  auto other = open(h);
  other->setMethodIndex(2);
  EXPECT_EQ(other->methodLabel(), QStringLiteral("A key I already have"));
  EXPECT_TRUE(other->showKeyRows());
}

TEST_F(HostEditorTest, JumpChoices) {
  Host a = server(QStringLiteral("a.example.org"));
  Host b = server(QStringLiteral("b.example.org"));
  b.name = QStringLiteral("<b>B</b>");
  Host gone = server(QStringLiteral("gone.example.org"));

  auto none = open(server());
  EXPECT_FALSE(none->showJump());

  // A jump server deleted meanwhile shows as direct and stays until another is picked.
  Host viaGone = server();
  viaGone.jumpHostID = gone.id;
  auto e = open(viaGone, {a, b});
  ASSERT_TRUE(e->showJump());
  EXPECT_EQ(e->jumpLabels(), (QStringList{QStringLiteral("Nothing (direct)"), QStringLiteral("a.example.org"),
                                          QStringLiteral("<b>B</b>")}));
  EXPECT_EQ(e->jumpIndex(), 0);
  ASSERT_TRUE(e->save());
  EXPECT_EQ(saved.last().jumpHostID, gone.id);

  auto pick = open(viaGone, {a, b});
  pick->setJumpIndex(2);
  EXPECT_EQ(pick->jumpIndex(), 2);
  pick->setJumpIndex(3);
  EXPECT_EQ(pick->jumpIndex(), 2);
  pick->setJumpIndex(0);
  ASSERT_TRUE(pick->save());
  EXPECT_EQ(saved.last().jumpHostID, std::nullopt);
}

TEST_F(HostEditorTest, WhatTheSheetOffers) {
  Host named = pinned(server());
  named.name = QStringLiteral("Box");
  Host unnamed = server();
  Host local = pinned(server(QStringLiteral("localhost")));
  local.local = true;
  const struct {
    const char* what;
    Host host;
    bool removable;
    const char* title;
    bool identity;
    bool remove;
  } cases[] = {
      {"new", Host{}, true, "New host", false, false},
      {"named", named, true, "Box", true, true},
      {"named, no remove action", named, false, "Box", true, false},
      {"unnamed", unnamed, true, "example.org", false, true},
      {"local", local, true, nullptr, false, true},
  };
  for (const auto& c : cases) {
    auto e = open(c.host, {}, c.removable);
    EXPECT_EQ(e->title(), c.title ? QString::fromUtf8(c.title) : c.host.displayName()) << c.what;
    EXPECT_EQ(e->showIdentity(), c.identity) << c.what;
    EXPECT_EQ(e->showRemove(), c.remove) << c.what;
    EXPECT_EQ(e->isLocal(), c.host.local == true) << c.what;
  }

  // A new host counts as new for the whole sheet, also once an address is typed.
  auto fresh = open(Host{});
  EXPECT_EQ(fresh->portText(), QStringLiteral("22"));
  EXPECT_EQ(fresh->methodLabel(), QStringLiteral("Tailscale identity"));
  EXPECT_EQ(fresh->networkIndex(), 0);
  EXPECT_TRUE(fresh->persistent());
  fresh->setHostname(QStringLiteral("new.example.org"));
  EXPECT_EQ(fresh->title(), QStringLiteral("new.example.org"));
  fresh->appear();
  EXPECT_FALSE(fresh->showRemove());
  fresh->remove();
  EXPECT_TRUE(removed.isEmpty());

  auto e = open(named);
  e->setName(QStringLiteral("Box 2"));
  EXPECT_EQ(e->removeQuestion(), QStringLiteral("Remove Box 2 from this app? Nothing on the server changes."));
  e->remove();
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0].name, QStringLiteral("Box 2"));
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_EQ(e->localFooter(), QStringLiteral("Terminals and Claude run right on this computer, as you."));
}

TEST_F(HostEditorTest, ImportedKeyIsStoredTrimmedWithItsPassword) {
  const struct {
    const char* what;
    QString key;
    QString pass;
    QByteArray storedKey;
  } cases[] = {
      {"blank lines around", QStringLiteral("\n\n  ") + kKey + QStringLiteral("\n\n\n"), QStringLiteral("pw"),
       kKey.toUtf8() + "\n"},
      {"CRLF lines", QString(kKey).replace(QStringLiteral("\n"), QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
       QStringLiteral(" pass word "), QString(kKey).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8() + "\n"},
      {"no password", kKey, QString(), kKey.toUtf8() + "\n"},
  };
  for (const auto& c : cases) {
    saved.clear();
    Host h = server();
    auto e = open(h);
    e->setMethodIndex(2);
    EXPECT_FALSE(e->canSave()) << c.what;
    e->setKeyText(c.key);
    e->setKeyPass(c.pass);
    EXPECT_FALSE(e->showKeyWarning()) << c.what;
    ASSERT_TRUE(e->save()) << c.what;
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].auth, Host::Auth::importedKey);
    EXPECT_EQ(keyItem(h), c.storedKey) << c.what;
    EXPECT_EQ(keyItem(h, QStringLiteral("-pass")), c.pass.toUtf8()) << c.what;
    EXPECT_TRUE(e->keyText().isEmpty());
    EXPECT_TRUE(e->keyPass().isEmpty());
  }
}

TEST_F(HostEditorTest, TextThatIsNotAKey) {
  const QString notKeys[] = {
      QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 ada@box"),
      QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n"),
      QStringLiteral("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----"),
      QStringLiteral("PRIVATE KEY-----\nabc\n-----END"),
  };
  for (const QString& text : notKeys) {
    // Without a saved key the warning shows and Save stays off.
    Host fresh = server();
    fresh.auth = Host::Auth::importedKey;
    auto e = open(fresh);
    EXPECT_FALSE(e->hasKey());
    e->setKeyText(text);
    EXPECT_TRUE(e->showKeyWarning()) << text.toStdString();
    EXPECT_FALSE(e->canSave()) << text.toStdString();

    // With one, Save goes through and the saved key stays as it was.
    Host withKey = fresh;
    store->put(importedKeyService(), withKey.id.toString(QUuid::WithoutBraces).toUpper(), "old key\n");
    auto k = open(withKey);
    EXPECT_TRUE(k->hasKey());
    EXPECT_TRUE(k->showKeySaved());
    EXPECT_EQ(k->keyFieldTitle(), QStringLiteral("Paste a different key"));
    k->setKeyText(text);
    EXPECT_FALSE(k->showKeySaved());
    EXPECT_TRUE(k->showKeyWarning());
    k->setKeyPass(QStringLiteral("typed"));
    ASSERT_TRUE(k->save());
    EXPECT_EQ(keyItem(withKey), QByteArray("old key\n"));
    EXPECT_EQ(keyItem(withKey, QStringLiteral("-pass")), std::nullopt);
  }
  EXPECT_EQ(store->calls(Op::write), 0);
}

TEST_F(HostEditorTest, AKeyIsWrittenOnlyForTheImportedKeyMethod) {
  Host h = server();
  auto e = open(h);
  e->setMethodIndex(2);
  e->setKeyText(kKey);
  e->setMethodIndex(1);
  ASSERT_TRUE(e->save());
  EXPECT_EQ(store->count(), 0);
}

TEST_F(HostEditorTest, AKeyringThatCannotBeReadCountsAsNoKey) {
  Host h = server();
  h.auth = Host::Auth::importedKey;
  store->put(importedKeyService(), h.id.toString(QUuid::WithoutBraces).toUpper(), "old key\n");
  for (auto failure : {SecretStore::Failure::noBackend, SecretStore::Failure::accessDenied,
                       SecretStore::Failure::other}) {
    store->failOn(Op::read, failure);
    auto e = open(h);
    EXPECT_FALSE(e->hasKey());
    EXPECT_FALSE(e->showKeySaved());
    EXPECT_EQ(e->keyFieldTitle(), QStringLiteral("Paste the private key"));
    EXPECT_FALSE(e->canSave());
  }
}

TEST_F(HostEditorTest, AKeyThatCannotBeStoredKeepsTheSheetOpen) {
  Host h = pinned(server());
  auto e = open(h);
  QSignalSpy closed(e.get(), &HostEditor::closed);
  e->setMethodIndex(2);
  e->setHostname(QStringLiteral(" example.net "));
  e->setKeyText(kKey);
  e->setKeyPass(QStringLiteral("pw"));
  for (auto failure : {SecretStore::Failure::noBackend, SecretStore::Failure::accessDenied}) {
    store->failOn(Op::write, failure);
    EXPECT_FALSE(e->save());
    EXPECT_EQ(e->problem(), QStringLiteral("Could not save the key on this device: ") +
                                DeviceKeyError::keychain(statusOf(failure)).description());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(closed.size(), 0);
    // The sheet still shows what the user typed.
    EXPECT_EQ(e->hostname(), QStringLiteral(" example.net "));
    EXPECT_EQ(e->keyText(), kKey);
    EXPECT_TRUE(e->canSave());
  }
  store->failOn(Op::write, std::nullopt);
  ASSERT_TRUE(e->save());
  EXPECT_TRUE(e->problem().isEmpty());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0].hostname, QStringLiteral("example.net"));
  EXPECT_FALSE(saved[0].pinnedFingerprint);
  EXPECT_EQ(keyItem(h), kKey.toUtf8() + "\n");
  EXPECT_EQ(keyItem(h, QStringLiteral("-pass")), QByteArray("pw"));
  EXPECT_EQ(closed.size(), 1);
}

TEST_F(HostEditorTest, KeyFiles) {
  vltest::TempDir dir("vl-keyfile");
  auto write = [&](const std::string& name, const QByteArray& bytes) {
    QFile f(QString::fromStdString(dir / name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return QString::fromStdString(dir / name);
  };
  const QByteArray crlf = kKey.toUtf8().replace("\n", "\r\n") + "\r\n";
  QByteArray binary(4096, '\0');
  for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) & 0xff);
  const QByteArray almost = "\n" + kKey.toUtf8() + "\n" + QByteArray(63999 - kKey.size() - 2, ' ');
  const struct {
    const char* what;
    QString path;
    std::optional<QByteArray> text;  // none: the field keeps what it had
  } cases[] = {
      {"key with a line break", write("id_ed25519", kKey.toUtf8() + "\n"), kKey.toUtf8() + "\n"},
      {"CRLF key", write("id_crlf", crlf), crlf},
      {"63,999 bytes", write("almost", almost), almost},
      {"64,000 bytes", write("limit", almost + " "), std::nullopt},
      {"10 MB", write("huge", QByteArray(10 * 1000 * 1000, 'a')), std::nullopt},
      {"binary", write("binary", binary), std::nullopt},
      {"cut in a character", write("cut", kKey.toUtf8() + "\xc3"), std::nullopt},
      {"vanished", QString::fromStdString(dir / "gone"), std::nullopt},
      {"a folder", QString::fromStdString(dir.path()), std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = open(server());
    e->setKeyText(QStringLiteral("typed"));
    e->readKeyFile(QUrl::fromLocalFile(c.path));
    EXPECT_EQ(e->keyText().toUtf8(), c.text.value_or("typed")) << c.what;
  }
  auto e = open(server());
  e->setKeyText(QStringLiteral("typed"));
  e->readKeyFile(QUrl(QStringLiteral("https://example.org/id_ed25519")));
  EXPECT_EQ(e->keyText(), QStringLiteral("typed"));
}

TEST_F(HostEditorTest, SecretsAreClearedWhenTheSheetCloses) {
  enum class End { cancel, remove, save };
  for (End end : {End::cancel, End::remove, End::save}) {
    Host h = server();
    store->put(importedKeyService(), h.id.toString(QUuid::WithoutBraces).toUpper(), "old key\n");
    auto e = open(h);
    e->setMethodIndex(2);
    e->setKeyText(QStringLiteral("not a key"));
    e->setKeyPass(QStringLiteral("secret"));
    switch (end) {
      case End::cancel: e->cancel(); break;
      case End::remove: e->remove(); break;
      case End::save: EXPECT_TRUE(e->save()); break;
    }
    EXPECT_TRUE(e->keyText().isEmpty()) << static_cast<int>(end);
    EXPECT_TRUE(e->keyPass().isEmpty()) << static_cast<int>(end);
    EXPECT_FALSE(e->canSave()) << static_cast<int>(end);
  }
}

}  // namespace
