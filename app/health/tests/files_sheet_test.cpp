// The files sheet's models over a real HostLink whose vlhost answers from a script: the
// file-size style, path joining, the folder page's listings (states, notes, showings,
// overlaps) and uploads (size check first, reading, the reply's size), the file page's
// kinds, downloads waiting for the save dialog and saves that fail, and where a session
// opens the sheet.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HealthSheetWorld.h"
#include "TestSupport.h"
#include "health/FileRoute.h"
#include "health/FileSize.h"
#include "health/FileTextViewModel.h"
#include "health/FilesSheet.h"
#include "health/FolderViewModel.h"
#include "process.h"
#include "sessions/SessionTarget.h"
#include "temp_dir.h"

using namespace vl::app;
using namespace healthsheettest;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

// Units step by 1000, and how many decimals are kept depends on the unit: none for KB, one for MB,
// two from GB up, with trailing zeros dropped. The next unit is chosen after rounding, so
// 999960000 is 999.96 MB, becomes 1000.0 at one decimal and reads "1 GB". Halves round away from
// zero on both sides: 1500 gives "2 KB" and -1500 gives "-2 KB".
TEST(FileSizeText, TheTable) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {600000, "600 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},  // 1000 KB once rounded: the next unit
      {1500000, "1.5 MB"},
      {2000000, "2 MB"},  // no ".0"
      {67108864, "67.1 MB"},
      {67108865, "67.1 MB"},
      {999960000, "1 GB"},
      {1234567890, "1.23 GB"},
      {1500000000, "1.5 GB"},
      {999999000000, "1 TB"},
      {INT64_MAX, "9.22 EB"},
      {-1500, "-2 KB"},
  };
  // Pinned, so that the table's decimal points don't depend on the locale of the machine that runs
  // the test.
  const QLocale c(QLocale::C);
  for (const Case& k : cases) EXPECT_EQ(fileSizeText(k.bytes, c).toStdString(), k.text) << k.bytes;
  // the user's decimal separator
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(fileSizeText(1500000, german).toStdString(), "1,5 MB");
  EXPECT_EQ(fileSizeText(1234567890, german).toStdString(), "1,23 GB");
}

TEST(FilePaths, JoinLastComponentAndRoutes) {
  struct Join {
    const char* folder;
    const char* name;
    const char* path;
  };
  // Exactly one slash separates folder and name, whether or not the folder already ends in one.
  // Quotes and spaces pass through unchanged here; quoting for the shell shows up only in the
  // commands the later tests expect.
  for (const Join& j : std::vector<Join>{{"/", "etc", "/etc"},
                                         {"/home/dev", "notes.txt", "/home/dev/notes.txt"},
                                         {"/home/dev/", "notes.txt", "/home/dev/notes.txt"},
                                         {"/srv/it's", "a b", "/srv/it's/a b"}}) {
    EXPECT_EQ(joinPath(QString::fromUtf8(j.folder), QString::fromUtf8(j.name)).toStdString(), j.path);
  }
  struct Last {
    const char* path;
    const char* last;
  };
  // A trailing slash is ignored, and the root, which has no component to give, is its own name.
  for (const Last& l : std::vector<Last>{{"/home/dev/notes.txt", "notes.txt"}, {"/etc", "etc"}, {"/etc/", "etc"},
                                         {"/", "/"}}) {
    EXPECT_EQ(lastPathComponent(QString::fromUtf8(l.path)).toStdString(), l.last);
  }
  // Routes compare by the path's exact text plus the folder flag. Nothing is normalised, so "/etc"
  // and "/etc/" are two different routes.
  EXPECT_TRUE((FileRoute{"/etc", true}) == (FileRoute{"/etc", true}));
  EXPECT_FALSE((FileRoute{"/etc", true}) == (FileRoute{"/etc", false}));
  EXPECT_FALSE((FileRoute{"/etc", true}) == (FileRoute{"/etc/", true}));
  EXPECT_EQ(qHash(FileRoute{"/etc", true}), qHash(FileRoute{"/etc", true}));
  // A hash is allowed to collide, so this asks for more than equality needs: it shows that the
  // folder flag takes part in the hash.
  EXPECT_NE(qHash(FileRoute{"/etc", true}), qHash(FileRoute{"/etc", false}));
  // Each break or tab turns into a space of its own, so "\r\t" leaves two. The line separator
  // U+2028 counts as a break, while the direction mark U+200F stays, as it doesn't split the line.
  EXPECT_EQ(oneLine(QStringLiteral("a\nb\r\tc\u2028d\u200Fe")), QStringLiteral("a b  c d\u200Fe"));
}

