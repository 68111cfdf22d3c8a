// FolderSync on real folders: the record files, reading back what is in the folder, the
// change token, batches and failures, and the errors the pass turns into problem texts.
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LockHolder.h"
#include "TestSupport.h"
#include "as_user.h"
#include "store/FolderSync.h"
#include "store/VaultSync.h"

using vl::app::FolderSync;
using vl::app::SealedRecord;
using vl::app::SyncError;
using vl::app::SyncPull;

namespace {

constexpr const char* kContainer = "velmora-vault";

SealedRecord rec(const QString& id, double modified, bool deleted = false, const QString& kind = "host") {
  return SealedRecord{id, kind, modified, deleted, deleted ? QByteArray() : ("sealed:" + id.toUtf8())};
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

void writeRaw(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The names that appear in a folder (made, or renamed into it) while it is watched.
class NamesSeen {
 public:
  explicit NamesSeen(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.toLocal8Bit().constData(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~NamesSeen() { ::close(fd_); }
  QStringList take() {
    QStringList out;
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
        if (e->len > 0) out << QString::fromLocal8Bit(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

 private:
  int fd_;
};

class FolderSyncTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(syncFolder()));
    settings = makeSettings("a");
    settings->setValue(vl::app::kSyncFolderKey, syncFolder());
  }

  QString syncFolder() const { return tmp.filePath("shared"); }
  QString subfolder() const { return syncFolder() + "/" + kContainer; }
  QString fileOf(const QString& id) const { return subfolder() + "/" + QString::fromStdString(FolderSync::fileNameFor(id)); }

  std::unique_ptr<QSettings> makeSettings(const QString& name) {
    return std::make_unique<QSettings>(tmp.filePath(name + ".ini"), QSettings::IniFormat);
  }

  static std::vector<SealedRecord> pullAll(FolderSync& sync, bool commit = true) {
    auto out = bridgetest::run(sync.pull());
    EXPECT_FALSE(out.error) << out.errorText();
    if (!out.value) return {};
    if (commit) sync.commit(out.value->changeToken);
    return out.value->records;
  }

  static std::optional<SyncError> errorOf(std::exception_ptr e) {
    if (!e) return std::nullopt;
    try {
      std::rethrow_exception(e);
    } catch (const SyncError& s) {
      return s;
    } catch (...) {
      ADD_FAILURE() << "not a SyncError";
    }
    return std::nullopt;
  }

  QTemporaryDir tmp;
  std::unique_ptr<QSettings> settings;
};

TEST_F(FolderSyncTest, RecordsOfAnyIdRoundTripAsPrivateFilesInsideTheSubfolder) {
  const std::vector<SealedRecord> records = {
      rec("DA1C1DE8-4A1B-4C47-9C55-0E3A4F6B2D10", 1'700'000'000'000.25),
      rec("hidden-DA1C1DE8", 1'700'000'000'001, true),
      rec("/", 3),
      rec("..", 4),
      rec("../../outside", 5),
      rec(QString("a") + QChar(0) + "b", 6),
      rec(QString(10000, 'x'), 7),
      rec(QString(10000, 'x') + "y", 8),
      rec(QString::fromUtf8("req-\xc3\xbc\xe2\x82\xac"), 9, false, "access-request"),
      rec("Ab", 10),
      rec("aB", 11),  // names differ even where case does not count
  };
  FolderSync a(*settings, kContainer);
  auto pushed = bridgetest::run(a.push(records));
  ASSERT_FALSE(pushed.error) << pushed.errorText();

  EXPECT_EQ(modeOf(subfolder()), 0700u);
  EXPECT_EQ(QDir(syncFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{kContainer});
  const QStringList files = QDir(subfolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  QStringList lower;
  for (const QString& f : files) {
    EXPECT_EQ(modeOf(subfolder() + "/" + f), 0600u) << f.toStdString();
    EXPECT_LE(f.toUtf8().size(), 255) << f.toStdString();
    lower << f.toLower();
  }
  lower.removeDuplicates();
  EXPECT_EQ(lower.size(), static_cast<qsizetype>(records.size())) << files.join(' ').toStdString();

  // Another computer, with its own settings, reads them all back exactly.
  auto otherSettings = makeSettings("b");
  otherSettings->setValue(vl::app::kSyncFolderKey, syncFolder());
  FolderSync b(*otherSettings, kContainer);
  auto got = pullAll(b);
  auto byId = [](const SealedRecord& x, const SealedRecord& y) { return x.id < y.id; };
  auto want = records;
  std::sort(want.begin(), want.end(), byId);
  std::sort(got.begin(), got.end(), byId);
  EXPECT_EQ(got, want);

  // Writing again replaces, and a deleted file is gone for good.
  ASSERT_FALSE(bridgetest::run(a.push({rec("/", 30)})).error);
  ASSERT_FALSE(bridgetest::run(a.deleteRecord("..")).error);
  ASSERT_FALSE(bridgetest::run(a.deleteRecord("never-there")).error);
  got = pullAll(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], rec("/", 30));
  EXPECT_FALSE(QFile::exists(fileOf("..")));
}

TEST_F(FolderSyncTest, FilesAreReadByTheRulesAndOddOnesAreDropped) {
  FolderSync sync(*settings, kContainer);
  ASSERT_TRUE(pullAll(sync).empty());  // makes the subfolder

  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<SealedRecord> want;
  };
  const QByteArray blob = QByteArray("sealed").toBase64();
  const std::vector<Case> cases = {
      {"good", R"({"blob":")" + blob + R"(","deleted":0,"id":"good","kind":"host","modified":12.5,"type":"Sealed"})",
       SealedRecord{"good", "host", 12.5, false, "sealed"}},
      {"tombstone", R"({"blob":"","deleted":1,"id":"t","kind":"host","modified":1,"type":"Sealed"})",
       SealedRecord{"t", "host", 1, true, {}}},
      {"deleted-true", R"({"deleted":true,"id":"d1","kind":"k","modified":1,"type":"Sealed"})", SealedRecord{"d1", "k", 1, false, {}}},
      {"deleted-2", R"({"deleted":2,"id":"d2","kind":"k","modified":1,"type":"Sealed"})", SealedRecord{"d2", "k", 1, false, {}}},
      {"deleted-1.0", R"({"deleted":1.0,"id":"d3","kind":"k","modified":1,"type":"Sealed"})", SealedRecord{"d3", "k", 1, false, {}}},
      {"no-blob", R"({"id":"nb","kind":"k","modified":2,"type":"Sealed","extra":[1]})", SealedRecord{"nb", "k", 2, false, {}}},
      {"bad-blob", R"({"blob":"!!","id":"bb","kind":"k","modified":2,"type":"Sealed"})", SealedRecord{"bb", "k", 2, false, {}}},
      {"id-with-path", R"({"id":"../x/\u0000","kind":"k","modified":3,"type":"Sealed"})",
       SealedRecord{QString("../x/") + QChar(0), "k", 3, false, {}}},
      {"r-conflict (copy 2).json", R"({"id":"good","kind":"host","modified":99,"type":"Sealed"})",
       SealedRecord{"good", "host", 99, false, {}}},
      {"other-type", R"({"id":"o","kind":"k","modified":1,"type":"Sealed2"})", std::nullopt},
      {"no-type", R"({"id":"o","kind":"k","modified":1})", std::nullopt},
      {"kind-number", R"({"id":"o","kind":5,"modified":1,"type":"Sealed"})", std::nullopt},
      {"no-kind", R"({"id":"o","modified":1,"type":"Sealed"})", std::nullopt},
      {"modified-text", R"({"id":"o","kind":"k","modified":"1","type":"Sealed"})", std::nullopt},
      {"no-modified", R"({"id":"o","kind":"k","type":"Sealed"})", std::nullopt},
      {"id-number", R"({"id":7,"kind":"k","modified":1,"type":"Sealed"})", std::nullopt},
      {"half-written", R"({"blob":")" + blob + R"(","deleted":0,"id":"h","ki)", std::nullopt},
      {"not-utf8", "{\"id\":\"\xff\xfe\",\"kind\":\"k\",\"modified\":1,\"type\":\"Sealed\"}", std::nullopt},
      {"array", R"([{"id":"o","kind":"k","modified":1,"type":"Sealed"}])", std::nullopt},
      {"empty", "", std::nullopt},
      {"deep", QByteArray(100000, '['), std::nullopt},
      {".vl-leftover.tmp", R"({"id":"hidden","kind":"k","modified":1,"type":"Sealed"})", std::nullopt},
  };
  for (const Case& c : cases) writeRaw(subfolder() + "/" + c.name, c.bytes);
  // Things that are not plain files: never read, never a hang.
  ASSERT_TRUE(QDir().mkpath(subfolder() + "/a-folder"));
  writeRaw(tmp.filePath("outside.json"), R"({"id":"linked","kind":"k","modified":1,"type":"Sealed"})");
  ASSERT_EQ(::symlink(tmp.filePath("outside.json").toLocal8Bit().constData(), (subfolder() + "/link.json").toLocal8Bit().constData()), 0);
  ASSERT_EQ(::mkfifo((subfolder() + "/fifo").toLocal8Bit().constData(), 0600), 0);

  const auto got = pullAll(sync);
  std::vector<SealedRecord> want;
  for (const Case& c : cases)
    if (c.want) want.push_back(*c.want);
  auto byIdTime = [](const SealedRecord& x, const SealedRecord& y) {
    return x.id != y.id ? x.id < y.id : x.modified < y.modified;
  };
  auto sortedGot = got;
  std::sort(sortedGot.begin(), sortedGot.end(), byIdTime);
  std::sort(want.begin(), want.end(), byIdTime);
  EXPECT_EQ(sortedGot, want);
}

TEST_F(FolderSyncTest, TheTokenSkipsWhatWasReadAndAnyChangedEntryIsReadAgain) {
  FolderSync a(*settings, kContainer);
  ASSERT_FALSE(bridgetest::run(a.push({rec("one", 1), rec("two", 2), rec("three", 3)})).error);
  ASSERT_EQ(pullAll(a).size(), 3u);
  EXPECT_TRUE(pullAll(a).empty());

  // A sync tool brings a newer copy of "two" but keeps the sender's times; same size too.
  const QString two = fileOf("two");
  struct stat before {};
  ASSERT_EQ(::stat(two.toLocal8Bit().constData(), &before), 0);
  {
    auto otherSettings = makeSettings("other");
    otherSettings->setValue(vl::app::kSyncFolderKey, tmp.filePath("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("elsewhere")));
    FolderSync other(*otherSettings, kContainer);
    ASSERT_FALSE(bridgetest::run(other.push({rec("two", 9)})).error);
    const QString copy = tmp.filePath("elsewhere") + "/" + kContainer + "/" + QString::fromStdString(FolderSync::fileNameFor("two"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.toLocal8Bit().constData(), times, 0), 0);
    ASSERT_EQ(::rename(copy.toLocal8Bit().constData(), two.toLocal8Bit().constData()), 0);
  }
  // A pull that is not committed moves nothing: the same comes again.
  auto got = pullAll(a, /*commit=*/false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], rec("two", 9));
  got = pullAll(a);
  ASSERT_EQ(got.size(), 1u);

  // The token lives in the settings: a restart reads nothing again, a removed file is no fault.
  ASSERT_TRUE(QFile::remove(fileOf("one")));
  settings->sync();
  auto restarted = makeSettings("a");
  FolderSync again(*restarted, kContainer);
  EXPECT_TRUE(pullAll(again).empty());

  // A token that does not fit this folder reads the whole folder.
  for (const QString& bad : {QString("not json"), QString(R"({"version":1})"), QString()}) {
    restarted->setValue(vl::app::kChangeTokenKey, bad);
    EXPECT_EQ(pullAll(again, false).size(), 2u) << bad.toStdString();
  }
}

TEST_F(FolderSyncTest, ATokenFromAnotherFolderReadsEverythingEvenWhenTheFilesLookTheSame) {
  FolderSync a(*settings, kContainer);
  ASSERT_FALSE(bridgetest::run(a.push({rec("one", 1), rec("two", 2)})).error);
  // The second folder holds the very same files (hard links: same inode, size and times;
  // made before the pull, since a new link moves the change time).
  const QString second = tmp.filePath("second");
  ASSERT_TRUE(QDir().mkpath(second + "/" + kContainer));
  for (const QString& f : QDir(subfolder()).entryList(QDir::Files))
    ASSERT_EQ(::link((subfolder() + "/" + f).toLocal8Bit().constData(), (second + "/" + kContainer + "/" + f).toLocal8Bit().constData()), 0);
  ASSERT_EQ(pullAll(a).size(), 2u);
  settings->setValue(vl::app::kSyncFolderKey, second);
  EXPECT_EQ(pullAll(a).size(), 2u);
  EXPECT_TRUE(pullAll(a).empty());
}

TEST_F(FolderSyncTest, PushWritesInBatchesAndStopsAtTheFirstRecordThatFails) {
  FolderSync sync(*settings, kContainer);
  // An empty push touches nothing, not even the subfolder.
  ASSERT_FALSE(bridgetest::run(sync.push({})).error);
  EXPECT_FALSE(QFileInfo::exists(subfolder()));

  std::vector<SealedRecord> records;
  for (int i = 1; i <= 450; ++i) records.push_back(rec(QString("r%1").arg(i, 3, 10, QChar('0')), i));
  // Record 250, in the second batch, cannot be written: a folder holds its name.
  ASSERT_TRUE(QDir().mkpath(fileOf("r250")));
  auto pushed = bridgetest::run(sync.push(records));
  const auto err = errorOf(pushed.error);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), SyncError::Kind::failed);
  EXPECT_TRUE(err->description().contains(syncFolder())) << err->description().toStdString();

  for (int i = 1; i <= 450; ++i) {
    const QString id = QString("r%1").arg(i, 3, 10, QChar('0'));
    if (i == 250) continue;
    EXPECT_EQ(QFileInfo(fileOf(id)).isFile(), i < 250) << id.toStdString();
  }
  // No temporary file stays behind.
  EXPECT_TRUE(QDir(subfolder()).entryList({".vl-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(FolderSyncTest, AMissingOrGoneFolderIsNoConnectionAndNoFolderAsksForOne) {
  using Kind = SyncError::Kind;
  struct Case {
    const char* what;
    std::function<void(FolderSyncTest&)> arrange;
    Kind want;
  };
  const std::vector<Case> cases = {
      {"no setting", [](FolderSyncTest& t) { t.settings->remove(vl::app::kSyncFolderKey); }, Kind::notConfigured},
      {"empty setting", [](FolderSyncTest& t) { t.settings->setValue(vl::app::kSyncFolderKey, ""); }, Kind::notConfigured},
      {"relative path", [](FolderSyncTest& t) { t.settings->setValue(vl::app::kSyncFolderKey, "shared"); }, Kind::notConfigured},
      {"folder missing", [](FolderSyncTest& t) { ASSERT_TRUE(QDir(t.syncFolder()).removeRecursively()); }, Kind::unreachable},
      {"folder is a file",
       [](FolderSyncTest& t) {
         ASSERT_TRUE(QDir(t.syncFolder()).removeRecursively());
         writeRaw(t.syncFolder(), "x");
       },
       Kind::unreachable},
      // After the first pass the subfolder is not made again: an emptied mount point is not a sync folder.
      {"subfolder gone", [](FolderSyncTest& t) { ASSERT_TRUE(QDir(t.subfolder()).removeRecursively()); }, Kind::unreachable},
      {"subfolder replaced by a file",
       [](FolderSyncTest& t) {
         ASSERT_TRUE(QDir(t.subfolder()).removeRecursively());
         writeRaw(t.subfolder(), "x");
       },
       Kind::unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir(syncFolder()).removeRecursively() || !QFileInfo::exists(syncFolder()));
    QFile::remove(syncFolder());
    ASSERT_TRUE(QDir().mkpath(syncFolder()));
    settings->setValue(vl::app::kSyncFolderKey, syncFolder());
    FolderSync sync(*settings, kContainer);
    ASSERT_TRUE(pullAll(sync).empty());  // the pass before: subfolder made
    c.arrange(*this);

    auto pulled = bridgetest::run(sync.pull());
    auto pushed = bridgetest::run(sync.push({rec("x", 1)}));
    for (auto* e : {&pulled.error, &pushed.error}) {
      const auto err = errorOf(*e);
      ASSERT_TRUE(err);
      EXPECT_EQ(err->kind(), c.want) << err->description().toStdString();
      const QString text = vl::app::syncProblemText(*e);
      EXPECT_EQ(text, c.want == Kind::notConfigured ? "Choose a sync folder in Settings to sync."
                                                    : "No connection. Sync will retry.");
    }
  }
}

// Root writes through any mode, so this runs as a test user (see below).
TEST_F(FolderSyncTest, AReadOnlyFolderFailsThePushWithTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes; FolderSyncAsTestUser runs this";
  FolderSync sync(*settings, kContainer);
  ASSERT_FALSE(bridgetest::run(sync.push({rec("kept", 1)})).error);
  ASSERT_EQ(::chmod(subfolder().toLocal8Bit().constData(), 0500), 0);

  auto pushed = bridgetest::run(sync.push({rec("new", 2)}));
  const auto err = errorOf(pushed.error);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), SyncError::Kind::failed);
  EXPECT_EQ(vl::app::syncProblemText(pushed.error), err->description());
  EXPECT_TRUE(err->description().contains("Permission denied")) << err->description().toStdString();
  // Reading still works, and the old record is whole.
  const auto got = pullAll(sync);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], rec("kept", 1));
  ASSERT_EQ(::chmod(subfolder().toLocal8Bit().constData(), 0700), 0);
}

TEST(FolderSyncAsTestUser, ReadOnlyFolder) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  auto r = vltest::rerunAsUser("vltest1", "FolderSyncTest.AReadOnlyFolderFailsThePushWithTheSystemsReason");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}

TEST_F(FolderSyncTest, AFolderReplacedBetweenPullAndPushIsNoConnection) {
  FolderSync sync(*settings, kContainer);
  ASSERT_TRUE(pullAll(sync).empty());
  ASSERT_TRUE(QDir().rename(syncFolder(), tmp.filePath("moved")));
  writeRaw(syncFolder(), "now a file");
  auto pushed = bridgetest::run(sync.push({rec("x", 1)}));
  const auto err = errorOf(pushed.error);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), SyncError::Kind::unreachable);
  // Nothing went into the folder's old place either.
  EXPECT_TRUE(QDir(tmp.filePath("moved") + "/" + kContainer).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The records are written in the vault's own folder and moved into the sync folder whole:
// a sync tool never sees a temporary file there to send to the other computers.
TEST_F(FolderSyncTest, WithItsStagingFolderBesideThePushShowsTheSyncFolderNothingButRecords) {
  const QString staging = tmp.filePath("vault");
  ASSERT_TRUE(QDir().mkpath(staging));
  FolderSync sync(*settings, kContainer, staging);
  ASSERT_TRUE(pullAll(sync).empty());  // makes the subfolder
  std::vector<SealedRecord> records;
  for (int i = 0; i < 300; ++i) records.push_back(rec(QString("r%1").arg(i), i));
  NamesSeen seen(subfolder());
  ASSERT_FALSE(bridgetest::run(sync.push(records)).error);
  QStringList want;
  for (const SealedRecord& r : records) want << QString::fromStdString(FolderSync::fileNameFor(r.id));
  QStringList got = seen.take();
  want.sort();
  got.sort();
  EXPECT_EQ(got, want);
  EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(pullAll(sync).size(), records.size());

  // The watch does see temporaries: without the staging folder each record has one for a moment.
  FolderSync beside(*settings, kContainer);
  ASSERT_FALSE(bridgetest::run(beside.push({rec("r0", 1000)})).error);
  EXPECT_EQ(seen.take().filter(QRegularExpression("^\\.vl-[0-9a-f]+\\.tmp$")).size(), 1);
}

TEST_F(FolderSyncTest, ASyncFolderOnAnotherFileSystemIsWrittenBesideItsRecords) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().toLocal8Bit().constData(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  QTemporaryDir far(QStringLiteral("/dev/shm/vl-folder-sync-XXXXXX"));
  ASSERT_TRUE(far.isValid());
  settings->setValue(vl::app::kSyncFolderKey, far.path());
  const QString staging = tmp.filePath("vault");
  ASSERT_TRUE(QDir().mkpath(staging));
  FolderSync sync(*settings, kContainer, staging);
  ASSERT_FALSE(bridgetest::run(sync.push({rec("a", 1), rec("b", 2)})).error);
  EXPECT_EQ(pullAll(sync).size(), 2u);
  EXPECT_EQ(QDir(far.path() + "/" + kContainer).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
  EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(FolderSyncTest, TemporariesOfKilledWritersGoAtTheNextPassAndALiveWritersStay) {
  const QString staging = tmp.filePath("vault");
  ASSERT_TRUE(QDir().mkpath(staging));
  FolderSync sync(*settings, kContainer, staging);
  ASSERT_FALSE(bridgetest::run(sync.push({rec("kept", 1)})).error);
  const QString kept = QString::fromStdString(FolderSync::fileNameFor("kept"));
  // left by writers killed half way (an earlier version's too: it held no lock)
  writeRaw(subfolder() + "/.vl-dead.tmp", R"({"id":"half","kind":"host","modified":2,"type":"Sealed"})");
  writeRaw(staging + "/.vl-dead5.tmp", "half");
  // a writer at work, in another process (another computer on a share works the same)
  writeRaw(subfolder() + "/.vl-a11e.tmp", "");
  locktest::LockHolder live((subfolder() + "/.vl-a11e.tmp").toStdString());
  ASSERT_TRUE(live.ready());
  auto entries = [](const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  };

  // A pass that only reads clears the sync folder...
  ASSERT_EQ(pullAll(sync).size(), 1u);
  EXPECT_EQ(entries(subfolder()), (QStringList{".vl-a11e.tmp", kept}));
  EXPECT_EQ(entries(staging), QStringList{".vl-dead5.tmp"});
  // ...a push the staging folder too.
  ASSERT_FALSE(bridgetest::run(sync.push({rec("kept", 3)})).error);
  EXPECT_EQ(entries(subfolder()), (QStringList{".vl-a11e.tmp", kept}));
  EXPECT_TRUE(entries(staging).isEmpty());
  // Once the writer is gone, its file goes too.
  live.end();
  ASSERT_EQ(pullAll(sync).size(), 1u);
  EXPECT_EQ(entries(subfolder()), QStringList{kept});
}

TEST(FolderSyncNames, TheContainerMustBeOnePlainName) {
  QTemporaryDir tmp;
  QSettings s(tmp.filePath("s.ini"), QSettings::IniFormat);
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
    EXPECT_THROW(FolderSync(s, bad), std::invalid_argument) << bad;
  }
}

}  // namespace
