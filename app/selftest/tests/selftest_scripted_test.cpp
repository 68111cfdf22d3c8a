// The self tests in process over scripted parts. The key test's signature check over a
// software key: good, changed and foreign signatures, and points and signatures that do
// not make OpenSSL objects. The cloud test over a scripted provider on
// a manual clock: where the record shows up at the first pull, the third or never, the
// lines stay the same and only the result changes; a pulled record that does not open and
// a sync folder gone before the pull end the test with their error. The vault test over a
// scripted keyring: a damaged vault key item and a refusing keyring end it with the
// keyring's error, before any check line, and the item stays as it was. Each road leaves
// no working folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "selftest/CloudTest.h"
#include "selftest/KeyTests.h"
#include "store/DeviceKey.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"
#include "store/Clock.h"
#include "store/SyncProvider.h"
#include "p256_signer.h"
#include "temp_dir.h"
#include "stdout_capture.h"

namespace {

using namespace vl::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ScriptedProvider : public SyncProvider {
 public:
  int showFrom = 1;          // the pushed records come with this pull and later ones; 0: never
  bool damage = false;       // the pushed records come back with a flipped blob bit
  bool gone = false;         // every pull finds the sync folder gone
  SealedRecord foreign;      // a record of someone else, in every pull
  std::vector<SealedRecord> pushed;
  int pulls = 0;
  QStringList commits;

  QCoro::Task<SyncPull> pull() override {
    ++pulls;
    if (gone) throw SyncError::unreachable(QStringLiteral("The sync folder is not there."));
    SyncPull p;
    p.records.push_back(foreign);
    if (showFrom > 0 && pulls >= showFrom)
      for (SealedRecord r : pushed) {
        if (damage) r.blob[r.blob.size() - 1] = char(r.blob.back() ^ 1);
        p.records.push_back(r);
      }
    p.changeToken = QString::number(pulls);
    co_return p;
  }
  QCoro::Task<void> push(std::vector<SealedRecord> records) override {
    pushed = std::move(records);
    co_return;
  }
  void commit(const QString& changeToken) override { commits << changeToken; }
};

using selftesttest::StdoutCapture;

struct CloudRun {
  std::optional<bool> result;
  std::exception_ptr error;
  int seconds = 0;
  std::string out;
  QStringList deleted;
  int forgotten = 0;
};

CloudRun runOver(ScriptedProvider& provider) {
  ManualClock clock;
  CloudRun run;
  SelfTest::CloudSide side;
  side.provider = &provider;
  side.deleteRecord = [&run](QString id) -> QCoro::Task<void> {
    run.deleted << id;
    co_return;
  };
  side.forgetToken = [&run] { ++run.forgotten; };
  {
    StdoutCapture capture;
    auto hold = [](QCoro::Task<bool> t, CloudRun* into) -> QCoro::Task<void> {
      try {
        into->result = co_await t;
      } catch (...) {
        into->error = std::current_exception();
      }
    };
    auto running = hold(SelfTest::cloudWith(side, clock), &run);
    for (; run.seconds < 30 && !run.result && !run.error; ++run.seconds) clock.advance(1s);
    EXPECT_EQ(clock.pendingWaits(), 0);
    run.out = capture.text();
  }
  return run;
}

// A run's own temporary folder, which must be empty again afterwards.
class CloudLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp_.path()));
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "a working folder was left";
    qputenv("TMPDIR", saved_);
  }
  vltest::TempDir tmp_{"vl-cloud-tmp"};
  QByteArray saved_;
};

TEST_F(CloudLoop, FoundEarlyLateOrNeverGivesTheSameLines) {
  struct Case {
    int showFrom;
    bool arrived;
    int pulls;
    int seconds;  // waits on the clock before the result
  };
  for (const Case& c : {Case{1, true, 1, 0}, Case{3, true, 3, 2}, Case{0, false, 10, 10}}) {
    SCOPED_TRACE(c.showFrom);
    ScriptedProvider provider;
    provider.showFrom = c.showFrom;
    provider.foreign = SealedRecord{QStringLiteral("host-1"), QStringLiteral("host"), 5, false, QByteArray(40, 'x')};
    const CloudRun run = runOver(provider);
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.result, c.arrived);
    EXPECT_EQ(run.out, std::string("pushed\npulled and decrypted: ") + (c.arrived ? "true" : "false") + "\n");
    EXPECT_EQ(provider.pulls, c.pulls);
    EXPECT_EQ(run.seconds, c.seconds);
    EXPECT_EQ(provider.commits.size(), c.pulls) << "each pull goes on from the last";
    ASSERT_EQ(provider.pushed.size(), 1u);
    const SealedRecord& pushed = provider.pushed.front();
    EXPECT_TRUE(pushed.id.startsWith(QLatin1String("selftest-"))) << pushed.id.toStdString();
    EXPECT_EQ(pushed.kind, QStringLiteral("selftest"));
    EXPECT_EQ(run.deleted, QStringList{pushed.id});
    EXPECT_EQ(run.forgotten, 2) << "before the pulls and after";
  }
}