// One listing reply as the host would print it. Its "path" is a fixed "/x" whichever folder was
// asked for, so the routes the tests expect can only come from the folder the page was made with.
std::string entriesLine(const std::vector<std::tuple<std::string, bool, int64_t>>& entries, bool truncated = false) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, dir, size] : entries)
    list.push_back({{"name", name}, {"dir", dir}, {"size", size}, {"mtime", 1765800000}});
  return nlohmann::json{{"ok", true}, {"path", "/x"}, {"entries", list}, {"truncated", truncated}}.dump();
}

// Empty both for a page that has no listing yet and for a folder listed as empty; tests that need
// to tell these apart ask listed().
QStringList names(const FolderViewModel& page) {
  QStringList out;
  if (page.entries())
    for (const RemoteEntry& e : *page.entries()) out << e.name;
  return out;
}

// The placeholder keeps a missing note distinct from an empty one and makes a failed comparison
// readable.
std::string text(const std::optional<QString>& v) { return v ? v->toStdString() : "<none>"; }

class FilesSheetTest : public ::testing::Test {
 protected:
  // Counts the commands seen so far that begin with the prefix, so "fs list" covers every folder
  // and a longer prefix just one.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& c : w.commands()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Makes a file on this machine for a page to upload and returns its full path.
  std::string local(const std::string& name, const std::string& bytes) {
    const std::string p = dir.path() + "/" + name;
    vltest::writeFile(p, bytes, 0644);
    return p;
  }
  // The next stream opened plays `chunks` and ends with `code`.
  void streamPlays(std::vector<QByteArray> chunks, int code) {
    // The chunks are captured by copy because the script runs after this function has returned.
    // Data and close are called from inside the open itself, before the reply that names the
    // stream is returned, so the reader has to cope with events for an id it hasn't been told yet.
    // The 77 must be the same in all three places.
    fakecore::script().shellOpen = [chunks, code](const fakecore::ShellOpenCall& c) {
      for (const QByteArray& b : chunks)
        c.data(77, reinterpret_cast<const uint8_t*>(b.constData()), static_cast<int32_t>(b.size()), c.ctx);
      c.closed(77, code, "", c.ctx);
      return fakecore::Reply(R"({"ok":true,"shell":77})");
    };
  }

  // The pages are locals of each test built on w.link, so they are destroyed before these members.
  World w;
  vltest::TempDir dir{"vl-files-sheet"};
};

