// The sealed record vault over real temporary folders, with a fixed key for the byte-level
// checks and python3-cryptography as an independent opener of its blobs.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LockHolder.h"
#include "as_user.h"
#include "process.h"
#include "store/Json.h"
#include "store/Vault.h"
#include "wait.h"

using namespace vl::app;

namespace {

// Fills the 32 bytes with first, first + 1 and so on up to first + 31, so fixedKey() runs from 0
// to 31 and fixedKey(100) is a different key. For 100 the last bytes pass 127 and the cast wraps
// them. The same argument gives the same key each time, which lets a second Vault open what the
// first one sealed.
QByteArray fixedKey(char first = 0) {
  QByteArray k(32, '\0');
  for (int i = 0; i < 32; ++i) k[i] = static_cast<char>(first + i);
  return k;
}

// The value type the tests seal. Vault's templates take it through toJson on the way in and
// fromJson on the way out.
struct Item {
  QString name;
  QString host;
  int64_t n = 0;

  // Compares all three fields, so one EXPECT_EQ on an Item, an optional or a vector of them checks
  // the whole value.
  bool operator==(const Item&) const = default;

  // The order written here does not reach the sealed text: writeJson sorts the keys, so the
  // plaintext has host, n, name.
  Json toJson() const { return Json{{"name", name.toStdString()}, {"host", host.toStdString()}, {"n", n}}; }
  static Item fromJson(const Json& v) {
    // A value of another shape, such as the "[1]" sealed under h6 further down, makes the read end
    // in DecodeError rather than SealError.
    const JsonFields f(v, "Item");
    return Item{f.text("name"), f.text("host"), f.integer("n")};
  }
};

const Item kProd{QStringLiteral("prod"), QStringLiteral("db-7.internal.example"), 7};

QString q(const std::string& s) { return QString::fromStdString(s); }

// The file as it is: its bytes and the inode that a save's rename would change.
struct Stamp {
  std::string bytes;
  // A rename puts a new inode under the name even when the bytes are the same, so a needless save
  // shows here.
  ino_t inode = 0;
  // Catches a rewrite in place, which would keep both the inode and, with equal content, the
  // bytes.
  int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};

// A missing file gives the default Stamp, so two stamps of a missing file are equal. A test that
// wants to prove "not written" has to take its first stamp while the file exists.
Stamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The cast comes before the multiplication so that it is done in 64 bits; 1700000000 seconds
  // become 1.7e18 nanoseconds, which still fits.
  return {vltest::readFile(path), st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// lstat does not follow links, so even a dangling symbolic link under the name counts as something
// being there.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A missing
// file gives -1, which equals no real mode.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The iterator promises no order, hence the sort. It does return names that begin with a dot, so a
// left-over .vl-*.tmp shows up in the comparisons.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The VaultFileError's errno that `f` throws; -1 when it throws nothing or something else.
int fileErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VaultFileError& e) {
    // This handler has to stand before the general one, because the first handler that matches is
    // taken.
    return e.code();
  } catch (const std::exception& e) {
    // A wrong exception fails the test here and then also returns -1, so a caller that only checks
    // for "not -1" still notices it.
    ADD_FAILURE() << "another error: " << e.what();
  }
  return -1;
}

std::vector<QString> idsOf(const std::vector<SealedRecord>& records) {
  std::vector<QString> out;
  for (const SealedRecord& r : records) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(StoreVault, AMissingFileOpensEmptyAndNothingIsWrittenUntilTheFirstChange) {
  vltest::TempDir tmp("vl-vault");
  const std::string folder = tmp.file("data/deeper/Velmora");
  const std::string file = folder + "/vault.json";

  // The opening makes the three missing folders but not the file.
  Vault vault = Vault::init(fixedKey(), q(folder));
  EXPECT_EQ(vault.url(), q(file));
  for (const char* made : {"data", "data/deeper", "data/deeper/Velmora"}) {
    EXPECT_EQ(modeOf(tmp.file(made)), 0700) << made;
  }
  EXPECT_TRUE(vault.changes().empty());
  EXPECT_EQ(vault.all<Item>(QStringLiteral("host")).values.size(), 0u);
  // Neither an unknown id nor an empty merge changes a record, so there is nothing to save and the
  // file must still be missing below.
  vault.remove(QStringLiteral("nobody"), 5);
  EXPECT_EQ(vault.merge({}), 0);
  EXPECT_FALSE(exists(file));

  vault.put(kProd, QStringLiteral("h1"), QStringLiteral("host"), 1700000000000.5);
  EXPECT_EQ(modeOf(file), 0600);
  // the temporary file is gone: it became the file
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"vault.json"});

  // A second Vault with the same key has only the file to go by, so this checks what was saved and
  // not what the first one holds in memory.
  Vault reopened = Vault::init(fixedKey(), q(folder));
  EXPECT_EQ(reopened.read<Item>(QStringLiteral("h1")), kProd);
  EXPECT_EQ(reopened.changes(), vault.changes());
}

