// The owner check over real Linux-PAM, with pam_wrapper preloaded (CTest sets LD_PRELOAD)
// so that the services come from this test's own folder: pam_matrix with a password file
// of the test's own, the system's pam_deny for a refused account, and a module that blocks.
// A scripted prompt gives the right password, a wrong one, or cancels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <optional>

#include "as_user.h"
#include "bridge/CoreQueue.h"
#include "store/OwnerCheck.h"
#include "wait.h"

using namespace vl::app;

namespace {

const QString kMatrix = QStringLiteral("/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so");
const QString kDeny = QStringLiteral("/usr/lib/x86_64-linux-gnu/security/pam_deny.so");

// Opens a held prompt.
class Gate : public QObject {
  Q_OBJECT
 signals:
  void opened();
};

class ScriptedPrompt : public OwnerPrompt {
 public:
  enum class Mode { give, cancel, hold };
  Mode mode = Mode::give;
  QByteArray password;
  std::optional<QByteArray> heldAnswer;  // what a held prompt answers once the gate opens
  Gate gate;
  QStringList reasons;

  QCoro::Task<std::optional<QByteArray>> askPassword(QString reason) override {
    reasons << reason;
    if (mode == Mode::hold) {
      co_await qCoro(&gate, &Gate::opened);
      co_return heldAnswer;
    }
    if (mode == Mode::cancel) co_return std::nullopt;
    co_return password;
  }
};

QString currentUser() { return QString::fromLocal8Bit(getpwuid(getuid())->pw_name); }

void writeFile(const QString& path, const QString& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

// Runs the check to its end with the event loop turning.
std::optional<bool> run(OwnerCheck& check, const QString& reason = QStringLiteral("let laptop in")) {
  std::optional<bool> answer;
  auto task = [&]() -> QCoro::Task<void> { answer = co_await check.confirmOwner(reason); };
  auto t = task();
  vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return answer.has_value();
  });
  return answer;
}

// The service folder and the blocking module's FIFO, made once: pam_wrapper copies the
// folder at its first use in the process and reads no other afterwards.
struct PamFixture {
  QTemporaryDir tmp;
  QString services;
  QString fifo;

  PamFixture() {
    services = tmp.path() + QStringLiteral("/services");
    QDir().mkpath(services);
    const QString passdb = tmp.path() + QStringLiteral("/passdb");
    writeFile(passdb, currentUser() + QStringLiteral(":secret:velmora\n") + currentUser() +
                          QStringLiteral(":secret:velmora-no-account\n"));
    const QString matrix = kMatrix + QStringLiteral(" passdb=") + passdb;
    writeFile(services + QStringLiteral("/velmora"), QStringLiteral("auth required %1\naccount required %1\n").arg(matrix));
    writeFile(services + QStringLiteral("/velmora-no-account"),
              QStringLiteral("auth required %1\naccount required %2\n").arg(matrix, kDeny));
    // Outside the service folder: copying a FIFO would block.
    fifo = tmp.path() + QStringLiteral("/block");
    mkfifo(fifo.toLocal8Bit().constData(), 0600);
    writeFile(services + QStringLiteral("/velmora-block"),
              QStringLiteral("auth required %1 fifo=%2\naccount required %3\n").arg(QStringLiteral(VL_PAM_BLOCK), fifo, matrix));
    qputenv("PAM_WRAPPER_SERVICE_DIR", services.toLocal8Bit());
  }
};

class OwnerCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    static PamFixture made;  // for the whole process, see above
    ASSERT_TRUE(made.tmp.isValid());
    ASSERT_TRUE(QFileInfo::exists(made.fifo));
    fifo = made.fifo;
    QFile::remove(fifo + QStringLiteral(".entered"));
  }

  QString fifo;
};

TEST_F(OwnerCheckTest, TrueOnlyForTheRightPasswordAndAnAccountThatPasses) {
  struct Case {
    const char* name;
    QString service;  // empty: the app's own constant
    ScriptedPrompt::Mode mode;
    QByteArray password;
    bool answer;
    bool prompted;
  };
  const Case cases[] = {
      {"right password", QString(), ScriptedPrompt::Mode::give, "secret", true, true},
      {"wrong password", QString(), ScriptedPrompt::Mode::give, "secreT", false, true},
      {"empty password", QString(), ScriptedPrompt::Mode::give, "", false, true},
      {"cancelled prompt", QString(), ScriptedPrompt::Mode::cancel, {}, false, true},
      {"account refused", QStringLiteral("velmora-no-account"), ScriptedPrompt::Mode::give, "secret", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompt prompt;
    prompt.mode = c.mode;
    prompt.password = c.password;
    OwnerCheck check = c.service.isEmpty() ? OwnerCheck() : OwnerCheck(c.service);
    check.setPrompt(&prompt);
    EXPECT_EQ(run(check), c.answer);
    EXPECT_EQ(prompt.reasons, QStringList{QStringLiteral("let laptop in")});
  }
}

TEST_F(OwnerCheckTest, FalseWithoutAPromptOrAService) {
  OwnerCheck none;
  EXPECT_EQ(run(none), false) << "no prompt registered";

  ScriptedPrompt prompt;
  prompt.password = "secret";
  OwnerCheck missing(QStringLiteral("no-such-service"));
  missing.setPrompt(&prompt);
  EXPECT_EQ(run(missing), false);

  // The app's one check uses the same service constant.
  ownerCheck().setPrompt(&prompt);
  EXPECT_EQ(run(ownerCheck()), true);
  ownerCheck().setPrompt(nullptr);
  EXPECT_EQ(run(ownerCheck()), false);
}

TEST_F(OwnerCheckTest, CancellingWhileAModuleBlocksAnswersAtOnce) {
  ScriptedPrompt prompt;
  prompt.mode = ScriptedPrompt::Mode::hold;
  OwnerCheck check(QStringLiteral("velmora-block"));
  check.setPrompt(&prompt);

  std::optional<bool> answer;
  auto task = [&]() -> QCoro::Task<void> { answer = co_await check.confirmOwner(QStringLiteral("r")); };
  auto t = task();
  // The module is inside PAM and blocked while the prompt is up: the GUI thread is free.
  ASSERT_TRUE(vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return QFile::exists(fifo + QStringLiteral(".entered")) && !prompt.reasons.isEmpty();
  }));
  EXPECT_FALSE(answer);

  prompt.heldAnswer = std::nullopt;
  emit prompt.gate.opened();
  EXPECT_TRUE(vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return answer.has_value();
  }));
  EXPECT_EQ(answer, false);

  // Let the module go, so that its worker ends before the test does.
  const int fd = open(fifo.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  EXPECT_TRUE(coreQueue()->waitForDone(60000));
  QCoreApplication::processEvents();  // the dropped wait for PAM's verdict resumes and ends
}

TEST(OwnerCheckAsTestUser, ChecksTheCurrentUsersOwnPassword) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  const auto r = vltest::rerunAsUser("vltest1", "OwnerCheckTest.*");
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

#include "store_owner_check_test.moc"