TEST_F(FilesSheetTest, AListingSetsEntriesAndNoteAndAFailureOnlyTheNote) {
  // The shell form of a single quote inside single quotes: close the quoting, add an escaped
  // quote, open it again. The script matches the command text, so a page that quoted differently
  // would get none of these replies.
  const std::string args = "fs list -path '/srv/it'\\''s'";
  // The three replies answer the same command in the order they were added, one for each showing
  // below.
  w.reply(args, entriesLine({{"src", true, 4096}, {"b.txt", false, 1500}, {"a\nb", false, 1}}, true));
  w.reply(args, failureLine("cannot open this folder"));
  w.reply(args, entriesLine({{"src", true, 4096}}));
  FolderViewModel page(w.link, QStringLiteral("/srv/it's"), QStringLiteral("it's"));
  // Making the page asks for nothing; the listing starts with appeared().
  EXPECT_FALSE(page.listed());

  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return page.listed(); }));
  // the host agent's order, as it came
  EXPECT_EQ(names(page), (QStringList{"src", "b.txt", "a\nb"}));
  EXPECT_EQ(text(page.note()), FolderViewModel::kTruncatedNote);
  ASSERT_EQ(w.execs().size(), 1u);
  EXPECT_EQ(w.execs()[0].timeoutMs, 45000);
  const QVariantMap folder = page.rows()[0].toMap();
  const QVariantMap file = page.rows()[1].toMap();
  EXPECT_EQ(folder["symbol"].toString(), "folder.fill");
  EXPECT_EQ(folder["tint"].toString(), "accent");
  // The reply gave this folder 4096 bytes, but a folder's row shows no size.
  EXPECT_EQ(folder["size"].toString(), "");
  EXPECT_EQ(file["symbol"].toString(), "doc.text");
  EXPECT_EQ(file["tint"].toString(), "secondary");
  // Compared with the function and not with a literal, as the row uses the user's locale.
  EXPECT_EQ(file["size"].toString(), fileSizeText(1500));
  // The row shows the name on one line, while the route checked below keeps the real newline. A
  // route built from the shown name would ask the host for a different file.
  EXPECT_EQ(page.rows()[2].toMap()["name"].toString(), "a b");
  EXPECT_TRUE((page.routeAt(0) == FileRoute{"/srv/it's/src", true}));
  EXPECT_TRUE((page.routeAt(2) == FileRoute{"/srv/it's/a\nb", false}));

  // a failure keeps the list and only sets the note; a later success clears it
  page.hidden();
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return text(page.note()) == "cannot open this folder"; }));
  // All three entries of the first listing are still there under the failure's note.
  EXPECT_EQ(names(page).size(), 3);
  page.hidden();
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return names(page).size() == 1; }));
  EXPECT_EQ(page.note(), std::nullopt);
}

TEST_F(FilesSheetTest, AFirstFailureLeavesNoEntriesAndAHiddenPageDropsItsAnswer) {
  w.reply("fs list -path '/gone'", failureLine("cannot open this folder"));
  FolderViewModel failed(w.link, QStringLiteral("/gone"), QStringLiteral("gone"));
  failed.appeared();
  ASSERT_TRUE(spinUntil([&] { return failed.note().has_value(); }));
  // Still not listed: a folder that couldn't be opened must not look like an empty one.
  EXPECT_FALSE(failed.listed());
  EXPECT_EQ(text(failed.note()), "cannot open this folder");

  // The reply is held back until the gate opens, which lets the test end the showing while its
  // command is under way.
  auto gate = w.late("fs list -path '/slow'", entriesLine({{"a", false, 1}}));
  FolderViewModel page(w.link, QStringLiteral("/slow"), QStringLiteral("slow"));
  page.appeared();
  // Without this wait the page could be hidden before the command was sent, and no late answer
  // would be tested.
  ASSERT_TRUE(gate->awaitArrivals(1));
  page.hidden();  // another page was pushed over it
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return count("fs list -path '/slow'") == 1; }));
  // Nothing visible marks a dropped answer, so the test lets the core's work finish and then runs
  // the event loop by hand. An answer that was going to be applied has had its chance by the time
  // of the check.
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.listed()) << "the answer of a showing that ended changes nothing";
  page.appeared();  // back in view: listed afresh
  ASSERT_TRUE(spinUntil([&] { return page.listed(); }));
  EXPECT_EQ(count("fs list -path '/slow'"), 2);
}

