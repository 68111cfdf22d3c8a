// This device's key line over the real core, checked by ssh-keygen, over a real
// gnome-keyring and without a session bus; and its code to scan, read back by zbarimg.
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "process.h"
#include "settings/SettingsView.h"
#include "store/ComputerName.h"
#include "store/DeviceKey.h"

using namespace vl::app;

namespace {

// The bytes zbarimg reads off `code` (in binary mode: no guessing at their charset, no line
// end added), drawn as the sheet draws it: scaled up, on white around it.
std::string scanned(const QImage& code, const vltest::TempDir& dir) {
  const int scale = 4;
  QImage framed(code.width() * scale + 64, code.height() * scale + 64, QImage::Format_Grayscale8);
  framed.fill(255);
  {
    QPainter painter(&framed);
    painter.drawImage(QRect(32, 32, code.width() * scale, code.height() * scale), code);
  }
  const std::string path = dir.file("code.png");
  if (!framed.save(QString::fromStdString(path))) return "(not saved)";
  return vltest::run({"zbarimg", "--raw", "-q", "-Sbinary", path}).out;
}

}  // namespace

TEST(SettingsKeyCode, HoldsTheTextsBytesExactlyOnePixelPerModule) {
  vltest::TempDir dir("code");
  const QString texts[] = {
      QStringLiteral("a"),
      QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPq+/x= velmora:Zo-s-laptop-0a1b2c"),
      QStringLiteral("velmora:Zoë’s 笔记本"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QImage code = SettingsView::qrCodeImage(text);
    ASSERT_FALSE(code.isNull());
    // a version's size: 21 modules, 4 more per version
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ((code.width() - 21) % 4, 0);
    EXPECT_GE(code.width(), 21);
    // and only black and white, nothing in between
    for (int y = 0; y < code.height(); ++y)
      for (int x = 0; x < code.width(); ++x) ASSERT_TRUE(qGray(code.pixel(x, y)) == 0 || qGray(code.pixel(x, y)) == 255);
    // the bytes as they are, no line end after them
    EXPECT_EQ(scanned(code, dir), text.toStdString());
  }
  EXPECT_EQ(SettingsView::qrCodeImage(QStringLiteral("a")).width(), 21);
}

TEST(SettingsKeyCode, TooLongForAnyCodeGivesNoImage) {
  // 2331 bytes is the most a level-M code holds in 8-bit mode
  EXPECT_EQ(SettingsView::qrCodeImage(QString(2331, u'x')).width(), 177);
  EXPECT_TRUE(SettingsView::qrCodeImage(QString(2332, u'x')).isNull());
  EXPECT_TRUE(SettingsView::qrCodeImage(QString(5000, u'é')).isNull());
}

TEST(SettingsKey, TheLineIsAnSshKeyNamedAfterThisComputer) {
  struct Case {
    std::optional<QString> name;
    const char* label;  // before "-" and the six hex digits
  };
  const Case cases[] = {
      {QStringLiteral("Zoë’s Laptop"), "Zo--s-Laptop"},
      {QStringLiteral("  "), "--"},
      {QString(45, u'w'), "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
      {QStringLiteral("岡"), "-"},
      {std::nullopt, "mac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setComputerNameSource([name = c.name] { return name; });
    settingstest::Page page;
    const int items = page.fx.secrets->count();
    page.view->loadKey();
    const QString line = page.view->keyLine();
    const QRegularExpression form(QStringLiteral("^ecdsa-sha2-nistp256 [A-Za-z0-9+/]+=* velmora:") +
                                  QRegularExpression::escape(QString::fromUtf8(c.label)) +
                                  QStringLiteral("-[0-9a-f]{6}$"));
    EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
    EXPECT_FALSE(page.view->keyIsHardware());
    EXPECT_EQ(page.view->keyFooter(),
              QStringLiteral("This public half is safe to share: add it to a server to let this device sign in."));
    EXPECT_TRUE(page.view->keyCode().startsWith(QStringLiteral("data:image/png;base64,")));
    // the key was made once, in the keyring
    EXPECT_EQ(page.fx.secrets->count(), items + 1);
    EXPECT_TRUE(page.fx.secrets->item(QString::fromLatin1(kDeviceKeyService), QString::fromLatin1(kSoftwareKeyAccount)));

    const std::string file = page.fx.dir.file("device.pub");
    vltest::writeFile(file, line.toStdString() + "\n");
    const vltest::RunResult fp = vltest::run({"ssh-keygen", "-l", "-f", file});
    EXPECT_EQ(fp.status, 0) << fp.err;
    EXPECT_NE(fp.out.find("(ECDSA)"), std::string::npos) << fp.out;

    // shown again: the line is kept, the keyring not asked again
    const int reads = page.fx.secrets->calls(MemorySecretStore::Op::read);
    page.view->loadKey();
    EXPECT_EQ(page.view->keyLine(), line);
    EXPECT_EQ(page.fx.secrets->calls(MemorySecretStore::Op::read), reads);
  }
  setComputerNameSource({});
}

TEST(SettingsKey, AKeyThatCannotBeLoadedIsNotAvailableAndNothingIsWritten) {
  const QString service = QString::fromLatin1(kDeviceKeyService);
  const QString account = QString::fromLatin1(kSoftwareKeyAccount);
  struct Case {
    const char* name;
    std::optional<SecretStore::Failure> failure;
  };
  const Case cases[] = {
      {"damaged item", std::nullopt},
      {"no Secret Service", SecretStore::Failure::noBackend},
      {"locked keyring", SecretStore::Failure::accessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settingstest::Page page;
    if (c.failure) {
      for (auto op : {MemorySecretStore::Op::read, MemorySecretStore::Op::write, MemorySecretStore::Op::remove})
        page.fx.secrets->failOn(op, *c.failure);
    } else {
      page.fx.secrets->put(service, account, QByteArray("not a key"));
    }
    const int writes = page.fx.secrets->calls(MemorySecretStore::Op::write);
    page.view->loadKey();
    EXPECT_EQ(page.view->keyLine(), QString());
    EXPECT_EQ(page.view->keyCode(), QString());
    EXPECT_FALSE(page.view->keyIsHardware());
    EXPECT_EQ(page.fx.secrets->calls(MemorySecretStore::Op::write), writes);
    if (!c.failure) {
      EXPECT_EQ(page.fx.secrets->item(service, account), QByteArray("not a key"));
    }
  }
}


TEST(SettingsKey, OverARealKeyringTheSameLineEachTimeAndNoneWithoutABus) {
  // two pages one after the other in a private session: the key made by the first is the
  // second's too
  const vltest::RunResult r = vltest::runInPrivateSession({VL_SETTINGS_KEY_PROBE, "--session"});
  ASSERT_EQ(r.status, 0) << r.err;
  const QList<QByteArray> lines = QByteArray::fromStdString(r.out).split('\n');
  ASSERT_EQ(lines.size(), 3) << r.out;
  EXPECT_TRUE(lines[0].startsWith("ecdsa-sha2-nistp256 ")) << r.out;
  EXPECT_EQ(lines[0], lines[1]);

  // no session bus at all: "Not available", no error
  const vltest::RunResult none =
      vltest::run({VL_SETTINGS_KEY_PROBE}, {}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "\n");
}
