// The vault key's share through the sync folder, on one computer at a time: the sealed
// file's checks, a seal that leaves nothing behind, and the outcomes of opening on a second
// computer. Over the in-memory keyring, real folders and a real folder sync.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "VaultKeyTesting.h"
#include "process.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"
#include "store/VaultKeyShare.h"

using namespace vl::app;
using vltest::TestComputer;

namespace {

// A key of known bytes lets a test tell the shared key from one that a computer made for itself.
const QByteArray kFirstKey(32, '\x5a');
const QString kPass = QStringLiteral("correct horse battery");
const QString kWrong = QStringLiteral("that is not the passphrase");
// The two texts split the failures: this one for a file whose form or parameters are refused, the
// next for a well-formed file that the passphrase does not open.
const QString kDamagedText =
    QStringLiteral("The key in the sync folder is damaged. Put it there again from the other computer.");
const QString kWrongText = QStringLiteral("That passphrase does not open the key.");

QString service() { return QString::fromLatin1(VaultKey::kService); }
QString account() { return QString::fromLatin1(VaultKey::kAccount); }

QByteArray readAll(const QString& path) {
  // A file that cannot be opened reads as empty, so a comparison of two results does not tell a
  // missing file from an empty one.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under `folder`, byte for byte, in one blob.
QByteArray folderBytes(const QString& folder) {
  QByteArray all;
  // Hidden files and subfolders are included, so a key left in a temporary file or in a pushed
  // record would be found too.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) all += readAll(it.next());
  return all;
}

QStringList hiddenFiles(const QString& folder) {
  // Names starting with a dot are taken as leftovers of an unfinished write; the tests expect an
  // empty list.
  return QDir(folder).entryList(QStringList{QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

// Gives each test an empty in-memory keyring, installed as the secret store, and an empty sync
// folder. All computers in a test share whichever keyring is installed, so a change of computer
// means installing another keyring, or putting another key into it, before start().
class VaultKeyShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring = std::make_shared<MemorySecretStore>();
    setSecretStore(keyring);
    // Kept apart from sync so that a test can point the helpers at another folder, as the last
    // test does for each case.
    folder = sync.path();
  }
  void TearDown() override { setSecretStore(nullptr); }

  // A first computer that saved `names` into the folder under kFirstKey, and sealed it there.
  void firstComputerSaves(const QStringList& names) {
    // Must come before start(), so that the first computer finds this key instead of making one of
    // its own.
    keyring->put(service(), account(), kFirstKey);
    {
      // The inner scope ends the first computer before the keyring is swapped, so it cannot meet
      // the second one's keyring.
      TestComputer first(folder);
      first.start();
      for (const QString& n : names) first.saveHost(n);
    }
    // Planted directly rather than through seal(), which would use the costlier derivation that
    // the sealing test finds in its file.
    vltest::plantSealedKey(folder, kFirstKey, kPass);
    keyring = std::make_shared<MemorySecretStore>();  // the second computer's own keyring
    setSecretStore(keyring);
  }

  VaultKeyShare::OpenResult open(TestComputer& c, const QString& passphrase) {
    // Blocks until the share has answered, so the checks after it see the final state.
    return QCoro::waitFor(c.share().open(passphrase));
  }

  std::shared_ptr<MemorySecretStore> keyring;
  QTemporaryDir sync;
  QString folder;
};

}  // namespace

// Starts from one good file and changes a single thing per case, so a refusal can be pinned on
// that change. No computer is needed, since the sealing functions are called directly.
TEST_F(VaultKeyShareTest, TheSealedFileIsCheckedBeforeItsKeyIsTrusted) {
  const std::string good = VaultKeyShare::sealKey(kFirstKey, kPass.toUtf8(), vltest::kCheapScrypt);
  const Json base = parseJson(good);
  // Shows that the unchanged file opens; otherwise the refusals below would prove nothing.
  EXPECT_EQ(VaultKeyShare::openKey(good, kPass.toUtf8()), kFirstKey);

  auto with = [&](const char* member, Json value) {
    // Works on a copy, so base stays good for the next case.
    Json j = base;
    j[member] = std::move(value);
    return writeJson(j);
  };
  auto without = [&](const char* member) {
    Json j = base;
    j.erase(member);
    return writeJson(j);
  };
  // Sixteen bytes is the right length for a salt, so this one gets past the form checks and fails
  // only when the key is opened.
  const std::string otherSalt = QByteArray(16, '\x01').toBase64().toStdString();
  struct Case {
    const char* what;
    std::string file;
    QString passphrase;
    QString text;
  };
  // The first 18 cases must be refused for their form, the last four only by the passphrase step.
  // The bounds on n are 2^15 to 2^18: 1 << 14 is 16384 and too low, 1 << 19 is 524288 and too
  // high, and 32769 is in range but no power of two. 1 << 16 is 65536 and allowed, so that file is
  // well formed and gives the wrong-passphrase text instead.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2), kPass, kDamagedText},
      {"not JSON", "vault key", kPass, kDamagedText},
      {"a list", "[1,2]", kPass, kDamagedText},
      {"salt not Base64", with("salt", "not*base64!"), kPass, kDamagedText},
      {"salt of 15 bytes", with("salt", QByteArray(15, 'x').toBase64().toStdString()), kPass, kDamagedText},
      {"nonce of 16 bytes", with("nonce", QByteArray(16, 'x').toBase64().toStdString()), kPass, kDamagedText},
      {"box cut short", with("box", QByteArray(47, 'x').toBase64().toStdString()), kPass, kDamagedText},
      {"no box", without("box"), kPass, kDamagedText},
      {"n as text", with("n", "32768"), kPass, kDamagedText},
      {"n below 2^15", with("n", 1 << 14), kPass, kDamagedText},
      {"n above 2^18", with("n", 1 << 19), kPass, kDamagedText},
      {"n not a power of two", with("n", (1 << 15) + 1), kPass, kDamagedText},
      {"n huge", with("n", uint64_t(1) << 62), kPass, kDamagedText},
      {"r 16", with("r", 16), kPass, kDamagedText},
      {"p 0", with("p", 0), kPass, kDamagedText},
      {"p 5", with("p", 5), kPass, kDamagedText},
      {"v 2", with("v", 2), kPass, kDamagedText},
      {"another kdf", with("kdf", "pbkdf2"), kPass, kDamagedText},
      // Parameters that are in bounds but not the sealed ones are in the associated data.
      {"n changed", with("n", 1 << 16), kPass, kWrongText},
      {"salt changed", with("salt", otherSalt), kPass, kWrongText},
      {"a wrong passphrase", good, kWrong, kWrongText},
      {"the passphrase trimmed", good, kPass.left(kPass.size() - 1), kWrongText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      VaultKeyShare::openKey(c.file, c.passphrase.toUtf8());
      // Reached only if openKey returned, so a file that opens fails the test instead of passing
      // unnoticed.
      ADD_FAILURE() << "opened";
    } catch (const SealedKeyError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }

  // A file of 10 MB is refused before it is read whole.
  {
    // The file is the good one followed by 10,485,760 spaces. JSON allows white space at the end,
    // so its size is the only reason to refuse it. The inner scope closes the file, and so flushes
    // it, before it is read.
    QFile big(QDir(folder).filePath(QString::fromLatin1(VaultKeyShare::kFileName)));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray::fromStdString(good));
    big.write(QByteArray(10 * 1024 * 1024, ' '));
  }
  try {
    VaultKeyShare::readSealedKey(folder, kPass.toUtf8());
    ADD_FAILURE() << "opened a file of 10 MB";
  } catch (const SealedKeyError& e) {
    EXPECT_EQ(e.text(), kDamagedText);
  }
}

// Seals through the share as a user would, then looks at the result from outside: the file's mode,
// the bytes in the whole folder, the members of the JSON, and the way back to the key.
TEST_F(VaultKeyShareTest, SealingWritesOnlyTheSealedKeyWithModeSixHundred) {
  // Spaces at both ends, an emoji and a combining mark: taken as typed.
  const QString typed = QStringLiteral(" k\u00e9y \U0001F511 cafe\u0301 stays ");
  TestComputer c(folder);
  c.start();
  c.saveHost(QStringLiteral("Alpha"));
  // The first start with an empty keyring has made a key by now; without an item this dereference
  // would be invalid.
  const QByteArray key = *keyring->item(service(), account());
  EXPECT_FALSE(c.share().sealedKeyPresent());

  EXPECT_EQ(QCoro::waitFor(c.share().seal(typed)), std::nullopt);
  EXPECT_TRUE(c.share().sealedKeyPresent());
  // The computer that holds the key is not offered its own key back.
  EXPECT_FALSE(c.share().offerOpen());

  const QString path = QDir(folder).filePath(QString::fromLatin1(VaultKeyShare::kFileName));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so 0600 means owner read
  // and write and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600);
  EXPECT_EQ(hiddenFiles(folder), QStringList());
  const QByteArray everything = folderBytes(folder);
  // The key is looked for both raw and as Base64, the form in which the file's other byte members
  // are written.
  EXPECT_FALSE(everything.contains(key));
  EXPECT_FALSE(everything.contains(key.toBase64()));

  const QByteArray file = readAll(path);
  const Json j = parseJson(file.toStdString());
  EXPECT_EQ(j.at("v"), 1);
  EXPECT_EQ(j.at("kdf"), "scrypt");
  // 131072 is 2^17, inside the range that opening accepts.
  EXPECT_EQ(j.at("n"), 131072);
  EXPECT_EQ(j.at("r"), 8);
  EXPECT_EQ(j.at("p"), 1);
  EXPECT_EQ(readBytes(j.at("salt"), "salt").size(), 16);
  EXPECT_EQ(readBytes(j.at("nonce"), "nonce").size(), 12);
  EXPECT_EQ(writeJson(j), file.toStdString());  // compact, members sorted

  // Reads the file back from disk with the text exactly as typed, which closes the circle to the
  // key in the keyring.
  EXPECT_EQ(VaultKeyShare::readSealedKey(folder, typed.toUtf8()), key);
  try {
    // Trimming takes off only the outer spaces, yet that is another passphrase. The kind must be
    // wrongPassphrase, since the file itself is whole.
    VaultKeyShare::readSealedKey(folder, typed.trimmed().toUtf8());
    ADD_FAILURE() << "a trimmed passphrase opened the key";
  } catch (const SealedKeyError& e) {
    EXPECT_EQ(e.kind(), SealedKeyError::Kind::wrongPassphrase);
  }
}

// Each case makes the seal fail at a different point, from the choice of folder to the reading of
// the key, and then looks for leftovers in both folders.
TEST_F(VaultKeyShareTest, ASealThatCannotBeWrittenLeavesNothingBehind) {
  QTemporaryDir other;
  const QString file = other.filePath(QStringLiteral("a-file"));
  vltest::writeFile(file.toStdString(), "x");
  struct Case {
    const char* what;
    QString folder;  // empty: none chosen
    // nullopt leaves the keyring working; failOn with nullopt also takes an earlier failure away.
    std::optional<SecretStore::Failure> keyring;
    QString textStart;
  };
  // Only the start of each text is compared, because what follows the colon is the reason for the
  // failure and may differ between systems.
  const Case cases[] = {
      {"no folder chosen", QString(), std::nullopt, QStringLiteral("Choose a sync folder in Settings to sync.")},
      {"a missing folder", other.filePath(QStringLiteral("gone")), std::nullopt,
       QStringLiteral("The sync folder %1 cannot be opened: ").arg(other.filePath(QStringLiteral("gone")))},
      {"a file in its place", file, std::nullopt, QStringLiteral("The sync folder %1 cannot be opened: ").arg(file)},
      // Read-only even for root.
      {"a read-only folder", QStringLiteral("/proc"), std::nullopt,
       QStringLiteral("A record cannot be written to the sync folder /proc: ")},
      {"the keyring locked", folder, SecretStore::Failure::accessDenied, QStringLiteral("Keyring error -25293.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestComputer computer(c.folder);
    computer.start();
    // Set only after start(), so the computer comes up with a working keyring and the seal alone
    // meets the failure.
    keyring->failOn(MemorySecretStore::Op::read, c.keyring);
    const std::optional<QString> error = QCoro::waitFor(computer.share().seal(kPass));
    // The keyring is shared by all the cases, so the failure must be lifted before the next
    // computer starts.
    keyring->failOn(MemorySecretStore::Op::read, std::nullopt);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(c.textStart)) << error->toStdString();
    EXPECT_FALSE(computer.share().sealedKeyPresent());
    EXPECT_EQ(hiddenFiles(folder), QStringList());
    EXPECT_EQ(hiddenFiles(other.path()), QStringList());
  }
}

// Two threads write the same file name with different keys. Either may come last, so the test asks
// only that the file left is one writer's whole work.
TEST_F(VaultKeyShareTest, TwoComputersSealingAtOnceLeaveOneWholeFile) {
  const QByteArray otherKey(32, '\x21');
  const QString otherPass = QStringLiteral("the other computer's words");
  auto sealThrice = [&](const QByteArray& key, const QString& pass) {
    // Three writes from each thread, six in all, give the two more chances to overlap.
    for (int i = 0; i < 3; ++i) vltest::plantSealedKey(folder, key, pass);
  };
  std::thread a(sealThrice, kFirstKey, kPass);
  std::thread b(sealThrice, otherKey, otherPass);
  a.join();
  b.join();
  EXPECT_EQ(hiddenFiles(folder), QStringList());
  QByteArray opened;
  // A whole file opens under one of the two passphrases, and the other attempt must fail as
  // wrongPassphrase. A file mixed from both writers would show up as another kind of error or as
  // no key at all.
  for (const QString& pass : {kPass, otherPass}) {
    try {
      opened = VaultKeyShare::readSealedKey(folder, pass.toUtf8());
    } catch (const SealedKeyError& e) {
      EXPECT_EQ(e.kind(), SealedKeyError::Kind::wrongPassphrase);
    }
  }
  // If neither passphrase opened the file, opened is still empty and equals neither key.
  EXPECT_TRUE(opened == kFirstKey || opened == otherKey);
}

// Follows a new computer from unreadable hosts, through a wrong and a right passphrase, to saving
// a host that a third computer can read.
TEST_F(VaultKeyShareTest, ANewComputerTakesTheKeyAndReadsTheHostsItPulled) {
  firstComputerSaves({QStringLiteral("Alpha"), QStringLiteral("Beta")});
  TestComputer second(folder);
  second.start();
  // Made by this computer during start(), because firstComputerSaves left it an empty keyring.
  const QByteArray ownKey = *keyring->item(service(), account());
  EXPECT_EQ(second.store().hosts().size(), 0);
  // Both records were pulled but are encrypted under the first computer's key, so they are counted
  // here and missing from hosts().
  EXPECT_EQ(second.store().problemText(), QStringLiteral("2 saved host(s) could not be decrypted on this device."));
  EXPECT_TRUE(second.share().sealedKeyPresent());
  EXPECT_TRUE(second.share().offerOpen());

  // A wrong passphrase changes nothing, byte for byte, and leaves the offer for another try.
  const QByteArray vaultBefore = readAll(second.vaultFile());
  const VaultKeyShare::OpenResult wrong = open(second, kWrong);
  EXPECT_EQ(wrong.outcome, VaultKeyShare::Outcome::wrongPassphrase);
  EXPECT_EQ(wrong.text, kWrongText);
  EXPECT_EQ(keyring->item(service(), account()), ownKey);
  EXPECT_EQ(readAll(second.vaultFile()), vaultBefore);
  EXPECT_TRUE(second.share().offerOpen());

  const VaultKeyShare::OpenResult right = open(second, kPass);
  EXPECT_EQ(right.outcome, VaultKeyShare::Outcome::opened);
  EXPECT_EQ(keyring->item(service(), account()), kFirstKey);
  // The hosts appear without another sync being asked for: opening the key is enough to read the
  // records already pulled.
  EXPECT_EQ(vltest::hostNames(second.store()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
  EXPECT_EQ(second.store().problemText(), QString());
  EXPECT_FALSE(second.share().offerOpen());

  // What it saves from now on opens under the shared key.
  second.saveHost(QStringLiteral("Gamma"));
  // The third computer uses the same in-memory keyring, so this fixes the key it will start with.
  keyring->put(service(), account(), kFirstKey);
  TestComputer third(folder);
  third.start();
  // Alpha, Beta and Gamma. The third computer has only the shared key, so three names show that
  // Gamma was encrypted under it.
  EXPECT_EQ(vltest::hostNames(third.store()).size(), 3);
}

// Four ways in which the right passphrase still leaves the computer's key as it was. Each case
// checks the outcome and its text, then that neither the keyring item nor the vault file has
// changed.
TEST_F(VaultKeyShareTest, OpeningWithoutTakingTheKey) {
  enum class Setup { ownHosts, sameKey, keyringWriteFails, keyringLocked };
  struct Case {
    const char* what;
    Setup setup;
    VaultKeyShare::Outcome outcome;
    QString text;
  };
  const Case cases[] = {
      {"hosts of its own", Setup::ownHosts, VaultKeyShare::Outcome::keptOwn,
       QStringLiteral("This computer has saved hosts of its own, so it keeps its own key. Hosts saved with the other "
                      "key cannot be read here.")},
      {"the same key", Setup::sameKey, VaultKeyShare::Outcome::sameKey, QString()},
      {"the keyring refuses the write", Setup::keyringWriteFails, VaultKeyShare::Outcome::failed,
       QStringLiteral("Keyring error -25293.")},
      {"the keyring locked", Setup::keyringLocked, VaultKeyShare::Outcome::failed,
       QStringLiteral("Keyring error -25293.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir place;
    // A new folder for each case keeps an earlier case's records, such as Mine, out of the next
    // one.
    folder = place.path();
    firstComputerSaves({QStringLiteral("Alpha")});
    TestComputer second(folder);
    second.start();
    if (c.setup == Setup::ownHosts) {
      second.saveHost(QStringLiteral("Mine"));
      // A host of its own withdraws the offer. open() is still called below, without the offer,
      // and must give the same protection.
      EXPECT_FALSE(second.share().offerOpen());
    }
    // Put in after start(), so the outcome depends on the key the keyring holds when open() is
    // called, not on the one the computer started with.
    if (c.setup == Setup::sameKey) keyring->put(service(), account(), kFirstKey);
    // Taken after the line above, so in the same-key case the expected item is kFirstKey.
    const QByteArray keyBefore = *keyring->item(service(), account());
    const QByteArray vaultBefore = readAll(second.vaultFile());
    const int writesBefore = keyring->calls(MemorySecretStore::Op::write);
    if (c.setup == Setup::keyringWriteFails)
      keyring->failOn(MemorySecretStore::Op::write, SecretStore::Failure::accessDenied);
    // Here the current key cannot be read at all, while in the case above reading works and only
    // storing the new key fails.
    if (c.setup == Setup::keyringLocked) keyring->failOn(MemorySecretStore::Op::read, SecretStore::Failure::accessDenied);

    const VaultKeyShare::OpenResult r = open(second, kPass);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.text, c.text);
    // Both failures are lifted before the state is compared; for the cases that set none this
    // changes nothing.
    keyring->failOn(MemorySecretStore::Op::write, std::nullopt);
    keyring->failOn(MemorySecretStore::Op::read, std::nullopt);
    EXPECT_EQ(keyring->item(service(), account()), keyBefore);
    EXPECT_EQ(readAll(second.vaultFile()), vaultBefore);
    if (c.setup == Setup::keyringWriteFails) {
      // The keyring's state is unsure now: the vault closes with the error, no new key made.
      EXPECT_EQ(second.store().vault(), nullptr);
      EXPECT_EQ(second.store().problemText(), c.text);
      // The refused write counts as a call, so exactly one more means that nothing tried to write
      // a second time.
      EXPECT_EQ(keyring->calls(MemorySecretStore::Op::write), writesBefore + 1);
    }
    if (c.setup == Setup::ownHosts) {
      // Alpha was pulled too but stays unreadable under the kept key, so only the computer's own
      // host is listed.
      EXPECT_EQ(vltest::hostNames(second.store()), QStringList{QStringLiteral("Mine")});
    }
  }
}