TEST_F(FilesSheetTest, UploadsCheckTheSizeFirstAndReadTheFileWhole) {
  // the first listing, then the one after the upload that arrives whole
  w.reply("fs list -path '/home/dev'", entriesLine({{"old.txt", false, 3}}));
  w.reply("fs list -path '/home/dev'", entriesLine({{"old.txt", false, 3}, {"report.pdf", false, 8}}));
  FolderViewModel page(w.link, QStringLiteral("/home/dev"), QStringLiteral("dev"));
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return page.listed(); }));

  // over the limit: refused before anything is read or sent (a sparse file, so nothing is written)
  const std::string huge = dir.path() + "/huge.bin";
  // One byte past the limit, the smallest size that must be refused.
  ASSERT_EQ(vltest::run({"truncate", "-s", std::to_string(FolderViewModel::kUploadLimitBytes + 1), huge}).status, 0);
  bridgetest::run(page.upload(QString::fromStdString(huge)));
  EXPECT_EQ(text(page.note()), FolderViewModel::kTooLargeNote);
  // a file that vanished, and a pipe that would block the read
  bridgetest::run(page.upload(QString::fromStdString(dir.path() + "/missing.bin")));
  EXPECT_EQ(text(page.note()), "No such file or directory");
  const std::string fifo = dir.path() + "/fifo";
  // Opening a pipe that has no writer blocks, so a page that read before checking the kind of file
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bridgetest::run(page.upload(QString::fromStdString(fifo)));
  EXPECT_EQ(text(page.note()), FolderViewModel::kNotAFileNote);
  // None of the three refusals above reached the host.
  EXPECT_EQ(count("fs put"), 0);

  // the reply's size differs from what was sent: the list stays as it was, not listed again
  const QByteArray bytes("\0report\xff", 8);
  // The bytes start with a NUL and end with 0xFF, which is never valid UTF-8. Any step that
  // treated them as a C string or as text would change them. The length of 8 is given explicitly
  // because the leading NUL would otherwise end the literal at once.
  const std::string report = local("report.pdf", bytes.toStdString());
  // not in the listing: sent so that it replaces nothing
  w.reply("fs put -path '/home/dev/report.pdf' -new", R"({"ok":true,"size":7})");
  // The first reply claims 7 of the 8 bytes sent and counts as incomplete; this one claims all 8.
  w.reply("fs put -path '/home/dev/report.pdf' -new", R"({"ok":true,"size":8})");
  bridgetest::run(page.upload(QString::fromStdString(report)));
  EXPECT_EQ(text(page.note()), "The upload arrived incomplete.");
  EXPECT_EQ(names(page), QStringList{"old.txt"});
  // Still only the listing from the first showing.
  EXPECT_EQ(count("fs list"), 1);

  // a whole one: the bytes as they are, the stdin limit, then the folder listed again
  bridgetest::run(page.upload(QString::fromStdString(report)));
  // The second name can only come from the listing that follows the upload, so this wait also
  // covers that request.
  ASSERT_TRUE(spinUntil([&] { return names(page).size() == 2; }));
  EXPECT_EQ(page.note(), std::nullopt);
  const auto puts = fakecore::execCalls();
  ASSERT_GE(puts.size(), 2u);
  // The last call is the new listing, which makes the upload the one before it.
  const auto& put = puts[puts.size() - 2];
  EXPECT_EQ(healthtest::vlhostArguments(put.command), "fs put -path '/home/dev/report.pdf' -new");
  // Compared as whole strings with their lengths, so the leading NUL counts too.
  EXPECT_EQ(put.stdinData, bytes.toStdString());
  EXPECT_EQ(put.timeoutMs, 300000);
}