TEST(StoreVault, TheFileListsIdsInByteOrderWithSortedKeysCompactly) {
  vltest::TempDir tmp("vl-vault");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // UTF-16 order would put the emoji (a surrogate pair) before U+FFFD; byte order after it
  const char* ids[] = {"\xF0\x9F\x98\x80", "b", "\xEF\xBF\xBD", "a", "\xC3\xA4", "B"};
  // Putting and then removing each id leaves a tombstone with an empty blob. Without random sealed
  // bytes the whole file can be compared with a fixed text.
  for (const char* id : ids) {
    vault.put(kProd, q(id), QStringLiteral("host"), 1);
    vault.remove(q(id), 1700000000000.5);
  }
  const std::string tomb = R"("deleted":true,"id":")";
  const std::string tail = R"(","kind":"host","modified":1700000000000.5})";
  std::string expected = "[";
  // By first byte the order is B (0x42), a (0x61), b (0x62), then 0xC3, 0xEF and 0xF0, so capitals
  // come before small letters and the longer UTF-8 forms last.
  for (const char* id : {"B", "a", "b", "\xC3\xA4", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}) {
    // Only the opening bracket is there before the first record, so a size above 1 means a comma
    // is due.
    if (expected.size() > 1) expected += ",";
    expected += R"({"blob":"",)" + tomb + id + tail;
  }
  expected += "]";
  EXPECT_EQ(vltest::readFile(tmp.file("vault.json")), expected);

  // a live record: padded Base64 first, then the plain fields
  vltest::TempDir other("vl-vault");
  Vault live = Vault::init(fixedKey(), q(other.path()));
  live.put(kProd, QStringLiteral("x"), QStringLiteral("host"), 1700000000000.0);
  const std::string text = vltest::readFile(other.file("vault.json"));
  const std::string blob = live.changes()[0].blob.toBase64().toStdString();
  // Padded Base64 comes in groups of four characters.
  EXPECT_EQ(blob.size() % 4, 0u);
  // A whole time is still written as a floating-point number, with its ".0".
  EXPECT_EQ(text, R"([{"blob":")" + blob + R"(","deleted":false,"id":"x","kind":"host","modified":1700000000000.0}])");
}

TEST(StoreVault, TimesKeepTheirFractionsThroughTheFile) {
  vltest::TempDir tmp("vl-vault");
  // Beside ordinary millisecond times the list holds values with no exact binary form (0.1), a
  // negative one, the smallest positive double (5e-324) and the largest finite one. Each has to be
  // written with enough digits to come back as the same double.
  const double times[] = {0.0, 0.1, -1.25, 1700000000000.0, 1700000000000.123, 1712345678901.9375,
                          1000000000000000.5, 8.64e15, 5e-324, 1.7976931348623157e308};
  {
    Vault vault = Vault::init(fixedKey(), q(tmp.path()));
    std::vector<SealedRecord> tombs;
    // merge takes the times just as they are given. The ids are all new to the empty vault, so
    // there is no stored time to lose against, not even for 0.0 and -1.25.
    for (size_t i = 0; i < std::size(times); ++i) tombs.push_back({QStringLiteral("t%1").arg(i), QStringLiteral("k"), times[i], true, {}});
    vault.merge(tombs);
  }
  Vault reopened = Vault::init(fixedKey(), q(tmp.path()));
  for (size_t i = 0; i < std::size(times); ++i) {
    // Without this flag a record missing from the file would pass unnoticed, since the comparison
    // inside the loop would not run.
    bool found = false;
    for (const SealedRecord& r : reopened.changes()) {
      if (r.id != QStringLiteral("t%1").arg(i)) continue;
      found = true;
      // Compares the bits and not the values, so a result that is off in the last digit fails, and
      // so would a zero with the other sign.
      EXPECT_EQ(std::memcmp(&r.modified, &times[i], sizeof(double)), 0) << times[i] << " read back as " << r.modified;
    }
    EXPECT_TRUE(found) << i;
  }
}

