// The vault key in the keyring, over the in-memory secret store.
#include <gtest/gtest.h>

#include <memory>

#include "store/DeviceKey.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"

using namespace vl::app;
using Op = MemorySecretStore::Op;
using Failure = SecretStore::Failure;

namespace {

const QString kService = QStringLiteral("velmora.vault");
const QString kAccount = QStringLiteral("psyca-ifk-x6");

class VaultKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { setSecretStore(store); }
  void TearDown() override { setSecretStore(nullptr); }

  // The keyring error that `load` fails with; fails the test when it does not.
  int32_t loadFailure() {
    try {
      VaultKey::load();
      ADD_FAILURE() << "the load did not fail";
    } catch (const DeviceKeyError& e) {
      EXPECT_EQ(e.kind(), DeviceKeyError::Kind::keychain);
      return e.status();
    }
    return 0;
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

}  // namespace

TEST_F(VaultKeyTest, TheFirstLoadMakesTheThisDeviceKeyOnceAndLaterLoadsFindIt) {
  const VaultKey::Loaded first = VaultKey::load();
  EXPECT_FALSE(first.synced);
  EXPECT_EQ(first.key.size(), 32);
  EXPECT_EQ(store->count(), 1);
  EXPECT_EQ(store->item(kService, kAccount), first.key);

  const VaultKey::Loaded again = VaultKey::load();
  EXPECT_FALSE(again.synced);
  EXPECT_EQ(again.key, first.key);
  EXPECT_EQ(store->calls(Op::write), 1);

  // a key of its own on another computer: drawn at random, not built in
  auto other = std::make_shared<MemorySecretStore>();
  setSecretStore(other);
  EXPECT_NE(VaultKey::load().key, first.key);
}

TEST_F(VaultKeyTest, AnItemThatIsNot32BytesFailsTheLoadAndIsNeverReplaced) {
  for (int size : {0, 1, 16, 31, 33, 64}) {
    const QByteArray damaged(size, '\x5a');
    store->put(kService, kAccount, damaged);
    EXPECT_EQ(loadFailure(), keyringStatus::kDamaged) << size;
    EXPECT_EQ(store->item(kService, kAccount), damaged) << size;
  }
  EXPECT_EQ(store->calls(Op::write), 0);
  EXPECT_EQ(store->calls(Op::remove), 0);
}

TEST_F(VaultKeyTest, KeyringFailuresOtherThanNotFoundFailTheLoadAndMakeNoKey) {
  for (Failure f : {Failure::noBackend, Failure::accessDenied, Failure::dismissed, Failure::other}) {
    auto fresh = std::make_shared<MemorySecretStore>();
    setSecretStore(fresh);
    fresh->failOn(Op::read, f);
    EXPECT_EQ(loadFailure(), statusOf(f));
    EXPECT_EQ(fresh->calls(Op::write), 0);

    // "not found", then the add fails: its status, and nothing stored
    fresh->failOn(Op::read, std::nullopt);
    fresh->failOn(Op::write, f);
    EXPECT_EQ(loadFailure(), statusOf(f));
    EXPECT_EQ(fresh->count(), 0);
  }
}

TEST_F(VaultKeyTest, ALoadAheadIsTheNextLoadsAnswerOnceAndMakesTheKeyOnce) {
  VaultKey::loadAhead();
  VaultKey::loadAhead();  // one is pending: nothing more
  const VaultKey::Loaded first = VaultKey::load();
  EXPECT_EQ(first.key.size(), 32);
  EXPECT_EQ(store->item(kService, kAccount), first.key);
  EXPECT_EQ(store->calls(Op::read), 1);
  EXPECT_EQ(store->calls(Op::write), 1);

  // taken once: the next load asks the keyring again and finds the same key
  EXPECT_EQ(VaultKey::load().key, first.key);
  EXPECT_EQ(store->calls(Op::read), 2);
  EXPECT_EQ(store->calls(Op::write), 1);

  // a failure ahead is the next load's failure, and no key is made
  auto fresh = std::make_shared<MemorySecretStore>();
  setSecretStore(fresh);
  fresh->failOn(Op::read, Failure::accessDenied);
  VaultKey::loadAhead();
  EXPECT_EQ(loadFailure(), statusOf(Failure::accessDenied));
  EXPECT_EQ(fresh->calls(Op::read), 1);
  EXPECT_EQ(fresh->count(), 0);
}