TEST_F(FilesSheetTest, AListingAndAnUploadOverlapping_TheLastToFinishSetsTheState) {
  // three listings in turn: the first, a late one, and one that answers at once
  const std::string args = "fs list -path '/w'";
  w.reply(args, entriesLine({{"a", false, 1}}));
  // The second listing stays pending until its gate opens, so an upload can start and end in
  // between.
  auto listing = w.late(args, entriesLine({{"a", false, 1}, {"b", false, 2}}));
  w.reply(args, entriesLine({{"c", false, 1}}));
  FolderViewModel page(w.link, QStringLiteral("/w"), QStringLiteral("w"));
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return page.listed(); }));

  // the upload fails first, the listing ends after it: the listing's state stands
  page.hidden();
  page.appeared();
  // The listing is now under way but unanswered, which is the overlap this part needs.
  ASSERT_TRUE(listing->awaitArrivals(1));
  w.reply("fs put -path '/w/f.txt' -new", failureLine("cannot write in this folder"));
  bridgetest::run(page.upload(QString::fromStdString(local("f.txt", "x"))));
  // The failure shows at once, although a listing is still pending.
  EXPECT_EQ(text(page.note()), "cannot write in this folder");
  listing->open();
  ASSERT_TRUE(spinUntil([&] { return names(page).size() == 2; }));
  // The listing finished last and succeeded, so it clears the note the upload had set.
  EXPECT_EQ(page.note(), std::nullopt);

  // the listing ends first, the upload fails after it: the upload's note stands
  auto upload = w.late("fs put -path '/w/g.txt' -new", failureLine("cannot save the file"));
  bridgetest::Outcome<void> sent;
  // Started without waiting for its end, as the listing has to run in the meantime. The outcome
  // and the running task both stay in scope until the upload has finished.
  auto sending = bridgetest::collect(page.upload(QString::fromStdString(local("g.txt", "y"))), &sent);
  ASSERT_TRUE(upload->awaitArrivals(1));
  page.hidden();
  page.appeared();
  // The third reply lists just "c", so the wait can't be satisfied by the older two-name list.
  ASSERT_TRUE(spinUntil([&] { return names(page) == QStringList{"c"}; }));
  upload->open();
  ASSERT_TRUE(spinUntil([&] { return sent.finished; }));
  EXPECT_EQ(text(page.note()), "cannot save the file");
  // The failed upload changes only the note; the newer list stays.
  EXPECT_EQ(names(page), QStringList{"c"});
}

TEST_F(FilesSheetTest, TheFilePageByKind) {
  struct Case {
    const char* reply;
    bool hasText;
    std::string shown;  // the text, or the note
  };
  // The kind decides what is shown. A text reply without a "text" field is an empty file, not an
  // error. The kind is matched exactly, so "Text" gets the same note as "binary". A reply that
  // isn't ok shows the host's own error.
  const std::vector<Case> cases = {
      {R"({"ok":true,"kind":"text","size":5,"text":"a\tb\n"})", true, "a\tb\n"},
      {R"({"ok":true,"kind":"text","size":0})", true, ""},
      {R"({"ok":true,"kind":"large","size":600000})", false, "Too large to show here (600 KB)."},
      {R"({"ok":true,"kind":"binary","size":9})", false, "Not a text file."},
      {R"({"ok":true,"kind":"Text","size":9})", false, "Not a text file."},
      {R"({"ok":false,"code":"io","error":"cannot open this file"})", false, "cannot open this file"},
  };
  const std::string args = "fs read -path '/srv/it'\\''s/f'";
  // Every page below asks for the same path, so the replies are queued first and used up in the
  // order of the table.
  for (const Case& c : cases) w.reply(args, c.reply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FileTextViewModel page(w.link, QStringLiteral("/srv/it's/f"));
    EXPECT_EQ(page.title(), "f");
    page.appeared();
    // Waits on hasText() and not on the text itself, because the second case is a text that is
    // empty.
    ASSERT_TRUE(spinUntil([&] { return page.hasText() || page.note(); }));
    EXPECT_EQ(page.hasText(), c.hasText);
    EXPECT_EQ(c.hasText ? text(page.text()) : text(page.note()), c.shown);
  }
  EXPECT_EQ(w.execs().back().timeoutMs, 45000);
}