TEST(StoreVault, BlobsAreNonceCiphertextTagUnderKindAndId) {
  vltest::TempDir tmp("vl-vault");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  vault.put(kProd, QStringLiteral("h1"), QStringLiteral("host"), 10);
  const SealedRecord first = vault.changes()[0];
  const std::string plain = R"({"host":"db-7.internal.example","n":7,"name":"prod"})";
  EXPECT_EQ(vault.openPlaintext(first).toStdString(), plain);
  // The 28 extra bytes are the 12-byte nonce and the 16-byte tag; the ciphertext is as long as the
  // plaintext. Here 52 bytes of JSON make a blob of 80.
  EXPECT_EQ(first.blob.size(), static_cast<qsizetype>(plain.size()) + 28);

  // no plain field of the value reaches the file
  const std::string file = vltest::readFile(tmp.file("vault.json"));
  for (const char* secret : {"db-7.internal.example", "db-7", "prod"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }

  // The same value, id, kind and time again: put replaces the record even at an equal time and
  // seals it afresh.
  vault.put(kProd, QStringLiteral("h1"), QStringLiteral("host"), 10);
  const SealedRecord second = vault.changes()[0];
  // The first 12 bytes are the nonce. Two texts sealed with the same key and nonce would give away
  // their XOR, so each sealing needs a new one.
  EXPECT_NE(second.blob.left(12), first.blob.left(12));
  EXPECT_NE(second.blob, first.blob);
  EXPECT_EQ(vault.open<Item>(second), kProd);

  // The arguments are id and then kind, but the bytes are kind, a colon, id. Changing this form
  // would leave the records already sealed unable to open.
  EXPECT_EQ(Vault::associatedData(QStringLiteral("h1"), QStringLiteral("host")), QByteArray("host:h1"));
  // The text is encoded as UTF-8, so U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(Vault::associatedData(QStringLiteral("\u00e9"), QStringLiteral("k")), QByteArray("k:\xC3\xA9"));
}

TEST(StoreVault, AnIndependentImplementationOpensTheBlobOnlyUnderItsKindAndId) {
  // Importing the module is the cheapest way to learn whether the package is there; without it the
  // test is skipped, not failed.
  if (vltest::run({"python3", "-c", "import cryptography.hazmat.primitives.ciphers.aead"}).status != 0) {
    GTEST_SKIP() << "python3-cryptography is not installed (scripts/setup adds it)";
  }
  vltest::TempDir tmp("vl-vault");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // Quotes, letters outside ASCII and a negative number make the escaping and the encoding part of
  // what the other implementation has to agree on.
  const Item unicode{QStringLiteral("caf\u00e9 \"quoted\""), QStringLiteral("h\u00f6st/1"), -3};
  vault.put(unicode, QStringLiteral("7D1E"), QStringLiteral("host"), 1);
  const QByteArray blob = vault.changes()[0].blob;

  struct Case {
    const char* aad;
    bool opens;
  };
  // Only the exact kind, colon and id may open the blob. The others change the kind, change one
  // character of the id, swap the two parts and leave out the colon.
  const Case cases[] = {{"host:7D1E", true}, {"snippet:7D1E", false}, {"host:7D1F", false}, {"7D1E:host", false}, {"host7D1E", false}};
  std::string input;
  for (const Case& c : cases) {
    // One line per case: key, blob and associated data in Base64, which contains no spaces, so the
    // script can split the line at them.
    input += fixedKey().toBase64().toStdString() + " " + blob.toBase64().toStdString() + " " +
             QByteArray(c.aad).toBase64().toStdString() + "\n";
  }
  // ChaCha20Poly1305 of this package expects the tag at the end of the ciphertext, so everything
  // after the 12 nonce bytes goes in as one piece. It answers one line per input line, in the same
  // order.
  const char* script =
      "import sys, base64\n"
      "from cryptography.exceptions import InvalidTag\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "for line in sys.stdin:\n"
      "    key, blob, aad = (base64.b64decode(x) for x in line.split())\n"
      "    try:\n"
      "        print('ok', base64.b64encode(ChaCha20Poly1305(key).decrypt(blob[:12], blob[12:], aad)).decode())\n"
      "    except InvalidTag:\n"
      "        print('fail')\n";
  const vltest::RunResult r = vltest::run({"python3", "-c", script}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  const std::string sorted = QByteArray::fromStdString(writeJson(unicode.toJson())).toBase64().toStdString();
  // Pins the exact sealed bytes, so the check does not rest on writeJson alone. The UTF-8 bytes
  // stand in ordinary literals between the raw ones, because a raw literal would keep \xC3 as four
  // characters.
  EXPECT_EQ(sorted, QByteArray(R"({"host":"h)" "\xC3\xB6" R"(st/1","n":-3,"name":"caf)" "\xC3\xA9" R"( \"quoted\""})").toBase64().toStdString());
  for (const Case& c : cases) {
    std::string line;
    // Stops at a missing answer; going on would compare the remaining cases with empty lines.
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    EXPECT_EQ(line, c.opens ? "ok " + sorted : "fail") << c.aad;
  }
}

TEST(StoreVault, RecordsThatDoNotOpenAreCountedAndStayAsTheyAre) {
  vltest::TempDir tmp("vl-vault");
  vltest::TempDir elsewhere("vl-vault");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // Another key in another folder: its records are well formed, but the first vault cannot open
  // them.
  Vault foreign = Vault::init(fixedKey(100), q(elsewhere.path()));
  vault.put(kProd, QStringLiteral("h1"), QStringLiteral("host"), 1);
  // Properly sealed, so it opens, but the JSON inside is not an Item. This is the one host failure
  // that comes from decoding and not from the seal.
  vault.putPlaintext("[1]", QStringLiteral("h6"), QStringLiteral("host"), 1);
  foreign.put(kProd, QStringLiteral("h5"), QStringLiteral("host"), 1);
  // Records come in id order, so the first is h1 and not h6.
  const QByteArray good = vault.changes()[0].blob;
  QByteArray flipped = good;
  // Changes one bit in the last byte, which belongs to the tag.
  flipped[flipped.size() - 1] = static_cast<char>(flipped[flipped.size() - 1] ^ 1);
  // Time 2 is newer than the 1 that h1 was put with, which matters for the last merge of this
  // test.
  const auto rec = [](const char* id, const char* kind, const QByteArray& blob) {
    return SealedRecord{QString::fromUtf8(id), QString::fromUtf8(kind), 2, false, blob};
  };
  std::vector<SealedRecord> incoming = {
      rec("h2", "host", good),                   // copied to another id
      rec("h3", "host", good.left(27)),          // too short
      rec("h4", "host", good.left(28)),          // just long enough, no such seal
      rec("h7", "host", flipped),                // damaged tag
      rec("h8", "host", QByteArray()),           // a live record without a blob
      foreign.changes()[0],                      // sealed under another key
      rec("h9", "snippet", good),                // another id and kind
      {QStringLiteral("t1"), QStringLiteral("host"), 2, true, {}},
  };
  // merge decides by id and time and does not try to open anything. All eight ids are new here, so
  // all eight are taken, the unreadable ones too.
  EXPECT_EQ(vault.merge(incoming), static_cast<int>(incoming.size()));

  const VaultListing<Item> hosts = vault.all<Item>(QStringLiteral("host"));
  EXPECT_EQ(hosts.values, std::vector<Item>{kProd});
  EXPECT_EQ(hosts.failures, 7);  // h2 h3 h4 h5 h6 h7 h8; the tombstone is not counted
  const VaultListing<Item> snippets = vault.all<Item>(QStringLiteral("snippet"));
  EXPECT_TRUE(snippets.values.empty());
  EXPECT_EQ(snippets.failures, 1);

  for (const char* id : {"h2", "h3", "h4", "h5", "h7", "h8", "h9"}) {
    EXPECT_THROW(vault.read<Item>(q(id)), SealError) << id;
  }
  // The seal is fine here, so the error has to name the content instead.
  EXPECT_THROW(vault.read<Item>(QStringLiteral("h6")), DecodeError);
  // A deleted record and an unknown id look the same to read: no value and no error.
  EXPECT_EQ(vault.read<Item>(QStringLiteral("t1")), std::nullopt);
  EXPECT_EQ(vault.read<Item>(QStringLiteral("none")), std::nullopt);
  // t1 sorts last, so back() is the tombstone. Unlike read, open has no "nothing there" answer and
  // throws.
  EXPECT_THROW(vault.open<Item>(vault.changes().back()), SealError);  // the tombstone

  // they stay, unchanged, and keep syncing
  Vault reopened = Vault::init(fixedKey(), q(tmp.path()));
  // A record this key cannot open may be readable on another device, so saving must not drop it or
  // change a byte of it.
  const std::vector<SealedRecord> kept = reopened.changes();
  for (const SealedRecord& r : incoming) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), r), kept.end()) << r.id.toStdString();
  }

  // the same id under another kind does not open either
  EXPECT_EQ(vault.merge({rec("h1", "snippet", good)}), 1);
  // The incoming h1 with time 2 replaced the one with time 1, so the snippets that fail are now h9
  // and h1. The blob of h1 is the good one, but it was sealed under "host:h1". With it the last
  // host that opened is gone.
  EXPECT_EQ(vault.all<Item>(QStringLiteral("snippet")).failures, 2);
  EXPECT_TRUE(vault.all<Item>(QStringLiteral("host")).values.empty());
}

