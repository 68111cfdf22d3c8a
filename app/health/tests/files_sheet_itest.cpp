// The files sheet's pages end to end: the test sshd gives the remote user a HOME of its own
// with the folders and files below, and the link installs the built vlhost there.
#include <QCryptographicHash>
#include <QObject>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "health/FileSize.h"
#include "health/FileTextViewModel.h"
#include "health/FolderViewModel.h"
#include "temp_dir.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

// The fixed seed makes the content the same on every run, since the standard defines the
// generator's sequence. Keeping the low 8 bits of each number gives all byte values, zero
// included, so a transfer that treats the data as text would show.
std::string randomBytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Hex keeps a failed comparison readable: 64 characters are printed instead of the whole file.
QByteArray sha256(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

// The server's files lie under `home`, which the test also reads and writes directly, so what a
// page did can be checked without going through the link. The pages work over `shared`; `saves`
// stands for this computer's side.
class FilesOverSshd : public helpertest::HelperOverSshd {
 protected:
  // Builds the folders once the base class has its server and link ready; each file below is there
  // for one limit or kind that a test checks.
  void SetUp() override {
    HelperOverSshd::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be looked for here before `home` and `link` are used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The apostrophe would end a single-quoted shell word, so this folder opens only if the path
    // is quoted properly on its way to the server.
    fs::create_directories(home + "/it's");
    vltest::writeFile(home + "/it's/inside.txt", "in", 0644);
    fs::create_directories(home + "/many");
    // One file more than the 3000 rows a listing shows, the smallest number that makes it
    // truncated.
    for (int i = 0; i < 3001; ++i) vltest::writeFile(home + "/many/f" + std::to_string(i), "", 0644);
    fs::create_directories(home + "/empty");
    fs::create_directories(home + "/files");
    fs::create_directory_symlink(home + "/files", home + "/linked");
    vltest::writeFile(home + "/files/empty.txt", "", 0644);
    // The length is given because a plain C string would end at the zero byte and leave just "a",
    // a valid text file.
    vltest::writeFile(home + "/files/blob.bin", std::string("a\0b", 3), 0644);
    // Plain letters, so that size alone can be the reason it is not shown.
    vltest::writeFile(home + "/files/large.txt", std::string(600000, 'l'), 0644);
    vltest::writeFile(home + "/files/random.bin", randomBytes(200000, 7), 0644);
    // truncate sets the length, 67,108,865 bytes, without writing that much data.
    const auto t = vltest::run({"truncate", "-s", std::to_string(64LL * 1024 * 1024 + 1), home + "/files/sparse.bin"});
    ASSERT_EQ(t.status, 0) << t.err;
    fs::create_directories(home + "/drop");
    // Comes after the last file is made; tests that later write under `home` themselves call it
    // again before the link uses those files.
    ownHome();
    // The pages want a shared_ptr, but the fixture goes on owning the link, so the deleter does
    // nothing. This pointer therefore does not keep the link alive and must not be used after the
    // base TearDown.
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
  }
  void TearDown() override {
    // Dropped first, while the link it points to still exists.
    shared.reset();
    HelperOverSshd::TearDown();
  }

  // A folder page that has come into view and finished its first listing.
  std::unique_ptr<FolderViewModel> listed(const std::string& path) {
    // Waits for a listing or a note, since a folder that cannot be opened ends with just the note.
    // The check is not fatal and the page comes back even after a timeout, so callers test
    // listed() themselves.
    auto page = std::make_unique<FolderViewModel>(shared, QString::fromStdString(path), QString());
    page->appeared();
    EXPECT_TRUE(spinUntil([&] { return page->listed() || page->note(); }, 120000)) << path;
    return page;
  }
  // The same wait for a file: either its text or the note saying why it is not shown.
  std::unique_ptr<FileTextViewModel> read(const std::string& path) {
    auto page = std::make_unique<FileTextViewModel>(shared, QString::fromStdString(path));
    page->appeared();
    EXPECT_TRUE(spinUntil([&] { return page->hasText() || page->note(); }, 120000)) << path;
    return page;
  }
  // The first entry of that name decides. False means missing, of the other kind, or not listed
  // yet, so a failure alone does not tell which.
  static bool has(const FolderViewModel& page, const QString& name, bool dir) {
    if (!page.entries()) return false;
    for (const RemoteEntry& e : *page.entries())
      if (e.name == name) return e.dir == dir;
    return false;
  }

  std::shared_ptr<HostLink> shared;
  vltest::TempDir saves{"vl-files-saves"};
};

TEST_F(FilesOverSshd, Folders) {
  auto top = listed(home);
  ASSERT_TRUE(top->listed()) << (top->note() ? top->note()->toStdString() : "");
  EXPECT_TRUE(has(*top, "it's", true));
  EXPECT_TRUE(has(*top, "linked", true)) << "a link to a folder is a folder";

  auto quoted = listed(home + "/it's");
  ASSERT_TRUE(quoted->listed());
  EXPECT_TRUE(has(*quoted, "inside.txt", false));

  // A truncated folder still counts as listed and carries a note as well: 3001 files give 3000
  // rows and the truncation note.
  auto many = listed(home + "/many");
  ASSERT_TRUE(many->listed());
  EXPECT_EQ(many->rows().size(), 3000);
  EXPECT_EQ(many->note().value_or(QString()), FolderViewModel::kTruncatedNote);

  auto empty = listed(home + "/empty");
  ASSERT_TRUE(empty->listed());
  EXPECT_TRUE(empty->rows().isEmpty());
  EXPECT_EQ(empty->note(), std::nullopt);

  // routeAt takes an index into the entries, so the link is looked up by name instead of assuming
  // a sort order. Left at -1, it stops the test before a bad index is used.
  int linkRow = -1;
  for (int i = 0; i < top->entries()->size(); ++i)
    if (top->entries()->at(i).name == QStringLiteral("linked")) linkRow = i;
  ASSERT_GE(linkRow, 0);
  const FileRoute route = top->routeAt(linkRow);
  EXPECT_TRUE(route.dir);
  // Opens the path the route gave, not one built here, which shows that following the link's row
  // really leads into the target folder.
  auto through = listed(route.path.toStdString());
  EXPECT_TRUE(has(*through, "empty.txt", false));

  auto missing = listed(home + "/missing");
  EXPECT_FALSE(missing->listed());
  EXPECT_EQ(missing->note().value_or(QString()), "cannot open this folder");
}

TEST_F(FilesOverSshd, FilesByKind) {
  auto empty = read(home + "/files/empty.txt");
  EXPECT_TRUE(empty->hasText());
  // The "?" tells an absent text from an empty one; an empty file must give a text of no
  // characters.
  EXPECT_EQ(empty->text().value_or(QStringLiteral("?")), QString());
  EXPECT_EQ(read(home + "/files/blob.bin")->note().value_or(QString()), "Not a text file.");
  EXPECT_EQ(read(home + "/files/large.txt")->note().value_or(QString()),
            "Too large to show here (" + fileSizeText(600000) + ").");

  // one byte over what the host agent sends to a reader that holds it all: streamed, it comes
  FileTextViewModel sparse(shared, QString::fromStdString(home + "/files/sparse.bin"));
  bridgetest::run(sparse.fetch());
  // The message dereferences problem(), which is fine because a gtest message is evaluated only
  // when the check fails, and here failing means there is a problem. Other checks below rely on
  // the same.
  EXPECT_EQ(sparse.problem(), std::nullopt) << sparse.problem()->toStdString();
  EXPECT_TRUE(sparse.exporting());
  EXPECT_EQ(sparse.exportedSize(), 64LL * 1024 * 1024 + 1);
}

TEST_F(FilesOverSshd, UploadAndDownloadArriveByteForByte) {
  auto drop = listed(home + "/drop");
  ASSERT_TRUE(drop->listed());
  const std::string bytes = randomBytes(300000, 11);
  const std::string picked = saves.path() + "/picked.bin";
  vltest::writeFile(picked, bytes, 0644);
  // The upload takes the local file's name as the name on the server, so "picked.bin" is what is
  // looked for in the drop folder.
  bridgetest::run(drop->upload(QString::fromStdString(picked)));
  EXPECT_EQ(drop->note(), std::nullopt) << drop->note()->toStdString();
  EXPECT_TRUE(has(*drop, "picked.bin", false)) << "listed again after the upload";
  QFile arrived(QString::fromStdString(home + "/drop/picked.bin"));
  ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 bytes.
  EXPECT_TRUE(arrived.readAll() == QByteArray::fromStdString(bytes));

  FileTextViewModel page(shared, QString::fromStdString(home + "/files/random.bin"));
  bridgetest::run(page.fetch());
  // A fetch does not write to a chosen place by itself: it leaves the bytes waiting, exporting()
  // says so, and saveTo then puts them at the path.
  ASSERT_TRUE(page.exporting()) << page.problem().value_or(QString()).toStdString();
  const QString out = QString::fromStdString(saves.path() + "/random.bin");
  ASSERT_TRUE(page.saveTo(out));
  QFile original(QString::fromStdString(home + "/files/random.bin"));
  QFile saved(out);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(sha256(saved.readAll()), sha256(original.readAll()));
}

TEST_F(FilesOverSshd, AnUploadAsksBeforeItReplacesAServerFile) {
  // Mode 0640 differs from the 0644 of the local file, so the check of the mode after the
  // replacement can tell which of the two was kept.
  vltest::writeFile(home + "/drop/kept.txt", "server's own", 0640);
  ownHome();
  auto drop = listed(home + "/drop");
  ASSERT_TRUE(drop->listed());
  const std::string picked = saves.path() + "/kept.txt";
  vltest::writeFile(picked, "from this computer", 0644);

  // listed: the question comes first, and Cancel leaves the server's file
  bridgetest::run(drop->upload(QString::fromStdString(picked)));
  // upload() returns with the question set instead of waiting for an answer; nothing is sent until
  // uploadReplacing() is called.
  EXPECT_EQ(drop->replaceQuestion(), QStringLiteral("kept.txt is already in this folder on the server. Replace it?"));
  drop->replaceCancelled();
  EXPECT_EQ(drop->replaceQuestion(), std::nullopt);
  EXPECT_EQ(vltest::readFile(home + "/drop/kept.txt"), "server's own");

  // not listed yet (another page's listing, made before the file was there): the server says so
  auto stale = std::make_unique<FolderViewModel>(shared, QString::fromStdString(home + "/drop"), QString());
  const std::string late = saves.path() + "/late.txt";
  vltest::writeFile(late, "mine", 0644);
  vltest::writeFile(home + "/drop/late.txt", "theirs", 0644);
  ownHome();
  // This page never appeared, so it has no entries to find the name in and the clash comes to
  // light at the server. It must end in the same question, not in a note as a failure would.
  bridgetest::run(stale->upload(QString::fromStdString(late)));
  EXPECT_EQ(stale->replaceQuestion(), QStringLiteral("late.txt is already in this folder on the server. Replace it?"));
  EXPECT_EQ(stale->note(), std::nullopt);
  EXPECT_EQ(vltest::readFile(home + "/drop/late.txt"), "theirs");

  // Replace: the bytes take the place of the server's, its mode kept
  bridgetest::run(drop->uploadReplacing(QString::fromStdString(picked)));
  EXPECT_EQ(drop->note(), std::nullopt) << drop->note()->toStdString();
  EXPECT_EQ(vltest::readFile(home + "/drop/kept.txt"), "from this computer");
  // 0640 exactly: had the local file's mode been taken over, others could read it too.
  EXPECT_EQ(fs::status(home + "/drop/kept.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // a new name goes straight in
  const std::string fresh = saves.path() + "/fresh.txt";
  vltest::writeFile(fresh, "new", 0644);
  bridgetest::run(drop->upload(QString::fromStdString(fresh)));
  EXPECT_EQ(drop->replaceQuestion(), std::nullopt);
  EXPECT_EQ(vltest::readFile(home + "/drop/fresh.txt"), "new");
}

TEST_F(FilesOverSshd, ADownloadGoesToTheFolderAndNameChosenAndMakesNoOther) {
  FileTextViewModel page(shared, QString::fromStdString(home + "/files/random.bin"));
  bridgetest::run(page.fetch());
  ASSERT_TRUE(page.exporting()) << page.problem().value_or(QString()).toStdString();
  const std::string chosen = saves.path() + "/elsewhere";
  fs::create_directories(chosen);
  // A name unlike the remote one and with a space in it, so falling back to "random.bin" or
  // cutting the name short would fail.
  page.saveInto(QUrl::fromLocalFile(QString::fromStdString(chosen)), QStringLiteral("my copy.bin"));
  EXPECT_EQ(page.problem(), std::nullopt) << page.problem()->toStdString();
  QFile original(QString::fromStdString(home + "/files/random.bin"));
  QFile saved(QString::fromStdString(chosen + "/my copy.bin"));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(sha256(saved.readAll()), sha256(original.readAll()));
  std::vector<std::string> made;
  // Looks at the top of `saves` only, where a stray file beside the chosen folder would appear.
  for (const auto& e : fs::directory_iterator(saves.path())) made.push_back(e.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"elsewhere"}));
}

// A file of 100 MB of random bytes: it streams to disk with progress, arrives byte for byte,
// and a download stopped half way leaves no file where it would go, nor anything else.
TEST_F(FilesOverSshd, AFileOfAHundredMegabytesStreamsWithProgressAndAStoppedOneLeavesNothing) {
  constexpr qint64 kBig = 100LL * 1000 * 1000;
  const auto made = vltest::run({"sh", "-c", "head -c " + std::to_string(kBig) + " /dev/urandom > '" + home + "/files/big.bin'"});
  ASSERT_EQ(made.status, 0) << made.err;
  ownHome();
  // this computer's HOME of the test's own, so that the folder the bytes wait in can be watched
  const std::string own = saves.path() + "/home";
  fs::create_directories(own + "/Downloads");
  const QByteArray realHome = qgetenv("HOME");
  // Set before the page is made, so that its proposed folder lies in the test's own HOME.
  qputenv("HOME", QByteArray::fromStdString(own));
  // A destructor puts HOME back even when an ASSERT leaves the test early; otherwise later tests
  // in this process would inherit the temporary one.
  struct Restore {
    QByteArray home;
    ~Restore() { qputenv("HOME", home); }
  } restore{realHome};
  auto namesIn = [](const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  // The file is far too large to show, so this wait ends on the note; the same page can still
  // fetch it.
  auto page = read(home + "/files/big.bin");
  ASSERT_EQ(page->proposedFolder(), QUrl::fromLocalFile(QString::fromStdString(own + "/Downloads")));
  std::vector<qint64> seen;
  // Stays connected for the page's whole life, so the checks inside also run during the second,
  // stopped download.
  QObject::connect(page.get(), &FileTextViewModel::progressed, [&] {
    if (page->downloading()) {
      seen.push_back(page->received());
      EXPECT_EQ(page->expected(), kBig);
      EXPECT_TRUE(page->progressText().startsWith(QStringLiteral("Downloading: "))) << page->progressText().toStdString();
    }
  });
  bridgetest::run(page->fetch());
  ASSERT_EQ(page->problem(), std::nullopt) << page->problem()->toStdString();
  ASSERT_TRUE(page->exporting());
  EXPECT_EQ(page->exportedSize(), kBig);
  EXPECT_FALSE(page->downloading());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // At least one step must fall strictly between nothing and 100,000,000; a single jump from 0 to
  // the full size would satisfy the sorted check but not this one.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](qint64 n) { return n > 0 && n < kBig; }))
      << "the progress moved while the bytes came";
  EXPECT_EQ(namesIn(own + "/Downloads"), std::vector<std::string>{}) << "the waiting bytes have no name";
  const std::string out = own + "/Downloads/big.bin";
  ASSERT_TRUE(page->saveTo(QString::fromStdString(out)));
  // Feeds the file to the hash as a stream instead of loading 100 MB. A file that cannot be read
  // gives an empty result, and two of those would compare equal, hence the isEmpty check below.
  auto hashOf = [](const std::string& path) {
    QFile f(QString::fromStdString(path));
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray();
  };
  EXPECT_EQ(hashOf(out), hashOf(home + "/files/big.bin"));
  EXPECT_FALSE(hashOf(out).isEmpty());

  // stopped once some of it has come: no problem line, nothing to save, the old file as it was
  vltest::writeFile(out, "the earlier copy", 0644);
  // Stops from inside the progress signal, while the fetch is still running, which guarantees that
  // some bytes have come. It is disconnected once the fetch returns.
  QMetaObject::Connection stopper = QObject::connect(page.get(), &FileTextViewModel::progressed, [&] {
    if (page->received() > 0) page->stopDownloads();
  });
  bridgetest::run(page->fetch());
  QObject::disconnect(stopper);
  EXPECT_EQ(page->problem(), std::nullopt) << page->problem()->toStdString();
  EXPECT_FALSE(page->exporting());
  EXPECT_FALSE(page->downloading());
  // The file at the destination is replaced only by a save, so a stopped fetch leaves the earlier
  // copy, and the folder holds no partial file beside it.
  EXPECT_EQ(vltest::readFile(out), "the earlier copy");
  EXPECT_EQ(namesIn(own + "/Downloads"), std::vector<std::string>{"big.bin"});
}

}  // namespace