TEST_F(FilesSheetTest, DownloadsWaitTheirTurnForTheSaveDialog) {
  w.reply("fs read -path '/f.bin'", R"({"ok":true,"kind":"binary","size":3})");
  FileTextViewModel page(w.link, QStringLiteral("/f.bin"));
  QSignalSpy offers(&page, &FileTextViewModel::offerSave);
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return page.note().has_value(); }));

  // Each fetch() runs to its end here, so both downloads are complete before the dialog for the
  // first is answered.
  streamPlays({QByteArray("one", 3)}, 0);
  bridgetest::run(page.fetch());
  streamPlays({QByteArray("two\0", 4)}, 0);
  bridgetest::run(page.fetch());
  EXPECT_TRUE(page.exporting());
  EXPECT_EQ(offers.count(), 1) << "the second waits while the dialog is open for the first";
  EXPECT_EQ(page.exported(), QByteArray("one"));
  EXPECT_EQ(page.proposedName(), "f.bin");
  EXPECT_TRUE(page.proposedFile().toLocalFile().endsWith("/f.bin"));

  const QString out = QString::fromStdString(dir.path() + "/saved.bin");
  // Saving ends the first download's turn and offers the second right away, which is why the count
  // rises and exported() changes without another fetch.
  EXPECT_TRUE(page.saveTo(out));
  EXPECT_EQ(offers.count(), 2);
  EXPECT_EQ(page.exported(), QByteArray("two\0", 4));
  // Cancelling drops the second download. Nothing else is waiting, so no further offer follows.
  page.saveCancelled();
  EXPECT_FALSE(page.exporting());
  EXPECT_EQ(offers.count(), 2);
  QFile saved(out);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("one"));
  EXPECT_EQ(page.problem(), std::nullopt);
  // The note from reading the file is separate from the downloads and outlives both dialogs.
  EXPECT_EQ(text(page.note()), "Not a text file.");
}

TEST_F(FilesSheetTest, TheSaveStartsInTheDownloadsFolderOnlyWhereThereIsOne) {
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  const std::string own = dir.path() + "/home";
  fs::create_directories(own);
  qputenv("HOME", QByteArray::fromStdString(own));
  // Qt looks for the user's own Downloads setting in the config folder. With this unset it looks
  // under the temporary home, where there is none.
  qunsetenv("XDG_CONFIG_HOME");
  FileTextViewModel page(w.link, QStringLiteral("/srv/a b.txt"));
  const QUrl first = page.proposedFolder();
  fs::create_directories(own + "/Downloads");
  // Asked of the same page again: the folder is looked up on each call, so one created in the
  // meantime is found.
  const QUrl second = page.proposedFolder();
  qputenv("HOME", home);
  // A null value means the variable was unset, which differs from set but empty, and is put back
  // as such.
  if (config.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", config);

  EXPECT_EQ(first, QUrl::fromLocalFile(QString::fromStdString(own)));
  EXPECT_EQ(second, QUrl::fromLocalFile(QString::fromStdString(own + "/Downloads")));
  EXPECT_EQ(page.proposedName(), QStringLiteral("a b.txt"));
}

TEST_F(FilesSheetTest, ASaveGoesIntoTheFolderAndUnderTheNameGiven) {
  FileTextViewModel page(w.link, QStringLiteral("/f.bin"));
  streamPlays({QByteArray("bytes\0", 6)}, 0);
  bridgetest::run(page.fetch());
  ASSERT_TRUE(page.exporting());
  // In a URL, "#" starts a fragment and "?" a query. These names show that the folder is turned
  // back into a local path and the file name is joined as plain text; otherwise the save would
  // land under a shortened name.
  const std::string folder = dir.path() + "/picked folder #1";
  fs::create_directories(folder);
  page.saveInto(QUrl::fromLocalFile(QString::fromStdString(folder)), QStringLiteral("other name?.bin"));
  EXPECT_EQ(page.problem(), std::nullopt) << text(page.problem());
  QFile saved(QString::fromStdString(folder + "/other name?.bin"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("bytes\0", 6));
  // Hidden entries are listed too, so a temporary file left beside the saved one would show up
  // here.
  EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"other name?.bin"});
  EXPECT_FALSE(page.exporting());
}