TEST(StoreVault, MergeRemoveAndPutFollowTheTimes) {
  vltest::TempDir tmp("vl-vault");
  vltest::TempDir second("vl-vault");
  const std::string file = tmp.file("vault.json");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  Vault device2 = Vault::init(fixedKey(), q(second.path()));
  const Item other{QStringLiteral("other"), QStringLiteral("10.0.0.2"), 2};
  vault.put(kProd, QStringLiteral("a"), QStringLiteral("host"), 100);
  vault.put(kProd, QStringLiteral("b"), QStringLiteral("host"), 200);
  device2.put(other, QStringLiteral("a"), QStringLiteral("host"), 300);
  // Sealed by another Vault with the same key and for the same id and kind, so the first vault can
  // open it once it is merged.
  const SealedRecord a300 = device2.changes()[0];
  const SealedRecord a100 = vault.changes()[0];

  // equal or older: kept, nothing written
  Stamp before = stampOf(file);
  // The record for a ties with the stored 100 and loses, although it is a tombstone; the one for b
  // has 150 against the stored 200.
  EXPECT_EQ(vault.merge({{QStringLiteral("a"), QStringLiteral("host"), 100, true, {}},
                         {QStringLiteral("b"), QStringLiteral("host"), 150, false, a300.blob}}),
            0);
  EXPECT_EQ(stampOf(file), before);
  EXPECT_EQ(vault.changes()[0], a100);

  // a newer tombstone replaces the live record; an older live one does not bring it back
  EXPECT_EQ(vault.merge({{QStringLiteral("a"), QStringLiteral("host"), 150, true, {}}}), 1);
  EXPECT_EQ(vault.read<Item>(QStringLiteral("a")), std::nullopt);
  EXPECT_EQ(vault.all<Item>(QStringLiteral("host")).values, std::vector<Item>{kProd});
  // The tombstone's time is 150, so a live record from 120 loses to it. That is why tombstones are
  // kept: without one, the old record would look new and come back.
  EXPECT_EQ(vault.merge({{QStringLiteral("a"), QStringLiteral("host"), 120, false, a100.blob}}), 0);
  // a newer live record does, exactly as it came
  EXPECT_EQ(vault.merge({a300}), 1);
  EXPECT_EQ(vault.read<Item>(QStringLiteral("a")), other);
  // The blob is stored as received and not sealed again, so both devices hold the same bytes.
  EXPECT_EQ(vault.changes()[0], a300);
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes(), vault.changes());

  // the same id twice in one list: each is weighed against what is stored by then
  EXPECT_EQ(vault.merge({{QStringLiteral("c"), QStringLiteral("host"), 5, true, {}},
                         {QStringLiteral("c"), QStringLiteral("host"), 6, true, {}},
                         {QStringLiteral("c"), QStringLiteral("host"), 4, true, {}}}),
            2);

  // changes: strictly after the time, tombstones included
  EXPECT_EQ(idsOf(vault.changes(200)), std::vector<QString>{QStringLiteral("a")});
  EXPECT_EQ(idsOf(vault.changes(199.5)), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(idsOf(vault.changes(5)), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_EQ(vault.changes(300).size(), 0u);
  EXPECT_EQ(vault.changes().size(), 3u);

  // remove: an unknown id writes nothing; a tombstone can be removed again, only its time moves
  before = stampOf(file);
  vault.remove(QStringLiteral("unknown"), 999);
  EXPECT_EQ(stampOf(file), before);
  vault.remove(QStringLiteral("b"), 400);
  vault.remove(QStringLiteral("b"), 500);
  // The second removal moved the time from 400 to 500, and the tombstone kept its kind.
  EXPECT_EQ(vault.changes(450), (std::vector<SealedRecord>{{QStringLiteral("b"), QStringLiteral("host"), 500, true, {}}}));

  // put over another kind replaces the record, and the kind changes
  vault.put(other, QStringLiteral("a"), QStringLiteral("snippet"), 600);
  // The record a is a snippet now, and b and c are tombstones of kind host, which count neither as
  // values nor as failures.
  EXPECT_EQ(vault.all<Item>(QStringLiteral("host")).values.size(), 0u);
  EXPECT_EQ(vault.all<Item>(QStringLiteral("host")).failures, 0);
  EXPECT_EQ(vault.all<Item>(QStringLiteral("snippet")).values, std::vector<Item>{other});
  // and put brings a tombstone back to life
  vault.put(kProd, QStringLiteral("b"), QStringLiteral("host"), 700);
  EXPECT_EQ(vault.read<Item>(QStringLiteral("b")), kProd);
}

TEST(StoreVault, AFileThatIsNotAListOfCompleteRecordsIsCorruptAndStaysAsItIs) {
  const std::string blob = R"("blob":"AAAA")";
  const std::string rest = R"("deleted":false,"id":"x","kind":"host","modified":1)";
  // One complete record, so that in the cases built from it only the text around it is wrong.
  const std::string full = "{" + blob + "," + rest + "}";
  // The cases run from text that is no list, through broken or trailing text around a good record,
  // to records with a key missing, of the wrong type or out of range: 1e999 is more than a double
  // can hold. One bad element is enough to refuse the whole file.
  const std::string cases[] = {
      "",
      "   ",
      "{}",
      "null",
      "[1]",
      "[null]",
      "[" + full + ",[]]",
      "[" + full,
      "[" + full + "]x",
      "[" + full + "][]",
      R"([{"deleted":false,"id":"x","kind":"host","modified":1}])",
      R"([{"blob":"","id":"x","kind":"host","modified":1}])",
      R"([{"blob":"","deleted":false,"kind":"host","modified":1}])",
      R"([{"blob":"","deleted":false,"id":"x","modified":1}])",
      R"([{"blob":"","deleted":false,"id":"x","kind":"host"}])",
      R"([{"blob":null,"deleted":false,"id":"x","kind":"host","modified":1}])",
      R"([{"blob":"","deleted":false,"id":"x","kind":"host","modified":"1700000000000"}])",
      R"([{"blob":"","deleted":false,"id":"x","kind":"host","modified":1e999}])",
      R"([{"blob":"","deleted":"false","id":"x","kind":"host","modified":1}])",
      R"([{"blob":"","deleted":0,"id":"x","kind":"host","modified":1}])",
      R"([{"blob":"","deleted":false,"id":7,"kind":"host","modified":1}])",
      R"([{"blob":"QQ","deleted":false,"id":"x","kind":"host","modified":1}])",   // no padding
      R"([{"blob":"QQ==","deleted":false,"id":"x","kind":"host","modified":1}])" "\xff",
      "[{\"blob\":\"\",\"deleted\":false,\"id\":\"\xff\xfe\",\"kind\":\"host\",\"modified\":1}]",  // not UTF-8
      "[{\"blob\":\"\",\"deleted\":false,\"id\":\"\xc3\",\"kind\":\"host\",\"modified\":1}]",
      std::string(100, '[') + std::string(100, ']'),
  };
  vltest::TempDir tmp("vl-vault");
  const std::string file = tmp.file("vault.json");
  for (const std::string& text : cases) {
    // The mode 0640 differs from the 0600 of a saved file, so a rewrite would also show in the
    // mode.
    vltest::writeFile(file, text, 0640);
    const Stamp before = stampOf(file);
    try {
      Vault::init(fixedKey(), q(tmp.path()));
      // Reached only when init returned instead of throwing.
      ADD_FAILURE() << "opened: " << text;
    } catch (const VaultError& e) {
      EXPECT_EQ(e.kind(), VaultError::Kind::corrupt);
      EXPECT_EQ(e.description(), QStringLiteral("Stored data could not be read. It may have been changed outside the app."));
      EXPECT_STREQ(e.what(), "Stored data could not be read. It may have been changed outside the app.");
    }
    EXPECT_EQ(stampOf(file), before) << text;
    EXPECT_EQ(modeOf(file), 0640) << text;
  }
}

TEST(StoreVault, DuplicateIdsAndUnknownKeysInTheFile) {
  vltest::TempDir tmp("vl-vault");
  vltest::writeFile(tmp.file("vault.json"),
                    R"([{"blob":"","deleted":true,"id":"x","kind":"host","modified":1,"extra":[1,{"a":2}]},)"
                    R"({"blob":"","deleted":true,"id":"y","kind":"host","modified":3},)"
                    R"({"blob":"AAAA","deleted":false,"id":"x","kind":"snippet","modified":2}])");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // Of the two records with id x the one with time 2 is kept, with its own kind and blob. The key
  // "extra" is passed over. AAAA is Base64 for three zero bytes.
  EXPECT_EQ(vault.changes(), (std::vector<SealedRecord>{{QStringLiteral("x"), QStringLiteral("snippet"), 2, false, QByteArray(3, '\0')},
                                                         {QStringLiteral("y"), QStringLiteral("host"), 3, true, {}}}));
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes().size(), 2u);
}

