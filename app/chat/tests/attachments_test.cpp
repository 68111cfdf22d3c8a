// The attachments' reads and the waiting list: sizes at the limit (sparse files), a pipe, a
// folder, /dev/zero, a dangling link, a file whose content outgrows its size, photo names by
// format, picks with gaps, and results for a list that has gone away.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "sessions/PendingAttachmentList.h"
#include "wait.h"

using namespace vl::app;

namespace {

// Waits with the GUI thread's events running, as the window's would.
bool settle(const std::function<bool()>& cond) {
  return vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return cond();
  });
}

QByteArray imageBytes(const char* format) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

class Files : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

  QString write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path(name);
  }
  // a sparse file of exactly `size` bytes
  QString sized(const QString& name, qint64 size) const {
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path(name);
  }
  QString pipe(const QString& name) const {
    EXPECT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
    return path(name);
  }
  QString dangling(const QString& name) const {
    EXPECT_TRUE(QFile::link(path("nowhere"), path(name)));
    return path(name);
  }

  static QStringList names(const PendingAttachmentList& list) {
    QStringList out;
    for (const PendingAttachment& a : list.entries()) out << a.name;
    return out;
  }

  QTemporaryDir dir;
};

TEST_F(Files, ReadsOnlyRegularFilesWithinTheLimit) {
  constexpr qint64 limit = AttachmentFiles::kFileLimit;
  QDir(dir.path()).mkdir(QStringLiteral("folder"));
  struct Case {
    const char* what;
    QString path;
    qint64 limit;
    bool read;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", sized(QStringLiteral("at"), limit), limit, true},
      {"one byte more", sized(QStringLiteral("over"), limit + 1), limit, false},
      {"empty file", sized(QStringLiteral("empty"), 0), limit, true},
      {"pipe", pipe(QStringLiteral("fifo")), limit, false},
      {"pipe, no limit", path(QStringLiteral("fifo")), -1, false},
      {"folder", path(QStringLiteral("folder")), limit, false},
      {"device", QStringLiteral("/dev/zero"), -1, false},
      {"dangling link", dangling(QStringLiteral("link")), limit, false},
      {"missing", path(QStringLiteral("gone")), limit, false},
      {"empty path", QString(), limit, false},
      // its size says 0 but it reads on: it grew while read
      {"grows past the limit", QStringLiteral("/proc/self/maps"), 16, false},
      {"grows, no limit", QStringLiteral("/proc/self/maps"), -1, true},
  };
  for (const Case& c : cases) {
    const auto got = AttachmentFiles::readRegular(c.path, c.limit);
    EXPECT_EQ(got.has_value(), c.read) << c.what;
    if (got && c.path.startsWith(dir.path())) {
      EXPECT_EQ(got->size(), QFileInfo(c.path).size()) << c.what;
    }
  }
  const QByteArray odd("\x00\xff\n'$(x)", 8);
  EXPECT_EQ(AttachmentFiles::readRegular(write(QStringLiteral("odd"), odd), limit), odd);
}

TEST_F(Files, PhotoExtensionFollowsTheBytes) {
  EXPECT_EQ(AttachmentFiles::photoExtension(imageBytes("PNG")), QStringLiteral(".png"));
  EXPECT_EQ(AttachmentFiles::photoExtension(imageBytes("JPEG")), QStringLiteral(".jpg"));
  EXPECT_EQ(AttachmentFiles::photoExtension(imageBytes("BMP")), QStringLiteral(".bmp"));
  EXPECT_EQ(AttachmentFiles::photoExtension(QByteArray("not a picture")), QStringLiteral(".jpg"));
  EXPECT_EQ(AttachmentFiles::photoExtension(QByteArray()), QStringLiteral(".jpg"));
}

TEST_F(Files, ImportKeepsPickOrderAndSkipsWhatCannotBeRead) {
  PendingAttachmentList list;
  write(QStringLiteral("a.txt"), "alpha");
  pipe(QStringLiteral("p"));
  QDir(dir.path()).mkdir(QStringLiteral("d"));
  dangling(QStringLiteral("l"));
  sized(QStringLiteral("big"), AttachmentFiles::kFileLimit + 1);
  const QString weird = QStringLiteral("it's $(x)\nb.txt");
  write(weird, "beta");
  list.importFiles({url(QStringLiteral("a.txt")), url(QStringLiteral("p")), url(QStringLiteral("d")),
                    QUrl::fromLocalFile(QStringLiteral("/dev/zero")), url(QStringLiteral("l")),
                    url(QStringLiteral("big")), url(weird), QUrl(QStringLiteral("https://example.com/x")),
                    url(QStringLiteral("a.txt"))});
  ASSERT_TRUE(settle([&] { return list.loading() == 0; }));
  EXPECT_EQ(names(list), (QStringList{QStringLiteral("a.txt"), weird, QStringLiteral("a.txt")}));
  EXPECT_EQ(list.entries()[1].data, QByteArray("beta"));
  // the same file twice: two ids, and removing one leaves the other
  const QUuid first = list.entries()[0].id;
  EXPECT_NE(first, list.entries()[2].id);
  list.remove(first.toString(QUuid::WithoutBraces));
  EXPECT_EQ(names(list), (QStringList{weird, QStringLiteral("a.txt")}));
  // a cancelled dialog hands over nothing
  list.importFiles({});
  EXPECT_EQ(list.loading(), 0);
  EXPECT_EQ(list.count(), 2);
}