TEST_F(FilesSheetTest, AFailedDownloadShowsAsTheProblemLineOverTheText) {
  w.reply("fs read -path '/t.txt'", R"({"ok":true,"kind":"text","size":2,"text":"hi"})");
  FileTextViewModel page(w.link, QStringLiteral("/t.txt"));
  page.appeared();
  ASSERT_TRUE(spinUntil([&] { return page.hasText(); }));
  // Some bytes arrive, then the stream ends with a nonzero code. The code decides: the partial
  // bytes are not offered for saving.
  streamPlays({QByteArray("partial")}, 1);
  bridgetest::run(page.fetch());
  EXPECT_EQ(text(page.problem()), "Could not download this file.");
  // The problem has a line of its own, so the text already read stays on the page.
  EXPECT_EQ(text(page.text()), "hi");
  EXPECT_FALSE(page.exporting());
  // a later press downloads again and clears the line
  streamPlays({QByteArray("hi")}, 0);
  bridgetest::run(page.fetch());
  EXPECT_EQ(page.problem(), std::nullopt);
  EXPECT_TRUE(page.exporting());
}

// The save's folder refuses: a read-only folder (for root, a read-only mount), or a full
// filesystem (root only: a small mount). Nothing is left in place of the old file.
TEST_F(FilesSheetTest, ASaveThatFailsIsShownAndLeavesWhatWasThere) {
  FileTextViewModel page(w.link, QStringLiteral("/f"));
  // 1 MiB, four times what the small mount below can hold.
  const QByteArray big(1 << 20, 'x');
  // Brings the page to an open save dialog holding these bytes. The assertion inside returns from
  // the lambda only, so the test itself carries on after a failure here.
  auto offer = [&](const QByteArray& bytes) {
    streamPlays({bytes}, 0);
    bridgetest::run(page.fetch());
    ASSERT_TRUE(page.exporting());
  };

  const std::string readOnly = dir.path() + "/ro";
  fs::create_directories(readOnly);
  bool mountedReadOnly = false;
  // Root isn't stopped by permission bits, so mode 0555 wouldn't refuse the save; a read-only
  // mount does.
  if (::geteuid() == 0) {
    mountedReadOnly = ::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  } else {
    ::chmod(readOnly.c_str(), 0555);
  }
  // Root without the right to mount has no folder that refuses, so this half is passed over.
  if (::geteuid() != 0 || mountedReadOnly) {
    offer("abc");
    EXPECT_FALSE(page.saveTo(QString::fromStdString(readOnly + "/f")));
    const std::string problem = text(page.problem());
    // The reason differs between a forbidden folder and a read-only mount, so only the prefix is
    // fixed, and the length shows that some reason follows it.
    EXPECT_EQ(problem.rfind(FileTextViewModel::kSaveFailedPrefix, 0), 0u) << problem;
    EXPECT_GT(problem.size(), std::string(FileTextViewModel::kSaveFailedPrefix).size());
    EXPECT_FALSE(fs::exists(readOnly + "/f"));
    EXPECT_FALSE(page.exporting()) << "the bytes are released";
  }
  if (mountedReadOnly) ::umount(readOnly.c_str());

  if (::geteuid() != 0) GTEST_SKIP() << "a full filesystem needs a mount: root only";
  const std::string small = dir.path() + "/small";
  fs::create_directories(small);
  // Must succeed: without the mount the save would go to the roomy temporary folder and wouldn't
  // fail.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  vltest::writeFile(small + "/f", "old", 0644);
  offer(big);
  EXPECT_FALSE(page.saveTo(QString::fromStdString(small + "/f")));
  const std::string problem = text(page.problem());
  EXPECT_EQ(problem, std::string(FileTextViewModel::kSaveFailedPrefix) + "No space left on device") << problem;
  QFile old(QString::fromStdString(small + "/f"));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  // The old content is intact, so the new bytes were not written over it before the space ran out.
  EXPECT_EQ(old.readAll(), QByteArray("old"));
  old.close();
  EXPECT_EQ(QDir(QString::fromStdString(small)).entryList(QDir::Files | QDir::Hidden), QStringList{"f"})
      << "no temporary file stays behind";
  ::umount(small.c_str());
}