TEST(StoreVault, AFileThatIsThereButCannotBeReadFailsTheOpening) {
  vltest::TempDir tmp("vl-vault");
  const std::string file = tmp.file("vault.json");

  // a folder in its place
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  // Something inside the folder lets the test see that the failed opening removed nothing.
  vltest::writeFile(file + "/inside", "keep");
  EXPECT_EQ(fileErrorOf([&] { Vault::init(fixedKey(), q(tmp.path())); }), EISDIR);
  EXPECT_EQ(vltest::readFile(file + "/inside"), "keep");
  std::filesystem::remove_all(file);

  // no permission to read: only a user other than root is refused
  vltest::writeFile(file, "[]", 0000);
  // Root reads the file whatever its mode, so the refusal can only be checked as another user.
  if (::geteuid() != 0) {
    EXPECT_EQ(fileErrorOf([&] { Vault::init(fixedKey(), q(tmp.path())); }), EACCES);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(vltest::readFile(file), "[]");
    EXPECT_EQ(modeOf(file), 0600);
  }

  // the folder cannot be made: a file where it or a parent should be
  vltest::writeFile(tmp.file("plain"), "x");
  for (const char* folder : {"plain", "plain/sub"}) {
    // For "plain" mkdir alone would report EEXIST, but the caller gets ENOTDIR in both cases.
    EXPECT_EQ(fileErrorOf([&] { Vault::init(fixedKey(), q(tmp.file(folder))); }), ENOTDIR) << folder;
  }
  EXPECT_EQ(vltest::readFile(tmp.file("plain")), "x");
}

