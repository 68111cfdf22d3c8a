// The parser of the plain shell scan that lists projects and tmux sessions when the host
// agent cannot.
#include <gtest/gtest.h>

#include <QLocale>
#include <QSet>

#include "link/ChatRecords.h"

using namespace vl::app;

namespace {

// Builds one well-formed repo line: the mark and three values, parted by tabs and closed by a line
// feed. R("/a", "main", "0") gives "R\t/a\tmain\t0\n". A null QString adds no characters but its
// tab stays, so the line still has four fields.
QString R(const QString& path, const QString& branch, const QString& dirty) {
  return QStringLiteral("R\t") + path + u'\t' + branch + u'\t' + dirty + u'\n';
}

}  // namespace

// Each row pairs a raw scan text with the full result it must give. Lines that match neither form
// leave no trace in either collection.
TEST(LinkRepoList, LinesAndFields) {
  struct Case {
    const char* what;
    QString text;
    QList<RepoInfo> repos;
    QSet<QString> sessions;
  };
  // In the CR LF row the first repo's count field is "4\r", which is no decimal, so its count is
  // 0. The second line has a fifth field, "x\r", which takes the CR and is ignored, so its count
  // stays 4.
  const Case cases[] = {
      {"empty input", QString(), {}, {}},
      {"only line feeds", QStringLiteral("\n\n\n"), {}, {}},
      {"one of each", R(QStringLiteral("/srv/app"), QStringLiteral("main"), QStringLiteral("3")) + QStringLiteral("T|vl-app\n"),
       {{QStringLiteral("/srv/app"), QStringLiteral("main"), 3}}, {QStringLiteral("vl-app")}},
      {"no line feed at the end", QStringLiteral("R\t/a\tdev\t1"), {{QStringLiteral("/a"), QStringLiteral("dev"), 1}}, {}},
      {"three fields are not a repo", QStringLiteral("R\t/a\tmain\n"), {}, {}},
      {"fields after the fourth are ignored", QStringLiteral("R\t/a\tmain\t2\textra\t\n"),
       {{QStringLiteral("/a"), QStringLiteral("main"), 2}}, {}},
      {"empty fields are kept", QStringLiteral("R\t\t\t\n"), {{QString(""), QString(""), 0}}, {}},
      {"an empty branch", R(QStringLiteral("/a"), QString(), QStringLiteral("0")), {{QStringLiteral("/a"), QString(""), 0}}, {}},
      {"only \"R\" itself starts a repo", QStringLiteral("r\t/a\tmain\t1\nRR\t/b\tmain\t1\n R\t/c\tmain\t1\n"), {}, {}},
      {"\"T|\" alone is the empty name", QStringLiteral("T|\nT|a b\tc\nT|x|y\n"), {},
       {QString(""), QStringLiteral("a b\tc"), QStringLiteral("x|y")}},
      {"other lines are ignored", QStringLiteral("T\nt|x\nhello\n\t\t\t\nfatal: not a git repository\n"), {}, {}},
      {"a session named twice is one", QStringLiteral("T|a\nT|a\n"), {}, {QStringLiteral("a")}},
      // CR LF is not a line end: the CR stays in the line's last field
      {"CR LF", QStringLiteral("R\t/a\tmain\t4\r\nR\t/b\tdev\t4\tx\r\nT|s\r\n"),
       {{QStringLiteral("/a"), QStringLiteral("main"), 0}, {QStringLiteral("/b"), QStringLiteral("dev"), 4}},
       {QStringLiteral("s\r")}},
  };
  // Both collections are compared for each row, so a session line that also produced a repo, or
  // the reverse, fails here.
  for (const Case& c : cases) {
    const RepoScan scan = parseRepoList(c.text);
    EXPECT_EQ(scan.repos, c.repos) << c.what;
    EXPECT_EQ(scan.sessions, c.sessions) << c.what;
  }
}

// A count that cannot be read costs only the count: the repo itself is still listed, with 0. The
// rows go to both ends of int64_t and one past them; 9223372036854775808 gives 0 and is neither
// clamped nor wrapped.
TEST(LinkRepoList, DirtyIsASignedDecimalOrZero) {
  struct Case {
    const char* field;
    int64_t dirty;
  };
  const Case cases[] = {
      {"0", 0}, {"12", 12}, {"+3", 3}, {"-2", -2}, {"007", 7},
      {"9223372036854775807", 9223372036854775807}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0}, {"-9223372036854775809", 0}, {"12345678901234567890", 0},
      {"", 0}, {"+", 0}, {"-", 0}, {"+-1", 0}, {"3a", 0}, {"a3", 0}, {" 3", 0}, {"3 ", 0},
      {"1.5", 0}, {"0x10", 0}, {"1e3", 0}, {"\xd9\xa3", 0},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) {
    // The last row is a two-byte UTF-8 sequence, so the field must be decoded as UTF-8 to reach
    // the parser as that one digit character.
    const RepoScan scan = parseRepoList(R(QStringLiteral("/a"), QStringLiteral("main"), QString::fromUtf8(c.field)));
    // This has to stop the test, because the next line indexes the first repo.
    ASSERT_EQ(scan.repos.size(), 1) << c.field;
    EXPECT_EQ(scan.repos[0].dirty, c.dirty) << c.field;
  }
}