// The folder the bytes wait in fills up while they come (root only: a small mount): the
// download stops with the system's reason and leaves nothing there.
TEST_F(FilesSheetTest, ADownloadThatFillsTheDiskSaysSoAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full filesystem needs a mount: root only";
  const std::string own = dir.path() + "/home";
  fs::create_directories(own + "/Downloads");
  ASSERT_EQ(::mount("tmpfs", (own + "/Downloads").c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  const QByteArray home = qgetenv("HOME");
  // Makes the mounted folder the user's Downloads, which is where the bytes wait.
  qputenv("HOME", QByteArray::fromStdString(own));
  FileTextViewModel page(w.link, QStringLiteral("/f"));
  // The mount holds 262144 bytes. The first 200000 fit and the second 200000 don't, so the failure
  // comes when part of the download is already on disk and has to be removed. The stream itself
  // ends with code 0, so the error can only come from the writing.
  streamPlays({QByteArray(200000, 'a'), QByteArray(200000, 'b')}, 0);
  bridgetest::run(page.fetch());
  // Put back before the checks, so that later tests see the real home.
  qputenv("HOME", home);
  EXPECT_EQ(text(page.problem()), std::string(FileTextViewModel::kSaveFailedPrefix) + "No space left on device");
  EXPECT_FALSE(page.exporting());
  EXPECT_FALSE(page.downloading());
  EXPECT_EQ(QDir(QString::fromStdString(own + "/Downloads")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{});
  ::umount((own + "/Downloads").c_str());
}

TEST_F(FilesSheetTest, ASessionOpensItsFolderOrTheHomeFolder) {
  SessionTarget project;
  project.title = QStringLiteral("New chat");  // a chat's title: the sheet names the project
  project.path = QStringLiteral("/home/dev/api");
  // With a path, the sheet is rooted there and titled with its last component.
  auto a = FilesSheet::forSession(w.link, project);
  EXPECT_EQ(a->root(), "/home/dev/api");
  EXPECT_EQ(a->title(), "api");
  EXPECT_EQ(a->minimumWidth(), 620);
  EXPECT_EQ(a->minimumHeight(), 480);

  SessionTarget shell;
  shell.title = QStringLiteral("Shell");
  // Without a path the root is the host's home folder, or "/" as long as the host hasn't reported
  // one. The title is "Home" in both cases.
  auto b = FilesSheet::forSession(w.link, shell);
  EXPECT_EQ(b->root(), "/");
  EXPECT_EQ(b->title(), "Home");
  HostInfo info;
  info.home = QStringLiteral("/home/dev");
  // The same shell target now opens elsewhere, because the sheet made next reads the home folder
  // from the link.
  w.link->setHostInfo(info);
  auto c = FilesSheet::forSession(w.link, shell);
  EXPECT_EQ(c->root(), "/home/dev");
  EXPECT_EQ(c->title(), "Home");

  // pages: a folder titled with its last component, or a file page; released ones go
  auto* etc = qobject_cast<FolderViewModel*>(c->pageFor(QStringLiteral("/etc"), true));
  ASSERT_NE(etc, nullptr);
  EXPECT_EQ(etc->title(), "etc");
  auto* file = qobject_cast<FileTextViewModel*>(c->pageFor(QStringLiteral("/etc/hosts"), false));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->title(), "hosts");
  // Becomes null by itself when the page is destroyed, so the test can watch for that without
  // touching a dead object.
  QPointer<QObject> gone(etc);
  c->release(etc);
  ASSERT_TRUE(spinUntil([&] {
    // Qt holds back deferred deletes until control returns to an outer event loop, which a test
    // body doesn't do. They are sent explicitly so that the released page really goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone.isNull();
  }));
}

}  // namespace