TEST(StoreVaultAsTestUser, AnUnreadableFileFailsTheOpening) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  // Runs the test above again as a user who is refused, for when the tests run as root. The name
  // is a plain string, so renaming that test needs a change here too.
  const vltest::AsUserResult r = vltest::rerunAsUser("vltest1", "StoreVault.AFileThatIsThereButCannotBeReadFailsTheOpening");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(StoreVault, AFailedSaveKeepsTheChangeForTheNextGoodSave) {
  vltest::TempDir tmp("vl-vault");
  const std::string file = tmp.file("vault.json");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // This save has to succeed first: the file must exist to be moved away, and a has to be stored
  // for the later removal.
  vault.put(kProd, QStringLiteral("a"), QStringLiteral("host"), 1);

  // a folder where the file goes makes every save fail
  std::filesystem::rename(file, tmp.file("moved"));
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  vltest::writeFile(file + "/inside", "keep");
  const Item second{QStringLiteral("second"), QStringLiteral("h2"), 2};
  // The record goes into memory before the write fails, so the exception means "not on disk" and
  // not "not taken".
  EXPECT_NE(fileErrorOf([&] { vault.put(second, QStringLiteral("b"), QStringLiteral("host"), 2); }), -1);
  EXPECT_TRUE(vault.unsaved());
  // Read from memory, as the file has no such record yet.
  EXPECT_EQ(vault.read<Item>(QStringLiteral("b")), second);
  // An empty merge still tries to save while something is unsaved, and so reports the failure
  // again.
  EXPECT_NE(fileErrorOf([&] { vault.merge({}); }), -1);
  // This change is kept as well: after the good save a is gone, as the read further down shows.
  EXPECT_NE(fileErrorOf([&] { vault.remove(QStringLiteral("a"), 3); }), -1);
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"moved", "vault.json"})) << "a temporary file stayed";

  // the next good save writes everything that waited
  std::filesystem::remove_all(file);
  // The 0 counts merged records, not writes. This call is the one that brings b and the removal of
  // a to disk.
  EXPECT_EQ(vault.merge({}), 0);
  EXPECT_FALSE(vault.unsaved());
  Vault reopened = Vault::init(fixedKey(), q(tmp.path()));
  EXPECT_EQ(reopened.changes(), vault.changes());
  EXPECT_EQ(reopened.read<Item>(QStringLiteral("b")), second);
  EXPECT_EQ(reopened.read<Item>(QStringLiteral("a")), std::nullopt);
  const Stamp saved = stampOf(file);
  // Nothing waits any more, so the same call now leaves the file untouched.
  EXPECT_EQ(vault.merge({}), 0);
  EXPECT_EQ(stampOf(file), saved);
}

TEST(StoreVault, AHundredMegabyteFileOpens) {
  vltest::TempDir tmp("vl-vault");
  const std::string file = tmp.file("vault.json");
  // The length is a multiple of four, so this is valid Base64 without padding and decodes to 75
  // million bytes. They carry no valid seal, so the record loads and then counts as a failure.
  const std::string blob(100 * 1000 * 1000, 'A');
  vltest::writeFile(file, R"([{"blob":")" + blob + R"(","deleted":false,"id":"big","kind":"host","modified":1}])");
  const Stamp before = stampOf(file);
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  const VaultListing<Item> hosts = vault.all<Item>(QStringLiteral("host"));
  EXPECT_TRUE(hosts.values.empty());
  EXPECT_EQ(hosts.failures, 1);
  EXPECT_EQ(stampOf(file), before);
}