// A name whose bytes are not UTF-8 reaches Qt decoded with U+FFFD in their place, a name
// no file has: it is left out like a missing file, and the rest of the pick is attached.
TEST_F(Files, ImportLeavesOutANameThatIsNotUtf8) {
  const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9-\xff.txt";
  {
    std::ofstream out(raw.constData(), std::ios::binary);
    out << "bytes";
  }
  write(QStringLiteral("ok.txt"), "fine");
  PendingAttachmentList list;
  list.importFiles({QUrl::fromLocalFile(QFile::decodeName(raw)), url(QStringLiteral("ok.txt"))});
  ASSERT_TRUE(settle([&] { return list.loading() == 0; }));
  EXPECT_EQ(names(list), QStringList{QStringLiteral("ok.txt")});
  ::unlink(raw.constData());  // Qt cannot name it to remove it with the folder
}

TEST_F(Files, PhotosAreNumberedByPlaceAndKeptByteForByte) {
  PendingAttachmentList list;
  const QByteArray png = imageBytes("PNG");
  const QByteArray jpeg = imageBytes("JPEG");
  write(QStringLiteral("one.png"), png);
  pipe(QStringLiteral("two"));
  write(QStringLiteral("three.jpeg"), jpeg);
  list.loadPhotos({url(QStringLiteral("one.png")), url(QStringLiteral("two")), url(QStringLiteral("three.jpeg"))});
  ASSERT_TRUE(settle([&] { return list.loading() == 0; }));
  EXPECT_EQ(names(list), (QStringList{QStringLiteral("photo-1.png"), QStringLiteral("photo-3.jpg")}));
  EXPECT_EQ(list.entries()[0].data, png);
  EXPECT_EQ(list.entries()[1].data, jpeg);

  // a new pick starts at 1 again and takes only the first six
  QList<QUrl> eight;
  for (int i = 0; i < 8; ++i) eight << url(QStringLiteral("three.jpeg"));
  list.loadPhotos(eight);
  ASSERT_TRUE(settle([&] { return list.loading() == 0; }));
  EXPECT_EQ(list.count(), 8);
  EXPECT_EQ(list.entries()[2].name, QStringLiteral("photo-1.jpg"));
  EXPECT_EQ(list.entries()[7].name, QStringLiteral("photo-6.jpg"));
}

TEST_F(Files, ResultsForAListThatHasGoneAwayAreDropped) {
  sized(QStringLiteral("big"), AttachmentFiles::kFileLimit);
  auto list = std::make_unique<PendingAttachmentList>();
  list->importFiles({url(QStringLiteral("big")), url(QStringLiteral("big"))});
  EXPECT_EQ(list->loading(), 1);
  list.reset();
  // the reads end on the pool and find nothing to append to
  EXPECT_TRUE(settle([] { return AttachmentFiles::pool()->activeThreadCount() == 0; }));
  QCoreApplication::processEvents();
}

TEST(PendingAttachments, RemoveTakesEveryEntryWithTheIdAndKeepsOrder) {
  PendingAttachmentList list;
  const QUuid shared = QUuid::createUuid();
  for (const char* n : {"a", "b", "c", "d"})
    list.append(PendingAttachment{QStringLiteral("b") == QLatin1String(n) || QStringLiteral("d") == QLatin1String(n)
                                      ? shared
                                      : QUuid::createUuid(),
                                  QString::fromLatin1(n), QByteArray(n)});
  ASSERT_EQ(list.rowCount(), 4);
  list.remove(shared);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.data(list.index(0), PendingAttachmentList::NameRole), QStringLiteral("a"));
  EXPECT_EQ(list.data(list.index(1), PendingAttachmentList::NameRole), QStringLiteral("c"));
  const QString id = list.data(list.index(1), PendingAttachmentList::IdRole).toString();
  list.remove(QStringLiteral("not an id"));
  list.remove(id);
  ASSERT_EQ(list.count(), 1);
  list.clear();
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