TEST_F(CloudLoop, ARecordThatDoesNotOpenOrAGoneFolderEndsTheTestWithItsError) {
  for (const bool damage : {true, false}) {
    SCOPED_TRACE(damage ? "damaged record" : "folder gone");
    ScriptedProvider provider;
    provider.damage = damage;
    provider.gone = !damage;
    const CloudRun run = runOver(provider);
    ASSERT_TRUE(run.error);
    if (damage) {
      EXPECT_THROW(std::rethrow_exception(run.error), SealError);
    } else {
      EXPECT_THROW(std::rethrow_exception(run.error), SyncError);
    }
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.out, "pushed\n");
    EXPECT_EQ(provider.pulls, 1);
    EXPECT_TRUE(run.deleted.isEmpty()) << "a record already pushed stays";
    EXPECT_EQ(run.forgotten, 1);
  }
}

using VaultOverKeyring = CloudLoop;

TEST_F(VaultOverKeyring, AKeyringThatFailsEndsTheTestBeforeAnyCheckLine) {
  const QString service = QString::fromLatin1(VaultKey::kService);
  const QString account = QString::fromLatin1(VaultKey::kAccount);
  struct Case {
    const char* name;
    std::optional<QByteArray> item;
    std::optional<SecretStore::Failure> readFailure;
    int32_t status;
  };
  for (const Case& c : {Case{"item of 5 bytes", QByteArray(5, 'k'), std::nullopt, keyringStatus::kDamaged},
                        Case{"item of 33 bytes", QByteArray(33, 'k'), std::nullopt, keyringStatus::kDamaged},
                        Case{"keyring refuses", std::nullopt, SecretStore::Failure::accessDenied,
                             keyringStatus::kAccessDenied}}) {
    SCOPED_TRACE(c.name);
    auto keyring = std::make_shared<MemorySecretStore>();
    if (c.item) keyring->put(service, account, *c.item);
    if (c.readFailure) keyring->failOn(MemorySecretStore::Op::read, c.readFailure);
    setSecretStore(keyring);
    std::exception_ptr error;
    std::optional<bool> result;
    std::string out;
    {
      StdoutCapture capture;
      auto hold = [](QCoro::Task<bool> t, std::optional<bool>* r, std::exception_ptr* e) -> QCoro::Task<void> {
        try {
          *r = co_await t;
        } catch (...) {
          *e = std::current_exception();
        }
      };
      auto running = hold(SelfTest::vault({}), &result, &error);
      out = capture.text();
    }
    setSecretStore(nullptr);
    EXPECT_FALSE(result);
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const DeviceKeyError& e) {
      EXPECT_EQ(e.status(), c.status);
    } catch (...) {
      ADD_FAILURE() << "not the keyring's error";
    }
    EXPECT_EQ(out, "") << "no check line";
    EXPECT_EQ(keyring->item(service, account), c.item) << "the item stays as it was";
    EXPECT_EQ(keyring->calls(MemorySecretStore::Op::write), 0);
  }
}

TEST(KeyCheck, OnlyTheKeysOwnSignatureOverTheMessageVerifies) {
  const vltest::SoftP256 key, other;
  const QByteArray point = QByteArray::fromBase64(QByteArray::fromStdString(key.publicPointBase64()));
  const QByteArray message(SelfTest::kKeyTestMessage);
  auto sign = [&message](const vltest::SoftP256& k) {
    const std::vector<uint8_t> raw = k.sign(reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()));
    return QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
  };
  const QByteArray good = sign(key);
  ASSERT_EQ(good.size(), 64);
  QByteArray flipped = good;
  flipped[63] = char(flipped[63] ^ 1);
  EXPECT_TRUE(SelfTest::verifyP256(point, good, message));
  EXPECT_FALSE(SelfTest::verifyP256(point, good, QByteArray("velmorA")));
  EXPECT_FALSE(SelfTest::verifyP256(point, flipped, message));
  EXPECT_FALSE(SelfTest::verifyP256(point, sign(other), message));

  QByteArray offCurve(65, '\x01');
  offCurve[0] = '\x04';
  EXPECT_THROW(SelfTest::verifyP256(offCurve, good, message), KeyError);
  EXPECT_THROW(SelfTest::verifyP256(point.left(33), good, message), KeyError);
  EXPECT_THROW(SelfTest::verifyP256(point, good.left(63), message), KeyError);
}

}  // namespace