TEST(StoreVault, KillingAWriterMidSaveLeavesTheOldOrTheNewFile) {
  vltest::TempDir tmp("vl-vault");
  const std::string folder = tmp.file("v");
  const std::string file = folder + "/vault.json";
  const std::string key = fixedKey().toHex().toStdString();
  // A fixed seed repeats the same goals in each run, though the exact moment of each kill still
  // varies.
  std::mt19937 rng(24);
  // How many records the file must hold at least in the next round.
  size_t seen = 0;
  for (int round = 0; round < 12; ++round) {
    struct stat st {};
    // In the first round there is no file yet, and the goal counts from zero.
    const off_t start = ::stat(file.c_str(), &st) == 0 ? st.st_size : 0;
    // each record adds about 2.7 kB; wait for one to three of them
    const off_t goal = start + 2700 * static_cast<off_t>(1 + rng() % 3);
    const pid_t pid = vltest::spawn({VL_VAULT_WRITER, folder, key}, tmp.file("writer.log"));
    ASSERT_GT(pid, 0);
    int ended = -1;
    // An ended writer also ends the wait, so a crash shows at once and not after the time limit.
    // The variable ended stays -1 as long as the writer was seen alive.
    const bool grew = vltest::waitUntil([&] {
      struct stat now {};
      if (!vltest::alive(pid, &ended)) return true;
      return ::stat(file.c_str(), &now) == 0 && now.st_size >= goal;
    });
    // Kills and reaps the writer only if it was still running. waitpid returns once it is gone, so
    // nothing writes while the file is looked at below.
    if (ended == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, -1) << "the writer ended by itself: " << vltest::readFile(tmp.file("writer.log"));
    ASSERT_TRUE(grew);

    Vault vault = Vault::init(fixedKey(), q(folder));
    const std::vector<SealedRecord> records = vault.changes();
    // Fewer records than before would mean that a kill had lost a finished save.
    ASSERT_GE(records.size(), seen) << "round " << round;
    for (size_t i = 0; i < records.size(); ++i) {
      // The six digits make byte order equal to number order, so record i must be number i. A gap
      // would mean a lost record in the middle.
      ASSERT_EQ(records[i].id, QString::asprintf("r%06zu", i)) << "round " << round;
      // Opening the blob and comparing n shows that the records are whole, not just that the ids
      // are listed.
      const Json value = parseJson(vault.openPlaintext(records[i]).toStdString());
      ASSERT_EQ(value.at("n").get<int64_t>(), static_cast<int64_t>(i));
    }
    // the next save takes away whatever the killed one left
    vault.put(Item{QString(), QString(), static_cast<int64_t>(records.size())},
              QString::asprintf("r%06zu", records.size()), QStringLiteral("item"), static_cast<VaultTime>(records.size()));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"vault.json"}) << "round " << round;
    // The 1 is the record this test has just put. It makes seen grow by at least one per round,
    // which is where the 12 after the loop comes from.
    seen = records.size() + 1;
  }
  EXPECT_GE(seen, 12u);
}

TEST(StoreVault, ASaveTakesAwayTheTemporariesOfKilledWritersAndLeavesALiveOnesAlone) {
  vltest::TempDir tmp("vl-vault");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  // Nobody holds a lock on this one, which is how a save tells it from the file of a writer that
  // still runs.
  vltest::writeFile(tmp.file(".vl-dead.tmp"), "a killed writer's half");
  vltest::writeFile(tmp.file(".vl-a11e.tmp"), "");
  locktest::LockHolder live(tmp.file(".vl-a11e.tmp"));
  // The lock has to be held before the save starts, or the file would count as left behind.
  ASSERT_TRUE(live.ready());
  vault.put(kProd, QStringLiteral("a"), QStringLiteral("host"), 1);
  // Only the unlocked file is gone. The save itself still succeeds next to the locked one.
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{".vl-a11e.tmp", "vault.json"}));
  // With the lock released the second file is left behind like the first, and the next put removes
  // it.
  live.end();
  vault.put(kProd, QStringLiteral("b"), QStringLiteral("host"), 2);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"vault.json"});
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes().size(), 2u);
}

TEST(StoreVault, TheOpeningTakesAwayTheTemporariesOfKilledWritersAndLeavesALiveOnesAlone) {
  vltest::TempDir tmp("vl-vault");
  // This Vault lives only for the one statement, so it is gone before the temporaries are placed.
  Vault::init(fixedKey(), q(tmp.path())).put(kProd, QStringLiteral("a"), QStringLiteral("host"), 1);
  vltest::writeFile(tmp.file(".vl-dead.tmp"), "a killed writer's half");
  vltest::writeFile(tmp.file(".vl-a11e.tmp"), "");
  locktest::LockHolder live(tmp.file(".vl-a11e.tmp"));
  ASSERT_TRUE(live.ready());
  // No put follows, so any tidying seen below was done by the opening alone.
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes().size(), 1u);
  EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{".vl-a11e.tmp", "vault.json"}));
  live.end();
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes().size(), 1u);
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"vault.json"});
}