TEST(LinkRepoList, SortedByFolderNameIgnoringCaseAndStable) {
  // A default-constructed QLocale takes the current default. It is kept because setDefault acts on
  // the whole process, and later tests would otherwise run under the locale set here.
  const QLocale before;
  struct Case {
    const char* what;
    QStringList paths;  // input order
    QStringList sorted;
  };
  // In the second row whole paths would put "/a/zeta" first. By folder name the order is alpha,
  // Mid, zeta, and "/m/Mid/" counts as "Mid" despite its closing slash.
  const Case cases[] = {
      {"case is ignored, ties keep their order", {QStringLiteral("/h/beta"), QStringLiteral("/h/Alpha"), QStringLiteral("/h/alpha")},
       {QStringLiteral("/h/Alpha"), QStringLiteral("/h/alpha"), QStringLiteral("/h/beta")}},
      {"the folder name, not the whole path", {QStringLiteral("/a/zeta"), QStringLiteral("/z/alpha"), QStringLiteral("/m/Mid/")},
       {QStringLiteral("/z/alpha"), QStringLiteral("/m/Mid/"), QStringLiteral("/a/zeta")}},
      {"equal names from other parents keep their order", {QStringLiteral("/z/app"), QStringLiteral("/a/APP"), QStringLiteral("/m/app")},
       {QStringLiteral("/z/app"), QStringLiteral("/a/APP"), QStringLiteral("/m/app")}},
  };
  // The expected orders are the same under each of these locales, so the sort may not lean on what
  // the machine happens to be set to.
  for (const char* locale : {"C", "en_US", "de_DE"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    for (const Case& c : cases) {
      QString text;
      for (const QString& p : c.paths) text += R(p, QStringLiteral("main"), QStringLiteral("0"));
      QStringList got;
      for (const RepoInfo& r : parseRepoList(text).repos) got << r.path;
      EXPECT_EQ(got, c.sorted) << locale << ": " << c.what;
    }
  }
  // a locale-aware order, not the order of character codes
  QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
  // By character code "Ä" (U+00C4) comes after "z" (U+007A), which would put zoo first. German
  // collation sorts it with A, so the expected order is the reverse of the input.
  QStringList got;
  for (const RepoInfo& r : parseRepoList(R(QStringLiteral("/h/zoo"), QString(), QString()) + R(QStringLiteral("/h/\u00c4pfel"), QString(), QString())).repos)
    got << r.path;
  EXPECT_EQ(got, (QStringList{QStringLiteral("/h/\u00c4pfel"), QStringLiteral("/h/zoo")}));
  QLocale::setDefault(before);
}

// One scan mixes invalid UTF-8, an enormous line of tabs, a repo with huge fields and a session
// name of a million letters. The two usable lines must come out whole.
TEST(LinkRepoList, LongAndGarbageLinesAreSurvived) {
  const QString longPath = QStringLiteral("/srv/") + QString(2'000'000, u'x');
  // The three million tabs split into empty fields, so the first is not "R" and the line is
  // dropped. A million nines do not fit int64_t, so the count becomes 0. The session line ends the
  // text without a line feed.
  QString text = QString::fromUtf8("\xff\xfe garbage \x01\x02\n") + QString(3'000'000, u'\t') + u'\n' +
                 R(longPath, QStringLiteral("main"), QString(1'000'000, u'9')) + QStringLiteral("T|") + QString(1'000'000, u'n');
  const RepoScan scan = parseRepoList(text);
  ASSERT_EQ(scan.repos.size(), 1);
  EXPECT_EQ(scan.repos[0].path, longPath);
  EXPECT_EQ(scan.repos[0].dirty, 0);
  EXPECT_EQ(scan.sessions, (QSet<QString>{QString(1'000'000, u'n')}));
}

// Each entry of others differs from a in one field only, so an equality or hash that skipped a
// field would fail on exactly that entry.
TEST(LinkRepoList, RepoInfoComparesAndHashesOverItsThreeFields) {
  const RepoInfo a{QStringLiteral("/srv/app"), QStringLiteral("main"), 2};
  const RepoInfo others[] = {{QStringLiteral("/srv/app2"), QStringLiteral("main"), 2},
                             {QStringLiteral("/srv/app"), QStringLiteral("dev"), 2},
                             {QStringLiteral("/srv/app"), QStringLiteral("main"), 3}};
  EXPECT_TRUE(a == (RepoInfo{QStringLiteral("/srv/app"), QStringLiteral("main"), 2}));
  EXPECT_EQ(qHash(a), qHash(RepoInfo{QStringLiteral("/srv/app"), QStringLiteral("main"), 2}));
  QSet<RepoInfo> set{a};
  for (const RepoInfo& o : others) {
    EXPECT_FALSE(o == a);
    EXPECT_NE(qHash(o), qHash(a));
    set.insert(o);
  }
  // The set started with a, and three differing values were added, so four means that none was
  // taken for another.
  EXPECT_EQ(set.size(), 4);
}