// Puts from several threads at once: each returns only once the file on disk holds its
// record, and a write that fails fails every put it carried, their records kept for the
// next good write.
TEST(StoreVault, PutsFromSeveralCallersAtOnceAreEachOnDiskWhenTheyReturn) {
  vltest::TempDir tmp("vl-vault");
  const std::string file = tmp.file("vault.json");
  Vault vault = Vault::init(fixedKey(), q(tmp.path()));
  constexpr int kCallers = 8;
  constexpr int kEach = 40;
  // The threads only count, and the check comes after the join: an ASSERT inside a thread would
  // leave just its own function.
  std::atomic<int> notOnDisk{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        // Caller and counter together make 320 different ids, so no put replaces another and each
        // one can be looked up by itself.
        const QString id = QString::asprintf("c%d-%03d", t, k);
        vault.put(Item{id, QString(), k}, id, QStringLiteral("item"), k);
        // what is on disk now, read as a fresh start would read it
        if (!Vault::init(fixedKey(), q(tmp.path())).read<Item>(id)) ++notOnDisk;
      }
    });
  // Joining first means that the checks below see the vault with no writer at work.
  for (auto& c : callers) c.join();
  EXPECT_EQ(notOnDisk.load(), 0);
  EXPECT_FALSE(vault.unsaved());
  Vault reopened = Vault::init(fixedKey(), q(tmp.path()));
  EXPECT_EQ(reopened.changes(), vault.changes());
  EXPECT_EQ(reopened.all<Item>(QStringLiteral("item")).values.size(), static_cast<size_t>(kCallers * kEach));
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"vault.json"});

  // a folder where the file goes makes every write fail
  std::filesystem::rename(file, tmp.file("moved"));
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  std::atomic<int> refused{0};
  callers.clear();
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      const QString id = QString::asprintf("late%d", t);
      try {
        vault.put(Item{id, QString(), t}, id, QStringLiteral("item"), 1000 + t);
      } catch (const VaultFileError& e) {
        // Only the expected error number is counted. An exception of another type would leave the
        // thread and end the whole program.
        if (e.code() == EISDIR) ++refused;
      }
    });
  for (auto& c : callers) c.join();
  // Callers that share one write must each get its error; one that returned normally would believe
  // its record was on disk.
  EXPECT_EQ(refused.load(), kCallers);
  EXPECT_TRUE(vault.unsaved());
  std::filesystem::remove_all(file);
  EXPECT_EQ(vault.merge({}), 0);
  EXPECT_FALSE(vault.unsaved());
  // The 320 records from before and the 8 refused ones, which the empty merge has just written,
  // make 328.
  EXPECT_EQ(Vault::init(fixedKey(), q(tmp.path())).changes().size(), static_cast<size_t>(kCallers * kEach + kCallers));
}

// Writers of several callers killed at random moments, again and again: every put that had
// returned is in the file the next opening reads, and that opening leaves no temporary.
TEST(StoreVault, KillingWritersOfSeveralCallersLosesNoReturnedPutAndLeavesNoTemporary) {
  vltest::TempDir tmp("vl-vault");
  const std::string folder = tmp.file("v");
  const std::string log = tmp.file("writer.log");
  const std::string key = fixedKey().toHex().toStdString();
  std::mt19937 rng(113);
  // Counts over all rounds how many returned puts were checked, so that the test cannot pass
  // without having checked any.
  size_t returned = 0;
  for (int round = 0; round < 50; ++round) {
    // Starting without a log means that each line found later was written by this round's writer.
    std::remove(log.c_str());
    const pid_t pid = vltest::spawn({VL_VAULT_WRITER, folder, key, "4"}, log);
    ASSERT_GT(pid, 0);
    // Between 1 and 12 finished puts before the kill, so that it falls at different stages of the
    // work.
    const size_t goal = 1 + rng() % 12;
    int ended = -1;
    vltest::waitUntil([&] {
      if (!vltest::alive(pid, &ended)) return true;
      const std::string sofar = vltest::readFile(log);
      // Counts line ends, so a line still being written does not count as a returned put.
      return static_cast<size_t>(std::count(sofar.begin(), sofar.end(), '\n')) >= goal;
    });
    if (ended == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, -1) << "the writer ended by itself: " << vltest::readFile(log);
    // a temporary of a writer killed between naming it and putting it in place
    if (round % 5 == 0) vltest::writeFile(folder + "/.vl-" + std::to_string(round) + "ab.tmp", "half");

    Vault vault = Vault::init(fixedKey(), q(folder));
    // No put comes before this check, so the opening has to remove both the planted file and
    // whatever the killed writer left.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"vault.json"}) << "round " << round;
    // Looked up by id, because this test only asks about the numbers in the log. The file may hold
    // more: a put can reach the disk before the writer gets to log it.
    std::map<QString, SealedRecord> records;
    for (const SealedRecord& s : vault.changes()) records.emplace(s.id, s);
    std::istringstream lines(vltest::readFile(log));
    for (std::string line; std::getline(lines, line);) {
      // A log line is the bare number; the record's id is the same number with an r and six
      // digits, so 17 becomes r000017.
      const auto found = records.find(QString::asprintf("r%06lld", std::stoll(line)));
      ASSERT_NE(found, records.end()) << "round " << round << ": the returned put " << line << " is lost";
      EXPECT_EQ(parseJson(vault.openPlaintext(found->second).toStdString()).at("n").get<int64_t>(), std::stoll(line));
      ++returned;
    }
  }
  // Each of the 50 rounds waits for at least one logged put, which gives 50.
  EXPECT_GE(returned, 50u);
}
